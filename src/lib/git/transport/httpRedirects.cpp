#include "lib/git/transport/httpRedirects.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "lib/asciiText.h"
#include "lib/quote.h"

namespace git {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// url parsed by libcurl's own parser, the one that resolves a Location; null when it fails.
UrlPtr parse(const std::string& url) {
  UrlPtr parsed(curl_url());
  if (!parsed) throw std::bad_alloc();
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return parsed;
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

bool isHttp(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

std::optional<HttpOrigin> OriginOf(const std::string& url) {
  UrlPtr parsed = parse(url);
  if (!parsed) return std::nullopt;
  auto scheme = part(parsed.get(), CURLUPART_SCHEME);
  auto host = part(parsed.get(), CURLUPART_HOST);
  auto port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  HttpOrigin origin{AsciiLower(*scheme), AsciiLower(*host), 0};
  for (char digit : *port) origin.port = origin.port * 10 + (digit - '0');
  return origin;
}

std::optional<std::string> WithoutUserinfo(const std::string& url) {
  UrlPtr parsed = parse(url);
  if (!parsed) return std::nullopt;
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  return part(parsed.get(), CURLUPART_URL);
}

std::optional<std::string> BaseAfterRedirect(const std::string& base, const std::string& asked,
                                             const std::string& final) {
  if (asked.compare(0, base.size(), base) != 0) return std::nullopt;
  std::string_view suffix = std::string_view(asked).substr(base.size());
  if (final.size() < suffix.size() || final.compare(final.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  return final.substr(0, final.size() - suffix.size());
}

RedirectChain::RedirectChain(const std::string& asked) {
  seen_.push_back(WithoutUserinfo(asked).value_or(asked));
}

RedirectChain::Hop RedirectChain::Next(const std::string& target) {
  // The Location's own userinfo is dropped: credentials come from the user's URL alone, and a
  // password the server hands out would otherwise reach error texts.
  std::optional<std::string> next = WithoutUserinfo(target);
  if (!next) return {"", "redirected to a URL that can't be parsed"};
  std::optional<HttpOrigin> origin = OriginOf(*next);
  if (!origin || !isHttp(origin->scheme))
    return {"", "redirected to " + Quote(*next) + ", not an http(s) URL"};
  if (std::find(seen_.begin(), seen_.end(), *next) != seen_.end())
    return {"", "redirect loop: redirected back to " + Quote(*next)};
  if (seen_.size() > kMaxRedirects)
    return {"", "stopped after " + std::to_string(kMaxRedirects) + " redirects"};
  seen_.push_back(*next);
  return {*next, ""};
}

}  // namespace git
