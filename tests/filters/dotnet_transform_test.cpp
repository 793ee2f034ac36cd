// Embedded-executable filter on small synthetic PE images with CLI
// metadata: round trips, what changes and what must not, the transformed
// flag, and the scan's rules for candidates that are no images.
#include <gtest/gtest.h>

#include <cstring>

#include "coders/zelbin/zelbin_container.hpp"
#include "filters/dotnet_metadata.hpp"
#include "filters/dotnet_transform.hpp"
#include "support/test_support.hpp"

namespace zelbin {
namespace {

using kzel::dotnet_filter_forward;
using kzel::dotnet_filter_inverse;
namespace dotnet = kzel::dotnet;

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(Bytes& b, size_t at, uint32_t v) { Put16(b, at, v), Put16(b, at + 2, v >> 16); }

// File layout: headers up to 0x200, one section (RVA 0x1000) of 0xE00
// bytes: CLI header at 0x1000, method bodies from 0x1048, metadata at
// 0x1100, native code at 0x1800.
constexpr size_t kRaw = 0x200;
constexpr uint32_t kVa = 0x1000;
size_t Off(uint32_t rva) { return rva - kVa + kRaw; }

Bytes BuildImage(uint16_t machine) {
  Bytes b(0x1000, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 60, 0x80);
  b[0x80] = 'P', b[0x81] = 'E';
  Put16(b, 0x84, machine);
  Put16(b, 0x86, 1);    // sections
  Put16(b, 0x94, 240);  // optional header size (PE32+, 16 directories)
  const size_t opt = 0x98;
  Put16(b, opt, 0x20B);
  Put32(b, opt + 108, 16);
  Put32(b, opt + 112 + 8 * 14, kVa);  // CLI header
  Put32(b, opt + 112 + 8 * 14 + 4, 72);
  const size_t sec = opt + 240;
  Put32(b, sec + 8, 0xE00), Put32(b, sec + 12, kVa), Put32(b, sec + 16, 0xE00), Put32(b, sec + 20, kRaw);
  // CLI header: metadata at 0x1100, flags 1 (IL only).
  Put32(b, Off(0x1000), 72);
  Put32(b, Off(0x1000) + 8, 0x1100);
  Put32(b, Off(0x1000) + 12, 0x200);
  Put32(b, Off(0x1000) + 16, 1);
  // Method bodies: tiny (3 bytes of code), fat with an extra section.
  b[Off(0x1048)] = (3 << 2) | 2;
  Put16(b, Off(0x1050), 0x3000 | 0x8 | 3);  // 3-dword header, more sections
  Put32(b, Off(0x1050) + 4, 8);             // code size
  b[Off(0x1064)] = 0x01, b[Off(0x1065)] = 12;  // small extra section of 12 bytes
  b[Off(0x1080)] = (1 << 2) | 2;
  // Metadata root.
  const size_t root = Off(0x1100);
  Put32(b, root, 0x424A5342);
  Put32(b, root + 12, 12);
  std::memcpy(&b[root + 16], "v4.0.30319", 10);
  Put16(b, root + 30, 1);  // one stream
  Put32(b, root + 32, 0x40), Put32(b, root + 36, 0x100);
  std::memcpy(&b[root + 40], "#~", 2);
  const size_t ts = root + 0x40;
  b[ts + 4] = 2;
  const uint64_t valid = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x06) | (1ull << 0x0C);
  for (int i = 0; i < 8; ++i) b[ts + 8 + i] = uint8_t(valid >> (8 * i));
  Put32(b, ts + 24, 1), Put32(b, ts + 28, 2), Put32(b, ts + 32, 3), Put32(b, ts + 36, 3);
  size_t p = ts + 40 + 10;  // after the Module row
  for (uint32_t r = 0; r < 2; ++r, p += 14) Put16(b, p + 10, 1 + r), Put16(b, p + 12, 1 + 2 * r);
  const uint32_t rvas[3] = {0x1048, 0x1050, 0x1080};
  for (uint32_t r = 0; r < 3; ++r, p += 14) Put32(b, p, rvas[r]), Put16(b, p + 12, 1 + r);
  for (uint32_t r = 0; r < 3; ++r, p += 6) Put16(b, p, 0x20 + 7 * r);
  // Native code: calls with small displacements.
  for (size_t at = Off(0x1800); at + 5 < Off(0x1900); at += 7) b[at] = 0xE8, b[at + 1] = uint8_t(at);
  return b;
}

TEST(DotnetTransform, ParsesTheSyntheticImage) {
  const Bytes b = BuildImage(0x8664);
  dotnet::PeImage pe;
  ASSERT_TRUE(dotnet::read_pe_image(b.data(), b.size(), pe));
  EXPECT_EQ(pe.length, 0x1000u);
  dotnet::ClrMetadata md;
  ASSERT_TRUE(dotnet::parse_clr_metadata(b.data(), pe.length, pe, md));
  EXPECT_EQ(md.rows[0x06], 3u);
  EXPECT_EQ(md.tables[0x06].row_size, 14u);
  EXPECT_EQ(dotnet::read_column(b.data(), md, 0x06, 1, 0), 0x1050u);
  EXPECT_EQ(dotnet::read_column(b.data(), md, 0x0C, 2, 0), 0x2Eu);
}

TEST(DotnetTransform, RoundTripsAndChangesColumnsAndNativeCode) {
  for (uint16_t machine : {0x8664, 0x14C}) {
    const Bytes original = BuildImage(machine);
    Bytes b = original;
    dotnet_filter_forward(b.data(), b.size());
    ASSERT_NE(b, original);
    EXPECT_EQ(b[Off(0x1000) + 19] & 0x80, 0x80);  // transformed flag
    const bool native_changed =
        !std::equal(b.begin() + Off(0x1800), b.begin() + Off(0x1900), original.begin() + Off(0x1800));
    EXPECT_EQ(native_changed, machine == 0x8664);
    // Method bodies are never touched.
    EXPECT_TRUE(std::equal(b.begin() + Off(0x1048), b.begin() + Off(0x1090), original.begin() + Off(0x1048)));
    Bytes twice = b;
    dotnet_filter_forward(twice.data(), twice.size());
    EXPECT_EQ(twice, b);
    dotnet_filter_inverse(b.data(), b.size());
    EXPECT_EQ(b, original);
  }
}

TEST(DotnetTransform, ImageMovesBetweenBuffers) {
  const Bytes image = BuildImage(0x8664);
  Bytes first = kzel::test::RandomBytes(1000, 1);
  first.insert(first.end(), image.begin(), image.end());
  dotnet_filter_forward(first.data(), first.size());
  Bytes second = kzel::test::RandomBytes(77, 2);
  second.insert(second.end(), first.begin() + 1000, first.end());
  dotnet_filter_inverse(second.data(), second.size());
  EXPECT_TRUE(std::equal(second.begin() + 77, second.end(), image.begin()));
}

TEST(DotnetTransform, NonImagesStayUnchanged) {
  const Bytes image = BuildImage(0x8664);
  // Fewer than 512 bytes.
  Bytes small(image.begin(), image.begin() + 511);
  const Bytes small_copy = small;
  dotnet_filter_forward(small.data(), small.size());
  EXPECT_EQ(small, small_copy);
  // A section running past the buffer end: no image, but an inner "MZ" is found.
  Bytes cut(image.begin(), image.begin() + 0x300);
  Put32(cut, 0x98 + 240 + 16, 0x100000);  // the outer section's raw size
  cut.insert(cut.end(), image.begin(), image.end());
  Bytes copy = cut;
  dotnet_filter_forward(cut.data(), cut.size());
  EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 0x300), Bytes(copy.begin(), copy.begin() + 0x300));
  EXPECT_NE(cut, copy);  // the inner image was transformed
  dotnet_filter_inverse(cut.data(), cut.size());
  EXPECT_EQ(cut, copy);
  // No metadata: the image is skipped whole.
  Bytes plain = image;
  Put32(plain, Off(0x1100), 0);  // no "BSJB"
  const Bytes plain_copy = plain;
  dotnet_filter_forward(plain.data(), plain.size());
  EXPECT_EQ(plain, plain_copy);
}

