// \file
// \brief Reading the table program.
//
// Body: a version byte (0: the table body follows; 1: it arrives as the
// region's stream "prog"), then delimiter, quote and flags bytes, the row
// and column counts and the class program, whose classes must have the
// shapes the table inverse relies on: class 0 two number slots, class 1 one
// number slot per column, class 2 one token slot, every class structured,
// unlinked, without runs, its decode steps in range, its formats within the
// printers' limits, and a decode order that is a permutation starting at 0.
#include <memory>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_program_readers.hpp"
#include "mc2/mc2_table_program.hpp"

namespace mc2 {

namespace {

constexpr uint64_t kMaxColumns = 100000;

[[noreturn]] void Fail(const char* what) { RaiseRuntimeError(std::string("table: ") + what); }

bool NumbersOnly(const TokenClass& cls) {
  for (const Segment& item : cls.items) {
    if (item.is_literal || item.slot.kind == 2) return false;
  }
  return true;
}

void CheckOrder(const TokenProgram& program) {
  const size_t classes = program.classes.size();
  if (program.class_order.size() != classes || program.class_order[0] != 0) Fail("class order");
  CheckedVector<uint8_t> seen(classes, 0);
  for (int32_t c : program.class_order) {
    if (c < 0 || static_cast<size_t>(c) >= classes || seen[static_cast<size_t>(c)]) Fail("class order");
    seen[static_cast<size_t>(c)] = 1;
  }
}

}  // namespace

void ReadTableBody(ProgReader& reader, TableProgram& table) {
  table.delim = reader.ReadByte();
  table.quote = reader.ReadByte();
  table.flags = reader.ReadByte();
  if (table.flags > 3) Fail("bad flags");
  table.rows = reader.ReadVarint();
  table.columns = reader.ReadVarint();
  if (table.columns < 1 || table.columns > kMaxColumns) Fail("bad layout");
  if (table.delim == '\n' || table.delim == '\r' || table.quote == '\n' || table.quote == '\r' ||
      table.delim == table.quote) {
    Fail("bad layout");
  }
  TokenProgram& program = table.program;
  ReadClassProgram(reader, program, 0);
  if (program.classes.size() != table.columns + 3) Fail("class count");
  if (program.classes[0].slot_count != 2 || static_cast<uint64_t>(program.classes[1].slot_count) != table.columns ||
      program.classes[2].slot_count != 1) {
    Fail("class shapes");
  }
  if (!NumbersOnly(program.classes[0]) || !NumbersOnly(program.classes[1])) Fail("row classes hold numbers only");
  const TokenClass& raw = program.classes[2];
  if (raw.items.size() != 1 || raw.items[0].slot.kind != 2) Fail("the raw class is one token");
  CheckOrder(program);
  for (const TokenClass& cls : program.classes) {
    if (!cls.structured || cls.has_runs || cls.ref >= 0) Fail("a class without slots");
    if (!ClassOpsInRange(cls)) Fail("op out of range");
    if (!ClassFormatsInRange(cls)) Fail("format out of range");
  }
}

std::shared_ptr<RegionProgram> KindTable::Parse(ProgReader& reader, uint64_t) const {
  auto table = std::make_shared<TableProgram>();
  table->version = reader.ReadByte();
  if (table->version == 0) {
    ReadTableBody(reader, *table);
    table->parsed = 1;
  } else if (table->version != 1) {
    Fail("unknown version");
  }
  return table;
}

}  // namespace mc2
