// \file
// \brief Disk reader and disk writer throughput on a folder, beside tar on
// the same tree in the same run.
//
//   kzel_disk_bench DIR [threads]
//
// Reading: scan DIR and read every file through the disk reader in the
// announced order (8 read-ahead threads), against `tar cf - DIR | cat`.
// Writing: write every file (held in memory) through the disk writer into
// a fresh folder, against `tar xf` of a tar of DIR.  Each is run twice and
// the second run counts (warm page cache for both sides).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_harness.hpp"
#include "io/disk/disk_reader.hpp"
#include "io/disk/disk_writer.hpp"
#include "engine/archive/name_rules.hpp"

namespace {

namespace fs = std::filesystem;
using kzel::bench::Now;

double ShellSeconds(const std::string& command) {
  const double start = Now();
  if (std::system(command.c_str()) != 0) return -1;
  return Now() - start;
}

struct Tree {
  std::vector<kzel::Entry> entries;
  std::vector<fs::path> paths;
  uint64_t bytes = 0;
};

double ReadAll(const Tree& tree, std::vector<std::vector<uint8_t>>* keep) {
  const double start = Now();
  kzel::DiskReader reader(&tree.paths);
  kzel::ReadOrder order;
  for (size_t i = 0; i < tree.entries.size(); ++i)
    if (!tree.entries[i].is_folder && tree.entries[i].link.empty())
      order.push_back({static_cast<uint32_t>(i), tree.entries[i].size});
  reader.Announce(order);
  std::vector<uint8_t> buffer;
  for (const auto& item : order) {
    auto& out = keep ? (*keep)[item.file] : buffer;
    out.resize(item.size);
    if (!reader.ReadFile(item.file, 0, out.data(), item.size)) return -1;
  }
  return Now() - start;
}

double WriteAll(const Tree& tree, const std::vector<std::vector<uint8_t>>& data, const fs::path& dest,
                int threads) {
  std::error_code ec;
  fs::remove_all(dest, ec);
  const double start = Now();
  std::string error;
  {
    kzel::DiskWriter writer(dest.string(), false);
    writer.SetThreads(threads);
    for (size_t i = 0; i < tree.entries.size(); ++i) {
      const kzel::Entry& e = tree.entries[i];
      bool ok = true;
      if (e.is_folder) {
        ok = writer.MakeFolder(e, &error);
      } else if (!e.link.empty()) {
        ok = writer.AddLink(e, &error);
      } else {
        ok = writer.BeginFile(i, e, &error) && writer.Write(i, data[i].data(), data[i].size(), &error) &&
             writer.CloseFile(i, &error) && writer.CommitFile(i, &error);
      }
      if (!ok) {
        std::fprintf(stderr, "write failed: %s\n", error.c_str());
        return -1;
      }
    }
    if (!writer.Finish(&error)) return -1;
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kzel_disk_bench DIR [threads]\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  Tree tree;
  std::string error;
  if (!kzel::DiskReader::Scan({dir.string()}, &tree.entries, &tree.paths, &error, nullptr)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Names the archive format refuses (a colon, say) are left out, as an
  // archive could not hold them either.
  Tree safe;
  for (size_t i = 0; i < tree.entries.size(); ++i) {
    if (!kzel::IsSafeRelativeName(tree.entries[i].name)) continue;
    safe.entries.push_back(tree.entries[i]);
    safe.paths.push_back(tree.paths[i]);
    safe.bytes += tree.entries[i].size;
  }
  const size_t left_out = tree.entries.size() - safe.entries.size();
  tree = std::move(safe);
  const fs::path work = fs::temp_directory_path() / "kzel-disk-bench";
  fs::create_directories(work);
  const std::string tar = (work / "tree.tar").string();
  // tar gets the same file list.
  const std::string list = (work / "list").string();
  {
    std::ofstream out(list);
    for (const auto& e : tree.entries)
      if (!e.is_folder) out << e.name << "\n";
  }
  const std::string quoted_parent = "'" + dir.parent_path().string() + "'";
  std::printf("tree: %s, %zu entries (%zu with unstorable names left out), %.1f MiB, writer threads %d\n",
              dir.c_str(), tree.entries.size(), left_out, tree.bytes / 1048576.0, threads);

  double ours = 0, theirs = 0;
  for (int round = 0; round < 2; ++round) {
    ours = ReadAll(tree, nullptr);
    theirs = ShellSeconds("tar cf - -C " + quoted_parent + " --no-recursion -T '" + list + "' | cat > /dev/null");
  }
  std::printf("read   disk reader %8.1f MB/s   tar c | cat %8.1f MB/s   ratio %.2f\n", tree.bytes / 1e6 / ours,
              tree.bytes / 1e6 / theirs, theirs / ours);

  std::vector<std::vector<uint8_t>> data(tree.entries.size());
  ReadAll(tree, &data);
  ShellSeconds("tar cf '" + tar + "' -C " + quoted_parent + " --no-recursion -T '" + list + "'");
  for (int round = 0; round < 2; ++round) {
    ours = WriteAll(tree, data, work / "ours", threads);
    std::error_code ec;
    fs::remove_all(work / "tar", ec);
    fs::create_directories(work / "tar");
    theirs = ShellSeconds("tar xf '" + tar + "' -C '" + (work / "tar").string() + "'");
  }
  std::printf("write  disk writer %8.1f MB/s   tar x       %8.1f MB/s   ratio %.2f\n", tree.bytes / 1e6 / ours,
              tree.bytes / 1e6 / theirs, theirs / ours);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
