// \file
// \brief What MC2's column planning gains: the estimated size of the number
// columns of text files coded with the planned stage lists against the same
// columns coded with the default stages alone (the bit-length stage).
//
//   kzel_mc2_plan_bench CORPUS_DIR [--rows N]
//
// Files: every regular file under CORPUS_DIR/tables, and CSV, log and
// JSON-lines files made here from a fixed seed.  A file's lines are grouped
// by how many numbers they hold; every group of at least 64 lines gives one
// column per number position (a number is a run of decimal digits, with its
// minus sign).  Those are the columns structure discovery hands planning;
// this bench finds them crudely so it can run without discovery.  Columns
// are cut at N rows (default 65536, a block's worth).
//
// Planned: the numeric stage search with the bit-length builder, linear
// prediction from the earlier columns of the group, and the key split over
// them.  Prints, per file type, the columns, both estimates in KiB (the
// sandbox's cost model, in bits / 8192), the gain, and the planning time.
//
// Blocks: the first --block-kib KiB of each file (default 1024, cut at a
// line end) as one MC2 block holding one text region, its class program
// made by the text class planner from the file's lines (the line tables
// discovery would hand it, made here).  The block is coded twice, with the
// planned program and with the same program limited to the default stages
// (every number column on the bit-length stage alone, no latent columns),
// each decoded back and compared.  Prints the bytes of both blocks per file
// type, and zstd -19 and xz -9 over the same bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "bench_harness.hpp"
#include "mc2/discovery/text_state_fill.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/kinds/mc2_class_program_writer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_text_state.hpp"
#include "mc2/planning/plan_test_util.hpp"

namespace {

// The encoder state this program's calls share, as one block's would.
mc2::EncoderContext& encoder_state() {
  static mc2::EncoderContext encoder;
  return encoder;
}

}  // namespace

namespace {

using mc2::CheckedVector;

constexpr size_t kMinLines = 64;
constexpr size_t kMaxNumbers = 24;

struct Totals {
  size_t files = 0, columns = 0;
  double default_bits = 0, planned_bits = 0, seconds = 0;
};

// The numbers of one line, or false when one does not fit 18 digits.
bool numbers_of(std::string_view line, CheckedVector<long>& out) {
  out.clear();
  for (size_t i = 0; i < line.size();) {
    if (line[i] < '0' || line[i] > '9') {
      ++i;
      continue;
    }
    const bool negative = i > 0 && line[i - 1] == '-';
    size_t j = i;
    long v = 0;
    while (j < line.size() && line[j] >= '0' && line[j] <= '9') {
      if (j - i >= 18) return false;
      v = v * 10 + (line[j] - '0');
      ++j;
    }
    out.push_back(negative ? -v : v);
    i = j;
  }
  return true;
}

// The column groups of a text: per count of numbers in a line, the columns.
std::map<size_t, CheckedVector<CheckedVector<long>>> columns_of(const std::string& text, size_t max_rows) {
  std::map<size_t, CheckedVector<CheckedVector<long>>> groups;
  CheckedVector<long> numbers;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (numbers_of(std::string_view(text).substr(start, end - start), numbers) && !numbers.empty() &&
        numbers.size() <= kMaxNumbers) {
      CheckedVector<CheckedVector<long>>& group = groups[numbers.size()];
      group.resize(numbers.size());
      if (group[0].size() < max_rows) {
        for (size_t k = 0; k < numbers.size(); ++k) group[k].push_back(numbers[k]);
      }
    }
    start = end + 1;
  }
  std::erase_if(groups, [](const auto& g) { return g.second[0].size() < kMinLines; });
  return groups;
}

