// \file
// \brief The worksheet transform, forward direction, and the worksheet
// tests.  Rewrites spreadsheet worksheet XML into its table form: the
// outline (every attribute value and every text run that is not pure white
// space replaced by 0x01, compact end tags shortened to "</>"), 0x03, the
// value count of every column, 0x03, and the columns' tokens, each ended by
// 0x03.  Values stay views into the input.  Refuses input holding 0x01 or
// 0x03, malformed tags, mismatched end tags and cells whose reference is
// letters only.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "filters/buffer_filter.hpp"
#include "filters/worksheet_common.hpp"

namespace kzel {
namespace {

using namespace worksheet;

// Splits the XML into an outline and columns of values, then writes both as one table. ForwardScan
// walks the input once, appending the outline to the caller's buffer while AddValue files each
// value under a label. A label takes the next column number when it first appears, and the inverse
// repeats that numbering, so values have to be added in document order. WorksheetForward then
// appends the counts and lets WriteColumn encode each column. XlsxFilterEncode keeps the result
// only when WorksheetInverse gives back the same bytes.
class ForwardScan {
 public:
  ForwardScan(std::string_view in, std::vector<uint8_t>* outline) : in_(in), out_(outline) {}

  bool Run() {
    size_t p = 0;
    while (p < in_.size()) {
      if (!(in_[p] == '<' ? Markup(p, &p) : Text(p, &p))) return false;
    }
    return true;
  }

  std::vector<std::vector<std::string_view>> columns;

 private:
  void Copy(size_t from, size_t to) { out_->insert(out_->end(), in_.begin() + from, in_.begin() + to); }

  void AddValue(const std::string& label, std::string_view value) {
    // columns.size() is read before the new column exists, so it is the index that column is about
    // to get: the third new label maps to 2.
    const auto [it, added] = labels_.try_emplace(label, columns.size());
    if (added) columns.emplace_back();
    columns[it->second].push_back(value);
  }

  bool Markup(size_t p, size_t* next) {
    if (p + 1 == in_.size()) return false;
    size_t end = 0;
    const Special special = SpecialConstruct(in_, p, &end);
    if (special == Special::kBroken) return false;
    if (special == Special::kConstruct) {
      Copy(p, end);
      *next = end;
      return true;
    }
    return in_[p + 1] == '/' ? OnEndTag(p, next) : OnStartTag(p, next);
  }

  bool OnEndTag(size_t p, size_t* next) {
    std::string_view name;
    bool compact = false;
    if (!ParseEndTag(in_, p, &name, next, &compact)) return false;
    // A nameless end tag is refused because in the outline it stands for the name of the innermost
    // open element, which the inverse would fill in.
    if (name.empty() || stack_.empty() || stack_.back().name != name) return false;
    stack_.pop_back();
    if (compact) {
      out_->insert(out_->end(), {'<', '/', '>'});
    } else {
      // The inverse could not guess this spelling from the name alone, so the tag is kept byte for
      // byte.
      Copy(p, *next);
    }
    return true;
  }

  bool OnStartTag(size_t p, size_t* next) {
    StartTag tag;
    if (!ParseStartTag(in_, p, &tag)) return false;
    OpenElement element{tag.name, {}};
    size_t cursor = p;
    for (const Attribute& attr : tag.attributes) {
      std::string_view value = in_.substr(attr.value_begin, attr.value_end - attr.value_begin);
      // Runs before AddValue because it gets the value by pointer: the column holds whatever it
      // leaves there. The inverse calls Restore for the same attributes in the same order.
      if (!references_.Shorten(tag.name, attr.name, &value, &element.letters)) return false;
      AddValue(AttributeLabel(tag.name, attr.name), value);
      // The bytes between values are copied and one mark stands for each value, even an empty one,
      // since the inverse demands exactly one byte there.
      Copy(cursor, attr.value_begin);
      out_->push_back(kValueMark);
      cursor = attr.value_end;
    }
    Copy(cursor, tag.end);
    // A self-closing tag has no end tag that would pop it.
    if (!tag.self_closing) stack_.push_back(std::move(element));
    *next = tag.end;
    return true;
  }

  bool Text(size_t p, size_t* next) {
    const size_t lt = in_.find('<', p);
    const size_t end = lt == std::string_view::npos ? in_.size() : lt;
    const std::string_view run = in_.substr(p, end - p);
    // White space can stay as it is: the inverse recognises a replaced run by its mark, and input
    // holding that byte is refused before the scan.
    if (std::all_of(run.begin(), run.end(), [](char c) { return IsSpace(c); })) {
      Copy(p, end);
    } else {
      out_->push_back(kValueMark);
      AddValue(TextLabel(stack_), run);
    }
    *next = end;
    return true;
  }

