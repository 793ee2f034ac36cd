// Fixtures for the foreign-archive tests: archives written by the field's
// tools (bsdtar, gcab, 7zz, the compressors), and tar and zip archives
// written byte by byte where a test needs members no tool would write
// (climbing names, 0 bytes in names, links out of the tree, sizes that lie).
#pragma once

#include <lzma.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/compress/compress.hpp"
#include "support/run_tool.hpp"

namespace kzel::test {

// The password of a walk over an archive that needs none.
inline const std::string kNoPassword;


// One member of a hand-made tar or zip.
struct RawMember {
  std::string name;          ///< raw bytes, 0 bytes allowed
  char type = '0';           ///< tar type: '0' file, '5' folder, '2' symlink, '1' hard link, '3' device, '6' fifo
  std::string link;          ///< link target of types '1' and '2'
  std::string data;          ///< file bytes
  std::optional<uint64_t> declared_size;  ///< the size the header states, when not data's
  uint32_t mode = 0644;
  bool pax_link = false;     ///< tar: the link target in a pax record (any length)
  bool pax_name = false;     ///< tar: the name in a pax record too (UTF-8 there)
  bool utf8_flag = false;    ///< zip: the flag that says the name is UTF-8
  /// tar: a pax sparse member (format 1.0) of this size whose data is
  /// data, at its start; the rest is a hole
  std::optional<uint64_t> sparse_size;
  /// tar, with sparse_size: the map's (offset, length) pairs, written as
  /// given whatever data holds, when not the one that places data at 0
  std::vector<std::pair<uint64_t, uint64_t>> sparse_map;
  /// tar, with sparse_size: the old GNU layout (type 'S', at most four
  /// pairs in the header) instead of pax 1.0
  bool gnu_sparse = false;
  /// zip: the compression method; 8 deflates data here, any other but 0
  /// stores data as it is under that method's number
  uint16_t zip_method = 0;
  /// tar: more pax records (key, value) before the member's header
  std::vector<std::pair<std::string, std::string>> pax;
};

RawMember File(const std::string& name, const std::string& data);
RawMember Folder(const std::string& name);
RawMember SymLink(const std::string& name, const std::string& target);
RawMember HardLink(const std::string& name, const std::string& target);
RawMember Special(const std::string& name, char type);  // device '3' or fifo '6'

// A ustar archive of the members, ended by two zero blocks.
std::vector<uint8_t> MakeTar(const std::vector<RawMember>& members);

// The tar of members ended as one writer ends it: a single block of zeros,
// then a block of zeros whose last byte is a newline.
std::vector<uint8_t> MakeTarWithAStrayNewline(const std::vector<RawMember>& members);

// A newc cpio archive of members of types '0' and '5', ended by its
// trailer and padded with zeros to a multiple of 512 bytes, as cpio and
// bsdtar write it.
std::vector<uint8_t> MakeCpio(const std::vector<RawMember>& members);

// A zip archive of members of types '0', '5' and '2', made on Unix, stored
// unless zip_method says otherwise; declared_size goes into the headers'
// uncompressed size.
std::vector<uint8_t> MakeZip(const std::vector<RawMember>& members);

// Where the data of the member at index begins in a zip MakeZip made.
size_t ZipDataOffset(const std::vector<uint8_t>& zip, size_t index);

// Where the local header of the member at index begins in a zip MakeZip made.
size_t ZipLocalHeaderOffset(const std::vector<uint8_t>& zip, size_t index);

// The zip with its (last) end record's counts of entries lowered by one, as
// if it listed one member less.
std::vector<uint8_t> ZipCountLowered(std::vector<uint8_t> zip);

// The bytes packed by a compressor's command line (tool, then the file's
// name), made in dir under name, which the tool replaces by name + suffix
// (then removed): {"lzip", "-9"} and ".lz", {"compress", "-f"} and ".Z".
std::string PackedByTool(const std::filesystem::path& dir, const std::vector<std::string>& tool,
                         const std::string& suffix, const std::string& name, const std::string& bytes);

// The bytes packed by a compressor's command line, as above, in a folder
// of their own.
std::vector<uint8_t> PackedByTool(const std::vector<std::string>& tool, const std::string& suffix,
                                  const std::vector<uint8_t>& bytes);

// The bytes packed by bzip2 -9, made in dir under name (then removed).
std::string Bzipped(const std::filesystem::path& dir, const std::string& name, const std::string& bytes);

// dir/alt.tar.bz2, a few hundred bytes: a tar that alternates the header of
// an empty a.txt with a damaged block, 16384 times.  Each damaged block is
// a place libarchive skips, each header after the first a second entry of
// its name.
std::filesystem::path TarBz2OfEndlessDamage(const std::filesystem::path& dir);

// data as one gzip member (level 6, which keeps random data in stored
// blocks), its header with a header checksum when asked.
std::vector<uint8_t> GzipMember(const std::vector<uint8_t>& data, bool header_checksum = false);

// data as one xz stream (preset 6) of one block with the given check.
std::vector<uint8_t> XzStream(const std::vector<uint8_t>& data, lzma_check check = LZMA_CHECK_CRC64);

// The bytes as a .lzma stream (the format before xz) of liblzma's preset
// 6: its size not given, an end mark after its data.
std::vector<uint8_t> LzmaAloneStream(const std::vector<uint8_t>& data);

// Where the index of the one xz stream that ends bytes begins: the check of
// its last block ends there.
size_t XzIndexStart(const std::vector<uint8_t>& bytes);

// data as one bzip2 stream of blocks of block_size hundred kB (bzip2 -9
// by default).
std::vector<uint8_t> Bzip2Stream(const std::vector<uint8_t>& data, int block_size = 9);

// data as one lzip member (lzip -9).
std::vector<uint8_t> LzipMember(const std::vector<uint8_t>& data);

// data as one lz4 frame of blocks of 64 KiB, with a content checksum.
std::vector<uint8_t> Lz4Frame(const std::vector<uint8_t>& data);

// data as one zstd frame (level 3) with a content checksum when asked.
std::vector<uint8_t> ZstdFrame(const std::vector<uint8_t>& data, bool checksum = true);

// A skippable zstd frame of the given magic (0x184D2A50 to 0x184D2A5F)
// holding size bytes.
std::vector<uint8_t> ZstdSkippable(uint32_t magic, size_t size);

// The parts end to end.
std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts);

