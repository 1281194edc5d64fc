#include "lib/git/pack/zstream.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace git {

namespace {

// The decoders count in 32 bits; feed them at most this much per call.
constexpr size_t kMaxChunk = std::numeric_limits<uint32_t>::max();
// Deflate's best case: a 258-byte match in two bits.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kFirstPiece = uint64_t{1} << 20;  // room made for a size the input can't hold

/// zlib's inflate with the same declared-size rules as Inflater: kept for its wording of faults.
class ZlibStream {
 public:
  explicit ZlibStream(uint64_t size) : size_(size) {
    int code = inflateInit(&z_);
    if (code == Z_MEM_ERROR) throw std::bad_alloc();
    if (code != Z_OK) throw Error("zlib: cannot start an inflate stream");
  }
  ~ZlibStream() { inflateEnd(&z_); }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  /// Inflates from in into out; throws git::Error with zlib's words. Returns the input used.
  size_t Inflate(std::span<const std::byte> in, std::span<std::byte> out, size_t* produced) {
    std::byte scratch[1];
    uint64_t remaining = size_ - produced_;
    std::span<std::byte> target =
        remaining == 0 ? std::span<std::byte>(scratch) : out.first(std::min<uint64_t>(out.size(), remaining));
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
    z_.avail_in = static_cast<uInt>(std::min(in.size(), kMaxChunk));
    z_.next_out = reinterpret_cast<Bytef*>(target.data());
    z_.avail_out = static_cast<uInt>(std::min(target.size(), kMaxChunk));
    uInt availIn = z_.avail_in;
    uInt availOut = z_.avail_out;
    int code = inflate(&z_, Z_NO_FLUSH);
    *produced = availOut - z_.avail_out;
    if (remaining == 0 && *produced > 0) throw Error("zlib stream inflates past its declared size");
    produced_ += *produced;
    switch (code) {
      case Z_STREAM_END:
        if (produced_ != size_) throw Error("zlib stream ends before its declared size");
        finished_ = true;
        break;
      case Z_OK:
      case Z_BUF_ERROR:  // no progress possible: more input (or room) is needed
        break;
      default: {
        std::string text = "corrupt zlib stream";
        if (z_.msg != nullptr)
          text += std::string(": ") + z_.msg;
        else if (code == Z_MEM_ERROR)
          text = "zlib: out of memory";
        else if (code == Z_NEED_DICT)
          text += ": preset dictionary required";
        throw Error(text);
      }
    }
    return availIn - z_.avail_in;
  }
  bool Finished() const { return finished_; }

 private:
  z_stream z_{};
  uint64_t size_;
  uint64_t produced_ = 0;
  bool finished_ = false;
};

// What zlib's inflateInit (15-bit window) accepts as the two header bytes of a stream.
bool zlibHeaderOk(uint8_t cmf, uint8_t flg) {
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((unsigned{cmf} << 8) | flg) % 31 == 0;
}

}  // namespace

struct Inflater::State {
  inflate_state isal;
  uint8_t header[2];
  unsigned headerSeen;
};

Inflater::Inflater() : state_(new State) { isal_inflate_init(&state_->isal); }

Inflater::~Inflater() { delete state_; }

void Inflater::Start(uint64_t size) {
  isal_inflate_reset(&state_->isal);
  state_->isal.crc_flag = ISAL_ZLIB;
  state_->headerSeen = 0;
  size_ = size;
  produced_ = 0;
  finished_ = false;
}

