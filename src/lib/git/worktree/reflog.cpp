#include "lib/git/worktree/reflog.h"

#include <fcntl.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "lib/git/errors.h"
#include "lib/git/worktree/repoFiles.h"
#include "lib/systemIo.h"
#include "lib/uniqueFd.h"

namespace git {

namespace {

// The characters git trims from both ends of an identity's name and email.
bool isCrud(unsigned char c) {
  return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' || c == '"' ||
         c == '\\' || c == '\'';
}

std::string withoutCrud(std::string_view text) {
  while (!text.empty() && isCrud(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isCrud(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\n' && c != '<' && c != '>') out += c;
  return out;
}

struct Account {
  std::string login;
  std::string gecos;
};

// The account running us, as git finds it ("unknown" when the system has no entry for it).
Account account() {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return Account{"unknown", "Unknown"};
  return Account{found->pw_name ? found->pw_name : "", found->pw_gecos ? found->pw_gecos : ""};
}

// The full name: the GECOS field up to its first ',', '&' standing for the capitalised login.
std::string fullName(const Account& who) {
  std::string name;
  for (char c : who.gecos) {
    if (c == ',') break;
    if (c != '&') {
      name += c;
    } else if (!who.login.empty()) {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(who.login[0])));
      name += who.login.substr(1);
    }
  }
  size_t begin = name.find_first_not_of(" \t\n\r\f\v");
  if (begin == std::string::npos) return "";
  return name.substr(begin, name.find_last_not_of(" \t\n\r\f\v") - begin + 1);
}

// The mail host git makes an address with: /etc/mailname's first line, else the host name when it
// holds a dot, else its canonical name when that does, else "<host>.(none)".
std::string mailHost() {
  std::ifstream mailname("/etc/mailname");
  if (std::string line; mailname && std::getline(mailname, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  char host[256 + 1] = {};  // POSIX host names are at most 255 bytes; macOS has no HOST_NAME_MAX
  if (::gethostname(host, sizeof host - 1) != 0) return "(none)";
  if (std::strchr(host, '.')) return host;
  struct addrinfo hints = {};
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* info = nullptr;
  std::string canonical;
  if (::getaddrinfo(host, nullptr, &hints, &info) == 0) {
    if (info && info->ai_canonname && std::strchr(info->ai_canonname, '.')) canonical = info->ai_canonname;
    ::freeaddrinfo(info);
  }
  return canonical.empty() ? std::string(host) + ".(none)" : canonical;
}

// Looked up once, and only when an address has to be made up.
const std::string& cachedMailHost() {
  static const std::string host = mailHost();
  return host;
}

std::string zone(long offsetMinutes) {
  char text[8];
  long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  std::snprintf(text, sizeof text, "%c%02ld%02ld", offsetMinutes < 0 ? '-' : '+', magnitude / 60 % 100,
                magnitude % 60);
  return text;
}

std::string stamp(long long seconds, long offsetMinutes) {
  return std::to_string(seconds) + " " + zone(offsetMinutes);
}

long localOffsetMinutes(std::time_t when) {
  struct tm local;
  if (!::localtime_r(&when, &local)) return 0;
  return local.tm_gmtoff / 60;
}

// Digits only, at most count of them when count is given; none otherwise.
std::optional<long long> number(std::string_view text, size_t count = 0) {
  if (text.empty() || (count && text.size() != count) || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "+hhmm", "-hhmm", "+hh:mm" or "Z" as minutes east of UTC.
std::optional<long> zoneMinutes(std::string_view text) {
  if (text == "Z") return 0;
  bool colon = text.size() == 6 && text[3] == ':';
  if (text.size() != (colon ? 6u : 5u) || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  std::optional<long long> hours = number(text.substr(1, 2), 2),
                           minutes = number(text.substr(colon ? 4 : 3, 2), 2);
  if (!hours || !minutes || *minutes >= 60) return std::nullopt;
  long value = static_cast<long>(*hours * 60 + *minutes);
  return text[0] == '-' ? -value : value;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  long long era = (year >= 0 ? year : year - 399) / 400;
  unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

std::optional<std::string> isoDate(std::string_view text) {
  // YYYY-MM-DD?HH:MM:SS then the zone, with or without a space before it.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  auto year = number(text.substr(0, 4), 4), month = number(text.substr(5, 2), 2),
       day = number(text.substr(8, 2), 2);
  auto hour = number(text.substr(11, 2), 2), minute = number(text.substr(14, 2), 2),
       second = number(text.substr(17, 2), 2);
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::optional<long> offset = zoneMinutes(rest);
  if (!year || !month || !day || !hour || !minute || !second || !offset || *month < 1 || *month > 12 ||
      *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  long long days = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  long long seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - *offset * 60LL;
  return stamp(seconds, *offset);
}

}  // namespace

std::optional<std::string> ParseIdentityDate(std::string_view text) {
  bool at = !text.empty() && text.front() == '@';
  if (at) text.remove_prefix(1);
  size_t space = text.find(' ');
  std::optional<long long> seconds = number(text.substr(0, space));
  if (seconds) {
    if (space == std::string_view::npos) {
      if (!at) return std::nullopt;
      return stamp(*seconds, localOffsetMinutes(static_cast<std::time_t>(*seconds)));
    }
    std::optional<long> offset = zoneMinutes(text.substr(space + 1));
    if (!offset) return std::nullopt;
    return stamp(*seconds, *offset);
  }
  if (at) return std::nullopt;
  return isoDate(text);
}

std::string FormatIdentity(std::string_view name, std::string_view email, std::string_view when) {
  return withoutCrud(name) + " <" + withoutCrud(email) + "> " + std::string(when);
}

std::string ReflogIdentity() {
  // Neither the account nor the host changes while we run; the host may take a name lookup.
  static const Account who = account();
  std::string name;
  if (const char* given = std::getenv("GIT_COMMITTER_NAME"))
    name = given;
  else
    name = fullName(who);
  if (name.empty()) name = who.login;
  std::string email;
  if (const char* given = std::getenv("GIT_COMMITTER_EMAIL"))
    email = given;
  else if (const char* mail = std::getenv("EMAIL"); mail && *mail)
    email = mail;
  else
    email = who.login + "@" + cachedMailHost();

  std::optional<std::string> when;
  if (const char* date = std::getenv("GIT_COMMITTER_DATE"); date && *date) when = ParseIdentityDate(date);
  if (!when) {
    std::time_t now = std::time(nullptr);
    when = stamp(static_cast<long long>(now), localOffsetMinutes(now));
  }
  return FormatIdentity(name, email, *when);
}

std::string ReflogUrl(std::string_view url) {
  size_t at = url.find('@');
  size_t colon = url.find(':');
  size_t slash = url.find('/');
  // A local path (no ':' before the first '/') is quoted as it is.
  if (at == std::string_view::npos || colon == std::string_view::npos ||
      (slash != std::string_view::npos && slash < colon))
    return std::string(url);
  std::string_view host = url.substr(at + 1);
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    // user@host:path; without a ':' after the '@' it is no such URL.
    if (host.find(':') == std::string_view::npos) return std::string(url);
    return std::string(host);
  }
  for (char c : url.substr(0, scheme))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-')
      return std::string(url);
  // An '@' in the path is no user's.
  size_t pathStart = url.find('/', scheme + 3);
  if (pathStart != std::string_view::npos && pathStart < at) return std::string(url);
  return std::string(url.substr(0, scheme + 3)) + std::string(host);
}

void AppendReflog(const std::string& gitDir, std::string_view ref, const ObjectId& oldId,
                  const ObjectId& newId, std::string_view identity, std::string_view message) {
  std::string line = oldId.Hex() + " " + newId.Hex() + " " + std::string(identity) + "\t";
  bool wasSpace = true;
  for (char c : message) {
    bool space = std::isspace(static_cast<unsigned char>(c));
    if (wasSpace && space) continue;
    wasSpace = space;
    line += space ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += '\n';

  std::string path = gitDir + "/logs/" + std::string(ref);
  MakeDirs(path.substr(0, path.rfind('/')));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.Valid()) ThrowSystem("open", path, errno);
  if (!WriteAll(fd.Get(), line)) ThrowSystem("write", path, errno);
}

}  // namespace git
