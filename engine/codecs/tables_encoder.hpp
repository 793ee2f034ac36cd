// \file
// \brief The tables encoder: packs plain tables into the packed tables
// payload, codes its columns on up to six threads, and accepts the payload
// only when it decodes back to the input exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/codecs/codec.hpp"
#include "engine/codecs/tables_column_coder.hpp"
#include "engine/codecs/tables_format.hpp"

namespace kzel::tables {

// One row of the encoder's size report.
struct ColumnStat {
  std::string name;
  uint64_t raw_length = 0;
  uint64_t stored_bytes = 0;  ///< mode byte, varints and coded bytes
  int32_t mode = 0;
};

// Collects the columns of one payload and writes their stored forms.
class Writer {
 public:
  static constexpr int kMaxWorkers = 6;
  static constexpr int kBscPenalty = 25;

  Writer(std::vector<uint8_t>* out, bool penalise_bsc, std::vector<ColumnStat>* report)
      : out_(out), report_(report) {
    settings_.bsc_penalty = penalise_bsc ? kBscPenalty : 0;
  }

  bool AddBytes(const char* name, const std::vector<uint8_t>& bytes);
  // Splits the values into a token column and, when any value is 16 or
  // more, a bits column named like the column plus " bits".
  bool AddValues(const char* name, const std::vector<uint64_t>& values);
  // Codes every column, longest first, on up to max_workers threads, and
  // appends the stored forms in the order the columns were added.
  void Finish(int max_workers = kMaxWorkers);

 private:
  std::vector<uint8_t>* out_;
  CoderSettings settings_;
  std::vector<ColumnStat>* report_;
  std::vector<Column> columns_;
};

// Packs n bytes of plain tables (with_header: a whole header copy, from its
// magic to the end of its block index) and appends the payload to *out.
// penalise_bsc adds 25% to block-sorting costs.  report, when not null,
// receives one row per stored column.  False, leaving *out as it was, for an
// empty input, tables that parse in neither name mode, or a payload that
// does not decode back exactly.
bool EncodeTables(const uint8_t* src, size_t n, bool with_header, bool penalise_bsc,
                  std::vector<uint8_t>* out, std::vector<ColumnStat>* report);
// Same with a chosen worker count (for tests of determinism).
bool EncodeTablesWithWorkers(const uint8_t* src, size_t n, bool with_header, bool penalise_bsc,
                             std::vector<uint8_t>* out, std::vector<ColumnStat>* report,
                             int max_workers);

// Writes the payload of parsed columns: header fields, then every column in
// payload order, coded on up to max_workers threads.  No round-trip check.
void WritePayload(const Columns& columns, bool penalise_bsc, std::vector<ColumnStat>* report,
                  int max_workers, std::vector<uint8_t>* payload);

// codec->Encode with a process-wide cache in front for columns of 4096 bytes
// or more (keyed by a hash of the bytes, their length and mode_key; at most
// 8 MiB of coded bytes kept).  *out is expected empty.
bool EncodeCached(const Codec* codec, int mode_key, const std::vector<uint8_t>& raw,
                  const EncodeHints* hints, std::vector<uint8_t>* out);

}  // namespace kzel::tables
