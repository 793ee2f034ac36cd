// \file
// \brief The MC2 candidate test of a routed stream.  Media and binary
// streams qualify as one member of at least 256 KiB; text and code streams
// by the structure test on their first 64 KiB: complete lines, cut at
// member boundaries, whose pieces mostly agree on a delimiter count (',',
// tab, ';', '|' outside double quotes), a line length, or an opening
// '{'/'<' token.  Code streams are judged on opening tokens only.
//
// Bounded work: 64 KiB read, at most 512 lines per piece, tokens of at
// most 32 bytes.
#include <algorithm>
#include <map>
#include <string_view>

#include "engine/compress/compress_routing.hpp"

namespace kzel {
namespace {

constexpr size_t kMostLines = 512;
constexpr size_t kMostTokenBytes = 32;
constexpr uint64_t kSingleMemberMin = 256ull << 10;
constexpr size_t kMinFixedLength = 8;  // shorter lines say little about a layout

struct Line {
  const uint8_t* begin;
  size_t size;  ///< without its '\n'
};

template <typename Key>
size_t LargestGroup(const std::map<Key, size_t>& groups) {
  size_t best = 0;
  for (const auto& [key, count] : groups) best = std::max(best, count);
  return best;
}

// Among lines holding the delimiter outside quotes, how many share the
// most frequent count of it.
size_t SharedDelimiterCount(const std::vector<Line>& lines, uint8_t delimiter) {
  std::map<size_t, size_t> groups;
  for (const Line& line : lines) {
    size_t count = 0;
    bool quoted = false;
    for (size_t i = 0; i < line.size; ++i) {
      if (line.begin[i] == '"') quoted = !quoted;
      else if (!quoted && line.begin[i] == delimiter) ++count;
    }
    if (count > 0) ++groups[count];
  }
  return LargestGroup(groups);
}

// The two largest groups of lines of one exact length above 7 bytes.
size_t SharedLengths(const std::vector<Line>& lines) {
  std::map<size_t, size_t> groups;
  for (const Line& line : lines) {
    if (line.size >= kMinFixedLength) ++groups[line.size];
  }
  size_t first = 0, second = 0;
  for (const auto& [length, count] : groups) {
    if (count > first) {
      second = first;
      first = count;
    } else if (count > second) {
      second = count;
    }
  }
  return first + second;
}

// How many lines share the most frequent opening '{' or '<' token.
size_t SharedOpeningToken(const std::vector<Line>& lines) {
  std::map<std::string_view, size_t> groups;
  for (const Line& line : lines) {
    size_t i = 0;
    while (i < line.size && (line.begin[i] == ' ' || line.begin[i] == '\t')) ++i;
    if (i == line.size || (line.begin[i] != '{' && line.begin[i] != '<')) continue;
    const size_t start = i++;
    while (i < line.size && i - start < kMostTokenBytes) {
      const uint8_t b = line.begin[i];
      if (b == ' ' || b == ',' || b == '/' || b == ':' || b == '>') break;
      ++i;
    }
    ++groups[std::string_view(reinterpret_cast<const char*>(line.begin + start), i - start)];
  }
  return LargestGroup(groups);
}

size_t BestAgreement(const std::vector<Line>& lines, bool code) {
  size_t best = SharedOpeningToken(lines);
  if (code) return best;
  for (const uint8_t delimiter : {',', '\t', ';', '|'}) {
    best = std::max(best, SharedDelimiterCount(lines, delimiter));
  }
  return std::max(best, SharedLengths(lines));
}

// The complete lines of one piece, at most 512.
std::vector<Line> CompleteLines(const uint8_t* piece, size_t n) {
  std::vector<Line> lines;
  size_t start = 0;
  for (size_t i = 0; i < n && lines.size() < kMostLines; ++i) {
    if (piece[i] != '\n') continue;
    lines.push_back({piece + start, i - start});
    start = i + 1;
  }
  return lines;
}

}  // namespace

bool LooksStructured(const uint8_t* head, uint64_t h, const std::vector<uint64_t>& ends,
                     bool code) {
  std::vector<uint64_t> cuts = {0};
  for (const uint64_t end : ends) {
    if (end > cuts.back() && end < h) cuts.push_back(end);
  }
  cuts.push_back(h);
  uint64_t line_count = 0, line_bytes = 0, structured = 0;
  for (size_t p = 0; p + 1 < cuts.size(); ++p) {
    const uint8_t* piece = head + cuts[p];
    const std::vector<Line> lines = CompleteLines(piece, cuts[p + 1] - cuts[p]);
    if (lines.empty()) continue;
    const uint64_t bytes = static_cast<uint64_t>(lines.back().begin + lines.back().size + 1 - piece);
    line_count += lines.size();
    line_bytes += bytes;
    if (lines.size() >= 2 && BestAgreement(lines, code) * 4 >= lines.size() * 3) structured += bytes;
  }
  return line_count > 7 && line_bytes != 0 && structured * 5 >= line_bytes * 3;
}

void TestMathcodecCandidate(RouteJob& job) {
  const StreamRecord& s = job.stream;
  const uint8_t c = s.content_class;
  const CodecId id = job.chosen->Id();
  if (s.filter != 0 || s.escalate || s.skip_tests) return;
  if (c != 0 && c != 2 && c != 4 && c != 5) return;
  if (id != kCodecBsc && id != kCodecZelcm) return;
  if (c == 2 || c == 4) {
    job.route.probe = s.members.size() == 1 && s.size >= kSingleMemberMin;
    return;
  }
  const uint64_t h = std::min(s.size, kStructureHead);
  std::vector<uint8_t> head(h);
  if (!job.joined.ReadAt(0, head.data(), h)) {
    job.route.error = CannotReadMessage(job.run.parts, job.run.entries, job.joined.failed_member());
    return;
  }
  job.route.probe = LooksStructured(head.data(), h, MemberEnds(job.run.entries, s, h), c == 5);
}

}  // namespace kzel
