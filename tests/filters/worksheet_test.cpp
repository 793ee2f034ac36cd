// The worksheet transform: exact table forms, round trips, refusals and the
// worksheet tests.
#include <gtest/gtest.h>

#include <string>

#include "filters/buffer_filter.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

std::string Forward(const std::string& xml, bool* ok = nullptr) {
  std::vector<uint8_t> out;
  const bool applied = WorksheetForward(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &out);
  if (ok != nullptr) *ok = applied;
  return applied ? std::string(out.begin(), out.end()) : std::string("<refused>");
}

bool Inverse(const std::string& table, std::string* xml, uint64_t limit = UINT64_MAX) {
  std::vector<uint8_t> out;
  const bool ok = WorksheetInverse(reinterpret_cast<const uint8_t*>(table.data()), table.size(), &out, limit);
  xml->assign(out.begin(), out.end());
  return ok;
}

void ExpectRoundTrip(const std::string& xml) {
  bool ok = false;
  const std::string table = Forward(xml, &ok);
  ASSERT_TRUE(ok) << xml;
  std::string back;
  ASSERT_TRUE(Inverse(table, &back)) << xml;
  EXPECT_EQ(back, xml);
}

const std::string S = "\x03";
const std::string V = "\x01";

TEST(WorksheetForward, ExactTableForms) {
  const std::pair<std::string, std::string> kCases[] = {
      {"", S + S},
      {"<a>x</a>", "<a>" + V + "</>" + S + "1\n" + S + "x" + S},
      {"<a>x</a >", "<a>" + V + "</a >" + S + "1\n" + S + "x" + S},
      {"<a k=\"v\"/>", "<a k=\"" + V + "\"/>" + S + "1\n" + S + "v" + S},
      {"<a k = 'v' />", "<a k = '" + V + "' />" + S + "1\n" + S + "v" + S},
      {"<a>\n  <b/>\n</a>", "<a>\n  <b/>\n</>" + S + S},
      {"<?xml v?><!--c--><![CDATA[<x>]]><!DOCTYPE d><a/>", "<?xml v?><!--c--><![CDATA[<x>]]><!DOCTYPE d><a/>" + S + S},
      // Row numbers 100, 101, 102 as differences; cells of the current row keep their letters.
      {"<row r=\"100\"><c r=\"A100\"/><c r=\"B100\"/></row><row r=\"101\"><c r=\"A101\"/></row>"
       "<row r=\"102\"/>",
       "<row r=\"" + V + "\"><c r=\"" + V + "\"/><c r=\"" + V + "\"/></><row r=\"" + V + "\"><c r=\"" + V +
           "\"/></><row r=\"" + V + "\"/>" + S + "3\n3\n" + S + "100" + S + "+1" + S + "+1" + S + "A" + S +
           "B" + S + "A" + S},
      {"<row r=\"1\"/><row r=\"2\"/><row r=\"3\"/>",
       "<row r=\"" + V + "\"/><row r=\"" + V + "\"/><row r=\"" + V + "\"/>" + S + "3\n" + S + "1" + S + "2" + S +
           "3" + S},
      {"<v>=x</v><v>=x</v><v>!</v><v>+1</v><v>~</v>",
       "<v>" + V + "</><v>" + V + "</><v>" + V + "</><v>" + V + "</><v>" + V + "</>" + S + "5\n" + S + "!=x" +
           S + "=" + S + "!!" + S + "!+1" + S + "!~" + S},
  };
  for (const auto& [xml, table] : kCases) {
    EXPECT_EQ(Forward(xml), table) << xml;
    std::string back;
    EXPECT_TRUE(Inverse(table, &back)) << xml;
    EXPECT_EQ(back, xml);
  }
}

