#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "lib/git/errors.h"
#include "lib/git/protocol/fetch.h"
#include "lib/git/transport/globalInit.h"
#include "lib/git/transport/transport.h"
#include "lib/git/transport/url.h"

namespace git {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

void drain(Reader& reader, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::byte buffer[65536];
  while (size_t got = reader.Read(buffer)) out.write(reinterpret_cast<const char*>(buffer), got);
}

std::string readExactly(Reader& reader, size_t size) {
  std::string data(size, '\0');
  for (size_t have = 0; have < size;) {
    size_t got = reader.Read(std::as_writable_bytes(std::span(data)).subspan(have));
    if (got == 0) throw Error("advertisement ended early");
    have += got;
  }
  return data;
}

// One version-0 session: the advertisement up to its flush-pkt goes to dir/advertisement, the
// answer to the request in $VT_REQUEST (if any, sent $VT_IDLE_SECONDS later) to dir/response, a
// failure's text to dir/error.
// With $VT_FETCH naming a reference, the fetch driver does the talking instead (asking for
// version 2) and the pack goes to dir/pack.
void runSession(const std::string& dir) {
  try {
    Url url = ParseUrl(env("VT_URL"));
    if (!env("VT_FETCH").empty()) {
      auto transport = OpenTransport(url, ProtocolVersion::kV2);
      Advertisement advertisement = ListReferences(*transport, env("VT_FETCH"), FetchOptions{});
      auto ref = ResolveReference(advertisement, env("VT_FETCH"));
      if (!ref) throw Error("reference not found");
      std::ofstream pack(dir + "/pack", std::ios::binary);
      FetchPack(
          *transport, advertisement, ref->id,
          [&](std::span<const std::byte> piece) {
            pack.write(reinterpret_cast<const char*>(piece.data()),
                       static_cast<std::streamsize>(piece.size()));
          },
          FetchOptions{});
      return;
    }
    auto transport = OpenTransport(url, ProtocolVersion::kV0);
    Reader& advertisement = transport->Advertisement();
    std::ofstream adv(dir + "/advertisement", std::ios::binary);
    for (;;) {
      std::string length = readExactly(advertisement, 4);
      adv << length;
      size_t size = std::stoul(length, nullptr, 16);
      if (size == 0) break;
      adv << readExactly(advertisement, size - 4);
    }
    adv.close();
    if (env("VT_REQUEST").empty()) return;
    // A client that sits idle between its requests, as one starved of CPU does.
    if (!env("VT_IDLE_SECONDS").empty()) std::this_thread::sleep_for(std::chrono::seconds(std::stoi(env("VT_IDLE_SECONDS"))));
    std::ifstream in(env("VT_REQUEST"), std::ios::binary);
    std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    drain(transport->Request(std::as_bytes(std::span(request))), dir + "/response");
  } catch (const Error& error) {
    std::ofstream(dir + "/error") << error.what();
  }
}

// Drives the transports against live servers that the end-to-end harness started
// (tests/test_http_transport.py, tests/test_ssh_transport.py) for the URL $VT_URL, output in
// $VT_OUT. With $VT_PARALLEL=n, n sessions run at once on threads, each writing to $VT_OUT/<i>.
// Skipped when no server is named.
TEST(TransportLive, Session) {
  if (env("VT_OUT").empty()) GTEST_SKIP() << "driven by the end-to-end tests";
  GlobalInit();
  std::string out = env("VT_OUT");
  if (env("VT_PARALLEL").empty()) return runSession(out);
  std::vector<std::thread> sessions;
  for (int i = 0; i < std::stoi(env("VT_PARALLEL")); ++i) {
    std::string dir = out + "/" + std::to_string(i);
    std::filesystem::create_directory(dir);
    sessions.emplace_back(runSession, dir);
  }
  for (std::thread& session : sessions) session.join();
}

}  // namespace
}  // namespace git
