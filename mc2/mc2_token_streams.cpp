// \file
// \brief decode_token_streams: the row texts of a token column from its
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

namespace m2 {

namespace {

// Spare bytes kept after every text so consumers may copy in 16-byte pieces.
constexpr size_t kSpareBytes = 16;

mcvec<long> read_values(TokenContext& ctx, std::string_view name) {
  mcvec<long> values;
  decode_streams(values, *ctx.reader, name);
  return values;
}

void read_text(TokenContext& ctx, std::string_view name, mcvec<uint8_t>& text) {
  const mcvec<long> values = read_values(ctx, name);
  text.reserve(values.size() + kSpareBytes);
  text.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) text[i] = static_cast<uint8_t>(values[i]);
}

void set_row(TokenColumn& out, size_t row, uint64_t offset, uint64_t length) {
  if (length > out.bytes.size() || offset > out.bytes.size() - length) {
    raise_runtime_error("token past its dictionary");
  }
  out.offsets[row] = static_cast<uint32_t>(offset);
  out.lengths[row] = static_cast<uint32_t>(length);
}

// Entries of a pool or a mode-0 text: fixed width, or lengths from a stream.
struct Entry {
  uint64_t offset;
  uint64_t length;
};

mcvec<Entry> fixed_entries(uint64_t width, uint64_t count) {
  mcvec<Entry> entries(count);
  for (uint64_t j = 0; j < count; ++j) entries[j] = {j * width, width};
  return entries;
}

mcvec<Entry> listed_entries(const mcvec<long>& lengths, uint64_t count) {
  mcvec<Entry> entries(count);
  uint64_t offset = 0;
  for (uint64_t j = 0; j < count; ++j) {
    const uint64_t length = static_cast<uint64_t>(lengths[j]);
    entries[j] = {offset, length};
    offset += length;
  }
  return entries;
}

void decode_lines(TokenColumn& out, uint64_t rows) {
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
mcvec<Entry> spell_dictionary(TokenContext& ctx, const tv::Slot& slot, uint64_t entries_wanted,
                              mcvec<uint8_t>& bytes) {
  const uint32_t contexts_count = slot.context_count;
  mcvec<mcvec<uint8_t>> contexts(contexts_count);
  uint64_t total = 0;
  for (uint32_t c = 0; c < contexts_count; ++c) {
    ctx.reader->read_bytes(contexts[c], "c" + std::to_string(c));
    if (ctx.reader->damaged()) raise_runtime_error("damaged streams");
    total += contexts[c].size();
  }
  auto context_of = [&](size_t key) {
    const int32_t c = slot.context_map[key];
    if (c < 0 || static_cast<uint32_t>(c) >= contexts_count) raise_runtime_error("bad token context map");
    return static_cast<size_t>(c);
  };
  bytes.clear();
  bytes.reserve(total + kSpareBytes);
  // Every entry ends with a terminator byte, so there cannot be more entries
  // than context bytes.
  if (entries_wanted > total) raise_runtime_error("token dictionary truncated");
  mcvec<Entry> entries(entries_wanted);
  mcvec<size_t> cursor(contexts_count, 0);
  const uint8_t terminator = static_cast<uint8_t>(slot.context_byte);
  for (uint64_t j = 0; j < entries_wanted; ++j) {
    const uint64_t start = bytes.size();
    size_t c = contexts_count == 1 ? 0 : context_of(256);
    while (true) {
      if (cursor[c] >= contexts[c].size()) raise_runtime_error("token dictionary truncated");
      const uint8_t b = contexts[c][cursor[c]++];
      if (b == terminator) break;
      bytes.push_back(b);
      if (contexts_count > 1) c = context_of(b);
    }
    entries[j] = {start, bytes.size() - start};
  }
  return entries;
}

void pad_rows(TokenContext& ctx, TokenColumn& out, const mcvec<long>& pads, uint64_t rows) {
  uint64_t total = 0;
  for (uint64_t k = 0; k < rows; ++k) {
    const uint64_t q = static_cast<uint64_t>(pads[k]);
    if (q > 63) raise_runtime_error("bad token pad");
    total += (q >> 3) + (q & 7) + out.lengths[k];
  }
  if (total > ctx.reader->text_budget() || total > UINT32_MAX) {
    raise_runtime_error("token text longer than the block allows");
  }
  mcvec<uint8_t> padded;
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

void decode_token_streams(TokenContext& ctx, const tv::Slot& slot, uint64_t rows, TokenColumn& out,
                          const mcvec<long>* index, mcvec<long>* entries_out, const mcvec<long>* pads) {
  if (ctx.reader == nullptr) raise_runtime_error("no stream reader");
  out.offsets.assign(rows, 0);
  out.lengths.assign(rows, 0);
  const uint64_t width = slot.align == 2 ? slot.width : 0;
  switch (slot.token_mode) {
    case 0: {
      read_text(ctx, "bytes", out.bytes);
      const mcvec<Entry> rows_at = width > 0 ? fixed_entries(width, rows) : listed_entries(read_values(ctx, "len"), rows);
      for (uint64_t k = 0; k < rows; ++k) set_row(out, k, rows_at[k].offset, rows_at[k].length);
      return;
    }
    case 1: {
      read_text(ctx, "pbytes", out.bytes);
      const mcvec<Entry> pool = width > 0 ? fixed_entries(width, out.bytes.size() / width)
                                          : [&] {
                                              const mcvec<long> lengths = read_values(ctx, "plen");
                                              return listed_entries(lengths, lengths.size());
                                            }();
      const mcvec<long> idx = read_values(ctx, "idx");
      for (uint64_t k = 0; k < rows; ++k) {
        const Entry& e = pool[static_cast<uint64_t>(idx[k])];
        set_row(out, k, e.offset, e.length);
      }
      return;
    }
    case 2:
      read_text(ctx, "bytes", out.bytes);
      decode_lines(out, rows);
      return;
    default: break;
  }
  if (index == nullptr) raise_runtime_error("token mode 3 without its index");
  if (index->size() != rows) raise_runtime_error("token index count");
  const uint64_t new_entries = static_cast<uint64_t>(std::count(index->begin(), index->end(), 0));
  const mcvec<Entry> dictionary = spell_dictionary(ctx, slot, new_entries, out.bytes);
  uint64_t used = 0;
  for (uint64_t k = 0; k < rows; ++k) {
    const int64_t x = (*index)[k];
    uint64_t entry;
    if (x == 0) {
      entry = used++;
    } else if (x > 0 && static_cast<uint64_t>(x) - 1 < used) {
      entry = static_cast<uint64_t>(x) - 1;
    } else {
      raise_runtime_error("bad token index");
    }
    out.offsets[k] = static_cast<uint32_t>(dictionary[entry].offset);
    out.lengths[k] = static_cast<uint32_t>(dictionary[entry].length);
    if (entries_out != nullptr) entries_out->push_back(static_cast<long>(entry));
  }
  if (pads != nullptr) pad_rows(ctx, out, *pads, rows);
}

}  // namespace m2
