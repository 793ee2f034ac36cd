// Fixture builders for the cabinet and compound-file tests: a small writer
// of cabinets (any folders, methods, reserves and file tables, MSZIP blocks
// deflated by zlib against the previous block's window), a reader of the
// simple cabinets gcab writes so they can be joined into one of several
// folders, and a writer of compound files whose streams lie in shuffled
// sectors.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "deflate_fixtures.hpp"
#include "support/run_tool.hpp"
#include "support/test_support.hpp"

namespace kzel::test {

struct CabBlock {
  std::vector<uint8_t> packed;  ///< "CK" and the deflate data, as stored
  uint16_t raw = 0;
};

struct CabFolderSpec {
  uint16_t method = 1;  ///< 1 MSZIP
  std::vector<CabBlock> blocks;
};

struct CabFile {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint16_t folder = 0;
};

struct CabLayout {
  std::vector<CabFolderSpec> folders;
  std::vector<CabFile> files;
  uint16_t flags = 0;
  uint16_t headerReserve = 0;  ///< these three with flag 4
  uint8_t folderReserve = 0;
  uint8_t blockReserve = 0;
};

// MSZIP blocks of content: 32 KiB pieces, each deflated by zlib with the
// 32 KiB before it as dictionary; `finish` false ends each block with a
// sync flush instead of a final block.
inline std::vector<CabBlock> MsZipBlocks(const std::vector<uint8_t>& content, bool finish = true,
                                         int level = 6) {
  std::vector<CabBlock> blocks;
  for (size_t at = 0; at < content.size(); at += 32768) {
    const size_t n = std::min<size_t>(32768, content.size() - at);
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const size_t window = std::min<size_t>(at, 32768);
    if (window > 0) deflateSetDictionary(&z, content.data() + at - window, static_cast<uInt>(window));
    std::vector<uint8_t> out(deflateBound(&z, n) + 16);
    z.next_in = const_cast<Bytef*>(content.data() + at);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    CabBlock b;
    b.packed = {'C', 'K'};
    Append(&b.packed, out);
    b.raw = static_cast<uint16_t>(n);
    blocks.push_back(std::move(b));
  }
  return blocks;
}

inline std::vector<uint8_t> WriteCab(const CabLayout& s) {
  const bool reserve = s.flags & 4;
  const size_t folder_entry = 8 + (reserve ? s.folderReserve : 0);
  const size_t block_reserve = reserve ? s.blockReserve : 0;
  const size_t folders_at = 36 + (reserve ? 4 + s.headerReserve : 0);
  const size_t files_at = folders_at + s.folders.size() * folder_entry;
  size_t data_at = files_at;
  for (const CabFile& f : s.files) data_at += 16 + f.name.size() + 1;
  std::vector<uint8_t> out;
  AppendText(&out, "MSCF");
  PutLe(&out, 0, 4);
  PutLe(&out, 0, 4);  // size, set below
  PutLe(&out, 0, 4);
  PutLe(&out, files_at, 4);
  PutLe(&out, 0, 4);
  out.push_back(3);
  out.push_back(1);
  PutLe(&out, s.folders.size(), 2);
  PutLe(&out, s.files.size(), 2);
  PutLe(&out, s.flags, 2);
  PutLe(&out, 0x1234, 2);  // set id
  PutLe(&out, 0, 2);
  if (reserve) {
    PutLe(&out, s.headerReserve, 2);
    out.push_back(s.folderReserve);
    out.push_back(s.blockReserve);
    out.resize(out.size() + s.headerReserve, 0xEE);
  }
  size_t block_at = data_at;
  for (const CabFolderSpec& f : s.folders) {
    PutLe(&out, block_at, 4);
    PutLe(&out, f.blocks.size(), 2);
    PutLe(&out, f.method, 2);
    out.resize(out.size() + folder_entry - 8, 0xDD);
    for (const CabBlock& b : f.blocks) block_at += 8 + block_reserve + b.packed.size();
  }
  for (const CabFile& f : s.files) {
    PutLe(&out, f.size, 4);
    PutLe(&out, f.offset, 4);
    PutLe(&out, f.folder, 2);
    PutLe(&out, 0, 6);  // date, time, attributes
    AppendText(&out, f.name);
    out.push_back(0);
  }
  for (const CabFolderSpec& f : s.folders) {
    for (const CabBlock& b : f.blocks) {
      PutLe(&out, 0, 4);  // checksum, not read
      PutLe(&out, b.packed.size(), 2);
      PutLe(&out, b.raw, 2);
      out.resize(out.size() + block_reserve, 0xBB);
      Append(&out, b.packed);
    }
  }
  const uint32_t size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data() + 8, &size, 4);
  return out;
}

// A cabinet of one folder of MSZIP blocks holding the files one after the
// other.
inline CabLayout OneFolderCab(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                            bool finish = true) {
  CabLayout s;
  std::vector<uint8_t> content;
  for (const auto& [name, data] : files) {
    s.files.push_back({name, static_cast<uint32_t>(content.size()), static_cast<uint32_t>(data.size()), 0});
    Append(&content, data);
  }
  s.folders.push_back({1, MsZipBlocks(content, finish)});
  return s;
}

