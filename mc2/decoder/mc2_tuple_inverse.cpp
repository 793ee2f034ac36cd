// \file
// \brief The inverse of the tuple kind.
//
// Streams in order: "nrec" (the record count N), "xrec.pos", "xrec.len",
// "xrec.bytes" (records stored whole), "hdr0".."hdr<H-1>", "pad", "ext",
// "lenfix" (when the last segment is text), then every text segment (its
// columns, "exc.rows", "exc.len", "exc.bytes"), then every fixed segment's
// columns.  A regular record is its header (each byte corrected by the body
// length mod the alignment), its body length, its extension bytes (as many
// as its header asks for), its body (per segment a length byte and the text,
// or the segment's fixed bytes) and padding to the alignment counted from
// the region's start.
//
// Limits: N at most the region's length; the texts of all regular records
// at most the region's length (each is written inside a body), so no text
// is built past what the region can hold.
#include <cstring>
#include <string>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_region_columns.hpp"
#include "mc2/decoder/mc2_row_text.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_column.hpp"
#include "mc2/mc2_tuple_program.hpp"

namespace mc2 {

namespace {

// One text per regular record of a text segment, held back to back.
struct SegmentTexts {
  RowText bytes;
  CheckedVector<uint64_t> starts;  ///< per record its first byte; one more entry at the end
  std::string_view Text(size_t j) const {
    return {reinterpret_cast<const char*>(bytes.data()) + starts[j], static_cast<size_t>(starts[j + 1] - starts[j])};
  }
};

class TupleDecoder {
 public:
  TupleDecoder(const TupleProgram& program, StreamReader& reader, uint8_t* out, size_t len)
      : p_(program), reader_(reader), out_(out), len_(len) {}

  void Decode() {
    ReadRecordLayout();
    ctx_.reader = &reader_;
    ctx_.SizeForProgram(p_.program);
    const size_t segments = p_.segments.size();
    texts_.resize(segments);
    fixed_.resize(segments);
    for (size_t s = 0; s < segments; ++s) {
      if (p_.segments[s].kind == 2) DecodeTextSegment(s);
    }
    for (size_t s = 0; s < segments; ++s) {
      if (p_.segments[s].kind != 2) DecodeFixedSegment(s);
    }
    WriteRecords();
  }

