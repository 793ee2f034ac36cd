// \file
// \brief The nlmap kind's line transforms (see mc2_nlmap_transforms.hpp).
//
// Both transforms are part of the stored format: the forward recomputes the
// transform of the region and must find exactly the substitute, transform
// and length the program names, so every threshold below is fixed.
#include "mc2/kinds/mc2_nlmap_transforms.hpp"

#include <map>
#include <set>
#include <string>
#include <tuple>

namespace mc2 {

namespace {

// Decides whether a text qualifies for one of two line rewrites and builds the rewritten copy. For
// nested blocks, a sample of lines is tested first as a cheap filter; then each line gets a kind,
// key and indent, openers are paired with closers, and the inner line feeds of the best-covering
// group of like blocks are replaced. The line-end rewrite counts line feeds and lone carriage
// returns before it inserts bytes. Both draw their substitute from the same ordered list, and a
// false return means there is no result to use.
constexpr uint64_t kSampleLineFeeds = 601;
constexpr uint64_t kFewestLineFeeds = 65;
constexpr size_t kSamplePoints = 15;
constexpr size_t kLinesPerPoint = 40;
constexpr size_t kBytesPerPoint = 6667;
constexpr size_t kShortestText = 4096;
constexpr size_t kFewestLines = 64;
constexpr size_t kLongestBlock = 4096;
constexpr uint64_t kFewestBlocks = 16;

// The bytes that may stand for a line feed, in the order they are tried.
constexpr uint8_t kSubstitutes[] = {2,  1,  3,  4,  5,  6,  7,  8,  14, 15, 16, 17, 18,
                                    19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 30, 31};

// Takes the first listed byte that occurs nowhere in the text, so each substitute in the output
// marks a rewritten spot. If bytes 2 and 1 both occur and 3 does not, the result is 3; if every
// candidate occurs, it returns false.
bool PickSubstitute(const uint8_t* text, size_t length, uint32_t& substitute) {
  bool present[256] = {};
  for (size_t i = 0; i < length; ++i) present[text[i]] = true;
  for (uint8_t candidate : kSubstitutes) {
    if (!present[candidate]) {
      substitute = candidate;
      return true;
    }
  }
  return false;
}

bool IsBlank(uint8_t b) { return b == ' ' || b == '\t'; }
bool IsLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool IsNameByte(uint8_t b) {
  return IsLetter(b) || (b >= '0' && b <= '9') || b == '_' || b == '-' || b == '.' || b == ':';
}

enum LineKind : uint8_t { kOther = 0, kOpener = 1, kCloser = 2, kBlank = 3 };

struct LineRecord {
  size_t start;
  size_t end;  ///< its line feed, or the text's end
  uint64_t indent;
  LineKind kind;
  std::string key;
};

LineRecord ClassifyLine(const uint8_t* text, size_t start, size_t end) {
  LineRecord r{start, end, 0, kOther, {}};
  size_t p = start;
  // A tab adds 4 wherever it stands, with no tab stops: a tab and two spaces give 6.
  for (; p < end && IsBlank(text[p]); ++p) r.indent += text[p] == ' ' ? 1 : 4;
  size_t q = end;
  while (q > p && (IsBlank(text[q - 1]) || text[q - 1] == '\r')) --q;
  const uint8_t* c = text + p;
  const size_t n = q - p;
  if (n == 0) {
    r.kind = kBlank;
    return r;
  }
  if (c[0] == '<') {
    size_t g = 1;
    while (g < n && c[g] != '>') ++g;
    if (g != n - 1 || n < 2) return r;  // no '>', or text after it
    if (c[1] == '/') {
      r.kind = kCloser;
      // A closing tag's key is all the text up to '>', while an opener's stops at the first
      // non-name byte: "<item id=1>" and "</item>" both give "item", but "</item >" keeps its
      // space and matches no opener.
      r.key.assign(reinterpret_cast<const char*>(c + 2), g - 2);
    } else if ((IsLetter(c[1]) || c[1] == '_') && c[g - 1] != '/') {
      r.kind = kOpener;
      size_t e = 1;
      while (e < g && IsNameByte(c[e])) ++e;
      r.key.assign(reinterpret_cast<const char*>(c + 1), e - 1);
    }
    return r;
  }
  const std::string content(reinterpret_cast<const char*>(c), n);
  if (content == "[" || content == "{") {
    r.kind = kOpener;
    r.key = content;
  } else if (content == "]" || content == "}" || content == "]," || content == "},") {
    r.kind = kCloser;
    r.key = content.substr(0, 1);
  }
  return r;
}

std::string CloserKey(const std::string& opener_key) {
  if (opener_key == "{") return "}";
  if (opener_key == "[") return "]";
  return opener_key;
}

struct BlockGroup {
  uint64_t blocks = 0;
  uint64_t total = 0;
  CheckedVector<std::pair<size_t, size_t>> pairs;
};

}  // namespace

bool NestedLinesPretest(const uint8_t* text, size_t length, CheckedVector<std::pair<size_t, size_t>>& sample,
                        uint64_t& line_count) {
  sample.clear();
  line_count = 0;
  size_t last_feed_end = 0;
  for (size_t p = 0; p < length && line_count < kSampleLineFeeds; ++p) {
    if (text[p] == '\n') ++line_count;
  }
  // The count above may stop early at its cap, so the last line feed is searched for from the end.
  for (size_t p = length; p-- > 0;) {
    if (text[p] == '\n') {
      last_feed_end = p + 1;
      break;
    }
  }
  if (line_count < kFewestLineFeeds) return false;
  const size_t e = last_feed_end;
  auto line_end = [&](size_t start) {
    size_t p = start;
    while (text[p] != '\n') ++p;  // every line before e ends with a line feed
    return p;
  };
  if (line_count < kSampleLineFeeds) {
    for (size_t start = 0; start < e;) {
      const size_t end = line_end(start);
      sample.push_back({end - start, start});
      start = end + 1;
    }
    return true;
  }
  std::set<size_t> taken;
  for (size_t k = 0; k < kSamplePoints; ++k) {
    // Each point is the middle of one of 15 equal parts: with e = 30000 they are 1000, 3000, 5000
    // and so on.
    const size_t x = static_cast<size_t>((static_cast<double>(k) + 0.5) * static_cast<double>(e) /
                                         static_cast<double>(kSamplePoints));
    size_t start = 0;
    if (x >= 2) {
      // The scan looks at x - 2 first, so when x is the first byte of a line, the stretch begins
      // with the line before it.
      for (size_t p = x - 1; p-- > 0;) {
        if (text[p] == '\n') {
          start = p + 1;
          break;
        }
      }
    }
    size_t bytes = 0;
    for (size_t lines = 0; lines < kLinesPerPoint && start < e; ++lines) {
      // Long lines can make stretches meet; stopping at a line already taken keeps it from being
      // counted twice.
      if (taken.count(start) != 0) break;
      const size_t end = line_end(start);
      // The first line of a stretch is taken whatever its length. After 6600 bytes, a line of 66
      // still fits and one of 67 ends the stretch.
      if (lines > 0 && bytes + (end - start) >= kBytesPerPoint) break;
      taken.insert(start);
      sample.push_back({end - start, start});
      bytes += end - start + 1;
      start = end + 1;
    }
  }
  return true;
}

bool NestedLineTransform(const uint8_t* text, size_t length, CheckedVector<uint8_t>& out, uint32_t& substitute) {
  if (length < kShortestText) return false;
  CheckedVector<std::pair<size_t, size_t>> sample;
  uint64_t line_count = 0;
  if (!NestedLinesPretest(text, length, sample, line_count)) return false;
  size_t shaped = 0;
  for (const auto& [n, start] : sample) {
    size_t p = start;
    while (p < start + n && IsBlank(text[p])) ++p;
    if (p == start + n) continue;
    const uint8_t b = text[p];
    if (b == '"' || b == '<' || b == '[' || b == ']' || b == '{' || b == '}') ++shaped;
  }
  // Blank lines stay in the divisor: of 100 sampled lines, 60 must begin with one of these bytes.
  if (static_cast<double>(shaped) < 0.6 * static_cast<double>(sample.size())) return false;

  CheckedVector<LineRecord> lines;
  lines.reserve(length / 40 + 16);
  for (size_t start = 0; start < length;) {
    size_t end = start;
    while (end < length && text[end] != '\n') ++end;
    lines.push_back(ClassifyLine(text, start, end));
    start = end + 1;
  }
  if (lines.size() < kFewestLines) return false;

  // Groups keyed by (bracket key, key, indent), in that order.
  std::map<std::tuple<int, std::string, uint64_t>, BlockGroup> groups;
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineRecord& opener = lines[i];
    if (opener.kind != kOpener) continue;
    size_t k = i + 1;
    // Stops at the first line indented no deeper than the opener, the only candidate for its
    // closer. A blank line ends the search and disqualifies the block.
    for (; k < lines.size() && k - i <= kLongestBlock; ++k) {
      if (lines[k].kind == kBlank || lines[k].indent <= opener.indent) break;
    }
    if (k >= lines.size() || k - i > kLongestBlock || lines[k].kind == kBlank) continue;
    const LineRecord& closer = lines[k];
    if (closer.kind != kCloser || closer.indent != opener.indent || closer.key != CloserKey(opener.key)) continue;
    // A closer directly below its opener encloses no lines, so the pair is not counted.
    if (k == i + 1) continue;
    const int bracket = opener.key == "[" || opener.key == "{" ? 1 : 0;
    BlockGroup& g = groups[{bracket, opener.key, opener.indent}];
    ++g.blocks;
    // Blocks of one group share an indent and hold only deeper lines, so they never overlap and no
    // byte is counted twice.
    g.total += closer.end - opener.start;
    g.pairs.push_back({i, k});
  }
  const BlockGroup* best = nullptr;
  for (const auto& entry : groups) {
    const BlockGroup& g = entry.second;
    if (g.blocks < kFewestBlocks) continue;
    // Only a larger total replaces the best, so on a tie the first group in map order wins: tags
    // before brackets, then the smaller key, then the smaller indent.
    if (best == nullptr || g.total > best->total) best = &g;
  }
  if (best == nullptr || static_cast<double>(best->total) < 0.3 * static_cast<double>(length)) return false;
  if (!PickSubstitute(text, length, substitute)) return false;
  out.assign(text, text + length);
  for (const auto& [i, k] : best->pairs) {
    for (size_t j = i; j < k; ++j) out[lines[j].end] = static_cast<uint8_t>(substitute);
  }
  return true;
}

