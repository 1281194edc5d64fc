#include "lib/git/attributes/encoding.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>

namespace git {

namespace {

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kLongestUtf8 = 4;

// git's comparison of two "UTF" names: "utf" in any case, then an optional "-", then the rest
// in any case.
bool sameUtf(std::string_view a, std::string_view b) {
  auto rest = [](std::string_view& name) {
    if (name.size() < 3 || strncasecmp(name.data(), "utf", 3) != 0) return false;
    name.remove_prefix(3);
    if (!name.empty() && name.front() == '-') name.remove_prefix(1);
    return true;
  };
  return rest(a) && rest(b) && a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

iconv_t open(const char* to) { return iconv_open(to, "UTF-8"); }

}  // namespace

bool IsUtf8Encoding(std::string_view name) { return sameUtf(name, "UTF-8"); }

WorkTreeEncoder::WorkTreeEncoder(const std::string& encoding, ByteSink sink)
    : cd_(reinterpret_cast<void*>(iconv_t(-1))), sink_(std::move(sink)), out_(kPiece, '\0') {
  std::string to = encoding;
  if (sameUtf(encoding, "UTF-16LE-BOM")) {
    bom_ = "\xFF\xFE";
    to = "UTF-16LE";
  } else if (sameUtf(encoding, "UTF-16BE-BOM")) {
    bom_ = "\xFE\xFF";
    to = "UTF-16BE";
  }
  iconv_t cd = open(to.c_str());
  if (cd == iconv_t(-1) && strcasecmp(to.c_str(), "latin-1") == 0) cd = open("ISO-8859-1");
  cd_ = reinterpret_cast<void*>(cd);
}

WorkTreeEncoder::~WorkTreeEncoder() {
  if (Valid()) iconv_close(reinterpret_cast<iconv_t>(cd_));
}

bool WorkTreeEncoder::Valid() const { return reinterpret_cast<iconv_t>(cd_) != iconv_t(-1); }

void WorkTreeEncoder::flush() {
  if (used_ == 0) return;
  sink_(std::string_view(out_.data(), used_));
  used_ = 0;
}

bool WorkTreeEncoder::convert(std::string_view in, size_t& left) {
  // iconv's input is char** on every system it is declared on today, never written through.
  char* from = const_cast<char*>(in.data());
  left = in.size();
  while (left > 0) {
    char* to = out_.data() + used_;
    size_t room = out_.size() - used_;
    size_t done = iconv(reinterpret_cast<iconv_t>(cd_), &from, &left, &to, &room);
    used_ = out_.size() - room;
    if (done != static_cast<size_t>(-1)) return true;
    if (errno == E2BIG) {
      flush();
      continue;
    }
    return errno == EINVAL;  // an incomplete character at the end: the caller keeps it
  }
  return true;
}

bool WorkTreeEncoder::Write(std::string_view piece) {
  if (!bom_.empty()) {
    sink_(bom_);
    bom_.clear();
  }
  size_t left = 0;
  // A character begun in the last piece: completed with the first bytes of this one.
  while (!carry_.empty() && !piece.empty()) {
    size_t had = carry_.size();
    size_t take = std::min(piece.size(), kLongestUtf8);
    carry_.append(piece.substr(0, take));
    if (!convert(carry_, left)) return false;
    size_t consumed = carry_.size() - left;
    if (consumed >= had) {
      piece.remove_prefix(consumed - had);
      carry_.clear();
    } else {
      piece.remove_prefix(take);
    }
  }
  if (piece.empty()) return true;
  if (!convert(piece, left)) return false;
  carry_.assign(piece.substr(piece.size() - left));
  return carry_.size() < kLongestUtf8;
}

bool WorkTreeEncoder::Finish() {
  flush();
  return carry_.empty();
}

}  // namespace git
