// \file
// \brief The sequence visitor over the zstd library's internals: see
// zstd_sequences.hpp.  The loop is the library's 64-bit sequence decoding
// with the output step left out; it must stay bit for bit the library's,
// so every read, reload and state update is in the library's order.
#include "rebuild/zstd/zstd_sequences.hpp"

extern "C" {
#include "common/bitstream.h"
#include "common/error_private.h"
#include "common/zstd_internal.h"
#include "decompress/zstd_decompress_block.h"
#include "decompress/zstd_decompress_internal.h"
}

#include "rebuild/zstd/zstd_format.hpp"

namespace kzel {
namespace {

static_assert(sizeof(size_t) == 8, "the visitor decodes in the library's 64-bit form");

struct FseState {
  size_t state = 0;
  const ZSTD_seqSymbol* table = nullptr;
};

// The state starts with tableLog bits; the table's first cell is its header.
void InitState(FseState* s, BIT_DStream_t* bits, const ZSTD_seqSymbol* table) {
  const auto* header = reinterpret_cast<const ZSTD_seqSymbol_header*>(table);
  s->state = BIT_readBits(bits, header->tableLog);
  BIT_reloadDStream(bits);
  s->table = table + 1;
}

void UpdateState(FseState* s, BIT_DStream_t* bits, const ZSTD_seqSymbol& cell) {
  s->state = cell.nextState + BIT_readBits(bits, cell.nbBits);
}

// The offset of a sequence; updates the repeat offsets as the decoder does
// (a literal length of 0 shifts which repeat offset a code selects).
size_t DecodeOffset(const ZSTD_seqSymbol& of, bool literalsNone, BIT_DStream_t* bits, size_t rep[3]) {
  const uint8_t of_bits = of.nbAdditionalBits;
  size_t offset;
  if (of_bits > 1) {
    offset = of.baseValue + BIT_readBitsFast(bits, of_bits);
    rep[2] = rep[1];
    rep[1] = rep[0];
    rep[0] = offset;
    return offset;
  }
  const size_t ll0 = literalsNone ? 1 : 0;
  if (of_bits == 0) {
    offset = rep[ll0];
    rep[1] = rep[!ll0];
    rep[0] = offset;
    return offset;
  }
  offset = of.baseValue + ll0 + BIT_readBitsFast(bits, 1);
  size_t temp = offset == 3 ? rep[0] - 1 : rep[offset];
  temp -= !temp;  // 0 is no offset: the decoder turns it into one it refuses later
  if (offset != 1) rep[2] = rep[1];
  rep[1] = rep[0];
  rep[0] = temp;
  return temp;
}

size_t Corrupt() { return ERROR(corruption_detected); }

}  // namespace

size_t ZstdBlockSequences(ZSTD_DCtx* context, const uint8_t* section, size_t size, SequenceCallback callback,
                          void* opaque) {
  int count = 0;
  const size_t header = ZSTD_decodeSeqHeaders(context, &count, section, size);
  if (ZSTD_isError(header)) return Corrupt();
  if (count == 0) return 0;
  size_t rep[ZSTD_REP_NUM];
  for (int i = 0; i < ZSTD_REP_NUM; ++i) rep[i] = context->entropy.rep[i];
  // Later blocks may now repeat this block's sequence tables.
  context->fseEntropy = 1;

  BIT_DStream_t bits;
  if (ERR_isError(BIT_initDStream(&bits, section + header, size - header))) return Corrupt();
  FseState ll, of, ml;
  InitState(&ll, &bits, context->LLTptr);
  InitState(&of, &bits, context->OFTptr);
  InitState(&ml, &bits, context->MLTptr);

  for (; count > 0; --count) {
    const ZSTD_seqSymbol ll_cell = ll.table[ll.state];
    const ZSTD_seqSymbol ml_cell = ml.table[ml.state];
    const ZSTD_seqSymbol of_cell = of.table[of.state];
    size_t match_length = ml_cell.baseValue;
    size_t literal_length = ll_cell.baseValue;
    const unsigned total_bits =
        ll_cell.nbAdditionalBits + ml_cell.nbAdditionalBits + of_cell.nbAdditionalBits;
    DecodeOffset(of_cell, ll_cell.baseValue == 0, &bits, rep);
    if (ml_cell.nbAdditionalBits > 0) match_length += BIT_readBitsFast(&bits, ml_cell.nbAdditionalBits);
    if (total_bits >= STREAM_ACCUMULATOR_MIN_64 - (LLFSELog + MLFSELog + OffFSELog)) BIT_reloadDStream(&bits);
    if (ll_cell.nbAdditionalBits > 0) literal_length += BIT_readBitsFast(&bits, ll_cell.nbAdditionalBits);
    if (count > 1) {
      UpdateState(&ll, &bits, ll_cell);
      UpdateState(&ml, &bits, ml_cell);
      UpdateState(&of, &bits, of_cell);
      BIT_reloadDStream(&bits);
    }
    if (callback(opaque, literal_length, match_length) == 0) return Corrupt();
  }
  if (!BIT_endOfDStream(&bits)) return Corrupt();
  for (int i = 0; i < ZSTD_REP_NUM; ++i) context->entropy.rep[i] = static_cast<U32>(rep[i]);
  return 0;
}

int CollectLiterals(SequenceCollector* c, size_t literalLength, size_t matchLength) {
  if (literalLength > c->literalBudget - c->literals.size()) return 0;
  if (matchLength > kZstdLargestBlock - c->matchTotal) return 0;
  const std::vector<uint8_t>& data = *c->data;
  const uint64_t left = data.size() - c->blockStart;
  if (left < c->used || left - c->used < literalLength || left - c->used - literalLength < matchLength) {
    return 0;
  }
  const auto from = data.begin() + static_cast<ptrdiff_t>(c->blockStart + c->used);
  c->literals.insert(c->literals.end(), from, from + static_cast<ptrdiff_t>(literalLength));
  c->matchTotal += matchLength;
  c->used += literalLength + matchLength;
  return 1;
}

}  // namespace kzel
