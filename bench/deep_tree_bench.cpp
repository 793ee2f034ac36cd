// \file
// \brief Time of listing, testing, extracting and converting a gzipped tar
// of a chain of nested folders, against bsdtar's time for the same job on
// the same archive in the same run: every name of such a tree holds the
// name of the folder above it, so the bytes of the names grow with the
// square of the depth, and a job that does more per name than read its
// bytes shows at once.
//
//   kzel_deep_tree_bench WORKDIR DEPTH [--files] [--tier NAME] [--only JOB]
//
// The tree is DEPTH folders named "d", each inside the one before (with
// --files, each also holding a small file "f"; --only list, test, extract
// or convert runs that job alone, for a profiler), made on disk one folder at
// a time from the one before's descriptor (its paths pass PATH_MAX) and
// packed by bsdtar (pax, gzip).  Each job of ours runs in a child process;
// bsdtar's counterparts: -t, -x to standard output, -x into a folder, and
// a new .tar.gz made of the archive's members (@archive).  Each is timed on
// the wall clock and by the processor time of its processes, the steadier
// figure on a loaded machine.  The extracted
// trees are removed with rm -rf, which walks them by descriptor too.
// Results: bench/results/deep_tree_results.md.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/archive/tier_table.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kNoPassword;

// Makes the chain of depth folders "d" below work/src (each with a file
// "f" when files), walking down by descriptor.
bool MakeChain(const fs::path& src, int depth, bool files) {
  int folder = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; folder >= 0 && level < depth; ++level) {
    if (::mkdirat(folder, "d", 0755) != 0) break;
    const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    folder = next;
    if (folder >= 0 && files) {
      const int file = ::openat(folder, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      const std::string text = "level " + std::to_string(level) + "\n";
      const bool written = file >= 0 && ::write(file, text.data(), text.size()) == ssize_t(text.size());
      if (file >= 0) ::close(file);
      if (!written) {
        ::close(folder);
        return false;
      }
    }
    if (level + 1 == depth) {
      ::close(folder);
      return true;
    }
  }
  if (folder >= 0) ::close(folder);
  return false;
}

void Remove(const fs::path& path) {
  if (fs::symlink_status(path).type() != fs::file_type::not_found) kzel::test::RunTool({"rm", "-rf", path.string()}, "/");
}

// The time a job took: wall seconds (negative when it failed), and the
// processor seconds its processes used (user and system).
struct Took {
  double wall = -1;
  double cpu = 0;
};

double ChildrenCpu() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A job of ours, run in a child process.
Took Ours(const std::function<bool(std::string*)>& job) {
  const double cpu0 = ChildrenCpu();
  const double t0 = kzel::bench::Now();
  std::fflush(nullptr);  // the child must not print what is buffered again
  const pid_t child = fork();
  if (child == 0) {
    std::string error;
    const bool ok = job(&error);
    if (!ok) std::fprintf(stderr, "  failed: %s\n", error.c_str());
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double wall = kzel::bench::Now() - t0;
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1, ChildrenCpu() - cpu0};
}

// bsdtar's job argv, run in cwd.
Took Theirs(const std::vector<std::string>& argv, const fs::path& cwd) {
  const double cpu0 = ChildrenCpu();
  const double t0 = kzel::bench::Now();
  const bool ok = kzel::test::RunTool(argv, cwd);
  const double wall = kzel::bench::Now() - t0;
  return {ok ? wall : -1, ChildrenCpu() - cpu0};
}

void Report(const char* job, const Took& ours, const Took& theirs) {
  if (ours.wall < 0 || theirs.wall < 0) {
    std::printf("%-8s %s\n", job, ours.wall < 0 ? "FAILED (ours)" : "FAILED (bsdtar)");
    return;
  }
  std::printf("%-8s %8.2f s (cpu %7.2f s)  bsdtar %7.2f s (cpu %6.2f s)  ratio %6.1f (cpu %6.1f)\n", job,
              ours.wall, ours.cpu, theirs.wall, theirs.cpu, ours.wall / theirs.wall,
              ours.cpu / std::max(theirs.cpu, 1e-3));
  std::fflush(stdout);
}

