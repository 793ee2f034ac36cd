// \file
// \brief The fields kind's write and forward operations and
// check_fields_records.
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

namespace m2 {

namespace {

using Streams = mcvec<mcvec<long>>;
using TagPair = std::pair<std::string_view, std::string_view>;

[[noreturn]] void fail(const char* what) { raise_runtime_error(std::string("fields: ") + what); }

mcvec<long> widened(const mcvec<uint8_t>& bytes) { return mcvec<long>(bytes.begin(), bytes.end()); }

// The records of the region, and in gap mode the bytes after each.
void split_records(const FieldsProgram& f, const uint8_t* bytes, size_t length, mcvec<FieldsRecord>& records,
                   mcvec<std::string_view>& gaps) {
  if (f.flags & 2) {
    if (!scan_fields_records(bytes, length, records, gaps, static_cast<size_t>(std::min<uint64_t>(f.records, length)),
                             0)) {
      fail("the region does not parse");
    }
    return;
  }
  const bool trailing = (f.flags & 1) != 0;
  const std::string& sep = f.terminator;
  size_t pos = 0;
  FieldsRecord rec;
  while (true) {
    if (!lex_fields_record(bytes, length, pos, rec)) fail("the region does not parse");
    records.push_back(std::move(rec));
    if (pos == length) {
      if (trailing) fail("the region does not parse");
      return;
    }
    if (length - pos < sep.size() || std::memcmp(bytes + pos, sep.data(), sep.size()) != 0) {
      fail("the region does not parse");
    }
    pos += sep.size();
    if (pos == length) {
      if (!trailing) fail("the region does not parse");
      return;
    }
  }
}

// The template key: the wrapper index (4 bytes, least significant first),
// the separator, 0x01, and each field index (4 bytes).
std::string template_key(int32_t wrapper, std::string_view sep, const mcvec<int32_t>& fields) {
  std::string key;
  auto put32 = [&](int32_t v) {
    for (int b = 0; b < 4; ++b) key.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * b)));
  };
  put32(wrapper);
  key.append(sep);
  key.push_back(1);
  for (int32_t id : fields) put32(id);
  return key;
}

class RecordMapper {
 public:
  explicit RecordMapper(const FieldsProgram& f) : f_(f) {
    for (size_t i = 0; i < f.fields.size(); ++i) {
      const auto [it, is_new] = fields_.try_emplace(TagPair{f.names[i], f.suffixes[i]});
      it->second.push_back(static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < f.wrappers.size(); ++i) wrappers_.try_emplace(TagPair{f.wrap_open[i], f.wrap_close[i]}, i);
    for (size_t t = 0; t < f.templates.size(); ++t) {
      const FieldTemplate& tpl = f.templates[t];
      templates_[template_key(tpl.wrapper, tpl.sep, tpl.field_ids)] = static_cast<long>(t);
    }
  }

  // The record's template id; its field values join their columns.
  long map(const FieldsRecord& rec, mcvec<mcvec<mcvec<std::string_view>>>& columns) {
    const auto wrapper = wrappers_.find(TagPair{rec.open, rec.close});
    if (wrapper == wrappers_.end()) fail("unknown wrapper");
    ids_.clear();
    firsts_.clear();
    for (const FieldSpan& field : rec.fields) {
      const auto entry = fields_.find(TagPair{field.prefix, field.suffix});
      if (entry == fields_.end()) fail("unknown field");
      const mcvec<int32_t>& same_tags = entry->second;
      size_t k = 0;
      for (int32_t first : firsts_) k += first == same_tags[0] ? 1 : 0;
      if (k >= same_tags.size()) fail("field repeated more often than the dictionary has");
      firsts_.push_back(same_tags[0]);
      ids_.push_back(same_tags[k]);
    }
    const auto tpl = templates_.find(template_key(static_cast<int32_t>(wrapper->second), rec.sep, ids_));
    if (tpl == templates_.end()) fail("unknown template");
    for (size_t i = 0; i < rec.fields.size(); ++i) {
      const FieldDef& d = f_.fields[static_cast<size_t>(ids_[i])];
      if (d.constant) {
        if (rec.fields[i].value != d.text) fail("a constant field differs");
        continue;
      }
      columns[static_cast<size_t>(d.cls)][static_cast<size_t>(d.slot)].push_back(rec.fields[i].value);
    }
    return tpl->second;
  }

 private:
  const FieldsProgram& f_;
  std::map<TagPair, mcvec<int32_t>> fields_;
  std::map<TagPair, size_t> wrappers_;
  std::map<std::string, long> templates_;
  mcvec<int32_t> ids_;
  mcvec<int32_t> firsts_;
};

}  // namespace

