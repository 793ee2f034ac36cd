// \file
// \brief Line tokenizer, shape strings and markup skeletons (see
// mc2_line_tokens.hpp).
#include "mc2/discovery/mc2_line_tokens.hpp"

#include <cstring>
#include <string_view>

#include "mc2/mc2_dates.hpp"

namespace mc2 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWordByte(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
// The bytes from '/' to '9': a slash date must not touch them on either side.
bool IsSlashOrDigit(char c) { return c >= '/' && c <= '9'; }

// In the pattern 'd' stands for any digit and every other character for itself. p must not exceed
// length, since the subtraction is unsigned.
bool HasShapeAt(const char* s, size_t p, size_t length, std::string_view pattern) {
  if (length - p < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == 'd' ? !IsDigit(s[p + i]) : s[p + i] != pattern[i]) return false;
  }
  return true;
}

// Date-and-minute and slash-date runs, which only a delimited line has.
size_t ScanDelimitedDate(const char* s, size_t p, size_t length) {
  // Returning p means no match. The form with seconds (19 bytes) is tried before the one without
  // (16 bytes), and neither may be followed by a digit or a colon, so a longer time is not cut in
  // the middle.
  if (HasShapeAt(s, p, length, "dddd-dd-dd dd:dd")) {
    auto free_after = [&](size_t n) { return p + n == length || !(IsDigit(s[p + n]) || s[p + n] == ':'); };
    if (p + 19 <= length && s[p + 16] == ':' && IsDigit(s[p + 17]) && IsDigit(s[p + 18]) && free_after(19)) {
      return p + 19;
    }
    if (free_after(16)) return p + 16;
  }
  if ((p == 0 || !IsSlashOrDigit(s[p - 1])) && HasShapeAt(s, p, length, "dd/dd/dddd") &&
      (p + 10 == length || !IsSlashOrDigit(s[p + 10]))) {
    return p + 10;
  }
  return p;
}

// Makes empty fields visible: an empty number run at the start of every
// field that holds nothing (spaces aside) and after a final delimiter.
void MarkEmptyFields(const char* line, size_t length, char delimiter, LineRuns& runs) {
  // With a comma as delimiter, "a,,b," becomes word, comma, empty, comma, word, comma, empty, so
  // each of the four fields has a run of its own.
  LineRuns out;
  out.reserve(runs.size() + 4);
  bool at_field_start = true;
  // Only a single-byte run counts as a delimiter; the same byte inside a date or number run does
  // not end a field.
  auto is_delimiter = [&](const LineRun& r) { return r.kind == kRunOther && line[r.start] == delimiter; };
  for (size_t i = 0; i < runs.size(); ++i) {
    const LineRun& r = runs[i];
    if (is_delimiter(r)) {
      // The empty run starts and ends at the delimiter, so it adds no bytes and the runs still
      // cover the line in order.
      if (at_field_start) out.push_back({kRunNumber, r.start, r.start});
      out.push_back(r);
      at_field_start = true;
    } else if (r.kind == kRunOther && line[r.start] == '\r' && r.end == length && i > 0 && is_delimiter(runs[i - 1])) {
      // A carriage return that ends the line right after a delimiter is not field content, so the
      // empty field goes before it.
      out.push_back({kRunNumber, r.start, r.start});
      out.push_back(r);
      at_field_start = false;
    } else {
      out.push_back(r);
      // Spaces leave the flag set: in ", ," the second comma still finds its field empty.
      if (r.kind != kRunSpace) at_field_start = false;
    }
  }
  if (!runs.empty() && is_delimiter(runs.back())) {
    const uint32_t end = static_cast<uint32_t>(length);
    out.push_back({kRunNumber, end, end});
  }
  runs.swap(out);
}

}  // namespace

// Runs follow one another without gaps from 0 to length, so joining their bytes gives the line
// back. Every pass consumes at least one byte, which ends the loop.
void TokenizeLine(const char* line, size_t length, int delimiter, LineRuns& runs) {
  runs.clear();
  size_t p = 0;
  while (p < length) {
    const char c = line[p];
    size_t end = p;
    uint32_t kind = kRunOther;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (delimiter >= 0 && IsDigit(c)) end = ScanDelimitedDate(line, p, length);
      // Tried only if the delimited forms did not match. When this fails too, end stays at p and a
      // lone '+', '-' or '.' becomes a run of kind kRunOther.
      if (end == p) end = ScanIsoDatetime(line, p, length);
      if (end > p) kind = kRunNumber;
    } else if (IsLetter(c) || c == '_') {
      end = p + 1;
      while (end < length && IsWordByte(line[end])) ++end;
      kind = kRunWord;
    } else if (c == ' ') {
      end = p + 1;
      while (end < length && line[end] == ' ') ++end;
      kind = kRunSpace;
    }
    if (end == p) end = p + 1;
    runs.push_back({kind, static_cast<uint32_t>(p), static_cast<uint32_t>(end)});
    p = end;
  }
  // A line without the delimiter keeps its plain runs, so it gains no empty fields.
  if (delimiter >= 0 && std::memchr(line, delimiter, length) != nullptr) {
    MarkEmptyFields(line, length, static_cast<char>(delimiter), runs);
  }
}

