#include "lib/git/attributes/checkoutFilter.h"

#include <array>
#include <cstring>

namespace git {

namespace {

// What "text" (or, when that is unspecified, the older "crlf") says of a file.
enum class TextKind { kUnspecified, kText, kBinary, kAuto, kInput };

TextKind textKind(const AttributeValue& value) {
  if (value.IsSet()) return TextKind::kText;
  if (value.IsUnset()) return TextKind::kBinary;
  if (value.Is("auto")) return TextKind::kAuto;
  if (value.Is("input")) return TextKind::kInput;
  return TextKind::kUnspecified;
}

// git's counts of a blob's bytes for deciding whether "text=auto" takes it for text.
struct Stats {
  size_t loneLf = 0, loneCr = 0, crlf = 0, nul = 0, printable = 0, nonPrintable = 0;
};

Stats gather(std::string_view data) {
  Stats stats;
  for (size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\r') {
      if (i + 1 < data.size() && data[i + 1] == '\n') {
        ++stats.crlf;
        ++i;
      } else {
        ++stats.loneCr;
      }
    } else if (c == '\n') {
      ++stats.loneLf;
    } else if (c == 127) {
      ++stats.nonPrintable;
    } else if (c < 32) {
      // Backspace, tab, escape and form feed pass for text.
      if (c == '\b' || c == '\t' || c == '\033' || c == '\f') {
        ++stats.printable;
      } else {
        ++stats.nonPrintable;
        if (c == 0) ++stats.nul;
      }
    } else {
      ++stats.printable;
    }
  }
  // A DOS end-of-file mark at the very end does not count against the text.
  if (!data.empty() && data.back() == '\032') --stats.nonPrintable;
  return stats;
}

bool looksBinary(const Stats& stats) {
  return stats.loneCr > 0 || stats.nul > 0 || (stats.printable >> 7) < stats.nonPrintable;
}

std::string toCrlf(std::string_view data, size_t loneLf) {
  std::string out;
  out.reserve(data.size() + loneLf);
  char last = 0;
  for (char c : data) {
    if (c == '\n' && last != '\r') out += '\r';
    out += c;
    last = c;
  }
  return out;
}

// "$Id$", and "$Id: ...$" already expanded within one line, become "$Id: <blob id> $". One with a
// space inside its text, other than just before the closing "$", is another system's and stays.
std::string expandIdent(std::string_view data, const ObjectId& id) {
  std::string out;
  const std::string expansion = "Id: " + id.Hex() + " $";
  while (true) {
    size_t dollar = data.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(data.substr(0, dollar + 1));
    data.remove_prefix(dollar + 1);
    if (data.size() < 3 || data.substr(0, 2) != "Id") continue;
    if (data[2] == '$') {
      data.remove_prefix(3);
    } else if (data[2] == ':') {
      size_t close = data.find('$', 3);
      if (close == std::string_view::npos) break;
      std::string_view inside = data.substr(3, close - 3);
      if (inside.find('\n') != std::string_view::npos) continue;
      size_t space = inside.find(' ', 1);
      if (space != std::string_view::npos && space + 1 < inside.size()) continue;
      data.remove_prefix(close + 1);
    } else {
      continue;
    }
    out += expansion;
  }
  out.append(data);
  return out;
}

bool mayHoldIdent(std::string_view data) {
  for (size_t at = data.find("$Id"); at != std::string_view::npos; at = data.find("$Id", at + 1))
    if (at + 3 < data.size() && (data[at + 3] == '$' || data[at + 3] == ':')) return true;
  return false;
}

}  // namespace

CheckoutFilter CheckoutFilterFor(const AttributeRules& rules, std::string_view path) {
  static constexpr std::array<std::string_view, 4> kNames = {"text", "crlf", "eol", "ident"};
  std::vector<AttributeValue> values = rules.Lookup(path, kNames);
  CheckoutFilter filter;
  filter.ident = values[3].IsSet();
  TextKind kind = textKind(values[0]);
  if (kind == TextKind::kUnspecified) kind = textKind(values[1]);
  // "eol" counts wherever the file is not declared binary; it makes a file of unspecified kind
  // text. Its values are exact: "CRLF" is no value git knows.
  if (kind != TextKind::kBinary && values[2].Is("crlf"))
    filter.lineEnds =
        kind == TextKind::kAuto ? CheckoutFilter::LineEnds::kAutoCrlf : CheckoutFilter::LineEnds::kCrlf;
  return filter;
}

std::optional<std::string> ApplyCheckoutFilter(const CheckoutFilter& filter, std::string_view blob,
                                               const ObjectId& id) {
  std::optional<std::string> out;
  if (filter.ident && mayHoldIdent(blob)) {
    out = expandIdent(blob, id);
    if (*out == blob) out.reset();
  }
  if (filter.lineEnds != CheckoutFilter::LineEnds::kAsStored) {
    std::string_view text = out ? std::string_view(*out) : blob;
    Stats stats = gather(text);
    bool convert = stats.loneLf > 0;
    // The safer rule of "text=auto": a blob committed with CRs, or one that looks binary, stays.
    if (filter.lineEnds == CheckoutFilter::LineEnds::kAutoCrlf &&
        (stats.loneCr || stats.crlf || looksBinary(stats)))
      convert = false;
    if (convert) out = toCrlf(text, stats.loneLf);
  }
  return out;
}

}  // namespace git
