// Classification by extension, signature, statistics and tar members.
#include "analysis/content_classify.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace kzel {
namespace {

using test::Bytes;

// The extension lists as the product documents them, one text per class.
struct ExtensionList {
  ContentClass kind;
  // Number of words expected in names, so that a word lost or added in the long text is noticed.
  size_t count;
  const char* names;
};

// Adjacent string pieces are joined into one text, so each piece but the last ends in a space;
// without it two extensions would merge into one word.
const ExtensionList kLists[] = {
    {ContentClass::kText, 71,
     "txt text md markdown rst adoc asciidoc org tex ltx bib sty log csv tsv psv json jsonl ndjson "
     "geojson ipynb xsd xsl xslt xhtml shtml mht mhtml svg rss atom yaml yml toml ini cfg conf "
     "config properties env reg inf desktop po pot srt vtt ass ssa eml mbox ics vcf rtf ps eps gv "
     "dot sln vcxproj csproj vbproj props targets resx xaml manifest nuspec wxs lock sum"},
    {ContentClass::kCode, 124,
     "css scss sass less js mjs cjs jsx tsx vue svelte c h cc cpp cxx c++ hpp hh hxx h++ inl ipp "
     "tcc cs java kt kts scala groovy gradle go rs swift m mm py pyw pyi rb erb pl pm php phtml lua "
     "r jl dart hs lhs ml mli fs fsi fsx ex exs erl hrl clj cljs edn el lisp scm rkt nim zig v sv "
     "svh vhd vhdl asm s sh bash zsh fish ksh csh ps1 psm1 psd1 bat cmd vbs vb bas frm sql ddl pas "
     "pp dpr ada adb ads f f90 f95 for cob cbl tcl awk sed diff patch mk mak cmake proto thrift "
     "graphql gql tf hcl nix xml html htm cshtml"},
    {ContentClass::kExecutable, 25,
     "exe dll sys ocx cpl scr drv efi mui so ko o obj a lib dylib elf wasm dex node pdb pch ilk tlb dmp"},
    {ContentClass::kBinary, 3, "pyc pyo class"},
    {ContentClass::kMedia, 35,
     "bmp dib tif tiff pgm ppm pbm pnm pam tga dds hdr psd dcm dicom fits fit fts nii raw wav wave "
     "aif aiff aifc au snd pcm db sqlite sqlite3 db3 mdb accdb dbf"},
    {ContentClass::kCompressed, 100,
     "zip 7z rar gz tgz bz2 tbz tbz2 xz txz zst tzst lz4 lzma lz lzo br z cab arj ace sit sitx jar "
     "war ear apk aab ipa xpi crx whl nupkg vsix docx xlsx pptx docm xlsm pptm odt ods odp odg epub "
     "cbz cbr jpg jpeg jpe jfif png apng gif webp heic heif avif jxl jp2 j2k mp3 aac m4a m4b ogg oga "
     "opus flac wma ape wv mp4 m4v mkv mka webm avi mov qt wmv asf flv f4v mpg mpeg m2ts mts vob 3gp "
     "3g2 woff woff2 dmg deb rpm msi svgz snap squashfs"},
};

// Splits each text at white space and looks up every word as a file name's extension. The set
// spans all the lists, so a word that stands in two classes fails just like one repeated within a
// class.
TEST(Extensions, EveryListedExtensionHasItsClassAndNoneStandsTwice) {
  std::set<std::string> all;
  for (const ExtensionList& list : kLists) {
    std::istringstream words(list.names);
    size_t count = 0;
    for (std::string ext; words >> ext; ++count) {
      SCOPED_TRACE(ext);
      EXPECT_TRUE(all.insert(ext).second);
      ContentClass got = ContentClass::kBinary;
      ASSERT_TRUE(ExtensionKind("dir/file." + ext, &got));
      EXPECT_EQ(got, list.kind);
    }
    EXPECT_EQ(count, list.count);
  }
  // The sum of the six counts: 71 + 124 + 25 + 3 + 35 + 100.
  EXPECT_EQ(all.size(), 358u);
}

TEST(Extensions, UnlistedAndMissingExtensionsLeaveTheOutputAlone) {
  // The names cover an unknown extension, no dot, a leading dot, nothing after the dot, a dot in a
  // directory name and the empty name.
  for (const char* name : {"a.unknownext", "Makefile", ".bashrc", "dir/.profile", "name.", "DIR.D/README", ""}) {
    ContentClass got = ContentClass::kCode;
    EXPECT_FALSE(ExtensionKind(name, &got)) << name;
    EXPECT_EQ(got, ContentClass::kCode);
  }
}

TEST(Extensions, FileExtensionRules) {
  // The text after the last dot of the last path component counts, with ASCII letters lowered and
  // others kept, as ÄÖ shows. A dot that opens the name starts no extension, but in "..x" the last
  // dot is the second character, so "x" is one.
  const std::pair<const char*, const char*> kCases[] = {
      {"x.tar.gz", "gz"}, {".bashrc", ""}, {"dir/.profile", ""}, {"name.", ""},
      {"DIR.D/README", ""}, {"IMG.JPG", "jpg"}, {"a\\b.TxT", "txt"}, {"a/b.c/d.Ab1", "ab1"},
      {"..x", "x"}, {"ÄB.ÄÖ", "ÄÖ"},
  };
  for (const auto& [name, ext] : kCases) EXPECT_EQ(FileExtension(name), ext) << name;
}

struct MagicCase {
  std::string bytes;
  // Compared with the enumerator's integer value, so the table depends on the numbering of
  // ContentClass.
  int expected;  // class, or -1 for no match
};

std::string Zeros(size_t n) { return std::string(n, '\0'); }

TEST(Magic, SignatureTable) {
  // 377 is 2 * 188 + 1, the shortest length that holds all three marker bytes at 0, 188 and 376.
  // The table's copy cut to 376 bytes loses the third and must not match.
  std::string ts(377, 'x');
  ts[0] = ts[188] = ts[376] = 0x47;
  // 132 bytes in all; the copy cut to 131 lacks the final M and must not match.
  std::string dicom = Zeros(128) + "DICM";
  // 2 + 4 + 10 bytes make 16, the little-endian value in the size field. One byte more or one less
  // breaks that equality, and both variants are expected to fail.
  std::string bmp = "BM" + std::string("\x10\x00\x00\x00", 4) + Zeros(10);  // size 16 = n
  // Entries with zero bytes give their length, since a string built from a plain literal ends at
  // the first NUL. Literals such as "\x7F" "ELF" are split because E would otherwise be read as
  // another hex digit. Near misses stand beside the matches: "not-a-package" is as long as
  // "debian-binary", so length alone can't make an archive a package.
  const MagicCase kCases[] = {
      {"M", -1}, {"MZ", 1}, {"\x7F" "ELF", 1}, {"\xFE\xED\xFA\xCE", 1}, {"\xFE\xED\xFA\xCF", 1},
      {"\xCE\xFA\xED\xFE", 1}, {"\xCF\xFA\xED\xFE", 1}, {"\xCA\xFE\xBA\xBE", 1},
      {std::string("\x00" "asm", 4), 1}, {"dex\n", 1},
      {"!<arch>\n", 1}, {"!<arch>\ndebian-binar", 1}, {"!<arch>\ndebian-binary", 3},
      {"!<arch>\nnot-a-package", 1},
      {"PK\x03\x04", 3}, {"PK\x05\x06", 3}, {"7z\xBC\xAF\x27\x1C", 3}, {"Rar!\x1A\x07", 3},
      {"\x1F\x8B", 3}, {"BZh", 3}, {std::string("\xFD" "7zXZ\x00", 6), 3}, {"\x28\xB5\x2F\xFD", 3},
      {"\x04\x22\x4D\x18", 3}, {"\xFF\xD8\xFF", 3}, {"\x89PNG", 3}, {"GIF87a", 3}, {"GIF89a", 3},
      {std::string("RIFF\0\0\0\0WEBP", 12), 3}, {"RIFFxxxxAVI ", 3}, {"RIFFxxxxWEB", -1}, {std::string("\0\0\0\x20" "ftyp", 8), 3},
      {"OggS", 3}, {"fLaC", 3}, {"ID3", 3}, {"\x1A\x45\xDF\xA3", 3}, {"MSCF", 3}, {"wOFF", 3},
      {"wOF2", 3}, {std::string("\x00\x00\x01\xBA", 4), 3}, {"CWS", 3}, {"ZWS", 3},
      {"\xED\xAB\xEE\xDB", 3}, {ts, 3}, {ts.substr(0, 376), -1},
      {std::string("PACK\0\0\0\x02", 8), 3}, {std::string("PACK\0\0\0\x03", 8), 3},
      {std::string("PACK\0\0\0\x04", 8), -1},
      {"x\x01", 3}, {"x\x9C", 3}, {"x\xDA", 3}, {"x\x02", -1},
      {std::string("II\x2A\x00", 4), 2}, {std::string("MM\x00\x2A", 4), 2}, {"RIFFxxxxWAVE", 2},
      {"FORMxxxxAIFF", 2}, {"FORMxxxxAIFC", 2}, {"FORMxxxxAIFX", -1}, {dicom, 2},
      {dicom.substr(0, 131), -1}, {std::string("SQLite format 3\0", 16), 2}, {"SQLite format 3", -1},
      {".snd", 2}, {"8BPS", 2}, {"SIMPLE  =", 2}, {"SIMPLE =", -1},
      {bmp, 2}, {bmp + "x", -1}, {bmp.substr(0, 15), -1},
      {"P4\n", 2}, {"P5 ", 2}, {"P6\n", 2}, {"P7\n", -1}, {"P6\t", -1}, {"bplist", 4},
      {"hello", -1}, {"", -1},
  };
  for (const MagicCase& c : kCases) {
    // Cut to 24 bytes to keep the trace short, as one entry has 377.
    SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 24)));
    ContentClass got = ContentClass::kCode;
    const bool found =
        ClassifyByMagic(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &got);
    EXPECT_EQ(found, c.expected >= 0);
    // Without a match there is no class to compare.
    if (found) {
      EXPECT_EQ(static_cast<int>(got), c.expected);
    }
  }
}

