// Fields regions: the record lexer's forms and refusals, the forward's
// record splitting, field mapping and value checks with their messages, and
// round trips of JSON-like, element and attribute records in separator and
// gap mode, and of random bytes.
#include <gtest/gtest.h>

#include <random>

#include "kind_round_trip.hpp"
#include "mc2/kinds/mc2_fields_forward.hpp"
#include "mc2/kinds/mc2_fields_lexer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "support/mc2_class_builders.hpp"
#include "support/mc2_field_builders.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

// Checks fields regions from the lexer up to whole blocks. The lexer cuts one record into wrapper,
// separator and fields, the scanner collects records and the gaps after them, and the forward maps
// these to a FieldsProgram's wrappers, fields and templates to fill the class columns. Programs
// are built by hand, written to a body and parsed again before use, and their record count must
// match the text. Lexer results are views into the text, so the text must outlive them.
struct Lexed {
  bool ok = false;
  size_t end = 0;
  mc2::FieldsRecord rec;
};

// The end position goes in as the start of the try and comes back as the end of the record. The
// spans in the result point into s, so a caller must keep the string alive while it reads them.
Lexed lex(const std::string& s, size_t at = 0) {
  Lexed l;
  l.end = at;
  l.ok = mc2::LexFieldsRecord(reinterpret_cast<const uint8_t*>(s.data()), s.size(), l.end, l.rec);
  return l;
}

// Writes each field as [prefix|value|suffix], so that one string comparison checks both where a
// field was cut and the order of the fields.
std::string fields_of(const mc2::FieldsRecord& r) {
  std::string out;
  for (const mc2::FieldSpan& f : r.fields) {
    out += "[" + std::string(f.prefix) + "|" + std::string(f.value) + "|" + std::string(f.suffix) + "]";
  }
  return out;
}

TEST(Mc2FieldsLexer, RecordForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* open;
    const char* close;
    const char* sep;
    const char* fields;
  };
  // The refused rows show the limits. A record has one separator throughout, so "," followed by ",
  // " fails. Nested values, a bare line feed inside a string, text between elements and a closing
  // tag of another name fail too. An escaped line feed is taken, and the quotes of a string belong
  // to the prefix and suffix, not to the value. Refused rows leave the other columns blank, as
  // they are not read.
  const Case cases[] = {
      {"{\"a\": 1, \"b\": \"x\"}", true, "{", "}", ", ", "[\"a\": |1|][\"b\": \"|x|\"]"},
      {"{ }", true, "{ ", "}", "", ""},
      {"{\"a\": 1 }", true, "{", " }", "", "[\"a\": |1|]"},
      {"{\"a\": 1,\"b\": 2, \"c\": 3}", false, "", "", "", ""},
      {"{\"a\": [1]}", false, "", "", "", ""},
      {"{\"a\": {\"b\": 1}}", false, "", "", "", ""},
      {"{\"a\": \"x\ny\"}", false, "", "", "", ""},
      {"{\"a\": \"x\\\ny\"}", true, "{", "}", "", "[\"a\": \"|x\\\ny|\"]"},
      {"{\"k\\\"ey\": \xC3\xA9}", true, "{", "}", "", "[\"k\\\"ey\": |\xC3\xA9|]"},
      {"<r><a>1</a><b></b></r>", true, "<r>", "</r>", "", "[<a>|1|</a>][<b>||</b>]"},
      {"<r></r>", true, "<r>", "</r>", "", ""},
      {"<r> <a>1</a></r>", false, "", "", "", ""},
      {"<r><a>1</b></r>", false, "", "", "", ""},
      {"<r><1a>x</1a></r>", true, "<r>", "</r>", "", "[<1a>|x|</1a>]"},
      {"<r a=\"1\" b=\"2\"/>", true, "<r", "/>", "", "[ a=\"|1|\"][ b=\"|2|\"]"},
      {"<r a=\"1\" />", false, "", "", "", ""},
      {"<r a=\"1\">", false, "", "", "", ""},
      {"<r />", false, "", "", "", ""},
      {"<1r a=\"1\"/>", false, "", "", "", ""},
      {"<r a=\"<\"/>", false, "", "", "", ""},
      {"x", false, "", "", "", ""},
      {"{", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;  // the spans point into it
    const Lexed l = lex(text);
    EXPECT_EQ(l.ok, c.ok) << c.text;
    if (!l.ok) {
      // A failed try must leave the position where it was, so that the caller can go on from
      // there.
      EXPECT_EQ(l.end, 0u) << c.text;
      continue;
    }
    EXPECT_EQ(l.end, std::string(c.text).size()) << c.text;
    EXPECT_EQ(l.rec.open, c.open) << c.text;
    EXPECT_EQ(l.rec.close, c.close) << c.text;
    EXPECT_EQ(l.rec.sep, c.sep) << c.text;
    EXPECT_EQ(fields_of(l.rec), c.fields) << c.text;
  }
}

