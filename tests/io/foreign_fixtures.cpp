/*
 * Builds archives and compressed streams in memory, byte by byte, with codec libraries or by
 * running command line tools, and reduces archives and folder trees to sorted lists of strings
 * that can be compared. The tar, cpio and zip makers turn a list of RawMember into bytes, using
 * small helpers that write fixed-width fields and pad to block boundaries. The cut, flip and join
 * helpers then derive damaged or split variants from such bytes. ArchiveContents and TreeContents
 * describe a file through the same SizeAndSum, so an archive and its extracted tree give equal
 * lists when they hold the same things. Failures are reported through gtest, mostly as
 * expectations that let the function go on.
 */
#include "io/foreign_fixtures.hpp"

#include <gtest/gtest.h>
#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "engine/decompress/decompress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/io_test_folder.hpp"
#include "support/recording_writer.hpp"
#include "support/test_data.hpp"

namespace kzel::test {
namespace fs = std::filesystem;
namespace {

// Writes width - 1 octal digits with leading zeros and leaves the field's last byte alone, so the
// zero fill of the header ends the number. Mode 0644 in a field of 8 becomes "0000644". The value
// has to fit its digits: a field of 12 holds 11 of them, so sizes below 8 GiB.
void PutOctal(uint8_t* field, size_t width, uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
  std::memcpy(field, text, width - 1);
}

// Text longer than the field is cut and then has no ending 0 byte; shorter text is ended by the
// header's zero fill. The copy goes by the string's size, so 0 bytes inside a name reach the
// header.
void PutText(uint8_t* field, size_t width, const std::string& text) {
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The header's checksum, over the header with that field as spaces.
void SealTarHeader(std::vector<uint8_t>& h) {
  // The field must hold spaces while the sum is taken, whatever it held before; this is what lets
  // GnuSparseHeader seal a header a second time.
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (uint8_t b : h) sum += b;
  // Six digits are enough, as 512 bytes of 255 sum to 130560, octal 377000. snprintf puts its 0
  // byte at 154 and the space after it fills the field's eighth byte.
  std::snprintf(reinterpret_cast<char*>(&h[148]), 8, "%06o", sum);
  h[155] = ' ';
}

// The size is the caller's and is not checked against any data, so a header can state a size its
// data does not have. Names and targets over 100 bytes are cut here; only a pax record carries
// them whole.
std::vector<uint8_t> TarHeader(const std::string& name, char type, const std::string& link,
                               uint64_t size, uint32_t mode) {
  std::vector<uint8_t> h(512, 0);
  PutText(&h[0], 100, name);
  PutOctal(&h[100], 8, mode);
  PutOctal(&h[108], 8, 0);
  PutOctal(&h[116], 8, 0);
  PutOctal(&h[124], 12, size);
  PutOctal(&h[136], 12, 1700000000);
  h[156] = static_cast<uint8_t>(type);
  PutText(&h[157], 100, link);
  // The literal is in two parts because "\000" in one piece would be read as a single octal
  // escape, leaving fewer than the 8 bytes copied here.
  std::memcpy(&h[257], "ustar\0" "00", 8);
  // The seal comes last, since a change to any byte after it would make the checksum wrong.
  SealTarHeader(h);
  return h;
}

// The old GNU header of a sparse member: type 'S', the map's first four
// pairs and the file's size in fields of their own.
std::vector<uint8_t> GnuSparseHeader(const RawMember& m, const std::vector<std::pair<uint64_t, uint64_t>>& map) {
  // More than four pairs fail the test, and the loop below stops at four, so the fields after the
  // map are not overwritten.
  EXPECT_LE(map.size(), 4u);
  // The ordinary size field states the bytes held in the archive; the size of the file with its
  // holes goes to offset 483 below, so m.sparse_size must be set.
  std::vector<uint8_t> h = TarHeader(m.name, 'S', "", m.data.size(), m.mode);
  // Magic and version are replaced as one run of 8 bytes: "ustar", two spaces and a 0 byte.
  std::memcpy(&h[257], "ustar  \0", 8);
  for (size_t k = 0; k < map.size() && k < 4; ++k) {
    // Each pair takes 24 bytes, offset first and length 12 bytes later: the second pair lies at
    // 410 and 422, and the fourth ends before 482.
    PutOctal(&h[386 + 24 * k], 12, map[k].first);
    PutOctal(&h[386 + 24 * k + 12], 12, map[k].second);
  }
  PutOctal(&h[483], 12, *m.sparse_size);
  // TarHeader has already sealed the header, but the magic, map and size written since then
  // changed the sum.
  SealTarHeader(h);
  return h;
}

// It pads the whole of out, not data alone, so out must end on a block boundary when called. 700
// bytes of data add 1024, and empty data adds nothing.
void AppendPadded(std::vector<uint8_t>& out, const std::string& data) {
  out.insert(out.end(), data.begin(), data.end());
  out.resize((out.size() + 511) / 512 * 512, 0);
}

// One pax record "<len> key=value\n", its length counting itself.
std::string PaxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // The search starts from one digit and goes up until the number and the body add up to the
  // number itself. For path=ab the body has 9 characters: 10 fails, as 2 + 9 is 11, and 11 holds,
  // giving "11 path=ab\n".
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// The sum weighs bytes by position, so swapped bytes change it, and it wraps at 64 bits. The bytes
// "ab" under the name n give "n=2:3105", from 97 * 31 + 98.
std::string SizeAndSum(const std::string& name, const std::string& bytes) {
  uint64_t sum = 0;
  // The cast keeps bytes above 127 from being added as negative numbers where char is signed.
  for (char c : bytes) sum = sum * 31 + static_cast<uint8_t>(c);
  return name + "=" + std::to_string(bytes.size()) + ":" + std::to_string(sum);
}

// size bytes at data deflated with the zlib window bits given (-15 raw,
// 31 a gzip member), with header as the gzip header when not null.
std::string DeflatedAs(const uint8_t* data, size_t size, int window_bits, gz_header* header = nullptr) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  if (header) {
    // zlib takes a header only for a gzip stream and before the first deflate call. It keeps the
    // pointer, so the caller's header must live until the stream is written.
    EXPECT_EQ(deflateSetHeader(&z, header), Z_OK);
  }
  // The room covers the worst case, so that the one deflate call below can take all the input and
  // reach the end of the stream.
  std::string out(deflateBound(&z, size) + 64, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// data as a raw deflate stream, as a zip holds it.
std::string Deflated(const std::string& data) {
  return DeflatedAs(reinterpret_cast<const uint8_t*>(data.data()), data.size(), -15);
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
// The low half goes first, each half low byte first: 0x04034b50 is written as 50 4b 03 04.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

RawMember File(const std::string& name, const std::string& data) {
  RawMember m;
  m.name = name;
  m.data = data;
  return m;
}
RawMember Folder(const std::string& name) {
  RawMember m;
  m.name = name;
  m.type = '5';
  m.mode = 0755;
  return m;
}
RawMember SymLink(const std::string& name, const std::string& target) {
  RawMember m;
  m.name = name;
  m.type = '2';
  m.link = target;
  m.mode = 0777;
  return m;
}
// Starts as a symbolic link for the name and target, then replaces the type and the mode, which
// SymLink sets to 0777.
RawMember HardLink(const std::string& name, const std::string& target) {
  RawMember m = SymLink(name, target);
  m.type = '1';
  m.mode = 0644;
  return m;
}
RawMember Special(const std::string& name, char type) {
  RawMember m;
  m.name = name;
  m.type = type;
  return m;
}

// Each member adds an optional pax header with its records, then its own header and data, all in
// whole blocks. Sparse members take branches of their own, which state the true data size and
// leave declared_size unused.
std::vector<uint8_t> MakeTar(const std::vector<RawMember>& members) {
  std::vector<uint8_t> out;
  for (const RawMember& m : members) {
    // These records must come right before the member's header, because a pax header of type 'x'
    // applies to the next member only.
    if (m.pax_link || m.pax_name || !m.pax.empty()) {
      std::string records;
      if (m.pax_link) records += PaxRecord("linkpath", m.link);
      if (m.pax_name) records += PaxRecord("path", m.name);
      for (const auto& [key, value] : m.pax) records += PaxRecord(key, value);
      const auto pax = TarHeader("PaxHeaders/x", 'x', "", records.size(), 0644);
      out.insert(out.end(), pax.begin(), pax.end());
      AppendPadded(out, records);
    }
    if (m.sparse_size) {
      // Without a map given, one pair places all of data at offset 0, and the rest up to
      // sparse_size is a hole.
      const std::vector<std::pair<uint64_t, uint64_t>> map =
          m.sparse_map.empty() ? std::vector<std::pair<uint64_t, uint64_t>>{{0, m.data.size()}} : m.sparse_map;
      if (m.gnu_sparse) {
        const auto header = GnuSparseHeader(m, map);
        out.insert(out.end(), header.begin(), header.end());
        AppendPadded(out, m.data);
        continue;
      }
      // The real name and size travel in the records, since the header that follows carries a name
      // under GNUSparseFile.0 and the size of map and data together.
      const std::string records =
          PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
          PaxRecord("GNU.sparse.name", m.name) +
          PaxRecord("GNU.sparse.realsize", std::to_string(*m.sparse_size));
      const auto pax = TarHeader("PaxHeaders/x", 'x', "", records.size(), 0644);
      out.insert(out.end(), pax.begin(), pax.end());
      AppendPadded(out, records);
      // The map in blocks of its own, then the data.
      std::string map_text = std::to_string(map.size()) + "\n";
      for (const auto& [offset, length] : map)
        map_text += std::to_string(offset) + "\n" + std::to_string(length) + "\n";
      // The map is filled to a whole block so that the data starts on a boundary. The pair (0, 5)
      // gives "1\n0\n5\n", 6 bytes padded to 512, and the header then states 517.
      map_text.resize((map_text.size() + 511) / 512 * 512, '\0');
      const auto header =
          TarHeader("GNUSparseFile.0/" + m.name, '0', "", map_text.size() + m.data.size(), m.mode);
      out.insert(out.end(), header.begin(), header.end());
      AppendPadded(out, map_text + m.data);
      continue;
    }
    // A declared size changes only what the header states. The bytes appended below are still all
    // of data, so a reader that believes the header looks for the next one in another place.
    const uint64_t size = m.declared_size.value_or(m.data.size());
    // The header keeps the target's first 100 bytes, as other writers do.
    const auto header = TarHeader(m.name, m.type, m.link, size, m.mode);
    out.insert(out.end(), header.begin(), header.end());
    AppendPadded(out, m.data);
  }
  out.resize(out.size() + 1024, 0);
  return out;
}

std::vector<uint8_t> MakeTarWithAStrayNewline(const std::vector<RawMember>& members) {
  std::vector<uint8_t> tar = MakeTar(members);
  // Only the second of MakeTar's two closing blocks is touched; the first stays all zeros.
  tar.back() = '\n';
  return tar;
}

std::vector<uint8_t> MakeCpio(const std::vector<RawMember>& members) {
  std::vector<uint8_t> out;
  // The padding counts from the start of the archive, which works because each member starts on a
  // multiple of 4. The name "ab" ends at 110 + 3 = 113 and is padded to 116.
  const auto pad4 = [&] { out.resize((out.size() + 3) / 4 * 4, 0); };
  const auto member = [&](const std::string& name, uint32_t mode, uint32_t ino, const std::string& data) {
    // Six characters of magic and 13 fields of 8 hex digits make 110, plus the 0 byte snprintf
    // adds, which is not copied to the archive.
    char header[111];
    std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ino, mode, 0u,
                  0u, 1u, 0u, static_cast<uint32_t>(data.size()), 0u, 0u, 0u, 0u,
                  static_cast<uint32_t>(name.size() + 1), 0u);
    out.insert(out.end(), header, header + 110);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    pad4();
    out.insert(out.end(), data.begin(), data.end());
    pad4();
  };
  uint32_t ino = 1;
  // Each member gets its own inode number and a link count of 1, so no two look like hard links to
  // one file. Any type but '5' is written as a regular file, and a link target is not written.
  for (const RawMember& m : members) member(m.name, (m.type == '5' ? 0040000 : 0100000) | m.mode, ino++, m.data);
  member("TRAILER!!!", 0, 0, "");
  out.resize((out.size() + 511) / 512 * 512, 0);
  return out;
}

// Local headers and data go to out while the matching central records gather in central, which is
// appended once all offsets are known. Sizes and offsets have 32 bits and the entry count 16, so
// archives must stay within those.
std::vector<uint8_t> MakeZip(const std::vector<RawMember>& members) {
  std::vector<uint8_t> out, central;
  for (const RawMember& m : members) {
    // A zip keeps the target of a symbolic link as the member's data.
    const std::string data = m.type == '2' ? m.link : m.data;
    // The checksum covers the real bytes before compression, even when declared_size states
    // another size.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    const uint32_t size = static_cast<uint32_t>(m.declared_size.value_or(data.size()));
    const std::string held = m.zip_method == 8 ? Deflated(data) : data;
    const uint32_t held_size = static_cast<uint32_t>(held.size());
    // Taken before the local header is written, as the central record must point at that header's
    // first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t kind = m.type == '5' ? 0040000 : m.type == '2' ? 0120000 : 0100000;
    const uint32_t version = m.zip_method == 0 ? 10 : 20;
    Put32(out, 0x04034b50);
    const uint32_t flags = m.utf8_flag ? 0x0800 : 0;
    Put16(out, version); Put16(out, flags); Put16(out, m.zip_method); Put16(out, 0); Put16(out, 0x21);
    Put32(out, crc); Put32(out, held_size); Put32(out, size);
    Put16(out, static_cast<uint32_t>(m.name.size())); Put16(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), held.begin(), held.end());
    Put32(central, 0x02014b50);
    Put16(central, 0x031E); Put16(central, version); Put16(central, flags); Put16(central, m.zip_method);
    Put16(central, 0); Put16(central, 0x21);
    Put32(central, crc); Put32(central, held_size); Put32(central, size);
    Put16(central, static_cast<uint32_t>(m.name.size())); Put16(central, 0); Put16(central, 0);
    // The upper 16 bits of the external attributes hold the Unix mode with its file type: a
    // regular file of mode 0644 gives 0x81A4 there.
    Put16(central, 0); Put16(central, 0); Put32(central, (kind | m.mode) << 16);
    Put32(central, offset);
    central.insert(central.end(), m.name.begin(), m.name.end());
  }
  // Must be read before the central directory is appended, because the end record states where
  // that directory starts.
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put32(out, 0x06054b50);
  Put16(out, 0); Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size())); Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(central.size())); Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

size_t ZipLocalHeaderOffset(const std::vector<uint8_t>& zip, size_t index) {
  const auto le = [&](size_t at, int bytes) {
    size_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | zip.at(at + k);
    return v;
  };
  size_t at = 0;  // MakeZip's local headers follow one another, each with its data
  // Each step skips the 30 fixed bytes, the name, the extra field and the held data, whose lengths
  // the header states at 26, 28 and 18. After a.txt with 4 stored bytes the next header is at 30 +
  // 5 + 0 + 4 = 39. An index equal to the number of members gives the start of the central
  // directory.
  for (size_t k = 0; k < index; ++k) at += 30 + le(at + 26, 2) + le(at + 28, 2) + le(at + 18, 4);
  return at;
}

size_t ZipDataOffset(const std::vector<uint8_t>& zip, size_t index) {
  const size_t at = ZipLocalHeaderOffset(zip, index);
  return at + 30 + (zip.at(at + 26) | zip.at(at + 27) << 8) + (zip.at(at + 28) | zip.at(at + 29) << 8);
}

std::vector<uint8_t> ZipCountLowered(std::vector<uint8_t> zip) {
  static constexpr uint8_t kEndRecord[] = {'P', 'K', 5, 6};
  // The search takes the last match, since member data may hold the same four bytes earlier.
  const auto end = std::find_end(zip.begin(), zip.end(), std::begin(kEndRecord), std::end(kEndRecord));
  EXPECT_NE(end, zip.end()) << "no end record";
  if (end == zip.end()) return zip;
  // The count stands twice, at 8 and at 10, and both must agree. Only the low byte is lowered, so
  // it must not be 0 to begin with.
  for (const ptrdiff_t field : {8, 10}) --end[field];
  return zip;
}

// The tool runs inside dir and gets the bare name as its last argument. A tool that fails is
// reported as a test failure and the function goes on; if it left no packed file, the result is
// empty.
std::string PackedByTool(const fs::path& dir, const std::vector<std::string>& tool, const std::string& suffix,
                         const std::string& name, const std::string& bytes) {
  WriteFileBytes(dir / name, bytes);
  std::vector<std::string> command = tool;
  command.push_back(name);
  EXPECT_TRUE(RunTool(command, dir)) << tool.front();
  const std::string packed = ReadFileBytes(dir / (name + suffix));
  fs::remove(dir / (name + suffix));
  return packed;
}

std::vector<uint8_t> PackedByTool(const std::vector<std::string>& tool, const std::string& suffix,
                                  const std::vector<uint8_t>& bytes) {
  TempFolder tmp;
  const std::string packed = PackedByTool(tmp.path(), tool, suffix, "t", std::string(bytes.begin(), bytes.end()));
  return std::vector<uint8_t>(packed.begin(), packed.end());
}

std::string Bzipped(const fs::path& dir, const std::string& name, const std::string& bytes) {
  return PackedByTool(dir, {"bzip2", "-9"}, ".bz2", name, bytes);
}

fs::path TarBz2OfEndlessDamage(const fs::path& dir) {
  const std::vector<uint8_t> tar = MakeTar({File("a.txt", "")});
  // Only the header block is kept: the two closing blocks of zeros would end the archive before
  // the repeats.
  const std::string header(tar.begin(), tar.begin() + 512);
  std::string bytes;
  for (int k = 0; k < 16384; ++k) bytes += header + std::string(512, 'A');
  // Bzipped has read and removed its own alt.tar.bz2 by the time this opens the same path for
  // writing, since arguments are evaluated before the call. The tar it packs is 16384 times 1024
  // bytes, 16 MiB.
  WriteFileBytes(dir / "alt.tar.bz2", Bzipped(dir, "alt.tar", bytes));
  return dir / "alt.tar.bz2";
}

std::vector<uint8_t> GzipMember(const std::vector<uint8_t>& data, bool header_checksum) {
  gz_header header{};
  header.os = 3;  // Unix
  header.hcrc = header_checksum ? 1 : 0;
  // Adding 16 to the window bits asks zlib for a gzip wrapper, which the header above needs. Its
  // time stays 0, so the output does not depend on when the test runs.
  const std::string member = DeflatedAs(data.data(), data.size(), 15 + 16, &header);
  return std::vector<uint8_t>(member.begin(), member.end());
}

std::vector<uint8_t> XzStream(const std::vector<uint8_t>& data, lzma_check check) {
  std::vector<uint8_t> out(lzma_stream_buffer_bound(data.size()));
  size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, check, nullptr, data.data(), data.size(), out.data(),
                                    &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

std::vector<uint8_t> LzmaAloneStream(const std::vector<uint8_t>& data) {
  lzma_options_lzma options;
  // liblzma returns true here when the preset is not supported, hence the expectation of false.
  EXPECT_FALSE(lzma_lzma_preset(&options, 6));
  lzma_stream lzma = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&lzma, &options), LZMA_OK);
  // The encoder is called once with LZMA_FINISH, so the buffer must hold the whole stream; half as
  // much again and 4096 bytes leave room for data that does not compress.
  std::vector<uint8_t> out(data.size() + data.size() / 2 + 4096);
  lzma.next_in = data.data();
  lzma.avail_in = data.size();
  lzma.next_out = out.data();
  lzma.avail_out = out.size();
  EXPECT_EQ(lzma_code(&lzma, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - lzma.avail_out);
  lzma_end(&lzma);
  return out;
}

size_t XzIndexStart(const std::vector<uint8_t>& bytes) {
  // The footer's last 12 bytes: CRC-32, backward size, flags, magic.
  constexpr size_t kFooter = 12;
  const uint8_t* backward = bytes.data() + bytes.size() - 8;
  const uint32_t stored = backward[0] | backward[1] << 8 | backward[2] << 16 | uint32_t{backward[3]} << 24;
  // The footer stores the index size in units of 4 bytes, less one. A stored 1 means an index of 8
  // bytes, which starts 20 bytes before the end. Nothing may follow the footer in bytes, not even
  // stream padding.
  return bytes.size() - kFooter - (size_t{stored} + 1) * 4;
}

std::vector<uint8_t> ZstdFrame(const std::vector<uint8_t>& data, bool checksum) {
  ZSTD_CCtx* const context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
  const size_t size = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(size));
  // zstd returns an error code in the same size_t as the size, and such a code is a huge number,
  // so it must not reach resize.
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

std::vector<uint8_t> ZstdSkippable(uint32_t magic, size_t size) {
  // Magic and size take the first 8 bytes, lowest byte first, and overwrite the fill there. Only
  // the low 32 bits of size are written, so it must fit them; a size of 5 gives a frame of 13
  // bytes.
  std::vector<uint8_t> out(8 + size, 'S');
  for (int k = 0; k < 4; ++k) {
    out[k] = static_cast<uint8_t>(magic >> (8 * k));
    out[4 + k] = static_cast<uint8_t>(size >> (8 * k));
  }
  return out;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The mask is not 0, so the byte always changes, and flipping it again restores it. An offset past
// the end throws instead of returning the bytes unchanged.
std::vector<uint8_t> Flipped(std::vector<uint8_t> bytes, size_t at) {
  bytes.at(at) ^= 0x55;
  return bytes;
}

std::vector<uint8_t> BitFlipped(std::vector<uint8_t> bytes, size_t at, int bit) {
  bytes.at(at) ^= static_cast<uint8_t>(1u << bit);
  return bytes;
}

std::vector<uint8_t> Bzip2Stream(const std::vector<uint8_t>& data, int block_size) {
  // bzip2's own bound: 1% and 600 bytes more than the data.
  std::vector<uint8_t> out(data.size() + data.size() / 100 + 600);
  // On entry this is the room in out; bzip2 replaces it with the size it wrote.
  unsigned size = static_cast<unsigned>(out.size());
  const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                              const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                              static_cast<unsigned>(data.size()), block_size, 0, 0);
  EXPECT_EQ(result, BZ_OK);
  out.resize(size);
  return out;
}

std::vector<uint8_t> LzipMember(const std::vector<uint8_t>& data) {
  return PackedByTool({"lzip", "-9"}, ".lz", data);
}

std::vector<uint8_t> Lz4Frame(const std::vector<uint8_t>& data) {
  LZ4F_preferences_t settings = {};
  settings.frameInfo.blockSizeID = LZ4F_max64KB;
  settings.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  std::vector<uint8_t> out(LZ4F_compressFrameBound(data.size(), &settings));
  const size_t size = LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &settings);
  EXPECT_FALSE(LZ4F_isError(size));
  out.resize(LZ4F_isError(size) ? 0 : size);
  return out;
}

