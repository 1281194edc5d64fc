#include "lib/git/pack/indexer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "lib/git/errors.h"
#include "lib/git/object/hash.h"
#include "lib/git/pack/cache.h"
#include "lib/git/pack/delta.h"
#include "lib/git/pack/deltaResolver.h"
#include "lib/git/pack/entry.h"
#include "lib/git/pack/idx.h"
#include "lib/git/pack/zstream.h"
#include "lib/platform.h"
#include "lib/systemIo.h"

namespace git {

namespace {

constexpr uint32_t kMaxObjects = uint32_t{1} << 28;  // no pack we fetch comes near this
constexpr size_t kWriteBuffer = size_t{256} << 10;   // pack bytes gathered before a write
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;  // pack bytes written before their writeback starts
constexpr size_t kScratch = size_t{64} << 10;        // output of objects that are hashed, not kept
constexpr size_t kTrustedSize = size_t{1} << 20;     // room made for an object before its output shows it
constexpr size_t kReusedRoom = size_t{64} << 10;     // kept from one entry's inflated bytes to the next
// pack-objects writes each delta family together, base first, so a small cache of recent objects
// (the bases found again kept longest) resolves most deltas while the pack arrives. It fills up in
// every clone (each whole object under the keep limit goes in), and a setup runs many clones at
// once: 2 MiB resolves as many deltas as 8 did on the benchmark repositories, at a quarter of the
// memory.
constexpr size_t kStreamCacheBudget = size_t{2} << 20;
constexpr uint64_t kKeepLimit = kStreamCacheBudget / 4;  // larger objects stream through the hash only

void writeOrThrow(int fd, std::span<const std::byte> bytes) {
  if (!WriteAll(fd, bytes)) ThrowSystem("write", "pack", errno);
}

/// Buffers writes to a descriptor, and has the system write them to disk as they go: the pack is
/// synced once complete, and a large one would otherwise leave all of it for that wait.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }
  void Write(std::span<const std::byte> bytes) {
    if (buffer_.size() + bytes.size() > kWriteBuffer) Flush();
    if (bytes.size() >= kWriteBuffer) {
      put(bytes);
    } else {
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
  }
  void Flush() {
    put(buffer_);
    buffer_.clear();
  }

 private:
  void put(std::span<const std::byte> bytes) {
    writeOrThrow(fd_, bytes);
    written_ += bytes.size();
    if (written_ - startedTo_ >= kWritebackStep) {
      platform::StartWriteback(fd_, startedTo_, written_ - startedTo_);
      startedTo_ = written_;
    }
  }

  int fd_;
  std::vector<std::byte> buffer_;
  uint64_t written_ = 0;
  uint64_t startedTo_ = 0;  // where the writeback asked for so far ends
};

uint32_t readBigEndian32(const std::byte* p) {
  return uint32_t{static_cast<uint8_t>(p[0])} << 24 | uint32_t{static_cast<uint8_t>(p[1])} << 16 |
         uint32_t{static_cast<uint8_t>(p[2])} << 8 | uint32_t{static_cast<uint8_t>(p[3])};
}

}  // namespace

struct PackIndexer::Impl {
  using Entry = IndexedEntry;

  enum class Stage { kHeader, kEntryHeader, kEntryData, kTrailer };

  Impl(std::string directory, ObjectSink* sink)
      : directory_(std::move(directory)),
        sink_(sink),
        packDirectoryReady_(prepareDirectory(directory_)),
        packFile_(directory_, "tmp_pack_"),
        writer_(packFile_.Fd()),
        streamCache_(kStreamCacheBudget) {}

  static bool prepareDirectory(const std::string& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw Error("create " + directory + ": " + error.message());
    return true;
  }

  void Append(std::span<const std::byte> bytes);
  PackInfo Finish();

  // The streaming side.
  void parseHeader(std::span<const std::byte>& in);
  void parseEntryHeader(std::span<const std::byte>& in);
  void parseEntryData(std::span<const std::byte>& in);
  void finishEntry();