TEST(Mc2FieldsLexer, Scan) {
  // Gives the number of records, or -1 when the scan refuses the text.
  auto scan = [](const std::string& s, CheckedVector<std::string_view>& gaps) {
    CheckedVector<mc2::FieldsRecord> records;
    const bool ok = mc2::ScanFieldsRecords(reinterpret_cast<const uint8_t*>(s.data()), s.size(), records, gaps, 0, 0);
    return ok ? static_cast<int>(records.size()) : -1;
  };
  CheckedVector<std::string_view> gaps;
  // A region has to begin with a record, because there is no place for a gap before the first one;
  // a single blank is enough to refuse it.
  EXPECT_EQ(scan(" {}", gaps), -1);
  const std::string text = "{}\n<x {}<r></r>";  // the gaps point into it
  EXPECT_EQ(scan(text, gaps), 3);
  // Gap i is the text after record i, so there are as many gaps as records, empty ones included.
  // The "<x " looks like the start of a record but does not lex, and so it stays in the first gap.
  EXPECT_EQ(gaps, (CheckedVector<std::string_view>{"\n<x ", "", ""}));
}

// Every brace of a long bare value starts a try that runs to the value's
// end; the searches remember that end, so a few hundred KiB of such tries
// finish at once instead of taking quadratic time.
TEST(Mc2FieldsLexer, SearchesStayLinearOnLongBareValues) {
  // The leading "{}" is the record that the scan needs at the start; all that follows is meant to
  // fail.
  std::string hostile = "{}";
  while (hostile.size() < (384u << 10)) hostile += "{\"a\":x";
  // The same tries with a long run of blanks at the end, so that skipping blanks after a value has
  // to stay cheap as well as finding the value's end.
  const std::string blanks = hostile + std::string(64u << 10, ' ') + "!";
  for (const std::string& text : {hostile + ",!", blanks}) {
    CheckedVector<mc2::FieldsRecord> records;
    CheckedVector<std::string_view> gaps;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    ASSERT_TRUE(mc2::ScanFieldsRecords(data, text.size(), records, gaps, 0, 0));
    EXPECT_EQ(records.size(), 1u);
    // No try succeeds, so everything but the two bytes of "{}" is one gap.
    EXPECT_EQ(gaps[0].size(), text.size() - 2);
    // One finder serves all tries on this text. What it remembers is lost with it, so making a new
    // one for each try would defeat the test.
    mc2::FieldsRecordFinder finder(data, text.size());
    mc2::FieldsRecord rec;
    size_t tries = 0;
    for (size_t p = 2; p < text.size(); ++p) {
      // A copy, so that the call cannot move the loop's own position.
      size_t at = p;
      if (text[p] != '{') continue;
      ++tries;
      EXPECT_FALSE(finder.Lex(at, rec));
    }
    // Guards the test itself: the loop above adds 6 bytes a time up to 384 KiB, which makes 65536
    // tries. With far fewer, a quadratic search would go unnoticed.
    EXPECT_GT(tries, 60000u);
  }
}

// A fields program read from its body, as the kind gets it.
std::shared_ptr<mc2::FieldsProgram> program(mc2::FieldsProgram f) {
  // The leading 0 says that the body follows in place, unlike the single 1 used in
  // fields_round_trip. Going through the parser means that the tests run on what a reader of the
  // body gets, not on the struct as it was filled in here.
  const Bytes body = ProgWriter().Byte(0).FieldsBody(f).Written();
  auto p = std::static_pointer_cast<mc2::FieldsProgram>(parsed(11, body, 0));
  return p;
}

// JSON-like records {"id": N, "name": "S", "ok": true}, in separator mode.
mc2::FieldsProgram json_fields(mc2::Slot id = NumberSlot()) {
  mc2::FieldsProgram f;
  f.terminator = "\n";
  f.wrappers = {{1, "{", "}"}};
  // The last two numbers are the class and column that receive the value: the id goes to class 1,
  // column 0, and the name to column 1. The constant has no column, since its text is already in
  // the program.
  f.fields = {Field(1, "\"id\": ", "", 1, 0), Field(1, "\"name\": \"", "\"", 1, 1),
              Constant(1, "\"ok\": ", "", "true")};
  // A template is a wrapper, a separator and the field indices in order. Template 0 has the "ok"
  // field and template 1 goes without it; class 0 stores which one each record uses.
  f.templates = {{0, ", ", {0, 1, 2}}, {0, ", ", {0, 1}}};
  f.program = ProgramOf({Structured({SlotItem(NumberSlot())}), Structured({SlotItem(id), SlotItem(TokenSlot())})});
  return f;
}