TEST(Statistics, UnderOnePercentOfControlBytesIsText) {
  std::vector<uint8_t> hundred(100, 'a');
  // One byte in 100 is exactly one percent and already too many; one in 200, below, is half a
  // percent and passes. The limit is therefore strict.
  hundred[50] = 0x01;
  EXPECT_FALSE(LooksLikeText(hundred.data(), hundred.size()));
  std::vector<uint8_t> two_hundred(200, 'a');
  two_hundred[10] = 0x7F;
  EXPECT_TRUE(LooksLikeText(two_hundred.data(), two_hundred.size()));
  // Empty input is not text, and the null pointer must not be read.
  EXPECT_FALSE(LooksLikeText(nullptr, 0));
  // Only 15 bytes long, so a single one counted as control would be over six percent. Tab, line
  // feed, form feed, carriage return and the two bytes of é must therefore all pass.
  const std::vector<uint8_t> ok = Bytes("tab\tlf\nff\fcr\r\xC3\xA9");
  EXPECT_TRUE(LooksLikeText(ok.data(), ok.size()));
}

TEST(Statistics, LargeBuffersAreSampledInSixteenWindows) {
  // 1 MiB of text with binary bytes only between the sampled windows.
  const uint64_t n = 1 << 20;
  std::vector<uint8_t> buf(n, 'a');
  // Sixteen windows of 4096 bytes start at multiples of step, here 1044480 / 15 = 69632. The last
  // starts at 1044480 and ends exactly at n.
  const uint64_t step = (n - 4096) / 15;
  // Zeroes 65536 bytes, over six percent of the buffer, so a scan of everything would refuse it.
  for (uint64_t i = 4096; i < step; ++i) buf[i] = 0;
  EXPECT_TRUE(LooksLikeText(buf.data(), n));
  // 1000 of the 65536 sampled bytes are about 1.5 percent, enough to cross the limit.
  for (uint64_t i = 15 * step; i < 15 * step + 1000; ++i) buf[i] = 0;  // inside the last window
  EXPECT_FALSE(LooksLikeText(buf.data(), n));
}

