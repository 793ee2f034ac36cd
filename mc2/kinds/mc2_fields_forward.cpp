// \file
// \brief The fields kind's write and forward operations and
// CheckFieldsRecords.
//
// Streams: "prog.b" and "prog.s" (the fields body's bytes and its strings'
// bytes) when the body travels in the region (version 1), then the columns
// of every class in decode order: class 0 holds each record's template id
// (and in gap mode the bytes after the record), every other class one row
// per record whose template lists it.
//
// The region is cut into records with the fields lexer; each record must be
// one of the program's templates, field for field (a field whose tags
// repeat within a record takes the next dictionary entry with those tags).
#include "mc2/kinds/mc2_fields_forward.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "mc2/kinds/mc2_class_columns.hpp"
#include "mc2/kinds/mc2_fields_lexer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_no_streams.hpp"

namespace mc2 {

namespace {

using Streams = CheckedVector<CheckedVector<long>>;
using TagPair = std::pair<std::string_view, std::string_view>;

[[noreturn]] void Fail(const char* what) { RaiseRuntimeError(std::string("fields: ") + what); }

// Streams hold longs, so each byte becomes one element: the bytes 7 and 200 give the values 7 and
// 200.
CheckedVector<long> Widened(const CheckedVector<uint8_t>& bytes) {
  return CheckedVector<long>(bytes.begin(), bytes.end());
}

// The records of the region, and in gap mode the bytes after each.
void SplitRecords(const FieldsProgram& f, const uint8_t* bytes, size_t length, CheckedVector<FieldsRecord>& records,
                  CheckedVector<std::string_view>& gaps) {
  // Bit 1 of the flags selects gap mode, where other bytes may stand between records. A record
  // takes at least one byte, so the region length caps the reserve when the program's count is
  // larger, and a min_cover of 0 keeps the scan from giving up early.
  if (f.flags & 2) {
    if (!ScanFieldsRecords(bytes, length, records, gaps, static_cast<size_t>(std::min<uint64_t>(f.records, length)),
                           0)) {
      Fail("the region does not parse");
    }
    return;
  }
  const bool trailing = (f.flags & 1) != 0;
  const std::string& sep = f.terminator;
  size_t pos = 0;
  FieldsRecord rec;
  // Outside gap mode the region is records joined by the terminator, and bit 0 of the flags says
  // whether one more terminator follows the last record. With a line feed as terminator, two
  // records and one line feed need the bit clear; a second line feed at the end needs it set. An
  // empty region fails at the first lex.
  while (true) {
    if (!LexFieldsRecord(bytes, length, pos, rec)) Fail("the region does not parse");
    records.push_back(std::move(rec));
    if (pos == length) {
      if (trailing) Fail("the region does not parse");
      return;
    }
    if (length - pos < sep.size() || std::memcmp(bytes + pos, sep.data(), sep.size()) != 0) {
      Fail("the region does not parse");
    }
    pos += sep.size();
    if (pos == length) {
      if (!trailing) Fail("the region does not parse");
      return;
    }
  }
}

// The template key: the wrapper index (4 bytes, least significant first),
// the separator, 0x01, and each field index (4 bytes).
std::string TemplateKey(int32_t wrapper, std::string_view sep, const CheckedVector<int32_t>& fields) {
  std::string key;
  auto put32 = [&](int32_t v) {
    for (int b = 0; b < 4; ++b) key.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * b)));
  };
  put32(wrapper);
  key.append(sep);
  // A lexed separator holds a comma and blanks, so the byte 0x01 marks where it ends. Without it,
  // an index byte of 9 could pass for a tab of the separator.
  key.push_back(1);
  for (int32_t id : fields) put32(id);
  return key;
}

