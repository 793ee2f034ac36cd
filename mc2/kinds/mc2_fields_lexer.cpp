// \file
// \brief The fields record lexer (see mc2_fields_lexer.hpp).
#include "mc2/kinds/mc2_fields_lexer.hpp"

#include <cstring>
#include <memory>

namespace mc2 {

namespace {

bool IsBlank(uint8_t b) { return b == ' ' || b == '\t'; }
bool IsLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool IsNameByte(uint8_t b) {
  return IsLetter(b) || (b >= '0' && b <= '9') || b == '-' || b == '.' || b == ':' || b == '_';
}

// A run scanned before: every start inside [from, to] ends at `to`.  The
// record searches try the lexer at every brace, and the tries may all run
// into one long bare value or blank run; remembering the longest run still
// ahead (the tries start ever later) keeps the search linear in the data.
struct ScanMemo {
  // The initial interval from 1 to 0 is empty, so the first lookup scans whatever its position.
  size_t from = 1;
  size_t to = 0;

  template <typename F>
  size_t Find(size_t p, F&& scan) {
    if (from <= p && p <= to) return to;
    const size_t end = scan(p);
    // A new run replaces the remembered one when that one lies behind p or is shorter. With 10 to
    // 500 remembered, a scan from 5 that ends at 8 leaves it in place.
    if (p > to || end - p > to - from) {
      from = p;
      to = end;
    }
    return end;
  }
};

// Blank runs and bare values stop at different bytes, so each has its own memo. The memos hold
// offsets, so they are valid for one data pointer and end only.
struct LexMemo {
  ScanMemo blanks;
  ScanMemo bare;
};

class Lexer {
 public:
  Lexer(const uint8_t* data, size_t end, LexMemo& memo) : d_(data), end_(end), memo_(memo) {}

  // Tries one record form, chosen by the first byte, and moves `pos` only on success. Fields and
  // separator are reset first, so a record left over from a failed try or moved away can be passed
  // in again.
  bool Record(size_t& pos, FieldsRecord& rec) {
    rec.fields.clear();
    rec.sep = View(pos, pos);
    if (pos >= end_) return false;
    size_t after = 0;
    bool ok = false;
    if (d_[pos] == '{') ok = Braces(pos, rec, after);
    if (d_[pos] == '<') ok = Element(pos, rec, after);
    if (ok) pos = after;
    return ok;
  }

 private:
  std::string_view View(size_t from, size_t to) const { return {reinterpret_cast<const char*>(d_ + from), to - from}; }
  size_t SkipBlanks(size_t p) {
    return memo_.blanks.Find(p, [&](size_t q) {
      while (q < end_ && IsBlank(d_[q])) ++q;
      return q;
    });
  }
  // The end of a bare value: the first byte of at most 0x20, ',', ']' or
  // '}', or the end of the data.
  size_t BareValueEnd(size_t p) {
    return memo_.bare.Find(p, [&](size_t q) {
      while (q < end_ && d_[q] > 0x20 && d_[q] != ',' && d_[q] != ']' && d_[q] != '}') ++q;
      return q;
    });
  }
  size_t NameEnd(size_t p) const {
    while (p < end_ && IsNameByte(d_[p])) ++p;
    return p;
  }
  // The closing quote of a quoted text starting after `p`; a backslash takes
  // the byte after it.  npos when the data ends first, or at a bare line
  // feed when `line_feeds_end` is set.
  size_t ClosingQuote(size_t p, bool line_feeds_end) const {
    while (p < end_) {
      if (d_[p] == '\\') {
        // A backslash as the last byte moves p past the end, which ends the loop with npos. An
        // escaped line feed is skipped here too, even with `line_feeds_end` set.
        p += 2;
        continue;
      }
      if (d_[p] == '"') return p;
      if (line_feeds_end && d_[p] == '\n') return npos;
      ++p;
    }
    return npos;
  }
  static constexpr size_t npos = static_cast<size_t>(-1);

