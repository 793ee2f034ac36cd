// \file
// \brief The forward transform of the tuple kind.
//
// Streams, in the order KindTuple::Inverse takes them: "nrec", the raw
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

namespace mc2 {

namespace {

using Streams = CheckedVector<CheckedVector<long>>;

// Turns a region of chained records into number streams. Encode walks the chain once, and
// SplitBody cuts each body into one Cell per segment or leaves the record to travel raw. Key,
// extra and pad bytes are gathered on that walk; the cells are encoded afterwards, segment by
// segment, through ClassColumns and EncodeFields. Cells are offsets into the caller's bytes, which
// must stay alive meanwhile. A row is a parsed record, so row numbers and record indices differ
// once a record has gone raw.
struct Cell {
  uint64_t start = 0;
  uint64_t length = 0;
};

void AppendBytes(CheckedVector<long>& out, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(p[i]);
}

// The difference is kept modulo 256, so it fits a byte whatever the prediction: actual 3 against
// predicted 5 gives 254, and adding 5 modulo 256 gives 3 again.
long ByteResidual(uint8_t actual, int32_t predicted) { return static_cast<uint8_t>(actual - predicted); }

// A pair missing from the table predicts 0, which leaves the byte itself as its residual.
int32_t Prediction(const std::map<std::pair<int32_t, int32_t>, int32_t>& table, size_t index, int32_t residue) {
  const auto found = table.find({static_cast<int32_t>(index), residue});
  return found == table.end() ? 0 : found->second;
}

// One object serves one Encode call, as rows_ and cells_ grow from empty and are not reset. ctx_
// points to the member no_streams_, so the object must not move while it encodes.
class TupleEncoder {
 public:
  TupleEncoder(const TupleProgram& p, const uint8_t* bytes, size_t length) : p_(p), b_(bytes), n_(length) {}

  void Encode(Streams& streams) {
    CheckedVector<ChainRecord> records;
    uint64_t end = 0;
    WalkRecordChain(p_, b_, n_, records, end);
    // Bytes after the chain would go into no stream and be lost, so the walk has to end exactly at
    // the region's end.
    if (end != n_) RaiseRuntimeError("tuple region must be exactly the record chain");
    const size_t segments = p_.segments.size();
    cells_.resize(segments);
    const bool last_is_text = !p_.segments.empty() && p_.segments.back().kind == 2;

    CheckedVector<long> raw_steps, raw_lengths, raw_bytes, pads, extras, length_fixes;
    CheckedVector<CheckedVector<long>> headers(p_.header_len);
    uint64_t previous_raw = 0;
    for (size_t t = 0; t < records.size(); ++t) {
      const ChainRecord& r = records[t];
      uint8_t fix = 0;
      if (!SplitBody(r, fix)) {
        // Steps count from the last raw record, starting at 0: raw records 3 and 7 give the steps
        // 3 and 4.
        raw_steps.push_back(static_cast<long>(t - previous_raw));
        previous_raw = t;
        raw_lengths.push_back(static_cast<long>(r.end - r.start));
        AppendBytes(raw_bytes, b_ + r.start, static_cast<size_t>(r.end - r.start));
        continue;
      }
      // The residue of the body length selects the predictions for key and extra bytes alike. An
      // align of 0 or 1 means residue 0, which also avoids a division by zero.
      const int32_t residue = p_.align > 1 ? static_cast<int32_t>(r.length % p_.align) : 0;
      for (size_t d = 0; d < p_.header_len; ++d) {
        headers[d].push_back(ByteResidual(b_[r.start + d], Prediction(p_.header_fix, d, residue)));
      }
      // A record lies as key bytes, length field, extra bytes, body, pad. The length field of a
      // parsed record gets no stream here; its width is only skipped.
      const uint64_t extra_at = r.start + p_.header_len + p_.len_width;
      for (uint64_t i = 0; i < r.extra; ++i) {
        extras.push_back(ByteResidual(b_[extra_at + i], Prediction(p_.ext_fix, static_cast<size_t>(i), residue)));
      }
      const uint64_t body_end = extra_at + r.extra + r.length;
      AppendBytes(pads, b_ + body_end, static_cast<size_t>(r.end - body_end));
      if (last_is_text) length_fixes.push_back(fix);
      ++rows_;
    }

    streams.push_back(CheckedVector<long>{static_cast<long>(records.size())});
    streams.push_back(std::move(raw_steps));
    streams.push_back(std::move(raw_lengths));
    streams.push_back(std::move(raw_bytes));
    for (CheckedVector<long>& h : headers) streams.push_back(std::move(h));
    streams.push_back(std::move(pads));
    streams.push_back(std::move(extras));
    if (last_is_text) streams.push_back(std::move(length_fixes));

    no_streams_ = NoStreams();
    ctx_.reader = &no_streams_;
    ctx_.SizeForProgram(p_.program);
    // Text segments go first whatever their place in the body, so no fixed-field column is in ctx_
    // yet while a text segment is encoded.
    for (size_t s = 0; s < segments; ++s) {
      if (p_.segments[s].kind == 2) EncodeTextSegment(s, streams);
    }
    for (size_t s = 0; s < segments; ++s) {
      if (p_.segments[s].kind != 2) EncodeFixedSegment(s, streams);
    }
  }

