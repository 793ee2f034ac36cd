// \file
// \brief The PNG reader: see png_icon.hpp.  Checks every length against
// what is left before reading, refuses images above 4096 x 4096 and checks
// that the image data inflates to exactly the size its header implies.
#include "gui/window/png_icon.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kzel::gui {
namespace {

// Turns PNG bytes from an SDL stream into an RGBA32 surface. LoadPngIo copies the whole stream
// into memory, ParseChunks checks the signature, takes the header fields and joins the IDAT
// chunks, and Decode inflates the result, has Unfilter undo the row filters in place and copies
// the pixels out. Each stage relies on the checks of the one before, so their order matters. A
// failing stage sets the SDL error, and the caller gets null.
constexpr uint32_t kMaxSide = 4096;

// The bytes are widened to uint32_t before the shift, because a plain uint8_t would become an int
// and a top byte of 128 or more would reach its sign bit. Bytes 0, 0, 1, 0 give 256.
uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::vector<uint8_t> ReadAll(SDL_IOStream* src) {
  std::vector<uint8_t> bytes;
  uint8_t buffer[16384];
  // SDL_ReadIO returns 0 both at the end and on an error, so either ends the loop with the bytes
  // read so far, and ParseChunks judges whether they are enough.
  size_t n;
  while ((n = SDL_ReadIO(src, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

struct PngImage {
  uint32_t width = 0, height = 0;
  int channels = 0;           ///< 3 (RGB) or 4 (RGBA)
  std::vector<uint8_t> idat;  ///< the image data chunks joined
};

bool ParseChunks(const std::vector<uint8_t>& png, PngImage* image) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return SDL_SetError("not a PNG image");
  size_t at = 8;
  bool header = false;
  // A chunk takes 12 bytes besides its data: length, type and checksum. The subtraction cannot
  // wrap, since at starts at 8 with at least 8 bytes present and moves only over chunks found to
  // fit.
  while (png.size() - at >= 12) {
    const uint32_t length = BigEndian32(&png[at]);
    const uint8_t* type = &png[at + 4];
    // Compared with what is left rather than as at + length, so a huge length cannot overflow the
    // sum. SDL_SetError returns false, which makes this one statement record the reason and fail.
    if (length > png.size() - at - 12) return SDL_SetError("PNG chunk runs past the end");
    const uint8_t* data = &png[at + 8];
    // The length of 13 is what allows reading up to data[12] below. An IHDR of another length is
    // passed over like an unknown chunk, and the missing header is reported after the loop.
    if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
      image->width = BigEndian32(data);
      image->height = BigEndian32(data + 4);
      const uint8_t depth = data[8], color = data[9], interlace = data[12];
      if (depth != 8 || (color != 2 && color != 6) || interlace != 0 || data[10] != 0 || data[11] != 0)
        return SDL_SetError("PNG format not supported (8-bit RGB or RGBA, not interlaced)");
      // The limit also bounds the buffer Decode allocates: at most 4096 rows of 16385 bytes, about
      // 64 MiB.
      if (image->width == 0 || image->height == 0 || image->width > kMaxSide || image->height > kMaxSide)
        return SDL_SetError("PNG image size out of range");
      image->channels = color == 6 ? 4 : 3;
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      image->idat.insert(image->idat.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + size_t{length};
  }
  if (!header || image->idat.empty()) return SDL_SetError("PNG image has no header or data");
  return true;
}

// Picks whichever of left, up and upper left is nearest to a + b - c, ties going to a, then b. For
// 10, 20 and 15 the estimate is 15, so c is returned. The sum is kept in int because it can range
// from -255 to 510.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes the per-row filters in place; rows are 1 + stride bytes.
bool Unfilter(std::vector<uint8_t>& raw, size_t stride, uint32_t height, int bpp) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = &raw[y * (stride + 1)];
    const uint8_t filter = row[0];
    uint8_t* px = row + 1;
    const uint8_t* up = y > 0 ? px - (stride + 1) : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // The left neighbour is the same channel one pixel back. It and the row above are already
      // unfiltered, because the work goes left to right and top to bottom; neighbours outside the
      // image count as 0.
      const int a = i >= static_cast<size_t>(bpp) ? px[i - bpp] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= static_cast<size_t>(bpp) ? up[i - bpp] : 0;
      switch (filter) {
        case 0: break;
        // The cast wraps the sum modulo 256, as the filters need: 200 + 100 gives 44.
        case 1: px[i] = static_cast<uint8_t>(px[i] + a); break;
        case 2: px[i] = static_cast<uint8_t>(px[i] + b); break;
        case 3: px[i] = static_cast<uint8_t>(px[i] + (a + b) / 2); break;
        case 4: px[i] = static_cast<uint8_t>(px[i] + Paeth(a, b, c)); break;
        default: return SDL_SetError("PNG row filter %d unknown", filter);
      }
    }
  }
  return true;
}

SDL_Surface* Decode(const std::vector<uint8_t>& png) {
  PngImage image;
  if (!ParseChunks(png, &image)) return nullptr;
  const size_t stride = size_t{image.width} * image.channels;
  std::vector<uint8_t> raw((stride + 1) * image.height);
  uLongf length = raw.size();
  // uncompress fails when the data would overrun the buffer, but succeeds with a smaller length
  // when there is too little, hence the second test.
  if (uncompress(raw.data(), &length, image.idat.data(), image.idat.size()) != Z_OK || length != raw.size()) {
    SDL_SetError("PNG image data is damaged");
    return nullptr;
  }
  if (!Unfilter(raw, stride, image.height, image.channels)) return nullptr;
  SDL_Surface* surface = SDL_CreateSurface(static_cast<int>(image.width), static_cast<int>(image.height),
                                           SDL_PIXELFORMAT_RGBA32);
  if (!surface) return nullptr;
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    // Rows are found by the surface's pitch, which may be larger than width times 4.
    uint8_t* out = static_cast<uint8_t*>(surface->pixels) + size_t{y} * surface->pitch;
    for (uint32_t x = 0; x < image.width; ++x, in += image.channels, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = image.channels == 4 ? in[3] : 255;
    }
  }
  return surface;
}

}  // namespace

SDL_Surface* LoadPngIo(SDL_IOStream* src, bool closeio) {
  if (!src) {
    SDL_SetError("no stream to read a PNG image from");
    return nullptr;
  }
  const std::vector<uint8_t> png = ReadAll(src);
  if (closeio) SDL_CloseIO(src);
  return Decode(png);
}

}  // namespace kzel::gui