std::vector<fs::path> CutIntoPieces(const fs::path& dir, const std::string& stem, const std::vector<uint8_t>& bytes,
                                    size_t piece, size_t first) {
  std::vector<fs::path> pieces;
  // piece must not be 0, or the loop would not advance. Ten bytes in pieces of 4 give files of 4,
  // 4 and 2 bytes, and empty input gives none.
  for (size_t at = 0, k = first; at < bytes.size(); at += piece, ++k) {
    const std::string number = std::to_string(k);
    // Numbers are filled with zeros to three digits, and the minimum keeps the subtraction from
    // wrapping below zero at 1000, which is written with its four digits.
    pieces.push_back(dir / (stem + "." + std::string(3 - std::min<size_t>(3, number.size()), '0') + number));
    const size_t end = std::min(bytes.size(), at + piece);
    WriteFileBytes(pieces.back(), std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + end));
  }
  return pieces;
}

// Makes the parent folders first and replaces a file already there. The stream is a temporary, so
// the file is closed when the statement ends and can be read or handed to a tool at once.
void WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // Errors go to ec instead of being thrown: a missing root gives an empty list, and an error on
  // the way ends the walk with the paths found so far.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec))
    out.push_back(it->path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ArchiveContents(const std::string& path, const std::string& password) {
  FileArchiveSource file(path, false);
  std::string error;
  OpenedArchive opened;
  if (OpenArchive(file, password, &opened, &error) != OpenStage::kOpened) {
    ADD_FAILURE() << path << ": " << error;
    return {};
  }
  RecordingWriter writer;
  ArchiveInfo info;
  EXPECT_TRUE(Decompress(opened, writer, {.threads = 2, .info = &info, .error = &error})) << error;
  std::vector<std::string> out;
  for (size_t i = 0; i < info.entries.size(); ++i) {
    const Entry& e = info.entries[i];
    if (e.is_folder) {
      out.push_back(e.name + "/");
    } else if (!e.link.empty()) {
      out.push_back(e.name + " -> " + e.link);
    } else {
      // The index ties the two together: committed[i] holds the bytes written for entries[i].
      const auto& bytes = writer.committed[i];
      out.push_back(SizeAndSum(e.name, std::string(bytes.begin(), bytes.end())));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> EntryNames(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  return names;
}

std::vector<std::string> TreeContents(const fs::path& root) {
  std::vector<std::string> out;
  for (const std::string& name : ListTree(root)) {
    const fs::path p = root / name;
    // Links must be tested first, because is_directory follows them and would list a link to a
    // folder as a folder.
    if (fs::is_symlink(p)) {
      out.push_back(name + " -> " + fs::read_symlink(p).string());
    } else if (fs::is_directory(p)) {
      out.push_back(name + "/");
    } else {
      out.push_back(SizeAndSum(name, ReadFileBytes(p)));
    }
  }
  // Sorted again because the endings change the order: the folder a comes before a-b by name, but
  // "a/" comes after "a-b".
  std::sort(out.begin(), out.end());
  return out;
}

fs::path SampleArchive(const std::string& name) {
  return fs::path(KZEL_TEST_DATA) / "io" / "data" / name;
}

// One hundred times "d/" and "b.txt" make 205 characters. It is set during static initialization,
// so static objects of other source files must not rely on it in their own.
const std::string kDeepLinkTarget = [] {
  std::string target;
  for (int k = 0; k < 100; ++k) target += "d/";
  return target + "b.txt";
}();

fs::path EncryptedLinksZip(const fs::path& dir, const std::string& method) {
  const fs::path src = dir / "src";
  WriteFileBytes(src / "b.txt", std::string("bee\n"));
  fs::create_symlink("b.txt", src / "a-link");
  // Nothing exists at this target; a link can be made without one. Creating a link that already
  // exists throws, so dir must not have been used for this before.
  fs::create_symlink(kDeepLinkTarget, src / "deep");
  fs::create_symlink("./b.txt", src / "c-link");
  const fs::path zip = dir / "x.zip";
  // Run from src, so the members get bare names, in the order given. The -snl switch makes 7zz
  // store the links themselves instead of the files they point to.
  EXPECT_TRUE(RunTool({"7zz", "a", "-bd", "-tzip", "-snl", "-psecret", "-mem=" + method, zip.string(), "a-link",
                       "b.txt", "c-link", "deep"},
                      src));
  return zip;
}

Settings FastConvertSettings(const char* memory) {
  Settings settings;
  settings.tier = FindTier("fast");
  settings.threads = 2;
  settings.knobs.convert_memory = memory;
  return settings;
}

std::string DamagedOrAppended(const std::string& place) {
  return "the archive is damaged " + place + ", or data was appended to it: members may be missing or wrong there";
}

// With "trailer" and 1024 the text begins "data follows its trailer at byte 1024", the offset in
// decimal.
std::string DataAfterEnd(const std::string& end, uint64_t at) {
  return "data follows its " + end + " at byte " + std::to_string(at) +
         ": members may be missing there, or the data was appended to the archive";
}

}  // namespace kzel::test
