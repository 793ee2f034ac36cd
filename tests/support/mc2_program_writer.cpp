// Test-only writer of MC2 program bytes (see mc2_program_writer.hpp).
#include "mc2_program_writer.hpp"

#include <bit>

namespace mc2test {

ProgWriter& ProgWriter::byte(uint64_t b) {
  bytes_.push_back(static_cast<uint8_t>(b));
  return *this;
}

ProgWriter& ProgWriter::varint(uint64_t v) {
  while (v >= 0x80) {
    bytes_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  bytes_.push_back(static_cast<uint8_t>(v));
  return *this;
}

ProgWriter& ProgWriter::zigzag(int64_t v) { return varint(mc2test::zigzag(v)); }

ProgWriter& ProgWriter::u64(uint64_t v) {
  for (int k = 0; k < 8; ++k) byte(v >> (8 * k));
  return *this;
}

ProgWriter& ProgWriter::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ProgWriter& ProgWriter::string(const std::string& s) {
  varint(s.size());
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}

namespace {
uint64_t u32(int32_t v) { return static_cast<uint32_t>(v); }
}  // namespace

ProgWriter& ProgWriter::key(const tv::Key& k) {
  byte(k.type);
  switch (k.type) {
    case 5: return varint(u32(k.i0));
    case 7: return varint(u32(k.i0)).varint(u32(k.i1)).varint(u32(k.i2)).varint(u32(k.i3));
    case 8: return varint(u32(k.i0)).varint(u32(k.i1)).varint(u32(k.i2));
    default: return varint(u32(k.i0)).varint(u32(k.i1));
  }
}

ProgWriter& ProgWriter::keys(const m2::mcvec<tv::Key>& list) {
  varint(list.size());
  for (const tv::Key& k : list) key(k);
  return *this;
}

ProgWriter& ProgWriter::expression(const m2::mcvec<tv::ExprNode>& nodes, size_t root) {
  const tv::ExprNode& n = nodes[root];
  byte(n.node_kind);
  switch (n.node_kind) {
    case 0: return varint(u32(n.input));
    case 1: varint(n.param); break;
    case 4: byte(static_cast<uint64_t>(n.window_fn)).varint(n.param); break;
    case 6: varint(n.param).zigzag(n.offset); break;
    default: break;
  }
  expression(nodes, static_cast<size_t>(n.left));
  if (n.node_kind == 5) expression(nodes, static_cast<size_t>(n.right));
  return *this;
}

ProgWriter& ProgWriter::stage(const tv::TStage& s, int tag_type) {
  const uint32_t type = tag_type >= 0 ? static_cast<uint32_t>(tag_type) : s.type;
  byte((s.latent ? 0x80 : 0) | type);
  switch (type) {
    case 2:
    case 3: return zigzag(s.a).zigzag(s.b);
    case 4:
    case 6: return key(s.keys[0]);
    case 7:
      key(s.keys[0]).varint(s.values.size());
      for (long v : s.values) zigzag(v);
      return *this;
    case 8: return byte(static_cast<uint64_t>(s.width_bits)).byte(static_cast<uint64_t>(s.decimals)).byte(s.ties_even).zigzag(s.a).keys(s.keys);
    case 9: return zigzag(s.a).keys(s.keys);
    case 10: return keys(s.keys);
    case 11:
    case 12:
      keys(s.keys);
      for (long e : s.exponents) zigzag(e);
      return *this;
    case 13: return byte(static_cast<uint64_t>(s.mode)).keys(s.keys);
    case 14:
      varint(s.values.size());
      for (long v : s.values) byte(static_cast<uint64_t>(v));
      return *this;
    case 15: return byte(static_cast<uint64_t>(s.width_bits)).keys(s.keys);
    case 16: return varint(s.count).byte(s.negative).varint(s.ctx_mask);
    case 17:
      expression(s.expr, s.expr.size() - 1).varint(s.terms.size());
      for (const tv::ExprTerm& t : s.terms) {
        byte(static_cast<uint64_t>(t.kind)).varint(u32(t.key_index)).varint(u32(t.param));
        if (t.kind == 3) {
          varint(u32(t.src_table)).varint(u32(t.src_column)).byte(static_cast<uint64_t>(t.mode)).varint(static_cast<uint64_t>(t.factor));
        }
      }
      return keys(s.keys).varint(u32(s.pow10)).byte(static_cast<uint64_t>(s.half_up));
    case 18:
      varint(u32(s.src_table)).varint(static_cast<uint64_t>(s.bucket_width)).zigzag(s.bucket_offset).varint(static_cast<uint64_t>(s.key_factor));
      return keys(s.keys).varint(u32(s.src_column)).byte(s.agg_mode).varint(u32(s.pow10));
    case 19:
      return varint(u32(s.src_table)).varint(static_cast<uint64_t>(s.bucket_width)).zigzag(s.bucket_offset).varint(static_cast<uint64_t>(s.key_factor));
    case 20: return keys(s.keys).varint(u32(s.src_column)).byte(s.agg_mode).varint(u32(s.pow10));
    case 22: return byte(static_cast<uint64_t>(s.slot.width));
    case 23:
      return byte(static_cast<uint64_t>(s.slot.width)).u64(std::bit_cast<uint64_t>(s.slot.step)).u64(std::bit_cast<uint64_t>(s.slot.centre)).u64(std::bit_cast<uint64_t>(s.slot.divisor));
    case 24: return byte(static_cast<uint64_t>(s.width_bits / 8)).varint(u32(s.conv_decimals)).key(s.keys[0]);
    case 25: return zigzag(s.a).zigzag(s.b).key(s.keys[0]);
    case 26: return zigzag(s.a).key(s.keys[0]).key(s.keys[1]);
    case 27: return zigzag(s.a).zigzag(s.b);
    case 28: return byte(static_cast<uint64_t>(s.mode)).varint(s.count).keys(s.keys);
    default: return *this;
  }
}

ProgWriter& ProgWriter::stages(const m2::mcvec<tv::TStage>& list) {
  varint(list.size());
  for (const tv::TStage& s : list) stage(s);
  return *this;
}

ProgWriter& ProgWriter::slot(const tv::Slot& s) {
  byte(s.kind | s.align << 3 | (s.zero_pad ? 0x20 : 0) | (s.plus_sign ? 0x40 : 0) | (s.lead_zero ? 0x80 : 0));
  const uint32_t flags = (s.negative_zeros ? 1 : 0) | (s.exceptions ? 2 : 0) | (s.word_bits == 64 ? 4 : 0) |
                         (s.variant ? 0x08 : 0) | (s.width ? 0x10 : 0) | (s.decimals ? 0x20 : 0) |
                         (s.min_decimals ? 0x40 : 0) | (s.float_print ? 0x80 : 0);
  byte(flags);
  if (s.variant) byte(s.variant);
  if (s.width) varint(s.width);
  if (s.decimals) varint(s.decimals);
  if (s.min_decimals) varint(s.min_decimals);
  if (s.float_print) {
    byte(1).byte(s.mode_count);
    for (uint32_t i = 0; i < s.mode_count; ++i) {
      byte(s.mode_kind[i]).byte(s.mode_precision[i]).byte(s.mode_fine_digits[i]).byte(static_cast<uint8_t>(s.mode_ulp_offset[i]));
    }
    return byte(0).stages(s.main_stages).stages(s.second_stages);
  }
  if (s.kind != 2) return byte(0).stages(s.main_stages);
  byte(s.token_mode);
  if (s.token_mode != 3) return *this;
  byte(s.context_byte).byte(s.token_flags).varint(s.context_count);
  size_t listed = 0;
  for (int32_t v : s.context_map) listed += v != 0;
  varint(listed);
  for (size_t i = 0; i < s.context_map.size(); ++i) {
    if (s.context_map[i] != 0) varint(i).varint(u32(s.context_map[i]));
  }
  stages(s.main_stages);
  if (s.token_flags & 1) stages(s.second_stages);
  return *this;
}

ProgWriter& ProgWriter::class_items(const m2::TokenClass& cls) {
  varint(cls.items.size());
  for (const m2::Segment& item : cls.items) {
    if (item.is_literal) {
      byte(0).string(item.literal);
    } else {
      byte(1).slot(item.slot);
    }
  }
  return *this;
}

ProgWriter& ProgWriter::class_program(const m2::TokenProgram& p) {
  varint(p.delimiter).varint(static_cast<uint32_t>(p.group_end_class + 1)).varint(p.classes.size());
  varint(p.structured_count).varint(p.source_lines);
  for (const m2::TokenClass& c : p.classes) {
    byte(c.structured ? 1 : 0).varint(static_cast<uint32_t>(c.ref + 1)).byte(c.has_runs ? 1 : 0);
    if (!c.structured) continue;
    class_items(c).varint(c.latent_kinds.size());
    for (size_t j = 0; j < c.latent_kinds.size(); ++j) {
      byte(static_cast<uint64_t>(c.latent_kinds[j]));
      if (c.latent_kinds[j] == m2::kLatentBinary32) {
        const m2::LatentParam& lp = c.latent_params[j];
        varint(u32(lp.source)).byte(static_cast<uint64_t>(lp.decimals)).byte(static_cast<uint64_t>(lp.param));
      }
    }
    varint(c.ops.size());
    for (const m2::ClassOp& op : c.ops) byte(static_cast<uint64_t>(op.is_slot)).varint(u32(op.index));
  }
  varint(p.skeletons.size());
  for (const auto& group : p.skeletons) {
    varint(group.size());
    for (const m2::SkeletonItem& item : group) {
      varint(u32(item.cls)).byte(static_cast<uint64_t>(item.kind)).varint(static_cast<uint64_t>(item.k));
    }
  }
  varint(p.count_links.size());
  for (const m2::CountLink& l : p.count_links) varint(u32(l.cls)).varint(u32(l.source_class)).varint(u32(l.source_slot));
  varint(p.relations.size());
  for (const m2::ClassRelation& q : p.relations) varint(u32(q.a)).varint(u32(q.b)).varint(u32(q.c)).varint(u32(q.d));
  varint(p.class_order.size());
  for (int32_t c : p.class_order) varint(u32(c));
  return *this;
}

ProgWriter& ProgWriter::kind0(const m2::FrameProgram& p) {
  byte(p.kind);
  if (p.kind == 1) {
    varint(static_cast<uint64_t>(p.width)).varint(p.slots.size());
    for (const m2::FrameSlot& s : p.slots) {
      varint(static_cast<uint64_t>(s.offset)).byte(static_cast<uint64_t>(s.width)).byte(static_cast<uint64_t>(s.type)).byte(static_cast<uint64_t>(s.big_endian));
      varint(s.stages.size());
      for (const tv::SlotStage& st : s.stages) {
        byte(static_cast<uint64_t>(st.kind));
        if (st.kind == tv::kSlotBits) byte(static_cast<uint64_t>(st.width));
        if (st.kind == tv::kSlotGrid) {
          byte(static_cast<uint64_t>(st.width)).u64(std::bit_cast<uint64_t>(st.step)).u64(std::bit_cast<uint64_t>(st.centre)).u64(std::bit_cast<uint64_t>(st.divisor));
        }
        if (st.kind == tv::kSlotIntgrid) zigzag(st.istep).zigzag(st.ioffset);
      }
    }
  } else if (p.kind == 2) {
    varint(static_cast<uint64_t>(p.width)).byte(p.sample_bytes).byte(p.sample_type).byte(p.byte_order).byte(p.predictor);
  }
  return *this;
}

ProgWriter& ProgWriter::image2(const m2::Image2Program& p) {
  varint(p.width).byte(p.sample_bytes).byte(p.sample_type).byte(p.byte_order).byte(p.predictor).byte(p.flags);
  varint(p.edges.size() + 1);
  for (unsigned long e : p.edges) varint(e);
  if (p.flags & 1) {
    for (long b : p.biases) zigzag(b);
  }
  return *this;
}

ProgWriter& ProgWriter::nlmap(const m2::NlMapProgram& p) {
  return byte(p.substitute).byte(p.transform).varint(p.transformed_length).class_program(p.program);
}

ProgWriter& ProgWriter::table_body(const m2::TableProgram& t) {
  return byte(t.delim).byte(t.quote).byte(t.flags).varint(t.rows).varint(t.columns).class_program(t.program);
}

namespace {

// Writes a fields body with its strings' bytes going to `strings` (the same
// writer for a body inside a program).
void write_fields(ProgWriter& body, ProgWriter& strings, const m2::FieldsProgram& f) {
  auto str = [&](const std::string& s) {
    body.varint(s.size());
    strings.raw(Bytes(s.begin(), s.end()));
  };
  body.varint(f.records);
  str(f.terminator);
  body.byte(f.flags).varint(f.wrappers.size());
  for (const m2::FieldWrapper& w : f.wrappers) {
    body.byte(w.kind);
    str(w.open);
    if (w.kind == 1) str(w.close);
  }
  body.varint(f.fields.size());
  for (const m2::FieldDef& d : f.fields) {
    body.byte(d.kind | (d.constant ? 0x80 : 0));
    str(d.name);
    if (d.kind == 1) str(d.suffix);
    if (d.constant) {
      str(d.text);
    } else {
      body.varint(u32(d.cls)).varint(u32(d.slot));
    }
  }
  body.varint(f.templates.size());
  for (const m2::FieldTemplate& t : f.templates) {
    body.varint(u32(t.wrapper));
    str(t.sep);
    body.varint(t.field_ids.size());
    for (int32_t id : t.field_ids) body.varint(u32(id));
  }
  body.class_program(f.program);
}

}  // namespace

ProgWriter& ProgWriter::fields_body(const m2::FieldsProgram& f) {
  // One writer for both: every string's bytes follow its length.
  write_fields(*this, *this, f);
  return *this;
}

void split_fields_body(const m2::FieldsProgram& fields, Bytes& body, Bytes& strings) {
  ProgWriter b, s;
  write_fields(b, s, fields);
  body = b.bytes();
  strings = s.bytes();
}

ProgWriter& ProgWriter::tuple(const m2::TupleProgram& p) {
  byte(p.header_len).byte(p.len_width).byte(p.len_big_endian).varint(p.align);
  varint(p.ext_counts.size());
  for (const auto& [key, count] : p.ext_counts) raw(Bytes(key.begin(), key.end())).byte(static_cast<uint64_t>(count));
  for (const auto* fix : {&p.header_fix, &p.ext_fix}) {
    varint(fix->size());
    for (const auto& [km, d] : *fix) byte(static_cast<uint64_t>(km.first)).varint(u32(km.second)).byte(static_cast<uint64_t>(d));
  }
  varint(p.segments.size());
  for (size_t i = 0; i < p.segments.size(); ++i) {
    const m2::TupleSegment& seg = p.segments[i];
    const m2::TokenClass& cls = p.program.classes[i];
    byte(seg.kind);
    if (seg.kind == 2) {
      class_items(cls);
      continue;
    }
    varint(seg.width);
    if (seg.kind == 1) {
      varint(seg.chars.size());
      for (size_t k = 0; k < seg.chars.size(); ++k) {
        varint(seg.chars[k].offset).varint(seg.chars[k].width).slot(m2::class_slot_at(cls, k));
      }
    } else {
      varint(seg.bin.size());
      for (size_t k = 0; k < seg.bin.size(); ++k) {
        varint(seg.bin[k].offset).byte(seg.bin[k].size).byte(static_cast<uint64_t>(seg.bin[k].flag));
        stages(m2::class_slot_at(cls, k).main_stages);
      }
    }
  }
  return *this;
}

Bytes program_bytes(const std::vector<RegionSpec>& regions) {
  ProgWriter w;
  w.raw({'M', 'C', 'P', '2'}).varint(regions.size());
  for (const RegionSpec& r : regions) w.varint(r.length).byte(r.kind).raw(r.body);
  return w.bytes();
}

Bytes payload_bytes(uint64_t raw, const Bytes& program, const StreamSections& sections) {
  ProgWriter w;
  w.raw({'M', 'C', '2', 0}).varint(raw).varint(program.size()).raw(program);
  w.varint(sections.bits.size()).varint(sections.rans.size());
  w.raw(sections.bits).raw(sections.rans).raw(sections.extra);
  return w.bytes();
}

Bytes block_bytes(uint64_t raw, const Bytes& program, const StreamSections& sections,
                  const std::vector<ExternalSpec>& externals) {
  ProgWriter w;
  w.byte(1).byte(externals.size());
  for (const ExternalSpec& e : externals) {
    const Bytes& contents = sections.external[e.slot];
    const Bytes& packed = e.packed.empty() ? contents : e.packed;
    w.byte(e.slot).byte(e.codec).varint(contents.size()).varint(packed.size()).raw(packed);
  }
  w.raw(payload_bytes(raw, program, sections));
  return w.bytes();
}

}  // namespace mc2test
