// Inflates every entry of a real pack with each inflater Debian offers and prints MB/s of output
// (median of the rounds), so that the choice of the indexer's inflater rests on figures:
//   zlib        inflate(), fed the pack stream in side-band pieces (65515 bytes), as the indexer was
//   igzip       our Inflater (ISA-L, zlib header and adler32 checked, exact consumed count), fed the same way
//   igzip-raw   isal_inflate_stateless on each whole raw deflate stream, no adler32 (a lower bound)
//   libdeflate  libdeflate_zlib_decompress_ex on each whole stream, the rest of the pack as its input
//
//   bench_inflateBench PACK IDX [ROUNDS]
#include <isa-l/igzip_lib.h>
#include <zlib.h>
#ifdef VELMORA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lib/git/pack/entry.h"
#include "lib/git/pack/idx.h"
#include "lib/git/pack/zstream.h"

namespace {

constexpr size_t kPiece = 65515;

std::vector<std::byte> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

struct Stream {
  size_t start;   // of the zlib data in the pack
  size_t end;     // of the entry
  uint64_t size;  // inflated
};

double seconds(const std::function<void()>& run) {
  auto begin = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PACK IDX [ROUNDS]\n", argv[0]);
    return 2;
  }
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  std::vector<std::byte> pack = readFile(argv[1]);
  git::Idx idx(readFile(argv[2]), argv[2]);
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < idx.Count(); ++i) offsets.push_back(idx.OffsetAt(i));
  std::sort(offsets.begin(), offsets.end());
  std::vector<Stream> streams;
  uint64_t total = 0, compressed = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    size_t end = i + 1 < offsets.size() ? offsets[i + 1] : pack.size() - 20;
    auto header =
        git::ParsePackEntryHeader(std::span(pack).subspan(offsets[i], end - offsets[i]), offsets[i]);
    streams.push_back({offsets[i] + header->length, end, header->size});
    total += header->size;
    compressed += end - offsets[i] - header->length;
  }
  std::printf("%zu entries, %.1f MB inflated from %.1f MB\n", streams.size(), total / 1e6, compressed / 1e6);
  std::vector<std::byte> out(1 << 26);

  // The pack stream in side-band pieces: each entry's input is what is left of the current piece,
  // then the following pieces, as the indexer sees it.
  auto piecewise =
      [&](const std::function<size_t(std::span<const std::byte>, std::span<std::byte>, bool)>& step) {
        for (const Stream& s : streams) {
          std::span<std::byte> room(out.data(), s.size + 1);
          size_t at = s.start;
          bool first = true;
          while (true) {
            size_t pieceEnd = std::min(pack.size(), (at / kPiece + 1) * kPiece);
            size_t used = step(std::span(pack).subspan(at, pieceEnd - at), room, first);
            first = false;
            at += used;
            if (at >= s.end) break;
          }
        }
      };

  struct Result {
    const char* name;
    std::function<void()> run;
  };
  z_stream z{};
  inflateInit(&z);
  git::Inflater ours;
  std::vector<Result> runs = {
      {"zlib",
       [&] {
         piecewise([&](std::span<const std::byte> in, std::span<std::byte> room, bool first) {
           if (first) {
             inflateReset(&z);
             z.next_out = reinterpret_cast<Bytef*>(room.data());
             z.avail_out = static_cast<uInt>(room.size());
           }
           z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
           z.avail_in = static_cast<uInt>(in.size());
           int code = inflate(&z, Z_NO_FLUSH);
           size_t used = in.size() - z.avail_in;
           return code == Z_STREAM_END ? pack.size() : used;  // past the end: the next stream
         });
       }},
      {"igzip",
       [&] {
         for (const Stream& s : streams) {
           ours.Start(s.size);
           size_t at = s.start, filled = 0;
           while (!ours.Finished()) {
             size_t pieceEnd = std::min(pack.size(), (at / kPiece + 1) * kPiece);
             auto step = ours.Inflate(std::span(pack).subspan(at, pieceEnd - at),
                                      std::span(out).subspan(filled, s.size - filled));
             at += step.consumed;
             filled += step.produced;
           }
         }
       }},
      {"igzip-raw",
       [&] {
         inflate_state state;
         for (const Stream& s : streams) {
           isal_inflate_init(&state);
           state.next_in = reinterpret_cast<uint8_t*>(pack.data() + s.start + 2);
           state.avail_in = static_cast<uint32_t>(s.end - s.start - 6);
           state.next_out = reinterpret_cast<uint8_t*>(out.data());
           state.avail_out = static_cast<uint32_t>(s.size);
           isal_inflate_stateless(&state);
         }
       }},
#ifdef VELMORA_HAVE_LIBDEFLATE
      {"libdeflate",
       [&] {
         libdeflate_decompressor* d = libdeflate_alloc_decompressor();
         for (const Stream& s : streams) {
           size_t in = 0, produced = 0;
           libdeflate_zlib_decompress_ex(d, pack.data() + s.start, pack.size() - s.start, out.data(), s.size,
                                         &in, &produced);
         }
         libdeflate_free_decompressor(d);
       }},
#endif
  };
  for (Result& r : runs) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) times.push_back(seconds(r.run));
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    std::printf("%-11s %6.3f s  %7.0f MB/s of output\n", r.name, median, total / 1e6 / median);
  }
  inflateEnd(&z);
  return 0;
}
