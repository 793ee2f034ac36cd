// The foreign-archive reader over real archives: every format the reader
// takes, made by the field's tools or shipped as samples, and one table of
// the reader's edge cases (probe, naming, cleaning, duplicates, links,
// passwords, cancel, report fields).
#include <gtest/gtest.h>

#include <locale.h>

#include <algorithm>
#include <functional>

#include "engine/compress/compress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/foreign_walked.hpp"
#include "io/io_test_folder.hpp"
#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::File;
using test::Folder;
using test::HardLink;
using test::kNoPassword;
using test::RawMember;
using test::Special;
using test::SymLink;

// A small tree to archive: a.txt, d/b.txt and the empty folder d/e.
fs::path SmallTree(const fs::path& dir) {
  test::WriteFileBytes(dir / "src/a.txt", std::string("hello\n"));
  test::WriteFileBytes(dir / "src/d/b.txt", std::string("bee\n"));
  fs::create_directories(dir / "src/d/e");
  return dir / "src";
}

// Runs a tool that writes `name` from the small tree; the tool's arguments
// follow the output path.
fs::path ToolArchive(const fs::path& dir, const std::string& name,
                     std::vector<std::string> argv) {
  const fs::path src = SmallTree(dir);
  for (std::string& a : argv)
    if (a == "OUT") a = (dir / name).string();
  EXPECT_TRUE(test::RunTool(argv, src)) << argv[0] << " could not make " << name;
  return dir / name;
}

fs::path Bsdtar(const fs::path& dir, const std::string& name, std::vector<std::string> options) {
  std::vector<std::string> argv = {"bsdtar", "-c", "-f", "OUT"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"a.txt", "d"});
  return ToolArchive(dir, name, argv);
}

// A lone file compressed by a command that writes to standard output
// through a shell-free pipe: the tool compresses in place.
fs::path Compressed(const fs::path& dir, const std::string& name, const std::string& data,
                    std::vector<std::string> argv, const std::string& suffix) {
  const fs::path plain = dir / name;
  test::WriteFileBytes(plain, data);
  argv.push_back(plain.string());
  EXPECT_TRUE(test::RunTool(argv, dir)) << argv[0];
  if (suffix.empty()) return plain;
  const fs::path made = dir / (name + suffix);
  return made;
}

// A zip by 7-Zip of the file a ("SECRET") and the symbolic link b ->
// target, both encrypted with "secret" by ZipCrypto, a first; then a's
// local header renamed b and its central record taken out.  The directory
// names one member, the link, whose local header comes after a's.
fs::path EncryptedLinkAfterAFileOfItsName(const fs::path& dir) {
  test::WriteFileBytes(dir / "src" / "a", std::string("SECRET"));
  fs::create_symlink("target", dir / "src" / "b");
  EXPECT_TRUE(test::RunTool({"7zz", "a", "-bd", "-tzip", "-snl", "-psecret", "-mem=ZipCrypto",
                             (dir / "x.zip").string(), "a", "b"},
                            dir / "src"));
  std::string zip = test::ReadFileBytes(dir / "x.zip");
  const auto le = [&](size_t at, int bytes) {
    size_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(zip.at(at + k));
    return v;
  };
  const auto put16 = [&](size_t at, size_t v) {
    zip[at] = static_cast<char>(v & 0xFF);
    zip[at + 1] = static_cast<char>(v >> 8);
  };
  EXPECT_EQ(zip.substr(30, 1), "a");
  zip[30] = 'b';
  const size_t end = zip.size() - 22;  // no comment
  const size_t directory = le(end + 16, 4);
  const size_t record = 46 + le(directory + 28, 2) + le(directory + 30, 2) + le(directory + 32, 2);
  zip.erase(directory, record);
  const size_t moved_end = end - record;
  put16(moved_end + 8, 1);
  put16(moved_end + 10, 1);
  put16(moved_end + 12, le(moved_end + 12, 2) - record);
  test::WriteFileBytes(dir / "hidden.zip", zip);
  return dir / "hidden.zip";
}

// A zip by 7-Zip of a, b and c, encrypted with "secret" by ZipCrypto, a's
// local header damaged (its signature).
fs::path EncryptedZipWithItsFirstLocalHeaderDamaged(const fs::path& dir) {
  for (const char* name : {"a", "b", "c"}) test::WriteFileBytes(dir / "src" / name, std::string(name) + "\n");
  EXPECT_TRUE(test::RunTool({"7zz", "a", "-bd", "-tzip", "-psecret", "-mem=ZipCrypto", (dir / "x.zip").string(),
                             "a", "b", "c"},
                            dir / "src"));
  std::string zip = test::ReadFileBytes(dir / "x.zip");
  zip[1] ^= 0x20;
  test::WriteFileBytes(dir / "x.zip", zip);
  return dir / "x.zip";
}

fs::path TarOf(const fs::path& dir, const std::vector<RawMember>& members) {
  test::WriteFileBytes(dir / "t.tar", test::MakeTar(members));
  return dir / "t.tar";
}

fs::path ZipOf(const fs::path& dir, const std::vector<RawMember>& members) {
  test::WriteFileBytes(dir / "t.zip", test::MakeZip(members));
  return dir / "t.zip";
}

// An archive of this system holding one zip file stored as it is, so that
// the zip's directory sits near the archive's end.
fs::path OwnArchiveEndingInAZip(const fs::path& dir) {
  const std::vector<uint8_t> zip = test::MakeZip({File("inner.txt", "inside the zip")});
  std::vector<Entry> entries(1);
  entries[0].name = "x.zip";
  entries[0].size = zip.size();
  test::MapReader reader;
  reader.files[0] = zip;
  Settings settings;
  settings.codec = "store";
  FileArchiveSink sink((dir / "own.zel").string());
  std::string error;
  EXPECT_TRUE(Compress(entries, reader, settings, sink, nullptr, &error)) << error;
  EXPECT_TRUE(sink.Commit());
  return dir / "own.zel";
}

