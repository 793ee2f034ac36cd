// \file
// \brief The cabinet walk behind CabFolders: the header, the folder table
// and the file table are checked against the cabinet's declared size, and
// every data block of every MSZIP folder against what is left of it.
//
// A cabinet is taken whole or not at all: a bad header, a bad block or an
// MSZIP block that neither inflates nor splits refuses the whole cabinet.
// Folders of other methods are passed over; a folder that is too small, or
// whose recipe is not shorter than its deflate bytes, costs only itself.
// Cabinets continued from or into another cabinet are not taken.  Read as
// MS-MCI's MSZIP (a deflate stream per block, "CK" first).
#include "rebuild/cab_folders.hpp"

#include <algorithm>
#include <cstring>

#include "rebuild/cab/cab_mszip.hpp"
#include "rebuild/common/byte_fields.hpp"
#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"
#include "rebuild/stream_recreation.hpp"

namespace kzel {
namespace {

// Cabinet header fields (offsets from the cabinet's first byte).
constexpr size_t kHeaderBytes = 36;
constexpr size_t kSizeField = 8, kFilesField = 16, kMinorField = 24, kMajorField = 25;
constexpr size_t kFolderCountField = 26, kFileCountField = 28, kFlagsField = 30;
constexpr size_t kReserveSizesField = 36;
constexpr uint16_t kFlagReserve = 4;
constexpr size_t kFolderEntryBytes = 8, kFileEntryBytes = 16, kBlockHeaderBytes = 8;
constexpr uint16_t kMethodMsZip = 1;
constexpr size_t kMostFiles = 16384, kLongestName = 4096;
constexpr size_t kMostRawBlock = 32768;

const uint8_t kEndBlock[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

// One cabinet held at cab[0, size), size its declared size.
struct Cabinet {
  const uint8_t* cab = nullptr;
  uint64_t size = 0;
  uint64_t base = 0;  ///< the cabinet's position in the buffer
  uint32_t folderCount = 0;
  uint64_t folderTable = 0, folderEntry = kFolderEntryBytes, blockReserve = 0;
  uint64_t fileTable = 0;
  std::vector<std::vector<TarMember>> files;  ///< per folder
  bool filesComplete = false;
  uint64_t filesEnd = 0;  ///< where the file table's walk stopped
};

bool ReadHeader(const uint8_t* buffer, uint64_t size, uint64_t position, Cabinet* c) {
  if (size - position < kHeaderBytes) return false;
  const uint8_t* h = buffer + position;
  if (std::memcmp(h, "MSCF", 4) != 0 || Le32(h + 4) != 0 || Le32(h + 12) != 0 || Le32(h + 20) != 0) {
    return false;
  }
  c->cab = h;
  c->base = position;
  c->size = Le32(h + kSizeField);
  c->fileTable = Le32(h + kFilesField);
  c->folderCount = Le16(h + kFolderCountField);
  const uint16_t flags = Le16(h + kFlagsField);
  if (c->size < kHeaderBytes || c->size > size - position || c->fileTable > c->size) return false;
  if (h[kMinorField] != 3 || h[kMajorField] != 1 || c->folderCount == 0 || (flags & ~kFlagReserve) != 0) {
    return false;
  }
  c->folderTable = kHeaderBytes;
  if (flags & kFlagReserve) {
    if (c->size - kHeaderBytes < 4) return false;
    const uint64_t header_reserve = Le16(h + kReserveSizesField);
    if (header_reserve > c->size - 40) return false;
    c->folderTable = 40 + header_reserve;
    c->folderEntry = kFolderEntryBytes + h[kReserveSizesField + 2];
    c->blockReserve = h[kReserveSizesField + 3];
  }
  return c->folderCount <= (c->size - c->folderTable) / c->folderEntry &&
         c->folderTable + c->folderCount * c->folderEntry <= c->fileTable;
}

// Lists the files of each folder; a table cut short, too long or naming a
// folder the cabinet does not have counts as incomplete.
void ReadFileTable(Cabinet* c) {
  c->files.assign(c->folderCount, {});
  const uint32_t count = Le16(c->cab + kFileCountField);
  c->filesEnd = c->fileTable;
  if (count == 0) {
    c->filesComplete = true;
    return;
  }
  if (count > kMostFiles || c->size - c->fileTable <= kFileEntryBytes) return;
  uint64_t e = c->fileTable;
  for (uint32_t seen = 0;;) {
    const uint8_t* entry = c->cab + e;
    const uint64_t name = e + kFileEntryBytes;
    const size_t room = static_cast<size_t>(std::min<uint64_t>(c->size - name, kLongestName));
    const void* nul = std::memchr(c->cab + name, 0, room);
    const uint16_t folder = Le16(entry + 8);
    if (!nul || folder >= c->folderCount) return;
    const uint64_t name_end = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - c->cab);
    if (name_end > name) {
      c->files[folder].push_back(
          {Le32(entry + 4), Le32(entry),
           std::string(reinterpret_cast<const char*>(c->cab + name), name_end - name)});
    }
    c->filesEnd = name_end + 1;
    if (++seen == count) {
      c->filesComplete = true;
      return;
    }
    e = c->filesEnd;
    if (e > c->size || c->size - e <= kFileEntryBytes) return;
  }
}

// The folder's files sorted by offset, when none overlaps another or runs
// past the decoded bytes; else none.
std::vector<TarMember> CheckedFiles(std::vector<TarMember> files, uint64_t decoded) {
  std::stable_sort(files.begin(), files.end(),
                   [](const TarMember& a, const TarMember& b) { return a.offset < b.offset; });
  uint64_t end = 0;
  for (const TarMember& f : files) {
    if (f.offset < end || f.offset > decoded || f.size > decoded - f.offset) return {};
    end = f.offset + f.size;
  }
  return files;
}

// Walks one MSZIP folder's blocks from *b (cabinet offsets) into the
// candidate; *b ends after its last block.  False refuses the cabinet.
bool WalkFolder(const Cabinet& c, uint32_t blocks, uint64_t* b, StreamCandidate* folder,
                const std::atomic<bool>* cancel) {
  folder->recipe = {kRecipeCabFolder, kRecipeVersion};
  AppendVarint(&folder->recipe, blocks);
  std::vector<uint8_t> input, inflated, recon;
  for (uint32_t k = 0; k < blocks; ++k) {
    if (CancelRequested(cancel)) return false;
    const uint64_t at = *b;
    if (at > c.size || c.size - at < kBlockHeaderBytes + c.blockReserve) return false;
    const uint64_t packed = Le16(c.cab + at + 4);
    const uint64_t raw = Le16(c.cab + at + 6);
    const uint64_t data = at + kBlockHeaderBytes + c.blockReserve;
    if (packed <= 2 || packed > c.size - data || raw < 1 || raw > kMostRawBlock ||
        raw > kMaxStreamBytes - folder->decoded.size() || c.cab[data] != 'C' || c.cab[data + 1] != 'K') {
      return false;
    }
    const uint8_t* deflate = c.cab + data + 2;
    const uint64_t deflated = packed - 2;
    input = MsZipWindow(folder->decoded, folder->decoded.size());
    input.insert(input.end(), deflate, deflate + deflated);
    bool end_block = false;
    if (!InflateMsZipBlock(input, raw, &inflated)) {
      // A block that does not end its deflate stream: end it for the kit.
      input.insert(input.end(), std::begin(kEndBlock), std::end(kEndBlock));
      end_block = true;
      if (!InflateMsZipBlock(input, raw, &inflated)) return false;
    }
    if (!DeflateKitSplit(input.data(), input.size(), inflated, &recon)) return false;
    AppendVarint(&folder->recipe, raw);
    AppendVarint(&folder->recipe, deflated);
    AppendVarint(&folder->recipe, end_block ? 1 : 0);
    AppendRun(&folder->recipe, recon.data(), recon.size());
    folder->ranges.push_back({c.base + data + 2, deflated});
    folder->streamBytes.insert(folder->streamBytes.end(), deflate, deflate + deflated);
    folder->decoded.insert(folder->decoded.end(), inflated.begin() + kMsZipWindow, inflated.end());
    *b = data + packed;
  }
  return true;
}

// A walked folder is kept when it is large enough, its recipe is shorter
// than its deflate bytes and the recipe gives them back.
bool KeepFolder(StreamCandidate* folder, uint64_t minDecoded, const std::atomic<bool>* cancel) {
  if (folder->decoded.size() < minDecoded || folder->recipe.size() >= folder->streamBytes.size()) {
    return false;
  }
  std::vector<uint8_t> again;
  if (!RebuildStreams(folder->decoded, folder->recipe.data(), folder->recipe.size(),
                      folder->streamBytes.size(), &again, cancel) ||
      again != folder->streamBytes) {
    return false;
  }
  folder->offset = folder->ranges.front().offset;
  folder->length = folder->streamBytes.size();
  return true;
}

}  // namespace

bool CabFolders(const uint8_t* buffer, uint64_t size, uint64_t position, uint64_t minDecoded,
                std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel) {
  Cabinet c;
  if (position > size || !ReadHeader(buffer, size, position, &c)) return false;
  ReadFileTable(&c);
  std::vector<StreamCandidate> kept;
  uint64_t lower = c.fileTable;
  for (uint32_t f = 0; f < c.folderCount; ++f) {
    const uint8_t* entry = c.cab + c.folderTable + f * c.folderEntry;
    const uint64_t first = Le32(entry);
    const uint32_t blocks = Le16(entry + 4);
    if (Le16(entry + 6) != kMethodMsZip || blocks == 0) continue;
    if (first < lower || first > c.size) return false;
    StreamCandidate folder;
    folder.label = "cab folder";
    folder.hasRecipe = true;
    uint64_t b = first;
    if (!WalkFolder(c, blocks, &b, &folder, cancel)) return false;
    if (c.filesComplete && c.filesEnd <= first) {
      folder.tarMembers = CheckedFiles(c.files[f], folder.decoded.size());
    }
    if (KeepFolder(&folder, minDecoded, cancel)) kept.push_back(std::move(folder));
    lower = b;
  }
  for (StreamCandidate& k : kept) out->push_back(std::move(k));
  return true;
}

}  // namespace kzel
