// Handler data of the x64+unwind filter: classic and compact function
// information made relative and back, the cases it leaves alone, and the
// compressed integers of the compact form.
#include "filters/x64_handler_data.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "x64_test_image.hpp"

namespace kzel {
namespace {

using test::Get32;
using test::X64ImageBuilder;

std::vector<uint8_t> Le32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

// An unwind block with an exception handler: version 1, EHANDLER, one
// code slot (padded), then the handler RVA and the function information.
std::vector<uint8_t> HandlerBlock(uint32_t handler, uint32_t info) {
  std::vector<uint8_t> b = {0x09, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};
  const std::vector<uint8_t> tail = Le32s({handler, info});
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

struct Built {
  std::vector<uint8_t> image;
  PeLayout layout;
  std::vector<FunctionRecord> records;
};

Built Finish(const X64ImageBuilder& b, std::vector<FunctionRecord> records) {
  Built out{b.Build(), {}, std::move(records)};
  EXPECT_TRUE(ParsePeHeaders(&out.layout, out.image.data(), out.image.size()));
  return out;
}

uint32_t At(const Built& b, uint32_t rva) { return Get32(b.image, X64ImageBuilder::FileOffset(rva)); }

// Runs both directions; the forward result is checked by the caller, the
// inverse must give the original back.
std::vector<uint8_t> ForwardAndBack(Built* b) {
  const std::vector<uint8_t> original = b->image;
  ChangeLog log;
  TransformHandlerData(b->image.data(), b->layout, b->records, 1, &log);
  const std::vector<uint8_t> forward = b->image;
  TransformHandlerData(b->image.data(), b->layout, b->records, 0, nullptr);
  EXPECT_EQ(b->image, original);
  std::vector<uint8_t> undone = forward;
  log.Undo(undone.data());
  EXPECT_EQ(undone, original);
  b->image = forward;
  return forward;
}

TEST(X64HandlerData, ClassicFunctionInformation) {
  X64ImageBuilder b;
  const uint32_t code = b.AddCode({0x48, 0x83, 0xEC, 0x28, 0xC3});
  const uint32_t unwind_map = b.AddData(std::vector<uint8_t>(16));           // 2 entries
  const uint32_t try_map = b.AddData(std::vector<uint8_t>(20));              // 1 entry
  const uint32_t ip_map = b.AddData(std::vector<uint8_t>(24));               // 3 entries
  const uint32_t info = b.AddData(Le32s({0x19930522, 2, unwind_map, 1, try_map, 3, ip_map}));
  const uint32_t block = b.AddData(HandlerBlock(0x1234, info));
  Built img = Finish(b, {{code, code + 5, block}, {code, code + 5, block}});  // shared block: once
  ForwardAndBack(&img);
  EXPECT_EQ(At(img, block + 8), 0xC0001234u);  // flagged, classic
  EXPECT_EQ(At(img, block + 12), info);        // classic keeps its RVA
  EXPECT_EQ(At(img, info + 16), 0u);           // try map right after the unwind map
  EXPECT_EQ(At(img, info + 24), 0u);           // IP map right after the try map
  EXPECT_EQ(At(img, info + 8), unwind_map);    // the first table stays absolute
}

struct ClassicCase {
  const char* what;
  uint32_t max_state, unwind_map, try_blocks, try_map, ip_entries, ip_map;
  uint32_t want_try_map, want_ip_map;
};

TEST(X64HandlerData, ClassicVariants) {
  const ClassicCase cases[] = {
      {"no unwind map, no try blocks: only the handler field", 0, 0, 0, 0x5000, 2, 0x6000, 0x5000, 0x6000},
      {"no try blocks: IP map relative to the unwind map's end", 3, 0x5000, 0, 0x7777, 2, 0x5020, 0x7777, 8},
      {"no unwind map: try map as stored, IP map after it", 0, 0, 2, 0x5000, 1, 0x5030, 0x5000, 8},
      {"no IP entries: the IP map field stays", 1, 0x5000, 1, 0x5010, 0, 0x9999, 8, 0x9999},
      {"a try map of 0 ends the walk after its rebase", 1, 0x5000, 1, 0, 1, 0x6000, 0xFFFFAFF8, 0x6000},
  };
  for (const ClassicCase& c : cases) {
    X64ImageBuilder b;
    const uint32_t code = b.AddCode({0xC3});
    const uint32_t info =
        b.AddData(Le32s({0x19930520, c.max_state, c.unwind_map, c.try_blocks, c.try_map, c.ip_entries, c.ip_map}));
    const uint32_t block = b.AddData(HandlerBlock(0x10, info));
    Built img = Finish(b, {{code, code + 1, block}});
    ForwardAndBack(&img);
    EXPECT_EQ(At(img, block + 8), 0xC0000010u) << c.what;
    EXPECT_EQ(At(img, info + 16), c.want_try_map) << c.what;
    EXPECT_EQ(At(img, info + 24), c.want_ip_map) << c.what;
  }
}

TEST(X64HandlerData, CompactFunctionInformation) {
  X64ImageBuilder b;
  const uint32_t code = b.AddCode({0xC3});
  // Header 0x1D: a frame displacement follows (bit 0), a BBT value (bit 2),
  // an unwind map (bit 3) and a try block map (bit 4).
  // Layout: 1D, BBT (2-byte form), UM, TM, IP, displacement (1 byte).
  const uint32_t info = b.AddData(std::vector<uint8_t>(16));
  // Tables right after: unwind map with 2 entries (type 0; type 2 with its
  // action and a value), try map with 1 entry, IP map with 2 entries.
  const uint32_t um = info + 16;
  const std::vector<uint8_t> unwind_map = {0x04, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44, 0x06};
  const uint32_t tm = um + static_cast<uint32_t>(unwind_map.size());
  const std::vector<uint8_t> try_map = {0x02, 0x02, 0x04, 0x06, 0x00, 0x10, 0x00, 0x00};
  const uint32_t ip = tm + static_cast<uint32_t>(try_map.size());
  const std::vector<uint8_t> ip_map = {0x04, 0x10, 0x02, 0x20, 0x06};
  std::vector<uint8_t> bytes = {0x1D, 0x01, 0x01};
  for (uint32_t v : {um, tm, ip}) {
    const std::vector<uint8_t> le = Le32s({v});
    bytes.insert(bytes.end(), le.begin(), le.end());
  }
  bytes.push_back(0x08);
  bytes.insert(bytes.end(), unwind_map.begin(), unwind_map.end());
  bytes.insert(bytes.end(), try_map.begin(), try_map.end());
  bytes.insert(bytes.end(), ip_map.begin(), ip_map.end());
  X64ImageBuilder b2;
  ASSERT_EQ(b2.AddCode({0xC3}), code);
  ASSERT_EQ(b2.AddData(bytes), info);
  const uint32_t block = b2.AddData(HandlerBlock(0x10, info));
  const uint32_t block2 = b2.AddData(HandlerBlock(0x20, info));  // shares the information
  Built img = Finish(b2, {{code, code + 1, block}, {code, code + 1, block2}});
  ForwardAndBack(&img);
  EXPECT_EQ(At(img, block + 8), 0x80000010u);  // flagged, compact
  EXPECT_EQ(At(img, block + 12), info - (block + 16));
  EXPECT_EQ(At(img, block2 + 8), 0x80000020u);
  EXPECT_EQ(At(img, block2 + 12), info - (block2 + 16));
  // Each table is where the one before ends: every RVA becomes 0.
  EXPECT_EQ(At(img, info + 3), 0u);
  EXPECT_EQ(At(img, info + 7), 0u);
  EXPECT_EQ(At(img, info + 11), 0u);
}

TEST(X64HandlerData, LeftAlone) {
  struct Case {
    const char* what;
    uint32_t handler;
    bool info_in_code;
    bool bit7_info;
    uint8_t byte0;
  };
  const Case cases[] = {
      {"handler RVA of 0x40000000", 0x40000000, false, false, 0x09},
      {"handler data in an executable section", 0x10, true, false, 0x09},
      {"compact information with bit 7 set", 0x10, false, true, 0x09},
      {"no handler flag", 0x10, false, false, 0x01},
      {"chained block", 0x10, false, false, 0x29},
      {"version 0", 0x10, false, false, 0x08},
  };
  for (const Case& c : cases) {
    X64ImageBuilder b;
    const uint32_t in_code = b.AddCode({0xC3, 0x80, 0, 0, 0});
    const uint32_t data = b.AddData({static_cast<uint8_t>(c.bit7_info ? 0x80 : 0x00), 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint8_t> block = HandlerBlock(c.handler, c.info_in_code ? in_code + 1 : data);
    block[0] = c.byte0;
    const uint32_t at = b.AddData(block);
    Built img = Finish(b, {{in_code, in_code + 1, at}});
    const std::vector<uint8_t> original = img.image;
    TransformHandlerData(img.image.data(), img.layout, img.records, 1, nullptr);
    EXPECT_EQ(img.image, original) << c.what;
    TransformHandlerData(img.image.data(), img.layout, img.records, 0, nullptr);
    EXPECT_EQ(img.image, original) << c.what;
  }
}

TEST(X64HandlerData, TableCountLimitStopsBothDirectionsAlike) {
  // An IP-to-state table that claims 1,000,001 entries: its field is
  // rebased, then the walk of the record stops; the inverse stops there too.
  X64ImageBuilder b;
  const uint32_t code = b.AddCode({0xC3});
  const uint32_t info = b.AddData(std::vector<uint8_t>(5));
  const uint32_t ip = info + 5;
  std::vector<uint8_t> bytes = {0x00};
  const std::vector<uint8_t> le = Le32s({ip});
  bytes.insert(bytes.end(), le.begin(), le.end());
  const std::vector<uint8_t> count = {0x0F, 0x41, 0x42, 0x0F, 0x00};  // 5-byte form: 1,000,001
  bytes.insert(bytes.end(), count.begin(), count.end());
  X64ImageBuilder b2;
  b2.AddCode({0xC3});
  ASSERT_EQ(b2.AddData(bytes), info);
  const uint32_t block = b2.AddData(HandlerBlock(0x10, info));
  Built img = Finish(b2, {{code, code + 1, block}});
  ForwardAndBack(&img);
  EXPECT_EQ(At(img, info + 1), 0u);
}

struct UintCase {
  std::vector<uint8_t> bytes;
  uint32_t used;
  uint32_t value;
};

TEST(X64HandlerData, ReadCompressedUint) {
  const UintCase cases[] = {
      {{0x08}, 1, 4},
      {{0xFE}, 1, 127},
      {{0x05, 0x01}, 2, 0x41},
      {{0x03, 0x00, 0x01}, 3, 0x2000},
      {{0x07, 0x00, 0x00, 0x10}, 4, 0x1000000},
      {{0x0F, 0x78, 0x56, 0x34, 0x12}, 5, 0x12345678},
      {{0x0F, 0x01, 0x02, 0x03}, 0, 0},  // the 5-byte form with 3 more bytes
      {{0x01}, 0, 0},
      {{}, 0, 0},
  };
  for (const UintCase& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(ReadCompressedUint(c.bytes.data(), c.bytes.size(), &value), c.used);
    if (c.used) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(X64HandlerData, RebaseRvaWrapsModulo2To32) {
  std::vector<uint8_t> image = Le32s({0x10});
  ChangeLog log;
  EXPECT_EQ(RebaseRva(image.data(), 0, 0x20, 1, &log), 0x10u);
  EXPECT_EQ(Get32(image, 0), 0xFFFFFFF0u);
  EXPECT_EQ(RebaseRva(image.data(), 0, 0x20, 0, nullptr), 0x10u);
  EXPECT_EQ(Get32(image, 0), 0x10u);
  EXPECT_EQ(log.positions.size(), 1u);
}

}  // namespace
}  // namespace kzel