  // Hashing. An object yields more bytes than the pack spends on it (inflated text is longer than
  // deflated), and the pack's hash and the object's, run side by side, pair only while the pack's
  // bytes last. So a blob kept whole in memory hashes the rest of its bytes only as far as
  // something pairs with them: the later objects' surplus, or the pack's bytes of deltas. Until
  // then it lags: its id is unknown, the sink has not got it, and it is not resolved. Only blobs
  // lag: the sink follows commits and trees in the order they come, not blobs.
  struct Lagging {
    size_t index;  // in entries_
    std::shared_ptr<const std::string> data;
    size_t hashed;  // bytes of data hashed so far
  };
  Sha1& currentSha() { return objectShas_[current_]; }
  Sha1& laggingSha() { return objectShas_[1 - current_]; }
  // Hashes pack bytes and an object's bytes, pairing them with each other and then with the
  // lagging object's rest; returns how much of objectBytes was hashed, all of it unless mayLag.
  size_t hashSideBySide(std::span<const std::byte> packBytes, Sha1& objectSha,
                        std::span<const std::byte> objectBytes, bool mayLag);
  // Pairs bytes of another stream with the lagging object's rest; returns how many were hashed.
  size_t pairWithLagging(Sha1& sha, std::span<const std::byte> bytes);
  // Pack bytes with no object bytes beside them: paired with the lagging object's rest, if any.
  void hashPackBytes(std::span<const std::byte> bytes) {
    packSha_.Update(bytes.subspan(pairWithLagging(packSha_, bytes)));
  }
  // Hashes the lagging object's rest alone, if there is one, and hands it on.
  void finishLagging();
  // The object at entries_[index], hashed in full by sha: its id is known, and the sink gets it.
  void resolve(size_t index, Sha1& sha, std::shared_ptr<const std::string> data);
  void finishEntries() { stage_ = entries_.size() == count_ ? Stage::kTrailer : Stage::kEntryHeader; }

  // The resolved entry at offset when there is a sink to recall it from; none otherwise.
  const Entry* resolvedEntry(uint64_t offset) const;

  // After the last byte.
  uint64_t endOf(size_t index) const {
    return index + 1 < entries_.size() ? entries_[index + 1].offset : packLength_;
  }
  std::vector<std::byte> idxBytes(const ObjectId& checksum);

  [[noreturn]] void throwZlibVerdict(const InflateError& failure, std::span<const std::byte> in);

  std::string directory_;
  ObjectSink* sink_;
  bool packDirectoryReady_;
  TempFile packFile_;
  BufferedWriter writer_;
  Sha1 packSha_;
  // Two objects' hashes: the current entry's, and that of an object inflated before whose id is
  // not known yet (see Lagging).
  Sha1 objectShas_[2];
  int current_ = 0;
  Inflater inflater_;
  ObjectCache streamCache_;

  Stage stage_ = Stage::kHeader;
  bool failed_ = false;
  bool finished_ = false;
  uint32_t count_ = 0;
  uint64_t offset_ = 0;  // bytes parsed and hashed so far
  uint64_t packLength_ = 0;
  std::vector<std::byte> carry_;  // a header split across pieces
  std::vector<Entry> entries_;
  size_t pending_ = 0;  // deltas left for Finish

