// What the window carries: the icon's PNG reader and the fonts with their
// fallbacks (in a Dear ImGui context without a display).
#include <gtest/gtest.h>
#include <zlib.h>

#include "gui/window/embedded_data.hpp"
#include "gui/window/png_icon.hpp"
#include "gui/window/window_fonts.hpp"
#include "imgui.h"

namespace kzel::gui {
namespace {

// SDL_IOFromConstMem reads the caller's bytes in place, so png has to outlive the call. A surface
// that comes back is the caller's to destroy.
SDL_Surface* LoadBytes(const std::vector<uint8_t>& png) {
  return LoadPngIo(SDL_IOFromConstMem(png.data(), png.size()), true);
}

// Appends v with the highest byte first, the order PNG uses for lengths, sizes and checksums: 2
// becomes 00 00 00 02.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutU32(png, static_cast<uint32_t>(data.size()));
  // The length just written counts the data alone, while the CRC covers type and data but not the
  // length, so the checksummed range starts here.
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutU32(png, static_cast<uint32_t>(crc32(0, &png[start], static_cast<uInt>(png.size() - start))));
}

// A 2 x 2 RGB image whose rows use the Sub and the Paeth filters.
std::vector<uint8_t> TinyPng() {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutU32(header, 2);
  PutU32(header, 2);
  // Bit depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
  // interlacing. With the two sizes this makes the 13 bytes of an IHDR.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Chunk(png, "IHDR", header);
  const uint8_t raw[] = {1, 10, 20, 30, 5, 5, 5,  // Sub: (10,20,30), (15,25,35)
                         4, 1, 1, 1, 1, 1, 1};    // Paeth over the first row
  std::vector<uint8_t> packed(compressBound(sizeof raw));
  uLongf n = packed.size();
  compress(packed.data(), &n, raw, sizeof raw);
  // compressBound gave only an upper limit. Chunk takes its length from the vector, so the unused
  // tail has to go first.
  packed.resize(n);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return png;
}

TEST(WindowIcon, ReadsTheEmbeddedImage) {
  const EmbeddedFile icon = WindowIconData();
  SDL_Surface* surface = LoadPngIo(SDL_IOFromConstMem(icon.data, icon.size), true);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  EXPECT_EQ(surface->w, 64);
  EXPECT_EQ(surface->h, 64);
  const uint8_t* corner = static_cast<const uint8_t*>(surface->pixels);
  EXPECT_EQ(corner[3], 0) << "the icon's corner is transparent";
  SDL_DestroySurface(surface);
}

TEST(WindowIcon, UndoesRowFiltersAndRefusesDamage) {
  const std::vector<uint8_t> png = TinyPng();
  SDL_Surface* surface = LoadBytes(png);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  const uint8_t* row0 = static_cast<const uint8_t*>(surface->pixels);
  // Rows are stepped by pitch, since a surface may pad them beyond width times pixel size.
  const uint8_t* row1 = row0 + surface->pitch;
  EXPECT_EQ(std::vector<uint8_t>(row0, row0 + 8), (std::vector<uint8_t>{10, 20, 30, 255, 15, 25, 35, 255}));
  // Paeth picks the byte above for both pixels. For the second one's red, left 11, above 15 and
  // upper left 10 predict 16, which is nearest to 15, and adding the stored 1 gives 16.
  EXPECT_EQ(std::vector<uint8_t>(row1, row1 + 8), (std::vector<uint8_t>{11, 21, 31, 255, 16, 26, 36, 255}));
  SDL_DestroySurface(surface);

  // The cuts fall inside the signature, inside IHDR, and 20 bytes before the end, which removes
  // the 12-byte IEND, IDAT's CRC and the last 4 bytes of its data.
  for (size_t cut : {size_t{7}, size_t{20}, png.size() - 20}) {
    EXPECT_EQ(LoadBytes(std::vector<uint8_t>(png.begin(), png.begin() + cut)), nullptr) << cut;
  }
  std::vector<uint8_t> huge_length = png;
  // Offset 33 follows the 8-byte signature and the 25-byte IHDR chunk. It is the length's top
  // byte, so the chunk claims over 4 billion bytes.
  huge_length[33] = 0xFF;  // the IDAT chunk's length
  EXPECT_EQ(LoadBytes(huge_length), nullptr);
  EXPECT_EQ(LoadPngIo(nullptr, true), nullptr);
}

TEST(Fonts, FallbacksFillEverySlotFromOnesAlreadyFilled) {
  ImFont* f[6];
  // Made-up addresses serve as fonts because the test only compares the pointers; nothing may
  // dereference them.
  for (int i = 0; i < 6; ++i) f[i] = reinterpret_cast<ImFont*>(0x1000 * (i + 1));
  ImFont* builtin = f[5];
  struct Case {
    FontSlots loaded;
    FontSlots resolved;
  };
  // In the third case the third slot fills the second and fourth, and the fifth takes the first.
  // In the last case a font in the second slot alone is lent to no other.
  const Case cases[] = {
      {{f[0], f[1], f[2], f[3], f[4]}, {f[0], f[1], f[2], f[3], f[4]}},
      {{nullptr, nullptr, nullptr, nullptr, nullptr}, {builtin, builtin, builtin, builtin, builtin}},
      {{f[0], nullptr, f[2], nullptr, nullptr}, {f[0], f[2], f[2], f[2], f[0]}},
      {{f[0], nullptr, nullptr, f[3], f[4]}, {f[0], f[0], f[0], f[3], f[4]}},
      {{nullptr, f[1], nullptr, nullptr, nullptr}, {builtin, f[1], builtin, builtin, builtin}},
  };
  for (const Case& c : cases) {
    FontSlots slots = c.loaded;
    ResolveFontFallbacks(slots, [&] { return builtin; });
    EXPECT_EQ(slots.regular, c.resolved.regular);
    EXPECT_EQ(slots.bold, c.resolved.bold);
    EXPECT_EQ(slots.heading, c.resolved.heading);
    EXPECT_EQ(slots.semibold, c.resolved.semibold);
    EXPECT_EQ(slots.mono, c.resolved.mono);
  }
}

TEST(Fonts, EmbeddedFacesLoadAndGarbageDoesNot) {
  // Loaded fonts belong to the context's atlas, so the context comes first and is destroyed only
  // after the last pointer check.
  ImGui::CreateContext();
  const EmbeddedFile mono = FontMonoData();
  EXPECT_NE(LoadFont(mono.data, mono.data + mono.size, "Inconsolata", 13), nullptr);
  const char garbage[64] = "not a font at all";
  EXPECT_EQ(LoadFont(garbage, garbage + sizeof garbage, "Garbage", 15), nullptr);
  EXPECT_EQ(LoadFont(garbage, garbage, "Empty", 15), nullptr);
  LoadProgramFonts();
  const FontSlots& slots = Fonts();
  for (ImFont* font : {slots.regular, slots.bold, slots.heading, slots.semibold, slots.mono}) {
    EXPECT_NE(font, nullptr);
  }
  EXPECT_NE(slots.regular, slots.bold);
  EXPECT_EQ(ImGui::GetIO().FontDefault, slots.regular);
  ImGui::DestroyContext();
}

}  // namespace
}  // namespace kzel::gui
