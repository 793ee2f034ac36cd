// \file
// \brief The benchmark harness: see bench_harness.hpp.
#include "bench_harness.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kzel::bench {
namespace {

// Times coders and reports their size, speed and peak memory. In-process work goes through
// RunIsolated, which forks a child and reads its result from a pipe; command-line tools go through
// RunTool, which lets a shell redirect temporary files into and out of them. Both fill a
// Measurement that PrintRow turns into a table line. RunToolTable owns the temporary corpus file
// that its RunTool calls share.
uint64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// Runs `sh -c "exec <command>"` and returns its wall time and peak memory.
bool RunShell(const std::string& command, double* seconds, uint64_t* peak) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // With exec the shell becomes the tool, so the usage collected below is the tool's rather than
    // that of a waiting shell.
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit leaves the parent's copied stdio buffers unflushed, which
    // would otherwise print twice.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports usage for this child, where RUSAGE_CHILDREN would mix in the peaks of earlier
  // tools.
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  *seconds = Now() - start;
  *peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ToolInstalled(const std::string& command) {
  const std::string tool = command.substr(0, command.find(' '));
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

DeveloperKnobs BenchKnobs() { return DeveloperKnobsFrom(std::getenv); }

// The clock's starting point is arbitrary, so use differences between two calls.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> CommaList(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  // An empty field is kept and a trailing comma adds nothing: "a,,b" gives three names, "a," gives
  // one.
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

bool LoadCorpus(const std::string& dir, std::vector<uint8_t>* bytes, size_t* files, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
  // A failed increment turns the iterator into the end iterator, so the error has to be looked for
  // after the loop.
  if (ec) {
    *error = "cannot list " + dir + ": " + ec.message();
    return false;
  }
  // Directory order is unspecified; sorting keeps the joined bytes, and so the sizes, the same
  // between runs.
  std::sort(paths.begin(), paths.end());
  bytes->clear();
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    const std::vector<char> data{std::istreambuf_iterator<char>(in), {}};
    bytes->insert(bytes->end(), data.begin(), data.end());
  }
  *files = paths.size();
  return true;
}

Measurement RunIsolated(const std::function<Measurement()>& body) {
  int fds[2];
  Measurement m;
  if (pipe(fds) != 0) {
    m.note = "pipe failed";
    return m;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Taken before body runs, so memory already resident at that point can be subtracted.
    const uint64_t base = PeakResidentBytes();
    Measurement r = body();
    r.peak_bytes = PeakResidentBytes() - std::min(base, PeakResidentBytes());
    // A fixed size tells the parent how much to read; longer notes are cut to 255 characters.
    char note[256] = {};
    std::snprintf(note, sizeof note, "%s", r.note.c_str());
    // A std::string cannot cross the pipe as raw bytes, so the numbers travel in a plain struct.
    // The parent's struct below must keep the same fields in the same order.
    const struct {
      int ok;
      uint64_t raw, packed, peak;
      double enc, dec;
    } wire = {r.ok, r.raw, r.packed, r.peak_bytes, r.encode_s, r.decode_s};
    if (write(fds[1], &wire, sizeof wire) != sizeof wire || write(fds[1], note, sizeof note) != sizeof note)
      _exit(1);
    _exit(0);
  }
  // While the parent held the write end open, its read would never see end of file if the child
  // died early.
  close(fds[1]);
  struct {
    int ok;
    uint64_t raw, packed, peak;
    double enc, dec;
  } wire{};
  char note[256] = {};
  const bool got = read(fds[0], &wire, sizeof wire) == sizeof wire && read(fds[0], note, sizeof note) == sizeof note;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got) {
    m.note = "measurement process died";
    return m;
  }
  // Positional initialization: the order must follow the fields of Measurement.
  m = {wire.ok != 0, wire.raw, wire.packed, wire.enc, wire.dec, wire.peak, note};
  return m;
}

Measurement RunTool(const std::string& command, const std::string& decompress,
                    const std::string& corpus_path, const std::vector<uint8_t>& corpus) {
  Measurement m;
  m.raw = corpus.size();
  if (!ToolInstalled(command)) {
    m.note = "not installed";
    return m;
  }
  const std::string packed_path = corpus_path + ".packed";
  const std::string back_path = corpus_path + ".back";
  uint64_t peak = 0;
  // The tool sees the corpus on standard input, and its output size is later taken from the file.
  if (!RunShell(command + " < '" + corpus_path + "' > '" + packed_path + "'", &m.encode_s, &peak)) {
    m.note = "failed";
    return m;
  }
  m.peak_bytes = peak;
  struct stat st{};
  stat(packed_path.c_str(), &st);
  m.packed = static_cast<uint64_t>(st.st_size);
  m.ok = true;
  // Without a decompress command ok stays true unchecked and decode_s stays 0, which PrintRow
  // shows as 0.00 MB/s.
  if (!decompress.empty()) {
    uint64_t dpeak = 0;
    if (RunShell(decompress + " < '" + packed_path + "' > '" + back_path + "'", &m.decode_s, &dpeak) &&
        std::system(("cmp -s '" + back_path + "' '" + corpus_path + "'").c_str()) == 0) {
      // The row reports the larger peak of the two directions.
      m.peak_bytes = std::max(peak, dpeak);
    } else {
      m.ok = false;
      m.note = "round trip failed";
    }
  }
  unlink(packed_path.c_str());
  unlink(back_path.c_str());
  return m;
}

void PrintHeader() {
  std::printf("%-28s %14s %14s %8s %10s %10s %10s  %s\n", "coder", "raw bytes", "packed bytes", "ratio",
              "enc MB/s", "dec MB/s", "peak MiB", "notes");
}

void PrintRow(const std::string& name, const Measurement& m) {
  if (!m.ok) {
    std::printf("%-28s %s\n", name.c_str(), m.note.empty() ? "failed" : m.note.c_str());
    return;
  }
  const double ratio = m.packed ? static_cast<double>(m.raw) / static_cast<double>(m.packed) : 0;
  // Speeds count raw bytes in units of 10^6 both ways: 50,000,000 bytes in 2 s print as 25.00. A
  // zero time prints 0 instead of dividing by it.
  const double enc = m.encode_s > 0 ? m.raw / 1e6 / m.encode_s : 0;
  const double dec = m.decode_s > 0 ? m.raw / 1e6 / m.decode_s : 0;
  std::printf("%-28s %14llu %14llu %8.3f %10.2f %10.2f %10.1f  %s\n", name.c_str(),
              static_cast<unsigned long long>(m.raw), static_cast<unsigned long long>(m.packed), ratio,
              enc, dec, m.peak_bytes / 1048576.0, m.note.c_str());
  std::fflush(stdout);
}

void RunToolTable(const std::vector<ToolCommand>& tools, const std::vector<uint8_t>& corpus) {
  char path[] = "/tmp/kzel-bench-XXXXXX";
  const int fd = mkstemp(path);
  // mkstemp has replaced the X's in path, so path now names the open file. A short write counts as
  // failure, since the tools would otherwise run on a truncated corpus.
  if (fd < 0 || write(fd, corpus.data(), corpus.size()) != static_cast<ssize_t>(corpus.size())) {
    std::printf("cannot write the corpus for the tools\n");
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);
  for (const auto& t : tools) PrintRow(t.label, RunTool(t.encode, t.decode, path, corpus));
  unlink(path);
}

}  // namespace kzel::bench
