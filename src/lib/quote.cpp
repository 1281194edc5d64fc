#include "lib/quote.h"

#include <cstdio>

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

// Length of the valid UTF-8 sequence at the start of text and its code point, or 0 when the
// first byte does not begin one (stray continuation, overlong form, surrogate, beyond U+10FFFF).
size_t decodeUtf8(std::string_view text, char32_t& codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  char32_t minimum;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3f);
  }
  if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return 0;
  return length;
}

// Valid characters that Go's quoting still escapes: C1 controls, the soft hyphen, the line and
// paragraph separators, the byte-order mark and the two noncharacters at the end of the BMP.
bool printable(char32_t codePoint) {
  if (codePoint >= 0x80 && codePoint <= 0x9f) return false;
  switch (codePoint) {
    case 0xad:
    case 0x2028:
    case 0x2029:
    case 0xfeff:
    case 0xfffe:
    case 0xffff:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            appendHex(out, "\\x", c, 2);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const size_t length = decodeUtf8(text.substr(i), codePoint);
    if (length == 0) {
      appendHex(out, "\\x", c, 2);
      ++i;
    } else if (!printable(codePoint)) {
      appendHex(out, "\\u", codePoint, 4);
      i += length;
    } else {
      out += text.substr(i, length);
      i += length;
    }
  }
  out += '"';
  return out;
}
