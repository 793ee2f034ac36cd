// \file
// \brief Compound files, as far as cabinets stored in them need (read as
// MS-CFB): the header (version 3 with 512-byte sectors or 4 with 4 KiB
// sectors), the allocation table gathered through the header's and the
// extra DIFAT sectors, the directory chain, and the chains of streams of
// 4 KiB to 1 GiB (smaller ones live in the mini stream and are never
// looked at).  Every sector index is checked against the file, every chain
// is bounded by the file's sector count, and a sector is used once per
// table; a structure that does not hold up gives nothing rather than part.
#include "rebuild/compound_file.hpp"

#include <algorithm>
#include <cstring>

#include "rebuild/cab_folders.hpp"
#include "rebuild/common/byte_fields.hpp"
#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/rebuild_data.hpp"

namespace kzel {
namespace {

const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint64_t kHeaderBytes = 512;
constexpr size_t kMajorField = 26, kByteOrderField = 28, kShiftField = 30, kFatCountField = 44;
constexpr size_t kDirectoryField = 48, kDifatStartField = 68, kDifatCountField = 72;
constexpr size_t kHeaderDifat = 76, kHeaderDifatEnd = 512;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint64_t kDirectoryEntry = 128;
constexpr size_t kTypeField = 66, kStartField = 116, kSizeField = 120;
constexpr uint8_t kStreamObject = 2;
constexpr uint64_t kLeastStream = 4096;

uint64_t Le64(const uint8_t* p) { return Le32(p) | uint64_t{Le32(p + 4)} << 32; }

// One piece of a cabinet's deflate bytes in the file.
struct Piece {
  uint64_t file = 0;   ///< file offset
  uint64_t inner = 0;  ///< position in the candidate's joined deflate bytes
  uint64_t length = 0;
};

class CompoundFile {
 public:
  CompoundFile(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  // Reads the header and gathers the allocation table.
  bool Open();
  // Appends the chain from `start` to chain; false when it runs through a
  // sector that is not in the file or the table, or is longer than the file.
  bool FollowSectorChain(uint32_t start, std::vector<uint32_t>* chain) const;
  bool Valid(uint64_t sector) const { return sector + 1 < sectors_; }
  const uint8_t* Sector(uint32_t n) const { return data_ + (uint64_t{n} + 1) * sector_size_; }
  uint64_t sector_size() const { return sector_size_; }
  uint32_t directory() const { return Le32(data_ + kDirectoryField); }

 private:
  bool GatherFatSectors(std::vector<uint32_t>* list);

  const uint8_t* data_;
  uint64_t size_;
  uint64_t sector_size_ = 0;
  uint64_t sectors_ = 0;  ///< N: the file's size in sectors, the header's place counted
  std::vector<uint32_t> fat_;
};

bool CompoundFile::Open() {
  if (size_ < kHeaderBytes || Le16(data_ + kByteOrderField) != 0xFFFE) return false;
  const uint16_t major = Le16(data_ + kMajorField), shift = Le16(data_ + kShiftField);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return false;
  sector_size_ = uint64_t{1} << shift;
  sectors_ = size_ >> shift;
  const uint64_t fat_count = Le32(data_ + kFatCountField);
  if (fat_count == 0 || fat_count > sectors_ || Le32(data_ + kDifatCountField) > sectors_) return false;
  std::vector<uint32_t> list;
  if (!GatherFatSectors(&list)) return false;
  std::vector<uint8_t> used(sectors_, 0);
  const uint64_t per_sector = sector_size_ / 4;
  fat_.reserve(list.size() * per_sector);
  for (const uint32_t s : list) {
    if (!Valid(s) || used[s]) return false;
    used[s] = 1;
    for (uint64_t i = 0; i < per_sector; ++i) fat_.push_back(Le32(Sector(s) + 4 * i));
  }
  return true;
}

// The FAT sectors named by the header, then by the chain of DIFAT sectors
// (each ends with the index of the next); exactly the header's count.
bool CompoundFile::GatherFatSectors(std::vector<uint32_t>* list) {
  const uint64_t fat_count = Le32(data_ + kFatCountField);
  for (size_t at = kHeaderDifat; at < kHeaderDifatEnd && list->size() < fat_count; at += 4) {
    list->push_back(Le32(data_ + at));
  }
  const uint64_t difat_count = Le32(data_ + kDifatCountField);
  std::vector<uint8_t> visited(sectors_, 0);
  uint32_t next = Le32(data_ + kDifatStartField);
  const uint64_t per_sector = sector_size_ / 4 - 1;
  for (uint64_t k = 0; k < difat_count; ++k) {
    if (!Valid(next) || visited[next]) return false;
    visited[next] = 1;
    const uint8_t* s = Sector(next);
    for (uint64_t i = 0; i < per_sector && list->size() < fat_count; ++i) list->push_back(Le32(s + 4 * i));
    next = Le32(s + 4 * per_sector);
  }
  return list->size() == fat_count;
}

bool CompoundFile::FollowSectorChain(uint32_t start, std::vector<uint32_t>* chain) const {
  for (uint32_t n = start; n != kEndOfChain; n = fat_[n]) {
    if (chain->size() == sectors_ || !Valid(n) || n >= fat_.size()) return false;
    chain->push_back(n);
  }
  return true;
}

// The sector pieces of a candidate's ranges within the stream, in the
// candidate's order: each range split where the stream's sectors end.
std::vector<Piece> SectorPieces(const CompoundFile& cfb, const std::vector<uint32_t>& chain,
                                const StreamCandidate& c) {
  const uint64_t sector = cfb.sector_size();
  std::vector<Piece> pieces;
  uint64_t inner = 0;
  for (const CandidateRange& r : c.ranges) {
    for (uint64_t o = r.offset, left = r.length; left > 0;) {
      const uint64_t n = std::min(left, sector - o % sector);
      pieces.push_back({(uint64_t{chain[o / sector]} + 1) * sector + o % sector, inner, n});
      inner += n;
      o += n;
      left -= n;
    }
  }
  return pieces;
}

// Rewrites a folder of the stream buffer into file terms: its ranges become
// the sector pieces in file order, and its recipe a gathered-pieces recipe
// around its own.  False drops the folder: pieces overlap, or the new
// recipe is not shorter than the deflate bytes.
bool MapToFile(const CompoundFile& cfb, const std::vector<uint32_t>& chain, StreamCandidate* c) {
  std::vector<Piece> pieces = SectorPieces(cfb, chain, *c);
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.file < b.file; });
  std::vector<uint8_t> recipe = {kRecipeGathered, kRecipeVersion};
  AppendRun(&recipe, c->recipe.data(), c->recipe.size());
  AppendVarint(&recipe, pieces.size());
  std::vector<uint8_t> bytes;
  bytes.reserve(c->streamBytes.size());
  c->ranges.clear();
  uint64_t end = 0;
  for (const Piece& p : pieces) {
    if (p.file < end) return false;
    end = p.file + p.length;
    AppendVarint(&recipe, p.inner);
    AppendVarint(&recipe, p.length);
    c->ranges.push_back({p.file, p.length});
    const auto from = c->streamBytes.begin() + static_cast<ptrdiff_t>(p.inner);
    bytes.insert(bytes.end(), from, from + static_cast<ptrdiff_t>(p.length));
  }
  if (c->ranges.empty() || recipe.size() >= bytes.size()) return false;
  c->offset = c->ranges.front().offset;
  c->streamBytes = std::move(bytes);
  c->recipe = std::move(recipe);
  return true;
}

// The cabinet folders of one directory entry's stream, mapped to the file.
void ExamineEntry(const CompoundFile& cfb, const uint8_t* entry, uint64_t fileSize, uint64_t minDecoded,
                  std::vector<StreamCandidate>* kept, const std::atomic<bool>* cancel) {
  const uint64_t size = Le64(entry + kSizeField);
  if (entry[kTypeField] != kStreamObject || size < kLeastStream || size > kMaxStreamBytes ||
      size > fileSize) {
    return;
  }
  const uint64_t sector = cfb.sector_size();
  std::vector<uint32_t> chain;
  if (!cfb.FollowSectorChain(Le32(entry + kStartField), &chain) ||
      chain.size() != (size + sector - 1) / sector || std::memcmp(cfb.Sector(chain[0]), "MSCF", 4) != 0) {
    return;
  }
  std::vector<uint8_t> stream(size);
  for (size_t k = 0; k < chain.size(); ++k) {
    const uint64_t n = std::min(sector, size - k * sector);
    std::memcpy(stream.data() + k * sector, cfb.Sector(chain[k]), n);
  }
  std::vector<StreamCandidate> folders;
  if (!CabFolders(stream.data(), size, 0, minDecoded, &folders, cancel)) return;
  for (StreamCandidate& c : folders) {
    if (MapToFile(cfb, chain, &c)) kept->push_back(std::move(c));
  }
}

}  // namespace