Inflater::Step Inflater::Inflate(std::span<const std::byte> in, std::span<std::byte> out) {
  if (finished_) return {0, 0, true};
  inflate_state& s = state_->isal;
  // Never offer room past the declared size; once it is reached, a one-byte scratch buffer lets
  // the stream run to its end and shows any surplus byte.
  std::byte scratch[1];
  uint64_t remaining = size_ - produced_;
  std::span<std::byte> target =
      remaining == 0 ? std::span<std::byte>(scratch) : out.first(std::min<uint64_t>(out.size(), remaining));
  s.next_in = reinterpret_cast<uint8_t*>(const_cast<std::byte*>(in.data()));
  s.avail_in = static_cast<uint32_t>(std::min(in.size(), kMaxChunk));
  s.next_out = reinterpret_cast<uint8_t*>(target.data());
  s.avail_out = static_cast<uint32_t>(std::min(target.size(), kMaxChunk));
  uint32_t availIn = s.avail_in;
  uint32_t availOut = s.avail_out;
  int code = isal_inflate(&s);
  size_t consumed = availIn - s.avail_in;
  size_t produced = availOut - s.avail_out;
  // igzip is more lenient than zlib about the two header bytes; hold it to zlib's rules.
  for (size_t i = 0; state_->headerSeen < 2 && i < consumed; ++i) {
    state_->header[state_->headerSeen++] = static_cast<uint8_t>(in[i]);
    if (state_->headerSeen == 2 && !zlibHeaderOk(state_->header[0], state_->header[1])) throw InflateError();
  }
  if (code < 0 || code == ISAL_NEED_DICT) throw InflateError();
  if (remaining == 0 && produced > 0) throw Error("zlib stream inflates past its declared size");
  produced_ += produced;
  bool ended = s.block_state == ISAL_BLOCK_FINISH;
  // igzip loads input into a 64-bit bit buffer ahead of decoding. Whole bytes still in it when the
  // stream ends belong to what follows; when it stops for want of room they may too. Handing them
  // back keeps the consumed count exact: they are offered again with the rest of the input.
  if ((ended || s.avail_out == 0) && s.tmp_in_size == 0 && s.read_in_length >= 8) {
    size_t held = static_cast<size_t>(s.read_in_length) / 8;
    if (held > consumed) throw Error("zlib stream: inflater lost its place in the input");
    s.read_in_length -= static_cast<int32_t>(held * 8);
    s.read_in &= s.read_in_length >= 64 ? ~uint64_t{0} : (uint64_t{1} << s.read_in_length) - 1;
    s.next_in -= held;
    s.avail_in += static_cast<uint32_t>(held);
    consumed -= held;
  }
  if (ended) {
    if (produced_ != size_) throw Error("zlib stream ends before its declared size");
    finished_ = true;
  }
  return {consumed, remaining == 0 ? 0 : produced, finished_};
}

std::optional<std::string> ZlibVerdict(std::span<const std::byte> stream, uint64_t size) {
  try {
    ZlibStream z(size);
    std::unique_ptr<std::byte[]> out(new std::byte[size_t{64} << 10]);
    std::span<std::byte> room(out.get(), size_t{64} << 10);
    while (!z.Finished()) {
      size_t produced = 0;
      size_t used = z.Inflate(stream, room, &produced);
      stream = stream.subspan(used);
      if (used == 0 && produced == 0) break;  // wants more than there is
    }
  } catch (const Error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void ThrowZlibVerdict(std::span<const std::byte> stream, uint64_t size, const InflateError& failure) {
  if (auto text = ZlibVerdict(stream, size)) throw Error(*text);
  throw failure;
}

size_t InitialInflateRoom(uint64_t size, uint64_t compressed) {
  if (size > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  if (compressed <= std::numeric_limits<uint64_t>::max() / kMaxInflateRatio &&
      size <= compressed * kMaxInflateRatio)
    return static_cast<size_t>(size);
  return static_cast<size_t>(std::min(size, kFirstPiece));
}

std::string InflateExact(std::span<const std::byte> in, uint64_t size, size_t* consumed) {
  Inflater inflater;
  inflater.Start(size);
  // A declared size that the input can't hold is a lie: grow the buffer as output arrives then.
  std::string out;
  out.resize(InitialInflateRoom(size, in.size()));
  size_t used = 0;
  size_t filled = 0;
  try {
    while (true) {
      if (filled == out.size() && inflater.Remaining() > 0)
        out.resize(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{out.size()} * 2)));
      auto step =
          inflater.Inflate(in.subspan(used), std::as_writable_bytes(std::span<char>(out)).subspan(filled));
      used += step.consumed;
      filled += step.produced;
      if (step.finished) break;
      // With input left and room to write, the decoder always moves; standing still means the input ran out.
      if (step.consumed == 0 && step.produced == 0)
        throw Error(used == in.size() ? "zlib stream is truncated" : "corrupt zlib stream");
    }
  } catch (const InflateError& e) {
    ThrowZlibVerdict(in, size, e);
  }
  if (consumed != nullptr) *consumed = used;
  return out;
}

uint32_t Crc32(uint32_t crc, std::span<const std::byte> bytes) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace git
