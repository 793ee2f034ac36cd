// \file
// \brief The worksheet transform, inverse direction: rebuilds the XML from
// the outline and the columns' tokens.  Every count, token and reference is
// checked: a malformed table, a label beyond the count list, a column that
// runs out or keeps tokens, a difference out of range, or an output that
// would pass the caller's limit makes it fail.  Refuses, never trusts.
#include <cstring>
#include <string>
#include <unordered_map>

#include "filters/buffer_filter.hpp"
#include "filters/worksheet_common.hpp"

namespace kzel {
namespace {

using namespace worksheet;

// Rebuilds the XML by replaying the forward scan over the outline. WorksheetInverse finds the two
// separators, ReadColumns locates each column's tokens, and InverseScan then walks the outline,
// asking NextValue for a value at every mark. NextValue numbers labels by first use, just as the
// forward direction did, and DecodeToken turns the next token into text using the column's
// previous value. Tokens therefore have to be consumed strictly in order, and all output passes
// through Emit, which enforces the limit.
constexpr int64_t kLargestNumber = 999999999999999999;
// Covers the widest gap between two permitted numbers, 1999999999999999998, and still fits
// int64_t.
constexpr uint64_t kLargestDifference = 2000000000000000000;

// One column's tokens and what its last value was.
struct Column {
  // Counted from the start of the whole table, not of the outline, which is why NextValue searches
  // in_.
  size_t next = 0;        // offset of the next token in the input
  uint64_t left = 0;      // tokens not yet used
  std::string previous;
  bool has_previous = false;
  bool previous_number = false;
};

// Reads the count list between the two separators and finds where every
// column's tokens start; false when the table is malformed.
bool ReadColumns(std::string_view in, size_t list_begin, size_t list_end, std::vector<Column>* columns) {
  uint64_t sum = 0;
  size_t p = list_begin;
  while (p < list_end) {
    const size_t nl = in.find('\n', p);
    // Refuses an empty count, one of more than 12 digits and one whose newline lies past the list,
    // so the last count must be terminated as well.
    if (nl == std::string_view::npos || nl > list_end || nl == p || nl - p > 12) return false;
    Column column;
    for (size_t i = p; i < nl; ++i) {
      if (in[i] < '0' || in[i] > '9') return false;
      column.left = column.left * 10 + static_cast<uint64_t>(in[i] - '0');
    }
    sum += column.left;  // at most 12 digits each, and bounded below
    // Each token takes at least its separator byte, so a larger sum cannot be genuine. This also
    // bounds the search loop below.
    if (sum > in.size()) return false;
    columns->push_back(column);
    p = nl + 1;
  }
  size_t at = list_end + 1;
  for (Column& column : *columns) {
    // A column starts where the one before it ended. With counts 2 and 1, the first column skips
    // two separators and the second starts right after them.
    column.next = at;
    for (uint64_t k = 0; k < column.left; ++k) {
      const size_t end = in.find(static_cast<char>(kSeparator), at);
      if (end == std::string_view::npos) return false;
      at = end + 1;
    }
  }
  // Bytes left after the last counted token make the table malformed.
  return at == in.size();
}

// Turns one token into the column's next value.
bool DecodeToken(std::string_view token, Column* column) {
  // Repeats the previous value, so the column state stays as it is; the first token of a column
  // has nothing to repeat.
  if (token == "=") {
    return column->has_previous;
  }
  if (!token.empty() && (token[0] == '+' || token[0] == '~')) {
    const std::string_view digits = token.substr(1);
    // At most 19 digits are taken because the largest such number, 9999999999999999999, still fits
    // uint64_t, so the loop below cannot wrap before the range check.
    if (!column->has_previous || !column->previous_number || digits.empty() || digits.size() > 19) return false;
    uint64_t difference = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      difference = difference * 10 + static_cast<uint64_t>(c - '0');
    }
    if (difference > kLargestDifference) return false;
    // With "-5" as the previous value, the token "+12" gives 7 and "~12" gives -17.
    const int64_t before = NumberValue(column->previous);
    const int64_t delta = static_cast<int64_t>(difference);
    const int64_t now = token[0] == '+' ? before + delta : before - delta;  // |sum| < 2^62
    if (now > kLargestNumber || now < -kLargestNumber) return false;
    column->previous = std::to_string(now);
  } else if (!token.empty() && token[0] == '!') {
    column->previous.assign(token.substr(1));
  } else {
    column->previous.assign(token);
  }
  // The next token may be a difference, so the kind of this value is settled now, whether it came
  // as a literal or as a sum.
  column->has_previous = true;
  column->previous_number = IsNumber(column->previous);
  return true;
}

// Walks the outline and writes the XML. The outline is a prefix of the table, and the columns are
// used up as the walk goes on, so an object serves for one Run.
class InverseScan {
 public:
  InverseScan(std::string_view in, size_t outline_end, std::vector<Column>* columns, uint64_t limit,
              std::vector<uint8_t>* out)
      : in_(in), outline_(in.substr(0, outline_end)), columns_(columns), limit_(limit), out_(out) {}

  bool Run() {
    size_t p = 0;
    while (p < outline_.size()) {
      if (!(outline_[p] == '<' ? Markup(p, &p) : Text(p, &p))) return false;
    }
    // Tokens left over mean that the outline has fewer marks than the counts promise.
    for (const Column& column : *columns_) {
      if (column.left != 0) return false;
    }
    // Catches columns that no label asked for. One with a count of zero has nothing left over and
    // would pass the loop above.
    return labels_.size() == columns_->size();
  }

