// \file
// \brief The writing halves of MC2's program pieces: the byte primitives
// (varints, zigzag values, 8-byte fields, strings), keys and key lists,
// expression trees, stage lists and slot formats.
//
// Every writer appends exactly what the program readers of the decoder
// (mc2/decoder/mc2_prog_reader.hpp, mc2_program_readers.hpp) read back.
// Writers trust their input except where a record cannot be written at all
// (a stage type no program may hold, a key or operand that is missing);
// then they throw, and the attempt that built the record is abandoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The archive's LEB128 (base/varint.hpp): seven bits a byte, the lowest
// group first; at most 10 bytes.
void WriteVarint(CheckedVector<uint8_t>& out, uint64_t v);
// A signed value as the varint of its zigzag code.
void WriteZigzag(CheckedVector<uint8_t>& out, int64_t v);
// A 32-bit field: the varint of its sign-extended value (10 bytes when
// negative); readers keep the low 32 bits.
inline void WriteVarint32(CheckedVector<uint8_t>& out, int32_t v) {
  WriteVarint(out, static_cast<uint64_t>(static_cast<int64_t>(v)));
}
// Eight bytes, least significant first.
void WriteU64(CheckedVector<uint8_t>& out, uint64_t v);
// The length as a varint into `lengths`, the bytes into `bytes` (the same
// vector gives the single-sequence form).
void WriteString(CheckedVector<uint8_t>& lengths, CheckedVector<uint8_t>& bytes, std::string_view s);

// The key's type byte and the indices its type uses.
void WriteKey(CheckedVector<uint8_t>& out, const Key& key);
// A count, then the keys.
void WriteKeyList(CheckedVector<uint8_t>& out, const CheckedVector<Key>& keys);
// The subtree of node `root` in program order (a node, then its operands);
// the vector keeps operands before the nodes that use them.
void WriteExpression(CheckedVector<uint8_t>& out, const CheckedVector<ExprNode>& nodes, size_t root);

// One stage of any type a program may carry (all but the source-table
// types 18 to 21), tag with its flag bit, then its fields.
void WriteStage(CheckedVector<uint8_t>& out, const TStage& stage);
// One stage of type 0, 1, 2, 3, 22, 23 or 24, tagged with its plain type.
void WriteBasicStage(CheckedVector<uint8_t>& out, const TStage& stage);
// A count, then the stages by WriteStage.
void WriteStageList(CheckedVector<uint8_t>& out, const CheckedVector<TStage>& stages);

// The complete slot format: every field, print modes and token contexts
// included.
void WriteSlot(CheckedVector<uint8_t>& out, const Slot& slot);
// The slot format of record programs: no print modes, token slots as their
// mode byte alone, stages by WriteBasicStage.  Only slots without print
// modes and token mode 3 read back as they were given.
void WriteSlotFormat(CheckedVector<uint8_t>& out, const Slot& slot);

}  // namespace mc2
