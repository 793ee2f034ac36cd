// \file
// \brief The forward transform of the tuple kind.
//
// Streams, in the order KindTuple::inverse takes them: "nrec", the raw
// records ("xrec.pos" as steps between raw record indices, "xrec.len",
// "xrec.bytes"), one residual column per key byte, "pad", "ext", "lenfix"
// when the last segment is counted text, then every counted-text segment
// (its slots' streams and its row exceptions), then every fixed-field and
// character-field segment (its slots' streams).
//
// A record whose body does not split into the segments travels raw.  A
// counted-text cell is kept as values only when the inverse would print it
// back byte for byte; otherwise the whole cell is a row exception.
#include <string>
#include <string_view>

#include "mc2/decoder/mc2_row_text.hpp"
#include "mc2/kinds/mc2_class_columns.hpp"
#include "mc2/kinds/mc2_no_streams.hpp"
#include "mc2/kinds/mc2_record_chain.hpp"
#include "mc2/mc2_line_match.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/mc2_tuple_program.hpp"

namespace m2 {

namespace {

using Streams = mcvec<mcvec<long>>;

struct Cell {
  uint64_t start = 0;
  uint64_t length = 0;
};

void append_bytes(mcvec<long>& out, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(p[i]);
}

long byte_residual(uint8_t actual, int32_t predicted) { return static_cast<uint8_t>(actual - predicted); }

int32_t prediction(const std::map<std::pair<int32_t, int32_t>, int32_t>& table, size_t index, int32_t residue) {
  const auto found = table.find({static_cast<int32_t>(index), residue});
  return found == table.end() ? 0 : found->second;
}

class TupleEncoder {
 public:
  TupleEncoder(const TupleProgram& p, const uint8_t* bytes, size_t length) : p_(p), b_(bytes), n_(length) {}

  void encode(Streams& streams) {
    mcvec<ChainRecord> records;
    uint64_t end = 0;
    walk_record_chain(p_, b_, n_, records, end);
    if (end != n_) raise_runtime_error("tuple region must be exactly the record chain");
    const size_t segments = p_.segments.size();
    cells_.resize(segments);
    const bool last_is_text = !p_.segments.empty() && p_.segments.back().kind == 2;

    mcvec<long> raw_steps, raw_lengths, raw_bytes, pads, extras, length_fixes;
    mcvec<mcvec<long>> headers(p_.header_len);
    uint64_t previous_raw = 0;
    for (size_t t = 0; t < records.size(); ++t) {
      const ChainRecord& r = records[t];
      uint8_t fix = 0;
      if (!split_body(r, fix)) {
        raw_steps.push_back(static_cast<long>(t - previous_raw));
        previous_raw = t;
        raw_lengths.push_back(static_cast<long>(r.end - r.start));
        append_bytes(raw_bytes, b_ + r.start, static_cast<size_t>(r.end - r.start));
        continue;
      }
      const int32_t residue = p_.align > 1 ? static_cast<int32_t>(r.length % p_.align) : 0;
      for (size_t d = 0; d < p_.header_len; ++d) {
        headers[d].push_back(byte_residual(b_[r.start + d], prediction(p_.header_fix, d, residue)));
      }
      const uint64_t extra_at = r.start + p_.header_len + p_.len_width;
      for (uint64_t i = 0; i < r.extra; ++i) {
        extras.push_back(byte_residual(b_[extra_at + i], prediction(p_.ext_fix, static_cast<size_t>(i), residue)));
      }
      const uint64_t body_end = extra_at + r.extra + r.length;
      append_bytes(pads, b_ + body_end, static_cast<size_t>(r.end - body_end));
      if (last_is_text) length_fixes.push_back(fix);
      ++rows_;
    }

    streams.push_back(mcvec<long>{static_cast<long>(records.size())});
    streams.push_back(std::move(raw_steps));
    streams.push_back(std::move(raw_lengths));
    streams.push_back(std::move(raw_bytes));
    for (mcvec<long>& h : headers) streams.push_back(std::move(h));
    streams.push_back(std::move(pads));
    streams.push_back(std::move(extras));
    if (last_is_text) streams.push_back(std::move(length_fixes));

    no_streams_ = NoStreams();
    ctx_.reader = &no_streams_;
    ctx_.size_for_program(p_.program);
    for (size_t s = 0; s < segments; ++s) {
      if (p_.segments[s].kind == 2) encode_text_segment(s, streams);
    }
    for (size_t s = 0; s < segments; ++s) {
      if (p_.segments[s].kind != 2) encode_fixed_segment(s, streams);
    }
  }