TEST(DotnetTransform, RandomDamageNeverEscapesTheBuffer) {
  const Bytes image = BuildImage(0x8664);
  Bytes transformed = image;
  dotnet_filter_forward(transformed.data(), transformed.size());
  const Bytes r = kzel::test::RandomBytes(4000, 3);
  for (int i = 0; i < 2000; ++i) {
    Bytes b = (i & 1) ? transformed : image;
    for (int k = 0; k < 4; ++k) b[r[(i * 4 + k) % r.size()] * 16 % b.size()] = r[(i + k) % r.size()];
    Bytes c = b;
    dotnet_filter_forward(b.data(), b.size());
    dotnet_filter_inverse(c.data(), c.size());
  }
}

TEST(DotnetTransform, ContainerFallsBackWhenTheInverseFails) {
  // A preset transformed flag: the forward skips the image but the inverse
  // would undo it, so the container's check drops the filter.
  Bytes preset = BuildImage(0x8664);
  preset[Off(0x1000) + 19] |= 0x80;
  const Bytes good = BuildImage(0x8664);
  for (const Bytes* in : {static_cast<const Bytes*>(&preset), &good}) {
    ZelBinConfig config;
    config.filter = 3;
    config.codec = 1;
    config.blocks = 1;
    ZelBinMetrics metrics;
    const Bytes packed = zelbin_compress(in->data(), in->size(), metrics, config);
    EXPECT_EQ(packed[5], in == &preset ? 0 : 3);
    EXPECT_EQ(metrics.stages[0].name, in == &preset ? "filter:none" : "filter:dotnet");
    Bytes out(in->size());
    zelbin_decompress_into(packed.data(), packed.size(), out.data(), out.size(), nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(out, *in);
  }
}

}  // namespace
}  // namespace zelbin
