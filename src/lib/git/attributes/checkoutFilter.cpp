#include "lib/git/attributes/checkoutFilter.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "lib/git/errors.h"

namespace git {

namespace {

// The most a conversion holds at once: a whole converted copy of a large blob would double its cost.
constexpr size_t kPiece = 64 * 1024;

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

// Counts text given in pieces; a CR at the end of one piece pairs with an LF at the start of the next.
class StatsCounter {
 public:
  void Add(std::string_view data) {
    for (char ch : data) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (pendingCr_) {
        pendingCr_ = false;
        if (c == '\n') {
          ++stats_.crlf;
          last_ = c;
          continue;
        }
        ++stats_.loneCr;
      }
      last_ = c;
      if (c == '\r') {
        pendingCr_ = true;
      } else if (c == '\n') {
        ++stats_.loneLf;
      } else if (c == 127) {
        ++stats_.nonPrintable;
      } else if (c < 32) {
        // Backspace, tab, escape and form feed pass for text.
        if (c == '\b' || c == '\t' || c == '\033' || c == '\f') {
          ++stats_.printable;
        } else {
          ++stats_.nonPrintable;
          if (c == 0) ++stats_.nul;
        }
      } else {
        ++stats_.printable;
      }
    }
  }
  Stats Finish() {
    if (pendingCr_) ++stats_.loneCr;
    pendingCr_ = false;
    // A DOS end-of-file mark at the very end does not count against the text.
    if (last_ == '\032') --stats_.nonPrintable;
    return stats_;
  }

 private:
  Stats stats_;
  bool pendingCr_ = false;
  int last_ = -1;
};

bool looksBinary(const Stats& stats) {
  return stats.loneCr > 0 || stats.nul > 0 || (stats.printable >> 7) < stats.nonPrintable;
}

// LF to CRLF for every LF not after a CR, across the pieces given, passed on in pieces of bounded size.
class CrlfWriter {
 public:
  explicit CrlfWriter(const ByteSink& sink) : sink_(sink) { out_.reserve(kPiece + 2); }
  void Write(std::string_view piece) {
    while (!piece.empty()) {
      size_t lf = piece.find('\n');
      size_t run = std::min(lf == std::string_view::npos ? piece.size() : lf, kPiece);
      append(piece.substr(0, run));
      piece.remove_prefix(run);
      if (!piece.empty() && piece.front() == '\n') {
        if (last_ != '\r') out_ += '\r';
        out_ += '\n';
        last_ = '\n';
        piece.remove_prefix(1);
      }
      if (out_.size() >= kPiece) Flush();
    }
  }
  void Flush() {
    if (!out_.empty()) sink_(out_);
    out_.clear();
  }

 private:
  void append(std::string_view run) {
    if (run.empty()) return;
    out_.append(run);
    last_ = run.back();
  }
  const ByteSink& sink_;
  std::string out_;
  char last_ = 0;
};

// "$Id$", and "$Id: ...$" already expanded within one line, become "$Id: <blob id> $". One with a
// space inside its text, other than just before the closing "$", is another system's and stays.
// The text goes to sink in pieces: runs of the blob between the keywords, and the expansions.
void expandIdent(std::string_view data, const ObjectId& id, const ByteSink& sink) {
  const std::string expansion = "Id: " + id.Hex() + " $";
  size_t from = 0;  // the start of what is not passed on yet
  size_t at = 0;
  while (true) {
    size_t dollar = data.find('$', at);
    if (dollar == std::string_view::npos) break;
    at = dollar + 1;
    std::string_view rest = data.substr(at);
    if (rest.size() < 3 || rest.substr(0, 2) != "Id") continue;
    size_t end = 0;
    if (rest[2] == '$') {
      end = at + 3;
    } else if (rest[2] == ':') {
      size_t close = rest.find('$', 3);
      if (close == std::string_view::npos) break;
      std::string_view inside = rest.substr(3, close - 3);
      if (inside.find('\n') != std::string_view::npos) continue;
      size_t space = inside.find(' ', 1);
      if (space != std::string_view::npos && space + 1 < inside.size()) continue;
      end = at + close + 1;
    } else {
      continue;
    }
    sink(data.substr(from, at - from));
    sink(expansion);
    from = at = end;
  }
  if (from < data.size()) sink(data.substr(from));
}

bool mayHoldIdent(std::string_view data) {
  for (size_t at = data.find("$Id"); at != std::string_view::npos; at = data.find("$Id", at + 1))
    if (at + 3 < data.size() && (data[at + 3] == '$' || data[at + 3] == ':')) return true;
  return false;
}

}  // namespace