void LineShapeString(const char* line, const LineRuns& runs, std::string& shape) {
  shape.clear();
  uint32_t previous = 0;
  for (const LineRun& r : runs) {
    if (r.kind == kRunSpace && previous == kRunSpace) continue;
    // "ab 7;" gives the bytes 2, 3, 1, 4 and ';'. The lengths of words, numbers and space runs
    // leave no trace, so lines that differ only there share a shape.
    shape.push_back(static_cast<char>(r.kind));
    if (r.kind == kRunOther) shape.push_back(line[r.start]);
    previous = r.kind;
  }
}

namespace {

// Start of `needle` in line[from, length), or length when absent.
size_t FindText(const char* line, size_t length, size_t from, std::string_view needle) {
  if (from >= length) return length;
  const std::string_view rest(line + from, length - from);
  const size_t at = rest.find(needle);
  return at == std::string_view::npos ? length : from + at;
}

// Tags are copied whole and the text between them becomes a marker: "<a>5</a>" gives "<a>", the
// marker and "</a>", with the span [3, 4). Output is appended, and a false return leaves it half
// written.
bool MarkupSkeleton(const char* line, size_t length, std::string& skeleton, ValueSpans* spans) {
  size_t pos = 0;
  while (pos < length) {
    if (line[pos] == '<') {
      const std::string_view rest(line + pos, length - pos);
      std::string_view closer = ">";
      // The search starts behind the opener, so the dashes of "<!--" cannot serve as part of its
      // own "-->".
      size_t from = pos + 1;
      if (rest.starts_with("<!--")) {
        closer = "-->";
        from = pos + 4;
      } else if (rest.starts_with("<![CDATA[")) {
        closer = "]]>";
        from = pos + 9;
      }
      const size_t close = FindText(line, length, from, closer);
      if (close == length) return false;
      const size_t end = close + closer.size();
      skeleton.append(line + pos, end - pos);
      pos = end;
      continue;
    }
    const size_t next = FindText(line, length, pos, "<");
    bool visible = false;
    // Text made only of spaces and control bytes is layout, not a value; it is copied, so
    // indentation is part of the skeleton.
    for (size_t i = pos; i < next; ++i) visible |= static_cast<unsigned char>(line[i]) > ' ';
    if (visible) {
      skeleton.push_back(kValueMarker);
      if (spans) spans->push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(next)});
    } else {
      skeleton.append(line + pos, next - pos);
    }
    pos = next;
  }
  return true;
}

bool IsJsonStructural(unsigned char c) {
  return c < '!' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Keys stay and values go: {"a": 5, "b": "x"} keeps "a" and "b", while 5 and x become markers. The
// quotes around a string value stay in the skeleton.
void JsonSkeleton(const char* line, size_t length, std::string& skeleton, ValueSpans* spans) {
  size_t pos = 0;
  while (pos < length) {
    const unsigned char c = static_cast<unsigned char>(line[pos]);
    if (c == '"') {
      size_t q = pos + 1;
      while (q < length && line[q] != '"') q += line[q] == '\\' ? 2 : 1;
      // A backslash skips two bytes, so q can end up beyond length. An unclosed string is copied
      // as it is, without a span.
      if (q >= length) {
        skeleton.append(line + pos, length - pos);
        return;
      }
      size_t after = q + 1;
      while (after < length && line[after] == ' ') ++after;
      // A string followed by a colon, spaces aside, is a key.
      if (after < length && line[after] == ':') {
        skeleton.append(line + pos, q + 1 - pos);
      } else {
        skeleton.push_back('"');
        skeleton.push_back(kValueMarker);
        skeleton.push_back('"');
        if (spans) spans->push_back({static_cast<uint32_t>(pos + 1), static_cast<uint32_t>(q)});
      }
      pos = q + 1;
    } else if (IsJsonStructural(c)) {
      skeleton.push_back(static_cast<char>(c));
      ++pos;
    } else {
      // A bare value ends at a quote or a structural byte. Blanks are structural, so two bare
      // words make two values.
      size_t end = pos + 1;
      while (end < length && line[end] != '"' && !IsJsonStructural(static_cast<unsigned char>(line[end]))) ++end;
      skeleton.push_back(kValueMarker);
      if (spans) spans->push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(end)});
      pos = end;
    }
  }
}

}  // namespace

bool ScanMarkupSpans(const char* line, size_t length, std::string& skeleton, ValueSpans* spans) {
  skeleton.clear();
  if (spans) spans->clear();
  if (length == 0) return false;
  size_t first = 0;
  while (first < length && static_cast<unsigned char>(line[first]) < '!') ++first;
  // Leading blanks only help to choose the scanner; both scanners start at byte 0, so the blanks
  // enter the skeleton.
  const char lead = first < length ? line[first] : 0;
  if (lead == '<') {
    if (MarkupSkeleton(line, length, skeleton, spans)) return true;
  } else if (lead == '{' || lead == '[') {
    JsonSkeleton(line, length, skeleton, spans);
    return true;
  }
  // An unclosed tag makes MarkupSkeleton stop halfway, so its partial skeleton and spans are
  // replaced here.
  skeleton.assign(line, length);
  if (spans) spans->clear();
  return false;
}

}  // namespace mc2
