// \file
// \brief The inverse of the fields kind.
//
// Streams: "prog.b" and "prog.s" first when the body travels in the region
// (version 1), then class 0's columns (each record's template id, and in
// gap mode the text after each record), then the other classes' columns in
// decode order.  A class has one row per record whose template lists it;
// all fields of one record that read a class use the same row.  A record
// prints its wrapper's opening text, per field its name text, value and
// suffix text (the template's separator between fields), the wrapper's
// closing text, then the terminator or its gap text.  Every write is
// checked against the region's end.
#include <cstring>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/decoder/mc2_region_columns.hpp"
#include "mc2/decoder/mc2_row_text.hpp"
#include "mc2/mc2_fields_program.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace mc2 {

namespace {

class FieldsPrinter {
 public:
  FieldsPrinter(const FieldsProgram& f, TokenContext& ctx, uint8_t* out, size_t len)
      : f_(f), ctx_(ctx), out_(out), len_(len) {
    const size_t classes = f.program.classes.size();
    next_row_.assign(classes, 0);
    next_exception_.resize(classes);
    for (size_t c = 0; c < classes; ++c) {
      next_exception_[c].assign(static_cast<size_t>(f.program.classes[c].slot_count), 0);
    }
  }

  void Print(const CheckedVector<long>& ids) {
    const bool gap_mode = (f_.flags & 2) != 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      const size_t t = static_cast<size_t>(ids[i]);
      const FieldTemplate& tpl = f_.templates[t];
      const size_t wrapper = static_cast<size_t>(static_cast<int64_t>(tpl.wrapper));
      Write(f_.wrap_open[wrapper]);
      for (size_t k = 0; k < tpl.field_ids.size(); ++k) {
        if (k > 0) Write(tpl.sep);
        PrintField(static_cast<size_t>(static_cast<int64_t>(tpl.field_ids[k])));
      }
      Write(f_.wrap_close[wrapper]);
      for (int32_t c : f_.template_classes[t]) ++next_row_[static_cast<size_t>(c)];
      if (gap_mode) {
        const TokenColumn& gaps = ctx_.tokens[0][1];
        if (i >= gaps.offsets.size()) RaiseRuntimeError("fields: gap row");
        Write(TokenRow(gaps, i, false, "fields: token past its dictionary"));
      } else if (i + 1 < ids.size() || (f_.flags & 1)) {
        Write(f_.terminator);
      }
    }
    if (p_ != len_) RaiseRuntimeError("fields: output length mismatch");
  }

 private:
  void Write(std::string_view s) {
    if (s.size() > len_ - p_) RaiseRuntimeError("fields: output overrun");
    if (!s.empty()) std::memcpy(out_ + p_, s.data(), s.size());
    p_ += s.size();
  }

  void PrintField(size_t id) {
    const FieldDef& d = f_.fields[id];
    Write(f_.names[id]);
    if (d.constant) {
      Write(d.text);
    } else {
      PrintValue(static_cast<size_t>(d.cls), static_cast<size_t>(d.slot));
    }
    Write(f_.suffixes[id]);
  }

  void PrintValue(size_t c, size_t g) {
    const uint64_t r = next_row_[c];
    const Slot& slot = ClassSlotAt(f_.program.classes[c], g);
    if (slot.kind == 2) {
      const TokenColumn& column = ctx_.tokens[c][g];
      if (r >= column.offsets.size()) RaiseRuntimeError("fields: token row");
      return Write(TokenRow(column, static_cast<size_t>(r), false, "fields: token past its dictionary"));
    }
    const CheckedVector<long>& values = ctx_.values[c][g];
    if (r >= values.size()) RaiseRuntimeError("fields: column row");
    const ColumnPrint& print = ctx_.prints[c][g];
    size_t& e = next_exception_[c][g];
    if (print.has_exc && e < print.exc_rows.size() && static_cast<uint64_t>(print.exc_rows[e]) == r) {
      return Write(print.exc_texts[e++]);
    }
    number_.clear();
    number_.Number(slot, values[r], print.has_row_flags ? print.row_flags[r] != 0 : false);
    Write({reinterpret_cast<const char*>(number_.data()), number_.size()});
  }