 private:
  void ReadRecordLayout() {
    const CheckedVector<long> count = NextStream(reader_, "nrec");
    records_ = static_cast<uint64_t>(count[0]);
    if (records_ > len_) RaiseRuntimeError("tuple: more records than bytes");
    const CheckedVector<long> steps = NextStream(reader_, "xrec.pos");
    raw_lengths_ = NextStream(reader_, "xrec.len");
    raw_bytes_ = NextStream(reader_, "xrec.bytes");
    int64_t position = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] < 0 || (steps[i] == 0 && i > 0)) RaiseRuntimeError("tuple: bad raw record positions");
      position = Wadd(position, steps[i]);
      raw_positions_.push_back(static_cast<uint64_t>(position));
    }
    if (raw_positions_.size() > records_ || (!raw_positions_.empty() && raw_positions_.back() >= records_)) {
      RaiseRuntimeError("tuple: bad raw records");
    }
    regular_ = records_ - raw_positions_.size();
    for (uint32_t k = 0; k < p_.header_len; ++k) headers_.push_back(NextStream(reader_, "hdr" + std::to_string(k)));
    pads_ = NextStream(reader_, "pad");
    extensions_ = NextStream(reader_, "ext");
    if (!p_.segments.empty() && p_.segments.back().kind == 2) length_fixes_ = NextStream(reader_, "lenfix");
  }

  void DecodeColumns(size_t s) {
    const TokenClass& cls = p_.program.classes[s];
    StreamScope scope(reader_, cls.name);
    for (size_t k = 0; k < static_cast<size_t>(cls.slot_count); ++k) DecodeTokenColumn(ctx_, s, k, regular_);
  }

  void DecodeTextSegment(size_t s) {
    DecodeColumns(s);
    const CheckedVector<long> exception_steps = NextStream(reader_, "exc.rows");
    const CheckedVector<long> exception_lengths = NextStream(reader_, "exc.len");
    const CheckedVector<long> exception_bytes = NextStream(reader_, "exc.bytes");
    // Records whose whole text is an exception: their layout text is never
    // written, so it is not built.
    CheckedVector<int64_t> replaced(regular_, -1);
    int64_t row = 0;
    for (size_t l = 0; l < exception_steps.size(); ++l) {
      row = Wadd(row, exception_steps[l]);
      replaced[static_cast<uint64_t>(row)] = static_cast<int64_t>(l);
    }
    const TokenClass& cls = p_.program.classes[s];
    CheckedVector<size_t> next_exception(static_cast<size_t>(cls.slot_count), 0);
    SegmentTexts& texts = texts_[s];
    texts.starts.reserve(regular_ + 1);
    size_t exception_cursor = 0;
    CheckedVector<uint64_t> exception_at(exception_steps.size());
    for (size_t l = 0; l < exception_steps.size(); ++l) {
      const uint64_t n = static_cast<uint64_t>(exception_lengths[l]);
      if (n > len_) RaiseRuntimeError("tuple: bad exception length");
      exception_at[l] = exception_cursor;
      if (n > exception_bytes.size() - exception_cursor) RaiseIndexOutOfRange();
      exception_cursor += n;
    }
    for (size_t j = 0; j < regular_; ++j) {
      texts.starts.push_back(texts.bytes.size());
      if (replaced[j] < 0) {
        BuildText(s, j, next_exception, texts.bytes);
      } else {
        SkipText(s, j, next_exception);
        const size_t l = static_cast<size_t>(replaced[j]);
        for (uint64_t b = 0; b < static_cast<uint64_t>(exception_lengths[l]); ++b) {
          texts.bytes.Push(static_cast<uint8_t>(exception_bytes[exception_at[l] + b]));
        }
      }
      text_bytes_ += texts.bytes.size() - texts.starts.back();
      if (text_bytes_ > len_) RaiseRuntimeError("tuple: texts longer than the region");
    }
    texts.starts.push_back(texts.bytes.size());
  }

  // The layout text of record j: literals, padded tokens, printed numbers
  // (or a column's exception text on its row).
  void BuildText(size_t s, size_t j, CheckedVector<size_t>& next_exception, RowText& out) {
    const TokenClass& cls = p_.program.classes[s];
    size_t g = 0;
    for (const Segment& item : cls.items) {
      if (item.is_literal) {
        out.Append(item.literal);
        continue;
      }
      const Slot& slot = item.slot;
      if (slot.kind == 2) {
        const size_t start = out.size();
        out.Append(TokenRow(ctx_.tokens[s][g], j, true, "tuple: token past its dictionary"));
        if (slot.width > 0 && slot.align != 2) PadToken(out, start, slot.width, slot.align == 0);
      } else {
        const int64_t value = ctx_.values[s][g][j];
        const ColumnPrint& print = ctx_.prints[s][g];
        size_t& e = next_exception[g];
        if (print.has_exc && e < print.exc_rows.size() && static_cast<uint64_t>(print.exc_rows[e]) == j) {
          out.Append(print.exc_texts[e++]);
        } else {
          const bool flag = print.has_row_flags && slot.kind != 3 ? print.row_flags[j] != 0 : false;
          out.Number(slot, value, flag);
        }
      }
      ++g;
    }
  }

  // For a record whose text is an exception: the same checks and exception
  // cursor moves as building its text, without the text.
  void SkipText(size_t s, size_t j, CheckedVector<size_t>& next_exception) {
    const TokenClass& cls = p_.program.classes[s];
    for (size_t g = 0; g < static_cast<size_t>(cls.slot_count); ++g) {
      if (ClassSlotAt(cls, g).kind == 2) {
        TokenRow(ctx_.tokens[s][g], j, true, "tuple: token past its dictionary");
        continue;
      }
      (void)ctx_.values[s][g][j];
      const ColumnPrint& print = ctx_.prints[s][g];
      size_t& e = next_exception[g];
      if (print.has_exc && e < print.exc_rows.size() && static_cast<uint64_t>(print.exc_rows[e]) == j) ++e;
    }
  }

  void DecodeFixedSegment(size_t s) {
    DecodeColumns(s);
    const TupleSegment& seg = p_.segments[s];
    const uint64_t w = seg.width;
    if (w != 0 && len_ / w < regular_) RaiseRuntimeError("tuple: fixed fields longer than the region");
    CheckedVector<uint8_t>& buffer = fixed_[s];
    buffer.assign(static_cast<size_t>(w * regular_), 0);
    if (seg.kind == 1) {
      for (size_t k = 0; k < seg.chars.size(); ++k) {
        const CharField& f = seg.chars[k];
        const TokenColumn& column = ctx_.tokens[s][k];
        for (size_t l = 0; l < regular_; ++l) {
          const uint64_t o = column.offsets[l];
          const uint64_t m = column.lengths[l];
          if (m != f.width || o > column.bytes.size() || m > column.bytes.size() - o) {
            RaiseRuntimeError("character field width");
          }
          if (m > 0) std::memcpy(buffer.data() + l * w + f.offset, column.bytes.data() + o, static_cast<size_t>(m));
        }
      }
      return;
    }
    for (size_t f = 0; f < seg.bin.size(); ++f) {
      const BinField& field = seg.bin[f];
      const CheckedVector<long>& values = ctx_.values[s][f];
      if (values.size() < regular_) RaiseRuntimeError("tuple: field column too short");
      for (size_t k = 0; k < regular_; ++k) {
        const uint64_t v = static_cast<uint64_t>(values[k]);
        for (uint64_t b = 0; b < field.size; ++b) buffer[k * w + field.offset + b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }

  // Body, header, length, extension bytes and padding of regular record j.
  void BuildRecord(size_t j) {
    record_.clear();
    body_.clear();
    const size_t segments = p_.segments.size();
    for (size_t s = 0; s < segments; ++s) {
      const TupleSegment& seg = p_.segments[s];
      if (seg.kind == 2) {
        const std::string_view text = texts_[s].Text(j);
        uint64_t length = text.size();
        if (s + 1 == segments) length += static_cast<uint64_t>(length_fixes_[j]);
        body_.Push(static_cast<uint8_t>(length));
        body_.Append(text);
      } else {
        body_.Append(fixed_[s].data() + j * seg.width, static_cast<size_t>(seg.width));
      }
    }
    const uint64_t body_length = body_.size();
    const int32_t residue = p_.align == 1 ? 0 : static_cast<int32_t>(body_length % p_.align);
    std::string header;
    for (uint32_t k = 0; k < p_.header_len; ++k) {
      const auto fix = p_.header_fix.find({static_cast<int32_t>(k), residue});
      const int64_t add = fix == p_.header_fix.end() ? 0 : fix->second;
      header.push_back(static_cast<char>(Wadd(headers_[k][j], add)));
    }
    record_.Append(header);
    for (uint32_t b = 0; b < p_.len_width; ++b) {
      const uint32_t shift = 8 * (p_.len_big_endian ? p_.len_width - 1 - b : b);
      record_.Push(static_cast<uint8_t>(body_length >> shift));
    }
    const auto count = p_.ext_counts.find(header);
    const int32_t extension_bytes = count == p_.ext_counts.end() ? 0 : count->second;
    for (int32_t l = 0; l < extension_bytes; ++l) {
      const auto fix = p_.ext_fix.find({l, residue});
      const int64_t add = fix == p_.ext_fix.end() ? 0 : fix->second;
      record_.Push(static_cast<uint8_t>(Wadd(extensions_[next_extension_++], add)));
    }
    record_.Append(body_.data(), body_.size());
    if (p_.align > 1) {
      while ((p_pos_ + record_.size()) % p_.align != 0) record_.Push(static_cast<uint8_t>(pads_[next_pad_++]));
    }
  }

  void WriteRecords() {
    size_t next_raw = 0;
    size_t raw_byte = 0;
    size_t regular = 0;
    for (uint64_t t = 0; t < records_; ++t) {
      if (next_raw < raw_positions_.size() && raw_positions_[next_raw] == t) {
        const uint64_t n = static_cast<uint64_t>(raw_lengths_[next_raw++]);
        if (n > len_ - p_pos_) RaiseRuntimeError("tuple region overrun");
        for (uint64_t b = 0; b < n; ++b) out_[p_pos_++] = static_cast<uint8_t>(raw_bytes_[raw_byte++]);
        continue;
      }
      if (regular >= regular_) RaiseRuntimeError("tuple: record count");
      BuildRecord(regular++);
      if (record_.size() > len_ - p_pos_) RaiseRuntimeError("tuple region overrun");
      std::memcpy(out_ + p_pos_, record_.data(), record_.size());
      p_pos_ += record_.size();
    }
    if (p_pos_ != len_) RaiseRuntimeError("tuple region length mismatch");
  }

  const TupleProgram& p_;
  StreamReader& reader_;
  uint8_t* out_;
  size_t len_;
  TokenContext ctx_;
  uint64_t records_ = 0;
  uint64_t regular_ = 0;
  CheckedVector<uint64_t> raw_positions_;
  CheckedVector<long> raw_lengths_;
  CheckedVector<long> raw_bytes_;
  CheckedVector<CheckedVector<long>> headers_;
  CheckedVector<long> pads_;
  CheckedVector<long> extensions_;
  CheckedVector<long> length_fixes_;
  CheckedVector<SegmentTexts> texts_;
  CheckedVector<CheckedVector<uint8_t>> fixed_;
  uint64_t text_bytes_ = 0;
  size_t next_extension_ = 0;
  size_t next_pad_ = 0;
  size_t p_pos_ = 0;
  RowText record_;
  RowText body_;
};

}  // namespace

void KindTuple::Inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  TupleDecoder(static_cast<const TupleProgram&>(program), reader, out, len).Decode();
}

}  // namespace mc2