void plan_text(const std::string& text, size_t max_rows, Totals& totals) {
  const auto groups = columns_of(text, max_rows);
  if (groups.empty()) return;
  CheckedVector<CheckedVector<CheckedVector<long>>> classes;
  for (const auto& [count, columns] : groups) classes.push_back(columns);
  encoder_state().Reset();
  mc2::Sand sand{encoder_state()};
  plantest::fill_sand(sand, classes);
  ++totals.files;
  const auto begin = std::chrono::steady_clock::now();
  for (size_t c = 0; c < classes.size(); ++c) {
    for (size_t s = 0; s < classes[c].size(); ++s) {
      const CheckedVector<long>& column = classes[c][s];
      const size_t n = column.size();
      totals.default_bits += sand.ListCost({mc2::MakeBitlenStage(column, static_cast<int>(n))}, column);
      CheckedVector<mc2::Key> keys;
      for (size_t k = 0; k < s; ++k) keys.push_back(mc2::Key{0, int32_t(c), int32_t(k), 0, 0});
      const mc2::StageBuilder bitlen = mc2::BitlenBuilder(n);
      const mc2::StageBuilder predicted = mc2::LinpredExtra(sand, keys, n, 6);
      const mc2::StageBuilder both = [&](const CheckedVector<long>& values, CheckedVector<mc2::TStage>& stages) {
        predicted(values, stages);
        bitlen(values, stages);
      };
      const mc2::SearchResult search = mc2::NumericStageSearch2(sand, column, {}, {}, &both);
      const CheckedVector<mc2::TStage> stages = mc2::TryKeySplit(sand, search, column, keys);
      totals.planned_bits += sand.ListCost(stages, column);
      ++totals.columns;
      sand.keys.key_cache.clear();
    }
  }
  totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

struct BlockTotals {
  size_t files = 0, refused = 0;
  uint64_t raw = 0, default_bytes = 0, planned_bytes = 0, zstd = 0, xz = 0;
};

// The text's bytes as one plain MC2 block with one text region under
// `program`, or 0 when the forward refuses or the block does not decode
// back to the text.
uint64_t text_block_size(const mc2::TokenProgram& program, mc2::ColumnScratch hints, const std::string& text) {
  auto ft = std::make_shared<mc2::TextProgram>();
  ft->program = program;
  ft->program.length = text.size();
  mc2::Region region;
  region.kind = 8;
  region.length = static_cast<int64_t>(text.size());
  region.program = ft;
  region.body = mc2::WriteClassProgram(ft->program);
  CheckedVector<CheckedVector<long>> streams;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  try {
    encoder_state().Reset();
    encoder_state().text_scratch = &hints;
    mc2::KindWriterById(8).Forward(encoder_state(), *ft, bytes, text.size(), streams);
    encoder_state().Reset();
  } catch (const std::exception& e) {
    encoder_state().Reset();
    std::fprintf(stderr, "text forward refused: %s\n", e.what());
    return 0;
  }
  CheckedVector<uint8_t> block = {1, 0};
  const CheckedVector<uint8_t> payload = mc2::WritePayload(encoder_state(), mc2::RegionList{region}, streams);
  block.insert(block.end(), payload.begin(), payload.end());
  CheckedVector<uint8_t> decoded(text.size(), 0);
  std::string message;
  const bool ok = mc2::CheckDecodeBlock(block.data(), block.size(), decoded.data(), decoded.size(), nullptr, &message);
  encoder_state().Reset();
  if (!ok || !std::equal(decoded.begin(), decoded.end(), bytes)) {
    std::fprintf(stderr, "block does not decode back: %s\n", message.c_str());
    return 0;
  }
  return block.size();
}

// The program with planning limited to the default stages: every number
// column on the bit-length stage alone, no latent columns.
mc2::TokenProgram default_stages(const mc2::TextDiscovery& td, mc2::ColumnScratch& hints) {
  mc2::TokenProgram program = td.sand->program;
  for (size_t c = 0; c < program.classes.size(); ++c) {
    mc2::TokenClass& cls = program.classes[c];
    cls.latent_kinds.clear();
    cls.latent_params.clear();
    for (int32_t j = 0; j < cls.slot_count; ++j) {
      mc2::Slot& slot = cls.items[static_cast<size_t>(cls.column_items[static_cast<size_t>(j)])].slot;
      if (slot.kind == 2) continue;
      const CheckedVector<long>& column = td.sand->keys.values[c][static_cast<size_t>(j)];
      slot.main_stages = {mc2::MakeBitlenStage(column, static_cast<int>(column.size()))};
    }
  }
  for (auto& runs : hints.latent_runs) runs.clear();
  return program;
}

void plan_blocks(std::string text, size_t max_bytes, BlockTotals& totals) {
  if (text.size() > max_bytes) text.resize(max_bytes);
  text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  if (text.empty()) return;
  encoder_state().Reset();
  mc2::TextDiscovery td;
  plantest::fill_text_state(td, text);
  ++totals.files;
  if (mc2::PlanTextClasses(encoder_state(), td, false) != 0) {
    ++totals.refused;
    return;
  }
  mc2::ColumnScratch hints = encoder_state().TextColumnData();
  const uint64_t planned = text_block_size(td.sand->program, hints, text);
  const uint64_t plain = text_block_size(default_stages(td, hints), hints, text);
  if (planned == 0 || plain == 0) {
    ++totals.refused;
    return;
  }
  totals.raw += text.size();
  totals.planned_bytes += planned;
  totals.default_bytes += plain;
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kzel_mc2_plan_bench." + std::to_string(getpid()))).string();
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  totals.zstd += kzel::bench::RunTool("zstd -19 -q -c -T1", "", path, bytes).packed;
  totals.xz += kzel::bench::RunTool("xz -9 -c -T1", "", path, bytes).packed;
  std::filesystem::remove(path);
}

// Files made here: the same seed gives the same bytes.
std::string make_csv(size_t lines, std::mt19937_64& rng) {
  std::string out = "id,time,store,price_cents,quantity,total_cents,rating\n";
  long time = 1765700000;
  for (size_t i = 0; i < lines; ++i) {
    time += static_cast<long>(rng() % 120);
    const long store = static_cast<long>(rng() % 40) + 100;
    const long price = 5 * (static_cast<long>(rng() % 4000) + 20);
    const long quantity = static_cast<long>(rng() % 6) + 1;
    out += std::to_string(1000000 + i) + "," + std::to_string(time) + "," + std::to_string(store) + "," +
           std::to_string(price) + "," + std::to_string(quantity) + "," + std::to_string(price * quantity) + "," +
           std::to_string(static_cast<long>(rng() % 5) + 1) + "\n";
  }
  return out;
}

std::string make_log(size_t lines, std::mt19937_64& rng) {
  static const char* const kPaths[] = {"/index.html", "/api/items/", "/static/app.js", "/api/users/"};
  static const int kStatus[] = {200, 200, 200, 304, 404, 500};
  std::string out;
  long second = 36000;
  char line[256];
  for (size_t i = 0; i < lines; ++i) {
    second += static_cast<long>(rng() % 3);
    const unsigned path = static_cast<unsigned>(rng() % 4);
    std::snprintf(line, sizeof line, "2026-12-14 %02ld:%02ld:%02ld host-%u GET %s%u %d %lu %lu ms\n", second / 3600 % 24,
                  second / 60 % 60, second % 60, static_cast<unsigned>(rng() % 8), kPaths[path],
                  path % 2 ? static_cast<unsigned>(rng() % 5000) : 0u, kStatus[rng() % 6],
                  static_cast<unsigned long>(rng() % 90000 + 200), static_cast<unsigned long>(rng() % 400));
    out += line;
  }
  return out;
}

std::string make_json_lines(size_t lines, std::mt19937_64& rng) {
  std::string out;
  long ts = 1765700000000;
  long balance = 50000;
  char line[256];
  for (size_t i = 0; i < lines; ++i) {
    ts += static_cast<long>(rng() % 5000);
    balance += static_cast<long>(rng() % 2001) - 1000;
    std::snprintf(line, sizeof line, "{\"seq\":%zu,\"ts\":%ld,\"user\":\"u%lu\",\"balance\":%ld,\"level\":%lu}\n", i,
                  ts, static_cast<unsigned long>(rng() % 300), balance, static_cast<unsigned long>(rng() % 4));
    out += line;
  }
  return out;
}

void print(const char* type, const Totals& t) {
  const double gain = t.default_bits > 0 ? 100.0 * (1.0 - t.planned_bits / t.default_bits) : 0.0;
  std::printf("%-12s %6zu %8zu %12.1f %12.1f %7.1f%% %9.3f\n", type, t.files, t.columns, t.default_bits / 8192,
              t.planned_bits / 8192, gain, t.seconds);
}

void print_blocks(const char* type, const BlockTotals& t) {
  const auto share = [](uint64_t a, uint64_t b) {
    return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0;
  };
  const double gain = t.default_bytes > 0 ? 100.0 * (1.0 - share(t.planned_bytes, t.default_bytes)) : 0.0;
  const auto ratio = [&](uint64_t packed) { return share(t.raw, packed); };
  std::printf("%-12s %6zu %7zu %11.1f %12.1f %12.1f %7.1f%% %7.2f %7.2f %7.2f %7.2f\n", type, t.files, t.refused,
              static_cast<double>(t.raw) / 1024, static_cast<double>(t.default_bytes) / 1024,
              static_cast<double>(t.planned_bytes) / 1024, gain, ratio(t.default_bytes), ratio(t.planned_bytes),
              ratio(t.zstd), ratio(t.xz));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--rows N] [--block-kib N]\n", argv[0]);
    return 2;
  }
  size_t max_rows = 65536, block_bytes = 1024 * 1024;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rows") max_rows = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::string(argv[i]) == "--block-kib") block_bytes = 1024 * std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::vector<std::string> texts;
  std::vector<std::filesystem::path> files;
  const std::filesystem::path root = std::filesystem::path(argv[1]) / "tables";
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    texts.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::mt19937_64 rng(32);
  const struct {
    const char* type;
    std::string (*make)(size_t, std::mt19937_64&);
  } made[] = {{"csv", make_csv}, {"log", make_log}, {"json-lines", make_json_lines}};
  std::vector<std::string> made_texts;
  for (const auto& m : made) made_texts.push_back(m.make(50000, rng));

  std::printf("Columns\n%-12s %6s %8s %12s %12s %8s %9s\n", "type", "files", "columns", "default KiB", "planned KiB",
              "gain", "plan s");
  Totals tables;
  for (const std::string& text : texts) plan_text(text, max_rows, tables);
  print("tables", tables);
  for (size_t k = 0; k < made_texts.size(); ++k) {
    Totals t;
    plan_text(made_texts[k], max_rows, t);
    print(made[k].type, t);
  }

  std::printf("\nBlocks (ratios: raw / packed)\n%-12s %6s %7s %11s %12s %12s %8s %7s %7s %7s %7s\n", "type", "files",
              "refused", "raw KiB", "default KiB", "planned KiB", "gain", "default", "planned", "zstd19", "xz9");
  BlockTotals table_blocks;
  for (const std::string& text : texts) plan_blocks(text, block_bytes, table_blocks);
  print_blocks("tables", table_blocks);
  for (size_t k = 0; k < made_texts.size(); ++k) {
    BlockTotals t;
    plan_blocks(made_texts[k], block_bytes, t);
    print_blocks(made[k].type, t);
  }
  return 0;
}
