// The block walk and the decoder unit's entries: block headers, external
// blocks, the payload and program checks with their messages, the
// the encoder's state around every decode, the kind registry and the decode
// memory estimates.
#include <gtest/gtest.h>

#include <string>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/mc2.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "mc2/mc2_objects.hpp"
#include "support/mc2_test_encoder.hpp"
#include "support/mc2_block_fixtures.hpp"

namespace {

using namespace mc2test;

// Builds compressed blocks byte by byte and checks what the decode entries make of them, good or
// damaged. A block is a header with its external blocks, then a payload of magic, raw length,
// program length, program, lengths of the bit section and states, and the sections themselves.
// Small helpers and the stream writer assemble these parts, so a test can alter one field and
// leave the rest valid. The shared test encoder's state must survive each decode. The kind
// registry and the memory estimates are tested without decoding.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes eight 32-bit rANS states, high byte first. 2^23 is the lowest state the decoder accepts,
// 2^23 - 1 and 2^31 are refused; the parameter changes the first state only, which is enough to
// damage a block.
Bytes states(uint32_t first = 1u << 23) {
  Bytes s;
  for (int k = 0; k < 8; ++k) {
    const uint32_t v = k == 0 ? first : 1u << 23;
    for (int b = 3; b >= 0; --b) s.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  return s;
}

const Bytes kMagic = {'M', 'C', '2', 0};
// The program magic followed by a region count of zero. Its 5 bytes are the 5 in the {0, 5} pairs,
// whose 0 is the raw length.
const Bytes kEmptyProgram = {'M', 'C', 'P', '2', 0};

// The smallest valid block: no external block, raw 0, no region, empty bit
// section, eight initial states.
Bytes minimal_block() { return cat({{1, 0}, kMagic, {0, 5}, kEmptyProgram, {0, 32}, states()}); }

// A block whose one raw region holds `data`.
Bytes raw_block(const Bytes& data) {
  StreamSetWriter w;
  // All bytes go into one stream, which the single region of kind 0 copies out.
  w.Stream(Values(data.begin(), data.end()));
  return SingleRegionBlock(0, {0}, data.size(), w);
}

TEST(Mc2BlockDecoder, MinimalAndRawBlocksDecode) {
  const Bytes minimal = minimal_block();
  // 2 header bytes, 4 magic, 2 lengths, 5 program, 2 lengths and 32 state bytes.
  EXPECT_EQ(minimal.size(), 47u);
  const DecodeOutcome r = CheckDecode(minimal, 0);
  EXPECT_TRUE(r.ok) << r.message;
  const Bytes data = {'h', 'e', 'l', 'l', 'o', 0, 255};
  EXPECT_EQ(DecodeError(raw_block(data), data), "");
  // Trailing bytes after the last region body are not read.
  StreamSetWriter w;
  w.Stream({1, 2});
  // After the program magic come one region, its length 2, kind 0 and a one-byte body; the three
  // 9s lie behind that body but inside the program length.
  const Bytes trailing = BlockBytes(2, cat({{'M', 'C', 'P', '2', 1, 2, 0, 0}, {9, 9, 9}}), w.Finish());
  EXPECT_EQ(DecodeError(trailing, {1, 2}), "");
}

TEST(Mc2BlockDecoder, HeadersThatAreNoBlockFailWithoutAMessage) {
  // The first byte must be 1 and the second, the number of external blocks, at most 2. Anything
  // else is treated as no block at all, so the message string keeps its old text.
  for (const Bytes& b : {Bytes{}, Bytes{1}, Bytes{2, 0, 0, 0}, Bytes{1, 3, 0, 0}}) {
    uint8_t out[1];
    std::string msg = "kept";
    EXPECT_FALSE(mc2::CheckDecodeBlock(b.data(), b.size(), out, 0, nullptr, &msg));
    EXPECT_EQ(msg, "kept");
    EXPECT_FALSE(mc2::DecodeBlock(b.data(), b.size(), out, 0, TestCodecs()));
  }
}

TEST(Mc2BlockDecoder, EachCheckHasItsMessage) {
  const Bytes payload = cat({kMagic, {0, 5}, kEmptyProgram, {0, 32}, states()});
  // An external entry is slot, codec, raw size, packed size and packed bytes: {0, 5, 1, 1, 7} is
  // slot 0, codec 5, one raw byte packed into the single byte 7. The payload behind it is valid,
  // so an error must come from the entry.
  auto with_ext = [&](Bytes ext) { return cat({{1, 1}, ext, payload}); };
  // Raw contents of both slots, so that a first block passes.
  const Bytes sevens[2] = {{7}, {7}};
  struct Case {
    const char* name;
    Bytes block;
    uint64_t raw;
    const char* error;
    // Set only for rows with two entries, where the first must pass before the second slot number
    // is judged.
    const Bytes* ext = nullptr;
  };
  // Rows follow the layout from front to back. Since decoding stops at the first failed check,
  // everything before the damaged field has to be valid, or a row would report some other message.
  const Case cases[] = {
      {"slot above 1", cat({{1, 1, 2, 0, 1, 1, 7}, payload}), 0, "bad external block slot"},
      {"slots 1 then 0", cat({{1, 2, 1, 0, 1, 1, 7, 0, 0, 1, 1, 7}, payload}), 0, "bad external block slot", sevens},
      {"slots 0 then 0", cat({{1, 2, 0, 0, 1, 1, 7, 0, 0, 1, 1, 7}, payload}), 0, "bad external block slot", sevens},
      {"codec 5", with_ext({0, 5, 1, 1, 7}), 0, "bad external block codec"},
      {"raw size 0", with_ext({0, 0, 0, 0}), 0, "bad external block size"},
      {"packed past the block", cat({{1, 1, 0, 0, 1, 100}}), 0, "bad external block size"},
      {"header cut", Bytes{1, 1, 0}, 0, "truncated"},
      {"no codec for the block", with_ext({0, 1, 1, 1, 7}), 0, "damaged external block"},
      {"short payload", Bytes{1, 0, 'M', 'C', '2'}, 0, "not an MC2 container"},
      {"magic", cat({{1, 0, 'M', 'C', '3', 0}, {0, 5}, kEmptyProgram, {0, 32}, states()}), 0, "not an MC2 container"},
      {"raw length", cat({{1, 0}, kMagic, {1, 5}, kEmptyProgram, {0, 32}, states()}), 0, "length mismatch"},
      {"program past the payload", cat({{1, 0}, kMagic, {0, 100}, kEmptyProgram}), 0, "truncated program"},
      {"program of 3 bytes", cat({{1, 0}, kMagic, {0, 3}, {'M', 'C', 'P'}, {0, 32}, states()}), 0,
       "bad MC2 program magic"},
      {"program magic", cat({{1, 0}, kMagic, {0, 5}, {'M', 'C', 'Q', '2', 0}, {0, 32}, states()}), 0,
       "bad MC2 program magic"},
      {"kind 4", cat({{1, 0}, kMagic, {0, 7}, {'M', 'C', 'P', '2', 1, 0, 4}, {0, 32}, states()}), 0,
       "unknown frame kind 4"},
      {"kind byte missing", cat({{1, 0}, kMagic, {0, 6}, {'M', 'C', 'P', '2', 1, 0}, {0, 32}, states()}), 0,
       "truncated"},
      {"regions one short", cat({{1, 0}, kMagic, {2, 8}, {'M', 'C', 'P', '2', 1, 1, 0, 0}, {0, 32}, states()}), 2,
       "program length mismatch"},
      {"regions one long", cat({{1, 0}, kMagic, {0, 8}, {'M', 'C', 'P', '2', 1, 1, 0, 0}, {0, 32}, states()}), 0,
       "program longer than the block"},
      {"bit section past the payload", cat({{1, 0}, kMagic, {0, 5}, kEmptyProgram, {100, 32}, states()}), 0,
       "truncated streams"},
      {"31 state bytes", cat({{1, 0}, kMagic, {0, 5}, kEmptyProgram, {0, 31}, states()}), 0,
       "truncated rANS states"},
      {"state 2^31", cat({{1, 0}, kMagic, {0, 5}, kEmptyProgram, {0, 32}, states(1u << 31)}), 0, "bad rANS state"},
      {"state below 2^23", cat({{1, 0}, kMagic, {0, 5}, kEmptyProgram, {0, 32}, states((1u << 23) - 1)}), 0,
       "bad rANS state"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckDecode(c.block, c.raw, c.ext).message, c.error) << c.name;
}

TEST(Mc2BlockDecoder, ExternalBlocks) {
  // Raw contents as the encoder made them: the size must match.
  StreamSetWriter w;
  w.External(0, 0, 1, {1, 2, 3});
  // Codec 0 with no packed bytes: the block records only the size, and the contents are handed to
  // the decoder separately.
  const Bytes block = SingleRegionBlock(0, {0}, 3, w, {{0, 0, {}}});
  const Bytes right[2] = {{1, 2, 3}, {}};
  DecodeOutcome r = CheckDecode(block, 3, right);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.out, (Bytes{1, 2, 3}));
  // Two bytes against a recorded size of three.
  const Bytes wrong[2] = {{1, 2}, {}};
  EXPECT_EQ(CheckDecode(block, 3, wrong).message, "external block size");
  // Through a codec: id 1 of the test codecs.
  StreamSetWriter x;
  x.External(1, 0, 1, {7, 8});
  // Codec 1 of the test codecs XORs each byte with 0x5A, and decoding must undo it. DecodeBlock
  // gets no separate contents here, only the codecs.
  const Bytes packed = {7 ^ 0x5A, 8 ^ 0x5A};
  const Bytes coded = SingleRegionBlock(0, {0}, 2, x, {{1, 1, packed}});
  Bytes out(2);
  EXPECT_TRUE(mc2::DecodeBlock(coded.data(), coded.size(), out.data(), 2, TestCodecs()));
  EXPECT_EQ(out, (Bytes{7, 8}));
  // One byte that no stream reads.
  StreamSetWriter y;
  y.External(0, 0, 1, {1});
  mc2test::StreamSections sections = y.Finish();
  // The recorded size grows to 2, but the region's stream still takes one byte. The contents match
  // that size, so only the check for leftover bytes can fail.
  sections.external[0].push_back(9);
  const Bytes unread = BlockBytes(1, ProgramBytes({{1, 0, {0}}}), sections, {{0, 0, {}}});
  const Bytes contents[2] = {{1, 9}, {}};
  EXPECT_EQ(CheckDecode(unread, 1, contents).message, "external blocks not read to their ends");
}

TEST(Mc2BlockDecoder, ExternalSizeCap) {
  // 16 x (raw + 65536) bytes are allowed, one more is not.
  const uint64_t cap = 16 * 65536;
  for (uint64_t size : {cap, cap + 1}) {
    ProgWriter w;
    // One external block in slot 0 with codec 0, the size under test and no packed bytes.
    w.Byte(1).Byte(1).Byte(0).Byte(0).Varint(size).Varint(0);
    w.Raw(cat({kMagic, {0, 5}, kEmptyProgram, {0, 32}, states()}));
    const Bytes contents[2] = {Bytes(size, 0), {}};
    const std::string error = CheckDecode(w.Written(), 0, contents).message;
    // The payload reads no external data, so a size at the cap passes the size check and fails
    // later over its unread bytes. The differing message shows which check refused the block.
    EXPECT_EQ(error, size == cap ? "external blocks not read to their ends" : "bad external block size");
  }
}

TEST(Mc2BlockDecoder, StreamSectionsMustNotOverrun) {
  // The region reads one bit past the bit section: damaged.  Unread bits
  // at the end are fine.
  StreamSetWriter w;
  w.Constant(3, 5);
  mc2test::StreamSections s = w.Finish();
  const Bytes program = ProgramBytes({{3, 0, {0}}});
  EXPECT_EQ(DecodeError(BlockBytes(3, program, s), {5, 5, 5}), "");
  s.bits.push_back(0);
  EXPECT_EQ(DecodeError(BlockBytes(3, program, s), {5, 5, 5}), "");
  // Only the first byte of the bit section stays, and its recorded length shrinks with it, so the
  // stream reads past the end instead of the header being refused.
  s.bits.resize(1);
  EXPECT_EQ(CheckDecode(BlockBytes(3, program, s), 3).message, "damaged streams");
}

TEST(Mc2DecodeEntries, MessagesAndTheEncodersStateLeftAlone) {
  const Bytes bad = cat({{1, 0}, kMagic, {1, 5}, kEmptyProgram, {0, 32}, states()});
  std::string msg = "earlier text";
  uint8_t out[1];
  EXPECT_FALSE(mc2::CheckDecodeBlock(bad.data(), bad.size(), out, 0, nullptr, &msg));
  // The entry replaces the earlier text and puts "check: " in front of the reason. The call below
  // shows that a null message pointer is allowed.
  EXPECT_EQ(msg, "check: length mismatch");
  EXPECT_FALSE(mc2::CheckDecodeBlock(bad.data(), bad.size(), out, 0, nullptr, nullptr));

  // The encoder checks its blocks in the middle of an encode: a decode,
  // good or failing, leaves the encoder's caches and settings as they were.
  mc2test::TestEncoder().Reset();
  // Recognisable values planted in the encoder's cache. They are compared only after one
  // successful and one failing decode, so both ways out must leave them intact.
  mc2test::TestEncoder().table_hints.streams.push_back({42});
  mc2test::TestEncoder().table_hints.ready = true;
  const Bytes good = minimal_block();
  EXPECT_TRUE(mc2::CheckDecodeBlock(good.data(), good.size(), out, 0, nullptr, nullptr));
  // A decode that fails after a stage read its source fields.
  mc2::TokenProgram p;
  p.classes.resize(1);
  mc2::TokenClass& c = p.classes[0];
  c.structured = true;
  mc2::Segment item;
  mc2::TStage source;
  source.type = 19;
  source.src_table = 3;
  item.slot.main_stages.push_back(source);
  c.items.push_back(item);
  c.column_items = {0};
  c.slot_count = 1;
  c.ops = {{1, 0}};
  p.skeletons = {{{0, 1, 1}}};
  p.class_order = {0};
  StreamSetWriter w;
  w.Constant(1, 0);  // skel
  w.Constant(1, 5);  // main
  const Bytes text = SingleRegionBlock(8, ProgWriter().ClassProgram(p).Written(), 2, w);
  EXPECT_EQ(CheckDecode(text, 2).message, "source file 3 missing (pass --src files)");
  EXPECT_TRUE(mc2test::TestEncoder().table_hints.ready);
  EXPECT_EQ(mc2test::TestEncoder().table_hints.streams, (mc2::CheckedVector<mc2::CheckedVector<long>>{{42}}));
  // Removes the planted hints, which would otherwise reach later tests through the shared encoder.
  mc2test::TestEncoder().Reset();
}

TEST(Mc2KindRegistry, NineSingletons) {
  const mc2::Kind& raw = mc2::KindById(0);
  const mc2::Kind& record = mc2::KindById(1);
  const mc2::Kind& image = mc2::KindById(2);
  EXPECT_NE(&raw, &record);
  EXPECT_NE(&record, &image);
  // Raw and record share one type, so it takes the address checks above to show that they are
  // separate objects; name and id tell them apart.
  EXPECT_EQ(typeid(raw), typeid(record));
  EXPECT_STREQ(raw.name, "raw");
  EXPECT_STREQ(record.name, "record");
  EXPECT_STREQ(image.name, "image");
  const std::pair<uint32_t, const char*> names[] = {{3, "image2"}, {8, "text"}, {9, "tuple"},
                                                    {10, "nlmap"}, {11, "fields"}, {12, "table"}};
  for (const auto& [id, name] : names) {
    EXPECT_STREQ(mc2::KindById(id).name, name);
    EXPECT_EQ(mc2::KindById(id).id, id);
  }
  // 4 and 7 are the ends of the gap between image2 and text, 13 is the first id after table, and
  // 255 is the largest one-byte id.
  for (uint32_t id : {4u, 7u, 13u, 255u}) {
    try {
      mc2::KindById(id);
      ADD_FAILURE() << id;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "unknown frame kind " + std::to_string(id));
    }
  }
}

TEST(Mc2DecodeMemory, BaseAndContextMixingEstimates) {
  // The base is 12 bytes per raw byte plus 32 MiB. It stops at UINT64_MAX instead of wrapping,
  // since a wrapped sum would make a huge block look small.
  EXPECT_EQ(mc2::DecodeBlockMemoryBase(0), 33554432u);
  EXPECT_EQ(mc2::DecodeBlockMemoryBase(1000), 12000u + 33554432u);
  EXPECT_EQ(mc2::DecodeBlockMemoryBase(UINT64_MAX), UINT64_MAX);
  const TestCodecs codecs;
  struct Case {
    Bytes block;
    uint64_t raw;
    bool has_cm;
    uint64_t amount;
  };
  // External sizes are limited to 16 x (raw + 65536) before they enter the sum, here 1050176. The
  // four-byte size in the table, 2^28 - 1, is therefore counted as the cap both times it appears,
  // while 0xE8 0x07 is 104 + 7 x 128 = 1000 and is used as it stands.
  const uint64_t cap = 16 * (100 + 65536);
  const Case cases[] = {
      {{1, 1, 0}, 100, false, 0},                                    // 3 bytes
      {{1, 0, 0, 7, 5}, 100, false, 0},                              // no external block
      {{1, 1, 0, 1, 0xE8, 0x07, 2, 9, 9}, 100, false, 0},            // block-sorting
      {{1, 1, 0, 7, 0xE8, 0x07, 2, 3, 4}, 100, true, 1000 + 3004 + 1000},  // its own header
      {{1, 1, 0, 7, 0xFF, 0xFF, 0xFF, 0x7F, 2, 3, 4}, 100, true, cap + 3004 + cap},
      {{1, 1, 0, 7}, 100, true, 6000 + 0},                           // c 0, header 6 0
      {{1, 1, 0, 7, 0xE8, 0x07, 2, 3}, 100, true, 1000 + 6000 + 1000},  // header cut short
      {{1, 2, 0, 0, 10, 10}, 100, true, 10 + 6000 + 100},            // a second block may be one
  };
  for (const Case& c : cases) {
    // Works from the leading bytes alone, so cut blocks still get an answer. If the codec's own
    // header is incomplete, 6 and 0 stand in for its two bytes, giving 6000 where the bytes 3 and
    // 4 give 3004.
    const mc2::CmMemoryEstimate e = mc2::DecodeBlockMemoryEstimate(c.block.data(), c.block.size(), c.raw, codecs);
    EXPECT_EQ(e.has_cm, c.has_cm);
    EXPECT_EQ(e.amount, c.amount);
  }
}

}  // namespace