// Every third record, from record 0 on, has no "ok", so both templates occur once n is 2 or more.
// Record 1, for example, is {"id": 7, "name": "n1", "ok": true}. With trailing set, the last
// record gets its line feed too.
std::string json_records(size_t n, bool trailing) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += "{\"id\": " + std::to_string(i * 7) + ", \"name\": \"n" + std::to_string(i % 5) + "\"" +
         (i % 3 ? ", \"ok\": true" : "") + "}";
    if (i + 1 < n || trailing) s += "\n";
  }
  return s;
}

// Runs the forward direction alone and gives its message, or an empty string when the text is
// taken.
std::string fields_error(const mc2::FieldsProgram& f, const std::string& text) {
  const auto p = program(f);
  return ErrorOf([&] { forward_streams(11, *p, Bytes(text.begin(), text.end())); });
}

// Tries the same program and text in three ways and gives the first failure, with the way named in
// front: the streams alone, a block with the body in place, and a block whose body travels in the
// streams.
std::string fields_round_trip(mc2::FieldsProgram f, const std::string& text) {
  const auto p = program(f);
  const Bytes data(text.begin(), text.end());
  std::string error = stream_round_trip(11, *p, data);
  if (!error.empty()) return "streams: " + error;
  error = block_round_trip(11, ProgWriter().Byte(0).FieldsBody(f).Written(), *p, data);
  if (!error.empty()) return "block: " + error;
  // The body carried in the region's first two streams.
  auto carried = std::make_shared<mc2::FieldsProgram>(*p);
  // Version 1 needs the body as two parts, bytes and strings, which the forward puts in front of
  // the columns. The block's own body is then just the byte 1.
  carried->version = 1;
  Bytes b, s;
  SplitFieldsBody(f, b, s);
  carried->prog_bytes.assign(b.begin(), b.end());
  carried->prog_strings.assign(s.begin(), s.end());
  error = block_round_trip(11, {1}, *carried, data);
  return error.empty() ? "" : "version 1: " + error;
}

TEST(Mc2FieldsForward, SplittingAndMessages) {
  mc2::FieldsProgram f = json_fields();
  f.records = 4;
  EXPECT_EQ(fields_error(f, json_records(4, false)), "");
  // Without flag 1 the separator stands only between records, so a line feed after the last one is
  // left over and the text is refused.
  EXPECT_EQ(fields_error(f, json_records(4, true)), "fields: the region does not parse");
  EXPECT_EQ(fields_error(f, " " + json_records(4, false)), "fields: the region does not parse");
  // Three records split without trouble, but the program promises four; this is a separate check
  // made after the splitting.
  EXPECT_EQ(fields_error(f, json_records(3, false)), "fields: record count");
  f.flags = 1;  // the separator after the last record too
  EXPECT_EQ(fields_error(f, json_records(4, true)), "");
  EXPECT_EQ(fields_error(f, json_records(4, false)), "fields: the region does not parse");
  mc2::FieldsProgram empty_separator = f;
  empty_separator.terminator = "";
  // The program still asks for four records and the text has one, yet the message is about
  // parsing: an empty separator is refused before records are counted.
  EXPECT_EQ(fields_error(empty_separator, "{\"id\": 1, \"name\": \"a\"}"), "fields: the region does not parse");

  mc2::FieldsProgram one = json_fields();
  one.records = 1;
  struct Case {
    const char* text;
    const char* error;
  };
  // Each row breaks one step of the mapping. 07 would print back as 7, and this column takes no
  // exceptions. Swapped fields, a missing field and a wider separator all leave the fields known
  // but match no template, while "nom" fails earlier, as an unknown field. "ok" with false matches
  // the constant's tags but not its value.
  const Case cases[] = {
      {"{\"id\": 7, \"name\": \"a\"}", ""},
      {"{\"id\": 07, \"name\": \"a\"}", "fields: a value does not parse"},
      {"{\"name\": \"a\", \"id\": 7}", "fields: unknown template"},
      {"{\"id\": 7}", "fields: unknown template"},
      {"{\"id\": 7, \"nom\": \"a\"}", "fields: unknown field"},
      {"{\"id\": 7, \"name\": \"a\", \"ok\": false}", "fields: a constant field differs"},
      {"{\"id\": 7,  \"name\": \"a\"}", "fields: unknown template"},  // another separator
      {"<r><id>7</id></r>", "fields: unknown wrapper"},
  };
  for (const Case& c : cases) EXPECT_EQ(fields_error(one, c.text), c.error) << c.text;
  mc2::FieldsProgram reordered = one;
  // Class 0 holds the template ids, which tell what the other classes contain, so an order that
  // puts class 1 first is refused.
  reordered.program.class_order = {1, 0};
  EXPECT_EQ(fields_error(reordered, "{\"id\": 7, \"name\": \"a\"}"), "fields: class 0 must be decoded first");
  // A template naming class 1 without the field of its second column.
  mc2::FieldsProgram missing = one;
  missing.templates = {{0, "", {0}}};
  EXPECT_EQ(fields_error(missing, "{\"id\": 7}"), "fields: a class has missing values");
  mc2::CheckedVector<uint8_t> out;
  EXPECT_EQ(ErrorOf([&] { mc2::KindWriterById(11).Write(*program(one), out); }),
            "fields programs are written by discovery (the body bytes are kept in the region)");
  auto unparsed = std::make_shared<mc2::FieldsProgram>();
  unparsed->version = 1;
  EXPECT_EQ(ErrorOf([&] { forward_streams(11, *unparsed, {'{', '}'}); }), "fields: forward needs the program");
}

