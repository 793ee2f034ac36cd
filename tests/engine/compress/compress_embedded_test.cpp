// The embedded-stream stage end to end: which files are searched, what
// their stream parts are called, and archives of zip, jar, docx, .tar.gz,
// png, pdf and git files that extract byte-identical at every tier, with
// the stage's switches and member de-duplication of repeated containers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "compress_fixtures.hpp"
#include "compress_run_fixtures.hpp"
#include "engine/compress/compress_embedded.hpp"
#include "rebuild/deflate_fixtures.hpp"
#include "support/test_data.hpp"

namespace kzel::test {
namespace {

using Vec = std::vector<uint8_t>;

// Checks the stage that finds compressed streams inside files and stores their contents as parts
// of their own. The first tests call its name and size rules directly; the later ones compress
// whole trees and compare recipes, part entries, extracted bytes or complete archives.
// ContainerTree is the common input, built from hand-made containers. Two tests go beyond
// generated input: one runs installed tools in a temporary folder, the other reads a committed
// archive, which ties the contents of ContainerTree to that file.
TEST(EmbeddedNames, GzipAndGitObjectNames) {
  const struct {
    const char* name;
    bool gzip, git;
  } kCases[] = {
      {"a.GZ", true, false},
      {"file.TAR.GZ", true, false},
      {"x.tgz", true, false},
      {"y.svgz", true, false},
      {"dir.gz/file", false, false},
      {"objects/ab/0123456789abcdef0123456789abcdef012345", false, true},
      {"ab\\0123456789ABCDEF0123456789abcdef012345", false, true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd", false, true},
      {"xab/0123456789abcdef0123456789abcdef012345", false, false},
      {"objects/ab/0123456789abcdef0123456789abcdef01234", false, false},
      {"objects/ag/0123456789abcdef0123456789abcdef012345", false, false},
      {"a/0123456789abcdef0123456789abcdef012345", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsGzipName(c.name), c.gzip) << c.name;
    EXPECT_EQ(IsGitObjectName(c.name), c.git) << c.name;
  }
}

TEST(EmbeddedNames, CandidatesBySizeAndName) {
  const auto entry = [](const char* name, uint64_t size) {
    Entry e;
    e.name = name;
    e.size = size;
    return e;
  };
  // Both ends of each size range are tried. A gzip file counts from 18 bytes, the length of a bare
  // header (10) and trailer (8); a zip counts from 1024 bytes up to and including 1 GiB. The png
  // flag admits png files only and does nothing for notes.txt.
  const struct {
    Entry e;
    bool png, candidate;
  } kCases[] = {
      {entry("a.GZ", 18), false, true},
      {entry("a.GZ", 17), false, false},
      {entry("c.zip", 1023), false, false},
      {entry("c.zip", 1024), false, true},
      {entry("c.zip", 1ull << 30), false, true},
      {entry("c.zip", (1ull << 30) + 1), false, false},
      {entry("doc.DOCX", 5000), false, true},
      {entry("p.png", 5000), false, false},
      {entry("p.png", 5000), true, true},
      {entry("notes.txt", 5000), true, false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsStreamCandidate(c.e, c.png), c.candidate) << c.e.name << c.e.size;
  Entry copy = entry("c.zip", 5000);
  // Index 0 is a real target, so a check for a nonzero duplicate_of would miss this copy.
  copy.duplicate_of = 0;
  EXPECT_FALSE(IsStreamCandidate(copy, false));
}

// "gzip content" is the name of a part whose stream carries none, and it is then replaced by one
// derived from the file: .tgz becomes .tar, .svgz becomes .svg and .gz is dropped. A name found in
// the stream wins over the file's, and a file without a gzip ending, such as a.zip, leaves the
// general name in place.
TEST(EmbeddedNames, PartNames) {
  EXPECT_EQ(StreamPartName("dir/x.tgz", "gzip content"), "dir/x.tar");
  EXPECT_EQ(StreamPartName("y.svgz", "gzip content"), "y.svg");
  EXPECT_EQ(StreamPartName("z.gz", "gzip content"), "z");
  EXPECT_EQ(StreamPartName("z.gz", "inner.txt"), "inner.txt");
  EXPECT_EQ(StreamPartName("a.zip", "gzip content"), "gzip content");
}

// A file that cannot be opened gives an empty result rather than an error, so a caller that needs
// the file must check for that.
Vec ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Vec TarOf(const std::vector<std::pair<std::string, Vec>>& files) {
  Vec tar;
  for (const auto& [name, data] : files) AppendTarFile(&tar, name, data);
  EndTar(&tar);
  return tar;
}

// Follows git's loose object format: the type, the content's size in decimal, a NUL and the
// content, all deflated as one stream. For 100 bytes of content the stream unpacks to "blob 100",
// the NUL and the content, 109 bytes. The NUL is pushed by hand because the text does not bring
// its own.
Vec LooseObject(const Vec& content) {
  Vec whole = Bytes("blob " + std::to_string(content.size()));
  whole.push_back(0);
  Append(&whole, content);
  return Deflated(whole, {1, 8, 15, true});
}

// One file of every container the finder knows, with streams zlib
// reproduces, one it does not (filtered strategy), and plain files.
Tree ContainerTree() {
  Tree t;
  const Vec doc = TextBytes(40000, 1), sheet = TextBytes(30000, 2);
  Vec docx;
  Append(&docx, ZipLocal({"[Content_Types].xml", TextBytes(2000, 3)}));
  Append(&docx, ZipLocal({"word/document.xml", doc}));
  Append(&docx, ZipLocal({"media/image1.bin", RandomBytes(3000, 4), 0}));
  Append(&docx, ZipLocal({"word/styles.xml", sheet}, {6, 8, 15, false, Z_FILTERED}));
  // The tail is as long as a zip end record without a comment but is all zeros, so it leads to no
  // directory; the file is still expected to be rebuilt.
  docx.resize(docx.size() + 22, 0);
  t.AddFile("office/report.docx", docx);
  Vec jar;
  // Each member differs in seed and length, 6000 to 6300 bytes, so none is a duplicate of another.
  // RecipeSegments counts on there being four.
  for (int i = 0; i < 4; ++i) {
    Append(&jar, ZipLocal({"org/x/C" + std::to_string(i) + ".class", TextBytes(6000 + 100 * i, 10 + i)},
                          {9, 8, 15}));
  }
  t.AddFile("lib/app.jar", jar);
  t.AddFile("src/code.tar.gz",
            GzipMember(TarOf({{"a.c", TextBytes(8000, 20)}, {"b.h", TextBytes(3000, 21)}}), "code.tar"));
  // The two sizes split this png's stream into the three chunks that RecipeSegments expects.
  t.AddFile("img/a.png", Png(TextBytes(20000, 30), {500, 700}));
  t.AddFile("img/b.png", Png(TextBytes(9000, 31), {}));
  Vec pdf = Bytes("%PDF-1.4\n1 0 obj\n<< >>\nstream\r\n");
  Append(&pdf, Deflated(TextBytes(12000, 40), {6, 8, 15, true}));
  // The first stream keyword ends in CR LF and the second in LF alone, so both line ends are
  // covered. Neither object states a length for its stream.
  AppendText(&pdf, "\nendstream\nendobj\n2 0 obj\nstream\n");
  Append(&pdf, Deflated(TextBytes(7000, 41), {6, 8, 15, true}));
  AppendText(&pdf, "\nendstream\nendobj\n%%EOF\n");
  t.AddFile("docs/manual.pdf", pdf);
  t.AddFile(".git/objects/ab/0123456789abcdef0123456789abcdef012345", LooseObject(TextBytes(5000, 50)));
  t.AddFile(".git/objects/cd/0123456789abcdef0123456789abcdef012345", LooseObject(TextBytes(100, 51)));
  // This file must stay the last one added: FailedRunGivesTheEntriesBack cuts the last content
  // short and looks for this name in the error.
  t.AddFile("notes.txt", TextBytes(10000, 60));
  return t;
}

TEST(EmbeddedStreams, ContainersExtractByteIdenticalAtEveryTier) {
  Tree tree = ContainerTree();
  for (const char* tier : {"fast", "balanced", "max", "supermax"}) {
    // Two files are left out on purpose: notes.txt is no container, and the git object under cd/,
    // with only 100 bytes of content, is expected to be stored whole.
    std::set<std::string> expected = {"office/report.docx", "lib/app.jar", "src/code.tar.gz",
                                      "docs/manual.pdf",
                                      ".git/objects/ab/0123456789abcdef0123456789abcdef012345"};
    // The png files are rebuilt only at tiers that ask for it, so the expectation is taken from
    // the tier table instead of being fixed per name.
    if (FindTier(tier)->png_streams) expected.insert({"img/a.png", "img/b.png"});
    ExpectTierRebuilds(tree, tier, expected);
  }
}

TEST(EmbeddedStreams, ArchiveDoesNotDependOnThreads) {
  Tree tree = ContainerTree();
  std::string error;
  const Vec one = CompressAt(tree, "balanced", 1, &error);
  ASSERT_FALSE(one.empty()) << error;
  // Whole archives are compared, so the order of parts and recipes must not depend on which thread
  // finishes first.
  EXPECT_EQ(CompressAt(tree, "balanced", 8, &error), one);
  EXPECT_TRUE(ExtractMatches(tree, one, 1, &error)) << error;
}

// The png's stream lies in three chunks: one stream segment, then a
// literal gap and a continuation per further chunk.  The .tar.gz gets a
// recipe of its own with the tar's members listed.
TEST(EmbeddedStreams, RecipeSegments) {
  Tree tree = ContainerTree();
  std::string error;
  ArchiveInfo info;
  ASSERT_FALSE(CompressAt(tree, "max", 2, &error, &info).empty()) << error;
  // RecipeKinds also checks that the segment sizes of each recipe add up to the size of its file.
  for (const auto& [name, kinds] : RecipeKinds(tree, info)) {
    if (name == "img/a.png") { EXPECT_EQ(kinds, (std::vector<int>{0, 1, 0, 3, 0, 3, 0})) << name; }
    if (name == "src/code.tar.gz") { EXPECT_EQ(kinds, (std::vector<int>{0, 4, 0})) << name; }
    // Each member gives a literal header and a stream. The jar ends right after its fourth stream,
    // with no directory behind it, so no literal closes the list.
    if (name == "lib/app.jar") { EXPECT_EQ(kinds, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1})) << name; }
  }
  // The bare name shows that it came from the gzip header: derived from the file's name it would
  // keep the folder and read src/code.tar.
  bool tar_part = false;
  for (const Entry& e : info.entries) tar_part |= e.is_part && e.name == "code.tar";
  EXPECT_TRUE(tar_part);
  // The caller's entries come back as they went in: no parts, no marks.
  ASSERT_EQ(tree.entries.size(), tree.contents.size());
  for (const Entry& e : tree.entries) EXPECT_FALSE(e.has_parts || e.is_part) << e.name;
}

TEST(EmbeddedStreams, FailedRunGivesTheEntriesBack) {
  Tree tree = ContainerTree();
  Tree shorter = tree;
  // The entry still says 10000 bytes while only 10 can be read, which makes the run fail at this
  // file.
  shorter.contents.back().resize(10);  // the reader fails on the last file
  MemoryReader reader(&shorter.contents);
  Settings settings;
  settings.tier = FindTier("balanced");
  MemoryArchive archive;
  std::string error;
  EXPECT_FALSE(Compress(shorter.entries, reader, settings, archive, nullptr, &error));
  EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;  // after the parts were made
  // Parts are entries too, so an equal count shows that those added during the run were taken out
  // again.
  ASSERT_EQ(shorter.entries.size(), tree.entries.size());
  for (const Entry& e : shorter.entries) EXPECT_FALSE(e.has_parts || e.is_part) << e.name;
}

TEST(EmbeddedStreams, SwitchesTurnTheStageOff) {
  Tree tree = ContainerTree();
  std::string error;
  {
    DeveloperKnobs off;
    // The tree is full of containers, so an empty recipe list can only come from the switch; the
    // archive must still extract.
    off.no_deflate = true;
    ArchiveInfo info;
    const Vec archive = CompressAt(tree, "balanced", 2, &error, &info, off);
    ASSERT_FALSE(archive.empty()) << error;
    EXPECT_TRUE(info.recipes.empty());
    EXPECT_TRUE(ExtractMatches(tree, archive, 2, &error)) << error;
  }
  {
    // Without reconstruction data the streams zlib reproduces still count.
    DeveloperKnobs off;
    off.no_preflate = true;
    ArchiveInfo info;
    const Vec archive = CompressAt(tree, "balanced", 2, &error, &info, off);
    ASSERT_FALSE(archive.empty()) << error;
    EXPECT_TRUE(RebuiltNames(tree, info).count("lib/app.jar"));
    EXPECT_TRUE(ExtractMatches(tree, archive, 2, &error)) << error;
  }
}

// The engine reads no variable of the environment: knobs a user's shell
// happens to carry change nothing in an archive.
TEST(EmbeddedStreams, KnobVariablesInTheEnvironmentChangeNothing) {
  Tree tree = ContainerTree();
  std::string error;
  ArchiveInfo info;
  const Vec plain = CompressAt(tree, "balanced", 2, &error, &info);
  ASSERT_FALSE(plain.empty()) << error;
  // Without this the comparison would prove little: if no stream were rebuilt anyway, an obeyed
  // KZEL_NO_DEFLATE could leave the archive unchanged.
  ASSERT_FALSE(info.recipes.empty());
  const char* const names[] = {"KZEL_NO_DEFLATE", "KZEL_NO_PREFLATE", "KZEL_NO_STREAM_REBUILD",
                               "KZEL_NO_GROUP",   "KZEL_NO_ORDER",    "KZEL_NO_MATHCODEC",
                               "KZEL_PLAIN_TABLES", "KZEL_MATH_NO_STREAMS", "ZELBIN_CM_BITS",
                               "ZELBIN_CM_CTX"};
  for (const char* name : names) setenv(name, "1", 1);
  ArchiveInfo again;
  const Vec with = CompressAt(tree, "balanced", 2, &error, &again);
  // The variables are cleared before the checks, so they do not reach later tests in the same
  // process.
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(with, plain);
  EXPECT_EQ(again.recipes.size(), info.recipes.size());
}

TEST(EmbeddedStreams, InputsWithoutStreamsKeepTheirArchiveBytes) {
  Tree plain;
  plain.AddFile("a.txt", TextBytes(30000, 1));
  plain.AddFile("b.zip", RandomBytes(5000, 2));  // a candidate without streams
  std::string error;
  const Vec with = CompressAt(plain, "balanced", 2, &error);
  DeveloperKnobs off;
  off.no_deflate = true;
  // With 5000 bytes and a .zip name, b.zip passes the candidate rule and is searched. A search
  // that finds nothing must leave no trace, so the bytes equal those made with the stage off.
  EXPECT_EQ(CompressAt(plain, "balanced", 2, &error, nullptr, off), with);
}

// Counts occurrences anywhere in the text, not only at line starts. The search resumes one
// character after each hit, so overlapping matches count as well: "aa" is found twice in "aaa".
size_t Lines(const std::string& text, const std::string& start) {
  size_t n = 0;
  for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) ++n;
  return n;
}

// Repeated jars share their members as duplicate parts; .tar.gz files
// holding the same large member share it through member de-duplication.
TEST(EmbeddedStreams, RepeatedContainersShrink) {
  Tree tree;
  const Vec shared = TextBytes(200000, 70);
  Vec jar_a, jar_b;
  Append(&jar_a, ZipLocal({"lib/Shared.class", shared}));
  Append(&jar_a, ZipLocal({"a/Only.class", TextBytes(3000, 71)}));
  Append(&jar_b, ZipLocal({"lib/Shared.class", shared}));
  Append(&jar_b, ZipLocal({"b/Only.class", TextBytes(4000, 72)}));
  tree.AddFile("one/app.jar", jar_a);
  tree.AddFile("two/app.jar", jar_b);
  const Vec member = TextBytes(150000, 80);
  tree.AddFile("x/first.tar.gz", GzipMember(TarOf({{"data.bin", member}, {"a.txt", TextBytes(2000, 81)}})));
  // The shared member comes first in one tar and after b.txt in the other, so the two tars differ
  // from their first byte and only a comparison by member can find it.
  tree.AddFile("y/second.tar.gz", GzipMember(TarOf({{"b.txt", TextBytes(3000, 82)}, {"data.bin", member}})));
  std::string error, lines;
  ArchiveInfo info;
  Vec archive;
  {
    DeveloperKnobs debug;
    // The knob makes the run report its member matches on stderr, which is captured around this
    // one call and counted below.
    debug.member_debug = true;
    testing::internal::CaptureStderr();
    archive = CompressAt(tree, "balanced", 2, &error, &info, debug);
    lines = testing::internal::GetCapturedStderr();
  }
  ASSERT_FALSE(archive.empty()) << error;
  EXPECT_TRUE(ExtractMatches(tree, archive, 2, &error)) << error;
  EXPECT_GE(Lines(lines, "members: parent"), 2u) << lines;
  DeveloperKnobs off;
  off.no_deflate = true;
  const Vec plain = CompressAt(tree, "balanced", 2, &error, nullptr, off);
  ASSERT_FALSE(plain.empty()) << error;
  // The archive must take less than half of what the same files need with the stage off.
  EXPECT_LT(archive.size() * 2, plain.size()) << archive.size() << " vs " << plain.size();
}

// Files made by the real tools (git's objects loose and packed, tar with
// gzip, 7-Zip's zip and gzip) extract byte-identical at every tier, whether
// zlib parameters reproduce their streams or not.
TEST(EmbeddedStreams, FilesOfRealToolsExtractByteIdentical) {
  // The shell returns nonzero if a tool cannot be found, and the test is then skipped rather than
  // failed.
  if (std::system("command -v git tar gzip 7zz > /dev/null 2>&1") != 0) GTEST_SKIP() << "a tool is missing";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kzel-embedded-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "src");
  for (int i = 0; i < 6; ++i) {
    const Vec text = TextBytes(3000 + 900 * i, 90 + i);
    std::ofstream(dir / "src" / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
  }
  const std::string d = dir.string();
  // The steps are joined by && so that a failure shows in the exit code checked below. The loose
  // objects are copied before git gc packs them, which gives the tree both forms. The identity is
  // passed on the command line because a commit needs one even where none is configured. The zip
  // is named doc.docx, an ending the candidate rule accepts.
  const std::string script =
      "cd '" + d + "' && git init -q repo && cp src/* repo/ && cd repo && git add . && "
      "git -c user.name=t -c user.email=t@t commit -qm one && cp -r .git/objects ../loose && "
      "git gc -q && cp -r .git/objects ../packed && cd .. && rm -rf repo && "
      "tar czf src.tar.gz src && 7zz a -tzip -bd -bb0 doc.docx src > /dev/null && "
      "7zz a -tgzip -bd -bb0 f0.txt.gz src/f0.txt > /dev/null";
  ASSERT_EQ(std::system(script.c_str()), 0);
  Tree tree;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    if (!item.is_regular_file()) continue;
    tree.AddFile(std::filesystem::relative(item.path(), dir).string(), ReadBytes(item.path().string()));
  }
  for (const char* tier : {"fast", "balanced", "max", "supermax"}) {
    SCOPED_TRACE(tier);
    std::string error;
    ArchiveInfo info;
    const Vec archive = CompressAt(tree, tier, 4, &error, &info);
    ASSERT_FALSE(archive.empty()) << error;
    // What the tools write can differ between machines, so no exact set of rebuilt files is asked
    // for, only that at least one has a recipe.
    EXPECT_FALSE(info.recipes.empty());
    EXPECT_TRUE(ExtractMatches(tree, archive, 4, &error)) << error;
  }
  std::filesystem::remove_all(dir);
}

