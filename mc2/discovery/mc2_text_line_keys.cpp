// \file
// \brief Line samples, the shape and markup tests, the line table and the
// per-line form ids of text discovery (see mc2_text_line_keys.hpp).
#include "mc2/discovery/mc2_text_line_keys.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "mc2/discovery/mc2_line_tokens.hpp"
#include "mc2/kinds/mc2_nlmap_transforms.hpp"

namespace mc2 {

namespace {

// The shape test ignores longer sample lines.
constexpr size_t kLongestShapedLine = 1500;

// Distinct keys may take this many bytes per text byte (plus a MiB); real
// text stays well below, a text built to defeat the cache does not.
constexpr uint64_t kKeyBytesPerTextByte = 3;
constexpr uint64_t kKeyBytesSlack = uint64_t{1} << 20;

// Digits 1-9 become 0, letters and '_' become 'a' (except 'T' and 'Z',
// which dates and times hold): lines equal under this map tokenize alike.
constexpr std::array<char, 256> MakeByteClasses() {
  std::array<char, 256> t{};
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    if (b >= '1' && b <= '9') c = '0';
    if ((b >= 'a' && b <= 'z') || b == '_' || (b >= 'A' && b <= 'Z' && b != 'T' && b != 'Z')) c = 'a';
    t[static_cast<size_t>(b)] = c;
  }
  return t;
}
constexpr std::array<char, 256> kByteClasses = MakeByteClasses();

void Put32(std::string& out, uint32_t v) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
}

// The fine key of a run list: every run but spaces as its kind, its
// position (the end of a number, the start of anything else) and, for a
// single byte, the byte.
void FineKey(const char* line, const LineRuns& runs, std::string& key) {
  key.clear();
  for (const LineRun& r : runs) {
    if (r.kind == kRunSpace) continue;
    key.push_back(static_cast<char>(r.kind));
    Put32(key, r.kind == kRunNumber ? r.end : r.start);
    if (r.kind == kRunOther) key.push_back(line[r.start]);
  }
}

// A key no real shape, fine key or skeleton can equal (those begin with a
// run kind, a byte of the line or nothing): a line of its own.
std::string OwnKey(size_t line) { return "\xff" + std::to_string(line); }

// Ids by first appearance; the key list of the state keeps the keys.
class KeyIds {
 public:
  KeyIds(CheckedVector<std::string>& keys, uint64_t& budget) : keys_(keys), budget_(budget) {}

  int32_t IdOf(const std::string& key) {
    const auto [it, added] = ids_.try_emplace(key, static_cast<int32_t>(keys_.size()));
    if (added) {
      keys_.push_back(key);
      Charge(key.size());
    }
    return it->second;
  }

  void Charge(size_t bytes) { budget_ = budget_ > bytes ? budget_ - bytes : 0; }

 private:
  CheckedVector<std::string>& keys_;
  uint64_t& budget_;
  std::unordered_map<std::string, int32_t> ids_;
};

uint64_t KeyBudget(const TextDiscovery& td) { return kKeyBytesPerTextByte * td.text_length + kKeyBytesSlack; }

void CountSum(std::unordered_map<std::string, uint32_t>& counts, const std::string& key) { ++counts[key]; }

}  // namespace

bool SampleLines(const char* text, size_t length, LineViews& lines) {
  CheckedVector<std::pair<size_t, size_t>> sample;
  uint64_t count = 0;
  lines.clear();
  if (!NestedLinesPretest(reinterpret_cast<const uint8_t*>(text), length, sample, count)) return false;
  for (const auto& [n, start] : sample) lines.emplace_back(text + start, n);
  return true;
}

int ChooseDelimiter(const LineViews& lines) {
  constexpr char kCandidates[] = {',', ';', '\t', '|'};
  const double needed = 0.9 * static_cast<double>(lines.size());
  int best = -1;
  size_t best_count = 0;
  for (char d : kCandidates) {
    size_t count = 0;
    for (std::string_view line : lines) count += line.find(d) != std::string_view::npos ? 1 : 0;
    if (static_cast<double>(count) >= needed && (best < 0 || count > best_count)) {
      best = static_cast<unsigned char>(d);
      best_count = count;
    }
  }
  return best;
}