TEST(Mc2FieldsForward, RepeatedTagsAndExceptions) {
  // Two fields with the same tags: the first and second dictionary entries.
  mc2::FieldsProgram f;
  f.wrappers = {{0, "r", ""}};
  // The tags are the same, so only the count within a record tells the fields apart: the first <v>
  // goes to column 0 of class 1 and the second to column 1.
  f.fields = {Field(0, "v", "", 1, 0), Field(0, "v", "", 1, 1)};
  f.templates = {{0, "", {0, 1}}};
  f.program =
      ProgramOf({Structured({SlotItem(NumberSlot())}), Structured({SlotItem(TokenSlot()), SlotItem(TokenSlot())})});
  f.records = 1;
  EXPECT_EQ(fields_round_trip(f, "<r><v>a</v><v>b</v></r>"), "");
  // The third <v> has no dictionary entry left.
  EXPECT_EQ(fields_error(f, "<r><v>a</v><v>b</v><v>c</v></r>"), "fields: field repeated more often than the dictionary has");
  // A number column with exceptions: texts that do not print back, and one
  // longer than 192 bytes, travel verbatim.
  mc2::Slot with_exceptions = NumberSlot();
  with_exceptions.exceptions = true;
  mc2::FieldsProgram g = json_fields(with_exceptions);
  // 007 reads as 7 and would print without its zeros. The 200 nines are over the length limit for
  // a number.
  const std::string text = "{\"id\": 1, \"name\": \"a\"}\n{\"id\": 007, \"name\": \"b\"}\n{\"id\": " +
                           std::string(200, '9') + ", \"name\": \"c\"}";
  g.records = 3;
  EXPECT_EQ(fields_round_trip(g, text), "");
  const auto p = program(g);
  const Streams streams = forward_streams(11, *p, Bytes(text.begin(), text.end()));
  // Class 0's template ids, then class 1: the ids (1, 1 repeated twice) and
  // their exception rows 1 and 2.
  EXPECT_EQ(streams[0], (CheckedVector<long>{1, 1, 1}));
  // Rows 1 and 2 have no number of their own and repeat the 1 of row 0, which keeps the column at
  // one value a row.
  EXPECT_EQ(streams[1], (CheckedVector<long>{1, 1, 1}));
  // Exception rows are coded as steps from the one before, starting at 0: row 1 gives 1, and row 2
  // gives 2 - 1 = 1.
  EXPECT_EQ(streams[2], (CheckedVector<long>{1, 1}));
}