std::string DataPath(const char* file) { return std::string(KZEL_TEST_DATA) + "/engine/compress/data/" + file; }

// Archives made with re-created streams must extract forever: a committed
// archive of the container tree (zip, jar and pdf streams by zlib
// parameters, a git object and a .tar.gz by stream recipes, png chunks by
// continuations) is read back with today's code.  KZEL_WRITE_FIXTURES
// writes it anew (only with a reason: old archives stay as they are).
TEST(EmbeddedStreams, ReferenceArchiveExtracts) {
  Tree tree = ContainerTree();
  const std::string path = DataPath("containers.zel");
  if (std::getenv("KZEL_WRITE_FIXTURES")) {
    std::string error;
    // The max tier is used because the reference has to hold png continuations too.
    const Vec made = CompressAt(tree, "max", 1, &error);
    ASSERT_FALSE(made.empty()) << error;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(made.data()),
                                                static_cast<std::streamsize>(made.size()));
  }
  const Vec stored = ReadBytes(path);
  ASSERT_FALSE(stored.empty()) << path;
  MemoryArchive archive(stored);
  ArchiveTables tables;
  std::string error;
  ASSERT_TRUE(ReadArchive(archive, &tables, &error)) << error;
  std::set<int> kinds;
  for (const Recipe& r : tables.recipes) {
    for (const Segment& s : r.segments) kinds.insert(SegmentKind(s));
  }
  // The committed file must still hold literals (0), streams by zlib parameters (1), continuations
  // (3) and stream recipes (4); otherwise extracting it would no longer cover all these forms.
  EXPECT_EQ(kinds, (std::set<int>{0, 1, 3, 4}));
  // The stored bytes are compared with a tree generated now, so a change to ContainerTree or to
  // the generators it calls would make this fail even if the reader is unchanged.
  for (const int threads : {1, 4}) EXPECT_TRUE(ExtractMatches(tree, stored, threads, &error)) << error;
}

}  // namespace
}  // namespace kzel::test
