#include "lib/yaml/resolve.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lib/yaml/errors.h"

namespace yaml {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The words that resolve by themselves; y/n/on/off are booleans in YAML 1.1.
struct Word {
  std::string_view text;
  std::string_view tag;
};
constexpr std::array kWords = {
    Word{"y", kBoolTag},      Word{"Y", kBoolTag},      Word{"yes", kBoolTag},    Word{"Yes", kBoolTag},
    Word{"YES", kBoolTag},    Word{"true", kBoolTag},   Word{"True", kBoolTag},   Word{"TRUE", kBoolTag},
    Word{"on", kBoolTag},     Word{"On", kBoolTag},     Word{"ON", kBoolTag},     Word{"n", kBoolTag},
    Word{"N", kBoolTag},      Word{"no", kBoolTag},     Word{"No", kBoolTag},     Word{"NO", kBoolTag},
    Word{"false", kBoolTag},  Word{"False", kBoolTag},  Word{"FALSE", kBoolTag},  Word{"off", kBoolTag},
    Word{"Off", kBoolTag},    Word{"OFF", kBoolTag},    Word{"", kNullTag},       Word{"~", kNullTag},
    Word{"null", kNullTag},   Word{"Null", kNullTag},   Word{"NULL", kNullTag},   Word{".nan", kFloatTag},
    Word{".NaN", kFloatTag},  Word{".NAN", kFloatTag},  Word{".inf", kFloatTag},  Word{".Inf", kFloatTag},
    Word{".INF", kFloatTag},  Word{"+.inf", kFloatTag}, Word{"+.Inf", kFloatTag}, Word{"+.INF", kFloatTag},
    Word{"-.inf", kFloatTag}, Word{"-.Inf", kFloatTag}, Word{"-.INF", kFloatTag},
};

// Parses digits of one base; false on an empty run, a foreign digit or overflow of limit.
bool parseDigits(std::string_view digits, unsigned base, uint64_t limit) {
  if (digits.empty()) return false;
  uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (isDigit(c))
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    if (d >= base) return false;
    if (value > (limit - d) / base) return false;
    value = value * base + d;
  }
  return true;
}

// An integer with optional sign and 0x/0o/0b/0 prefix that fits 64 bits (signed, or unsigned
// without a sign).
bool isInteger(std::string_view text) {
  bool negative = false, signed_ = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    signed_ = true;
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0') {
    char p = text[1];
    if (p == 'x' || p == 'X')
      base = 16, text.remove_prefix(2);
    else if (p == 'o' || p == 'O')
      base = 8, text.remove_prefix(2);
    else if (p == 'b' || p == 'B')
      base = 2, text.remove_prefix(2);
    else
      base = 8, text.remove_prefix(1);
  }
  uint64_t limit = !signed_   ? std::numeric_limits<uint64_t>::max()
                   : negative ? uint64_t{1} << 63
                              : (uint64_t{1} << 63) - 1;
  return parseDigits(text, base, limit);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? whose value is finite.
bool isFloat(std::string_view text) {
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < n && isDigit(text[i])) ++i, ++intDigits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && isDigit(text[i])) ++i, ++fracDigits;
    if (intDigits == 0 && fracDigits == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && isDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  std::string copy(text);
  return std::isfinite(std::strtod(copy.c_str(), nullptr));
}

// Reads 1 or 2 digits (as many as stand there) into value.
bool twoDigits(std::string_view text, size_t& i, int& value) {
  if (i >= text.size() || !isDigit(text[i])) return false;
  value = text[i++] - '0';
  if (i < text.size() && isDigit(text[i])) value = value * 10 + (text[i++] - '0');
  return true;
}