TEST(Mc2FieldsForward, RecordSyntaxesRoundTrip) {
  mc2::FieldsProgram json = json_fields();
  json.records = 500;
  EXPECT_EQ(fields_round_trip(json, json_records(500, false)), "");

  // Element records in gap mode: the gaps (line feeds, an indented "<" that
  // starts no record, trailing text) form class 0's token column.
  mc2::FieldsProgram xml;
  // Flag 2 selects gap mode, where the text after each record is stored instead of one fixed
  // separator, so no terminator is set.
  xml.flags = 2;
  xml.wrappers = {{0, "row", ""}};
  // The tag is missing from some records, so it has class 2 to itself. Columns of one class must
  // have the same number of rows, and in class 1 it would leave holes.
  xml.fields = {Field(0, "id", "", 1, 0), Field(0, "price", "", 1, 1), Field(0, "tag", "", 2, 0)};
  xml.templates = {{0, "", {0, 1}}, {0, "", {0, 1, 2}}};
  mc2::Slot price = NumberSlot(1, 2);
  price.lead_zero = true;
  xml.program = ProgramOf({Structured({SlotItem(NumberSlot()), SlotItem(TokenSlot())}),
                           Structured({SlotItem(NumberSlot()), SlotItem(price)}), Structured({SlotItem(TokenSlot())})});
  std::string rows;
  for (int i = 0; i < 300; ++i) {
    // The decimals run from 10 to 99, so there are always two digits. Record 0 costs 0.10, the
    // case with a lone zero before the point. Every fourth record has no tag, which gives 75
    // records of template 0 and 225 of template 1.
    rows += "<row><id>" + std::to_string(i) + "</id><price>" + std::to_string(i * 3) + "." +
            std::to_string(10 + i % 90) + "</price>" + (i % 4 ? "<tag>t" + std::to_string(i % 3) + "</tag>" : "") +
            "</row>" + (i % 50 == 0 ? "\n  <not a record\n" : "\n");
  }
  rows += "</table>";
  xml.records = 300;
  EXPECT_EQ(fields_round_trip(xml, rows), "");

  // Attribute records; the separator after every record.
  mc2::FieldsProgram attrs;
  attrs.flags = 1;
  attrs.terminator = "\r\n";
  attrs.wrappers = {{1, "<item", "/>"}};
  // The blank before an attribute belongs to its prefix, which is why the template's separator is
  // empty.
  attrs.fields = {Field(1, " k=\"", "\"", 1, 0), Field(1, " v=\"", "\"", 1, 1)};
  attrs.templates = {{0, "", {0, 1}}};
  mc2::Slot dictionary = TokenSlot();
  // The 200 records share 13 different keys, so the dictionary column meets many repeats.
  dictionary.token_mode = 3;
  attrs.program =
      ProgramOf({Structured({SlotItem(NumberSlot())}), Structured({SlotItem(dictionary), SlotItem(NumberSlot())})});
  std::string items;
  for (int i = 0; i < 200; ++i) {
    items += "<item k=\"key" + std::to_string(i % 13) + "\" v=\"" + std::to_string(i * i) + "\"/>\r\n";
  }
  attrs.records = 200;
  EXPECT_EQ(fields_round_trip(attrs, items), "");
}

TEST(Mc2FieldsForward, RandomBytesRefuseOrRoundTrip) {
  std::mt19937 rng(21);
  mc2::FieldsProgram gaps;
  gaps.flags = 2;
  gaps.wrappers = {{1, "{", "}"}};
  gaps.fields = {Field(1, "\"a\": ", "", 1, 0)};
  // The two templates cover "{}" and a record with "a" alone. Other records that the random bytes
  // may form, such as "{ }" with its wider opening, match no wrapper and are refused.
  gaps.templates = {{0, "", {}}, {0, "", {0}}};
  gaps.program =
      ProgramOf({Structured({SlotItem(NumberSlot()), SlotItem(TokenSlot())}), Structured({SlotItem(TokenSlot())})});
  // At size 2 the text is just "{}", the smallest region with a record in it.
  for (size_t n : {2, 40, 3000}) {
    std::string text = "{}";
    while (text.size() < n) {
      const uint32_t r = rng() % 8;
      // Out of eight draws one gives a whole record, one an empty record and one a broken start;
      // the other five add a random byte.
      text += r == 0 ? "{\"a\": 1}" : r == 1 ? "{}" : r == 2 ? "{\"a\"" : std::string(1, static_cast<char>(rng()));
    }
    CheckedVector<mc2::FieldsRecord> records;
    CheckedVector<std::string_view> spans;
    mc2::ScanFieldsRecords(reinterpret_cast<const uint8_t*>(text.data()), text.size(), records, spans, 0, 0);
    // The bytes decide how many records there are, so the count comes from the scanner. A wrong
    // count would have the text refused for that reason alone.
    gaps.records = records.size();
    // Records whose "a" is no plain token (a line feed, say) may be refused;
    // whatever is taken comes back.
    const std::string refused = fields_error(gaps, text);
    if (refused.empty()) {
      EXPECT_EQ(fields_round_trip(gaps, text), "") << n;
    }
  }
}

}  // namespace