  // The entry being inflated.
  uint32_t crc_ = 0;
  bool keep_ = false;   // goes into the stream cache
  std::optional<ObjectCache::Value> base_;  // a delta's base, when the cache had it
  bool whole_ = false;  // inflated into data_ rather than streamed through scratch_
  std::string data_;
  size_t filled_ = 0;
  size_t hashed_ = 0;  // of data_, by the current object's hash
  std::optional<Lagging> lagging_;
  std::vector<std::byte> scratch_;
};

void PackIndexer::Impl::Append(std::span<const std::byte> in) {
  if (failed_) throw Error("pack indexing already failed");
  if (finished_) throw Error("pack indexing already finished");
  try {
    writer_.Write(in);
    while (!in.empty()) {
      switch (stage_) {
        case Stage::kHeader:
          parseHeader(in);
          break;
        case Stage::kEntryHeader:
          parseEntryHeader(in);
          break;
        case Stage::kEntryData:
          parseEntryData(in);
          break;
        case Stage::kTrailer: {
          size_t take = std::min(in.size(), 20 - carry_.size());
          carry_.insert(carry_.end(), in.begin(), in.begin() + take);
          in = in.subspan(take);
          if (!in.empty()) throw Error("pack has data after its checksum");
          break;
        }
      }
    }
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void PackIndexer::Impl::parseHeader(std::span<const std::byte>& in) {
  size_t take = std::min(in.size(), 12 - carry_.size());
  carry_.insert(carry_.end(), in.begin(), in.begin() + take);
  in = in.subspan(take);
  if (carry_.size() < 12) return;
  if (std::memcmp(carry_.data(), "PACK", 4) != 0) throw Error("pack signature mismatch");
  uint32_t version = readBigEndian32(carry_.data() + 4);
  if (version != 2 && version != 3) throw Error("pack version " + std::to_string(version) + " unsupported");
  count_ = readBigEndian32(carry_.data() + 8);
  if (count_ > kMaxObjects) throw Error("pack claims too many objects (" + std::to_string(count_) + ")");
  entries_.reserve(std::min<uint32_t>(count_, 1u << 16));
  if (sink_) sink_->Expect(count_);
  packSha_.Update(carry_);
  offset_ = 12;
  carry_.clear();
  finishEntries();
}

void PackIndexer::Impl::parseEntryHeader(std::span<const std::byte>& in) {
  size_t fromCarry = carry_.size();
  std::span<const std::byte> view = in;
  if (fromCarry > 0) {
    size_t take = std::min(in.size(), kMaxPackEntryHeader - fromCarry);
    carry_.insert(carry_.end(), in.begin(), in.begin() + take);
    view = carry_;
  }
  auto header = ParsePackEntryHeader(view, offset_);
  if (!header) {
    if (fromCarry == 0) carry_.assign(in.begin(), in.end());
    in = {};
    return;
  }
  std::span<const std::byte> headerBytes = view.first(header->length);
  crc_ = Crc32(0, headerBytes);
  packSha_.Update(headerBytes);
  in = in.subspan(header->length - fromCarry);
  carry_.clear();

  Entry entry{};
  entry.offset = offset_;
  entry.size = header->size;
  entry.headerLength = static_cast<uint8_t>(header->length);
  entry.kind = header->type;
  offset_ += header->length;
  base_.reset();
  if (header->type == PackEntryType::kOfsDelta) {
    entry.base = header->baseOffset;
    // The base comes from the cache, or failing that from the sink, which may have it written out.
    // One taken from the cache is held from here, whatever the cache evicts meanwhile.
    if (lagging_ && entries_[lagging_->index].offset == header->baseOffset) finishLagging();
    if (header->size <= kKeepLimit) base_ = streamCache_.Find(header->baseOffset);
    keep_ = header->size <= kKeepLimit && (base_ || resolvedEntry(header->baseOffset));
  } else if (header->type == PackEntryType::kRefDelta) {
    entry.id = header->baseId;
    keep_ = false;
  } else {
    entry.type = static_cast<ObjectType>(header->type);
    currentSha().Reset();
    currentSha().Update(ObjectHashHeader(entry.type, header->size));
    keep_ = header->size <= kKeepLimit;
  }
  whole_ = keep_ || (sink_ != nullptr && !IsDelta(entry.kind) && header->size <= kWholeObjectLimit);
  entries_.push_back(entry);
  inflater_.Start(header->size);
  filled_ = 0;
  hashed_ = 0;
  data_.clear();
  if (!whole_ && scratch_.empty()) scratch_.resize(kScratch);
  stage_ = Stage::kEntryData;
}

void PackIndexer::Impl::parseEntryData(std::span<const std::byte>& in) {
  Entry& entry = entries_.back();
  std::span<std::byte> out;
  if (whole_) {
    // Trust the declared size up to a point; once the output has filled that, the whole of it
    // (at most kWholeObjectLimit): one step, not a series of copies.
    if (filled_ == data_.size() && inflater_.Remaining() > 0)
      data_.resize(static_cast<size_t>(
          data_.size() < kTrustedSize ? std::min<uint64_t>(entry.size, kTrustedSize) : entry.size));
    out = std::as_writable_bytes(std::span<char>(data_)).subspan(filled_);
  } else {
    out = scratch_;
  }
  Inflater::Step step;
  try {
    step = inflater_.Inflate(in, out);
  } catch (const InflateError& e) {
    throwZlibVerdict(e, in);
  }
  std::span<const std::byte> used = in.first(step.consumed);
  crc_ = Crc32(crc_, used);
  if (whole_) filled_ += step.produced;
  if (IsDelta(entry.kind)) {
    hashPackBytes(used);  // a delta's instructions make no id
  } else if (whole_) {
    auto object = std::as_bytes(std::span<const char>(data_)).subspan(hashed_, filled_ - hashed_);
    hashed_ += hashSideBySide(used, currentSha(), object, entry.type == ObjectType::kBlob);
  } else {
    hashSideBySide(used, currentSha(), out.first(step.produced), false);
  }
  offset_ += step.consumed;
  in = in.subspan(step.consumed);
  if (step.finished) {
    finishEntry();
    finishEntries();
  } else if (step.consumed == 0 && step.produced == 0 && !in.empty()) {
    throw Error("corrupt zlib stream in pack entry at offset " + std::to_string(entry.offset));
  }
}

void PackIndexer::Impl::throwZlibVerdict(const InflateError& failure, std::span<const std::byte> in) {
  // The stream from its first byte: the part parsed before this piece is in the file already.
  const Entry& entry = entries_.back();
  uint64_t start = entry.offset + entry.headerLength;
  writer_.Flush();
  std::vector<std::byte> stream(static_cast<size_t>(offset_ - start));
  ReadPackBytes(packFile_.Fd(), start, stream);
  stream.insert(stream.end(), in.begin(), in.end());
  ThrowZlibVerdict(stream, entry.size, failure);
}

size_t PackIndexer::Impl::hashSideBySide(std::span<const std::byte> packBytes, Sha1& objectSha,
                                         std::span<const std::byte> objectBytes, bool mayLag) {
  size_t paired = std::min(packBytes.size(), objectBytes.size());
  Sha1::UpdateBoth(packSha_, packBytes.first(paired), objectSha, objectBytes.first(paired));
  packBytes = packBytes.subspan(paired);
  objectBytes = objectBytes.subspan(paired);
  size_t hashed = paired;
  if (!packBytes.empty()) {
    hashPackBytes(packBytes);
  } else if (!objectBytes.empty()) {
    size_t withLagging = pairWithLagging(objectSha, objectBytes);
    hashed += withLagging;
    if (!mayLag) {
      objectSha.Update(objectBytes.subspan(withLagging));
      hashed += objectBytes.size() - withLagging;
    }
  }
  return hashed;
}

size_t PackIndexer::Impl::pairWithLagging(Sha1& sha, std::span<const std::byte> bytes) {
  if (!lagging_) return 0;
  auto rest = std::as_bytes(std::span<const char>(*lagging_->data)).subspan(lagging_->hashed);
  size_t paired = std::min(bytes.size(), rest.size());
  Sha1::UpdateBoth(sha, bytes.first(paired), laggingSha(), rest.first(paired));
  lagging_->hashed += paired;
  if (lagging_->hashed == lagging_->data->size()) finishLagging();
  return paired;
}

void PackIndexer::Impl::finishLagging() {
  if (!lagging_) return;
  Lagging lagging = std::move(*lagging_);
  lagging_.reset();
  laggingSha().Update(std::as_bytes(std::span<const char>(*lagging.data)).subspan(lagging.hashed));
  resolve(lagging.index, laggingSha(), std::move(lagging.data));
}

void PackIndexer::Impl::resolve(size_t index, Sha1& sha, std::shared_ptr<const std::string> data) {
  Entry& entry = entries_[index];
  entry.id = sha.Final();
  entry.resolved = true;
  if (sink_ && data) sink_->Take(entry.id, entry.type, std::move(data));
}

void PackIndexer::Impl::finishEntry() {
  Entry& entry = entries_.back();
  entry.crc = crc_;
  if (!IsDelta(entry.kind)) {
    if (!whole_) {
      resolve(entries_.size() - 1, currentSha(), nullptr);
    } else {
      std::shared_ptr<const std::string> data = std::make_shared<const std::string>(std::move(data_));
      if (keep_) streamCache_.Insert(entry.offset, {entry.type, data});
      // What is left of this object pairs with what is left of the one lagging: the one that
      // still has bytes left then lags (the other is done).
      auto rest = std::as_bytes(std::span<const char>(*data)).subspan(hashed_);
      rest = rest.subspan(pairWithLagging(currentSha(), rest));
      if (rest.empty()) {
        resolve(entries_.size() - 1, currentSha(), std::move(data));
      } else {
        size_t hashed = data->size() - rest.size();
        lagging_ = Lagging{entries_.size() - 1, std::move(data), hashed};
        current_ = 1 - current_;
      }
    }
  } else if (keep_) {
    // The base was taken from the cache when the header came, or the sink may give it back.
    std::optional<ObjectCache::Value> base = std::move(base_);
    base_.reset();
    if (!base) {
      const Entry* baseEntry = resolvedEntry(entry.base);
      std::shared_ptr<const std::string> data = baseEntry ? sink_->Recall(baseEntry->id) : nullptr;
      if (data) base = ObjectCache::Value{baseEntry->type, std::move(data)};
    }
    if (base) {
      auto result = std::make_shared<const std::string>(
          ApplyDelta(*base->data, std::as_bytes(std::span<const char>(data_))));
      entry.type = base->type;
      // Its bytes pair with the lagging object's rest as far as they go.
      Sha1& sha = currentSha();
      sha.Reset();
      sha.Update(ObjectHashHeader(base->type, result->size()));
      auto bytes = std::as_bytes(std::span<const char>(*result));
      sha.Update(bytes.subspan(pairWithLagging(sha, bytes)));
      entry.base = IndexOfOffset(entries_, entry.base);
      streamCache_.Insert(entry.offset, {entry.type, result});
      resolve(entries_.size() - 1, sha, std::move(result));
    } else {
      ++pending_;
    }
  } else {
    ++pending_;
  }
  // A delta's instructions are done with: their room serves the next entry's.
  if (data_.capacity() <= kReusedRoom)
    data_.clear();
  else
    data_ = std::string();
}

const IndexedEntry* PackIndexer::Impl::resolvedEntry(uint64_t offset) const {
  if (sink_ == nullptr) return nullptr;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), offset,
                             [](const Entry& e, uint64_t o) { return e.offset < o; });
  return it != entries_.end() && it->offset == offset && it->resolved ? &*it : nullptr;
}

std::vector<std::byte> PackIndexer::Impl::idxBytes(const ObjectId& checksum) {
  std::vector<IdxRow> rows;
  rows.reserve(entries_.size());
  for (const Entry& entry : entries_) rows.push_back({entry.id, entry.offset, entry.crc});
  return EncodeIdx(rows, checksum);
}

PackInfo PackIndexer::Impl::Finish() {
  if (failed_) throw Error("pack indexing already failed");
  if (finished_) throw Error("pack indexing already finished");
  try {
    if (stage_ == Stage::kHeader && offset_ == 0 && carry_.empty()) throw Error("pack is empty");
    if (stage_ != Stage::kTrailer || carry_.size() < 20) throw Error("pack is truncated");
    finishLagging();
    ObjectId checksum = packSha_.Final();
    if (std::memcmp(checksum.bytes.data(), carry_.data(), 20) != 0) throw Error("pack checksum mismatch");
    packLength_ = offset_;
    writer_.Flush();
    if (pending_ > 0) ResolvePendingDeltas(entries_, streamCache_, packFile_.Fd(), packLength_, sink_);
    streamCache_ = ObjectCache(0);

    TempFile idxFile(directory_, "tmp_idx_");
    writeOrThrow(idxFile.Fd(), idxBytes(checksum));
    std::string base = directory_ + "/pack-" + checksum.Hex();
    PackInfo info{base + ".pack", base + ".idx", checksum, count_};
    packFile_.Publish(info.packPath, 0444);
    idxFile.Publish(info.idxPath, 0444);
    finished_ = true;
    return info;
  } catch (...) {
    failed_ = true;
    throw;
  }
}

PackIndexer::PackIndexer(std::string packDirectory, ObjectSink* sink)
    : impl_(std::make_unique<Impl>(std::move(packDirectory), sink)) {}

PackIndexer::~PackIndexer() = default;

void PackIndexer::Append(std::span<const std::byte> bytes) { impl_->Append(bytes); }

PackInfo PackIndexer::Finish() { return impl_->Finish(); }

uint32_t PackIndexer::ObjectsReceived() const { return static_cast<uint32_t>(impl_->entries_.size()); }

}  // namespace git