TEST(WorksheetForward, NumbersDifferencesAndLiterals) {
  // -0 and 007 are literals and never part of a difference; a smaller
  // number follows with "~".
  const std::string xml = "<n>1000000</n><n>1000001</n><n>-0</n><n>007</n><n>999999</n><n>999990</n>";
  EXPECT_EQ(Forward(xml).substr(Forward(xml).rfind("6\n")),
            "6\n" + S + "1000000" + S + "+1" + S + "-0" + S + "007" + S + "999999" + S + "~9" + S);
  ExpectRoundTrip(xml);
  // When differences do not pay, the column keeps its literals.
  const std::string dear = "<n>5000</n><n>-0</n><n>007</n><n>123456789</n><n>123</n><n>124</n>";
  EXPECT_NE(Forward(dear).find(S + "123" + S + "124" + S), std::string::npos);
  ExpectRoundTrip(dear);
  ExpectRoundTrip("<n>-999999999999999999</n><n>999999999999999999</n><n>1</n><n>2</n><n>3</n><n>4</n>");
}

TEST(WorksheetForward, CellTextLabelsAndReferences) {
  // A01 in row 1 stays A01 (the digits differ as text); text of cell B
  // values goes to its own column.
  const std::string xml =
      "<sheetData><row r=\"1\"><c r=\"A01\"><v>10</v></c><c r=\"B1\" t=\"s\"><v>7</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>11</v></c><c r=\"B2\"><v>8</v></c></row></sheetData>";
  const std::string table = Forward(xml);
  EXPECT_NE(table.find("A01" + S), std::string::npos) << table;
  ExpectRoundTrip(xml);
}

TEST(WorksheetForward, Refusals) {
  const char* const kRefused[] = {
      "<c r=\"AB\"/>",          // letters-only cell reference
      "<a k=\"1\"j=\"2\"/>",   // second attribute without white space before it
      "<a>x</b>",               // end tag of another element
      "</a>",                   // end tag with nothing open
      "<a",                     // start tag reaching the end
      "x<",                     // "<" as the last byte
      "<!-- open",              // comment without its end
      "<a k=v/>",               // unquoted value
      "<a k=\"v/>",             // value without its closing quote
      "< a/>",                  // empty element name
      "<a/ >",                  // "/" not followed by ">"
      "<a>\x01</a>",            // the bytes the table form reserves
      "<a>\x03</a>",
  };
  for (const char* xml : kRefused) {
    bool ok = true;
    Forward(xml, &ok);
    EXPECT_FALSE(ok) << xml;
  }
  ExpectRoundTrip("<a><b>open elements are allowed at the end");
  ExpectRoundTrip("<!---->");
}

TEST(WorksheetInverse, RefusesMalformedTables) {
  const std::string kBad[] = {
      "",                                       // no separators
      "<a>" + V + "</>" + S,                    // no count list end
      "<a>" + V + "</>" + S + "1\n" + S,        // a column without its token
      "<a>" + V + "</>" + S + "1\n" + S + "x",  // token without separator
      "<a>" + V + "</>" + S + "1" + S + "x" + S,      // count without line feed
      "<a>" + V + "</>" + S + "x\n" + S + "x" + S,    // count not a number
      "<a>" + V + "</>" + S + "1\n" + S + "x" + S + "y" + S,  // bytes left after the tokens
      "<a>" + V + "</>" + S + "2\n" + S + "x" + S + "y" + S,  // tokens left in the column
      "<a>" + V + V + "</>" + S + "1\n" + S + "x" + S,        // text run holding 0x01 and more
      "<a k=\"v\"/>" + S + S,                                  // attribute not taken out
      "<a>" + V + "</>" + S + S,                               // label beyond the count list
      "<a/>" + S + "1\n" + S + "x" + S,                        // a column no label meets
      "</>" + S + S,                                           // end tag with nothing open
      "<a>" + V + "</>" + S + "1\n" + S + "=" + S,             // repeat without a previous value
      "<a>" + V + "</>" + S + "1\n" + S + "+1" + S,            // difference without a previous number
      "<a>" + V + "</><a>" + V + "</>" + S + "2\n" + S + "5" + S + "+99999999999999999999" + S,
      "<a>" + V + "</><a>" + V + "</>" + S + "2\n" + S + "5" + S + "+999999999999999999" + S,
      "<c r=\"" + V + "\"/>" + S + "1\n" + S + "A" + S,        // row-relative cell without a row
      "<a>" + V + "</>" + S + "1234567890123\n" + S + "x" + S, // count of 13 digits
  };
  for (const std::string& table : kBad) {
    std::string out;
    EXPECT_FALSE(Inverse(table, &out)) << ::testing::PrintToString(table);
  }
}

