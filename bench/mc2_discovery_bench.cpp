// \file
// \brief Speed of the structure discovery primitives that scan a whole
// segment: record widths, and on segments that are not mostly text (as
// segment analysis makes them) the tuple attempt (record-chain layout
// search, tuple discovery, its sample coded and decoded again) and
// record-frame discovery at each width; table line sampling, and the
// tokenizing of every line, on the files of a folder and
// on 64 MiB segments of adversarial content.  Prints MB/s per core (one
// thread) and each adversarial segment's time against the folder's.  Then
// the table, fields and text discoveries as segment analysis calls them:
// per file what was found, the share of bytes its regions cover and whether
// the block decodes back exactly; their speed and their adversarial times.
//
//   kzel_mc2_discovery_bench DIR
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <lzma.h>
#include <random>
#include <string>
#include <vector>

#include "engine/codecs/mathcodec_decoding.hpp"
#include "engine/codecs/mathcodec_encoding.hpp"
#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/discovery/mc2_line_tokens.hpp"
#include "mc2/discovery/mc2_record_widths.hpp"
#include "mc2/discovery/mc2_table_scan.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace {

// The encoder state this program's calls share, as one block's would.
mc2::EncoderContext& encoder_state() {
  static mc2::EncoderContext encoder;
  return encoder;
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kSegment = 64u << 20;

// Table discovery as segment analysis runs it (an exception is a refusal).
bool discover_table(const Bytes& s, mc2::RegionList& program) {
  bool found = false;
  try {
    found = mc2::DiscoverTableImpl(encoder_state(), s.data(), s.size(), program, false);
  } catch (const std::exception&) {
    found = false;
  }
  return found;
}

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
  mc2::RegionList program;
  double ratio = 1.0;
  mc2::TryTuple(encoder_state(), s.data(), s.size(), program, ratio, 0);
  for (int64_t width : mc2::RecordWidthCandidates(s.data(), s.size())) {
    const mc2::CheckedVector<uint8_t> sample =
        mc2::RecordSample(s.data(), s.size(), static_cast<uint64_t>(width), 8, 64);
    mc2::RecordLayout layout;
    mc2::DiscoverRecordFrames(encoder_state(), s.data(), s.size(), sample.data(), sample.size(), width, layout);
  }
}

// The primitives' pass over one segment, as discovery runs them.
void scan_segment(const Bytes& s) {
  if (mostly_text(s)) {
    mc2::RecordWidthCandidates(s.data(), s.size());
  } else {
    binary_attempts(s);
  }
  const mc2::TableDialect dialect;
  mc2::SampleTableLines(s.data(), s.size(), dialect, 4096);
  mc2::LineRuns runs;
  std::string shape;
  std::string skeleton;
  for (size_t start = 0; start < s.size();) {
    const size_t end = mc2::TableLineEnd(s.data(), s.size(), start, dialect);
    const char* line = reinterpret_cast<const char*>(s.data() + start);
    const size_t length = end - start - (s[end - 1] == '\n');
    mc2::TokenizeLine(line, length, ',', runs);
    mc2::LineShapeString(line, runs, shape);
    mc2::ScanMarkupSpans(line, length, skeleton, nullptr);
    start = end;
  }
  mc2::RegionList program;
  discover_table(s, program);
  encoder_state().Reset();
}

// Table discovery on one file: found or not, the table region's share of
// the file, the discovery's speed, and the block round trip.
// The xz yardstick: the size of the file packed at preset 6, over its size.
double xz_ratio(const Bytes& s) {
  std::vector<uint8_t> out(lzma_stream_buffer_bound(s.size()));
  size_t written = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_NONE, nullptr, s.data(), s.size(), out.data(), &written, out.size()) !=
      LZMA_OK) {
    return 0.0;
  }
  return static_cast<double>(written) / static_cast<double>(s.size());
}

double table_seconds = 0;
size_t table_bytes = 0;

void report_table(const std::string& name, const Bytes& s) {
  mc2::RegionList program;
  const auto t0 = std::chrono::steady_clock::now();
  const bool found = discover_table(s, program);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  table_seconds += t;
  table_bytes += s.size();
  encoder_state().Reset();
  if (!found) {
    std::printf("  %-44s no table                      %8.1f MB/s\n", name.c_str(), s.size() / t / 1e6);
    return;
  }
  const auto& table = static_cast<const mc2::TableProgram&>(*program[1].program);
  std::vector<uint8_t> block;
  mc2::MathcodecReport report;
  bool round_trip = mc2::EncodeBlock(s.data(), s.size(), {}, block, &report, nullptr, &kzel::Mc2ExternalBackEnds());
  if (round_trip) {
    Bytes out(s.size());
    round_trip =
        mc2::DecodeBlock(block.data(), block.size(), out.data(), out.size(), kzel::Mc2ExternalCodecs()) && out == s;
  }
  std::printf("  %-44s %3llu cols, %5.1f%% table  %8.1f MB/s  block %s %.3f (%s), xz -6 %.3f\n", name.c_str(),
              static_cast<unsigned long long>(table.columns), 100.0 * program[1].length / s.size(),
              s.size() / t / 1e6, round_trip ? "round-trips" : "FAILS", block.size() / double(s.size()),
              report.regions.c_str(), xz_ratio(s));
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
      case 6: s[i] = i % 2000 == 1999 ? '\n' : ','; break;           // rows of empty cells
      default: s[i] = i % 512 < 80 ? static_cast<uint8_t>(i % 512) : static_cast<uint8_t>(rng()); break;  // wide noisy records
    }
  }
  return s;
}