TEST(ClassifyBytes, ExtensionThenMagicThenStatistics) {
  // Starts at a value that none of the calls below should report, so the first check proves that
  // it was written.
  ClassSource source = ClassSource::kMembers;
  const std::vector<uint8_t> mz = Bytes("MZ rest");
  // The extension wins although the bytes carry an executable's signature; the same bytes named
  // "a" fall through to the signature.
  EXPECT_EQ(ClassifyBytes("a.txt", mz.data(), mz.size(), &source), ContentClass::kText);
  EXPECT_EQ(source, ClassSource::kExtension);
  EXPECT_EQ(ClassifyBytes("a", mz.data(), mz.size(), &source), ContentClass::kExecutable);
  EXPECT_EQ(source, ClassSource::kMagic);
  const std::vector<uint8_t> text = Bytes("plain words");
  EXPECT_EQ(ClassifyBytes("README", text.data(), text.size(), &source), ContentClass::kText);
  EXPECT_EQ(source, ClassSource::kScan);
  EXPECT_EQ(ClassifyBytes("empty", nullptr, 0, &source), ContentClass::kBinary);
  EXPECT_EQ(source, ClassSource::kScan);
  // The source output is optional.
  EXPECT_EQ(ClassifyBytes("empty", nullptr, 0, nullptr), ContentClass::kBinary);
}

