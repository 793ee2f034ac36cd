// Reference blocks written by the encoder: every committed block decodes
// to its committed bytes, and encoding those bytes under the same program
// gives the same block again (the packer's choices are part of what an
// archive holds, so they change only on purpose).  With
// KZEL_MC2_WRITE_ENCODED=1 the test writes the files anew instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <random>

#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "../encoder/sample_sources.hpp"
#include "support/test_data.hpp"

namespace {

using mc2::CheckedVector;
using Bytes = CheckedVector<uint8_t>;

// Paths are built by plain string concatenation, so the trailing slash has to stay.
const std::string kData = std::string(KZEL_TEST_DATA) + "/mc2/data/";

// A file that cannot be opened reads as empty, which is why the test asserts that the block is not
// empty before decoding it.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Replaces existing content but creates no directories, so mc2/data/encoded must already exist
// when rewriting.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets only the kind and width; parameters such as step, istep and ioffset are filled in by the
// caller on the returned copy.
mc2::SlotStage stage(int32_t kind, int32_t width = 0) {
  mc2::SlotStage s;
  s.kind = kind;
  s.width = width;
  return s;
}

mc2::FrameSlot slot(int64_t offset, int32_t width, int32_t type, int32_t be, CheckedVector<mc2::SlotStage> stages) {
  mc2::FrameSlot s;
  s.offset = offset, s.width = width, s.type = type, s.big_endian = be, s.stages = std::move(stages);
  return s;
}

// The program is built from a length because the test calls it both for fresh input and for the
// committed bytes; the same length must give the same program, or the blocks would differ.
struct Reference {
  const char* name;
  Bytes (*input)();
  mc2::RegionList (*program)(size_t length);
};

// A 6-byte header and 3000 records of 20 bytes, 60006 bytes in all. The fixed seed makes every run
// produce the same bytes, and bytes 15 to 19 of each record stay zero.
Bytes sensor_records() {
  std::mt19937_64 rng(31);
  Bytes out = {'S', 'N', 'S', 'R', 0, 1};
  double level = 1013.25;
  for (uint32_t i = 0; i < 3000; ++i) {
    uint8_t rec[20] = {};
    std::memcpy(rec, &i, 4);
    // The cast to int comes before the subtraction because rng() is unsigned: a draw of 0 must
    // give -4, not wrap. The level so moves by -0.2 to 0.2.
    level += static_cast<double>(static_cast<int>(rng() % 9) - 4) * 0.05;
    std::memcpy(rec + 4, &level, 8);
    const int16_t t = static_cast<int16_t>(200 + rng() % 50);
    // High byte first, to match the big-endian flag of the slot at offset 12.
    rec[12] = static_cast<uint8_t>(t >> 8), rec[13] = static_cast<uint8_t>(t);
    rec[14] = static_cast<uint8_t>(rng() % 4 == 0 ? 7 : 3);
    out.insert(out.end(), rec, rec + 20);
  }
  return out;
}

// Offsets, widths and byte order mirror the records of sensor_records and must change with them.
// The prefix of 6 splits off the header as a raw region, leaving 60000 bytes of records.
mc2::RegionList sensor_program(size_t length) {
  mc2::RecordLayout layout;
  layout.width = 20;
  layout.prefix = 6;
  // The step equals the 0.05 by which the generator moves the level.
  mc2::SlotStage grid = stage(mc2::kSlotGrid, 8);
  grid.step = 0.05;
  mc2::SlotStage intgrid = stage(mc2::kSlotIntgrid);
  intgrid.istep = 1, intgrid.ioffset = 0;
  layout.slots = {slot(0, 4, 0, 0, {stage(mc2::kSlotDelta)}), slot(4, 8, 2, 0, {grid, stage(mc2::kSlotDelta)}),
                  slot(12, 2, 1, 1, {intgrid}), slot(14, 1, 0, 0, {stage(mc2::kSlotPool)})};
  mc2::RegionList p;
  mc2::MakeRecordProg(p, layout, length);
  return p;
}

Bytes terrain_corner() {
  const Bytes terrain = mc2test::png16_samples(kData + "terrain16.png");
  Bytes out;
  // A full row is 1024 bytes (512 samples); its first 256 bytes are 128 samples, so 64 rows give
  // 16384 bytes.
  for (size_t y = 0; y < 64; ++y) out.insert(out.end(), terrain.begin() + y * 1024, terrain.begin() + y * 1024 + 256);
  return out;
}

// The width of 128 samples must match the 256-byte rows cut by terrain_corner. Predictor, flags
// and edges are fixed here rather than probed, so a change in the image probe does not alter this
// block.
mc2::RegionList terrain_program(size_t length) {
  auto p = std::make_shared<mc2::Image2Program>();
  p->width = 128, p->byte_order = 1, p->predictor = 3, p->flags = 2, p->edges = {0, 40, 200, 900, 4000};
  mc2::Region r;
  r.kind = 3, r.length = static_cast<int64_t>(length), r.program = p;
  return {r};
}

Bytes audio_frames() { return mc2test::wav_like(4000, 33); }

// The first 44 bytes stay raw and the frames take the rest, so the lengths add up to the input's.
// The length must be at least 44, or the unsigned subtraction wraps.
mc2::RegionList audio_program(size_t length) {
  mc2::RegionList p = mc2::RawProgram(44);
  mc2::RegionList frames;
  mc2::MakeImageProg(frames, 0, 2, 4, length - 44);
  p.push_back(frames[0]);
  return p;
}

const Reference kReferences[] = {
    {"encoded-record", sensor_records, sensor_program},
    {"encoded-image2", terrain_corner, terrain_program},
    {"encoded-image", audio_frames, audio_program},
};

TEST(Mc2EncodedReferences, DecodeAndEncodeTheSame) {
  // Only the variable's presence counts: any value, even 0, turns rewriting on.
  const bool rewrite = std::getenv("KZEL_MC2_WRITE_ENCODED") != nullptr;
  for (const Reference& ref : kReferences) {
    const std::string base = kData + "encoded/" + ref.name;
    if (rewrite) {
      const Bytes input = ref.input();
      std::vector<uint8_t> block;
      ASSERT_TRUE(
          mc2::EncodeBlockProgram(input.data(), input.size(), ref.program(input.size()), {}, block, nullptr, nullptr));
      write_file(base + ".out", input);
      write_file(base + ".mc2", Bytes(block));
    }
    const Bytes expected = read_file(base + ".out");
    const Bytes block = read_file(base + ".mc2");
    ASSERT_FALSE(block.empty()) << ref.name;
    // The 0xEE filler makes bytes the decoder never wrote show up in the comparison.
    Bytes decoded(expected.size(), 0xEE);
    std::string message;
    EXPECT_TRUE(mc2::CheckDecodeBlock(block.data(), block.size(), decoded.data(), decoded.size(), nullptr, &message))
        << ref.name << ": " << message;
    EXPECT_EQ(decoded, expected) << ref.name;
    std::vector<uint8_t> again;
    // Encodes the committed bytes, not the decoded ones, so this check does not depend on the
    // decoder's result.
    ASSERT_TRUE(mc2::EncodeBlockProgram(expected.data(), expected.size(), ref.program(expected.size()), {}, again,
                                        nullptr, nullptr));
    EXPECT_EQ(Bytes(again), block) << ref.name;
  }
}

}  // namespace
