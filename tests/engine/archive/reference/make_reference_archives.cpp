// Makes the reference archives of this folder with the real compressor:
// one small archive per format feature, all from the same generated tree
// (see README.md).  Run it only when a new feature needs a new archive; the
// committed files are what the tests read, and existing ones are never
// made again.
//
//   kzel_make_reference_archives OUTDIR [NAME...]
//
// Prints "name size crc32c" for every file of each tree, the tables the
// reading test pins.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/crc32c.hpp"
#include "engine/compress/compress_fixtures.hpp"
#include "engine/crypt/encrypting_sink.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "rebuild/cab_fixtures.hpp"
#include "rebuild/zstd_fixtures.hpp"

namespace kzel::test {
namespace {

constexpr const char* kPassword = "kzel-reference-password";
constexpr uint32_t kIterations = 10000;

// 16-bit stereo samples of a slow tone: something the audio filter likes.
std::vector<uint8_t> Tone(size_t frames) {
  std::vector<uint8_t> out;
  int32_t v = 0;
  for (size_t i = 0; i < frames; ++i) {
    v = (v * 31 + static_cast<int32_t>(i % 200) * 97) % 20000 - 10000;
    for (int ch = 0; ch < 2; ++ch) {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return out;
}

// Random bytes with x86 calls sprinkled in.
std::vector<uint8_t> CodeLike(size_t n) {
  std::vector<uint8_t> b = RandomBytes(n, 11);
  for (size_t i = 0; i + 5 < n; i += 7 + b[i] % 13) b[i] = 0xE8, b[i + 4] = 0;
  return b;
}

using Maker = std::function<bool(MemoryArchive&, std::string*)>;

Tree ReferenceTree() {
  Tree tree;
  const std::vector<uint8_t> text = TextBytes(12000, 1);
  tree.AddFolder("docs");
  tree.AddFile("docs/readme.txt", text);
  tree.AddFile("docs/copy-of-readme.txt", text);  // a duplicate
  tree.AddFile("docs/empty.txt", {});
  tree.AddFolder("bin");
  tree.AddFile("bin/tool.x86", CodeLike(6000), 0755);
  tree.AddFolder("media");
  tree.AddFile("media/tone.pcm", Tone(3000));
  tree.AddFile("data.bin", RandomBytes(2000, 7));
  tree.AddFolder("empty");
  tree.AddFolder("nested");
  tree.AddFolder("nested/deeper");
  tree.AddLink("links-to-readme", "docs/readme.txt");
  for (size_t i = 0; i < tree.entries.size(); ++i) {
    tree.entries[i].mtime = 1700000000'000000000 + static_cast<int64_t>(i) * 1000000007;
  }
  return tree;
}

// Letters drawn at random: a zstd frame of them is mostly coded literals,
// which is the frame the re-creation keeps as its content.
std::vector<uint8_t> Letters(size_t n) {
  std::vector<uint8_t> out = RandomBytes(n, 17);
  for (uint8_t& b : out) b = static_cast<uint8_t>('a' + b % 16);
  return out;
}

// Files that hold embedded compressed streams, made with the linked zlib
// and zstd at settings the re-creation records: zip members at levels 1, 6
// and 9, a memory level of 1 and 9 and windows of 9 and 15 bits, a .tar.gz,
// a png, a pdf, a cabinet of MSZIP blocks and a zstd frame.
Tree EmbeddedTree() {
  Tree tree;
  tree.AddFolder("office");
  std::vector<uint8_t> zip;
  const struct {
    const char* name;
    ZlibSettings settings;
  } kMembers[] = {
      {"word/level1.xml", {1, 8, 15}},  {"word/level6.xml", {6, 8, 15}},   {"word/level9.xml", {9, 8, 15}},
      {"word/mem1.xml", {6, 1, 15}},    {"word/mem9.xml", {9, 9, 15}},     {"word/window9.xml", {6, 8, 9}},
  };
  uint64_t seed = 100;
  for (const auto& m : kMembers) Append(&zip, ZipLocal({m.name, TextBytes(9000, seed++)}, m.settings));
  zip.resize(zip.size() + 22, 0);
  tree.AddFile("office/report.docx", zip);
  tree.AddFile("src.tar.gz", GzipMember(TextBytes(20000, 120), "src.tar", {9, 8, 15}));
  tree.AddFile("img/a.png", Png(TextBytes(20000, 130), {700}));
  std::vector<uint8_t> pdf = Bytes("%PDF-1.4\n1 0 obj\n<< >>\nstream\r\n");
  Append(&pdf, Deflated(TextBytes(12000, 140), {6, 8, 15, true}));
  AppendText(&pdf, "\nendstream\nendobj\n%%EOF\n");
  tree.AddFile("manual.pdf", pdf);
  tree.AddFile("setup.cab", WriteCab(OneFolderCab({{"a.txt", TextBytes(40000, 150)}, {"b.txt", TextBytes(9000, 151)}})));
  tree.AddFile("log.zst", ZstdFrame(Letters(30000), {19}));
  tree.AddFile("notes.txt", TextBytes(5000, 170));
  for (size_t i = 0; i < tree.entries.size(); ++i) {
    tree.entries[i].mtime = 1700000000'000000000 + static_cast<int64_t>(i) * 1000000007;
  }
  return tree;
}

// Rows of dates, counts and prices: something the structured-data coder
// takes apart by column.
Tree TableTree() {
  std::string csv = "date,station,count,price\n";
  for (int i = 0; i < 3000; ++i) {
    csv += "2024-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28) + ",st" +
           std::to_string(i % 17) + "," + std::to_string(1000 + (i * 37) % 911) + "," +
           std::to_string(12 + i % 50) + "." + std::to_string(10 + (i * 7) % 90) + "\n";
  }
  Tree tree;
  tree.AddFile("readings.csv", Bytes(csv));
  tree.entries[0].mtime = 1700000000'000000000;
  return tree;
}

// A chain of 1,500 folders named "d", each inside the one before, and a
// text file at its bottom: 2.2 MB of names whose packed tables take a few
// hundred bytes.
Tree DeepTree() {
  Tree tree;
  std::string name;
  for (int level = 0; level < 1500; ++level) {
    name += level ? "/d" : "d";
    tree.AddFolder(name);
  }
  tree.AddFile(name + "/bottom.txt", TextBytes(3000, 190));
  for (size_t i = 0; i < tree.entries.size(); ++i) {
    tree.entries[i].mtime = 1700000000'000000000 + static_cast<int64_t>(i) * 1000000007;
  }
  return tree;
}

bool CompressTreeInto(Tree tree, const Settings& settings, ArchiveSink& sink, std::string* error) {
  MemoryReader reader(&tree.contents);
  return Compress(tree.entries, reader, settings, sink, nullptr, error);
}

Maker AtTier(Tree (*make_tree)(), const char* tier) {
  return [=](MemoryArchive& out, std::string* error) {
    Settings settings;
    settings.tier = FindTier(tier);
    settings.threads = 1;
    return CompressTreeInto(make_tree(), settings, out, error);
  };
}

Maker WithCodec(Tree (*make_tree)(), const char* codec) {
  return [=](MemoryArchive& out, std::string* error) {
    Settings settings;
    settings.codec = codec;
    settings.threads = 1;
    return CompressTreeInto(make_tree(), settings, out, error);
  };
}

bool CompressInto(const std::string& codec, int forced_filter, ArchiveSink& sink, std::string* error,
                  const DeveloperKnobs& knobs = {}) {
  Tree tree = ReferenceTree();
  MemoryReader reader(&tree.contents);
  Settings settings;
  settings.codec = codec;
  settings.threads = 1;
  settings.x64_unwind = forced_filter;
  settings.knobs = knobs;
  return Compress(tree.entries, reader, settings, sink, nullptr, error);
}

Maker Plain(const std::string& codec, int forced_filter = -1) {
  return [=](MemoryArchive& out, std::string* error) { return CompressInto(codec, forced_filter, out, error); };
}

Maker PlainTables() {
  return [](MemoryArchive& out, std::string* error) {
    DeveloperKnobs plain;
    plain.plain_tables = true;
    return CompressInto("zstd-3", -1, out, error, plain);
  };
}

Maker Encrypted() {
  return [](MemoryArchive& out, std::string* error) {
    EncryptingSink sink(out, kPassword, kIterations);
    if (!sink.Ok()) return (*error = "encrypting sink refused", false);
    if (!CompressInto("zstd-3", -1, sink, error)) return false;
    return sink.Finish() || (*error = "finishing the encryption failed", false);
  };
}

Maker WithRecovery() {
  return [](MemoryArchive& out, std::string* error) {
    return CompressInto("zstd-3", -1, out, error) && AppendRecoveryRecord(out, 10, error);
  };
}

// The archive with a recovery record, with 100 bytes of its data overwritten.
Maker Damaged() {
  return [](MemoryArchive& out, std::string* error) {
    if (!WithRecovery()(out, error)) return false;
    for (size_t i = 0; i < 100; ++i) out.bytes()[out.bytes().size() / 4 + i] ^= 0x5A;
    return true;
  };
}

const std::map<std::string, Maker>& Makers() {
  static const std::map<std::string, Maker> makers = {
      {"plain-tables.kzel", PlainTables()},
      {"packed-tables.kzel", Plain("zstd-3")},
      {"codec-store.kzel", Plain("store")},
      {"codec-zstd.kzel", Plain("zstd-9")},
      {"codec-lzma.kzel", Plain("lzma-6")},
      {"codec-bsc.kzel", Plain("bsc-e2")},
      {"codec-zelbin.kzel", Plain("zelbin-b")},
      {"codec-zelcm.kzel", Plain("zelcm-max")},
      {"filter-x86.kzel", Plain("zstd-3", 1)},
      {"filter-arm64.kzel", Plain("zstd-3", 4)},
      {"filter-wav.kzel", Plain("zstd-3", 7)},
      {"filter-bmp.kzel", Plain("zstd-3", 8)},
      {"filter-float.kzel", Plain("zstd-3", 9)},
      {"filter-utf16.kzel", Plain("zstd-3", 10)},
      {"filter-riscv.kzel", Plain("zstd-3", 11)},
      {"encrypted.kzel", Encrypted()},
      {"recovery.kzel", WithRecovery()},
      {"damaged-recovery.kzel", Damaged()},
      {"embedded-streams.kzel", AtTier(EmbeddedTree, "max")},
      {"codec-mathcodec.kzel", WithCodec(TableTree, "mathcodec-b")},
      {"deep-names.kzel", WithCodec(DeepTree, "zstd-3")},
  };
  return makers;
}

}  // namespace
}  // namespace kzel::test

int main(int argc, char** argv) {
  using namespace kzel::test;
  if (argc < 2) {
    std::fprintf(stderr, "usage: kzel_make_reference_archives OUTDIR [NAME...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& [name, make] : Makers()) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; ++i) wanted = wanted || name == argv[i];
    if (!wanted) continue;
    kzel::MemoryArchive archive;
    std::string error;
    if (!make(archive, &error)) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
      return 1;
    }
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.bytes().data()), archive.bytes().size());
    std::printf("%-24s %zu bytes\n", name.c_str(), archive.bytes().size());
  }
  for (Tree (*make_tree)() : {ReferenceTree, EmbeddedTree, TableTree, DeepTree}) {
    const Tree tree = make_tree();
    for (size_t i = 0; i < tree.entries.size(); ++i) {
      const auto& e = tree.entries[i];
      if (e.is_folder && make_tree == DeepTree) continue;  // 1,500 folders named "d"
      std::printf("{\"%s\", %llu, 0x%08x},\n", e.name.c_str(), static_cast<unsigned long long>(e.size),
                  kzel::Crc32c(tree.contents[i].data(), tree.contents[i].size()));
    }
    std::printf("\n");
  }
  return 0;
}
