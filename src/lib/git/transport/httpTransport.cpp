#include "lib/git/transport/httpTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/asciiText.h"
#include "lib/git/errors.h"
#include "lib/git/transport/dialer.h"
#include "lib/git/transport/globalInit.h"
#include "lib/git/transport/httpRedirects.h"
#include "lib/git/transport/timeouts.h"
#include "lib/git/wire/pktLine.h"
#include "lib/quote.h"
#include "lib/stop.h"
#include "lib/systemError.h"

namespace git {
namespace {

constexpr std::string_view kService = "git-upload-pack";
constexpr std::string_view kAdvertisementType = "application/x-git-upload-pack-advertisement";
constexpr std::string_view kResultType = "application/x-git-upload-pack-result";
constexpr std::string_view kUserAgent = "git/velmora";
// Past this much unread body the transfer pauses until the reader catches up, so a pack never sits
// in memory as a whole.
constexpr size_t kPauseAbove = size_t{1} << 20;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

ListPtr makeList(std::initializer_list<const char*> lines) {
  curl_slist* list = nullptr;
  for (const char* line : lines) {
    if (line == nullptr) continue;
    curl_slist* next = curl_slist_append(list, line);
    if (next == nullptr) {
      curl_slist_free_all(list);
      throw std::bad_alloc();
    }
    list = next;
  }
  return ListPtr(list);
}

// The media type of a Content-Type header value, without parameters, in lower case.
std::string mediaType(const char* contentType) {
  std::string_view value = contentType == nullptr ? "" : contentType;
  value = value.substr(0, value.find(';'));
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return AsciiLower(value);
}

class HttpTransport;

// The advertisement past its service header: a first line read too far (a version-2 answer has no
// service header), the bytes the pkt-line reader already holds, then the rest of the body.
class AfterServiceHeader : public Reader {
 public:
  explicit AfterServiceHeader(std::optional<PktLineReader>& reader) : reader_(reader) {}
  size_t Read(std::span<std::byte> buffer) override {
    if (replayed_ < replay_.size()) {
      size_t count = std::min(buffer.size(), replay_.size() - replayed_);
      std::memcpy(buffer.data(), replay_.data() + replayed_, count);
      replayed_ += count;
      return count;
    }
    return reader_->ReadRaw(buffer);
  }
  void Replay(std::string bytes) {
    replay_ = std::move(bytes);
    replayed_ = 0;
  }

 private:
  std::optional<PktLineReader>& reader_;
  std::string replay_;
  size_t replayed_ = 0;
};

// The body of the response in flight, pulled from curl's multi interface as the reader asks.
class Body : public Reader {
 public:
  explicit Body(HttpTransport& transport) : transport_(transport) {}
  size_t Read(std::span<std::byte> buffer) override;

 private:
  HttpTransport& transport_;
};

class HttpTransport : public Transport {
 public:
  HttpTransport(const Url& url, ProtocolVersion version);
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  Reader& Advertisement() override;
  Reader& Request(std::span<const std::byte> request) override;

  size_t ReadBody(std::span<std::byte> buffer);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Method { kGet, kPost };
  enum class Connection { kPooled, kFresh };

  void start(Method method, const std::string& requestUrl, std::string_view expectedType,
             Connection connection = Connection::kPooled);
  void followRedirect();
  bool retryOnFreshConnection();
  void pump();
  void finishTransfer();
  void checkResponse();
  void checkSilence();
  [[noreturn]] void failTransfer(const std::string& detail) const;
  void skipServiceHeader();
  std::string shownUrl(const std::string& requestUrl) const;
  std::string scrub(std::string text) const;
  static size_t onBody(char* data, size_t size, size_t count, void* self);

  Url url_;
  std::string base_;                  // scheme://host[:port]/path, no trailing "/"
  std::optional<HttpOrigin> origin_;  // the URL's own, the only one its credentials go to
  std::string query_;                 // the URL's own query, without "?"
  EasyPtr easy_;
  MultiPtr multi_;
  ListPtr getHeaders_;
  ListPtr postHeaders_;
  std::string postBody_;
  std::string askedUrl_;  // the advertisement's first request, before any redirect
  std::optional<RedirectChain> redirects_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds idle_;