// bytes with the byte at `at` changed (0x55 flipped into it).
std::vector<uint8_t> Flipped(std::vector<uint8_t> bytes, size_t at);

// bytes with one bit of the byte at `at` flipped (bit 0 the lowest).
std::vector<uint8_t> BitFlipped(std::vector<uint8_t> bytes, size_t at, int bit);

// The bytes cut into pieces of the given size, named stem.001, stem.002,
// ... (from stem.000 with first 0, as split -d numbers them); the pieces
// in order.
std::vector<std::filesystem::path> CutIntoPieces(const std::filesystem::path& dir, const std::string& stem,
                                                 const std::vector<uint8_t>& bytes, size_t piece, size_t first = 1);

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFileBytes(const std::filesystem::path& path);

// The names of the entries, in their order.
std::vector<std::string> EntryNames(const std::vector<Entry>& entries);

// Every path below root (relative, sorted), links not followed.
std::vector<std::string> ListTree(const std::filesystem::path& root);

// Every member of an archive of this system (unlocked with password when
// given) as "name=<size>:<sum of its bytes>", symbolic links as
// "name -> target", folders as "name/", sorted.
std::vector<std::string> ArchiveContents(const std::string& path, const std::string& password = "");

// What the tree below root holds, in the form of ArchiveContents.
std::vector<std::string> TreeContents(const std::filesystem::path& root);

// The path of a sample archive shipped with the tests (tests/io/data/).
std::filesystem::path SampleArchive(const std::string& name);

// The target of the link "deep" in EncryptedLinksZip: long and repetitive,
// so that 7zz deflates it where it stores the short ones.
extern const std::string kDeepLinkTarget;

// dir/x.zip, made by 7zz from dir/src (made here): b.txt ("bee\n") and the
// symbolic links a-link -> b.txt (the zip's first member), deep ->
// kDeepLinkTarget and c-link -> ./b.txt, every member encrypted with
// "secret" by method ("ZipCrypto" or "AES256").
std::filesystem::path EncryptedLinksZip(const std::filesystem::path& dir, const std::string& method);

// A conversion's settings at the fast tier on two threads, its memory
// budget set as the variable would ("0": everything spills, "-1": nothing).
Settings FastConvertSettings(const char* memory);

// A walk's failure where what follows an archive's end may be damage or
// bytes appended (nothing tells them apart), at place ("after f2").
std::string DamagedOrAppended(const std::string& place);

// The damage line of data after an archive's end ("end mark", "trailer",
// "end") at byte at.
std::string DataAfterEnd(const std::string& end, uint64_t at);

}  // namespace kzel::test