 private:
  // Cuts record r's body into one cell per segment; false when it does
  // not fit (the record then travels raw and keeps no cells).
  bool split_body(const ChainRecord& r, uint8_t& fix) {
    const uint64_t body = r.start + p_.header_len + p_.len_width + r.extra;
    const uint64_t body_end = body + r.length;
    const size_t segments = p_.segments.size();
    taken_.clear();
    uint64_t p = body;
    for (size_t s = 0; s < segments; ++s) {
      const TupleSegment& seg = p_.segments[s];
      if (seg.kind == 2) {
        if (p >= body_end) return false;
        const uint64_t stated = b_[p];
        if (s + 1 == segments) {
          taken_.push_back({p + 1, body_end - p - 1});
          fix = static_cast<uint8_t>(stated - (body_end - p - 1));
          p = body_end;
          continue;
        }
        if (stated > body_end - p - 1) return false;
        taken_.push_back({p + 1, stated});
        p += 1 + stated;
        continue;
      }
      if (seg.width > body_end - p) return false;
      taken_.push_back({p, seg.width});
      p += seg.width;
    }
    if (p != body_end) return false;
    for (size_t s = 0; s < segments; ++s) cells_[s].push_back(taken_[s]);
    return true;
  }

  std::string_view cell_text(const Cell& c) const {
    return {reinterpret_cast<const char*>(b_ + c.start), static_cast<size_t>(c.length)};
  }

  // Whether the matched cells print back to exactly `text`, as the inverse
  // prints a row: literals, tokens padded to their width, numbers through
  // their slot (or an exception's text).
  bool prints_back(const TokenClass& cls, std::string_view text) {
    printed_.clear();
    size_t g = 0;
    for (const Segment& item : cls.items) {
      if (item.is_literal) {
        printed_.append(item.literal);
        continue;
      }
      const tv::Slot& slot = item.slot;
      if (slot.kind == 2) {
        const size_t start = printed_.size();
        printed_.append(tokens_[g]);
        if (slot.width > 0 && slot.align != 2) pad_token(printed_, start, slot.width, slot.align == 0);
      } else if (matched_[g].state == 1) {
        if (!slot.exceptions) return false;
        printed_.append(exceptions_[g]);
      } else {
        const bool flag = slot.negative_zeros && slot.kind != 3 && matched_[g].negative_zero;
        printed_.number(slot, matched_[g].value, flag);
      }
      ++g;
    }
    return std::string_view(reinterpret_cast<const char*>(printed_.data()), printed_.size()) == text;
  }

  // Tokens whose column form could not carry them back.
  bool tokens_fit(const TokenClass& cls) const {
    for (size_t g = 0; g < static_cast<size_t>(cls.slot_count); ++g) {
      const tv::Slot& slot = class_slot_at(cls, g);
      if (slot.kind != 2) continue;
      const std::string& t = tokens_[g];
      if (slot.token_mode == 2 && t.find('\n') != std::string::npos) return false;
      if (slot.token_mode == 3 && t.find(static_cast<char>(slot.context_byte & 0xFF)) != std::string::npos) return false;
      if (slot.align == 2 && slot.width != 0 && t.size() != slot.width) return false;
    }
    return true;
  }

