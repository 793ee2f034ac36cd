// \file
// \brief DecodeTokenStreams: the row texts of a token column from its
// token streams.
//
// Token modes: 0 every row's bytes with their lengths (or a fixed width),
// 1 a pool of entries and one index per row, 2 rows separated by line feeds,
// 3 a dictionary spelled over up to 257 byte contexts, each entry ended by
// the slot's terminator byte, with per-row indexes (0 = the next new entry)
// and optional pad values.  Rows of modes 0 and 1 must lie inside the bytes
// received; they are checked here, once, before any consumer reads them.
#include <algorithm>

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_column.hpp"

namespace mc2 {

namespace {

// Spare bytes kept after every text so consumers may copy in 16-byte pieces.
constexpr size_t kSpareBytes = 16;

CheckedVector<long> ReadValues(TokenContext& ctx, std::string_view name) {
  CheckedVector<long> values;
  DecodeStreams(values, *ctx.reader, name);
  return values;
}

void ReadText(TokenContext& ctx, std::string_view name, CheckedVector<uint8_t>& text) {
  const CheckedVector<long> values = ReadValues(ctx, name);
  text.reserve(values.size() + kSpareBytes);
  text.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) text[i] = static_cast<uint8_t>(values[i]);
}

void SetRow(TokenColumn& out, size_t row, uint64_t offset, uint64_t length) {
  if (length > out.bytes.size() || offset > out.bytes.size() - length) {
    RaiseRuntimeError("token past its dictionary");
  }
  out.offsets[row] = static_cast<uint32_t>(offset);
  out.lengths[row] = static_cast<uint32_t>(length);
}

// Entries of a pool or a mode-0 text: fixed width, or lengths from a stream.
struct Entry {
  uint64_t offset;
  uint64_t length;
};

CheckedVector<Entry> FixedEntries(uint64_t width, uint64_t count) {
  CheckedVector<Entry> entries(count);
  for (uint64_t j = 0; j < count; ++j) entries[j] = {j * width, width};
  return entries;
}

CheckedVector<Entry> ListedEntries(const CheckedVector<long>& lengths, uint64_t count) {
  CheckedVector<Entry> entries(count);
  uint64_t offset = 0;
  for (uint64_t j = 0; j < count; ++j) {
    const uint64_t length = static_cast<uint64_t>(lengths[j]);
    entries[j] = {offset, length};
    offset += length;
  }
  return entries;
}

void DecodeLines(TokenColumn& out, uint64_t rows) {
  const uint64_t size = out.bytes.size();
  uint64_t start = 0;
  for (uint64_t k = 0; k < rows; ++k) {
    uint64_t end = start;
    while (end < size && out.bytes[end] != '\n') ++end;
    if (start >= size) end = start;
    out.offsets[k] = static_cast<uint32_t>(std::min<uint64_t>(start, UINT32_MAX));
    out.lengths[k] = static_cast<uint32_t>(end - start);
    start = end + 1;
  }
}

// Mode 3: the dictionary entries, spelled over the contexts.
CheckedVector<Entry> SpellDictionary(TokenContext& ctx, const Slot& slot, uint64_t entries_wanted,
                                     CheckedVector<uint8_t>& bytes) {
  const uint32_t contexts_count = slot.context_count;
  CheckedVector<CheckedVector<uint8_t>> contexts(contexts_count);
  uint64_t total = 0;
  for (uint32_t c = 0; c < contexts_count; ++c) {
    ctx.reader->ReadBytes(contexts[c], "c" + std::to_string(c));
    if (ctx.reader->Damaged()) RaiseRuntimeError("damaged streams");
    total += contexts[c].size();
  }
  auto context_of = [&](size_t key) {
    const int32_t c = slot.context_map[key];
    if (c < 0 || static_cast<uint32_t>(c) >= contexts_count) RaiseRuntimeError("bad token context map");
    return static_cast<size_t>(c);
  };
  bytes.clear();
  bytes.reserve(total + kSpareBytes);
  // Every entry ends with a terminator byte, so there cannot be more entries
  // than context bytes.
  if (entries_wanted > total) RaiseRuntimeError("token dictionary truncated");
  CheckedVector<Entry> entries(entries_wanted);
  CheckedVector<size_t> cursor(contexts_count, 0);
  const uint8_t terminator = static_cast<uint8_t>(slot.context_byte);
  for (uint64_t j = 0; j < entries_wanted; ++j) {
    const uint64_t start = bytes.size();
    size_t c = contexts_count == 1 ? 0 : context_of(256);
    while (true) {
      if (cursor[c] >= contexts[c].size()) RaiseRuntimeError("token dictionary truncated");
      const uint8_t b = contexts[c][cursor[c]++];
      if (b == terminator) break;
      bytes.push_back(b);
      if (contexts_count > 1) c = context_of(b);
    }
    entries[j] = {start, bytes.size() - start};
  }
  return entries;
}

void PadRows(TokenContext& ctx, TokenColumn& out, const CheckedVector<long>& pads, uint64_t rows) {
  uint64_t total = 0;
  for (uint64_t k = 0; k < rows; ++k) {
    const uint64_t q = static_cast<uint64_t>(pads[k]);
    if (q > 63) RaiseRuntimeError("bad token pad");
    total += (q >> 3) + (q & 7) + out.lengths[k];
  }
  if (total > ctx.reader->TextBudget() || total > UINT32_MAX) {
    RaiseRuntimeError("token text longer than the block allows");
  }
  CheckedVector<uint8_t> padded;
  padded.reserve(total + kSpareBytes);
  for (uint64_t k = 0; k < rows; ++k) {
    const uint64_t q = static_cast<uint64_t>(pads[k]);
    const uint64_t start = padded.size();
    padded.insert(padded.end(), q >> 3, ' ');
    padded.insert(padded.end(), out.bytes.begin() + out.offsets[k],
                  out.bytes.begin() + out.offsets[k] + out.lengths[k]);
    padded.insert(padded.end(), q & 7, ' ');
    out.offsets[k] = static_cast<uint32_t>(start);
    out.lengths[k] = static_cast<uint32_t>(padded.size() - start);
  }
  out.bytes = std::move(padded);
}

}  // namespace