void check_fields_records(const TokenClass& cls, const mcvec<mcvec<std::string_view>>& texts, uint64_t n,
                          ClassColumns& out) {
  const size_t slots = static_cast<size_t>(std::max(cls.slot_count, 0));
  out.size_for(slots);
  char printed[tv::kMaxNumberText];
  for (size_t j = 0; j < slots; ++j) {
    const tv::Slot& slot = class_slot_at(cls, j);
    const mcvec<std::string_view>& column = j < texts.size() ? texts[j] : mcvec<std::string_view>{};
    if (column.size() != n) fail("a class has missing values");
    if (slot.kind == 2) {
      out.tokens[j].assign(column.begin(), column.end());
      continue;
    }
    out.values[j].assign(n, 0);
    out.print_flags[j].assign(n, 0);
    long last = 0;
    for (size_t r = 0; r < n; ++r) {
      const std::string_view text = column[r];
      int64_t value = 0;
      bool negative_zero = false;
      if (text.size() <= 192 && slot.parse_number(text.data(), text.size(), &value, &negative_zero)) {
        // The inverse passes the flag only when the column carries flags.
        const bool flag = negative_zero && slot.negative_zeros;
        const char* end = slot.print_number(value, flag, printed);
        if (std::string_view(printed, static_cast<size_t>(end - printed)) == text) {
          out.values[j][r] = value;
          out.print_flags[j][r] = flag ? 1 : 0;
          last = value;
          continue;
        }
      }
      if (!slot.exceptions) fail("a value does not parse");
      out.exception_rows[j].push_back(static_cast<int32_t>(r));
      out.exception_texts[j].emplace_back(text);
      out.values[j][r] = last;
    }
  }
}

void KindFieldsWriter::write(const RegionProgram&, mcvec<uint8_t>&) const {
  raise_runtime_error("fields programs are written by discovery (the body bytes are kept in the region)");
}

void KindFieldsWriter::forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes,
                               size_t length, Streams& streams) const {
  const FieldsProgram& f = static_cast<const FieldsProgram&>(program);
  if (!f.parsed) fail("forward needs the program");
  if (f.version == 1) {
    streams.push_back(widened(f.prog_bytes));
    streams.push_back(widened(f.prog_strings));
  }
  mcvec<FieldsRecord> records;
  mcvec<std::string_view> gaps;
  split_records(f, bytes, length, records, gaps);
  if (records.size() != f.records) fail("record count");

  const TokenProgram& classes = f.program;
  const size_t class_count = classes.classes.size();
  mcvec<mcvec<mcvec<std::string_view>>> texts(class_count);
  for (size_t c = 0; c < class_count; ++c) texts[c].resize(static_cast<size_t>(classes.classes[c].slot_count));
  mcvec<long> ids;
  ids.reserve(records.size());
  RecordMapper mapper(f);
  for (const FieldsRecord& rec : records) ids.push_back(mapper.map(rec, texts));

  NoStreams no_streams;
  TokenContext ctx;
  ctx.reader = &no_streams;
  ctx.size_for_program(classes);
  fields_templates(f, ids, ctx);
  mcvec<ClassColumns> columns(class_count);
  columns[0].size_for(static_cast<size_t>(classes.classes[0].slot_count));
  columns[0].values[0] = ids;
  columns[0].print_flags[0].assign(ids.size(), 0);
  if (f.flags & 2) columns[0].tokens[1].assign(gaps.begin(), gaps.end());
  for (size_t c = 1; c < class_count; ++c) {
    check_fields_records(classes.classes[c], texts[c], ctx.row_lines[c].size(), columns[c]);
  }
  for (size_t c = 0; c < class_count; ++c) {
    for (size_t s = 0; s < columns[c].values.size(); ++s) {
      if (class_slot_at(classes.classes[c], s).kind != 2) ctx.values[c][s] = columns[c].values[s];
    }
  }
  if (classes.class_order.empty() || classes.class_order[0] != 0) fail("class 0 must be decoded first");
  for (int32_t x : classes.class_order) {
    const size_t c = static_cast<size_t>(static_cast<int64_t>(x));
    encode_class_columns(classes, nullptr, c, columns[c], ctx.row_lines[c].size(), ctx, streams);
  }
}

}  // namespace m2