// Turns lexed records into template ids through three lookup maps built once from the program. It
// keeps a reference to the program, and the tag keys are views, so the program must outlive the
// mapper.
class RecordMapper {
 public:
  explicit RecordMapper(const FieldsProgram& f) : f_(f) {
    for (size_t i = 0; i < f.fields.size(); ++i) {
      // Dictionary entries with equal tags share one list, in ascending index order; Map hands
      // them out in that order.
      const auto [it, is_new] = fields_.try_emplace(TagPair{f.names[i], f.suffixes[i]});
      it->second.push_back(static_cast<int32_t>(i));
    }
    // When two wrappers have the same texts the first index stays, whereas for equal template keys
    // below the last one wins.
    for (size_t i = 0; i < f.wrappers.size(); ++i) wrappers_.try_emplace(TagPair{f.wrap_open[i], f.wrap_close[i]}, i);
    for (size_t t = 0; t < f.templates.size(); ++t) {
      const FieldTemplate& tpl = f.templates[t];
      templates_[TemplateKey(tpl.wrapper, tpl.sep, tpl.field_ids)] = static_cast<long>(t);
    }
  }

  // The record's template id; its field values join their columns.
  long Map(const FieldsRecord& rec, CheckedVector<CheckedVector<CheckedVector<std::string_view>>>& columns) {
    // The lookups run wrapper, then fields, then template, and values join the columns only once
    // the template is known. Every mismatch raises, so a returned id means the record's tags and
    // constants match the program.
    const auto wrapper = wrappers_.find(TagPair{rec.open, rec.close});
    if (wrapper == wrappers_.end()) Fail("unknown wrapper");
    ids_.clear();
    firsts_.clear();
    for (const FieldSpan& field : rec.fields) {
      const auto entry = fields_.find(TagPair{field.prefix, field.suffix});
      if (entry == fields_.end()) Fail("unknown field");
      const CheckedVector<int32_t>& same_tags = entry->second;
      size_t k = 0;
      // The first index of a tag group stands for the whole group, so k counts the earlier fields
      // of this record with the same tags. With entries 2 and 5 sharing tags, the first such field
      // gets 2, the second gets 5 and a third fails.
      for (int32_t first : firsts_) k += first == same_tags[0] ? 1 : 0;
      if (k >= same_tags.size()) Fail("field repeated more often than the dictionary has");
      firsts_.push_back(same_tags[0]);
      ids_.push_back(same_tags[k]);
    }
    const auto tpl = templates_.find(TemplateKey(static_cast<int32_t>(wrapper->second), rec.sep, ids_));
    if (tpl == templates_.end()) Fail("unknown template");
    for (size_t i = 0; i < rec.fields.size(); ++i) {
      const FieldDef& d = f_.fields[static_cast<size_t>(ids_[i])];
      // A constant's text is already in the program, so it is compared here and adds nothing to a
      // column.
      if (d.constant) {
        if (rec.fields[i].value != d.text) Fail("a constant field differs");
        continue;
      }
      columns[static_cast<size_t>(d.cls)][static_cast<size_t>(d.slot)].push_back(rec.fields[i].value);
    }
    return tpl->second;
  }

 private:
  const FieldsProgram& f_;
  std::map<TagPair, CheckedVector<int32_t>> fields_;
  std::map<TagPair, size_t> wrappers_;
  std::map<std::string, long> templates_;
  CheckedVector<int32_t> ids_;
  CheckedVector<int32_t> firsts_;
};

}  // namespace

void CheckFieldsRecords(const TokenClass& cls, const CheckedVector<CheckedVector<std::string_view>>& texts, uint64_t n,
                        ClassColumns& out) {
  const size_t slots = static_cast<size_t>(std::max(cls.slot_count, 0));
  out.SizeFor(slots);
  char printed[kMaxNumberText];
  for (size_t j = 0; j < slots; ++j) {
    const Slot& slot = ClassSlotAt(cls, j);
    // A column absent from `texts` reads as empty, which passes the size check below only when n
    // is 0.
    const CheckedVector<std::string_view>& column = j < texts.size() ? texts[j] : CheckedVector<std::string_view>{};
    if (column.size() != n) Fail("a class has missing values");
    if (slot.kind == 2) {
      out.tokens[j].assign(column.begin(), column.end());
      continue;
    }
    out.values[j].assign(n, 0);
    out.print_flags[j].assign(n, 0);
    // An exception row still needs a value, so it repeats the last one that printed back, or 0
    // before the first. If the middle text of 5, x, 7 does not parse, the values are 5, 5, 7 and
    // row 1 is an exception.
    long last = 0;
    for (size_t r = 0; r < n; ++r) {
      const std::string_view text = column[r];
      int64_t value = 0;
      bool negative_zero = false;
      // Parsing alone is not enough: the printed form must equal the text byte for byte. If the
      // slot reads 007 as 7 and prints 7, the text becomes an exception. Texts above 192 bytes are
      // not parsed at all.
      if (text.size() <= 192 && slot.ParseNumber(text.data(), text.size(), &value, &negative_zero)) {
        // The inverse passes the flag only when the column carries flags.
        const bool flag = negative_zero && slot.negative_zeros;
        const char* end = slot.PrintNumber(value, flag, printed);
        if (std::string_view(printed, static_cast<size_t>(end - printed)) == text) {
          out.values[j][r] = value;
          out.print_flags[j][r] = flag ? 1 : 0;
          last = value;
          continue;
        }
      }
      if (!slot.exceptions) Fail("a value does not parse");
      out.exception_rows[j].push_back(static_cast<int32_t>(r));
      out.exception_texts[j].emplace_back(text);
      out.values[j][r] = last;
    }
  }
}