TEST(WorksheetInverse, StopsAtTheOutputLimit) {
  // 2 bytes per repeat of a long value: a crafted table that would expand
  // far beyond its size fails as soon as it passes the limit.
  std::string outline, tokens = std::string(1000, 'v') + S;
  const int repeats = 5000;
  for (int i = 0; i < repeats; ++i) outline += "<a>" + V + "</>";
  for (int i = 1; i < repeats; ++i) tokens += "=" + S;
  const std::string table = outline + S + std::to_string(repeats) + "\n" + S + tokens;
  std::string out;
  EXPECT_TRUE(Inverse(table, &out));
  EXPECT_EQ(out.size(), 5000u * 1007);
  EXPECT_FALSE(Inverse(table, &out, 1 << 20));
  EXPECT_LE(out.size(), 1u << 20);
}

TEST(XlsxFilter, EncodeAndDecodeForms) {
  const std::string xml = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>";
  const auto* bytes = reinterpret_cast<const uint8_t*>(xml.data());
  std::vector<uint8_t> encoded, decoded;
  XlsxBufferFilter.Encode(bytes, xml.size(), &encoded);
  ASSERT_EQ(encoded[0], 1);
  std::vector<uint8_t> transformed;
  ASSERT_TRUE(XlsxBufferFilter.Transform(bytes, xml.size(), &transformed));
  EXPECT_TRUE(std::equal(transformed.begin(), transformed.end(), encoded.begin() + 1));
  EXPECT_TRUE(XlsxBufferFilter.Decode(encoded.data(), encoded.size(), xml.size(), &decoded));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), xml);
  EXPECT_FALSE(XlsxBufferFilter.Decode(encoded.data(), encoded.size(), xml.size() - 1, &decoded));
  EXPECT_FALSE(XlsxBufferFilter.Decode(encoded.data(), encoded.size(), xml.size() + 1, &decoded));

  const std::string bad = "<a>x</b>";
  XlsxBufferFilter.Encode(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), &encoded);
  ASSERT_EQ(encoded[0], 0);
  EXPECT_EQ(encoded.size(), bad.size() + 1);
  EXPECT_TRUE(XlsxBufferFilter.Decode(encoded.data(), encoded.size(), bad.size(), &decoded));
  EXPECT_FALSE(XlsxBufferFilter.Decode(encoded.data(), encoded.size(), bad.size() + 1, &decoded));
  EXPECT_FALSE(XlsxBufferFilter.Decode(encoded.data(), 0, 0, &decoded));
  encoded[0] = 2;
  EXPECT_FALSE(XlsxBufferFilter.Decode(encoded.data(), encoded.size(), bad.size(), &decoded));
}