CheckoutFilter CheckoutFilterFor(const AttributeRules& rules, std::string_view path) {
  static constexpr std::array<std::string_view, 5> kNames = {"text", "crlf", "eol", "ident",
                                                             "working-tree-encoding"};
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
  const AttributeValue& encoding = values[4];
  if (encoding.IsSet() || encoding.IsUnset()) throw Error("true/false are no valid working-tree-encodings");
  // UTF-8, in any of git's spellings, is the blob's own encoding: nothing to convert.
  if (encoding.state == AttributeValue::State::kValue && !encoding.value.empty() &&
      !IsUtf8Encoding(encoding.value) && strcasecmp(encoding.value.c_str(), "UTF-8") != 0)
    filter.encoding = encoding.value;
  return filter;
}

bool FilterBlob(const CheckoutFilter& filter, std::string_view blob, const ObjectId& id,
                const ByteSink& sink) {
  const bool ident = filter.ident && mayHoldIdent(blob);
  bool crlf = false;
  if (filter.lineEnds != CheckoutFilter::LineEnds::kAsStored) {
    // Counted on the text as the ident expansion leaves it, without keeping that text.
    StatsCounter counter;
    if (ident)
      expandIdent(blob, id, [&](std::string_view piece) { counter.Add(piece); });
    else
      counter.Add(blob);
    Stats stats = counter.Finish();
    crlf = stats.loneLf > 0;
    // The safer rule of "text=auto": a blob committed with CRs, or one that looks binary, stays.
    if (filter.lineEnds == CheckoutFilter::LineEnds::kAutoCrlf &&
        (stats.loneCr || stats.crlf || looksBinary(stats)))
      crlf = false;
  }
  // git converts no empty text, and writes the text without the encoding where that fails.
  bool encode = !filter.encoding.empty() && !blob.empty();
  if (!ident && !crlf && !encode) {
    sink(blob);
    return false;
  }
  bool changed = ident || crlf;
  auto run = [&](bool encoding, const ByteSink& out) {
    std::optional<WorkTreeEncoder> encoder;
    bool ok = true;
    ByteSink encoded = out;
    if (encoding) {
      encoder.emplace(filter.encoding, out);
      if (!encoder->Valid()) return false;
      encoded = [&](std::string_view piece) { ok = ok && encoder->Write(piece); };
    }
    std::optional<CrlfWriter> lineEnds;
    ByteSink text = encoded;
    if (crlf) {
      lineEnds.emplace(encoded);
      text = [&](std::string_view piece) { lineEnds->Write(piece); };
    }
    if (ident) {
      expandIdent(blob, id, text);
    } else {
      for (size_t at = 0; at < blob.size(); at += kPiece) text(blob.substr(at, kPiece));
    }
    if (lineEnds) lineEnds->Flush();
    return !encoder || (ok && encoder->Finish());
  };
  if (encode) encode = run(true, [](std::string_view) {});
  if (encode) changed = true;
  run(encode, sink);
  return changed;
}

std::optional<std::string> ApplyCheckoutFilter(const CheckoutFilter& filter, std::string_view blob,
                                               const ObjectId& id) {
  std::string out;
  if (!FilterBlob(filter, blob, id, [&](std::string_view piece) { out.append(piece); })) return std::nullopt;
  // An expansion can give back the very bytes it replaced.
  if (out == blob) return std::nullopt;
  return out;
}

}  // namespace git