int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// YYYY-M-D, optionally followed by "T"/"t" and H:M:S[.fraction] with "Z" or ±hh:mm, or by one
// space and H:M:S[.fraction] without a zone.
bool isTimestamp(std::string_view text) {
  if (text.size() < 5) return false;
  for (size_t k = 0; k < 4; ++k)
    if (!isDigit(text[k])) return false;
  if (text[4] != '-') return false;
  int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  size_t i = 5;
  int month, day;
  if (!twoDigits(text, i, month) || i >= text.size() || text[i] != '-') return false;
  ++i;
  if (!twoDigits(text, i, day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > daysIn(month, year)) return false;
  if (i == text.size()) return true;
  char separator = text[i++];
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  int hour, minute, second;
  if (!twoDigits(text, i, hour) || i >= text.size() || text[i++] != ':') return false;
  if (!twoDigits(text, i, minute) || i >= text.size() || text[i++] != ':') return false;
  if (!twoDigits(text, i, second)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
    size_t digits = 0;
    for (++i; i < text.size() && isDigit(text[i]); ++i) ++digits;
    if (digits > 9) return false;
  }
  if (separator == ' ') return i == text.size();
  if (i == text.size()) return false;
  if (text[i] == 'Z') return i + 1 == text.size();
  if (text[i] != '+' && text[i] != '-') return false;
  std::string_view zone = text.substr(i + 1);
  return zone.size() == 5 && isDigit(zone[0]) && isDigit(zone[1]) && zone[2] == ':' && isDigit(zone[3]) &&
         isDigit(zone[4]) && (zone[0] - '0') * 10 + (zone[1] - '0') <= 24 &&
         (zone[3] - '0') * 10 + (zone[4] - '0') <= 60;
}

bool resolvable(std::string_view tag) {
  return tag.empty() || tag == kStrTag || tag == kBoolTag || tag == kIntTag || tag == kFloatTag ||
         tag == kNullTag || tag == kTimestampTag;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (isDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string_view ImplicitTag(std::string_view text, bool allowTimestamp) {
  char first = text.empty() ? 'N' : text[0];
  // Only texts that begin like a non-string can be one.
  bool candidate = isDigit(first) || first == '+' || first == '-' || first == '.' || first == '~' ||
                   std::string_view("yYnNtTfFoO").find(first) != std::string_view::npos || text.empty();
  if (!candidate) return kStrTag;
  for (const Word& word : kWords)
    if (word.text == text) return word.tag;
  if (first == '.') {
    return isFloat(text) ? kFloatTag : kStrTag;
  }
  if (isDigit(first) || first == '+' || first == '-') {
    if (allowTimestamp && isTimestamp(text)) return kTimestampTag;
    std::string plain;
    plain.reserve(text.size());
    for (char c : text)
      if (c != '_') plain += c;
    if (isInteger(plain)) return kIntTag;
    if (isFloat(plain)) return kFloatTag;
  }
  return kStrTag;
}

Resolution ResolveScalar(std::string_view tag, std::string_view value, bool plainImplicit) {
  if (tag.empty() && !plainImplicit) return {kStrTag, false};
  if (!resolvable(tag) || tag == kStrTag) return {tag, false};
  std::string_view resolved = ImplicitTag(value, tag.empty() || tag == kTimestampTag);
  if (tag.empty() || tag == resolved) return {resolved, resolved == kNullTag};
  // An integer text is a fine float.
  if (tag == kFloatTag && resolved == kIntTag) return {tag, false};
  throw Error("yaml: cannot decode " + ShortTag(resolved) + " `" + std::string(value) + "` as a " +
              ShortTag(tag));
}

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kTagPrefix)) return "!!" + std::string(tag.substr(kTagPrefix.size()));
  return std::string(tag);
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!clean.empty() && clean.back() == '=') padding = clean[clean.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    size_t dataChars = i + 4 == clean.size() ? 4 - padding : 4;
    int v[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < dataChars; ++k)
      if ((v[k] = base64Value(clean[i + k])) < 0) return std::nullopt;
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    if (dataChars >= 3) out += static_cast<char>(((v[1] & 0xf) << 4) | (v[2] >> 2));
    if (dataChars == 4) out += static_cast<char>(((v[2] & 0x3) << 6) | v[3]);
  }
  return out;
}

}  // namespace yaml