  const FieldsProgram& f_;
  TokenContext& ctx_;
  uint8_t* out_;
  size_t len_;
  size_t p_ = 0;
  CheckedVector<uint64_t> next_row_;
  CheckedVector<CheckedVector<size_t>> next_exception_;
  RowText number_;
};

}  // namespace

// The row maps of the records' templates: class 0 has every record; class
// c >= 1 the records whose template lists it.  The lists are only as large
// as the rows the classes' columns must then hold, and are charged to the
// region's memory before they are made.
void FieldsTemplates(const FieldsProgram& f, const CheckedVector<long>& ids, TokenContext& ctx) {
  const uint64_t records = ids.size();
  const size_t classes = f.program.classes.size();
  ctx.line_count = static_cast<int64_t>(records);
  ctx.row_lines.assign(classes, {});
  ctx.line_rows.assign(classes, {});
  uint64_t listed = 0;
  for (long id : ids) {
    if (id < 0 || static_cast<uint64_t>(id) >= f.templates.size()) RaiseRuntimeError("fields: bad template id");
    const uint64_t more = f.template_classes[static_cast<size_t>(id)].size();
    listed = more > UINT64_MAX - listed ? UINT64_MAX : listed + more;
  }
  ChargeItems(*ctx.reader, listed, 8);
  SetEveryRow(ctx, 0, records);
  // Classes past class 0 keep no row index: key lookups find their rows in
  // the row lists themselves.
  for (size_t i = 0; i < records; ++i) {
    for (int32_t c : f.template_classes[static_cast<size_t>(ids[i])]) {
      ctx.row_lines[static_cast<size_t>(c)].push_back(static_cast<long>(i));
    }
  }
}

void KindFields::Inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const FieldsProgram* f = &static_cast<const FieldsProgram&>(program);
  FieldsProgram carried;
  if (f->version == 1) {
    const CheckedVector<uint8_t> body = NextByteStream(reader, "prog.b");
    const CheckedVector<uint8_t> strings = NextByteStream(reader, "prog.s");
    ProgReader body_reader(body.data(), body.data() + body.size());
    ProgReader string_reader(strings.data(), strings.data() + strings.size());
    ReadFieldsBody(body_reader, string_reader, carried);
    f = &carried;
  }
  const uint64_t records = f->records;
  TokenContext ctx;
  ctx.reader = &reader;
  ctx.SizeForProgram(f->program);
  {
    // Every record has template 0 until class 0 says otherwise; a program
    // without templates and with records fails here.
    ChargeItems(reader, records, 8);
    const CheckedVector<long> zeros(records, 0);
    FieldsTemplates(*f, zeros, ctx);
  }
  const CheckedVector<int32_t>& order = f->program.class_order;
  if (order.empty() || order[0] != 0) RaiseRuntimeError("fields: class 0 must be decoded first");
  DecodeClassColumns(ctx, 0, records);
  const CheckedVector<long>& ids = ctx.values[0][0];
  if (ids.size() != records) RaiseRuntimeError("fields: template ids");
  {
    TokenContext maps;
    maps.reader = &reader;
    FieldsTemplates(*f, ids, maps);
    for (size_t c = 1; c < ctx.row_lines.size(); ++c) ctx.row_lines[c] = std::move(maps.row_lines[c]);
  }
  for (size_t i = 1; i < order.size(); ++i) {
    const size_t c = static_cast<size_t>(static_cast<int64_t>(order[i]));
    DecodeClassColumns(ctx, c, ctx.row_lines[c].size());
  }
  FieldsPrinter(*f, ctx, out, len).Print(ids);
}

}  // namespace mc2