  // State of the transfer in flight.
  Method method_ = Method::kGet;
  std::string requestUrl_;
  std::string expectedType_;
  bool attached_ = false;
  bool checked_ = false;  // status and content type looked at
  bool done_ = false;
  bool paused_ = false;
  bool fresh_ = false;  // sent again on a connection of its own
  CURLcode result_ = CURLE_OK;
  std::string failure_;   // set when the response itself is refused
  std::string redirect_;  // the Location of a redirect to follow once this response is over
  std::string pending_;
  size_t pendingPos_ = 0;
  curl_off_t moved_ = 0;         // bytes of the request and its answer (headers too) moved so far
  Clock::time_point lastMoved_;  // when moved_ last grew, or the reader began to wait
  Body body_{*this};
  std::optional<PktLineReader> serviceHeader_;  // over body_, for the advertisement's first lines
  AfterServiceHeader advertisement_{serviceHeader_};
};

size_t Body::Read(std::span<std::byte> buffer) { return transport_.ReadBody(buffer); }

HttpTransport::HttpTransport(const Url& url, ProtocolVersion version) : url_(url), idle_(IdleTimeout()) {
  GlobalInit();
  std::string host = BracketHost(url.host);
  std::string path = url.path;
  query_ = url.query;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() != '/') path.insert(0, "/");
  base_ = url.scheme + "://" + host + (url.port ? ":" + std::to_string(*url.port) : "") + path;
  origin_ = OriginOf(base_);

  easy_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!easy_ || !multi_) throw Error("cannot initialise libcurl");
  CURL* easy = easy_.get();
  curl_easy_setopt(easy, CURLOPT_SHARE, CurlShare());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, not by libcurl, so that every hop passes the same credential rule.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(kKeepAliveIdle.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(kKeepAliveInterval.count()));
  // The TLS handshake counts as part of the connect. Silence after it is bounded by checkSilence.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout().count()));
  // Every encoding this libcurl can decode is offered (gzip at least), as git does: servers that
  // compress send a version-0 advertisement at a fraction of its size.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // libcurl ignores OpenSSL's own variables; users behind an intercepting proxy rely on them.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
    curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
    curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  // The version request goes on every request: a version-2 server treats each POST as a command
  // of its own.
  const char* protocol = version == ProtocolVersion::kV2 ? "Git-Protocol: version=2" : nullptr;
  getHeaders_ = makeList({"Pragma: no-cache", protocol});
  postHeaders_ = makeList({"Content-Type: application/x-git-upload-pack-request",
                           "Accept: application/x-git-upload-pack-result", "Expect:", protocol});
}

HttpTransport::~HttpTransport() {
  if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
}

std::string HttpTransport::scrub(std::string text) const {
  if (url_.password.empty()) return text;
  for (size_t at = text.find(url_.password); at != std::string::npos; at = text.find(url_.password, at))
    text.erase(at, url_.password.size());
  return text;
}

// The request's URL as the user knows it: with the user name where it goes to the URL's own origin,
// never the password.
std::string HttpTransport::shownUrl(const std::string& requestUrl) const {
  std::string shown = requestUrl;
  if (!url_.user.empty() && origin_ && OriginOf(shown) == origin_) {
    size_t afterScheme = url_.scheme.size() + 3;
    char* user = curl_easy_escape(easy_.get(), url_.user.data(), static_cast<int>(url_.user.size()));
    shown.insert(afterScheme, std::string(user != nullptr ? user : "") + "@");
    curl_free(user);
  }
  return scrub(shown);
}

void HttpTransport::start(Method method, const std::string& requestUrl, std::string_view expectedType,
                          Connection connection) {
  if (attached_) {
    curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }
  CURL* easy = easy_.get();
  std::string url = requestUrl;
  std::string type(expectedType);
  method_ = method;
  requestUrl_ = std::move(url);
  expectedType_ = std::move(type);
  fresh_ = connection == Connection::kFresh;
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, fresh_ ? 1L : 0L);
  checked_ = done_ = paused_ = false;
  result_ = CURLE_OK;
  failure_.clear();
  redirect_.clear();
  pending_.clear();
  pendingPos_ = 0;
  moved_ = 0;
  errorBuffer_[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_URL, requestUrl_.c_str());
  // The URL's credentials go to its own scheme, host and port only: never after a redirect to
  // another server, nor to a base a redirect moved elsewhere.
  bool ownOrigin = !url_.user.empty() && origin_ && OriginOf(requestUrl_) == origin_;
  curl_easy_setopt(easy, CURLOPT_USERNAME, ownOrigin ? url_.user.c_str() : nullptr);
  curl_easy_setopt(easy, CURLOPT_PASSWORD, ownOrigin ? url_.password.c_str() : nullptr);
  if (method == Method::kGet) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, getHeaders_.get());
  } else {
    // As git does, redirects are followed on the first request only: one answering the POST is an
    // unexpected status.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postBody_.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody_.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, postHeaders_.get());
  }
  if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) throw Error("cannot start an HTTP request");
  attached_ = true;
}

