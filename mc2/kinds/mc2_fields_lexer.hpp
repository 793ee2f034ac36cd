// \file
// \brief The record lexer of fields regions: one key/value record at a
// position, and a whole region cut into records and the gaps between them.
//
// Three record forms: braces ({"a": 1, "b": "x"}, one line), elements with
// one child element per value (<r><a>1</a></r>) and elements with
// attributes (<r a="1"/>).  Each record is cut into its open and close
// texts, the separator between its values (braces only) and its fields,
// each a prefix, a value and a suffix.  Fields discovery finds records with
// it and the fields kind's forward cuts its region with it again, so every
// rule here is part of the stored format.  Every piece is a view into the
// lexed bytes; nothing is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct FieldSpan {
  std::string_view prefix;
  std::string_view value;
  std::string_view suffix;
};

struct FieldsRecord {
  std::string_view open;
  std::string_view close;
  std::string_view sep;  ///< between values (braces); empty otherwise
  CheckedVector<FieldSpan> fields;
};

// Lexes one record of data[0, end) at `pos`; on success moves `pos` past it.
// On failure `pos` is unchanged and `rec` holds nothing usable.
bool LexFieldsRecord(const uint8_t* data, size_t end, size_t& pos, FieldsRecord& rec);

// LexFieldsRecord for many positions of the same data[0, end): what one
// try learnt of a long bare value or blank run serves the next, so trying
// every position costs time linear in the data.
class FieldsRecordFinder {
 public:
  FieldsRecordFinder(const uint8_t* data, size_t end);
  ~FieldsRecordFinder();
  FieldsRecordFinder(const FieldsRecordFinder&) = delete;
  FieldsRecordFinder& operator=(const FieldsRecordFinder&) = delete;

  bool Lex(size_t& pos, FieldsRecord& rec);

 private:
  struct Memo;
  const uint8_t* data_;
  size_t end_;
  std::unique_ptr<Memo> memo_;
};

// Cuts data[0, n) into record 0, gap 0, record 1, gap 1, ...: the data must
// start with a record, each gap runs to the next offset where a record lexes
// (or to the end).  With min_cover above 0, gives up once the records after
// the first cover less than that share of the first p > 256 KiB bytes.
bool ScanFieldsRecords(const uint8_t* data, size_t n, CheckedVector<FieldsRecord>& records,
                       CheckedVector<std::string_view>& gaps, size_t reserve, double min_cover);

}  // namespace mc2
