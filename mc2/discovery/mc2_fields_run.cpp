// \file
// \brief The run of key/value records fields discovery codes (see
// mc2_fields_discovery.hpp).
#include <algorithm>
#include <cstring>

#include "mc2/discovery/mc2_fields_discovery.hpp"

namespace mc2 {

namespace {

// Locates the stretch of records to code, trying the strict form first. FindFirstPair fixes the
// start and the separator, LexSeparatedRun follows that exact separator as far as it goes, and if
// the result is too short FindFieldsRun scans again from the same start, this time allowing gaps
// between records.
constexpr size_t kFirstPairWindow = 65536;
constexpr size_t kLongestSeparator = 8;
constexpr size_t kFewestRecords = 64;
constexpr double kLeastCover = 0.9;
constexpr double kGapModeCover = 0.85;

bool IsSeparatorByte(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// The first record followed, after at most 8 separator bytes, by a second:
// its offset, and the separator.
bool FindFirstPair(const uint8_t* data, size_t n, size_t& start, std::string& separator) {
  FieldsRecord rec;
  FieldsRecordFinder finder(data, n);
  for (size_t p = 0; p < std::min(n, kFirstPairWindow); ++p) {
    if (data[p] != '<' && data[p] != '{') continue;
    size_t e = p;
    if (!finder.Lex(e, rec)) continue;
    size_t s = e;
    while (s < n && s - e < kLongestSeparator && IsSeparatorByte(data[s])) ++s;
    // The separator may be empty: a second record directly after the first is accepted as well.
    size_t second = s;
    if (finder.Lex(second, rec)) {
      start = p;
      separator.assign(reinterpret_cast<const char*>(data + e), s - e);
      return true;
    }
  }
  return false;
}

// Records joined by the separator from run.start on; sets end and the mode.
void LexSeparatedRun(const uint8_t* data, size_t n, FieldsRun& run) {
  const std::string& sep = run.separator;
  size_t pos = run.start;
  FieldsRecord rec;
  while (LexFieldsRecord(data, n, pos, rec)) {
    run.records.push_back(std::move(rec));
    // Set after each record, so a separator with no record behind it stays outside until the check
    // below adds it and switches to mode 1.
    run.end = pos;
    if (n - pos < sep.size() || std::memcmp(data + pos, sep.data(), sep.size()) != 0) break;
    pos += sep.size();
  }
  run.mode = 0;
  if (!sep.empty() && n - run.end >= sep.size() && std::memcmp(data + run.end, sep.data(), sep.size()) == 0) {
    run.end += sep.size();
    run.mode = 1;
  }
}

}  // namespace

bool FindFieldsRun(const uint8_t* data, size_t n, FieldsRun& run) {
  run = FieldsRun{};
  if (!FindFirstPair(data, n, run.start, run.separator)) return false;
  LexSeparatedRun(data, n, run);
  // Measured against the whole segment, including bytes before run.start: 1000 bytes need 900
  // covered, in either form.
  const double needed = kLeastCover * static_cast<double>(n);
  if (run.records.size() >= kFewestRecords && static_cast<double>(run.end - run.start) >= needed) return true;

  run.records.clear();
  if (!ScanFieldsRecords(data + run.start, n - run.start, run.records, run.gaps, 0, kGapModeCover)) return false;
  if (run.records.size() < kFewestRecords) return false;
  uint64_t covered = 0;
  for (const FieldsRecord& r : run.records) {
    covered += static_cast<uint64_t>(r.close.data() + r.close.size() - r.open.data());
  }
  if (static_cast<double>(covered) < needed) return false;
  run.mode = 2;
  run.separator.clear();
  // The run extends to the end of the segment, so bytes after the last record belong to it too.
  run.end = n;
  return true;
}

}  // namespace mc2