size_t HttpTransport::onBody(char* data, size_t size, size_t count, void* self) {
  auto& transport = *static_cast<HttpTransport*>(self);
  size_t bytes = size * count;
  if (!transport.checked_) {
    transport.checkResponse();
    if (!transport.failure_.empty()) return CURL_WRITEFUNC_ERROR;
  }
  if (!transport.redirect_.empty()) return bytes;  // the body of a redirect is not read
  if (transport.pending_.size() - transport.pendingPos_ > kPauseAbove) {
    transport.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  transport.pending_.append(data, bytes);
  return bytes;
}

// Looks at the status and content type once the response's headers are in.
void HttpTransport::checkResponse() {
  checked_ = true;
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effective);
  std::string finalUrl = effective != nullptr ? effective : requestUrl_;
  if (method_ == Method::kGet && redirects_ && status >= 300 && status < 400 && status != 304) {
    if (char* location = nullptr;
        curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      redirect_ = location;
      return;
    }
  }
  failure_ = HttpStatusFailure(status, shownUrl(finalUrl));
  if (!failure_.empty()) return;
  if (char* type = nullptr; curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK &&
                            mediaType(type) != expectedType_) {
    if (method_ == Method::kGet)
      failure_ = "repository at " + Quote(shownUrl(base_)) +
                 " does not offer git's smart HTTP protocol (the dumb protocol is not supported)";
    else
      failure_ = "unexpected content type " + Quote(mediaType(type)) + " from " + Quote(shownUrl(finalUrl));
  } else if (method_ == Method::kGet && requestUrl_ != askedUrl_) {
    // Redirected: the later requests go to where the reference advertisement came from.
    if (auto base = BaseAfterRedirect(base_, askedUrl_, requestUrl_))
      base_ = std::move(*base);
    else
      failure_ = "unable to update url base from redirection: asked for " + Quote(shownUrl(askedUrl_)) +
                 ", redirected to " + Quote(shownUrl(requestUrl_));
  }
}

// One more hop of the advertisement's request, to the Location of the response just over.
void HttpTransport::followRedirect() {
  RedirectChain::Hop hop = redirects_->Next(redirect_);
  if (!hop.refusal.empty()) {
    requestUrl_ = askedUrl_;
    failTransfer(hop.refusal);
  }
  start(Method::kGet, hop.url, expectedType_);
  lastMoved_ = Clock::now();
}

void HttpTransport::pump() {
  if (paused_) {
    paused_ = false;
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
  }
  int running = 0;
  CURLMcode code = curl_multi_perform(multi_.get(), &running);
  if (code != CURLM_OK) throw Error(std::string("HTTP transfer failed: ") + curl_multi_strerror(code));
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
      done_ = true;
      result_ = message->data.result;
    }
  }
  if (!done_ && pending_.size() == pendingPos_ && !paused_) {
    checkSilence();
    auto left = std::chrono::ceil<std::chrono::milliseconds>(lastMoved_ + idle_ - Clock::now());
    // The stop's descriptor wakes the wait: a transfer the user stopped ends here.
    curl_waitfd wake{stop::WakeFd(), CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi_.get(), wake.fd >= 0 ? &wake : nullptr, wake.fd >= 0 ? 1 : 0,
                    static_cast<int>(std::clamp<long long>(left.count(), 1, 1000)), nullptr);
    stop::ThrowIfRequested();
  }
}

// The silence bound: while the reader waits, nothing sent or received (headers count) for idle_
// ends the transfer as a timed-out connection would. Done here rather than with curl's low-speed
// limit, which averages over several seconds and would let a short bound run over by as many.
void HttpTransport::checkSilence() {
  curl_off_t down = 0, up = 0;
  long headers = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_DOWNLOAD_T, &down);
  curl_easy_getinfo(easy_.get(), CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(easy_.get(), CURLINFO_HEADER_SIZE, &headers);
  curl_off_t moved = down + up + headers;
  auto now = Clock::now();
  if (moved != moved_) {
    moved_ = moved;
    lastMoved_ = now;
  } else if (now - lastMoved_ >= idle_) {
    failTransfer(StrError(ETIMEDOUT));
  }
}

void HttpTransport::failTransfer(const std::string& detail) const {
  std::string verb = method_ == Method::kGet ? "Get " : "Post ";
  throw Error(scrub(verb + Quote(shownUrl(requestUrl_)) + ": " + detail));
}

// Called when curl reports the transfer over: throws for every unhappy ending.
void HttpTransport::finishTransfer() {
  if (!checked_ && (result_ == CURLE_OK || result_ == CURLE_WRITE_ERROR)) checkResponse();
  if (!failure_.empty()) throw Error(failure_);
  if (result_ == CURLE_OPERATION_TIMEDOUT) failTransfer(StrError(ETIMEDOUT));
  if (result_ != CURLE_OK) failTransfer(errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(result_));
}

