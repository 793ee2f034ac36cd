// Fields regions: the fields body and its checks, records printed from
// their templates (wrappers, names, values, separators, terminators and gap
// texts), bodies carried in the region, and the messages.
#include <gtest/gtest.h>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/mc2_fields_program.hpp"
#include "mc2/mc2_objects.hpp"
#include "support/mc2_class_builders.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_field_builders.hpp"

namespace {

using namespace mc2test;

// Builds the five-record program shared by the tests. A kind 0 wrapper or field is printed as a
// tag, so "rec" gives <rec> and </rec>, while kind 1 is printed as the raw text given. A template
// holds a wrapper index, a separator and field ids. Flag bit 2 gives each record its own gap text
// in place of the terminator; without it, bit 1 adds a terminator after the last record.
mc2::FieldsProgram example(uint32_t flags) {
  mc2::FieldsProgram f;
  f.records = 5;
  f.terminator = "\n";
  f.flags = flags;
  f.wrappers = {{0, "rec", ""}, {1, "{", "}"}};
  f.fields = {Field(0, "a", "", 1, 0), Field(0, "b", "", 1, 1), Field(1, "\"k\":", "", 2, 0),
              Constant(1, "\"t\":", "", "1")};
  f.templates = {{0, "", {0, 1}}, {1, ",", {2, 3}}, {0, "", {}}, {1, ",", {3}}};
  // Class 0 holds one row per record: the template id and, under flag 2, the gap text as a second
  // slot. Classes 1 and 2 have a row only for records whose template uses them.
  std::vector<mc2::Segment> head = {SlotItem(NumberSlot())};
  if (flags & 2) head.push_back(SlotItem(TokenSlot()));
  f.program = ProgramOf({Structured(head), Structured({SlotItem(NumberSlot()), SlotItem(TokenSlot())}),
                         Structured({SlotItem(NumberSlot())})});
  return f;
}

// Version 0 puts the whole body behind the version byte. For another version the byte stands
// alone, and the body has to come from the region's streams.
Bytes fields_body(const mc2::FieldsProgram& f) {
  ProgWriter w;
  w.Byte(f.version);
  if (f.version == 0) w.FieldsBody(f);
  return w.Written();
}

// Writes the region's streams in decode order: the carried body and its strings first, if any,
// then the slots of classes 0, 1 and 2. Moving a stream would feed a column with another column's
// values.
void example_streams(StreamSetWriter& w, uint32_t flags, bool carried, const mc2::FieldsProgram& f) {
  if (carried) {
    Bytes body, strings;
    SplitFieldsBody(f, body, strings);
    w.Stream(Values(body.begin(), body.end()));
    w.Stream(Values(strings.begin(), strings.end()));
  }
  // Template 0 occurs twice, so class 1 needs two rows (5 with x, 6 with yy). Template 1 occurs
  // once, so class 2 needs one row (42). Templates 2 and 3 read no column, as field 3 is a
  // constant.
  w.Stream({0, 1, 0, 2, 3});
  if (flags & 2) TokenStreams(w, {"\n", " ", "\n\n", "", "."});
  w.Stream({5, 6});
  TokenStreams(w, {"x", "yy"});
  w.Stream({42});
}

TEST(Mc2FieldsInverse, RecordsFromTheirTemplates) {
  for (uint32_t flags = 0; flags < 4; ++flags) {
    for (bool carried : {false, true}) {
      mc2::FieldsProgram f = example(flags);
      StreamSetWriter w;
      example_streams(w, flags, carried, f);
      const bool gaps = flags & 2;
      // The last template has one field: no separator.
      std::string text = "<rec><a>5</a><b>x</b></rec>" + std::string(gaps ? "\n" : "\n") + "{\"k\":42,\"t\":1}" +
                         (gaps ? " " : "\n") + "<rec><a>6</a><b>yy</b></rec>" + (gaps ? "\n\n" : "\n") + "<rec></rec>" +
                         (gaps ? "" : "\n") + "{\"t\":1}" + (gaps ? "." : "");
      // Bit 1 matters only without gaps: in gap mode the text after the last record is its own
      // gap, here ".".
      if (!gaps && (flags & 1)) text += "\n";
      // Set only after the streams are written, so that fields_body now yields the lone version
      // byte and the decoder must take the body from the first two streams.
      if (carried) f.version = 1;
      EXPECT_EQ(DecodeError(SingleRegionBlock(11, fields_body(f), text.size(), w), TextBytes(text)), "")
          << flags << " " << carried;
    }
  }
}

TEST(Mc2FieldsInverse, Messages) {
  struct Case {
    const char* name;
    Values ids;
    // Class 1's number and token columns; both need one row for each use of template 0.
    Values a;
    std::vector<std::string> b;
    uint64_t length;
    const char* error;
  };
  // With flags 0 the last record has no terminator, so this length is exact: one byte less
  // overruns, one byte more leaves the region unfilled.
  const std::string ok_text =
      "<rec><a>5</a><b>x</b></rec>\n{\"k\":42,\"t\":1}\n<rec><a>6</a><b>yy</b></rec>\n<rec></rec>\n{\"t\":1}";
  const Case cases[] = {
      {"fits", {0, 1, 0, 2, 3}, {5, 6}, {"x", "yy"}, ok_text.size(), ""},
      {"template id", {0, 1, 0, 2, 4}, {5, 6}, {"x", "yy"}, ok_text.size(), "fields: bad template id"},
      {"negative template id", {-1, 1, 0, 2, 3}, {5, 6}, {"x", "yy"}, ok_text.size(), "fields: bad template id"},
      {"template ids", {0, 1, 0, 2}, {5, 6}, {"x", "yy"}, ok_text.size(), "fields: template ids"},
      {"column row", {0, 1, 0, 2, 3}, {5}, {"x", "yy"}, ok_text.size(), "fields: column row"},
      {"overrun", {0, 1, 0, 2, 3}, {5, 6}, {"x", "yy"}, ok_text.size() - 1, "fields: output overrun"},
      {"length mismatch", {0, 1, 0, 2, 3}, {5, 6}, {"x", "yy"}, ok_text.size() + 1, "fields: output length mismatch"},
  };
  for (const Case& c : cases) {
    const mc2::FieldsProgram f = example(0);
    StreamSetWriter w;
    w.Stream(c.ids);
    w.Stream(c.a);
    TokenStreams(w, c.b);
    w.Stream({42});
    EXPECT_EQ(CheckDecode(SingleRegionBlock(11, fields_body(f), c.length, w), c.length).message, c.error) << c.name;
  }
  // Gap mode with too few gap texts: the gap column holds a row per record,
  // so its short "len" stream fails while it is decoded.  Class 0 decoded
  // after another class.
  mc2::FieldsProgram gaps = example(2);
  StreamSetWriter g;
  // Template 2 has no fields, so classes 1 and 2 get no rows and their streams are rightly empty.
  // The single gap text for two records is the only fault.
  g.Stream({2, 2});
  TokenStreams(g, {"x"});
  g.empty();
  TokenStreams(g, {});
  g.empty();
  gaps.records = 2;
  EXPECT_EQ(CheckDecode(SingleRegionBlock(11, fields_body(gaps), 30, g), 30).message, "index out of range");
  mc2::FieldsProgram order = example(0);
  // The template ids in class 0 determine how many rows the other classes have, so no other class
  // can be decoded ahead of it.
  order.program.class_order = {1, 0, 2};
  StreamSetWriter o;
  EXPECT_EQ(CheckDecode(SingleRegionBlock(11, fields_body(order), 10, o), 10).message,
            "fields: class 0 must be decoded first");
  // No record, no template: an empty region; a program without templates
  // cannot have records.
  mc2::FieldsProgram empty = example(0);
  empty.records = 0;
  StreamSetWriter e;
  // Empty streams still have to be present for the template ids and for the slots of classes 1 and
  // 2.
  for (int i = 0; i < 5; ++i) e.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(11, fields_body(empty), 0, e), {}), "");
  EXPECT_EQ(CheckDecode(SingleRegionBlock(11, fields_body(empty), 2, e), 2).message, "fields: output length mismatch");
  mc2::FieldsProgram none = example(0);
  none.templates.clear();
  StreamSetWriter n;
  EXPECT_EQ(CheckDecode(SingleRegionBlock(11, fields_body(none), 2, n), 2).message, "fields: bad template id");
  // A record count far beyond anything the block could hold is refused
  // before the row maps are sized.
  mc2::FieldsProgram huge = example(0);
  huge.records = uint64_t{1} << 40;
  StreamSetWriter h;
  EXPECT_EQ(CheckDecode(SingleRegionBlock(11, fields_body(huge), 2, h), 2).message,
            "decode needs more memory than the block allows");
}