// A cabinet written by `gcab -c -z` (one MSZIP folder) of the files, in a
// folder of its own under the temporary folder; empty when gcab fails.
inline std::vector<uint8_t> GcabCabinet(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  static std::atomic<int> counter{0};
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kzel-gcab-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv = {"gcab", "-c", "-z", "x.cab"};
  for (const auto& [name, data] : files) {
    std::filesystem::create_directories((dir / name).parent_path());
    WriteBytesToFile(dir / name, data);
    argv.push_back(name);
  }
  std::vector<uint8_t> cab;
  if (RunTool(argv, dir)) cab = ReadWholeFile(dir / "x.cab");
  std::filesystem::remove_all(dir);
  return cab;
}

// Reads back a cabinet without reserves (as gcab writes them).
inline CabLayout ReadCab(const std::vector<uint8_t>& cab) {
  const auto le16 = [&](size_t at) { return static_cast<uint16_t>(cab[at] | cab[at + 1] << 8); };
  const auto le32 = [&](size_t at) { return static_cast<uint32_t>(le16(at) | le16(at + 2) << 16); };
  CabLayout s;
  const uint16_t folders = le16(26), files = le16(28);
  for (uint16_t f = 0; f < folders; ++f) {
    CabFolderSpec folder;
    folder.method = le16(36 + 8 * f + 6);
    size_t b = le32(36 + 8 * f);
    for (uint16_t k = 0; k < le16(36 + 8 * f + 4); ++k) {
      CabBlock block;
      block.raw = le16(b + 6);
      block.packed.assign(cab.begin() + b + 8, cab.begin() + b + 8 + le16(b + 4));
      folder.blocks.push_back(std::move(block));
      b += 8 + le16(b + 4);
    }
    s.folders.push_back(std::move(folder));
  }
  size_t e = le32(16);
  for (uint16_t k = 0; k < files; ++k) {
    CabFile f;
    f.size = le32(e);
    f.offset = le32(e + 4);
    f.folder = le16(e + 8);
    f.name = reinterpret_cast<const char*>(cab.data() + e + 16);
    e += 16 + f.name.size() + 1;
    s.files.push_back(f);
  }
  return s;
}

// The cabinets' folders and files joined into one cabinet.
inline CabLayout JoinCabs(const std::vector<CabLayout>& cabs) {
  CabLayout s;
  for (const CabLayout& c : cabs) {
    const uint16_t base = static_cast<uint16_t>(s.folders.size());
    for (const CabFolderSpec& f : c.folders) s.folders.push_back(f);
    for (CabFile f : c.files) {
      f.folder = static_cast<uint16_t>(f.folder + base);
      s.files.push_back(f);
    }
  }
  return s;
}

// Compound files --------------------------------------------------------

struct CfbStream {
  std::vector<uint8_t> bytes;
  int shareWith = -1;  ///< when >= 0: a second directory entry for that stream's sectors
};

struct CfbLayout {
  int version = 3;          ///< 3: 512-byte sectors, 4: 4 KiB sectors
  uint64_t seed = 1;        ///< shuffles the sectors of every stream
  uint32_t fatSectors = 0;  ///< at least this many FAT sectors (more than 109 take a DIFAT sector)
  int64_t sizeDelta = 0;    ///< added to every stream's recorded size
  bool interleave = false;  ///< shuffle all streams' sectors together, not each stream's among its own
};

