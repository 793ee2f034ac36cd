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

namespace mc2 {

namespace {

void ReadLatents(ProgReader& r, TokenClass& cls) {
  const uint64_t m = r.ReadVarint();
  for (uint64_t j = 0; j < m; ++j) {
    const uint8_t kind = r.ReadByte();
    LatentParam param;
    if (kind == kLatentBinary32) {
      param.source = r.ReadVarint32();
      param.decimals = r.ReadByte();
      param.param = r.ReadByte();
    }
    cls.latent_kinds.push_back(kind);
    cls.latent_params.push_back(param);
  }
}

void ReadOps(ProgReader& r, TokenClass& cls) {
  const uint64_t k = r.ReadVarint();
  for (uint64_t j = 0; j < k; ++j) {
    ClassOp op;
    op.is_slot = r.ReadByte();
    op.index = r.ReadVarint32();
    cls.ops.push_back(op);
  }
}

void ReadClass(ProgReader& r, TokenClass& cls, size_t index) {
  cls.structured = r.ReadByte() != 0;
  cls.ref = static_cast<int32_t>(static_cast<uint32_t>(r.ReadVarint() - 1));
  cls.has_runs = r.ReadByte() != 0;
  cls.name = cls.structured ? "L" + std::to_string(index) : "misc";
  if (!cls.structured) return;
  ReadClassItems(r, cls, "text: literal past the program");
  ReadLatents(r, cls);
  ReadOps(r, cls);
}

void ReadSkeletons(ProgReader& r, TokenProgram& program) {
  const uint64_t groups = r.ReadVarint();
  for (uint64_t g = 0; g < groups; ++g) {
    CheckedVector<SkeletonItem> items;
    const uint64_t n = r.ReadVarint();
    for (uint64_t i = 0; i < n; ++i) {
      SkeletonItem item;
      item.cls = r.ReadVarint32();
      item.kind = r.ReadByte();
      item.k = static_cast<int64_t>(r.ReadVarint());
      items.push_back(item);
    }
    program.skeletons.push_back(std::move(items));
  }
}

void ReadLinks(ProgReader& r, TokenProgram& program) {
  const uint64_t links = r.ReadVarint();
  for (uint64_t i = 0; i < links; ++i) {
    CountLink link;
    link.cls = r.ReadVarint32();
    link.source_class = r.ReadVarint32();
    link.source_slot = r.ReadVarint32();
    program.count_links.push_back(link);
  }
  const uint64_t relations = r.ReadVarint();
  for (uint64_t i = 0; i < relations; ++i) {
    ClassRelation q;
    q.a = r.ReadVarint32();
    q.b = r.ReadVarint32();
    q.c = r.ReadVarint32();
    q.d = r.ReadVarint32();
    program.relations.push_back(q);
  }
}

}  // namespace

void ReadClassItems(ProgReader& reader, TokenClass& cls, const char* literal_message) {
  const uint64_t n = reader.ReadVarint();
  for (uint64_t e = 0; e < n; ++e) {
    Segment item;
    if (reader.ReadByte() != 0) {
      ReadSlotFormat(reader, item.slot);
      cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
    } else {
      item.is_literal = 1;
      const uint64_t length = reader.ReadVarint();
      if (length > reader.Left()) RaiseRuntimeError(literal_message);
      item.literal.assign(reinterpret_cast<const char*>(reader.cur), static_cast<size_t>(length));
      reader.cur += length;
    }
    cls.items.push_back(std::move(item));
  }
  cls.slot_count = static_cast<int32_t>(cls.column_items.size());
}

bool ClassOpsInRange(const TokenClass& cls) {
  for (const ClassOp& op : cls.ops) {
    const int64_t limit = op.is_slot != 0 ? cls.slot_count : static_cast<int64_t>(cls.latent_kinds.size());
    if (op.index < 0 || op.index >= limit) return false;
  }
  return true;
}

bool ClassFormatsInRange(const TokenClass& cls) {
  for (const Segment& item : cls.items) {
    if (!item.is_literal && (item.slot.decimals > 18 || item.slot.width > 64 || item.slot.min_decimals > 18)) {
      return false;
    }
  }
  return true;
}

void ReadClassProgram(ProgReader& reader, TokenProgram& program, uint64_t length) {
  program = TokenProgram{};
  program.length = length;
  reader.last_source = SourceFields{};
  program.delimiter = static_cast<uint32_t>(reader.ReadVarint());
  program.group_end_class = static_cast<int32_t>(static_cast<uint32_t>(reader.ReadVarint() - 1));
  const uint64_t class_count = reader.ReadVarint();
  program.structured_count = static_cast<uint32_t>(reader.ReadVarint());
  program.source_lines = static_cast<uint32_t>(reader.ReadVarint());
  // Every class takes at least three bytes, so the bytes left bound the
  // count before anything is sized by it.
  if (class_count == 0 || class_count > reader.Left()) RaiseRuntimeError("text: bad class count");
  program.class_count = static_cast<int32_t>(class_count);
  program.classes.resize(class_count);
  for (size_t i = 0; i < class_count; ++i) ReadClass(reader, program.classes[i], i);
  ReadSkeletons(reader, program);
  ReadLinks(reader, program);
  const uint64_t order = reader.ReadVarint();
  for (uint64_t i = 0; i < order; ++i) program.class_order.push_back(reader.ReadVarint32());
}

}  // namespace mc2
