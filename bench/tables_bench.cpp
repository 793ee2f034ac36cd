// \file
// \brief Packs the tables of a 100,000-entry listing with the tables codec
// and compares with zstd -19 and xz -9 of the same plain tables.
//
// The listing is the names, sizes, times and modes of a real folder tree
// (DIR), repeated under numbered top folders until it
// holds the wanted number of entries.  Files go into one stream per top
// folder, as the compressor would group them roughly.
//
//   kzel_tables_bench DIR [ENTRIES]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/archive/archive_tables_writer.hpp"
#include "engine/codecs/tables_decoder.hpp"
#include "engine/codecs/tables_encoder.hpp"

namespace kzel::bench {
namespace {

// Measures how small archive tables get, using one serialized byte buffer for every contender.
// Scan turns a folder tree into items, MakeListing repeats them under numbered prefixes and
// assigns files to streams, and main serializes the result. The tables codec then encodes and
// decodes that buffer, and RunTools passes the same bytes to the command-line tools through a
// temporary file. File contents are never read, only names and metadata.
struct Item {
  std::string name;
  bool folder = false;
  uint64_t size = 0;
  int64_t mtime = 0;
  int32_t mode = -1;
};

std::vector<Item> Scan(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<Item> items;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    // lstat does not follow links, so a symbolic link shows up as itself and is dropped here along
    // with sockets, devices and pipes.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    Item item;
    item.name = fs::relative(it->path(), dir).string();
    item.folder = S_ISDIR(st.st_mode);
    item.size = item.folder ? 0 : static_cast<uint64_t>(st.st_size);
    // Nanoseconds since the epoch; the cast comes before the multiplication so that it is done in
    // 64 bits.
    item.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    item.mode = static_cast<int32_t>(st.st_mode & 07777);
    items.push_back(item);
  }
  return items;
}

// Adds whole rounds of the items and cuts the last one short: 3 items and 7 wanted give copy0 and
// copy1 in full and one entry of copy2.
ArchiveTables MakeListing(const std::vector<Item>& items, size_t wanted) {
  ArchiveTables t;
  std::map<std::string, size_t> stream_of_top;
  for (size_t round = 0; t.entries.size() < wanted; ++round) {
    const std::string prefix = "copy" + std::to_string(round) + "/";
    for (const Item& item : items) {
      if (t.entries.size() >= wanted) break;
      Entry e;
      e.name = prefix + item.name;
      e.is_folder = item.folder;
      e.size = item.size;
      e.mtime = item.mtime;
      e.mode = item.mode;
      // A synthetic class from 0 to 5 for files, taken from the length of the name without its
      // prefix, so a file keeps its class in each copy: "a/b.txt" has 7 characters and gets 1.
      e.content_class = item.folder ? 4 : static_cast<uint8_t>(item.name.size() % 6);
      t.entries.push_back(e);
      // Folders and empty files stay in the entry list but belong to no stream.
      if (item.folder || item.size == 0) continue;
      // The search starts behind the prefix: "copy0/src/a.c" gives "copy0/src". A file directly
      // below DIR has no further slash, so its full name is the key and it gets a stream of its
      // own.
      const std::string top = e.name.substr(0, e.name.find('/', prefix.size()));
      // The current stream count is the index a new stream will get; for a known key emplace
      // leaves the old index in place.
      auto [slot, added] = stream_of_top.emplace(top, t.streams.size());
      if (added) t.streams.emplace_back();
      t.streams[slot->second].members.push_back(static_cast<uint32_t>(t.entries.size() - 1));
    }
    // Without items no round adds an entry, and the outer loop would never end.
    if (items.empty()) break;
  }
  return t;
}

void RunTools(const std::vector<uint8_t>& plain) {
  char path[] = "/tmp/kzel-tables-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, plain.data(), plain.size()) != static_cast<ssize_t>(plain.size())) {
    std::printf("cannot write the tables for the tools\n");
    return;
  }
  close(fd);
  PrintRow("tool zstd -19", RunTool("zstd -19 -q -c -T1", "zstd -d -q -c", path, plain));
  PrintRow("tool xz -9", RunTool("xz -9 -c -T1", "xz -d -c", path, plain));
  unlink(path);
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: kzel_tables_bench DIR [ENTRIES]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const size_t wanted = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  const std::vector<Item> items = Scan(dir);
  if (items.empty()) {
    std::fprintf(stderr, "no entries found below %s\n", dir.c_str());
    return 1;
  }
  const kzel::ArchiveTables listing = MakeListing(items, wanted);
  const std::vector<uint8_t> plain = kzel::SerializePlainTables(listing);
  std::printf("listing: %zu entries (%zu scanned below %s), %zu streams, plain tables %zu bytes\n",
              listing.entries.size(), items.size(), dir.c_str(), listing.streams.size(), plain.size());
  PrintHeader();
  PrintRow("tables codec", RunIsolated([&] {
             Measurement m;
             m.raw = plain.size();
             std::vector<uint8_t> payload;
             const double t0 = Now();
             m.ok = kzel::tables::EncodeTables(plain.data(), plain.size(), false, true, &payload, nullptr);
             m.encode_s = Now() - t0;
             m.packed = payload.size();
             std::vector<uint8_t> back(plain.size());
             const double t1 = Now();
             // Decoding is skipped when encoding failed; the comparison with the plain tables
             // comes after the clock is read, so it does not count as decode time.
             m.ok = m.ok && kzel::tables::DecodeTables(payload.data(), payload.size(), back.data(), back.size());
             m.decode_s = Now() - t1;
             m.ok = m.ok && back == plain;
             m.note = "encode includes its round-trip check";
             return m;
           }));
  RunTools(plain);
  return 0;
}
