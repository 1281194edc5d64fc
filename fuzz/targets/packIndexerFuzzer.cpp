// A whole pack as a server sends it, fed to the indexer in pieces of varying size, then every
// object read back through the index the indexer wrote. The trailing checksum is recomputed first,
// so that mutations reach entry parsing, delta resolution and the index rather than stopping at a
// checksum mismatch.
#include <cstdlib>

#include "fuzzing.h"
#include "lib/git/errors.h"
#include "lib/git/object/hash.h"
#include "lib/git/pack/objectStore.h"
#include "lib/git/object/hash.h"
#include "lib/git/pack/entry.h"
#include "lib/git/pack/indexer.h"

namespace {

const fuzzing::ScratchDir& scratch() {
  static fuzzing::ScratchDir dir;
  return dir;
}

void readBack(const git::PackInfo& info) {
  git::PackObjectStore store(info.packPath, info.idxPath);
  if (store.Count() != info.objectCount) std::abort();
  for (const git::ObjectId& id : store.Ids()) {
    git::Object object = store.Read(id);
    // The index holds the id of each object's content.
    git::Sha1 sha;
    if (git::HashObject(sha, object.type, object.data) != id) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input input(data, size);
  size_t piece = input.Byte() * 7 + 1;
  std::string pack(input.Rest());
  if (pack.size() >= 32) {
    git::Sha1 sha;
    sha.Update(std::string_view(pack).substr(0, pack.size() - 20));
    git::ObjectId sum = sha.Final();
    pack.replace(pack.size() - 20, 20, reinterpret_cast<const char*>(sum.bytes.data()), 20);
  }
  std::span<const std::byte> bytes = std::as_bytes(std::span<const char>(pack));
  try {
    std::optional<git::PackInfo> info;
    {
      git::PackIndexer indexer(scratch().Path() + "/objects/pack");
      for (size_t at = 0; at < bytes.size(); at += piece)
        indexer.Append(bytes.subspan(at, std::min(piece, bytes.size() - at)));
      info = indexer.Finish();
    }
    readBack(*info);
  } catch (const git::Error&) {
  }
  scratch().Clear();
  return 0;
}
