// Gzip files member by member (all or nothing) and the tar listing of
// their decoded bytes.
#include <gtest/gtest.h>

#include "deflate_fixtures.hpp"
#include "rebuild/deflate_finder.hpp"

namespace kzel {
namespace {

using namespace test;
using Vec = std::vector<uint8_t>;
using Candidates = std::vector<StreamCandidate>;

// Handed straight to ScanGzipMembers by the cancel test; Scan takes no minimum of its own.
constexpr size_t kMin = 1024;

Candidates Scan(const Vec& file) { return FindIn(file); }

TEST(GzipMembers, TwoMembersAndTheirPlaces) {
  const Vec a = TextBytes(5000, 1), b = TextBytes(7000, 2);
  const Vec first = GzipMember(a), second = GzipMember(b, "b.txt");
  Vec file = first;
  Append(&file, second);
  const Candidates found = Scan(file);
  ASSERT_EQ(found.size(), 2u);
  // The offset is that of the deflate data, not of the member: a gzip header without optional
  // fields takes 10 bytes.
  EXPECT_EQ(found[0].offset, 10u);
  EXPECT_EQ(found[0].label, "gzip content");
  EXPECT_EQ(found[1].label, "b.txt");
  // Between the two deflate streams lie the first member's trailer (CRC-32 and length, 8 bytes),
  // the second's fixed header (10) and its name "b.txt" with the closing NUL (6).
  EXPECT_EQ(found[1].offset, found[0].offset + found[0].length + 8 + 10 + 6);
  EXPECT_EQ(found[0].decoded, a);
  EXPECT_EQ(found[1].decoded, b);
}

// Each case alters one thing in a member that is otherwise found, or builds a broken header by
// hand. A count of 0 means that the whole file yields nothing, even where an intact member comes
// first.
TEST(GzipMembers, HeaderFieldsAndRefusals) {
  const Vec a = TextBytes(5000, 1);
  const Vec good = GzipMember(a);
  // Optional fields: extra, comment and header CRC.
  Vec fields = {0x1F, 0x8B, 8, 0x04 | 0x10 | 0x02, 0, 0, 0, 0, 0, 3, 3, 0, 'x', 'y', 'z', 'c', 0};
  // The header CRC covers every header byte before it and is stored as the low 16 bits of the
  // CRC-32, so it has to be computed before anything is appended.
  const uint32_t crc = Crc32(fields);
  Vec with_fields = fields;
  PutLe(&with_fields, crc & 0xFFFF, 2);
  // Skips the plain 10-byte header of the good member and keeps its deflate data and trailer.
  with_fields.insert(with_fields.end(), good.begin() + 10, good.end());
  Vec bad_hcrc = with_fields;
  // The fields above take 17 bytes (10 fixed, 2 for the extra length, 3 extra, 2 of comment), so
  // index 17 is the first byte of the header CRC.
  bad_hcrc[17] ^= 1;
  Vec bad_crc = good, bad_size = good, reserved = good, method = good;
  // The trailer's last 8 bytes are the CRC-32 and then the length, so size - 8 hits the first and
  // size - 4 the second.
  bad_crc[bad_crc.size() - 8] ^= 1;
  bad_size[bad_size.size() - 4] ^= 1;
  reserved[3] = 0x20;
  method[2] = 7;
  Vec trailing_zeros = good;
  trailing_zeros.resize(trailing_zeros.size() + 100, 0);
  Vec short_member = good;
  // Right magic and method, but 5 bytes cannot hold a 10-byte header. Unlike the zeros above, this
  // voids the good member in front of it.
  short_member.insert(short_member.end(), {0x1F, 0x8B, 8, 0, 0});
  // An overlong name does not refuse the member; the label falls back to the one for unnamed
  // content.
  Vec long_name = GzipMember(a, std::string(5000, 'n'));
  Vec no_nul = {0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b'};
  const struct {
    const char* what;
    Vec file;
    size_t found;
    const char* label;
  } kCases[] = {
      {"extra, comment and header CRC", with_fields, 1, "gzip content"},
      {"wrong header CRC", bad_hcrc, 0, nullptr},
      {"wrong CRC-32", bad_crc, 0, nullptr},
      {"wrong length", bad_size, 0, nullptr},
      {"reserved flag", reserved, 0, nullptr},
      {"method 7", method, 0, nullptr},
      {"trailing zeros", trailing_zeros, 1, "gzip content"},
      {"a short member after the last", short_member, 0, nullptr},
      {"name of 5000 bytes", long_name, 1, "gzip content"},
      {"name without its end", no_nul, 0, nullptr},
      {"a small member only", GzipMember(TextBytes(100, 1)), 0, nullptr},
  };
  for (const auto& c : kCases) {
    const Candidates found = Scan(c.file);
    ASSERT_EQ(found.size(), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(found[0].label, c.label) << c.what;
    }
  }
}

TEST(GzipMembers, CancelAndTooManyMembers) {
  const Vec good = GzipMember(TextBytes(5000, 1));
  std::atomic<bool> cancel{true};
  Candidates out;
  EXPECT_FALSE(ScanGzipMembers(good.data(), good.size(), kMin, &out, &cancel));
  // 16,384 members are walked; one more voids the file.
  const Vec empty_member = GzipMember({});
  Vec many = good;
  // The good member is the first, so starting at 1 brings the total to exactly 16,384. The empty
  // members count towards the limit but are not reported, which leaves one candidate.
  for (int i = 1; i < 16384; ++i) Append(&many, empty_member);
  EXPECT_EQ(Scan(many).size(), 1u);
  Append(&many, empty_member);
  EXPECT_TRUE(Scan(many).empty());
}

// Each member decodes to 600 MiB, below the limit by itself; the two together make 1200 MiB. The
// limit therefore applies to the sum over the file.
TEST(GzipMembers, MoreThanOneGibibyteInAllYieldsNothing) {
  if (!std::getenv("KZEL_SLOW_TESTS")) GTEST_SKIP() << "KZEL_SLOW_TESTS is not set";
  const Vec zeros(600u << 20, 0);
  Vec file = GzipMember(zeros, "", {1, 8, 15});
  Append(&file, file);
  EXPECT_TRUE(Scan(file).empty());
}

// Leaves out the closing zero blocks so that RegularFiles can list the archive with and without
// them. The folder sits between two files to show that its header takes up space but gives no
// member.
Vec ThreeFilesAndAFolder() {
  Vec tar;
  AppendTarFile(&tar, "docs/a.txt", TextBytes(700, 1));
  Append(&tar, TarHeader("docs/sub/", 0, '5'));
  AppendTarFile(&tar, "b.bin", RandomBytes(1500, 2));
  AppendTarFile(&tar, "c.txt", TextBytes(10, 3));
  return tar;
}

TEST(TarListing, RegularFiles) {
  Vec tar = ThreeFilesAndAFolder();
  EndTar(&tar);
  const std::vector<TarMember> members = ListTarMembers(tar);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "docs/a.txt");
  EXPECT_EQ(members[0].offset, 512u);
  EXPECT_EQ(members[0].size, 700u);
  EXPECT_EQ(members[1].name, "b.bin");
  // The first header (512), 700 bytes of data padded to 1024, the folder's header (512) and
  // b.bin's own header (512) put its data at 2560.
  EXPECT_EQ(members[1].offset, 512u + 1024 + 512 + 512);
  EXPECT_EQ(members[2].size, 10u);
  EXPECT_TRUE(ListTarMembers(ThreeFilesAndAFolder()).empty()) << "no closing blocks";
  // The listing reaches the planner through the gzip walk.
  const Candidates found = Scan(GzipMember(tar, "x.tar"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].tarMembers.size(), 3u);
}

TEST(TarListing, NamesAndStart) {
  const Vec data = TextBytes(600, 4);
  const std::string long_name(200, 'L');
  Vec gnu;
  // The data of an 'L' entry is the name for a later entry. Here it passes over the folder and
  // replaces "short", and it is used up there, so "after" keeps its own name.
  AppendTarFile(&gnu, "././@LongLink", Bytes(long_name + '\0'), 'L');
  Append(&gnu, TarHeader("folder/", 0, '5'));
  AppendTarFile(&gnu, "short", data);
  AppendTarFile(&gnu, "after", data);
  EndTar(&gnu);
  Vec prefixed;
  Append(&prefixed, TarHeader("name.txt", data.size(), '0', "some/folder"));
  Append(&prefixed, data);
  // 600 bytes of data fill two blocks, so with the header the next entry starts at 1536.
  prefixed.resize(1024 + 512, 0);
  // Built without the ustar magic, so its prefix field must not become part of the name.
  Append(&prefixed, TarHeader("plain.txt", data.size(), '0', "ignored", false));
  Append(&prefixed, data);
  prefixed.resize(prefixed.size() + 512 - data.size() % 512, 0);
  EndTar(&prefixed);
  const struct {
    const char* what;
    Vec tar;
    std::vector<std::string> names;
  } kCases[] = {
      {"GNU long name across a folder", gnu, {long_name, "after"}},
      {"ustar prefix only with the magic", prefixed, {"some/folder/name.txt", "plain.txt"}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> names;
    for (const TarMember& m : ListTarMembers(c.tar)) names.push_back(m.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
  // One zero block before the first header is skipped, while two in a row already mark the end of
  // the archive and hide what follows.
  Vec at512(512, 0), at1024(1024, 0);
  Vec tar;
  AppendTarFile(&tar, "a", data);
  EndTar(&tar);
  Append(&at512, tar);
  Append(&at1024, tar);
  EXPECT_EQ(ListTarMembers(at512).size(), 1u);
  EXPECT_TRUE(ListTarMembers(at1024).empty());
}

TEST(TarListing, SizeFields) {
  // Writes the raw text into the 12-byte size field at offset 124 and then recomputes the
  // checksum, so that a refusal comes from the size and not from a stale checksum.
  const auto with_size = [](const char* field) {
    Vec tar;
    Vec h = TarHeader("a", 0);
    std::memset(h.data() + 124, 0, 12);
    std::memcpy(h.data() + 124, field, std::strlen(field));
    // The checksum is summed with its own 8 bytes taken as spaces, so they must be blanked before
    // the loop.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const uint8_t b : h) sum += b;
    // Six octal digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal.
    std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
    h[155] = ' ';
    Append(&tar, h);
    tar.resize(tar.size() + 1024, 0);  // room for small sizes' data
    EndTar(&tar);
    return ListTarMembers(tar).size();
  };
  // Octal 12 is 10 bytes, well within the 1024 bytes of room.
  EXPECT_EQ(with_size("00000000012"), 1u);
  EXPECT_EQ(with_size("   12 "), 1u);
  EXPECT_EQ(with_size("            "), 0u) << "only spaces";
  EXPECT_EQ(with_size("12 3"), 0u) << "a digit after the end";
  EXPECT_EQ(with_size("\x80\0\0\0\0\0\0\0\0\0\x02\0"), 0u) << "base-256";
  EXPECT_EQ(with_size("19"), 0u) << "not octal";
  // Eleven octal sevens are 8589934591 bytes, a valid number that reaches far beyond the archive.
  EXPECT_EQ(with_size("77777777777"), 0u) << "past the data";
}

}  // namespace
}  // namespace kzel