// "d/" for a folder, "l -> t" for a link, "name=content" for a file whose
// bytes the writer kept, else "name:size".
std::vector<std::string> Describe(const std::vector<Entry>& entries,
                                  const test::RecordingWriter* writer) {
  std::vector<std::string> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.is_folder) {
      out.push_back(e.name + "/");
    } else if (!e.link.empty()) {
      out.push_back(e.name + " -> " + e.link);
    } else if (writer && writer->committed.count(i)) {
      const auto& bytes = writer->committed.at(i);
      out.push_back(e.name + "=" + std::string(bytes.begin(), bytes.end()));
    } else {
      out.push_back(e.name + ":" + std::to_string(e.size));
    }
  }
  return out;
}

std::string Counts(const ForeignReport& r) {
  return "files " + std::to_string(r.files) + " folders " + std::to_string(r.folders) +
         " links " + std::to_string(r.links) + " encrypted " + std::to_string(r.encrypted) +
         " bytes " + std::to_string(r.bytes);
}

// ---- Every format the reader takes ------------------------------------------

TEST(ForeignFormats, EveryFormatReadsItsMembers) {
  const std::vector<std::string> tree = {"a.txt=hello\n", "d/", "d/b.txt=bee\n", "d/e/"};
  const struct {
    const char* what;
    std::function<fs::path(const fs::path&)> make;
    std::vector<std::string> entries;
    std::string filters;
  } cases[] = {
      {"zip", [](auto& d) { return Bsdtar(d, "x.zip", {"--format", "zip"}); }, tree, ""},
      {"zip by 7zz", [](auto& d) { return ToolArchive(d, "x.zip", {"7zz", "a", "-tzip", "OUT", "a.txt", "d"}); },
       {"a.txt=hello\n", "d/", "d/b.txt=bee\n", "d/e/"}, ""},
      {"jar", [](auto& d) { return Bsdtar(d, "x.jar", {"--format", "zip"}); }, tree, ""},
      {"7z", [](auto& d) { return Bsdtar(d, "x.7z", {"--format", "7zip"}); }, tree, ""},
      {"7z by 7zz", [](auto& d) { return ToolArchive(d, "x.7z", {"7zz", "a", "OUT", "a.txt", "d"}); }, tree, ""},
      {"ustar", [](auto& d) { return Bsdtar(d, "x.tar", {"--format", "ustar"}); }, tree, ""},
      {"pax", [](auto& d) { return Bsdtar(d, "x.tar", {"--format", "pax"}); }, tree, ""},
      {"gnu tar", [](auto& d) { return Bsdtar(d, "x.tar", {"--format", "gnutar"}); }, tree, ""},
      {"v7 tar", [](auto& d) { return Bsdtar(d, "x.tar", {"--format", "v7"}); }, tree, ""},
      {"tar.gz", [](auto& d) { return Bsdtar(d, "x.tgz", {"-z"}); }, tree, "gzip"},
      {"tar.bz2", [](auto& d) { return Bsdtar(d, "x.tbz", {"-j"}); }, tree, "bzip2"},
      {"tar.xz", [](auto& d) { return Bsdtar(d, "x.tar.xz", {"-J"}); }, tree, "xz"},
      {"tar.zst", [](auto& d) { return Bsdtar(d, "x.tzst", {"--zstd"}); }, tree, "zstd"},
      {"tar.lz", [](auto& d) { return Bsdtar(d, "x.tar.lz", {"--lzip"}); }, tree, "lzip"},
      {"tar.lzma", [](auto& d) { return Bsdtar(d, "x.tar.lzma", {"--lzma"}); }, tree, "lzma"},
      {"tar.Z", [](auto& d) { return Bsdtar(d, "x.tar.Z", {"-Z"}); }, tree, "compress (.Z)"},
      {"cpio newc", [](auto& d) { return Bsdtar(d, "x.cpio", {"--format", "newc"}); }, tree, ""},
      {"cpio odc", [](auto& d) { return Bsdtar(d, "x.cpio", {"--format", "odc"}); }, tree, ""},
      {"iso9660", [](auto& d) { return Bsdtar(d, "x.iso", {"--format", "iso9660"}); }, tree, ""},
      {"ar", [](auto& d) { return ToolArchive(d, "x.a", {"bsdtar", "-c", "-f", "OUT", "--format", "ar", "a.txt"}); },
       {"a.txt=hello\n"}, ""},
      {"cab", [](auto& d) { return ToolArchive(d, "x.cab", {"gcab", "-c", "-z", "OUT", "a.txt", "d/b.txt"}); },
       {"a.txt=hello\n", "d/b.txt=bee\n"}, ""},
      {"gzip stream", [](auto& d) { return Compressed(d, "notes.txt", "some notes\n", {"gzip"}, ".gz"); },
       {"notes.txt=some notes\n"}, "gzip"},
      {"bzip2 stream", [](auto& d) { return Compressed(d, "n.txt", "bz\n", {"bzip2"}, ".bz2"); }, {"n.txt=bz\n"}, "bzip2"},
      {"xz stream", [](auto& d) { return Compressed(d, "n.txt", "xz\n", {"xz"}, ".xz"); }, {"n.txt=xz\n"}, "xz"},
      {"lzma stream", [](auto& d) { return Compressed(d, "n.txt", "lz\n", {"lzma"}, ".lzma"); }, {"n.txt=lz\n"}, "lzma"},
      {"zstd stream", [](auto& d) { return Compressed(d, "n.txt", "zs\n", {"zstd", "-q", "--rm"}, ".zst"); },
       {"n.txt=zs\n"}, "zstd"},
      {"rar 4", [](auto&) { return test::SampleArchive("good-rar4.rar"); },
       {"test.txt=test text document\r\n", "testlink -> test.txt", "testdir/test.txt=test text document\r\n",
        "testdir/", "testemptydir/"}, ""},
      {"rar 5 with a hard link", [](auto&) { return test::SampleArchive("good-rar5-hardlink.rar"); },
       {"file.txt=1234\n", "hardlink.txt=1234\n"}, ""},
      {"lha", [](auto&) { return test::SampleArchive("good-lha-lh6.lzh"); },
       {"dir/", "dir2/", "dir2/symlink1 -> ../file1", "dir2/symlink2 -> ../file2", "file1:60", "file2:78"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path archive = c.make(tmp.path());
    EXPECT_TRUE(ProbeForeignArchive(archive.string()));
    const test::ForeignWalked walked = test::WalkForeign(archive.string());
    ASSERT_TRUE(walked.read) << walked.error;
    // lha files are checked by size: their bytes are long.  Formats order
    // their members in their own ways.
    std::vector<std::string> got = Describe(walked.entries, std::string(c.what) == "lha" ? nullptr : &walked.writer);
    std::vector<std::string> want = c.entries;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_FALSE(walked.report.format.empty());
    EXPECT_EQ(walked.report.filters, c.filters);
    EXPECT_TRUE(walked.report.skipped.empty());
    EXPECT_EQ(walked.writer.calls.back(), "finish");
  }
}

TEST(ForeignFormats, Rar5DataArrivesWhole) {
  test::RecordingWriter writer;
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  ASSERT_TRUE(ReadForeignArchive({test::SampleArchive("good-rar5.rar").string(), &kNoPassword},
                                 writer, {.entries = &entries, .report = &report, .error = &error}))
      << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "test.bin");
  const std::vector<uint8_t>& bytes = writer.committed.at(0);
  ASSERT_EQ(bytes.size(), 1200u);
  // Little-endian words i*i + i + ... as the sample's maker wrote them: the
  // bytes are checked through their CRC-32.
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  EXPECT_EQ(~crc, 0x7cca70cdu);
}

// ---- The reader's edge cases ------------------------------------------------

// kRead walks without the open step (its check left out); kOpenRead opens
// first, as the jobs do.
enum class Op { kProbe, kList, kRead, kInfo, kReadCancel, kOpenRead };

struct EdgeCase {
  const char* what;
  std::function<fs::path(const fs::path&)> make;
  Op op;
  bool ok;
  std::string error;                   // expected message when !ok
  std::vector<std::string> entries;    // Describe() of the entries
  std::vector<std::string> skipped;
  std::string password = "";
  std::string counts = "";             // Counts() when not empty
  const char* format = nullptr;        // the report's format, when given
  const char* filters = nullptr;       // the report's filters, when given
  bool error_prefix = false;           // error: only how the message begins
};

const std::string kBig(3 << 20, 'x');

// The report counts the members it left out by reason, as many of each as
// its notes give that reason.
void ExpectTallyOfNotes(const ForeignReport& report) {
  uint64_t counted = 0;
  for (const LeftOutTally::Count& c : report.left_out.counts()) {
    const std::string ending = std::string(": ") + c.reason->one;
    const auto with_it = std::count_if(report.skipped.begin(), report.skipped.end(), [&ending](const std::string& note) {
      return note.size() >= ending.size() && note.compare(note.size() - ending.size(), ending.size(), ending) == 0;
    });
    EXPECT_EQ(static_cast<uint64_t>(with_it), c.count) << ending;
    counted += c.count;
  }
  EXPECT_EQ(counted, report.skipped.size());
}

TEST(ForeignReader, EdgeCases) {
  const auto encrypted_zip = [](const fs::path& d) {
    return Bsdtar(d, "e.zip", {"--format", "zip", "--options", "zip:encryption=zipcrypt",
                               "--passphrase", "secret"});
  };
  // a.txt encrypted, then d and what is in it added without a password.
  const auto partly_encrypted_7z = [](const fs::path& d) {
    const fs::path archive = ToolArchive(d, "p.7z", {"7zz", "a", "-psecret", "OUT", "a.txt"});
    EXPECT_TRUE(test::RunTool({"7zz", "a", archive.string(), "d"}, d / "src"));
    return archive;
  };
  const std::string kLeftOutEncrypted = "a.txt: encrypted in a way this program cannot read";
  const auto seven_zip_aes_zip = [](const fs::path& d) {
    return ToolArchive(d, "s.zip", {"7zz", "a", "-tzip", "-psecret", "-mem=AES256", "OUT", "a.txt", "d"});
  };
  const auto encrypted_7z = [](const fs::path& d) {
    return ToolArchive(d, "s.7z", {"7zz", "a", "-psecret", "OUT", "a.txt"});
  };
  // newc: a.txt, x1 and x2 are stored empty, and the last member of each
  // group (hl.txt, x3) carries the data.
  const auto cpio_links = [](const fs::path& d) {
    test::WriteFileBytes(d / "src/a.txt", std::string("hello\n"));
    fs::create_hard_link(d / "src/a.txt", d / "src/hl.txt");
    test::WriteFileBytes(d / "src/x1", std::string("group\n"));
    fs::create_hard_link(d / "src/x1", d / "src/x2");
    fs::create_hard_link(d / "src/x1", d / "src/x3");
    EXPECT_TRUE(test::RunTool({"bsdtar", "-c", "--format", "newc", "-f", (d / "l.cpio").string(),
                               "a.txt", "x1", "hl.txt", "x2", "x3"},
                              d / "src"));
    return d / "l.cpio";
  };
  const std::string zeros_then_data = std::string(512, '\0').append("data");
  const auto zeros_gz = [&](const fs::path& d) {
    return Compressed(d, "disk.img", zeros_then_data, {"gzip"}, ".gz");
  };
  const auto cut_zip = [](const fs::path& d) {
    const fs::path zip = Bsdtar(d, "cut.zip", {"--format", "zip"});
    fs::resize_file(zip, fs::file_size(zip) - 30);
    return zip;
  };
  // The seekable zip reader looks for a zip's end record in its last 16
  // KiB only: past that it took no such zip, which read as one cut short.
  const auto far_end_zip = [](const fs::path& d, bool comment) {
    std::vector<uint8_t> zip = test::MakeZip({File("a.txt", "hello")});
    constexpr size_t kFar = 20000;
    if (comment) {
      zip[zip.size() - 2] = kFar & 0xFF;
      zip[zip.size() - 1] = kFar >> 8;
    }
    zip.resize(zip.size() + kFar, comment ? 'c' : 0);
    test::WriteFileBytes(d / "far.zip", zip);
    return d / "far.zip";
  };
  // Two files of text (which pack well: 7zz stores what does not) packed
  // by 7zz as options say.
  const auto packed_by_7zz = [](const fs::path& d, const std::string& name, std::vector<std::string> options) {
    for (const char* file : {"t1.txt", "t2.txt"})
      test::WriteFileBytes(d / "src" / file, test::TextBytes(3000));
    std::vector<std::string> argv = {"7zz", "a", "-bd", (d / name).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"t1.txt", "t2.txt"});
    EXPECT_TRUE(test::RunTool(argv, d / "src")) << name;
    return d / name;
  };
  const auto deflate64_zip = [&](const fs::path& d) { return packed_by_7zz(d, "d.zip", {"-tzip", "-mm=Deflate64"}); };
  const auto deflate64_aes_zip = [&](const fs::path& d) {
    return packed_by_7zz(d, "a.zip", {"-tzip", "-mm=Deflate64", "-mem=AES256", "-psecret"});
  };
  const auto deflate64_zipcrypto_zip = [&](const fs::path& d) {
    return packed_by_7zz(d, "z.zip", {"-tzip", "-mm=Deflate64", "-mem=ZipCrypto", "-psecret"});
  };
  const auto deflate64_7z = [&](const fs::path& d) { return packed_by_7zz(d, "d.7z", {"-t7z", "-m0=Deflate64"}); };
  const auto headers_encrypted_7z = [&](const fs::path& d) {
    return packed_by_7zz(d, "h.7z", {"-t7z", "-mhe=on", "-psecret"});
  };
  const auto cut_7z = [&](const fs::path& d) {
    const fs::path archive = packed_by_7zz(d, "c.7z", {"-t7z"});
    fs::resize_file(archive, fs::file_size(archive) - 40);
    return archive;
  };
  const std::string kUseDeflate64 = "2 members use a compression method this program cannot read: deflate64";
  const std::string kUnreadableEncryption = "the archive is encrypted in a way this program cannot read";
  const auto long_comment_zip = [&](const fs::path& d) { return far_end_zip(d, true); };
  const auto padded_zip = [&](const fs::path& d) { return far_end_zip(d, false); };
  // A zip of b.txt and three links, a-link first, every member encrypted
  // (test::EncryptedLinksZip); after a shell stub, as a self-extracting
  // archive begins.
  const auto zipcrypto_links = [](const fs::path& d) { return test::EncryptedLinksZip(d, "ZipCrypto"); };
  const auto aes_links = [](const fs::path& d) { return test::EncryptedLinksZip(d, "AES256"); };
  const auto self_extracting_links = [](const fs::path& d, const std::string& method) {
    const std::string zip = test::ReadFileBytes(test::EncryptedLinksZip(d, method));
    test::WriteFileBytes(d / "sfx.zip", "#!/bin/sh\necho a self-extracting archive\nexit 0\n" + zip);
    return d / "sfx.zip";
  };
  const std::vector<std::string> restored_links = {"a-link -> b.txt", "b.txt=bee\n", "c-link -> ./b.txt",
                                                   "deep -> " + test::kDeepLinkTarget};
  const std::vector<std::string> listed_links = {"a-link -> b.txt", "b.txt:4", "c-link -> ./b.txt",
                                                 "deep -> " + test::kDeepLinkTarget};
  const std::string kLinksRestored = "files 1 folders 0 links 3 encrypted 4 bytes 4";
  const std::string kLinksLeftOut = "files 1 folders 0 links 0 encrypted 4 bytes 4";
  const auto left_out_links = [](const std::string& reason) {
    return std::vector<std::string>{"a-link: " + reason, "c-link: " + reason, "deep: " + reason};
  };
  const EdgeCase cases[] = {
      // The probe's truth table.
      {"a plain text file is no archive",
       [](auto& d) { test::WriteFileBytes(d / "p.txt", std::string("just text\n")); return d / "p.txt"; },
       Op::kProbe, false, "", {}, {}},
      {"a gzip file is one", [](auto& d) { return Compressed(d, "g", "text", {"gzip"}, ".gz"); },
       Op::kProbe, true, "", {}, {}},
      {"bytes only the raw format takes are none",
       [](auto& d) { test::WriteFileBytes(d / "r.bin", test::RandomBytes(5000)); return d / "r.bin"; },
       Op::kProbe, false, "", {}, {}},
      {"an empty tar is none",
       [](auto& d) { test::WriteFileBytes(d / "e.tar", std::vector<uint8_t>(10240, 0)); return d / "e.tar"; },
       Op::kProbe, false, "", {}, {}},
      {"an empty zip is none",
       [](auto& d) { return ZipOf(d, {}); }, Op::kProbe, false, "", {}, {}},
      {"an encrypted zip is one", encrypted_zip, Op::kProbe, true, "", {}, {}},
      {"an archive of this system ending in a stored zip is none", OwnArchiveEndingInAZip,
       Op::kProbe, false, "", {}, {}},
      {"compressed zeros are a compressed stream, not an empty tar", zeros_gz, Op::kProbe, true, "", {}, {}},
      {"a zip cut short is one", cut_zip, Op::kProbe, true, "", {}, {}},
      {"and reads as a damaged zip", cut_zip, Op::kRead, false,
       "a damaged zip archive: its central directory is missing", {}, {}},
      // libarchive has little to say of a 7z whose list of files, at its
      // end, is missing: the probe took it for no archive.
      {"a 7z cut short is one", cut_7z, Op::kProbe, true, "", {}, {}},
      {"and reads as a damaged 7z", cut_7z, Op::kRead, false,
       "a damaged 7z archive: its end, where 7z keeps its list of files, is missing", {}, {}},
      {"and lists as one", cut_7z, Op::kList, false,
       "a damaged 7z archive: its end, where 7z keeps its list of files, is missing", {}, {}},
      // A method libarchive cannot decode was called damage, and a wrong
      // password when the member was encrypted.
      {"a zip of members packed with deflate64 is one", deflate64_zip, Op::kProbe, true, "", {}, {}},
      {"and lists whole: no data is read", deflate64_zip, Op::kList, true, "", {"t1.txt:3000", "t2.txt:3000"},
       {}},
      {"but its members are of a method this program cannot read, which is no damage", deflate64_zip,
       Op::kRead, false, kUseDeflate64, {}, {}},
      {"nor the password's fault, encrypted with AES", deflate64_aes_zip, Op::kOpenRead, false, kUseDeflate64,
       {}, {}, "secret"},
      {"or in the traditional way", deflate64_zipcrypto_zip, Op::kOpenRead, false, kUseDeflate64, {}, {},
       "secret"},
      // The 7z reader gives up at the first, but a reading again gets past it.
      {"a 7z member packed with deflate64, and the next", deflate64_7z, Op::kRead, false, kUseDeflate64, {}, {}},
      {"a 7z whose list of files is encrypted is one", headers_encrypted_7z, Op::kProbe, true, "", {}, {}},
      {"which no password opens", headers_encrypted_7z, Op::kList, false, kUnreadableEncryption, {}, {},
       "secret"},
      {"a zip with a long comment is one", long_comment_zip, Op::kProbe, true, "", {}, {}},
      {"and reads whole", long_comment_zip, Op::kRead, true, "", {"a.txt=hello"}, {}},
      {"as does a zip followed by padding", padded_zip, Op::kRead, true, "", {"a.txt=hello"}, {}},
      {"and its listing", padded_zip, Op::kList, true, "", {"a.txt:5"}, {}},
      // Lone streams are named after the archive.
      {"notes.txt.gz holds notes.txt",
       [](auto& d) { return Compressed(d, "notes.txt", "n", {"gzip"}, ".gz"); },
       Op::kRead, true, "", {"notes.txt=n"}, {}, "", "files 1 folders 0 links 0 encrypted 0 bytes 1",
       "compressed file", "gzip"},
      {"a compressed disk image that begins with zeros is one file", zeros_gz, Op::kRead, true, "",
       {"disk.img=" + zeros_then_data}, {}, "",
       "files 1 folders 0 links 0 encrypted 0 bytes 516", "compressed file", "gzip"},
      {"x.bin without a known suffix holds x.bin.out",
       [](auto& d) {
         const fs::path gz = Compressed(d, "x", "data", {"gzip"}, ".gz");
         fs::rename(gz, d / "x.bin");
         return d / "x.bin";
       },
       Op::kRead, true, "", {"x.bin.out=data"}, {}},
      {"a lone stream whose own file name would climb is left out",
       [](auto& d) {
         const fs::path gz = Compressed(d, "x", "data", {"gzip"}, ".gz");
         fs::rename(gz, d / "..gz");
         return d / "..gz";
       },
       Op::kRead, true, "", {}, {"x: its name leaves the destination folder"}},
      // Names are cleaned, or the member is left out.
      {"climbing, absolute and odd names",
       [](auto& d) {
         return TarOf(d, {File("a/../b", "1"), File("../x", "2"), File("c:d", "3"),
                          Folder("./a//b/"), File("/etc/x", "4"), File("", "5"),
                          File("ok/../ok2.txt", "6"), File("ok/../../x", "7"),
                          File("cur/1700000000.M1P2.host:2,S", "8")});
       },
       Op::kRead, true, "", {"c:d=3", "a/b/", "etc/x=4", "cur/1700000000.M1P2.host:2,S=8"},
       {"a/../b: its name goes up a folder with \"..\"", "../x: its name leaves the destination folder",
        "(no name): its name is empty",
        "ok/../ok2.txt: its name goes up a folder with \"..\"",
        "ok/../../x: its name leaves the destination folder"}},
      {"a file, a folder of its name and a member inside, or the other way round",
       [](auto& d) {
         return TarOf(d, {File("f", "1"), Folder("f/"), File("f/inner", "2"), File("g/inner", "3"),
                          File("g", "4"), SymLink("g/s", "x"), File("h", "5")});
       },
       Op::kRead, true, "", {"f=1", "g/inner=3", "g/s -> x", "h=5"},
       {"f/: a second entry of that name", "f/inner: its folder's name is taken by a file",
        "g: a second entry of that name"}},
      {"the archive's own folder needs no entry",
       [](auto& d) { return TarOf(d, {Folder("./"), File("./a", "1")}); },
       Op::kRead, true, "", {"a=1"}, {}},
      {"second entries of a name",
       [](auto& d) {
         return TarOf(d, {File("a/b", "first"), File("a/b", "again"), File("a/./b", "and"),
                          Folder("f"), Folder("f/")});
       },
       Op::kRead, true, "", {"a/b=first", "f/"},
       {"a/b: a second entry of that name", "a/./b: a second entry of that name"},
       "", "files 1 folders 1 links 0 encrypted 0 bytes 5"},
      {"devices and fifos are not regular files",
       [](auto& d) { return TarOf(d, {Special("dev", '3'), Special("pipe", '6')}); },
       Op::kList, true, "", {}, {"dev: not a regular file", "pipe: not a regular file"}},
      // Links.
      {"a hard link to a taken file is a second copy",
       [](auto& d) { return TarOf(d, {File("a", "body"), HardLink("h", "a")}); },
       Op::kRead, true, "", {"a=body", "h=body"}, {}, "", "files 2 folders 0 links 0 encrypted 0 bytes 8"},
      {"hard links to a folder and to a name not taken",
       [](auto& d) {
         return TarOf(d, {Folder("d"), Special("dev", '3'), HardLink("h1", "d"), HardLink("h2", "dev"),
                          HardLink("h3", "../../etc/passwd"), HardLink("h4", "nowhere")});
       },
       Op::kRead, true, "", {"d/"},
       {"dev: not a regular file", "h1: a hard link to an entry not taken",
        "h2: a hard link to an entry not taken", "h3: a hard link to an entry not taken",
        "h4: a hard link to an entry not taken"}},
      {"a hard link to a symbolic link is that link again",
       [](auto& d) {
         return TarOf(d, {File("a", "x"), SymLink("s", "a"), HardLink("h", "s"), HardLink("h2", "a")});
       },
       Op::kRead, true, "", {"a=x", "s -> a", "h -> a", "h2=x"}, {}, "",
       "files 2 folders 0 links 2 encrypted 0 bytes 2"},
      {"listing takes a hard link to a symbolic link",
       [](auto& d) { return TarOf(d, {SymLink("s", "a"), HardLink("h", "s")}); },
       Op::kList, true, "", {"s -> a", "h -> a"}, {}},
      // In the cpio layout a group's data comes with its last member.
      {"a cpio hard-link group gets its data from its last member", cpio_links, Op::kRead, true, "",
       {"a.txt=hello\n", "hl.txt=hello\n", "x1=group\n", "x2=group\n", "x3=group\n"}, {}, "",
       "files 5 folders 0 links 0 encrypted 0 bytes 30"},
      {"and is listed with that data's size", cpio_links, Op::kList, true, "",
       {"a.txt:6", "hl.txt:6", "x1:6", "x2:6", "x3:6"}, {}, "",
       "files 5 folders 0 links 0 encrypted 0 bytes 30"},
      {"symbolic links without a target or with one too long to store",
       [](auto& d) {
         RawMember long_link = SymLink("long", std::string(5000, 'y'));
         long_link.pax_link = true;
         return TarOf(d, {SymLink("empty", ""), long_link, SymLink("ok", "../up")});
       },
       Op::kRead, true, "", {"ok -> ../up"},
       {"empty: a symbolic link without a target",
        "long: a symbolic link whose target is too long to store"}},
      // Encrypted zip.
      {"listing an encrypted zip counts its encrypted files", encrypted_zip, Op::kList, true, "",
       {"a.txt:6", "d/", "d/b.txt:4", "d/e/"}, {}, "", "files 2 folders 2 links 0 encrypted 2 bytes 10"},
      {"extracting it needs a password", encrypted_zip, Op::kRead, false,
       "the archive is encrypted: it needs a password", {}, {}},
      {"a wrong password fails the check", encrypted_zip, Op::kInfo, false, "wrong password", {}, {}, "wrong"},
      {"a wrong password fails the read with the member's name", encrypted_zip, Op::kRead, false,
       "a.txt: wrong password", {}, {}, "wrong"},
      {"the right password passes the check", encrypted_zip, Op::kInfo, true, "", {}, {}, "secret"},
      {"opening with a wrong password fails before anything is written", encrypted_zip,
       Op::kOpenRead, false, "wrong password", {}, {}, "wrong"},
      {"opening without one checks nothing: the walk asks for it", encrypted_zip, Op::kOpenRead,
       false, "the archive is encrypted: it needs a password", {}, {}},
      {"opening with the right one, then the walk reads the files", encrypted_zip, Op::kOpenRead,
       true, "", {"a.txt=hello\n", "d/", "d/b.txt=bee\n", "d/e/"}, {}, "secret",
       "files 2 folders 2 links 0 encrypted 2 bytes 10"},
      {"and reads the files", encrypted_zip, Op::kRead, true, "",
       {"a.txt=hello\n", "d/", "d/b.txt=bee\n", "d/e/"}, {}, "secret",
       "files 2 folders 2 links 0 encrypted 2 bytes 10"},
      {"a zip that 7zz encrypted with AES: wrong password", seven_zip_aes_zip, Op::kInfo, false,
       "wrong password", {}, {}, "wrong"},
      {"and the right one", seven_zip_aes_zip, Op::kInfo, true, "", {}, {}, "secret"},
      {"an encrypted 7z is listed", encrypted_7z, Op::kList, true, "", {"a.txt:6"}, {}, "",
       "files 1 folders 0 links 0 encrypted 1 bytes 6"},
      {"but libarchive cannot decrypt it", encrypted_7z, Op::kRead, false, "a.txt: ", {}, {},
       "secret", "", nullptr, nullptr, true},
      {"and its right password was called wrong", encrypted_7z, Op::kInfo, false, kUnreadableEncryption, {}, {},
       "secret"},
      // Without a password, a member no password opens is left out, named,
      // and the others are read; an archive of nothing else is refused.
      {"without one, it gives nothing", encrypted_7z, Op::kRead, false, kUnreadableEncryption, {},
       {kLeftOutEncrypted}},
      {"a 7z with one member encrypted gives the others", partly_encrypted_7z, Op::kRead, true, "",
       {"d/", "d/e/", "d/b.txt=bee\n"}, {kLeftOutEncrypted}},
      // Encrypted links: libarchive gave their targets still encrypted, or
      // refused the archive whole when those bytes were deflated or under
      // AES.  Their targets are read as their members' data.
      {"a zip whose first member is an encrypted link is one", aes_links, Op::kProbe, true, "", {}, {}},
      {"its password is checked", aes_links, Op::kInfo, true, "", {}, {}, "secret"},
      {"extracting restores every link", zipcrypto_links, Op::kRead, true, "", restored_links, {}, "secret",
       kLinksRestored},
      {"as with AES", aes_links, Op::kRead, true, "", restored_links, {}, "secret", kLinksRestored},
      {"and after the job's open step", zipcrypto_links, Op::kOpenRead, true, "", restored_links, {}, "secret"},
      {"the listing with a password shows the targets", zipcrypto_links, Op::kList, true, "", listed_links, {},
       "secret", kLinksRestored},
      {"without one it counts the links encrypted and leaves them out", zipcrypto_links, Op::kList, true, "",
       {"b.txt:4"}, left_out_links("a symbolic link whose target is encrypted"), "", kLinksLeftOut},
      {"as with AES", aes_links, Op::kList, true, "", {"b.txt:4"},
       left_out_links("a symbolic link whose target is encrypted"), "", kLinksLeftOut},
      {"extracting asks for it", aes_links, Op::kRead, false, "the archive is encrypted: it needs a password", {},
       {}},
      {"a wrong password fails at the first link", zipcrypto_links, Op::kRead, false, "a-link: wrong password",
       {}, {}, "wrong"},
      {"as with AES", aes_links, Op::kRead, false, "a-link: wrong password", {}, {}, "wrong"},
      {"a self-extracting zip's links are restored too",
       [&](const fs::path& d) { return self_extracting_links(d, "ZipCrypto"); }, Op::kRead, true, "",
       restored_links, {}, "secret", kLinksRestored},
      {"as with AES", [&](const fs::path& d) { return self_extracting_links(d, "AES256"); }, Op::kRead, true, "",
       restored_links, {}, "secret", kLinksRestored},
      // The link's target is the data of the member the directory points
      // at, never that of another member whose local header holds its name.
      {"a link's target is its own member's data", EncryptedLinkAfterAFileOfItsName, Op::kRead, true, "",
       {"b -> target"}, {}, "secret", "files 0 folders 0 links 1 encrypted 1 bytes 0"},
      {"as it lists", EncryptedLinkAfterAFileOfItsName, Op::kList, true, "", {"b -> target"}, {}, "secret",
       "files 0 folders 0 links 1 encrypted 1 bytes 0"},
      // The password's look goes past a damaged local header, as the walk
      // does; a wrong password is met at the next member's data.
      {"an encrypted zip's damaged local header leaves its password checked", EncryptedZipWithItsFirstLocalHeaderDamaged,
       Op::kInfo, true, "", {}, {}, "secret"},
      {"and its other members read", EncryptedZipWithItsFirstLocalHeaderDamaged, Op::kOpenRead, false,
       "the archive is damaged: 1 member could not be read", {"b=b\n", "c=c\n"}, {}, "secret"},
      {"a wrong password still fails", EncryptedZipWithItsFirstLocalHeaderDamaged, Op::kOpenRead, false,
       "b: wrong password", {}, {}, "wrong"},
      {"no password check without encryption",
       [](auto& d) { return Bsdtar(d, "p.zip", {"--format", "zip"}); }, Op::kInfo, true, "", {}, {}},
      // Cancel during a large file's data drops that file.
      {"cancel", [](auto& d) { return TarOf(d, {File("small", "s"), File("big", kBig)}); },
       Op::kReadCancel, false, "cancelled", {"small=s"}, {}},
      // Report fields.
      {"folders only leave format and filters empty",
       [](auto& d) { return TarOf(d, {Folder("d"), Folder("d/e")}); },
       Op::kList, true, "", {"d/", "d/e/"}, {}, "", "files 0 folders 2 links 0 encrypted 0 bytes 0", "", ""},
      {"a .tar.xz has the filter xz", [](auto& d) { return Bsdtar(d, "x.tar.xz", {"-J"}); },
       Op::kList, true, "", {"a.txt:6", "d/", "d/b.txt:4", "d/e/"}, {}, "", "", nullptr, "xz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string path = c.make(tmp.path()).string();
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    bool ok = false;
    test::RecordingWriter writer;
    switch (c.op) {
      case Op::kProbe:
        EXPECT_EQ(ProbeForeignArchive(path), c.ok);
        continue;
      case Op::kInfo:
        ok = ForeignArchiveInfo(path, c.password, &error);
        break;
      case Op::kList:
        ok = ListForeignArchive(path, &entries, &report, &error, nullptr, c.password);
        break;
      case Op::kRead:
        ok = ReadForeignArchive({path, &c.password}, writer,
                                {.entries = &entries, .report = &report, .error = &error});
        break;
      case Op::kOpenRead: {
        OpenedForeignArchive opened;
        ok = OpenForeignArchive(path, c.password, &opened, &error) &&
             ReadForeignArchive(opened, writer,
                                {.entries = &entries, .report = &report, .error = &error});
        break;
      }
      case Op::kReadCancel: {
        struct CancellingWriter : test::RecordingWriter {
          std::atomic<bool> cancel{false};
          bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override {
            if (n > 1) cancel = true;  // inside the big file's data
            return RecordingWriter::Write(index, data, n, error);
          }
        } cancelling;
        ok = ReadForeignArchive({path, &kNoPassword}, cancelling,
                                {.cancel = &cancelling.cancel,
                                 .entries = &entries,
                                 .report = &report,
                                 .error = &error});
        EXPECT_EQ(cancelling.calls.back(), "drop 1");
        EXPECT_TRUE(cancelling.committed.count(0));
        EXPECT_FALSE(cancelling.committed.count(1));
        writer.committed = cancelling.committed;
        break;
      }
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(c.error_prefix ? error.substr(0, c.error.size()) : error, c.ok ? "" : c.error);
    if (c.op == Op::kInfo) continue;
    EXPECT_EQ(Describe(entries, &writer), c.entries);
    EXPECT_EQ(report.skipped, c.skipped);
    ExpectTallyOfNotes(report);
    if (!c.counts.empty()) {
      EXPECT_EQ(Counts(report), c.counts);
    }
    if (c.format) {
      EXPECT_EQ(report.format, c.format);
    }
    if (c.filters) {
      EXPECT_EQ(report.filters, c.filters);
    }
  }
}

TEST(ForeignReader, NamesComeOutInUtf8WhateverTheLocale) {
  // Nothing in the program sets a locale, and in "C" libarchive converts no
  // name that is not ASCII: it gave none, and those members were left out
  // as if their names left the destination.  The walk has it convert to
  // UTF-8 on its own thread, and leaves the thread's locale as it was.
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  const auto flagged = [](const std::string& name, const std::string& data) {
    RawMember m = File(name, data);
    m.utf8_flag = true;
    return m;
  };
  RawMember pax = File("\xc3\xb6.txt", "o");
  pax.pax_name = true;
  const struct {
    const char* what;
    bool zip;  // else tar
    std::vector<RawMember> members;
    std::vector<std::string> entries;
    std::vector<std::string> skipped;
  } cases[] = {
      {"zip names flagged as UTF-8", true,
       {flagged("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt", "ru"),
        flagged("\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e.txt", "jp"), File("plain.txt", "p")},
       {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt=ru",
        "\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e.txt=jp", "plain.txt=p"},
       {}},
      {"a pax name", false, {pax}, {"\xc3\xb6.txt=o"}, {}},
      {"a name flagged as UTF-8 that is not", true,
       {flagged("ba\xff\xfe.txt", "x"), File("plain.txt", "p")}, {"plain.txt=p"},
       {"(unreadable name): its name cannot be converted to UTF-8"}},
      {"an empty name", false, {File("", "e"), File("f", "f")}, {"f=f"}, {"(no name): its name is empty"}},
      // Such names are stored and written as the bytes they are, as names
      // on disk are; the report's lines carried those bytes raw.
      {"tar names that are not UTF-8", false, {File("ok\xfe.txt", "fine"), File("../up\xff", "x")},
       {"ok\xfe.txt=fine"}, {"../up\\xFF: its name leaves the destination folder"}},
      {"zip names that are not UTF-8, not flagged", true,
       {File("ok\xfe.txt", "fine"), File("../up\xff", "x")}, {"ok\xfe.txt=fine"},
       {"../up\\xFF: its name leaves the destination folder"}},
  };
  const locale_t before = uselocale(static_cast<locale_t>(0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const std::string path = (c.zip ? ZipOf(tmp.path(), c.members) : TarOf(tmp.path(), c.members)).string();
    test::RecordingWriter writer;
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    ASSERT_TRUE(ReadForeignArchive({path, &kNoPassword}, writer,
                                   {.entries = &entries, .report = &report, .error = &error}))
        << error;
    EXPECT_EQ(Describe(entries, &writer), c.entries);
    EXPECT_EQ(report.skipped, c.skipped);
    ASSERT_TRUE(ListForeignArchive(path, &entries, &report, &error, nullptr, "")) << error;
    EXPECT_EQ(entries.size(), c.entries.size());
    EXPECT_EQ(report.skipped, c.skipped);
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), before);
  }
}

TEST(ForeignReader, AWritersMessageShowsANameThatIsNotUtf8Escaped) {
  // The disk writer quotes a member's name as the archive gives it, escaped
  // once on its way to the message.
  test::TempFolder tmp;
  const std::string path = TarOf(tmp.path(), {File("ok\xfe.txt", "fine")}).string();
  fs::create_directories(tmp / "out");
  test::WriteFileBytes(tmp / "out" / "ok\xfe.txt", "there before");
  DiskWriter writer((tmp / "out").string(), false);
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ReadForeignArchive({path, &kNoPassword}, writer,
                                  {.entries = &entries, .report = &report, .error = &error}));
  EXPECT_EQ(error, "ok\\xFE.txt exists (use -f to replace it)");
}