  // The pieces join back into the exact record. In {"a": 1, "b": "x"} the first field has the
  // prefix "a": with its blank, the value 1 and an empty suffix; the separator is a comma and a
  // blank; the second field's quotes belong to its prefix and suffix.
  bool Braces(size_t pos, FieldsRecord& rec, size_t& after) {
    size_t p = SkipBlanks(pos + 1);
    if (p >= end_) return false;
    rec.open = View(pos, p);
    // Braces with nothing but blanks inside are a record without fields, and those blanks belong
    // to the open text.
    if (d_[p] == '}') {
      rec.close = View(p, p + 1);
      after = p + 1;
      return true;
    }
    while (true) {
      if (p >= end_ || d_[p] != '"') return false;
      const size_t key_start = p;
      const size_t key_end = ClosingQuote(p + 1, false);
      if (key_end == npos) return false;
      p = SkipBlanks(key_end + 1);
      if (p >= end_ || d_[p] != ':') return false;
      p = SkipBlanks(p + 1);
      // Nested arrays and objects are refused, so every value is one flat text.
      if (p >= end_ || d_[p] == '[' || d_[p] == '{') return false;
      FieldSpan field;
      size_t e;
      if (d_[p] == '"') {
        const size_t q = ClosingQuote(p + 1, true);
        if (q == npos) return false;
        field = {View(key_start, p + 1), View(p + 1, q), View(q, q + 1)};
        e = q + 1;
      } else {
        const size_t q = BareValueEnd(p);
        // An empty bare value, as in {"a":,"b":1}, fails the record.
        if (q == p) return false;
        field = {View(key_start, p), View(p, q), View(q, q)};
        e = q;
      }
      rec.fields.push_back(field);
      p = SkipBlanks(e);
      if (p >= end_) return false;
      if (d_[p] == '}') {
        rec.close = View(e, p + 1);
        after = p + 1;
        return true;
      }
      if (d_[p] != ',') return false;
      p = SkipBlanks(p + 1);
      const std::string_view sep = View(e, p);
      // The first separator sets the one for the record, and later ones must match it byte for
      // byte: {"a":1, "b":2,"c":3} fails because the second lacks the blank.
      if (rec.fields.size() == 1) {
        rec.sep = sep;
      } else if (sep != rec.sep) {
        return false;
      }
    }
  }

  bool Element(size_t pos, FieldsRecord& rec, size_t& after) {
    const size_t name_start = pos + 1;
    if (name_start >= end_ || !(IsLetter(d_[name_start]) || d_[name_start] == '_')) return false;
    const size_t name_stop = NameEnd(name_start);
    if (name_stop >= end_) return false;
    const std::string_view name = View(name_start, name_stop);
    // The byte after the name picks the form. Since a slash is neither a name byte nor accepted
    // here, <r/> is not a record.
    if (d_[name_stop] == '>') return Children(pos, name, name_stop + 1, rec, after);
    if (d_[name_stop] == ' ') return Attributes(pos, name_stop, rec, after);
    return false;
  }

  // "</" name ">" at p.
  bool ClosingTag(size_t p, std::string_view name) const {
    const size_t n = name.size();
    return p + 3 + n <= end_ && d_[p] == '<' && d_[p + 1] == '/' && std::memcmp(d_ + p + 2, name.data(), n) == 0 &&
           d_[p + 2 + n] == '>';
  }

  // Children must follow each other without blanks. For <r><a>1</a></r> the open text is <r>, the
  // field is <a>, 1, </a>, and the close text is </r>; <r></r> gives a record without fields.
  bool Children(size_t pos, std::string_view name, size_t p, FieldsRecord& rec, size_t& after) {
    rec.open = View(pos, p);
    while (true) {
      if (p + 1 >= end_ || d_[p] != '<') return false;
      if (d_[p + 1] == '/') {
        if (!ClosingTag(p, name)) return false;
        rec.close = View(p, p + 3 + name.size());
        after = p + 3 + name.size();
        return true;
      }
      const size_t child_stop = NameEnd(p + 1);
      if (child_stop == p + 1 || child_stop >= end_ || d_[child_stop] != '>') return false;
      const std::string_view child = View(p + 1, child_stop);
      const size_t value_start = child_stop + 1;
      const void* lt = value_start < end_ ? std::memchr(d_ + value_start, '<', end_ - value_start) : nullptr;
      if (lt == nullptr) return false;
      const size_t value_end = static_cast<size_t>(static_cast<const uint8_t*>(lt) - d_);
      // The value ends at the first '<', which must begin the child's own closing tag, so a nested
      // element fails the record.
      if (!ClosingTag(value_end, child)) return false;
      const size_t next = value_end + 3 + child.size();
      rec.fields.push_back({View(p, value_start), View(value_start, value_end), View(value_end, next)});
      p = next;
    }
  }

