// \file
// \brief Reading the class program shared by the text, nlmap, table and
// fields kinds.
//
// Layout: five varints (delimiter code, group-end class + 1, class count,
// structured count, source-line mode); per class a structured byte, a link
// (+ 1), a runs byte and, for structured classes, the layout items, the
// latent columns and the decode steps; then the skeletons, count links,
// relations and the class decode order.  Cross-references are not checked
// here: the kinds check what they use.
#include <string>

#include "mc2/decoder/mc2_program_readers.hpp"

namespace m2 {

namespace {

void read_latents(ProgReader& r, TokenClass& cls) {
  const uint64_t m = r.read_varint();
  for (uint64_t j = 0; j < m; ++j) {
    const uint8_t kind = r.read_byte();
    LatentParam param;
    if (kind == kLatentBinary32) {
      param.source = r.read_varint32();
      param.decimals = r.read_byte();
      param.param = r.read_byte();
    }
    cls.latent_kinds.push_back(kind);
    cls.latent_params.push_back(param);
  }
}

void read_ops(ProgReader& r, TokenClass& cls) {
  const uint64_t k = r.read_varint();
  for (uint64_t j = 0; j < k; ++j) {
    ClassOp op;
    op.is_slot = r.read_byte();
    op.index = r.read_varint32();
    cls.ops.push_back(op);
  }
}

void read_class(ProgReader& r, TokenClass& cls, size_t index) {
  cls.structured = r.read_byte() != 0;
  cls.ref = static_cast<int32_t>(static_cast<uint32_t>(r.read_varint() - 1));
  cls.has_runs = r.read_byte() != 0;
  cls.name = cls.structured ? "L" + std::to_string(index) : "misc";
  if (!cls.structured) return;
  read_class_items(r, cls, "text: literal past the program");
  read_latents(r, cls);
  read_ops(r, cls);
}

void read_skeletons(ProgReader& r, TokenProgram& program) {
  const uint64_t groups = r.read_varint();
  for (uint64_t g = 0; g < groups; ++g) {
    mcvec<SkeletonItem> items;
    const uint64_t n = r.read_varint();
    for (uint64_t i = 0; i < n; ++i) {
      SkeletonItem item;
      item.cls = r.read_varint32();
      item.kind = r.read_byte();
      item.k = static_cast<int64_t>(r.read_varint());
      items.push_back(item);
    }
    program.skeletons.push_back(std::move(items));
  }
}

void read_links(ProgReader& r, TokenProgram& program) {
  const uint64_t links = r.read_varint();
  for (uint64_t i = 0; i < links; ++i) {
    CountLink link;
    link.cls = r.read_varint32();
    link.source_class = r.read_varint32();
    link.source_slot = r.read_varint32();
    program.count_links.push_back(link);
  }
  const uint64_t relations = r.read_varint();
  for (uint64_t i = 0; i < relations; ++i) {
    ClassRelation q;
    q.a = r.read_varint32();
    q.b = r.read_varint32();
    q.c = r.read_varint32();
    q.d = r.read_varint32();
    program.relations.push_back(q);
  }
}

}  // namespace

void read_class_items(ProgReader& reader, TokenClass& cls, const char* literal_message) {
  const uint64_t n = reader.read_varint();
  for (uint64_t e = 0; e < n; ++e) {
    Segment item;
    if (reader.read_byte() != 0) {
      read_slot_format(reader, item.slot);
      cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
    } else {
      item.is_literal = 1;
      const uint64_t length = reader.read_varint();
      if (length > reader.left()) raise_runtime_error(literal_message);
      item.literal.assign(reinterpret_cast<const char*>(reader.cur), static_cast<size_t>(length));
      reader.cur += length;
    }
    cls.items.push_back(std::move(item));
  }
  cls.slot_count = static_cast<int32_t>(cls.column_items.size());
}

bool class_ops_in_range(const TokenClass& cls) {
  for (const ClassOp& op : cls.ops) {
    const int64_t limit = op.is_slot != 0 ? cls.slot_count : static_cast<int64_t>(cls.latent_kinds.size());
    if (op.index < 0 || op.index >= limit) return false;
  }
  return true;
}

bool class_formats_in_range(const TokenClass& cls) {
  for (const Segment& item : cls.items) {
    if (!item.is_literal && (item.slot.decimals > 18 || item.slot.width > 64 || item.slot.min_decimals > 18)) {
      return false;
    }
  }
  return true;
}

void read_class_program(ProgReader& reader, TokenProgram& program, uint64_t length) {
  program = TokenProgram{};
  program.length = length;
  reader.last_source = SourceFields{};
  program.delimiter = static_cast<uint32_t>(reader.read_varint());
  program.group_end_class = static_cast<int32_t>(static_cast<uint32_t>(reader.read_varint() - 1));
  const uint64_t class_count = reader.read_varint();
  program.structured_count = static_cast<uint32_t>(reader.read_varint());
  program.source_lines = static_cast<uint32_t>(reader.read_varint());
  // Every class takes at least three bytes, so the bytes left bound the
  // count before anything is sized by it.
  if (class_count == 0 || class_count > reader.left()) raise_runtime_error("text: bad class count");
  program.class_count = static_cast<int32_t>(class_count);
  program.classes.resize(class_count);
  for (size_t i = 0; i < class_count; ++i) read_class(reader, program.classes[i], i);
  read_skeletons(reader, program);
  read_links(reader, program);
  const uint64_t order = reader.read_varint();
  for (uint64_t i = 0; i < order; ++i) program.class_order.push_back(reader.read_varint32());
}

}  // namespace m2