TEST(ForeignReader, WrongPasswordsThatPassTheCheckByteAreStillWrong) {
  // A zip's traditional encryption checks a password with one byte, so about
  // one wrong password in 256 gets past it and then meets damaged data.
  // Across enough passwords some do; each must still read as a wrong
  // password, both in the early check and in the read.
  test::TempFolder tmp;
  const std::string zip =
      Bsdtar(tmp.path(), "e.zip",
             {"--format", "zip", "--options", "zip:encryption=zipcrypt", "--passphrase", "secret"})
          .string();
  int info_wrong = 0, read_wrong = 0;
  constexpr int kTries = 2000;
  for (int i = 0; i < kTries; ++i) {
    const std::string password = "wrong" + std::to_string(i);
    std::string error;
    if (!ForeignArchiveInfo(zip, password, &error) && error == "wrong password") ++info_wrong;
    test::RecordingWriter writer;
    std::vector<Entry> entries;
    ForeignReport report;
    error.clear();
    if (!ReadForeignArchive({zip, &password}, writer,
                            {.entries = &entries, .report = &report, .error = &error}) &&
        error == "a.txt: wrong password")
      ++read_wrong;
  }
  EXPECT_EQ(info_wrong, kTries);
  EXPECT_EQ(read_wrong, kTries);
}