 private:
  bool Emit(std::string_view bytes) {
    // Cannot wrap: out starts empty and grows only here, so its size never exceeds the limit.
    if (bytes.size() > limit_ - out_->size()) return false;
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return true;
  }
  bool Copy(size_t from, size_t to) { return Emit(outline_.substr(from, to - from)); }

  // The next value of the label's column.
  bool NextValue(const std::string& label, std::string* value) {
    // labels_.size() is taken before the insertion, so new labels get 0, 1, 2 and so on, matching
    // the order of the count list.
    const auto [it, added] = labels_.try_emplace(label, labels_.size());
    if (it->second >= columns_->size()) return false;
    Column& column = (*columns_)[it->second];
    if (column.left == 0) return false;
    const size_t end = in_.find(static_cast<char>(kSeparator), column.next);
    if (end == std::string_view::npos) return false;
    if (!DecodeToken(in_.substr(column.next, end - column.next), &column)) return false;
    column.next = end + 1;
    column.left -= 1;
    *value = column.previous;
    return true;
  }

  bool Markup(size_t p, size_t* next) {
    if (p + 1 == outline_.size()) return false;
    size_t end = 0;
    const Special special = SpecialConstruct(outline_, p, &end);
    if (special == Special::kBroken) return false;
    if (special == Special::kConstruct) {
      *next = end;
      return Copy(p, end);
    }
    return outline_[p + 1] == '/' ? OnEndTag(p, next) : OnStartTag(p, next);
  }

  bool OnEndTag(size_t p, size_t* next) {
    std::string_view name;
    bool compact = false;
    if (!ParseEndTag(outline_, p, &name, next, &compact) || stack_.empty()) return false;
    const std::string_view top = stack_.back().name;
    stack_.pop_back();
    // The shortened end tag takes its name from the element just popped.
    if (name.empty()) return Emit("</") && Emit(top) && Emit(">");
    // An end tag that kept its name must still match the open element, and is copied with its
    // original spacing.
    return name == top && Copy(p, *next);
  }

  bool OnStartTag(size_t p, size_t* next) {
    StartTag tag;
    if (!ParseStartTag(outline_, p, &tag)) return false;
    OpenElement element{tag.name, {}};
    size_t cursor = p;
    std::string value;
    for (const Attribute& attr : tag.attributes) {
      // The value must be exactly one mark; literal attribute text in the outline is refused.
      if (attr.value_end - attr.value_begin != 1 || outline_[attr.value_begin] != kValueMark) return false;
      if (!NextValue(AttributeLabel(tag.name, attr.name), &value)) return false;
      // Works on the copy in value, so the column's previous value keeps its stored form, which is
      // what the next '=' or difference token refers to.
      if (!references_.Restore(tag.name, attr.name, &value, &element.letters)) return false;
      if (!Copy(cursor, attr.value_begin) || !Emit(value)) return false;
      cursor = attr.value_end;
    }
    if (!Copy(cursor, tag.end)) return false;
    if (!tag.self_closing) stack_.push_back(std::move(element));
    *next = tag.end;
    return true;
  }

  bool Text(size_t p, size_t* next) {
    const size_t lt = outline_.find('<', p);
    const size_t end = lt == std::string_view::npos ? outline_.size() : lt;
    const std::string_view run = outline_.substr(p, end - p);
    *next = end;
    if (run.size() == 1 && run[0] == static_cast<char>(kValueMark)) {
      std::string value;
      return NextValue(TextLabel(stack_), &value) && Emit(value);
    }
    // The forward direction replaces a whole run by one mark, so a mark next to other text cannot
    // come from it.
    if (run.find(static_cast<char>(kValueMark)) != std::string_view::npos) return false;
    return Copy(p, end);
  }

  std::string_view in_;
  std::string_view outline_;
  std::vector<Column>* columns_;
  uint64_t limit_;
  std::vector<uint8_t>* out_;
  std::vector<OpenElement> stack_;
  std::unordered_map<std::string, size_t> labels_;
  CellReferences references_;
};

}  // namespace

// On failure out may hold part of the XML, so callers have to look at the result first.
bool WorksheetInverse(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out, uint64_t max_output) {
  out->clear();
  const std::string_view in(reinterpret_cast<const char*>(data), n);
  // The forward direction refuses input with this byte, so its first occurrence is the end of the
  // outline.
  const size_t outline_end = in.find(static_cast<char>(kSeparator));
  if (outline_end == std::string_view::npos) return false;
  const size_t list_end = in.find(static_cast<char>(kSeparator), outline_end + 1);
  if (list_end == std::string_view::npos) return false;
  std::vector<Column> columns;
  if (!ReadColumns(in, outline_end + 1, list_end, &columns)) return false;
  // Twice the input is only an estimate; the cap keeps it from reserving more than the caller
  // allows.
  out->reserve(std::min<uint64_t>(2 * n, max_output));
  InverseScan scan(in, outline_end, &columns, max_output, out);
  return scan.Run();
}

// The first byte selects the form: 0 for stored data, 1 for a table, anything else is refused. The
// expected size serves both as the output limit and as an exact requirement, so output that is too
// short fails too.
bool XlsxFilterDecode(const uint8_t* data, uint64_t m, uint64_t expected_size, std::vector<uint8_t>* out) {
  if (m == 0) return false;
  if (data[0] == 0) return DecodeStored(data, m, expected_size, out);
  if (data[0] != 1) return false;
  return WorksheetInverse(data + 1, m - 1, out, expected_size) && out->size() == expected_size;
}

}  // namespace kzel
