#include "lib/git/transport/statefulTransport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/git/errors.h"
#include "lib/git/transport/socketStream.h"
#include "lib/platform.h"
#include "lib/uniqueFd.h"

namespace git {
namespace {

// A session over a socket pair: the test holds the server's end. Connecting sends "open".
class PairTransport : public StatefulTransport {
 public:
  int connects = 0;
  bool refuse = false;
  UniqueFd server;

 private:
  Connection& Connect() override {
    ++connects;
    if (refuse) throw Error("refused");
    UniqueFd ours;
    if (!platform::SocketPair(AF_UNIX, SOCK_STREAM, ours, server)) throw Error("socketpair");
    SocketStream& stream = stream_.emplace(ours.Release(), "server");
    stream.Write(std::as_bytes(std::span(std::string_view("open"))));
    return stream;
  }

  std::optional<SocketStream> stream_;
};

void send(const UniqueFd& fd, std::string_view text) {
  ASSERT_EQ(::write(fd.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string readExactly(Reader& reader, size_t count) {
  std::string out(count, '\0');
  for (size_t got = 0; got < count;) {
    size_t n = reader.Read(std::as_writable_bytes(std::span(out)).subspan(got));
    if (n == 0) break;
    got += n;
  }
  return out;
}

// What the server got, once the client's end is closed.
std::string received(std::optional<PairTransport>& transport) {
  UniqueFd server = std::move(transport->server);
  transport.reset();
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(server.Get(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

// One connection, made by whichever call comes first; requests go out on it in order, after the
// opening.
TEST(StatefulTransport, OneConnectionWhateverTheOrder) {
  struct Case {
    const char* calls;  // 'a': Advertisement(), any other letter: Request() with that letter
    const char* sent;
  } cases[] = {
      {"aa", "open"},
      {"x", "openx"},
      {"xa", "openx"},
      {"axy", "openxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    std::optional<PairTransport> transport(std::in_place);
    std::vector<Reader*> readers;
    for (const char* call = c.calls; *call != '\0'; ++call) {
      if (*call == 'a')
        readers.push_back(&transport->Advertisement());
      else
        readers.push_back(&transport->Request(std::as_bytes(std::span(call, 1))));
    }
    EXPECT_EQ(transport->connects, 1);
    for (Reader* reader : readers) EXPECT_EQ(reader, readers.front());
    EXPECT_EQ(received(transport), c.sent);
  }
}

// An answer not read to its end stays ahead of the next one: nothing is skipped or reordered.
TEST(StatefulTransport, UnreadAnswerComesFirst) {
  std::optional<PairTransport> transport(std::in_place);
  Reader& advertisement = transport->Advertisement();
  send(transport->server, "ADV1ADV2");
  EXPECT_EQ(readExactly(advertisement, 4), "ADV1");
  Reader& answer = transport->Request(std::as_bytes(std::span(std::string_view("want"))));
  send(transport->server, "ANS");
  EXPECT_EQ(readExactly(answer, 7), "ADV2ANS");
  EXPECT_EQ(received(transport), "openwant");
}

// A connection that fails leaves nothing behind: the next call tries again.
TEST(StatefulTransport, FailedConnectIsNotKept) {
  std::optional<PairTransport> transport(std::in_place);
  transport->refuse = true;
  EXPECT_THROW(transport->Advertisement(), Error);
  EXPECT_THROW(transport->Request(std::as_bytes(std::span(std::string_view("x")))), Error);
  transport->refuse = false;
  transport->Request(std::as_bytes(std::span(std::string_view("y"))));
  EXPECT_EQ(transport->connects, 3);
  EXPECT_EQ(received(transport), "openy");
}

}  // namespace
}  // namespace git