// What the fields and text discoveries make of one segment.
struct EntryResult {
  std::string kind = "-";
  double covered = 0;   ///< share of the bytes in non-raw regions
  double seconds = 0;   ///< discovery alone
  std::string check = "";
};

// The block of the program decodes back to the segment ("" when it does).
std::string block_check(const mc2::RegionList& program, const Bytes& s) {
  try {
    const mc2::CheckedVector<mc2::CheckedVector<long>> streams =
        mc2::ForwardRegions(encoder_state(), program, s.data(), s.size());
    mc2::CheckedVector<uint8_t> block = {1, 0};
    const mc2::CheckedVector<uint8_t> payload = mc2::WritePayload(encoder_state(), program, streams);
    block.insert(block.end(), payload.begin(), payload.end());
    encoder_state().Reset();
    mc2::CheckedVector<uint8_t> out(s.size(), 0);
    std::string message;
    if (!mc2::CheckDecodeBlock(block.data(), block.size(), out.data(), out.size(), nullptr, &message)) return message;
    return std::equal(out.begin(), out.end(), s.begin()) ? "" : "decoded other bytes";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The thread's processor time: per-core speed on a shared machine.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

EntryResult run_entries(const Bytes& s, bool check) {
  encoder_state().Reset();
  EntryResult r;
  mc2::RegionList program;
  const double t0 = thread_seconds();
  bool found = false;
  try {
    found = mc2::DiscoverFieldsImpl(encoder_state(), s.data(), s.size(), program, false);
  } catch (const std::exception&) {
  }
  if (!found) {
    program.clear();
    try {
      found = mc2::DiscoverText(encoder_state(), s.data(), s.size(), program, false);
    } catch (const std::exception&) {
    }
  }
  r.seconds = thread_seconds() - t0;
  if (found) {
    int64_t covered = 0;
    for (const mc2::Region& region : program) {
      if (region.kind != 0) {
        covered += region.length;
        r.kind = mc2::KindById(region.kind).name;
      }
    }
    r.covered = static_cast<double>(covered) / static_cast<double>(s.size());
    if (check) r.check = block_check(program, s);
  }
  encoder_state().Reset();
  return r;
}

// Segments built against the fields and text discoveries: lines of commas
// of every length (no two alike for the line cache), records with a new key
// each, and one line of a record shape repeated without line feeds.
Bytes adversarial_records(int kind) {
  Bytes s;
  s.reserve(kSegment + 256);
  for (size_t i = 0; s.size() < kSegment; ++i) {
    std::string piece;
    if (kind == 0) piece = std::string(i % 4000 + 1, ',') + "\n";
    if (kind == 1) piece = "{\"k" + std::to_string(i) + "\": " + std::to_string(i) + "}\n";
    if (kind == 2) piece = "{\"a\": 1, \"b\": \"x\"} ";
    s.insert(s.end(), piece.begin(), piece.end());
  }
  s.resize(kSegment);
  return s;
}

void entries_report(const char* folder) {
  double total_seconds = 0;
  size_t total_bytes = 0, failures = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.file_size() < (16u << 10)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() > kSegment) s.resize(kSegment);
    const EntryResult r = run_entries(s, true);
    total_seconds += r.seconds;
    total_bytes += s.size();
    failures += r.check.empty() ? 0 : 1;
    std::printf("%-44s %10zu bytes %-7s %5.1f%% covered %8.1f MB/s %s\n", entry.path().filename().c_str(), s.size(),
                r.kind.c_str(), 100 * r.covered, s.size() / r.seconds / 1e6,
                r.check.empty() ? "" : ("ROUND TRIP FAILED: " + r.check).c_str());
  }
  if (total_bytes == 0) return;
  const double rate = total_bytes / total_seconds;
  std::printf("fields+text discovery: %zu bytes, %.1f MB/s per core, %zu round-trip failures\n", total_bytes,
              rate / 1e6, failures);
  const double typical_segment = kSegment / rate;
  const char* names[] = {"random", "one long line", "one delimiter", "deep nesting", "quote bytes"};
  for (int kind = 0; kind < 5; ++kind) {
    const double t = run_entries(adversarial(kind), false).seconds;
    std::printf("entries 64 MiB %-20s %6.2f s  %5.2fx a typical segment\n", names[kind], t, t / typical_segment);
  }
  const char* record_names[] = {"comma lines", "a new key each", "records, no lines"};
  for (int kind = 0; kind < 3; ++kind) {
    const double t = run_entries(adversarial_records(kind), false).seconds;
    std::printf("entries 64 MiB %-20s %6.2f s  %5.2fx a typical segment\n", record_names[kind], t, t / typical_segment);
  }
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
  std::printf("table discovery per file:\n");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file() || entry.file_size() < (16u << 10)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (s.size() > kSegment) s.resize(kSegment);
    report_table(entry.path().filename().string(), s);
  }
  std::printf("table discovery alone: %zu bytes, %.1f MB/s per core\n", table_bytes, table_bytes / table_seconds / 1e6);
  const double rate = typical_bytes / typical_total;
  std::printf("folder: %zu bytes, %.1f MB/s per core\n", typical_bytes, rate / 1e6);
  const double typical_segment = kSegment / rate;
  const char* names[] = {"random",      "one long line", "one delimiter", "deep nesting",
                         "quote bytes", "chains",        "empty rows",    "wide records"};
  for (int kind = 0; kind < 8; ++kind) {
    const double t = seconds_for(adversarial(kind));
    std::printf("64 MiB %-14s %6.2f s  %5.2fx a typical segment\n", names[kind], t, t / typical_segment);
  }
  entries_report(argv[1]);
  return 0;
}
