// Complete MC2 blocks of every region kind (see mc2_fixture_blocks.hpp).
// Each region is generated as records of values, printed the way its kind
// prints them, and laid out as the streams its inverse takes, in its order.
#include "mc2_fixture_blocks.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "mc2/mc2_fields_program.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/mc2_tuple_program.hpp"
#include "mc2_class_builders.hpp"
#include "mc2_image_forward.hpp"
#include "mc2_program_writer.hpp"

namespace mc2test {

namespace {

// Generates test regions from a seeded random generator and packs them into whole blocks. Each
// part function returns a RegionPart: the kind id, the program body, the bytes the region decodes
// to, and a deferred call that writes its value streams. Assemble makes those calls in region
// order on one shared StreamSetWriter and joins the expected bytes in the same order. Streams
// carry no label here, so their order must follow the program body. The order of the random draws
// shapes the output too, so moving one changes the blocks.
struct RegionPart {
  uint8_t kind = 0;
  Bytes body;
  Bytes expected;
  std::function<void(StreamSetWriter&)> streams;
};

// Builds one block from the parts and keeps what a test compares against. Each region's length is
// the size of its expected bytes, and the block's raw size is their sum. The writer is finished
// only after the last part has written its streams.
FixtureBlock Assemble(const std::string& name, const std::vector<RegionPart>& parts,
                      const std::vector<ExternalSpec>& externals = {}) {
  StreamSetWriter w;
  std::vector<RegionSpec> regions;
  FixtureBlock f;
  f.name = name;
  for (const RegionPart& p : parts) {
    regions.push_back({p.expected.size(), p.kind, p.body});
    f.expected.insert(f.expected.end(), p.expected.begin(), p.expected.end());
    p.streams(w);
  }
  const StreamSections s = w.Finish();
  f.block = BlockBytes(f.expected.size(), ProgramBytes(regions), s, externals);
  // These are the raw contents the external blocks stand for, kept apart so that a decode can be
  // handed them directly.
  f.external[0] = s.external[0];
  f.external[1] = s.external[1];
  return f;
}

const char* const kNames[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy"};

// PrintNumber fills the buffer and returns the length, which bounds the string, so no terminating
// zero is needed. Expected text goes through the slot itself and so has the same digits and
// decimals as the slot prints.
std::string Printed(const mc2::Slot& slot, int64_t v) {
  char buffer[mc2::kMaxNumberText];
  return std::string(buffer, slot.PrintNumber(v, false, buffer));
}

void Append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// A mode-1 token column's streams: a pool of the distinct rows, then each
// row's entry.
void PooledRows(StreamSetWriter& w, const std::vector<std::string>& rows) {
  // The pool keeps the order of first appearance. Rows bob, alice, bob give the pool bob, alice
  // and the entries 0, 1, 0, so the column takes three streams: pool bytes, pool lengths and
  // entries.
  std::vector<std::string> pool;
  Values index;
  for (const std::string& r : rows) {
    auto it = std::find(pool.begin(), pool.end(), r);
    // insert may move the pool's storage, so the iterator is taken from its result; the
    // subtraction below needs a valid one.
    if (it == pool.end()) it = pool.insert(pool.end(), r);
    index.push_back(it - pool.begin());
  }
  TokenStreams(w, pool);
  w.Stream(index);
}

// Keeps the first value and replaces each later one by its difference from the one before: 1000,
// 1001, 1002 becomes 1000, 1, 1. An empty list stays empty, as v[0] is read only inside the loop.
Values Deltas(const Values& v) {
  Values d(v.size());
  for (size_t i = 0; i < v.size(); ++i) d[i] = i == 0 ? v[0] : v[i] - v[i - 1];
  return d;
}

RegionPart RawPart(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  RegionPart p;
  p.kind = 0;
  p.body = {0};
  const std::string words = "the quick brown fox jumps over a lazy dog ";
  // One byte in eight on average is a random value from 0 to 255; the others are letters or spaces
  // from the phrase.
  for (size_t i = 0; i < n; ++i) p.expected.push_back(rng() % 8 ? words[rng() % words.size()] : static_cast<uint8_t>(rng()));
  const Values v(p.expected.begin(), p.expected.end());
  p.streams = [v](StreamSetWriter& w) { w.Stream(v); };
  return p;
}

// Makes n frames of 12 bytes and a tail. Bytes 0-1 hold a little-endian id, 2-5 a float, 6-9 a
// big-endian integer; bytes 10 and 11 belong to no slot and travel as gap streams.
RegionPart RecordPart(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  mc2::FrameProgram f;
  f.kind = 1;
  f.width = 12;
  mc2::FrameSlot id;
  id.offset = 0;
  id.width = 2;
  mc2::SlotStage delta;
  delta.kind = mc2::kSlotDelta;
  id.stages = {delta};
  mc2::FrameSlot real;
  real.offset = 2;
  real.width = 4;
  real.type = 2;
  mc2::SlotStage bits;
  bits.kind = mc2::kSlotBits;
  bits.width = 4;
  real.stages = {bits};
  mc2::FrameSlot big;
  big.offset = 6;
  big.width = 4;
  big.big_endian = 1;
  f.slots = {id, real, big};
  Values ids, reals, bigs, gap10, gap11;
  RegionPart p;
  p.kind = 1;
  p.body = ProgWriter().Kind0(f).Written();
  for (size_t i = 0; i < n; ++i) {
    const uint16_t i16 = static_cast<uint16_t>(1000 + i);
    // Steps of 0.25 from -3 to 21 are exact in a 32-bit float, so the bit patterns don't depend on
    // rounding.
    const float x = static_cast<float>(i % 97) * 0.25f - 3.0f;
    const uint32_t xb = std::bit_cast<uint32_t>(x);
    // The value stays below 65536, so its two leading bytes are zero. For i = 1 it is 7919, stored
    // as 00 00 1E EF.
    const uint32_t b32 = static_cast<uint32_t>(i * 7919 % 65536);
    const uint8_t g10 = 'A' + i % 3, g11 = static_cast<uint8_t>(rng() % 4);
    ids.push_back(i16);
    // The stream takes the float's bit pattern as an unsigned number: -3.0 is 0xC0400000, pushed
    // as 3225419776.
    reals.push_back(xb);
    bigs.push_back(b32);
    gap10.push_back(g10);
    gap11.push_back(g11);
    p.expected.insert(p.expected.end(), {static_cast<uint8_t>(i16), static_cast<uint8_t>(i16 >> 8),
                                         static_cast<uint8_t>(xb), static_cast<uint8_t>(xb >> 8),
                                         static_cast<uint8_t>(xb >> 16), static_cast<uint8_t>(xb >> 24),
                                         static_cast<uint8_t>(b32 >> 24), static_cast<uint8_t>(b32 >> 16),
                                         static_cast<uint8_t>(b32 >> 8), static_cast<uint8_t>(b32), g10, g11});
  }
  // Three bytes are too few for a 12-byte frame, so they form a tail with a stream of its own.
  p.expected.insert(p.expected.end(), {1, 2, 3});
  p.streams = [=](StreamSetWriter& w) {
    // Slots come first in the order of f.slots, then one stream for each gap byte by offset, then
    // the tail. Only the id has a delta stage, so only its values go through Deltas.
    w.Stream(Deltas(ids));
    w.Stream(reals);
    w.Stream(bigs);
    w.Stream(gap10);
    w.Stream(gap11);
    w.Stream({1, 2, 3});
  };
  return p;
}

RegionPart ImagePart(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const size_t width = 256;
  std::vector<int64_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = static_cast<int64_t>(i % width), y = static_cast<int64_t>(i / width);
    // A slope of 13 per column and 7 per row with noise from 0 to 4. The mask keeps each sample
    // within the two bytes written below.
    s[i] = (x * 13 + y * 7 + static_cast<int64_t>(rng() % 5)) & 0xFFFF;
  }
  // The predictor and width given here must equal those put in the program, or the residuals won't
  // fit it. Away from the first row and the mask's wrap, the gradient cancels the slope and leaves
  // residuals from -8 to 8.
  const Values residuals = ImageResiduals(3, s, width);
  mc2::FrameProgram f;
  f.kind = 2;
  f.width = static_cast<int64_t>(width);
  f.sample_bytes = 2;
  f.predictor = 3;
  RegionPart p;
  p.kind = 2;
  p.body = ProgWriter().Kind0(f).Written();
  for (int64_t v : s) p.expected.insert(p.expected.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  // One odd byte after the 2-byte samples, too short to be a sample, so it gets its own stream.
  p.expected.push_back(0x7F);
  p.streams = [residuals](StreamSetWriter& w) {
    w.Stream(residuals);
    w.Stream({0x7F});
  };
  return p;
}

RegionPart Image2Part(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  mc2::Image2Program f;
  f.width = 256;
  f.sample_bytes = 1;
  f.predictor = 4;
  f.edges = {0, 2, 8, 32};
  std::vector<int32_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    // The base value rises by 1 every 8 columns and every 8 rows, which gives flat 8 by 8 patches.
    // One sample in 16 on average gets up to 39 added, so activities differ and several buckets
    // fill.
    s[i] = static_cast<int32_t>(((i % f.width) / 8 + (i / f.width) / 8 + (rng() % 16 == 0 ? rng() % 40 : 0)) & 0xFF);
  }
  const std::vector<Values> buckets = Image2Streams(f, s);
  RegionPart p;
  p.kind = 3;
  p.body = ProgWriter().Image2(f).Written();
  for (int32_t v : s) p.expected.push_back(static_cast<uint8_t>(v));
  p.streams = [buckets](StreamSetWriter& w) {
    // Four edges give five bucket streams, and a bucket without samples still writes its empty
    // stream to keep the count. One more empty stream follows, as the region has no bytes beyond
    // its n samples.
    for (const Values& b : buckets) w.Stream(b);
    w.empty();
  };
  return p;
}

// Lines "<id> user=<name> v=<value> ok", ten to a block, a comment line
// after every block of ten.
RegionPart TextPart(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  mc2::Slot id = NumberSlot();
  mc2::TStage delta;
  id.main_stages = {delta};
  const mc2::Slot value = NumberSlot(5, 2);
  mc2::Slot names_slot = TokenSlot();
  names_slot.token_mode = 1;  // a pool of the names and one entry per line
  mc2::TokenProgram program = ProgramOf(
      {Structured({SlotItem(id), Lit(" user="), SlotItem(names_slot), Lit(" v="), SlotItem(value), Lit(" ok")}),
       RawClass()});
  // Each skeleton is a class, a kind and a count: ten record lines, one comment line, and the n %
  // 10 lines left at the end. For n = 23 the skeleton stream is 0, 1, 0, 1, 2, with the last
  // standing for 3 lines.
  program.skeletons = {{{0, 1, 10}}, {{1, 1, 1}}, {{0, 1, static_cast<int64_t>(n % 10)}}};
  Values ids, values, skel;
  std::vector<std::string> names;
  std::string misc;
  RegionPart p;
  p.kind = 8;
  for (size_t i = 0; i < n; ++i) {
    // Ids rise by 1 to 5 from line to line, so their deltas stay small and positive.
    ids.push_back(static_cast<int64_t>(100000 + 3 * i + rng() % 3));
    names.push_back(kNames[rng() % 10]);
    values.push_back(static_cast<int64_t>(rng() % 20000) - 5000);
    Append(p.expected,
           Printed(id, ids.back()) + " user=" + names.back() + " v=" + Printed(value, values.back()) + " ok\n");
    if (i % 10 == 9) {
      const std::string comment = "# checkpoint " + std::to_string(i / 10) + "\n";
      Append(p.expected, comment);
      // The raw class holds whole lines with their newline, run together into one byte stream.
      misc += comment;
      skel.push_back(0);
      skel.push_back(1);
    }
  }
  // With no lines left over, the third skeleton has a count of 0 and is not named in the stream.
  if (n % 10) skel.push_back(2);
  p.body = ProgWriter().ClassProgram(program).Written();
  p.streams = [=](StreamSetWriter& w) {
    w.Stream(skel);
    // The value streams follow the order of the slots in the record class: id, name, value. The
    // name takes three streams because its slot is in pool mode.
    w.Stream(Deltas(ids));
    PooledRows(w, names);
    w.Stream(values);
    w.Stream(BytesOf(misc));
    w.empty();
  };
  return p;
}

// Records "id=<n>" and "  v=<value>" on two lines, joined into one line of
// the mapped text by the byte 1.
RegionPart NlmapPart(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const mc2::Slot value = NumberSlot(5, 3);
  mc2::NlMapProgram f;
  f.substitute = 1;
  // The space after \x01 also ends the hex escape; a hex digit there would be read as part of it.
  f.program = ProgramOf({Structured({Lit("id="), SlotItem(NumberSlot()), Lit("\x01  v="), SlotItem(value)})});
  f.program.skeletons = {{{0, 1, static_cast<int64_t>(n)}}};
  Values ids, values;
  RegionPart p;
  p.kind = 10;
  for (size_t i = 0; i < n; ++i) {
    ids.push_back(static_cast<int64_t>(i));
    values.push_back(static_cast<int64_t>(rng() % 100000));
    const std::string record = "id=" + std::to_string(i) + "\n  v=" + Printed(value, values.back()) + "\n";
    Append(p.expected, record);
    // Byte 1 replaces the inner newline one for one, so the mapped text is as long as the original
    // and plain record sizes can be summed.
    f.transformed_length += record.size();
  }
  p.body = ProgWriter().Nlmap(f).Written();
  p.streams = [=](StreamSetWriter& w) {
    // A single skeleton covers all n joined lines, so the skeleton stream holds just its number,
    // 0.
    w.Stream({0});
    w.Stream(ids);
    w.Stream(values);
    w.empty();
  };
  return p;
}

// Rows "<id>,"<name>",<value>,<count>" with a raw row every 50th row.
RegionPart TablePart(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const mc2::Slot value = NumberSlot(5, 2);
  mc2::TableProgram t;
  t.version = 0;
  t.rows = n;
  t.columns = 4;
  // Class 0 has the raw and state flags of each row, class 1 one number per column, class 2 the
  // raw rows, and classes 3 to 6 the cells of the four columns. The streams below go through the
  // classes in this order.
  t.program = ProgramOf(
      {Structured({SlotItem(NumberSlot()), SlotItem(NumberSlot())}),
       Structured({SlotItem(NumberSlot()), SlotItem(NumberSlot()), SlotItem(NumberSlot()), SlotItem(NumberSlot())}),
       Structured({SlotItem(TokenSlot())}), Structured({SlotItem(NumberSlot())}), Structured({SlotItem(TokenSlot())}),
       Structured({SlotItem(value)}), Structured({SlotItem(NumberSlot())})});
  Values raw, state, ids, values, counts;
  std::vector<std::string> raw_rows, names;
  RegionPart p;
  p.kind = 12;
  for (size_t k = 0; k < n; ++k) {
    const bool is_raw = k % 50 == 49;
    raw.push_back(is_raw);
    // Only row 0 sets the state flag, so class 1 has one row for the whole table. Row 0 is never
    // raw, since raw rows are 49, 99 and so on.
    state.push_back(k == 0);
    if (is_raw) {
      raw_rows.push_back("# raw row " + std::to_string(k));
      Append(p.expected, raw_rows.back() + "\n");
      // A raw row adds to the two flag streams but to no column. With n = 60 the flags have 60
      // values and each column has 59.
      continue;
    }
    ids.push_back(static_cast<int64_t>(k));
    names.push_back(kNames[rng() % 10]);
    values.push_back(static_cast<int64_t>(rng() % 1000000) - 1000);
    counts.push_back(static_cast<int64_t>(rng() % 100));
    Append(p.expected, std::to_string(k) + ",\"" + names.back() + "\"," + Printed(value, values.back()) + "," +
                           std::to_string(counts.back()) + "\n");
  }
  // TableBody starts at the delimiter, so the byte 0 that leads the region's body is written here.
  p.body = ProgWriter().Byte(0).TableBody(t).Written();
  p.streams = [=](StreamSetWriter& w) {
    w.Stream(raw);
    w.Stream(state);
    // One value for each column; the second column, whose cells are printed in quotes, has 2. An
    // empty table has no class 1 row, so these four streams are then empty.
    for (int64_t s : {1, 2, 1, 1}) w.Stream(n > 0 ? Values{s} : Values{});
    TokenStreams(w, raw_rows);
    w.Stream(ids);
    TokenStreams(w, names);
    w.Stream(values);
    w.Stream(counts);
  };
  return p;
}

// Records {"id":<n>,"name":"<name>","v":<value>} one to a line.
RegionPart FieldsPart(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const mc2::Slot value = NumberSlot(5, 1);
  mc2::FieldsProgram f;
  f.records = n;
  f.terminator = "\n";
  f.flags = 1;
  f.wrappers = {{1, "{", "}"}};
  // The last two numbers of a field are its class and slot. All three values sit in class 1, whose
  // slots follow the order of the fields.
  f.fields = {{1, "\"id\":", "", 0, "", 1, 0}, {1, "\"name\":\"", "\"", 0, "", 1, 1}, {1, "\"v\":", "", 0, "", 1, 2}};
  f.templates = {{0, ",", {0, 1, 2}}};
  f.program = ProgramOf({Structured({SlotItem(NumberSlot())}),
                         Structured({SlotItem(NumberSlot()), SlotItem(TokenSlot()), SlotItem(value)})});
  Values ids, values;
  std::vector<std::string> names;
  RegionPart p;
  p.kind = 11;
  for (size_t i = 0; i < n; ++i) {
    ids.push_back(static_cast<int64_t>(5000 + i));
    names.push_back(kNames[rng() % 10]);
    values.push_back(static_cast<int64_t>(rng() % 200000) - 100000);
    Append(p.expected, "{\"id\":" + std::to_string(ids.back()) + ",\"name\":\"" + names.back() +
                           "\",\"v\":" + Printed(value, values.back()) + "}\n");
  }
  p.body = ProgWriter().Byte(0).FieldsBody(f).Written();
  p.streams = [=](StreamSetWriter& w) {
    // Class 0 gives one number per record. There is a single template, so it is n zeros.
    w.Stream(Values(n, 0));
    w.Stream(ids);
    TokenStreams(w, names);
    w.Stream(values);
  };
  return p;
}

// Records 'T', length, a 2-byte and a 4-byte field, "name=<name>", padded
// to 4 bytes.
RegionPart TuplePart(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  mc2::TupleProgram f;
  f.header_len = 1;
  f.align = 4;
  mc2::TupleSegment bin;
  bin.kind = 0;
  bin.width = 6;
  bin.bin = {{0, 2, 0}, {2, 4, 0}};
  mc2::TupleSegment text;
  text.kind = 2;
  f.segments = {bin, text};
  f.program = ProgramOf({Structured({SlotItem(NumberSlot()), SlotItem(NumberSlot())}),
                         Structured({Lit("name="), SlotItem(TokenSlot())})});
  // ProgramOf has named the classes L0 and L1. Class i goes with segment i, and the names are
  // replaced to match.
  f.program.classes[0].name = "seg0";
  f.program.classes[1].name = "seg1";
  Values headers, pads, lenfix, small, large;
  std::vector<std::string> names;
  RegionPart p;
  p.kind = 9;
  for (size_t i = 0; i < n; ++i) {
    small.push_back(static_cast<int64_t>(i % 65536));
    large.push_back(static_cast<int64_t>(rng() % 1000000));
    names.push_back(kNames[rng() % 10]);
    headers.push_back('T');
    lenfix.push_back(0);
    const std::string text_bytes = "name=" + names.back();
    Bytes body = {static_cast<uint8_t>(small.back()), static_cast<uint8_t>(small.back() >> 8)};
    for (int b = 0; b < 4; ++b) body.push_back(static_cast<uint8_t>(large.back() >> (8 * b)));
    // The text segment has its own length byte in front. For "name=bob" it is 8, the body is 6 + 1
    // + 8 = 15 bytes, and the record with its two leading bytes is 17, padded to 20.
    body.push_back(static_cast<uint8_t>(text_bytes.size()));
    Append(body, text_bytes);
    Bytes record = {'T', static_cast<uint8_t>(body.size())};
    record.insert(record.end(), body.begin(), body.end());
    // Padding is measured from the region's start. Every record ends on a multiple of 4, so the
    // next one starts on one.
    while ((p.expected.size() + record.size()) % 4 != 0) {
      record.push_back(0);
      pads.push_back(0);
    }
    p.expected.insert(p.expected.end(), record.begin(), record.end());
  }
  p.body = ProgWriter().Tuple(f).Written();
  p.streams = [=](StreamSetWriter& w) {
    // The cast is needed because a size_t in a braced list of signed values would be a narrowing
    // error.
    w.Stream({static_cast<int64_t>(n)});
    for (int i = 0; i < 3; ++i) w.empty();  // no raw record
    w.Stream(headers);
    w.Stream(pads);
    w.empty();  // no extension byte
    w.Stream(lenfix);
    // The text segment's streams come before the binary fields, though the binary segment is first
    // in the record.
    TokenStreams(w, names);
    for (int i = 0; i < 3; ++i) w.empty();  // no text exception
    w.Stream(small);
    w.Stream(large);
  };
  return p;
}

}  // namespace

FixtureBlock RawFixture(size_t n, uint64_t seed) { return Assemble("raw", {RawPart(n, seed)}); }
FixtureBlock RecordFixture(size_t n, uint64_t seed) { return Assemble("record", {RecordPart(n, seed)}); }
FixtureBlock ImageFixture(size_t n, uint64_t seed) { return Assemble("image", {ImagePart(n, seed)}); }
FixtureBlock Image2Fixture(size_t n, uint64_t seed) { return Assemble("image2", {Image2Part(n, seed)}); }
FixtureBlock TextFixture(size_t n, uint64_t seed) { return Assemble("text", {TextPart(n, seed)}); }
FixtureBlock NlmapFixture(size_t n, uint64_t seed) { return Assemble("nlmap", {NlmapPart(n, seed)}); }
FixtureBlock TableFixture(size_t n, uint64_t seed) { return Assemble("table", {TablePart(n, seed)}); }
FixtureBlock FieldsFixture(size_t n, uint64_t seed) { return Assemble("fields", {FieldsPart(n, seed)}); }
FixtureBlock TupleFixture(size_t n, uint64_t seed) { return Assemble("tuple", {TuplePart(n, seed)}); }

FixtureBlock MixedFixture(size_t n, uint64_t seed) {
  // Each part gets a seed of its own, so the two raw regions differ. The size n / 2 + 1 keeps the
  // last region non-empty even for n = 0.
  return Assemble("mixed", {RawPart(n, seed), TextPart(n, seed + 1), RecordPart(n, seed + 2), TablePart(n, seed + 3),
                            RawPart(n / 2 + 1, seed + 4)});
}

FixtureBlock ExternalFixture(size_t n, uint64_t seed) {
  RegionPart a = RawPart(n, seed), b = RawPart(n, seed + 1);
  const Values va(a.expected.begin(), a.expected.end()), vb(b.expected.begin(), b.expected.end());
  // Replacing the stream calls moves the values into external slots 0 and 1, while kinds, bodies
  // and expected bytes stay as RawPart made them. The empty packed bytes in the specs make
  // BlockBytes store the contents as they are.
  a.streams = [va](StreamSetWriter& w) { w.External(0, 1, 1, va); };
  b.streams = [vb](StreamSetWriter& w) { w.External(1, 4, 2, vb); };
  return Assemble("external", {a, b}, {{0, 0, {}}, {1, 0, {}}});
}

FixtureRegion MakeFixtureRegion(const std::string& kind, size_t n, uint64_t seed) {
  const std::pair<const char*, RegionPart (*)(size_t, uint64_t)> parts[] = {
      {"raw", RawPart},     {"record", RecordPart}, {"image", ImagePart},   {"image2", Image2Part}, {"text", TextPart},
      {"nlmap", NlmapPart}, {"table", TablePart},   {"fields", FieldsPart}, {"tuple", TuplePart}};
  for (const auto& [name, part] : parts) {
    if (kind != name) continue;
    // The part's stream call is dropped here, as the caller codes the region's bytes in its own
    // way.
    RegionPart p = part(n, seed);
    return {p.kind, std::move(p.body), std::move(p.expected)};
  }
  // "mixed" and "external" end here too, since they are no single region. The exception is a
  // logic_error, which ErrorOf does not catch.
  throw std::invalid_argument("no fixture region of kind " + kind);
}

std::vector<FixtureBlock> SmallFixtures() {
  // The sizes reach the special cases: 23 lines leave a partial group of 3, 60 rows include the
  // raw row 49, 300 samples end inside the second image row, and 700 reach a third row, which has
  // two rows above it.
  return {RawFixture(60, 1),  RecordFixture(9, 2),  ImageFixture(300, 3),   Image2Fixture(700, 4),
          TextFixture(23, 5), NlmapFixture(7, 6),   TableFixture(60, 7),    FieldsFixture(8, 8),
          TupleFixture(9, 9), MixedFixture(12, 10), ExternalFixture(40, 11)};
}

}  // namespace mc2test