// A tar writer for the tests: ustar headers with octal fields.
class TarBuilder {
 public:
  // Appends one member: a header block, the data, and zeros up to the next multiple of 512. No
  // end-of-archive blocks are written, so a walk ends where the bytes end.
  void Add(const std::string& name, char type, const std::vector<uint8_t>& data) {
    uint8_t h[512] = {};
    // A name of 100 bytes fills the field with no NUL, and a longer one is cut.
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", 0644);
    std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011llo", static_cast<unsigned long long>(data.size()));
    h[156] = static_cast<uint8_t>(type);
    // The literal is split so that the zeros of the version are not read as part of the octal
    // escape \0.
    std::memcpy(h + 257, "ustar\0" "00", 8);
    // Must come after all other fields are set, since the sum covers the whole header.
    Seal(h);
    bytes.insert(bytes.end(), h, h + 512);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // For example, 512 + 600 = 1112 bytes grow to 1536; a size that is already a multiple stays.
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
  }
  // Sums the header with the checksum field taken as spaces, then stores the result there. Any
  // test that edits a header calls it again when the edit itself should not break the checksum.
  static void Seal(uint8_t* h) {
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += h[i];
    std::snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);  // six digits, NUL, then space
    h[155] = ' ';
  }
  // The returned reader keeps a pointer to this builder, which must outlive it, and sees later
  // changes to bytes.
  ContentReader Reader() const {
    return [this](uint64_t off, uint8_t* dst, uint64_t n) {
      // Subtracting instead of adding off and n keeps a huge request from wrapping round and
      // passing.
      if (off > bytes.size() || n > bytes.size() - off) return false;
      std::memcpy(dst, bytes.data() + off, n);
      return true;
    };
  }
  std::vector<uint8_t> bytes;
};

TEST(Tar, HeaderChecksumRule) {
  TarBuilder tar;
  tar.Add("file.c", '0', Bytes("int x;"));
  EXPECT_TRUE(IsTarHeader(tar.bytes.data(), tar.bytes.size()));
  EXPECT_FALSE(IsTarHeader(tar.bytes.data(), 511));
  std::vector<uint8_t> h(tar.bytes.begin(), tar.bytes.begin() + 512);
  std::memset(h.data() + 148, ' ', 8);  // checksum field all spaces
  EXPECT_FALSE(IsTarHeader(h.data(), 512));
  h = std::vector<uint8_t>(tar.bytes.begin(), tar.bytes.begin() + 512);
  h[0] = 0;  // an empty name never passes
  // With the sum right again, the empty name is the only reason left to refuse the header.
  TarBuilder::Seal(h.data());
  EXPECT_FALSE(IsTarHeader(h.data(), 512));
  h = std::vector<uint8_t>(tar.bytes.begin(), tar.bytes.begin() + 512);
  // Byte 20 lies in the name field after "file.c" and goes from 0 to 1, so the true sum is one
  // above the stored one.
  h[20] ^= 1;  // a changed byte breaks the sum
  EXPECT_FALSE(IsTarHeader(h.data(), 512));
}

