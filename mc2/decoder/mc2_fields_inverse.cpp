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

namespace m2 {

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

  void print(const mcvec<long>& ids) {
    const bool gap_mode = (f_.flags & 2) != 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      const size_t t = static_cast<size_t>(ids[i]);
      const FieldTemplate& tpl = f_.templates[t];
      const size_t wrapper = static_cast<size_t>(static_cast<int64_t>(tpl.wrapper));
      write(f_.wrap_open[wrapper]);
      for (size_t k = 0; k < tpl.field_ids.size(); ++k) {
        if (k > 0) write(tpl.sep);
        print_field(static_cast<size_t>(static_cast<int64_t>(tpl.field_ids[k])));
      }
      write(f_.wrap_close[wrapper]);
      for (int32_t c : f_.template_classes[t]) ++next_row_[static_cast<size_t>(c)];
      if (gap_mode) {
        const TokenColumn& gaps = ctx_.tokens[0][1];
        if (i >= gaps.offsets.size()) raise_runtime_error("fields: gap row");
        write(token_row(gaps, i, false, "fields: token past its dictionary"));
      } else if (i + 1 < ids.size() || (f_.flags & 1)) {
        write(f_.terminator);
      }
    }
    if (p_ != len_) raise_runtime_error("fields: output length mismatch");
  }

 private:
  void write(std::string_view s) {
    if (s.size() > len_ - p_) raise_runtime_error("fields: output overrun");
    if (!s.empty()) std::memcpy(out_ + p_, s.data(), s.size());
    p_ += s.size();
  }

  void print_field(size_t id) {
    const FieldDef& d = f_.fields[id];
    write(f_.names[id]);
    if (d.constant) {
      write(d.text);
    } else {
      print_value(static_cast<size_t>(d.cls), static_cast<size_t>(d.slot));
    }
    write(f_.suffixes[id]);
  }

  void print_value(size_t c, size_t g) {
    const uint64_t r = next_row_[c];
    const tv::Slot& slot = class_slot_at(f_.program.classes[c], g);
    if (slot.kind == 2) {
      const TokenColumn& column = ctx_.tokens[c][g];
      if (r >= column.offsets.size()) raise_runtime_error("fields: token row");
      return write(token_row(column, static_cast<size_t>(r), false, "fields: token past its dictionary"));
    }
    const mcvec<long>& values = ctx_.values[c][g];
    if (r >= values.size()) raise_runtime_error("fields: column row");
    const ColumnPrint& print = ctx_.prints[c][g];
    size_t& e = next_exception_[c][g];
    if (print.has_exc && e < print.exc_rows.size() && static_cast<uint64_t>(print.exc_rows[e]) == r) {
      return write(print.exc_texts[e++]);
    }
    number_.clear();
    number_.number(slot, values[r], print.has_row_flags ? print.row_flags[r] != 0 : false);
    write({reinterpret_cast<const char*>(number_.data()), number_.size()});
  }

  const FieldsProgram& f_;
  TokenContext& ctx_;
  uint8_t* out_;
  size_t len_;
  size_t p_ = 0;
  mcvec<uint64_t> next_row_;
  mcvec<mcvec<size_t>> next_exception_;
  RowText number_;
};

}  // namespace

// The row maps of the records' templates: class 0 has every record; class
// c >= 1 the records whose template lists it.  The lists are only as large
// as the rows the classes' columns must then hold, and are charged to the
// region's memory before they are made.
void fields_templates(const FieldsProgram& f, const mcvec<long>& ids, TokenContext& ctx) {
  const uint64_t records = ids.size();
  const size_t classes = f.program.classes.size();
  ctx.line_count = static_cast<int64_t>(records);
  ctx.row_lines.assign(classes, {});
  ctx.line_rows.assign(classes, {});
  uint64_t listed = 0;
  for (long id : ids) {
    if (id < 0 || static_cast<uint64_t>(id) >= f.templates.size()) raise_runtime_error("fields: bad template id");
    const uint64_t more = f.template_classes[static_cast<size_t>(id)].size();
    listed = more > UINT64_MAX - listed ? UINT64_MAX : listed + more;
  }
  charge_items(*ctx.reader, listed, 8);
  set_every_row(ctx, 0, records);
  // Classes past class 0 keep no row index: key lookups find their rows in
  // the row lists themselves.
  for (size_t i = 0; i < records; ++i) {
    for (int32_t c : f.template_classes[static_cast<size_t>(ids[i])]) {
      ctx.row_lines[static_cast<size_t>(c)].push_back(static_cast<long>(i));
    }
  }
}

void KindFields::inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const FieldsProgram* f = &static_cast<const FieldsProgram&>(program);
  FieldsProgram carried;
  if (f->version == 1) {
    const mcvec<uint8_t> body = next_byte_stream(reader, "prog.b");
    const mcvec<uint8_t> strings = next_byte_stream(reader, "prog.s");
    ProgReader body_reader(body.data(), body.data() + body.size());
    ProgReader string_reader(strings.data(), strings.data() + strings.size());
    read_fields_body(body_reader, string_reader, carried);
    f = &carried;
  }
  const uint64_t records = f->records;
  TokenContext ctx;
  ctx.reader = &reader;
  ctx.size_for_program(f->program);
  {
    // Every record has template 0 until class 0 says otherwise; a program
    // without templates and with records fails here.
    charge_items(reader, records, 8);
    const mcvec<long> zeros(records, 0);
    fields_templates(*f, zeros, ctx);
  }
  const mcvec<int32_t>& order = f->program.class_order;
  if (order.empty() || order[0] != 0) raise_runtime_error("fields: class 0 must be decoded first");
  decode_class_columns(ctx, 0, records);
  const mcvec<long>& ids = ctx.values[0][0];
  if (ids.size() != records) raise_runtime_error("fields: template ids");
  {
    TokenContext maps;
    maps.reader = &reader;
    fields_templates(*f, ids, maps);
    for (size_t c = 1; c < ctx.row_lines.size(); ++c) ctx.row_lines[c] = std::move(maps.row_lines[c]);
  }
  for (size_t i = 1; i < order.size(); ++i) {
    const size_t c = static_cast<size_t>(static_cast<int64_t>(order[i]));
    decode_class_columns(ctx, c, ctx.row_lines[c].size());
  }
  FieldsPrinter(*f, ctx, out, len).print(ids);
}

}  // namespace m2