bool LineEndingCensus(const uint8_t* text, size_t length, CheckedVector<uint8_t>& out, uint32_t& substitute,
                      uint32_t& transform) {
  if (length == 0) return false;
  uint64_t feeds = 0, lone_returns = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') ++feeds;
    // A carriage return at the very end of the text counts as lone; one before a line feed does
    // not.
    if (text[i] == '\r' && (i + 1 == length || text[i + 1] != '\n')) ++lone_returns;
  }
  // Needs 64 lone returns and at least one per 20 line feeds: 64 pass with 1280 feeds but not with
  // 1281.
  if (lone_returns < 64 || 20 * lone_returns < feeds) return false;
  if (!PickSubstitute(text, length, substitute)) return false;
  out.clear();
  out.reserve(length + feeds + lone_returns + 16);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = text[i];
    if (b == '\n') {
      out.push_back(static_cast<uint8_t>(substitute));
      // With S as the substitute, "a\nb\rc" becomes "aS\nb\r\nc"; dropping the feeds and then
      // mapping S back restores it.
      out.push_back('\n');
    } else if (b == '\r' && (i + 1 == length || text[i + 1] != '\n')) {
      out.push_back('\r');
      out.push_back('\n');
    } else {
      out.push_back(b);
    }
  }
  transform = 1;
  return true;
}

}  // namespace mc2
