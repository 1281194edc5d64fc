// The server's answer to our request: the shallow update and acknowledgements (version 0) or the
// fetch answer's sections (version 2), then the pack in side band (progress and error bands
// included) or raw, as the request's framing says.
#include "fuzzing.h"
#include "lib/git/errors.h"
#include "lib/git/wire/memoryReader.h"
#include "lib/git/protocol/negotiate.h"
#include "lib/git/wire/sideband.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input input(data, size);
  uint8_t mode = input.Byte();
  size_t chunk = mode >> 2 ? mode >> 2 : size_t{1} << 20;
  git::MemoryReader source(std::string(input.Rest()), chunk);
  git::PktLineReader reader(source);
  size_t packBytes = 0;
  size_t progressBytes = 0;
  git::ByteSink pack = [&](std::span<const std::byte> bytes) { packBytes += bytes.size(); };
  git::ByteSink progress = [&](std::span<const std::byte> bytes) { progressBytes += bytes.size(); };
  try {
    git::ShallowUpdate update = (mode & 3) == 3 ? git::ReadFetchResponse(reader) : git::ReadUploadResponse(reader);
    (void)update;
    if ((mode & 3) == 1) {
      std::byte buffer[4096];
      while (size_t n = reader.ReadRaw(buffer)) pack(std::span<const std::byte>(buffer, n));
    } else {
      git::Demultiplex(reader, pack, mode & 2 ? progress : git::ByteSink());
    }
  } catch (const git::Error&) {
  }
  if (packBytes + progressBytes > size) std::abort();
  return 0;
}