bool ShapesRepeat(const LineViews& sample, int delimiter) {
  std::unordered_map<std::string, uint32_t> counts;
  CheckedVector<std::string> shapes(sample.size());
  LineRuns runs;
  for (size_t i = 0; i < sample.size(); ++i) {
    if (sample[i].size() > kLongestShapedLine) continue;
    TokenizeLine(sample[i].data(), sample[i].size(), delimiter, runs);
    LineShapeString(sample[i].data(), runs, shapes[i]);
    CountSum(counts, shapes[i]);
  }
  uint64_t total = 0, covered = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    const uint64_t bytes = sample[i].size() + 1;
    total += bytes;
    if (sample[i].size() <= kLongestShapedLine && counts[shapes[i]] > 1) covered += bytes;
  }
  return 2 * covered >= total;
}

bool IsMarkup(const LineViews& sample) {
  std::unordered_map<std::string, uint32_t> counts;
  CheckedVector<std::string> skeletons(sample.size());
  CheckedVector<char> markup(sample.size(), 0);
  for (size_t i = 0; i < sample.size(); ++i) {
    markup[i] = ScanMarkupSpans(sample[i].data(), sample[i].size(), skeletons[i], nullptr) ? 1 : 0;
    CountSum(counts, skeletons[i]);
  }
  uint64_t total = 0, markup_bytes = 0, repeated = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    const uint64_t bytes = sample[i].size() + 1;
    total += bytes;
    if (markup[i]) markup_bytes += bytes;
    if (counts[skeletons[i]] > 1) repeated += bytes;
  }
  return 2 * markup_bytes >= total && 2 * repeated >= total;
}

void FillLineTable(TextDiscovery& td) {
  td.line_base = td.text;
  td.line_text_length = td.text_length;
  td.line_starts.clear();
  td.line_ends.clear();
  size_t start = 0;
  for (size_t p = 0; p < td.text_length; ++p) {
    if (td.text[p] != '\n') continue;
    td.line_starts.push_back(static_cast<long>(start));
    td.line_ends.push_back(static_cast<long>(p));
    start = p + 1;
  }
  td.tail_offset = start;
  td.table_line_count = td.line_starts.size();
  td.line_count = td.table_line_count;
}

bool FillMarkupIds(TextDiscovery& td) {
  uint64_t budget = KeyBudget(td);
  KeyIds ids(td.fine_keys, budget);
  std::string skeleton;
  td.fine_ids.clear();
  for (size_t i = 0; i < td.line_count; ++i) {
    const std::string_view line = td.Line(i);
    if (line.size() > kLongestKeyedLine) {
      skeleton = OwnKey(i);
    } else {
      ScanMarkupSpans(line.data(), line.size(), skeleton, nullptr);
    }
    td.fine_ids.push_back(ids.IdOf(skeleton));
    if (budget == 0) return false;
  }
  td.shape_keys = td.fine_keys;
  td.shape_ids = td.fine_ids;
  td.delimiter = -1;
  return true;
}

bool FillShapeIds(TextDiscovery& td) {
  LineViews lines;
  lines.reserve(td.line_count);
  for (size_t i = 0; i < td.line_count; ++i) lines.push_back(td.Line(i));
  td.delimiter = ChooseDelimiter(lines);

  uint64_t budget = KeyBudget(td);
  KeyIds fine_ids(td.fine_keys, budget), shape_ids(td.shape_keys, budget);
  std::unordered_map<std::string, std::pair<int32_t, int32_t>> seen;
  std::string mapped, fine, shape;
  LineRuns runs;
  td.fine_ids.clear();
  td.shape_ids.clear();
  for (size_t i = 0; i < td.line_count; ++i) {
    const std::string_view line = lines[i];
    std::pair<int32_t, int32_t> pair;
    if (line.size() > kLongestKeyedLine) {
      const std::string key = OwnKey(i);
      pair = {fine_ids.IdOf(key), shape_ids.IdOf(key)};
    } else {
      mapped.resize(line.size());
      for (size_t k = 0; k < line.size(); ++k) mapped[k] = kByteClasses[static_cast<uint8_t>(line[k])];
      const auto hit = seen.find(mapped);
      if (hit != seen.end()) {
        pair = hit->second;
      } else {
        TokenizeLine(line.data(), line.size(), td.delimiter, runs);
        FineKey(line.data(), runs, fine);
        LineShapeString(line.data(), runs, shape);
        pair = {fine_ids.IdOf(fine), shape_ids.IdOf(shape)};
        seen.emplace(mapped, pair);
        fine_ids.Charge(mapped.size());
      }
    }
    td.fine_ids.push_back(pair.first);
    td.shape_ids.push_back(pair.second);
    if (budget == 0) return false;
  }
  return true;
}

}  // namespace mc2
