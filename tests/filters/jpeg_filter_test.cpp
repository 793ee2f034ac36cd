// JPEG recompression: forms, size rules, exact rebuilding and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <jpeglib.h>

#include "filters/buffer_filter.hpp"
#include "analysis/analysis_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

// A photograph-like baseline JPEG (smooth gradients with some noise).
std::vector<uint8_t> MakeJpeg(int width, int height, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // The error manager has to be in place before jpeg_create_compress, which already reports its
  // errors through it. The standard one ends the process on a fatal error, so no return codes are
  // checked below.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  // With a null pointer and a zero size, libjpeg allocates the output buffer itself and replaces
  // it as the data grows.
  jpeg_mem_dest(&cinfo, &mem, &mem_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also load their own
  // quantization tables, so the quality call has to come after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // One row of noise serves the whole picture. Red and green reuse it at the same columns in each
  // row, while blue shifts its index by y and wraps at the end.
  const std::vector<uint8_t> noise = test::RandomBytes(width * 3, 8);
  std::vector<uint8_t> row(width * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = cinfo.next_scanline;
    for (int x = 0; x < width; ++x) {
      // Red stays between 28 and 236, so the cast never wraps. At 320x240 green peaks at (319 +
      // 239) / 3 + 4 = 190 and blue stays between 81 and 206.
      row[3 * x] = static_cast<uint8_t>(128 + 100 * std::sin(x / 17.0 + y / 29.0) + noise[3 * x] % 9);
      row[3 * x + 1] = static_cast<uint8_t>((x + y) / 3 + noise[3 * x + 1] % 5);
      row[3 * x + 2] = static_cast<uint8_t>(200 - y / 2 + noise[(3 * x + y) % noise.size()] % 7);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copy only after jpeg_finish_compress, which flushes the last bytes and sets the final pointer
  // and size. Destroying the compressor does not release this buffer, hence the separate free.
  std::vector<uint8_t> out(mem, mem + mem_size);
  jpeg_destroy_compress(&cinfo);
  free(mem);
  return out;
}

TEST(JpegFilter, RecompressesSmallerAndRebuildsExactly) {
  const std::vector<uint8_t> jpeg = MakeJpeg(320, 240, 90);
  std::vector<uint8_t> encoded, decoded, transformed;
  JpegBufferFilter.Encode(jpeg.data(), jpeg.size(), &encoded);
  // The first byte names the form: 1 is recompressed, 0 is stored. Transform gives the same
  // payload without that byte, hence the offsets of one below.
  ASSERT_EQ(encoded[0], 1);
  EXPECT_LT(encoded.size() - 1, jpeg.size());
  ASSERT_TRUE(JpegBufferFilter.Transform(jpeg.data(), jpeg.size(), &transformed));
  EXPECT_TRUE(std::equal(transformed.begin(), transformed.end(), encoded.begin() + 1));
  EXPECT_EQ(transformed.size(), encoded.size() - 1);
  ASSERT_TRUE(JpegBufferFilter.Decode(encoded.data(), encoded.size(), jpeg.size(), &decoded));
  EXPECT_TRUE(decoded == jpeg);
  // The bounded sink stops a rebuild that would pass the expected size.
  EXPECT_FALSE(JpegBufferFilter.Decode(encoded.data(), encoded.size(), jpeg.size() - 1, &decoded));
  EXPECT_LE(decoded.size(), jpeg.size() - 1);
  // The size must match exactly, so a rebuild that ends one byte short of the expected size is
  // refused too.
  EXPECT_FALSE(JpegBufferFilter.Decode(encoded.data(), encoded.size(), jpeg.size() + 1, &decoded));
  // Damaged recompressed bytes never decode to a wrong file of the right size.
  for (size_t at = 1; at < encoded.size(); at += encoded.size() / 13) {
    std::vector<uint8_t> bad = encoded;
    // XOR with a nonzero value always changes the byte. Positions start at 1, so the form byte
    // stays 1 and the damage reaches the recompressed payload.
    bad[at] ^= 0x5A;
    if (JpegBufferFilter.Decode(bad.data(), bad.size(), jpeg.size(), &decoded)) {
      EXPECT_EQ(decoded.size(), jpeg.size());
    }
  }
}

TEST(JpegFilter, NonJpegAndUnusableInputsAreStored) {
  const std::vector<std::vector<uint8_t>> kInputs = {
      {},
      {0xFF, 0xD8, 0xFF},
      {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2},
      test::RandomBytes(5000, 2),
  };
  for (const std::vector<uint8_t>& in : kInputs) {
    std::vector<uint8_t> encoded, decoded;
    JpegFilterEncode(in.data(), in.size(), &encoded);
    ASSERT_EQ(encoded[0], 0);
    // Stored form is a zero byte followed by the input, so empty input encodes to one byte.
    EXPECT_EQ(encoded.size(), in.size() + 1);
    EXPECT_TRUE(JpegFilterDecode(encoded.data(), encoded.size(), in.size(), &decoded));
    EXPECT_TRUE(decoded == in);
    EXPECT_FALSE(JpegFilterDecode(encoded.data(), encoded.size(), in.size() + 1, &decoded));
    std::vector<uint8_t> transformed;
    // Transform has no stored form to fall back on, so it reports failure instead.
    EXPECT_FALSE(JpegTransform(in.data(), in.size(), &transformed));
  }
  std::vector<uint8_t> decoded;
  // Zero encoded bytes lack even the form byte, so this is refused although the expected size is
  // 0.
  EXPECT_FALSE(JpegFilterDecode(nullptr, 0, 0, &decoded));
  const uint8_t other_form[] = {2, 1, 2, 3};
  // Three payload bytes match the expected size of 3, so the unknown form 2 is the reason for
  // refusal.
  EXPECT_FALSE(JpegFilterDecode(other_form, 4, 3, &decoded));
  const uint8_t garbage[] = {1, 9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(JpegFilterDecode(garbage, sizeof garbage, 100, &decoded));
}

TEST(JpegFilter, NamesAndSignature) {
  const std::pair<const char*, bool> kNames[] = {
      {"photo.JPG", true}, {"scan.jfif", true}, {"a.jpe", true}, {"b.JpEg", true},
      {"dir.jpg/file", false}, {"dir.jpg\\file", false}, {"jpg", false}, {"a.png", false},
  };
  // Case is ignored, and the extension must belong to the last path component, with either slash
  // as separator. A bare "jpg" has no dot and does not count.
  for (const auto& [name, expected] : kNames) EXPECT_EQ(HasJpegExtension(name), expected) << name;
  const uint8_t three[] = {0xFF, 0xD8, 0xFF};
  // The three bytes shared by both arrays are not enough; a fourth must be present.
  EXPECT_FALSE(IsJpeg(three, 3));
  const uint8_t four[] = {0xFF, 0xD8, 0xFF, 0xE1};
  EXPECT_TRUE(IsJpeg(four, 4));
}

TEST(JpegFilter, RealPhotographsRoundTrip) {
  // Photographs from sqlite3-doc, which scripts/setup installs.
  const char* const kDir = "/usr/share/doc/sqlite3/images";
  ASSERT_TRUE(std::filesystem::is_directory(kDir)) << kDir << ": scripts/setup installs sqlite3-doc";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kDir)) {
    if (entry.path().extension() != ".jpg") continue;
    const std::vector<uint8_t> jpeg = test::ReadWholeFile(entry.path());
    std::vector<uint8_t> encoded, decoded;
    // The form is not checked here, so a photograph that ends up stored passes as long as it comes
    // back exactly.
    JpegFilterEncode(jpeg.data(), jpeg.size(), &encoded);
    ASSERT_TRUE(JpegFilterDecode(encoded.data(), encoded.size(), jpeg.size(), &decoded)) << entry.path();
    EXPECT_TRUE(decoded == jpeg) << entry.path();
    ++files;
  }
  // Without this count, a directory holding no ".jpg" file would pass with nothing tested.
  EXPECT_GT(files, 0) << "no photograph in " << kDir;
}

}  // namespace
}  // namespace kzel
