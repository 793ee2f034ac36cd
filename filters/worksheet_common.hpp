// \file
// \brief What the worksheet transform's two directions share: the outline
// scan's pieces (special constructs, start and end tags), the value tests
// (numbers, cell references) and the column labels.  Only the worksheet
// files include this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzel::worksheet {

constexpr uint8_t kValueMark = 0x01;   // stands for a taken-out value in the outline
constexpr uint8_t kSeparator = 0x03;   // ends the outline, the count list and every token

inline bool IsSpace(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// An open element: its name and, for a cell with a reference, its letters.
struct OpenElement {
  std::string_view name;
  std::string letters;
};

// One attribute of a start tag: its name and where its value lies.
struct Attribute {
  std::string_view name;
  size_t value_begin = 0;
  size_t value_end = 0;
};

struct StartTag {
  std::string_view name;
  std::vector<Attribute> attributes;
  size_t end = 0;          // just after the closing ">"
  bool self_closing = false;
};

enum class Special { kNone, kConstruct, kBroken };

// At a "<" at p: a comment, CDATA section, processing instruction or other
// "<!" declaration ends at *end (exclusive); kBroken when its end is missing.
Special SpecialConstruct(std::string_view in, size_t p, size_t* end);

// At "</" at p: the end tag's name (possibly empty) and its end (just after
// ">"); *compact when ">" follows the name directly.  False when malformed.
bool ParseEndTag(std::string_view in, size_t p, std::string_view* name, size_t* end, bool* compact);

// At "<" at p (not "</", not special): the start tag.  False when malformed.
bool ParseStartTag(std::string_view in, size_t p, StartTag* tag);

// An optional "-" and 1 to 18 digits without a leading zero, or "0".
bool IsNumber(std::string_view v);
int64_t NumberValue(std::string_view v);  // v must pass IsNumber

// One or more capital letters A to Z and nothing else.
bool IsAllCapitals(std::string_view v);
// A cell reference (1 to 3 capitals, then one or more digits and nothing
// else): true with its letters and digits.
bool SplitCellReference(std::string_view v, std::string_view* letters, std::string_view* digits);

// Row numbers and cell references: the "r" of a "row" element is the
// current row; the "r" of a "c" element gives the cell's column letters,
// and a cell in the current row is stored as its letters alone.
class CellReferences {
 public:
  // Forward: shortens *value where it may; false for a cell reference made
  // of letters alone (the inverse could not tell it from a shortened one).
  bool Shorten(std::string_view element, std::string_view attribute, std::string_view* value,
               std::string* cell_letters);
  // Inverse: gives a shortened cell reference its row back; false when
  // there is no current row.
  bool Restore(std::string_view element, std::string_view attribute, std::string* value,
               std::string* cell_letters);

 private:
  std::string row_;
  bool has_row_ = false;
};

// The column label of an attribute value and of a text run.
std::string AttributeLabel(std::string_view element, std::string_view attribute);
std::string TextLabel(const std::vector<OpenElement>& stack);

}  // namespace kzel::worksheet