  void encode_text_segment(size_t s, Streams& streams) {
    const TokenClass& cls = p_.program.classes[s];
    const size_t slots = static_cast<size_t>(cls.slot_count);
    ClassColumns columns;
    columns.size_for(slots);
    matched_.assign(slots, {});
    tokens_.assign(slots, {});
    exceptions_.assign(slots, {});
    mcvec<long> previous(slots, 0);
    mcvec<long> exception_steps, exception_lengths, exception_bytes;
    uint64_t previous_exception = 0;
    for (uint64_t row = 0; row < rows_; ++row) {
      const std::string_view text = cell_text(cells_[s][row]);
      const bool fits = match_line_segments(cls.items, text.data(), text.size(), matched_, tokens_, exceptions_) &&
                        tokens_fit(cls) && prints_back(cls, text);
      for (size_t g = 0; g < slots; ++g) {
        if (class_slot_at(cls, g).kind == 2) {
          columns.tokens[g].push_back(fits ? std::move(tokens_[g]) : std::string());
          continue;
        }
        long value = 0;
        if (!fits) {
          previous[g] = 0;
        } else if (matched_[g].state == 1) {
          columns.exception_rows[g].push_back(static_cast<int32_t>(row));
          columns.exception_texts[g].push_back(std::move(exceptions_[g]));
          value = previous[g];
        } else {
          value = previous[g] = matched_[g].value;
        }
        columns.values[g].push_back(value);
        columns.print_flags[g].push_back(fits && matched_[g].state != 1 && matched_[g].negative_zero ? 1 : 0);
      }
      if (!fits) {
        exception_steps.push_back(static_cast<long>(row - previous_exception));
        previous_exception = row;
        exception_lengths.push_back(static_cast<long>(text.size()));
        append_bytes(exception_bytes, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      }
    }
    encode_fields(s, columns, streams);
    streams.push_back(std::move(exception_steps));
    streams.push_back(std::move(exception_lengths));
    streams.push_back(std::move(exception_bytes));
  }

  void encode_fixed_segment(size_t s, Streams& streams) {
    const TupleSegment& seg = p_.segments[s];
    const size_t slots = static_cast<size_t>(p_.program.classes[s].slot_count);
    ClassColumns columns;
    columns.size_for(slots);
    if (seg.kind == 1) {
      if (seg.chars.size() != slots) raise_index_out_of_range();
      for (size_t f = 0; f < slots; ++f) {
        // The inverse copies character fields out of token rows only.
        if (class_slot_at(p_.program.classes[s], f).kind != 2) {
          raise_runtime_error("tuple: a character field without a token slot");
        }
        const CharField& field = seg.chars[f];
        for (const Cell& c : cells_[s]) {
          columns.tokens[f].emplace_back(reinterpret_cast<const char*>(b_ + c.start + field.offset),
                                         static_cast<size_t>(field.width));
        }
      }
    } else {
      if (seg.bin.size() != slots) raise_index_out_of_range();
      for (size_t f = 0; f < slots; ++f) {
        const BinField& field = seg.bin[f];
        for (const Cell& c : cells_[s]) {
          uint64_t v = 0;
          for (uint64_t k = 0; k < field.size; ++k) v |= uint64_t{b_[c.start + field.offset + k]} << (8 * k);
          columns.values[f].push_back(static_cast<long>(v));
        }
        columns.print_flags[f].assign(rows_, 0);
      }
    }
    encode_fields(s, columns, streams);
  }

  // The slots of segment s, in slot order, after every number column is
  // entered in the context (keyed stages of later slots read them).
  void encode_fields(size_t s, const ClassColumns& columns, Streams& streams) {
    const TokenClass& cls = p_.program.classes[s];
    for (size_t g = 0; g < static_cast<size_t>(cls.slot_count); ++g) {
      if (class_slot_at(cls, g).kind != 2) ctx_.values[s][g] = columns.values[g];
    }
    for (size_t g = 0; g < static_cast<size_t>(cls.slot_count); ++g) {
      encode_value_column(ctx_, s, g, columns, rows_, streams);
    }
  }

  const TupleProgram& p_;
  const uint8_t* b_;
  size_t n_;
  uint64_t rows_ = 0;
  mcvec<mcvec<Cell>> cells_;  ///< per segment, one cell per parsed record
  mcvec<Cell> taken_;
  NoStreams no_streams_;
  TokenContext ctx_;
  mcvec<SlotCell> matched_;
  mcvec<std::string> tokens_;
  mcvec<std::string> exceptions_;
  RowText printed_;
};

}  // namespace

void KindTupleWriter::forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes,
                              size_t length, mcvec<mcvec<long>>& streams) const {
  TupleEncoder(static_cast<const TupleProgram&>(program), bytes, length).encode(streams);
}

}  // namespace m2
