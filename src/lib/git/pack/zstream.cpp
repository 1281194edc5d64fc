#include "lib/git/pack/zstream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "lib/git/errors.h"

namespace git {

struct Inflater::State {
  z_stream z{};
};

namespace {

// zlib counts in uInt; feed it at most this much per call.
constexpr size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();

[[noreturn]] void throwZlib(const z_stream& z, int code) {
  std::string text = "corrupt zlib stream";
  if (z.msg != nullptr)
    text += std::string(": ") + z.msg;
  else if (code == Z_MEM_ERROR)
    text = "zlib: out of memory";
  else if (code == Z_NEED_DICT)
    text += ": preset dictionary required";
  throw Error(text);
}

}  // namespace

Inflater::Inflater() : state_(new State) {
  if (inflateInit(&state_->z) != Z_OK) {
    delete state_;
    throw Error("zlib: cannot start an inflate stream");
  }
}

Inflater::~Inflater() {
  inflateEnd(&state_->z);
  delete state_;
}

void Inflater::Start(uint64_t size) {
  if (inflateReset(&state_->z) != Z_OK) throw Error("zlib: cannot reset the inflate stream");
  size_ = size;
  produced_ = 0;
  finished_ = false;
}

Inflater::Step Inflater::Inflate(std::span<const std::byte> in, std::span<std::byte> out) {
  if (finished_) return {0, 0, true};
  z_stream& z = state_->z;
  // Never offer zlib room past the declared size; once it is reached, a one-byte scratch buffer
  // lets the stream run to its end and shows any surplus byte.
  std::byte scratch[1];
  uint64_t remaining = size_ - produced_;
  std::span<std::byte> target =
      remaining == 0 ? std::span<std::byte>(scratch) : out.first(std::min<uint64_t>(out.size(), remaining));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
  z.avail_in = static_cast<uInt>(std::min(in.size(), kMaxZlibChunk));
  z.next_out = reinterpret_cast<Bytef*>(target.data());
  z.avail_out = static_cast<uInt>(std::min(target.size(), kMaxZlibChunk));
  uInt availIn = z.avail_in;
  uInt availOut = z.avail_out;
  int code = inflate(&z, Z_NO_FLUSH);
  size_t consumed = availIn - z.avail_in;
  size_t produced = availOut - z.avail_out;
  if (remaining == 0 && produced > 0) throw Error("zlib stream inflates past its declared size");
  produced_ += produced;
  switch (code) {
    case Z_STREAM_END:
      if (produced_ != size_) throw Error("zlib stream ends before its declared size");
      finished_ = true;
      break;
    case Z_OK:
      break;
    case Z_BUF_ERROR:  // no progress possible: more input (or room) is needed
      break;
    default:
      throwZlib(z, code);
  }
  return {consumed, remaining == 0 ? 0 : produced, finished_};
}

std::string InflateExact(std::span<const std::byte> in, uint64_t size, size_t* consumed) {
  Inflater inflater;
  inflater.Start(size);
  // The declared size may be a lie: grow the buffer as output arrives rather than trusting it.
  std::string out;
  out.resize(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{1} << 20)));
  size_t used = 0;
  size_t filled = 0;
  while (true) {
    if (filled == out.size() && inflater.Remaining() > 0)
      out.resize(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{out.size()} * 2)));
    auto step =
        inflater.Inflate(in.subspan(used), std::as_writable_bytes(std::span<char>(out)).subspan(filled));
    used += step.consumed;
    filled += step.produced;
    if (step.finished) break;
    // With input left and room to write, zlib always moves; standing still means the input ran out.
    if (step.consumed == 0 && step.produced == 0)
      throw Error(used == in.size() ? "zlib stream is truncated" : "corrupt zlib stream");
  }
  if (consumed != nullptr) *consumed = used;
  return out;
}

}  // namespace git