void List(const fs::path& archive, const fs::path& work) {
  Report("list", Ours([&](std::string* error) {
           std::vector<kzel::Entry> entries;
           kzel::ForeignReport report;
           return kzel::ListForeignArchive(archive.string(), &entries, &report, error, nullptr, "");
         }),
         Theirs({"bsdtar", "-t", "-f", archive.string()}, work));
}

void Test(const fs::path& archive, const fs::path& work) {
  Report("test", Ours([&](std::string* error) {
           kzel::NullWriter nothing;
           std::vector<kzel::Entry> entries;
           kzel::ForeignReport report;
           return kzel::ReadForeignArchive({archive.string(), &kNoPassword}, nothing,
                                           {.entries = &entries, .report = &report, .error = error});
         }),
         Theirs({"bsdtar", "-x", "-O", "-f", archive.string()}, work));
}

void Extract(const fs::path& archive, const fs::path& work) {
  const fs::path ours_out = work / "ours-out";
  const fs::path theirs_out = work / "bsdtar-out";
  Remove(ours_out);
  Remove(theirs_out);
  fs::create_directories(theirs_out);
  const Took ours = Ours([&](std::string* error) {
    kzel::DiskWriter writer(ours_out.string(), false);
    std::vector<kzel::Entry> entries;
    kzel::ForeignReport report;
    return kzel::ReadForeignArchive({archive.string(), &kNoPassword}, writer,
                                    {.entries = &entries, .report = &report, .error = error});
  });
  Report("extract", ours, Theirs({"bsdtar", "-x", "-f", archive.string()}, theirs_out));
  Remove(ours_out);
  Remove(theirs_out);
}

void Convert(const fs::path& archive, const fs::path& work, const kzel::Settings& settings) {
  const fs::path converted = work / "deep.zel";
  const fs::path repacked = work / "repacked.tar.gz";
  fs::remove(converted);
  fs::remove(repacked);
  Report("convert", Ours([&](std::string* error) {
           kzel::ForeignReport report;
           kzel::ArchiveInfo info;
           return kzel::ConvertArchive(archive.string(), converted.string(), settings, "", &report, &info, error,
                                       nullptr);
         }),
         Theirs({"bsdtar", "-c", "-z", "--format", "pax", "-f", repacked.string(), "@" + archive.string()}, work));
  fs::remove(converted);
  fs::remove(repacked);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WORKDIR DEPTH [--files] [--tier NAME] [--only JOB]\n", argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  const int depth = std::atoi(argv[2]);
  bool files = false;
  std::string tier = "fast";
  std::string only;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--files")) files = true;
    if (!std::strcmp(argv[i], "--tier") && i + 1 < argc) tier = argv[++i];
    if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
  }
  kzel::Settings settings;
  settings.tier = kzel::FindTier(tier);
  if (depth < 1 || !settings.tier) {
    std::fprintf(stderr, "a depth of at least 1 and a known tier, please\n");
    return 2;
  }
  fs::create_directories(work);
  const fs::path src = work / "src";
  const fs::path archive = work / "deep.tar.gz";
  Remove(src);
  fs::remove(archive);
  fs::create_directories(src);
  if (!MakeChain(src, depth, files) ||
      !kzel::test::RunTool({"bsdtar", "-c", "-z", "--format", "pax", "-f", archive.string(), "d"}, src)) {
    std::fprintf(stderr, "cannot make the tree or its archive\n");
    return 1;
  }
  Remove(src);
  std::printf("a chain of %d folders%s: %.0f KB gzipped\n", depth, files ? ", a file in each" : "",
              fs::file_size(archive) / 1e3);

  const auto runs = [&](const char* job) { return only.empty() || only == job; };
  if (runs("list")) List(archive, work);
  if (runs("test")) Test(archive, work);
  if (runs("extract")) Extract(archive, work);
  if (runs("convert")) Convert(archive, work, settings);
  return 0;
}