TEST(ForeignReader, CancelWhileHardLinksGetTheirDataDropsThem) {
  // The second pass over the archive honours the cancel flag as the first
  // does, and gives up the files it began.
  test::TempFolder tmp;
  const fs::path tar = TarOf(tmp.path(), {File("a", kBig), HardLink("h", "a")});
  struct CancellingWriter : test::RecordingWriter {
    std::atomic<bool> cancel{false};
    bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override {
      if (index == 1) cancel = true;
      return RecordingWriter::Write(index, data, n, error);
    }
  } writer;
  writer.record_writes = false;
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ReadForeignArchive(
      {tar.string(), &kNoPassword}, writer,
      {.cancel = &writer.cancel, .entries = &entries, .report = &report, .error = &error}));
  EXPECT_EQ(error, "cancelled");
  EXPECT_EQ(writer.calls, (std::vector<std::string>{"begin 0 a", "close 0", "commit 0", "begin 1 h",
                                                    "drop 1"}));
}

TEST(ForeignReader, AMissingFileIsNoArchiveAndSaysWhy) {
  EXPECT_FALSE(ProbeForeignArchive("/nonexistent/kzel.zip"));
  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  EXPECT_FALSE(ListForeignArchive("/nonexistent/kzel.zip", &entries, &report, &error, nullptr, ""));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kzel