// Members are weighed by their bytes: 3000 of code beat 1000 of JPEG. At 2000 each the result is
// kCompressed although the code member comes first, so order in the archive does not settle a tie.
// The text flag stays true even when another class wins.
TEST(Tar, SourceWithAJpegIsCodeAndATieKeepsTheLowerClass) {
  TarBuilder a;
  a.Add("src/main.c", '0', std::vector<uint8_t>(3000, 'x'));
  a.Add("img/photo.jpg", '0', std::vector<uint8_t>(1000, 0xFF));
  ContentClass kind = ContentClass::kBinary;
  bool text = false;
  ASSERT_TRUE(ClassifyTarMembers(a.bytes.size(), a.Reader(), &kind, &text));
  EXPECT_EQ(kind, ContentClass::kCode);
  EXPECT_TRUE(text);

  TarBuilder b;
  b.Add("src/main.c", '0', std::vector<uint8_t>(2000, 'x'));
  b.Add("img/photo.jpg", '0', std::vector<uint8_t>(2000, 0xFF));
  ASSERT_TRUE(ClassifyTarMembers(b.bytes.size(), b.Reader(), &kind, &text));
  EXPECT_EQ(kind, ContentClass::kCompressed);
  EXPECT_TRUE(text);
}

TEST(Tar, LongNameReachesTheNextFileAndContentDecidesUnnamedMembers) {
  TarBuilder tar;
  std::vector<uint8_t> long_name = Bytes("deep/path/library.so");
  long_name.push_back(0);
  // The name applies to the next file; the directory entry in between must not use it up.
  tar.Add("././@LongLink", 'L', long_name);
  tar.Add("deep/", '5', {});
  // The header's own name has no extension, so only the long name's ".so" makes these 5000 bytes
  // executable. They far outweigh the 16 bytes of "noext".
  tar.Add("deep/path/truncated-name", '0', std::vector<uint8_t>(5000, 0x90));
  tar.Add("noext", '0', Bytes("MZ and then some"));  // classified by its signature
  ContentClass kind = ContentClass::kText;
  bool text = true;
  ASSERT_TRUE(ClassifyTarMembers(tar.bytes.size(), tar.Reader(), &kind, &text));
  EXPECT_EQ(kind, ContentClass::kExecutable);
  EXPECT_FALSE(text);
}

// Neither member has bytes to weigh, despite the .txt name. On failure the class is left as it
// was, but the text flag is still reset to false.
TEST(Tar, DirectoriesAndEmptyFilesAloneDecideNothing) {
  TarBuilder tar;
  tar.Add("dir/", '5', {});
  tar.Add("dir/empty.txt", '0', {});
  ContentClass kind = ContentClass::kMedia;
  bool text = true;
  EXPECT_FALSE(ClassifyTarMembers(tar.bytes.size(), tar.Reader(), &kind, &text));
  EXPECT_FALSE(text);
  EXPECT_EQ(kind, ContentClass::kMedia);
}

TEST(Tar, SizesBeyondTheDataEndTheWalk) {
  TarBuilder tar;
  tar.Add("a.txt", '0', std::vector<uint8_t>(600, 'a'));
  // Larger than a.txt, so it would win with kExecutable if it were counted.
  tar.Add("b.exe", '0', std::vector<uint8_t>(700, 'b'));
  // Claim the second member is huge: the walk stops before it, so only a.txt counts.
  uint8_t* h = tar.bytes.data() + 1536;  // after a.txt's header and padded data
  // The largest size that eleven octal digits can hold, one byte below 8 GiB.
  std::snprintf(reinterpret_cast<char*>(h + 124), 12, "%011llo", 077777777777ull);
  // Resealed so that the header passes its checksum and the size alone stops the walk.
  TarBuilder::Seal(h);
  ContentClass kind = ContentClass::kBinary;
  ASSERT_TRUE(ClassifyTarMembers(tar.bytes.size(), tar.Reader(), &kind, nullptr));
  EXPECT_EQ(kind, ContentClass::kText);
  // A base-256 size far beyond the total as well.
  h[124] = 0x80;
  // Sets the low 64 bits of the 12-byte field, so adding this size to a position in 64 bits would
  // wrap round.
  std::memset(h + 128, 0xFF, 8);
  TarBuilder::Seal(h);
  ASSERT_TRUE(ClassifyTarMembers(tar.bytes.size(), tar.Reader(), &kind, nullptr));
  EXPECT_EQ(kind, ContentClass::kText);
  // An empty reader reads nothing.
  EXPECT_FALSE(ClassifyTarMembers(tar.bytes.size(), ContentReader(), &kind, nullptr));
}

}  // namespace
}  // namespace kzel