  // Starts at the blank after the name, and each field's prefix includes its leading blank. At
  // least one attribute is needed, and the close must follow the last quote directly, so <r
  // a="1"/> lexes but <r a="1" /> does not.
  bool Attributes(size_t pos, size_t p, FieldsRecord& rec, size_t& after) {
    rec.open = View(pos, p);
    while (true) {
      if (p + 1 < end_ && d_[p] == '/' && d_[p + 1] == '>') {
        rec.close = View(p, p + 2);
        after = p + 2;
        return true;
      }
      if (p >= end_ || d_[p] != ' ') return false;
      const size_t attr_stop = NameEnd(p + 1);
      if (attr_stop == p + 1 || attr_stop + 1 >= end_ || d_[attr_stop] != '=' || d_[attr_stop + 1] != '"') {
        return false;
      }
      const size_t value_start = attr_stop + 2;
      size_t q = value_start;
      while (q < end_ && d_[q] != '"') {
        // A '<' inside a value fails the record, while a backslash has no special meaning here,
        // unlike in braces.
        if (d_[q] == '<') return false;
        ++q;
      }
      if (q >= end_) return false;
      rec.fields.push_back({View(p, value_start), View(value_start, q), View(q, q + 1)});
      p = q + 1;
    }
  }

  const uint8_t* d_;
  size_t end_;
  LexMemo& memo_;
};

}  // namespace

bool LexFieldsRecord(const uint8_t* data, size_t end, size_t& pos, FieldsRecord& rec) {
  LexMemo memo;
  return Lexer(data, end, memo).Record(pos, rec);
}

// Defined here because the header only declares it; the destructor is defined below for the same
// reason, as unique_ptr needs the complete type to delete it.
struct FieldsRecordFinder::Memo : LexMemo {};

FieldsRecordFinder::FieldsRecordFinder(const uint8_t* data, size_t end)
    : data_(data), end_(end), memo_(std::make_unique<Memo>()) {}

FieldsRecordFinder::~FieldsRecordFinder() = default;

// The Lexer is rebuilt on each call, but the memo stays with the finder. Positions may come in any
// order; going forward is what makes the memo pay.
bool FieldsRecordFinder::Lex(size_t& pos, FieldsRecord& rec) { return Lexer(data_, end_, *memo_).Record(pos, rec); }

bool ScanFieldsRecords(const uint8_t* data, size_t n, CheckedVector<FieldsRecord>& records,
                       CheckedVector<std::string_view>& gaps, size_t reserve, double min_cover) {
  records.clear();
  gaps.clear();
  if (reserve != 0) {
    records.reserve(reserve);
    gaps.reserve(reserve);
  }
  LexMemo memo;
  Lexer lexer(data, n, memo);
  FieldsRecord rec;
  size_t p = 0;
  // Data that does not start with a record, empty data included, is refused.
  if (!lexer.Record(p, rec)) return false;
  records.push_back(std::move(rec));
  uint64_t total = 0;
  while (true) {
    size_t i = p;
    size_t after = n;
    for (; i < n; ++i) {
      if (data[i] != '<' && data[i] != '{') continue;
      // `after` is reset to the candidate offset because Record starts there and leaves it
      // unchanged when it fails.
      after = i;
      if (lexer.Record(after, rec)) break;
    }
    // Adjacent records give an empty gap, and the last gap runs to the end, so a successful scan
    // returns as many gaps as records.
    gaps.push_back({reinterpret_cast<const char*>(data + p), i - p});
    if (i >= n) return true;
    total += after - i;
    p = after;
    // With a min_cover of 0.5 and p at 300000, the scan stops if the later records cover fewer
    // than 150000 bytes. The gap is already stored by then, so the lists differ in length on this
    // return.
    if (min_cover > 0 && p > 262144 && static_cast<double>(p) * min_cover > static_cast<double>(total)) return false;
    records.push_back(std::move(rec));
  }
}

}  // namespace mc2