void KindFieldsWriter::Write(const RegionProgram&, CheckedVector<uint8_t>&) const {
  RaiseRuntimeError("fields programs are written by discovery (the body bytes are kept in the region)");
}

// Works in a fixed order: program bytes, records, template ids, checked columns, then the streams
// of each class. Streams are positional, so the order of the appends is part of the format.
void KindFieldsWriter::Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes,
                               size_t length, Streams& streams) const {
  const FieldsProgram& f = static_cast<const FieldsProgram&>(program);
  if (!f.parsed) Fail("forward needs the program");
  if (f.version == 1) {
    streams.push_back(Widened(f.prog_bytes));
    streams.push_back(Widened(f.prog_strings));
  }
  CheckedVector<FieldsRecord> records;
  CheckedVector<std::string_view> gaps;
  SplitRecords(f, bytes, length, records, gaps);
  if (records.size() != f.records) Fail("record count");

  const TokenProgram& classes = f.program;
  const size_t class_count = classes.classes.size();
  CheckedVector<CheckedVector<CheckedVector<std::string_view>>> texts(class_count);
  for (size_t c = 0; c < class_count; ++c) texts[c].resize(static_cast<size_t>(classes.classes[c].slot_count));
  CheckedVector<long> ids;
  ids.reserve(records.size());
  RecordMapper mapper(f);
  for (const FieldsRecord& rec : records) ids.push_back(mapper.Map(rec, texts));

  NoStreams no_streams;
  TokenContext ctx;
  // The reader is declared before the context that points to it, so it outlives that context.
  ctx.reader = &no_streams;
  ctx.SizeForProgram(classes);
  // This must precede the reads of row_lines below, because the template ids decide which records
  // give rows to a class. The row counts are then checked against the number of texts the mapper
  // collected.
  FieldsTemplates(f, ids, ctx);
  CheckedVector<ClassColumns> columns(class_count);
  // Class 0 has no field texts to check, so its columns are set directly: column 0 takes the
  // template ids and, in gap mode, column 1 takes the gaps.
  columns[0].SizeFor(static_cast<size_t>(classes.classes[0].slot_count));
  columns[0].values[0] = ids;
  columns[0].print_flags[0].assign(ids.size(), 0);
  if (f.flags & 2) columns[0].tokens[1].assign(gaps.begin(), gaps.end());
  for (size_t c = 1; c < class_count; ++c) {
    CheckFieldsRecords(classes.classes[c], texts[c], ctx.row_lines[c].size(), columns[c]);
  }
  // All numeric values go into the context before any class is encoded, since the keys of one
  // column may read the values of another. Token columns have no numeric values and are skipped.
  for (size_t c = 0; c < class_count; ++c) {
    for (size_t s = 0; s < columns[c].values.size(); ++s) {
      if (ClassSlotAt(classes.classes[c], s).kind != 2) ctx.values[c][s] = columns[c].values[s];
    }
  }
  // The rows of every other class follow from the template ids, so class 0 has to come first.
  if (classes.class_order.empty() || classes.class_order[0] != 0) Fail("class 0 must be decoded first");
  for (int32_t x : classes.class_order) {
    const size_t c = static_cast<size_t>(static_cast<int64_t>(x));
    EncodeClassColumns(classes, nullptr, c, columns[c], ctx.row_lines[c].size(), ctx, streams);
  }
}

}  // namespace mc2
