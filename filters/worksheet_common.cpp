// \file
// \brief The outline scan's pieces and the value tests shared by the
// worksheet transform's forward and inverse directions.  Every scan step
// checks the bytes that remain before it reads; nothing is trusted.
#include "filters/worksheet_common.hpp"

namespace kzel::worksheet {
namespace {

// Needs p <= in.size(): the subtraction is unsigned and would wrap for a larger p.
bool StartsWith(std::string_view in, size_t p, std::string_view lit) {
  return in.size() - p >= lit.size() && in.compare(p, lit.size(), lit) == 0;
}

// The end (exclusive) of the first `close` found at or after from.
Special FindClose(std::string_view in, size_t from, std::string_view close, size_t* end) {
  // Nothing is written to *end when the closer is missing, so callers may read it only after
  // kConstruct.
  const size_t at = from <= in.size() ? in.find(close, from) : std::string_view::npos;
  if (at == std::string_view::npos) return Special::kBroken;
  *end = at + close.size();
  return Special::kConstruct;
}

// Skips white space from p; returns the first other position.
size_t SkipSpace(std::string_view in, size_t p) {
  while (p < in.size() && IsSpace(in[p])) ++p;
  return p;
}

// A name runs from p up to white space or one of the stop bytes.
size_t NameEnd(std::string_view in, size_t p, std::string_view stops) {
  while (p < in.size() && !IsSpace(in[p]) && stops.find(in[p]) == std::string_view::npos) ++p;
  return p;
}

// One attribute at p (its name's first byte): fills attr and returns the
// position behind the closing quote, or 0 when malformed.
size_t ParseAttribute(std::string_view in, size_t p, Attribute* attr) {
  // Traced on `<c r="A1">` with p = 3: the name ends at 4, the value spans 6 to 8 (exclusive), and
  // 9 is returned. Zero can mean failure because a success always lies beyond p.
  const size_t name_end = NameEnd(in, p, "<>/=");
  if (name_end == p) return 0;
  attr->name = in.substr(p, name_end - p);
  size_t q = SkipSpace(in, name_end);
  if (q >= in.size() || in[q] != '=') return 0;
  q = SkipSpace(in, q + 1);
  if (q >= in.size() || (in[q] != '"' && in[q] != '\'')) return 0;
  // Only the quote character that opened the value closes it, so the other quote, "<" and ">" may
  // all occur inside.
  const size_t close = in.find(in[q], q + 1);
  if (close == std::string_view::npos) return 0;
  attr->value_begin = q + 1;
  attr->value_end = close;
  return close + 1;
}

}  // namespace

// The order of the tests matters: "<!" is a prefix of the comment and CDATA openers, and tested
// first it would end them at their first ">". Each search starts behind the opener, so the dashes
// of "<!-->" do not also count as its closer.
Special SpecialConstruct(std::string_view in, size_t p, size_t* end) {
  if (StartsWith(in, p, "<!--")) return FindClose(in, p + 4, "-->", end);
  if (StartsWith(in, p, "<![CDATA[")) return FindClose(in, p + 9, "]]>", end);
  if (StartsWith(in, p, "<?")) return FindClose(in, p + 2, "?>", end);
  if (StartsWith(in, p, "<!")) return FindClose(in, p + 2, ">", end);
  return Special::kNone;
}

bool ParseEndTag(std::string_view in, size_t p, std::string_view* name, size_t* end, bool* compact) {
  const size_t name_end = NameEnd(in, p + 2, "<>");
  *name = in.substr(p + 2, name_end - (p + 2));
  const size_t q = SkipSpace(in, name_end);
  if (q >= in.size() || in[q] != '>') return false;
  *compact = q == name_end;
  *end = q + 1;
  return true;
}

// The name and attribute views point into `in`, which must outlive the tag. On false the tag may
// be partly filled.
bool ParseStartTag(std::string_view in, size_t p, StartTag* tag) {
  const size_t name_end = NameEnd(in, p + 1, "<>/");
  if (name_end == p + 1) return false;
  tag->name = in.substr(p + 1, name_end - (p + 1));
  // Lets a caller reuse one StartTag without keeping the previous tag's attributes.
  tag->attributes.clear();
  size_t q = name_end;
  while (true) {
    const size_t after_space = SkipSpace(in, q);
    const bool spaced = after_space > q;
    q = after_space;
    if (q >= in.size()) return false;
    if (in[q] == '>' || in[q] == '/') {
      if (in[q] == '/' && (q + 1 >= in.size() || in[q + 1] != '>')) return false;
      tag->self_closing = in[q] == '/';
      tag->end = q + (tag->self_closing ? 2 : 1);
      return true;
    }
    // After an attribute q sits right behind its closing quote, so `a="1"b="2"` is refused here.
    if (!spaced) return false;  // attributes are separated by white space
    Attribute attr;
    q = ParseAttribute(in, q, &attr);
    if (q == 0) return false;
    tag->attributes.push_back(attr);
  }
}

bool IsNumber(std::string_view v) {
  const bool negative = !v.empty() && v[0] == '-';
  if (negative) v.remove_prefix(1);
  // 18 digits stay below the int64_t maximum of about 9.22e18, so NumberValue cannot overflow. A
  // lone "-" is empty by now and fails too.
  if (v.empty() || v.size() > 18) return false;
  for (const char c : v) {
    if (c < '0' || c > '9') return false;
  }
  // An integer keeps neither leading zeros nor a negative zero, so such text could not be regained
  // from its value.
  if (v[0] == '0') return v.size() == 1 && !negative;  // "0", but neither "-0" nor "007"
  return true;
}

int64_t NumberValue(std::string_view v) {
  const bool negative = v[0] == '-';
  int64_t value = 0;
  for (size_t i = negative ? 1 : 0; i < v.size(); ++i) value = value * 10 + (v[i] - '0');
  return negative ? -value : value;
}

bool IsAllCapitals(std::string_view v) {
  if (v.empty()) return false;
  for (const char c : v) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// The loop may take a fourth capital just so that "ABCD1" fails the k > 3 test. Digits may start
// with zero, and the outputs are set only on success.
bool SplitCellReference(std::string_view v, std::string_view* letters, std::string_view* digits) {
  size_t k = 0;
  while (k < v.size() && k < 4 && v[k] >= 'A' && v[k] <= 'Z') ++k;
  if (k == 0 || k > 3 || k == v.size()) return false;
  for (size_t i = k; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
  }
  *letters = v.substr(0, k);
  *digits = v.substr(k);
  return true;
}

// In row "12", "B12" becomes "B" while "B13" stays whole. The digits are compared as text, so
// "B012" stays whole as well. Restore must see the same elements in the same order, since both
// directions track the row as they go.
bool CellReferences::Shorten(std::string_view element, std::string_view attribute, std::string_view* value,
                             std::string* cell_letters) {
  if (attribute != "r") return true;
  if (element == "row") {
    row_.assign(*value);
    has_row_ = true;
  } else if (element == "c") {
    if (IsAllCapitals(*value)) return false;
    std::string_view letters, digits;
    // Anything else passes unchanged, and *cell_letters keeps its earlier content.
    if (!SplitCellReference(*value, &letters, &digits)) return true;
    cell_letters->assign(letters);
    if (has_row_ && digits == row_) *value = letters;
  }
  return true;
}

// With row "12" current, "B" becomes "B12"; a value that is not all capitals was stored whole and
// is left alone.
bool CellReferences::Restore(std::string_view element, std::string_view attribute, std::string* value,
                             std::string* cell_letters) {
  if (attribute != "r") return true;
  if (element == "row") {
    row_ = *value;
    has_row_ = true;
  } else if (element == "c") {
    if (IsAllCapitals(*value)) {
      if (!has_row_) return false;
      *value += row_;
    }
    // Splitting must follow the append: a bare "B" has no digits and would fail, and growing the
    // string could invalidate the views.
    std::string_view letters, digits;
    if (SplitCellReference(*value, &letters, &digits)) cell_letters->assign(letters);
  }
  return true;
}

std::string AttributeLabel(std::string_view element, std::string_view attribute) {
  std::string label(element);
  label += '@';
  label += attribute;
  return label;
}

// Only the immediate parent is consulted: text in a "v" inside a "c" with letters "B" gets "v#B",
// but text directly in that "c" gets plain "c".
std::string TextLabel(const std::vector<OpenElement>& stack) {
  if (stack.empty()) return {};
  std::string label(stack.back().name);
  if (stack.size() >= 2) {
    const OpenElement& around = stack[stack.size() - 2];
    if (around.name == "c" && !around.letters.empty()) {
      label += '#';
      label += around.letters;
    }
  }
  return label;
}

}  // namespace kzel::worksheet