  std::string_view in_;
  std::vector<uint8_t>* out_;
  std::vector<OpenElement> stack_;
  std::unordered_map<std::string, size_t> labels_;
  CellReferences references_;
};

// These first characters have a meaning in tokens, so a literal value starting with one is
// escaped: "=x" is written as "!=x" and "!x" as "!!x". The inverse strips a single '!'.
bool NeedsPrefix(std::string_view v) {
  return !v.empty() && (v[0] == '!' || v[0] == '+' || v[0] == '=' || v[0] == '~');
}

// Subtracts as unsigned so that no signed overflow can occur; for -5 and 7 the result is 12. The
// sign is left to the caller.
uint64_t Difference(int64_t a, int64_t b) {
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

size_t DigitCount(uint64_t v) {
  size_t digits = 1;
  for (; v >= 10; v /= 10) ++digits;
  return digits;
}

// Differences are used for a column only when they make it strictly shorter.
bool DifferencesPay(const std::vector<std::string_view>& values, const std::vector<bool>& numeric) {
  // Both totals count the separator. For 100, 101, 102 the literals cost 4 + 4 + 4 = 12 bytes,
  // while 100, +1, +1 cost 4 + 3 + 3 = 10, so differences win.
  uint64_t plain = 0, with_differences = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && values[i] == values[i - 1]) {
      plain += 2;
      with_differences += 2;
      continue;
    }
    const uint64_t literal = values[i].size() + 1 + NeedsPrefix(values[i]);
    plain += literal;
    if (i > 0 && numeric[i] && numeric[i - 1]) {
      with_differences += 2 + DigitCount(Difference(NumberValue(values[i]), NumberValue(values[i - 1])));
    } else {
      with_differences += literal;
    }
  }
  return with_differences < plain;
}

void WriteColumn(const std::vector<std::string_view>& values, std::vector<uint8_t>* out) {
  std::vector<bool> numeric(values.size());
  for (size_t i = 0; i < values.size(); ++i) numeric[i] = IsNumber(values[i]);
  // The choice is not recorded in the table: the inverse recognises each token by its first
  // character. DifferencesPay has to follow the same case order as the loop below, or its totals
  // would not match what is written.
  const bool differences = DifferencesPay(values, numeric);
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string_view v = values[i];
    if (i > 0 && v == values[i - 1]) {
      out->push_back('=');
    } else if (differences && i > 0 && numeric[i] && numeric[i - 1]) {
      const int64_t now = NumberValue(v), before = NumberValue(values[i - 1]);
      const std::string digits = std::to_string(Difference(now, before));
      out->push_back(now > before ? '+' : '~');
      out->insert(out->end(), digits.begin(), digits.end());
    } else {
      if (NeedsPrefix(v)) out->push_back('!');
      out->insert(out->end(), v.begin(), v.end());
    }
    out->push_back(kSeparator);
  }
}

bool Contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

// On failure out may hold part of the outline. The columns are views into data, so data has to
// stay unchanged until the last WriteColumn.
bool WorksheetForward(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  out->clear();
  const std::string_view in(reinterpret_cast<const char*>(data), n);
  if (in.find_first_of(std::string_view("\x01\x03", 2)) != std::string_view::npos) return false;
  out->reserve(n + n / 2);
  ForwardScan scan(in, out);
  if (!scan.Run()) return false;
  out->push_back(kSeparator);
  for (const auto& column : scan.columns) {
    // Columns of 3 and 1 values give the list "3\n1\n"; the inverse requires the newline after the
    // last count too.
    const std::string count = std::to_string(column.size()) + "\n";
    out->insert(out->end(), count.begin(), count.end());
  }
  out->push_back(kSeparator);
  for (const auto& column : scan.columns) WriteColumn(column, out);
  return true;
}

void XlsxFilterEncode(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  std::vector<uint8_t> table, rebuilt;
  // The input size is the output limit, so a wrong rebuild stops early, and the sizes are compared
  // before std::equal reads data. Empty input passes as well and becomes the bytes 1, 3, 3.
  if (WorksheetForward(data, n, &table) && WorksheetInverse(table.data(), table.size(), &rebuilt, n) &&
      rebuilt.size() == n && std::equal(rebuilt.begin(), rebuilt.end(), data)) {
    out->assign(1, 1);
    out->insert(out->end(), table.begin(), table.end());
    return;
  }
  StoreUnchanged(data, n, out);
}

bool IsWorksheetMember(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  const size_t at = lower.find("worksheets/");
  // The folder name must start the path or follow a slash, so "myworksheets/a.xml" is refused.
  if (at == std::string::npos || (at > 0 && lower[at - 1] != '/')) return false;
  if (lower.size() <= 4 || lower.compare(lower.size() - 4, 4, ".xml") != 0) return false;
  // 11 is the length of "worksheets/"; a further slash means a subfolder, as in
  // "xl/worksheets/sub/a.xml".
  return lower.find('/', at + 11) == std::string::npos;
}

// A plain substring search over the whole input, which says nothing about whether the XML is well
// formed; WorksheetForward finds that out.
bool LooksLikeWorksheetXml(const uint8_t* data, uint64_t n) {
  const std::string_view in(reinterpret_cast<const char*>(data), n);
  return Contains(in, "worksheet") && Contains(in, "spreadsheetml");
}

}  // namespace kzel
