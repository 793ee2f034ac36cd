// \file
// \brief Speed of the structure discovery primitives that scan a whole
// segment: record widths, and on segments that are not mostly text (as
// segment analysis makes them) the tuple attempt (record-chain layout
// search, tuple discovery, its sample coded and decoded again) and
// record-frame discovery at each width; table line sampling, and the
// tokenizing of every line, on the files of a folder and
// on 64 MiB segments of adversarial content.  Prints MB/s per core (one
// thread) and each adversarial segment's time against the folder's.
//
//   kzel_mc2_discovery_bench DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mc2/discovery/mc2_line_tokens.hpp"
#include "mc2/discovery/mc2_record_widths.hpp"
#include "mc2/discovery/mc2_table_scan.hpp"
#include "mc2/mc2_discovery.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSegment = 64u << 20;

// Segment analysis makes the tuple and record attempts only on segments
// whose first 64 KiB are not 97 % printable text.
bool mostly_text(const Bytes& s) {
  const size_t h = std::min<size_t>(s.size(), 65536);
  const auto shown = std::count_if(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(h), [](uint8_t c) {
    return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0x7E);
  });
  return static_cast<double>(shown) > 0.97 * static_cast<double>(h);
}

// The binary attempts: the tuple chain, then record frames at each width.
void binary_attempts(const Bytes& s) {
  m2::Prog program;
  double ratio = 1.0;
  m2::dtx::try_tuple(s.data(), s.size(), program, ratio, 0);
  for (int64_t width : m2::dtx::record_width_candidates(s.data(), s.size())) {
    const m2::mcvec<uint8_t> sample = m2::dtx::record_sample(s.data(), s.size(), static_cast<uint64_t>(width), 8, 64);
    m2::RecordLayout layout;
    m2::dtx::discover_record_frames(s.data(), s.size(), sample.data(), sample.size(), width, layout);
  }
}

// The primitives' pass over one segment, as discovery runs them.
void scan_segment(const Bytes& s) {
  if (mostly_text(s)) {
    m2::dtx::record_width_candidates(s.data(), s.size());
  } else {
    binary_attempts(s);
  }
  const m2::dtx::TableDialect dialect;
  m2::dtx::sample_table_lines(s.data(), s.size(), dialect, 4096);
  m2::dtx::LineRuns runs;
  std::string shape;
  std::string skeleton;
  for (size_t start = 0; start < s.size();) {
    const size_t end = m2::dtx::table_line_end(s.data(), s.size(), start, dialect);
    const char* line = reinterpret_cast<const char*>(s.data() + start);
    const size_t length = end - start - (s[end - 1] == '\n');
    m2::dtx::tokenize_line(line, length, ',', runs);
    m2::dtx::line_shape_string(line, runs, shape);
    m2::dtx::scan_markup_spans(line, length, skeleton, nullptr);
    start = end;
  }
}

double seconds_for(const Bytes& s) {
  const auto t0 = std::chrono::steady_clock::now();
  scan_segment(s);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Bytes adversarial(int kind) {
  Bytes s(kSegment);
  std::mt19937_64 rng(kind);
  for (size_t i = 0; i < s.size(); ++i) {
    switch (kind) {
      case 0: s[i] = static_cast<uint8_t>(rng()); break;              // random
      case 1: s[i] = "abc def 12,"[i % 11]; break;                   // one long line
      case 2: s[i] = ','; break;                                     // one delimiter
      case 3: s[i] = i < s.size() / 2 ? '[' : ']'; break;            // deep nesting
      case 4: s[i] = '"'; break;                                     // quote bytes
      case 5: s[i] = 1; break;                                       // chains everywhere
      default: s[i] = i % 512 < 80 ? static_cast<uint8_t>(i % 512) : static_cast<uint8_t>(rng()); break;  // wide noisy records
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  double typical_total = 0;
  size_t typical_bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file() || entry.file_size() < (16u << 10)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() > kSegment) s.resize(kSegment);
    const double t = seconds_for(s);
    typical_total += t;
    typical_bytes += s.size();
    std::printf("%-60s %10zu bytes %8.1f MB/s\n", entry.path().filename().c_str(), s.size(), s.size() / t / 1e6);
  }
  if (typical_bytes == 0) return 1;
  const double rate = typical_bytes / typical_total;
  std::printf("folder: %zu bytes, %.1f MB/s per core\n", typical_bytes, rate / 1e6);
  const double typical_segment = kSegment / rate;
  const char* names[] = {"random", "one long line", "one delimiter", "deep nesting", "quote bytes", "chains", "wide records"};
  for (int kind = 0; kind < 7; ++kind) {
    const double t = seconds_for(adversarial(kind));
    std::printf("64 MiB %-14s %6.2f s  %5.2fx a typical segment\n", names[kind], t, t / typical_segment);
  }
  return 0;
}