// A request sent on a kept-alive connection that the server closed while it sat idle (lighttpd
// drops them after five seconds; a client starved of CPU between its requests gets there) fails
// before any answer. libcurl sends such a request again by itself over HTTP/1.1, but this libcurl
// does not over HTTP/2 ("Error in the HTTP2 framing layer", "stream was not closed cleanly",
// "Send failure: Broken pipe"). Nothing of the answer has reached the reader then, so the request
// goes out again, once, on a connection of its own.
bool HttpTransport::retryOnFreshConnection() {
  if (result_ == CURLE_OK || result_ == CURLE_OPERATION_TIMEDOUT || checked_ || fresh_) return false;
  long connects = -1;
  curl_easy_getinfo(easy_.get(), CURLINFO_NUM_CONNECTS, &connects);
  if (connects != 0) return false;  // it had a new connection already
  start(method_, requestUrl_, expectedType_, Connection::kFresh);
  return true;
}

size_t HttpTransport::ReadBody(std::span<std::byte> buffer) {
  // Silence counts only while the reader waits: time it spent on what it had is not the server's.
  if (pendingPos_ == pending_.size()) lastMoved_ = Clock::now();
  while (pendingPos_ == pending_.size()) {
    pending_.clear();
    pendingPos_ = 0;
    if (done_) {
      if (retryOnFreshConnection()) continue;
      if (!checked_ && result_ == CURLE_OK) checkResponse();
      if (!redirect_.empty() && result_ == CURLE_OK) {
        followRedirect();
        continue;
      }
      finishTransfer();
      return 0;
    }
    pump();
  }
  size_t count = std::min(buffer.size(), pending_.size() - pendingPos_);
  std::memcpy(buffer.data(), pending_.data() + pendingPos_, count);
  pendingPos_ += count;
  return count;
}

// A smart server opens with "# service=git-upload-pack" and a flush-pkt before the references; one
// answering in version 2 starts with its "version 2" line instead. The pkt-line reader may read
// past them; what it holds goes on through advertisement_.
void HttpTransport::skipServiceHeader() {
  PktLineReader& reader = serviceHeader_.emplace(body_);
  advertisement_.Replay("");
  std::string expected = "# service=" + std::string(kService);
  auto line = reader.Next();
  if (!line) throw Error("unexpected end of the smart HTTP reference advertisement");
  if (line->kind == PktKind::kData && line->Line() == "version 2") {
    std::string first;
    AppendPktLine(first, line->Text());
    advertisement_.Replay(std::move(first));
    return;
  }
  if (line->kind != PktKind::kData || line->Line() != expected)
    throw Error("invalid smart HTTP reference advertisement: expected " + Quote(expected));
  auto flush = reader.Next();
  if (!flush) throw Error("unexpected end of the smart HTTP reference advertisement");
  if (flush->kind != PktKind::kFlush)
    throw Error("invalid smart HTTP reference advertisement: no flush after the service line");
}

Reader& HttpTransport::Advertisement() {
  std::string suffix =
      "/info/refs?" + (query_.empty() ? "" : query_ + "&") + "service=" + std::string(kService);
  askedUrl_ = base_ + suffix;
  redirects_.emplace(askedUrl_);
  start(Method::kGet, askedUrl_, kAdvertisementType);
  skipServiceHeader();
  return advertisement_;
}

Reader& HttpTransport::Request(std::span<const std::byte> request) {
  // The rest of the advertisement (normally nothing past its flush) is read so that the
  // connection is free for the POST.
  std::byte sink[16384];
  if (attached_)
    while (ReadBody(sink) != 0) {
    }
  postBody_.assign(reinterpret_cast<const char*>(request.data()), request.size());
  redirects_.reset();
  std::string target = base_ + "/" + std::string(kService) + (query_.empty() ? "" : "?" + query_);
  start(Method::kPost, target, kResultType);
  return body_;
}

}  // namespace

std::string HttpStatusFailure(long status, const std::string& shownUrl) {
  if (status == 401) return "authorization required";
  if (status == 404) return "repository not found";
  if (status >= 200 && status < 300) return "";
  return "unexpected client error: unexpected requesting " + Quote(shownUrl) +
         " status code: " + std::to_string(status);
}

std::unique_ptr<Transport> OpenHttpTransport(const Url& url, ProtocolVersion version) {
  return std::make_unique<HttpTransport>(url, version);
}

}  // namespace git