void DecodeTokenStreams(TokenContext& ctx, const Slot& slot, uint64_t rows, TokenColumn& out,
                        const CheckedVector<long>* index, CheckedVector<long>* entries_out,
                        const CheckedVector<long>* pads) {
  if (ctx.reader == nullptr) RaiseRuntimeError("no stream reader");
  out.offsets.assign(rows, 0);
  out.lengths.assign(rows, 0);
  const uint64_t width = slot.align == 2 ? slot.width : 0;
  switch (slot.token_mode) {
    case 0: {
      ReadText(ctx, "bytes", out.bytes);
      const CheckedVector<Entry> rows_at =
          width > 0 ? FixedEntries(width, rows) : ListedEntries(ReadValues(ctx, "len"), rows);
      for (uint64_t k = 0; k < rows; ++k) SetRow(out, k, rows_at[k].offset, rows_at[k].length);
      return;
    }
    case 1: {
      ReadText(ctx, "pbytes", out.bytes);
      const CheckedVector<Entry> pool = width > 0 ? FixedEntries(width, out.bytes.size() / width) : [&] {
        const CheckedVector<long> lengths = ReadValues(ctx, "plen");
        return ListedEntries(lengths, lengths.size());
      }();
      const CheckedVector<long> idx = ReadValues(ctx, "idx");
      for (uint64_t k = 0; k < rows; ++k) {
        const Entry& e = pool[static_cast<uint64_t>(idx[k])];
        SetRow(out, k, e.offset, e.length);
      }
      return;
    }
    case 2:
      ReadText(ctx, "bytes", out.bytes);
      DecodeLines(out, rows);
      return;
    default: break;
  }
  if (index == nullptr) RaiseRuntimeError("token mode 3 without its index");
  if (index->size() != rows) RaiseRuntimeError("token index count");
  const uint64_t new_entries = static_cast<uint64_t>(std::count(index->begin(), index->end(), 0));
  const CheckedVector<Entry> dictionary = SpellDictionary(ctx, slot, new_entries, out.bytes);
  uint64_t used = 0;
  for (uint64_t k = 0; k < rows; ++k) {
    const int64_t x = (*index)[k];
    uint64_t entry;
    if (x == 0) {
      entry = used++;
    } else if (x > 0 && static_cast<uint64_t>(x) - 1 < used) {
      entry = static_cast<uint64_t>(x) - 1;
    } else {
      RaiseRuntimeError("bad token index");
    }
    out.offsets[k] = static_cast<uint32_t>(dictionary[entry].offset);
    out.lengths[k] = static_cast<uint32_t>(dictionary[entry].length);
    if (entries_out != nullptr) entries_out->push_back(static_cast<long>(entry));
  }
  if (pads != nullptr) PadRows(ctx, out, *pads, rows);
}

}  // namespace mc2