bool IsCompoundFile(const uint8_t* data, uint64_t size) {
  return size >= sizeof(kSignature) && std::memcmp(data, kSignature, sizeof(kSignature)) == 0;
}

bool AnalyzeCompoundFile(const uint8_t* data, uint64_t size, uint64_t minDecoded,
                         std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel) {
  CompoundFile cfb(data, size);
  std::vector<uint32_t> directory;
  if (!cfb.Open() || !cfb.FollowSectorChain(cfb.directory(), &directory)) return false;
  std::vector<StreamCandidate> kept;
  for (const uint32_t s : directory) {
    if (CancelRequested(cancel)) {
      out->clear();
      return false;
    }
    for (uint64_t e = 0; e < cfb.sector_size(); e += kDirectoryEntry) {
      ExamineEntry(cfb, cfb.Sector(s) + e, size, minDecoded, &kept, cancel);
    }
  }
  std::sort(kept.begin(), kept.end(),
            [](const StreamCandidate& a, const StreamCandidate& b) { return a.offset < b.offset; });
  uint64_t end = 0;
  for (StreamCandidate& c : kept) {
    if (c.offset < end) continue;
    end = c.ranges.back().offset + c.ranges.back().length;
    out->push_back(std::move(c));
  }
  return !out->empty();
}

}  // namespace kzel