// A compound file holding the streams: header, then the streams' sectors in
// shuffled order, the directory, the FAT and any DIFAT sectors.
inline std::vector<uint8_t> WriteCompoundFile(const std::vector<CfbStream>& streams,
                                              const CfbLayout& l = {}) {
  const uint32_t shift = l.version == 3 ? 9 : 12;
  const size_t ss = size_t{1} << shift;
  constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFat = 0xFFFFFFFD, kDifat = 0xFFFFFFFC;
  std::vector<std::vector<uint32_t>> chains(streams.size());
  uint32_t next = 0;
  std::vector<uint32_t> order;
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].shareWith >= 0) continue;
    const size_t n = (streams[i].bytes.size() + ss - 1) / ss;
    for (size_t k = 0; k < n; ++k) chains[i].push_back(next++);
  }
  // Shuffle where the data sectors lie in the file: within each stream's
  // own run of sectors, or all together.
  std::vector<uint32_t> place(next);
  std::iota(place.begin(), place.end(), 0);
  const std::vector<uint8_t> r = RandomBytes(next * 4 + 4, l.seed);
  const auto shuffle = [&](uint32_t from, uint32_t to) {
    for (uint32_t k = to; k > from + 1; --k) {
      const uint32_t j = from + (r[4 * k] | r[4 * k + 1] << 8 | r[4 * k + 2] << 16) % (k - from);
      std::swap(place[k - 1], place[j]);
    }
  };
  if (l.interleave) {
    shuffle(0, next);
  } else {
    for (const auto& chain : chains) {
      if (!chain.empty()) shuffle(chain.front(), chain.back() + 1);
    }
  }
  for (auto& chain : chains) {
    for (uint32_t& s : chain) s = place[s];
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].shareWith >= 0) chains[i] = chains[static_cast<size_t>(streams[i].shareWith)];
  }
  const size_t entries = streams.size() + 1;
  const uint32_t dir_sectors = static_cast<uint32_t>((entries * 128 + ss - 1) / ss);
  const uint32_t dir_first = next;
  next += dir_sectors;
  // FAT and DIFAT sectors, grown until they cover every sector.
  uint32_t fat = std::max<uint32_t>(1, l.fatSectors), difat = 0;
  for (;;) {
    difat = fat > 109 ? static_cast<uint32_t>((fat - 109 + ss / 4 - 2) / (ss / 4 - 1)) : 0;
    if (uint64_t{fat} * (ss / 4) >= next + fat + difat) break;
    ++fat;
  }
  const uint32_t fat_first = next, difat_first = next + fat;
  const uint32_t total = next + fat + difat;
  std::vector<uint32_t> table(uint64_t{fat} * (ss / 4), kFree);
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].shareWith >= 0) continue;
    for (size_t k = 0; k < chains[i].size(); ++k) {
      table[chains[i][k]] = k + 1 < chains[i].size() ? chains[i][k + 1] : kEnd;
    }
  }
  for (uint32_t k = 0; k < dir_sectors; ++k) {
    table[dir_first + k] = k + 1 < dir_sectors ? dir_first + k + 1 : kEnd;
  }
  for (uint32_t k = 0; k < fat; ++k) table[fat_first + k] = kFat;
  for (uint32_t k = 0; k < difat; ++k) table[difat_first + k] = kDifat;

  std::vector<uint8_t> file((uint64_t{total} + 1) * ss, 0);
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
  const auto sector = [&](uint32_t s) { return (size_t{s} + 1) * ss; };
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(file.data(), sig, 8);
  file[24] = 0x3E;
  file[26] = static_cast<uint8_t>(l.version);
  file[28] = 0xFE;
  file[29] = 0xFF;
  file[30] = static_cast<uint8_t>(shift);
  file[32] = 6;
  put32(44, fat);
  put32(48, dir_first);
  put32(56, 4096);
  put32(60, kEnd);  // no mini FAT
  put32(68, difat ? difat_first : kEnd);
  put32(72, difat);
  for (uint32_t k = 0; k < 109; ++k) put32(76 + 4 * k, k < fat ? fat_first + k : kFree);
  for (uint32_t d = 0; d < difat; ++d) {
    const size_t at = sector(difat_first + d);
    for (uint32_t i = 0; i < ss / 4 - 1; ++i) {
      const uint64_t k = 109 + uint64_t{d} * (ss / 4 - 1) + i;
      put32(at + 4 * i, k < fat ? fat_first + static_cast<uint32_t>(k) : kFree);
    }
    put32(at + ss - 4, d + 1 < difat ? difat_first + d + 1 : kEnd);
  }
  for (uint32_t k = 0; k < fat; ++k) {
    std::memcpy(file.data() + sector(fat_first + k), table.data() + uint64_t{k} * (ss / 4), ss);
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::vector<uint8_t>& b = streams[i].bytes;
    if (streams[i].shareWith < 0) {
      for (size_t k = 0; k < chains[i].size(); ++k) {
        const size_t n = std::min(ss, b.size() - k * ss);
        std::memcpy(file.data() + sector(chains[i][k]), b.data() + k * ss, n);
      }
    }
  }
  // Directory: the root entry, then one stream entry per stream.
  const auto entry = [&](size_t index) { return sector(dir_first) + index * 128; };
  const auto name = [&](size_t at, const std::string& n) {
    for (size_t k = 0; k < n.size(); ++k) file[at + 2 * k] = static_cast<uint8_t>(n[k]);
    file[at + 64] = static_cast<uint8_t>(2 * n.size() + 2);
  };
  name(entry(0), "Root Entry");
  file[entry(0) + 66] = 5;
  put32(entry(0) + 68, kFree);
  put32(entry(0) + 72, kFree);
  put32(entry(0) + 76, streams.empty() ? kFree : 1);
  put32(entry(0) + 116, kEnd);
  for (size_t i = 0; i < streams.size(); ++i) {
    const size_t at = entry(i + 1);
    name(at, "Stream" + std::to_string(i));
    file[at + 66] = 2;
    file[at + 67] = 1;
    put32(at + 68, kFree);
    put32(at + 72, i + 2 <= streams.size() ? static_cast<uint32_t>(i + 2) : kFree);
    put32(at + 76, kFree);
    put32(at + 116, chains[i].empty() ? kEnd : chains[i][0]);
    const size_t own = streams[i].shareWith >= 0 ? static_cast<size_t>(streams[i].shareWith) : i;
    const uint64_t size =
        static_cast<uint64_t>(static_cast<int64_t>(streams[own].bytes.size()) + l.sizeDelta);
    std::memcpy(file.data() + at + 120, &size, 8);
  }
  return file;
}

}  // namespace kzel::test
