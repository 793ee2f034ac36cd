// Test-only writer of MC2 program bytes (see mc2_program_writer.hpp).
#include "mc2_program_writer.hpp"

#include <bit>

namespace mc2test {

// Writes MC2 programs, payloads and blocks as bytes from the program structs. The ProgWriter
// methods append to bytes_ and return the writer, so calls chain and their order is the layout.
// Byte, Varint and String serve Key, Stage and Slot; these serve the class programs, which in turn
// go into the region bodies. ProgramBytes, PayloadBytes and BlockBytes then put regions, streams
// and external blocks around them. Values are written without checks, and Byte keeps only the low
// eight bits.
ProgWriter& ProgWriter::Byte(uint64_t b) {
  bytes_.push_back(static_cast<uint8_t>(b));
  return *this;
}

// Writes seven bits at a time, lowest first, with the top bit set on all bytes but the last: 300
// becomes AC 02. Zero takes one byte.
ProgWriter& ProgWriter::Varint(uint64_t v) {
  while (v >= 0x80) {
    bytes_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  bytes_.push_back(static_cast<uint8_t>(v));
  return *this;
}

// The free function has to be named with its namespace, since a plain Zigzag would mean this
// member.
ProgWriter& ProgWriter::Zigzag(int64_t v) { return Varint(mc2test::Zigzag(v)); }

// Lowest byte first and always eight bytes. Doubles go through here as bit patterns, so they come
// back exactly.
ProgWriter& ProgWriter::U64(uint64_t v) {
  for (int k = 0; k < 8; ++k) Byte(v >> (8 * k));
  return *this;
}

ProgWriter& ProgWriter::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ProgWriter& ProgWriter::String(const std::string& s) {
  Varint(s.size());
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}

namespace {
// Narrows to 32 bits before the value is widened. A -1 then takes five varint bytes, FF FF FF FF
// 0F, where sign extension to 64 bits would make it ten.
uint64_t U32(int32_t v) { return static_cast<uint32_t>(v); }
}  // namespace

// The type decides how many numbers follow: one for 5, four for 7, three for 8, two otherwise. No
// count is written, so a new type needs its own case if two don't fit.
ProgWriter& ProgWriter::Key(const mc2::Key& k) {
  Byte(k.type);
  switch (k.type) {
    case 5:
      return Varint(U32(k.i0));
    case 7:
      return Varint(U32(k.i0)).Varint(U32(k.i1)).Varint(U32(k.i2)).Varint(U32(k.i3));
    case 8:
      return Varint(U32(k.i0)).Varint(U32(k.i1)).Varint(U32(k.i2));
    default:
      return Varint(U32(k.i0)).Varint(U32(k.i1));
  }
}

ProgWriter& ProgWriter::Keys(const mc2::CheckedVector<mc2::Key>& list) {
  Varint(list.size());
  for (const mc2::Key& k : list) Key(k);
  return *this;
}

// Writes the tree in prefix order: a node's tag and parameters, then its operands. Nodes refer to
// each other by index into the list; kind 0 is a leaf and ends the recursion, kind 5 has two
// operands, and the others have just the left one.
ProgWriter& ProgWriter::Expression(const mc2::CheckedVector<mc2::ExprNode>& nodes, size_t root) {
  const mc2::ExprNode& n = nodes[root];
  Byte(n.node_kind);
  switch (n.node_kind) {
    case 0:
      return Varint(U32(n.input));
    case 1:
      Varint(n.param);
      break;
    case 4:
      Byte(static_cast<uint64_t>(n.window_fn)).Varint(n.param);
      break;
    case 6:
      Varint(n.param).Zigzag(n.offset);
      break;
    default: break;
  }
  Expression(nodes, static_cast<size_t>(n.left));
  if (n.node_kind == 5) Expression(nodes, static_cast<size_t>(n.right));
  return *this;
}

ProgWriter& ProgWriter::Stage(const mc2::TStage& s, int tag_type) {
  // A tag_type of 0 or more replaces the stage's own type, both in the tag byte and in the choice
  // of fields below. The top bit of the tag marks a latent stage, so types must stay below 0x80.
  // Types without a case are written as the tag alone.
  const uint32_t type = tag_type >= 0 ? static_cast<uint32_t>(tag_type) : s.type;
  Byte((s.latent ? 0x80 : 0) | type);
  switch (type) {
    case 2:
    case 3:
      return Zigzag(s.a).Zigzag(s.b);
    case 4:
    case 6:
      return Key(s.keys[0]);
    case 7:
      // The count is that of the values; the single key before it has none.
      Key(s.keys[0]).Varint(s.values.size());
      for (long v : s.values) Zigzag(v);
      return *this;
    case 8:
      return Byte(static_cast<uint64_t>(s.width_bits))
          .Byte(static_cast<uint64_t>(s.decimals))
          .Byte(s.ties_even)
          .Zigzag(s.a)
          .Keys(s.keys);
    case 9:
      return Zigzag(s.a).Keys(s.keys);
    case 10:
      return Keys(s.keys);
    case 11:
    case 12:
      Keys(s.keys);
      // The exponents are written without a count of their own.
      for (long e : s.exponents) Zigzag(e);
      return *this;
    case 13:
      return Byte(static_cast<uint64_t>(s.mode)).Keys(s.keys);
    case 14:
      Varint(s.values.size());
      for (long v : s.values) Byte(static_cast<uint64_t>(v));
      return *this;
    case 15:
      return Byte(static_cast<uint64_t>(s.width_bits)).Keys(s.keys);
    case 16:
      return Varint(s.count).Byte(s.negative).Varint(s.ctx_mask);
    case 17:
      // The root is the last node of the list, so the list must not be empty.
      Expression(s.expr, s.expr.size() - 1).Varint(s.terms.size());
      for (const mc2::ExprTerm& t : s.terms) {
        Byte(static_cast<uint64_t>(t.kind)).Varint(U32(t.key_index)).Varint(U32(t.param));
        // Only terms of kind 3 have these four further fields.
        if (t.kind == 3) {
          Varint(U32(t.src_table))
              .Varint(U32(t.src_column))
              .Byte(static_cast<uint64_t>(t.mode))
              .Varint(static_cast<uint64_t>(t.factor));
        }
      }
      return Keys(s.keys).Varint(U32(s.pow10)).Byte(static_cast<uint64_t>(s.half_up));
    case 18:
      // Type 18 is the fields of type 19 followed by those of type 20, so a change to either
      // layout concerns this case too.
      Varint(U32(s.src_table))
          .Varint(static_cast<uint64_t>(s.bucket_width))
          .Zigzag(s.bucket_offset)
          .Varint(static_cast<uint64_t>(s.key_factor));
      return Keys(s.keys).Varint(U32(s.src_column)).Byte(s.agg_mode).Varint(U32(s.pow10));
    case 19:
      return Varint(U32(s.src_table))
          .Varint(static_cast<uint64_t>(s.bucket_width))
          .Zigzag(s.bucket_offset)
          .Varint(static_cast<uint64_t>(s.key_factor));
    case 20:
      return Keys(s.keys).Varint(U32(s.src_column)).Byte(s.agg_mode).Varint(U32(s.pow10));
    case 22:
      return Byte(static_cast<uint64_t>(s.slot.width));
    case 23:
      return Byte(static_cast<uint64_t>(s.slot.width))
          .U64(std::bit_cast<uint64_t>(s.slot.step))
          .U64(std::bit_cast<uint64_t>(s.slot.centre))
          .U64(std::bit_cast<uint64_t>(s.slot.divisor));
    case 24:
      // The width is written in bytes: 64 bits become 8.
      return Byte(static_cast<uint64_t>(s.width_bits / 8)).Varint(U32(s.conv_decimals)).Key(s.keys[0]);
    case 25:
      return Zigzag(s.a).Zigzag(s.b).Key(s.keys[0]);
    case 26:
      return Zigzag(s.a).Key(s.keys[0]).Key(s.keys[1]);
    case 27:
      return Zigzag(s.a).Zigzag(s.b);
    case 28:
      return Byte(static_cast<uint64_t>(s.mode)).Varint(s.count).Keys(s.keys);
    default: return *this;
  }
}

ProgWriter& ProgWriter::Stages(const mc2::CheckedVector<mc2::TStage>& list) {
  Varint(list.size());
  for (const mc2::TStage& s : list) Stage(s);
  return *this;
}

ProgWriter& ProgWriter::Slot(const mc2::Slot& s) {
  // The first byte holds the kind in bits 0-2, the alignment in bits 3-4 and three flags above. A
  // kind over 7 or an alignment over 3 would run into its neighbours. Kind 2 with alignment 1
  // gives 0x0A.
  Byte(s.kind | s.align << 3 | (s.zero_pad ? 0x20 : 0) | (s.plus_sign ? 0x40 : 0) | (s.lead_zero ? 0x80 : 0));
  // The second byte tells which optional numbers follow; one that is zero is left out. Width 5 and
  // 2 decimals with nothing else set give 30 05 02, so the tests below must keep the order and
  // conditions of these bits.
  const uint32_t flags = (s.negative_zeros ? 1 : 0) | (s.exceptions ? 2 : 0) | (s.word_bits == 64 ? 4 : 0) |
                         (s.variant ? 0x08 : 0) | (s.width ? 0x10 : 0) | (s.decimals ? 0x20 : 0) |
                         (s.min_decimals ? 0x40 : 0) | (s.float_print ? 0x80 : 0);
  Byte(flags);
  if (s.variant) Byte(s.variant);
  if (s.width) Varint(s.width);
  if (s.decimals) Varint(s.decimals);
  if (s.min_decimals) Varint(s.min_decimals);
  // A slot with float_print has its own layout and returns before the kind is looked at: its modes
  // at four bytes each, then both stage lists.
  if (s.float_print) {
    Byte(1).Byte(s.mode_count);
    for (uint32_t i = 0; i < s.mode_count; ++i) {
      // The cast keeps a signed offset's low byte, so -1 is written as FF.
      Byte(s.mode_kind[i])
          .Byte(s.mode_precision[i])
          .Byte(s.mode_fine_digits[i])
          .Byte(static_cast<uint8_t>(s.mode_ulp_offset[i]));
    }
    return Byte(0).Stages(s.main_stages).Stages(s.second_stages);
  }
  if (s.kind != 2) return Byte(0).Stages(s.main_stages);
  Byte(s.token_mode);
  // In the other token modes the slot ends with the mode byte; its stage lists are not written.
  if (s.token_mode != 3) return *this;
  Byte(s.context_byte).Byte(s.token_flags).Varint(s.context_count);
  // Only the non-zero entries of the map are written, as index and value after their count. The
  // map 0, 3, 0, 1 becomes 2, then 1 3 and 3 1.
  size_t listed = 0;
  for (int32_t v : s.context_map) listed += v != 0;
  Varint(listed);
  for (size_t i = 0; i < s.context_map.size(); ++i) {
    if (s.context_map[i] != 0) Varint(i).Varint(U32(s.context_map[i]));
  }
  Stages(s.main_stages);
  // The second list is present only when bit 0 of token_flags, written above, says so.
  if (s.token_flags & 1) Stages(s.second_stages);
  return *this;
}

// Each item starts with a tag, 0 for a literal and 1 for a slot.
ProgWriter& ProgWriter::ClassItems(const mc2::TokenClass& cls) {
  Varint(cls.items.size());
  for (const mc2::Segment& item : cls.items) {
    if (item.is_literal) {
      Byte(0).String(item.literal);
    } else {
      Byte(1).Slot(item.slot);
    }
  }
  return *this;
}

ProgWriter& ProgWriter::ClassProgram(const mc2::TokenProgram& p) {
  // Adding 1 turns a group_end_class of -1 into 0, so it takes one byte and class 0 is written as
  // 1. The ref of each class is treated the same way.
  Varint(p.delimiter).Varint(static_cast<uint32_t>(p.group_end_class + 1)).Varint(p.classes.size());
  Varint(p.structured_count).Varint(p.source_lines);
  for (const mc2::TokenClass& c : p.classes) {
    Byte(c.structured ? 1 : 0).Varint(static_cast<uint32_t>(c.ref + 1)).Byte(c.has_runs ? 1 : 0);
    // An unstructured class ends after its three fields. For the structured ones, name,
    // column_items and slot_count are not written; items, latents and ops are.
    if (!c.structured) continue;
    ClassItems(c).Varint(c.latent_kinds.size());
    for (size_t j = 0; j < c.latent_kinds.size(); ++j) {
      Byte(static_cast<uint64_t>(c.latent_kinds[j]));
      // Only this latent kind has parameters. They are read at the same index j, so latent_params
      // must reach as far as the last such latent.
      if (c.latent_kinds[j] == mc2::kLatentBinary32) {
        const mc2::LatentParam& lp = c.latent_params[j];
        Varint(U32(lp.source)).Byte(static_cast<uint64_t>(lp.decimals)).Byte(static_cast<uint64_t>(lp.param));
      }
    }
    Varint(c.ops.size());
    for (const mc2::ClassOp& op : c.ops) Byte(static_cast<uint64_t>(op.is_slot)).Varint(U32(op.index));
  }
  Varint(p.skeletons.size());
  for (const auto& group : p.skeletons) {
    Varint(group.size());
    for (const mc2::SkeletonItem& item : group) {
      Varint(U32(item.cls)).Byte(static_cast<uint64_t>(item.kind)).Varint(static_cast<uint64_t>(item.k));
    }
  }
  Varint(p.count_links.size());
  for (const mc2::CountLink& l : p.count_links)
    Varint(U32(l.cls)).Varint(U32(l.source_class)).Varint(U32(l.source_slot));
  Varint(p.relations.size());
  for (const mc2::ClassRelation& q : p.relations) Varint(U32(q.a)).Varint(U32(q.b)).Varint(U32(q.c)).Varint(U32(q.d));
  Varint(p.class_order.size());
  for (int32_t c : p.class_order) Varint(U32(c));
  return *this;
}

// Writes the frame kinds by p.kind. Kind 0 is just its kind byte, the same single byte RawPart
// uses as its body.
ProgWriter& ProgWriter::Kind0(const mc2::FrameProgram& p) {
  Byte(p.kind);
  if (p.kind == 1) {
    Varint(static_cast<uint64_t>(p.width)).Varint(p.slots.size());
    for (const mc2::FrameSlot& s : p.slots) {
      Varint(static_cast<uint64_t>(s.offset))
          .Byte(static_cast<uint64_t>(s.width))
          .Byte(static_cast<uint64_t>(s.type))
          .Byte(static_cast<uint64_t>(s.big_endian));
      Varint(s.stages.size());
      for (const mc2::SlotStage& st : s.stages) {
        // A stage is its kind byte plus the numbers that kind needs: a width for bits, a width and
        // three doubles for a grid, two signed numbers for an integer grid. A delta has none.
        Byte(static_cast<uint64_t>(st.kind));
        if (st.kind == mc2::kSlotBits) Byte(static_cast<uint64_t>(st.width));
        if (st.kind == mc2::kSlotGrid) {
          Byte(static_cast<uint64_t>(st.width))
              .U64(std::bit_cast<uint64_t>(st.step))
              .U64(std::bit_cast<uint64_t>(st.centre))
              .U64(std::bit_cast<uint64_t>(st.divisor));
        }
        if (st.kind == mc2::kSlotIntgrid) Zigzag(st.istep).Zigzag(st.ioffset);
      }
    }
  } else if (p.kind == 2) {
    Varint(static_cast<uint64_t>(p.width))
        .Byte(p.sample_bytes)
        .Byte(p.sample_type)
        .Byte(p.byte_order)
        .Byte(p.predictor);
  }
  return *this;
}

ProgWriter& ProgWriter::Image2(const mc2::Image2Program& p) {
  Varint(p.width).Byte(p.sample_bytes).Byte(p.sample_type).Byte(p.byte_order).Byte(p.predictor).Byte(p.flags);
  // The count written is that of the buckets, one more than the edges: four edges are preceded by
  // a 5.
  Varint(p.edges.size() + 1);
  for (unsigned long e : p.edges) Varint(e);
  // The biases have no count of their own. Image2Streams looks them up by bucket, so the list
  // needs one for each bucket.
  if (p.flags & 1) {
    for (long b : p.biases) Zigzag(b);
  }
  return *this;
}

ProgWriter& ProgWriter::Nlmap(const mc2::NlMapProgram& p) {
  return Byte(p.substitute).Byte(p.transform).Varint(p.transformed_length).ClassProgram(p.program);
}

ProgWriter& ProgWriter::TableBody(const mc2::TableProgram& t) {
  return Byte(t.delim).Byte(t.quote).Byte(t.flags).Varint(t.rows).Varint(t.columns).ClassProgram(t.program);
}

namespace {

// Writes a fields body with its strings' bytes going to `strings` (the same
// writer for a body inside a program).
void WriteFields(ProgWriter& body, ProgWriter& strings, const mc2::FieldsProgram& f) {
  // Puts the length in the body and the bytes in the strings writer. When both are the same
  // writer, the result equals String.
  auto str = [&](const std::string& s) {
    body.Varint(s.size());
    strings.Raw(Bytes(s.begin(), s.end()));
  };
  body.Varint(f.records);
  str(f.terminator);
  body.Byte(f.flags).Varint(f.wrappers.size());
  for (const mc2::FieldWrapper& w : f.wrappers) {
    body.Byte(w.kind);
    str(w.open);
    // The closing text exists only for wrappers of kind 1, as the suffix does for fields of kind 1
    // below.
    if (w.kind == 1) str(w.close);
  }
  body.Varint(f.fields.size());
  for (const mc2::FieldDef& d : f.fields) {
    // The top bit marks a constant field, which has its text in place of a class and slot.
    body.Byte(d.kind | (d.constant ? 0x80 : 0));
    str(d.name);
    if (d.kind == 1) str(d.suffix);
    if (d.constant) {
      str(d.text);
    } else {
      body.Varint(U32(d.cls)).Varint(U32(d.slot));
    }
  }
  body.Varint(f.templates.size());
  for (const mc2::FieldTemplate& t : f.templates) {
    body.Varint(U32(t.wrapper));
    str(t.sep);
    body.Varint(t.field_ids.size());
    for (int32_t id : t.field_ids) body.Varint(U32(id));
  }
  body.ClassProgram(f.program);
}

}  // namespace

ProgWriter& ProgWriter::FieldsBody(const mc2::FieldsProgram& f) {
  // One writer for both: every string's bytes follow its length.
  WriteFields(*this, *this, f);
  return *this;
}

// Replaces the contents of both outputs. The strings are run together without separators, so they
// can be cut apart only with the lengths in the body, taken in the same order.
void SplitFieldsBody(const mc2::FieldsProgram& fields, Bytes& body, Bytes& strings) {
  ProgWriter b, s;
  WriteFields(b, s, fields);
  body = b.Written();
  strings = s.Written();
}

ProgWriter& ProgWriter::Tuple(const mc2::TupleProgram& p) {
  Byte(p.header_len).Byte(p.len_width).Byte(p.len_big_endian).Varint(p.align);
  Varint(p.ext_counts.size());
  // The key's bytes go out without a length, then the count as one byte.
  for (const auto& [key, count] : p.ext_counts) Raw(Bytes(key.begin(), key.end())).Byte(static_cast<uint64_t>(count));
  // Both maps share one layout, the header's first: a size, then for each entry the two key parts
  // and the correction byte.
  for (const auto* fix : {&p.header_fix, &p.ext_fix}) {
    Varint(fix->size());
    for (const auto& [km, d] : *fix)
      Byte(static_cast<uint64_t>(km.first)).Varint(U32(km.second)).Byte(static_cast<uint64_t>(d));
  }
  Varint(p.segments.size());
  for (size_t i = 0; i < p.segments.size(); ++i) {
    const mc2::TupleSegment& seg = p.segments[i];
    // Segment i is described by class i of the program, so there must be at least as many classes
    // as segments. The class program itself is not written; only the parts a segment needs are
    // taken from it.
    const mc2::TokenClass& cls = p.program.classes[i];
    Byte(seg.kind);
    if (seg.kind == 2) {
      ClassItems(cls);
      continue;
    }
    Varint(seg.width);
    if (seg.kind == 1) {
      Varint(seg.chars.size());
      for (size_t k = 0; k < seg.chars.size(); ++k) {
        Varint(seg.chars[k].offset).Varint(seg.chars[k].width).Slot(mc2::ClassSlotAt(cls, k));
      }
    } else {
      Varint(seg.bin.size());
      for (size_t k = 0; k < seg.bin.size(); ++k) {
        Varint(seg.bin[k].offset).Byte(seg.bin[k].size).Byte(static_cast<uint64_t>(seg.bin[k].flag));
        // A binary field is described by its offset, size and flag, so only the stages of its slot
        // are written, where a character field above writes the whole slot.
        Stages(mc2::ClassSlotAt(cls, k).main_stages);
      }
    }
  }
  return *this;
}

Bytes ProgramBytes(const std::vector<RegionSpec>& regions) {
  ProgWriter w;
  w.Raw({'M', 'C', 'P', '2'}).Varint(regions.size());
  // A region's body has no length in front, so each body must show its own end for the next region
  // to be found.
  for (const RegionSpec& r : regions) w.Varint(r.length).Byte(r.kind).Raw(r.body);
  return w.Written();
}

Bytes PayloadBytes(uint64_t raw, const Bytes& program, const StreamSections& sections) {
  ProgWriter w;
  w.Raw({'M', 'C', '2', 0}).Varint(raw).Varint(program.size()).Raw(program);
  // Only two sizes are written. The extra section has none and takes what is left, so it must stay
  // last.
  w.Varint(sections.bits.size()).Varint(sections.rans.size());
  w.Raw(sections.bits).Raw(sections.rans).Raw(sections.extra);
  return w.Written();
}

Bytes BlockBytes(uint64_t raw, const Bytes& program, const StreamSections& sections,
                 const std::vector<ExternalSpec>& externals) {
  ProgWriter w;
  w.Byte(1).Byte(externals.size());
  for (const ExternalSpec& e : externals) {
    // The slot picks the contents in the stream sections, so externals may be listed in any order.
    const Bytes& contents = sections.external[e.slot];
    // With no packed bytes given, the contents are written as they are and the two sizes are
    // equal. A spec with its own packed bytes still gives the raw size of the contents.
    const Bytes& packed = e.packed.empty() ? contents : e.packed;
    w.Byte(e.slot).Byte(e.codec).Varint(contents.size()).Varint(packed.size()).Raw(packed);
  }
  w.Raw(PayloadBytes(raw, program, sections));
  return w.Written();
}

}  // namespace mc2test