TEST(Mc2FieldsProgram, BodyChecksAndDerivedTexts) {
  // Serializes the program and parses it back as kind 11, storing the message in error, which is
  // "" on success. The returned pointer stays null when parsing fails, so check error before using
  // it.
  auto parse = [](const mc2::FieldsProgram& f, std::string* error) {
    const Bytes b = fields_body(f);
    mc2::ProgReader r(b.data(), b.data() + b.size());
    std::shared_ptr<mc2::RegionProgram> p;
    *error = ErrorOf([&] { p = mc2::KindById(11).Parse(r, 0); });
    return std::static_pointer_cast<mc2::FieldsProgram>(p);
  };
  std::string error;
  mc2::FieldsProgram f = example(0);
  // Fields 2, 0, 2, 3 belong to classes 2, 1, 2 and none: template_classes keeps each class once,
  // in order of first use, giving {2, 1}.
  f.templates.push_back({0, "", {2, 0, 2, 3}});
  const auto p = parse(f, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(p->names, (mc2::CheckedVector<std::string>{"<a>", "<b>", "\"k\":", "\"t\":"}));
  EXPECT_EQ(p->suffixes, (mc2::CheckedVector<std::string>{"</a>", "</b>", "", ""}));
  EXPECT_EQ(p->wrap_open, (mc2::CheckedVector<std::string>{"<rec>", "{"}));
  EXPECT_EQ(p->wrap_close, (mc2::CheckedVector<std::string>{"</rec>", "}"}));
  EXPECT_EQ(p->template_classes[4], (mc2::CheckedVector<int32_t>{2, 1}));
  EXPECT_EQ(p->template_classes[2], (mc2::CheckedVector<int32_t>{}));
  EXPECT_EQ(p->template_classes[3], (mc2::CheckedVector<int32_t>{}));  // a constant field adds nothing
  EXPECT_EQ(p->parsed, 1);

  struct Case {
    const char* error;
    void (*mutate)(mc2::FieldsProgram&);
  };
  // Each mutation breaks one rule of an otherwise valid program. Indexes are tested just past
  // their end: wrapper 2 of two, field 4 of four, class 3 of three, slot 2 of class 1's two.
  const Case cases[] = {
      {"fields: bad wrapper", [](mc2::FieldsProgram& f) { f.wrappers[0].kind = 2; }},
      {"fields: bad template wrapper", [](mc2::FieldsProgram& f) { f.templates[0].wrapper = 2; }},
      {"fields: bad template field", [](mc2::FieldsProgram& f) { f.templates[0].field_ids[0] = 4; }},
      {"fields: bad template field", [](mc2::FieldsProgram& f) { f.templates[0].field_ids[0] = -1; }},
      {"fields: class 0 must hold the template id (and the gaps)", [](mc2::FieldsProgram& f) { f.flags = 2; }},
      {"fields: class order",
       [](mc2::FieldsProgram& f) {
         f.program.class_order = {0, 1};
       }},
      {"fields: class order",
       [](mc2::FieldsProgram& f) {
         // The right length is not enough: class 1 is repeated and class 2 is missing.
         f.program.class_order = {0, 1, 1};
       }},
      {"fields: a column class without slots", [](mc2::FieldsProgram& f) { f.program.classes[2].structured = false; }},
      {"fields: op out of range", [](mc2::FieldsProgram& f) { f.program.classes[2].ops[0].index = 1; }},
      {"fields: a literal in a column class",
       [](mc2::FieldsProgram& f) { f.program.classes[2].items.push_back(Lit("x")); }},
      {"fields: format out of range",
       [](mc2::FieldsProgram& f) { f.program.classes[2].items[0].slot.min_decimals = 19; }},
      {"fields: bad column", [](mc2::FieldsProgram& f) { f.fields[0].cls = 0; }},
      {"fields: bad column", [](mc2::FieldsProgram& f) { f.fields[0].cls = 3; }},
      {"fields: bad column", [](mc2::FieldsProgram& f) { f.fields[0].slot = 2; }},
      {"fields: the gaps must be a token column",
       [](mc2::FieldsProgram& f) {
         f.flags = 2;
         // Two slots satisfy the count check for gap mode, so this reaches the check on the second
         // slot's type.
         f.program.classes[0] = Structured({SlotItem(NumberSlot()), SlotItem(NumberSlot())});
       }},
  };
  for (const Case& c : cases) {
    // A fresh program for each case keeps one mutation from hiding the next.
    mc2::FieldsProgram g = example(0);
    c.mutate(g);
    parse(g, &error);
    EXPECT_EQ(error, c.error);
  }
  // A field byte 0x81 is a constant raw-text field; 0x82 is refused; class
  // order {1, 0} passes the reader.
  mc2::FieldsProgram order = example(0);
  // The parser asks only that each class appears once; the rule that class 0 comes first is
  // enforced when the region is decoded.
  order.program.class_order = {1, 0, 2};
  parse(order, &error);
  EXPECT_EQ(error, "");
  Bytes b = fields_body(example(0));
  // Locate the first field byte: version, records, terminator, flags,
  // wrappers (count, kind, "rec", kind, "{", "}"), field count.
  const size_t first_field = 1 + 1 + 2 + 1 + 1 + (1 + 4) + (1 + 2 + 2) + 1;
  // Field "a" is of kind 0 and not constant, so its byte must be 0; this catches a stale offset
  // before the wrong byte is overwritten.
  ASSERT_EQ(b[first_field], 0);
  b[first_field] = 0x82;
  mc2::ProgReader r(b.data(), b.data() + b.size());
  EXPECT_EQ(ErrorOf([&] { mc2::KindById(11).Parse(r, 0); }), "fields: bad field");
  const Bytes v2 = {2};
  mc2::ProgReader r2(v2.data(), v2.data() + 1);
  EXPECT_EQ(ErrorOf([&] { mc2::KindById(11).Parse(r2, 0); }), "fields: unknown version");
}

}  // namespace