TEST(XlsxFilter, RandomXmlLikeInputsComeBackWhateverTheForm) {
  const char* const kPieces[] = {"<c r=\"A1\">", "<row r=\"7\">", "</c>", "</row>", "<v>", "</v>", "12",
                                 "-3", " ", "\n", "x", "<a k='q'/>", "<!--z-->", "=", "!", "<", ">", "\"",
                                 "<b  t = \"1\" >", "</b>", "</>", "<![CDATA[", "]]>"};
  const std::vector<uint8_t> r = test::RandomBytes(20000, 11);
  size_t form1 = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::string xml;
    for (int k = 0; k < 1 + r[trial * 40] % 30; ++k) xml += kPieces[r[trial * 40 + k + 1] % 23];
    std::vector<uint8_t> encoded, decoded;
    XlsxFilterEncode(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &encoded);
    form1 += encoded[0] == 1;
    ASSERT_TRUE(XlsxFilterDecode(encoded.data(), encoded.size(), xml.size(), &decoded)) << xml;
    ASSERT_EQ(std::string(decoded.begin(), decoded.end()), xml);
  }
  EXPECT_GT(form1, 20u);
}

TEST(WorksheetTests, MemberNamesAndContent) {
  const std::pair<const char*, bool> kNames[] = {
      {"xl/worksheets/sheet1.xml", true},  {"XL\\WORKSHEETS\\SHEET2.XML", true},
      {"worksheets/a.xml", true},          {"xl/worksheets/_rels/sheet1.xml.rels", false},
      {"xl/worksheets/sub/sheet1.xml", false}, {"xl/myworksheets/sheet1.xml", false},
      {"xl/worksheets/sheet1.bin", false}, {"xl/chartsheets/sheet1.xml", false},
  };
  for (const auto& [name, expected] : kNames) EXPECT_EQ(IsWorksheetMember(name), expected) << name;
  const std::string xml = "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  EXPECT_TRUE(LooksLikeWorksheetXml(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
  EXPECT_FALSE(LooksLikeWorksheetXml(reinterpret_cast<const uint8_t*>(xml.data()), 20));
  const std::string upper = "<Worksheet SpreadsheetML>";
  EXPECT_FALSE(LooksLikeWorksheetXml(reinterpret_cast<const uint8_t*>(upper.data()), upper.size()));
}

}  // namespace
}  // namespace kzel

namespace kzel {
namespace {

// A worksheet laid out the way spreadsheet programs write them: a
// declaration, namespaces, dimension and views, rows with spans and cells
// with styles, shared-string references, numbers and formulas.
std::string SpreadsheetXml(int rows) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<dimension ref=\"A1:E" + std::to_string(rows) + "\"/><sheetViews><sheetView workbookViewId=\"0\"/>"
      "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
  const std::vector<uint8_t> r = test::RandomBytes(rows * 4, 3);
  for (int i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    xml += "<row r=\"" + n + "\" spans=\"1:5\">";
    xml += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r[4 * i - 4] % 40) + "</v></c>";
    xml += "<c r=\"B" + n + "\" s=\"1\"><v>" + std::to_string(40000 + i * 7 + r[4 * i - 3] % 3) + "</v></c>";
    xml += "<c r=\"C" + n + "\"><v>" + std::to_string(r[4 * i - 2] * 13) + "." + std::to_string(r[4 * i - 1] % 100) + "</v></c>";
    xml += "<c r=\"D" + n + "\"><f>B" + n + "*C" + n + "</f><v>" + std::to_string(i * 11) + "</v></c>";
    xml += "<c r=\"E" + n + "\" t=\"str\"><v>row " + n + "</v></c></row>";
  }
  xml += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
         "header=\"0.3\" footer=\"0.3\"/></worksheet>";
  return xml;
}

TEST(XlsxFilter, SpreadsheetWorksheetTakesTheTableForm) {
  const std::string xml = SpreadsheetXml(500);
  std::vector<uint8_t> encoded, decoded;
  XlsxFilterEncode(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &encoded);
  ASSERT_EQ(encoded[0], 1);
  EXPECT_LT(encoded.size(), xml.size());  // cell references and row numbers shrink
  ASSERT_TRUE(XlsxFilterDecode(encoded.data(), encoded.size(), xml.size(), &decoded));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), xml);
  EXPECT_TRUE(LooksLikeWorksheetXml(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
}

}  // namespace
}  // namespace kzel