 private:
  // Cuts record r's body into one cell per segment; false when it does
  // not fit (the record then travels raw and keeps no cells).
  bool SplitBody(const ChainRecord& r, uint8_t& fix) {
    const uint64_t body = r.start + p_.header_len + p_.len_width + r.extra;
    const uint64_t body_end = body + r.length;
    const size_t segments = p_.segments.size();
    // Cells gather in taken_ and reach cells_ only once the whole body fits. A body failing
    // halfway would otherwise leave the segments with different numbers of rows.
    taken_.clear();
    uint64_t p = body;
    for (size_t s = 0; s < segments; ++s) {
      const TupleSegment& seg = p_.segments[s];
      if (seg.kind == 2) {
        if (p >= body_end) return false;
        const uint64_t stated = b_[p];
        // The last text segment takes all the rest of the body even if its length byte disagrees,
        // and the difference goes to fix modulo 256: a stated 10 with 12 bytes left gives 254. A
        // wrong length here therefore does not make the record raw.
        if (s + 1 == segments) {
          taken_.push_back({p + 1, body_end - p - 1});
          fix = static_cast<uint8_t>(stated - (body_end - p - 1));
          p = body_end;
          continue;
        }
        // p is below body_end at this point, so the subtraction cannot wrap below zero.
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

  std::string_view CellText(const Cell& c) const {
    return {reinterpret_cast<const char*>(b_ + c.start), static_cast<size_t>(c.length)};
  }

  // Whether the matched cells print back to exactly `text`, as the inverse
  // prints a row: literals, tokens padded to their width, numbers through
  // their slot (or an exception's text).
  bool PrintsBack(const TokenClass& cls, std::string_view text) {
    // Relies on matched_, tokens_ and exceptions_ as MatchLineSegments filled them for this same
    // cell. g advances on slots only, since literals have no entry there.
    printed_.clear();
    size_t g = 0;
    for (const Segment& item : cls.items) {
      if (item.is_literal) {
        printed_.Append(item.literal);
        continue;
      }
      const Slot& slot = item.slot;
      if (slot.kind == 2) {
        const size_t start = printed_.size();
        printed_.Append(tokens_[g]);
        if (slot.width > 0 && slot.align != 2) PadToken(printed_, start, slot.width, slot.align == 0);
      } else if (matched_[g].state == 1) {
        // A slot that keeps no exceptions has nowhere to store the text, so the whole cell becomes
        // a row exception.
        if (!slot.exceptions) return false;
        printed_.Append(exceptions_[g]);
      } else {
        const bool flag = slot.negative_zeros && slot.kind != 3 && matched_[g].negative_zero;
        printed_.Number(slot, matched_[g].value, flag);
      }
      ++g;
    }
    return std::string_view(reinterpret_cast<const char*>(printed_.data()), printed_.size()) == text;
  }

  // Tokens whose column form could not carry them back.
  bool TokensFit(const TokenClass& cls) const {
    for (size_t g = 0; g < static_cast<size_t>(cls.slot_count); ++g) {
      const Slot& slot = ClassSlotAt(cls, g);
      if (slot.kind != 2) continue;
      const std::string& t = tokens_[g];
      // A line feed in mode 2, or the context byte in mode 3, rules the token out. Below,
      // alignment 2 demands the exact width because PrintsBack does not pad such tokens.
      if (slot.token_mode == 2 && t.find('\n') != std::string::npos) return false;
      if (slot.token_mode == 3 && t.find(static_cast<char>(slot.context_byte & 0xFF)) != std::string::npos) return false;
      if (slot.align == 2 && slot.width != 0 && t.size() != slot.width) return false;
    }
    return true;
  }

  // Each row adds one entry to every slot's columns, even when the cell travels whole as a row
  // exception, so that all columns keep rows_ entries and stay aligned.
  void EncodeTextSegment(size_t s, Streams& streams) {
    const TokenClass& cls = p_.program.classes[s];
    const size_t slots = static_cast<size_t>(cls.slot_count);
    ClassColumns columns;
    columns.SizeFor(slots);
    matched_.assign(slots, {});
    tokens_.assign(slots, {});
    exceptions_.assign(slots, {});
    CheckedVector<long> previous(slots, 0);
    CheckedVector<long> exception_steps, exception_lengths, exception_bytes;
    uint64_t previous_exception = 0;
    for (uint64_t row = 0; row < rows_; ++row) {
      const std::string_view text = CellText(cells_[s][row]);
      // The order matters: both later checks read what the match has filled in, and tokens and
      // exception texts are moved out below only after all three have passed.
      const bool fits = MatchLineSegments(cls.items, text.data(), text.size(), matched_, tokens_, exceptions_) &&
                        TokensFit(cls) && PrintsBack(cls, text);
      for (size_t g = 0; g < slots; ++g) {
        if (ClassSlotAt(cls, g).kind == 2) {
          columns.tokens[g].push_back(fits ? std::move(tokens_[g]) : std::string());
          continue;
        }
        long value = 0;
        if (!fits) {
          // previous[g] equals the last value put in the column. A row exception stores 0 and
          // resets it, while a slot exception repeats it: 5, slot exception, row exception, slot
          // exception are stored as 5, 5, 0, 0.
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
        AppendBytes(exception_bytes, reinterpret_cast<const uint8_t*>(text.data()), text.size());
      }
    }
    EncodeFields(s, columns, streams);
    streams.push_back(std::move(exception_steps));
    streams.push_back(std::move(exception_lengths));
    streams.push_back(std::move(exception_bytes));
  }

  // Kind 1 cells are copied out as tokens and the others read as binary numbers. Cells have a
  // fixed width and nothing is matched, so there are no row exceptions to write.
  void EncodeFixedSegment(size_t s, Streams& streams) {
    const TupleSegment& seg = p_.segments[s];
    const size_t slots = static_cast<size_t>(p_.program.classes[s].slot_count);
    ClassColumns columns;
    columns.SizeFor(slots);
    if (seg.kind == 1) {
      if (seg.chars.size() != slots) RaiseIndexOutOfRange();
      for (size_t f = 0; f < slots; ++f) {
        // The inverse copies character fields out of token rows only.
        if (ClassSlotAt(p_.program.classes[s], f).kind != 2) {
          RaiseRuntimeError("tuple: a character field without a token slot");
        }
        const CharField& field = seg.chars[f];
        for (const Cell& c : cells_[s]) {
          columns.tokens[f].emplace_back(reinterpret_cast<const char*>(b_ + c.start + field.offset),
                                         static_cast<size_t>(field.width));
        }
      }
    } else {
      if (seg.bin.size() != slots) RaiseIndexOutOfRange();
      for (size_t f = 0; f < slots; ++f) {
        const BinField& field = seg.bin[f];
        for (const Cell& c : cells_[s]) {
          uint64_t v = 0;
          // Bytes are read little-endian and without sign extension: hex 34 12 gives 4660, and a
          // single FF gives 255. The size must not exceed 8, the bytes that v holds.
          for (uint64_t k = 0; k < field.size; ++k) v |= uint64_t{b_[c.start + field.offset + k]} << (8 * k);
          columns.values[f].push_back(static_cast<long>(v));
        }
        columns.print_flags[f].assign(rows_, 0);
      }
    }
    EncodeFields(s, columns, streams);
  }

  // The slots of segment s, in slot order, after every number column is
  // entered in the context (keyed stages of later slots read them).
  void EncodeFields(size_t s, const ClassColumns& columns, Streams& streams) {
    const TokenClass& cls = p_.program.classes[s];
    for (size_t g = 0; g < static_cast<size_t>(cls.slot_count); ++g) {
      if (ClassSlotAt(cls, g).kind != 2) ctx_.values[s][g] = columns.values[g];
    }
    for (size_t g = 0; g < static_cast<size_t>(cls.slot_count); ++g) {
      EncodeValueColumn(ctx_, s, g, columns, rows_, streams);
    }
  }

  const TupleProgram& p_;
  const uint8_t* b_;
  size_t n_;
  uint64_t rows_ = 0;
  CheckedVector<CheckedVector<Cell>> cells_;  ///< per segment, one cell per parsed record
  CheckedVector<Cell> taken_;
  NoStreams no_streams_;
  TokenContext ctx_;
  CheckedVector<SlotCell> matched_;
  CheckedVector<std::string> tokens_;
  CheckedVector<std::string> exceptions_;
  RowText printed_;
};

}  // namespace

// The program must really be a TupleProgram, as the cast does not check it. A fresh encoder per
// call keeps regions from sharing rows or context.
void KindTupleWriter::Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes,
                              size_t length, CheckedVector<CheckedVector<long>>& streams) const {
  TupleEncoder(static_cast<const TupleProgram&>(program), bytes, length).Encode(streams);
}

}  // namespace mc2
