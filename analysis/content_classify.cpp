// \file
// \brief Signature detection, control-byte statistics and the combined
// classifier of a file's head.
//
// The signature rows are tested in a fixed order and the first match
// decides; a row applies only when enough bytes are given for it.  The
// statistics look at no more than sixteen 4096-byte windows.
#include <cstring>

#include "analysis/content_classify.hpp"
#include "base/byte_order.hpp"

namespace kzel {
namespace {

// True when the literal lit (len bytes) stands at offset off of the n bytes.
bool At(const uint8_t* bytes, uint64_t n, uint64_t off, const char* lit, uint64_t len) {
  return off <= n && len <= n - off && std::memcmp(bytes + off, lit, len) == 0;
}

template <size_t N>
bool At(const uint8_t* bytes, uint64_t n, uint64_t off, const char (&lit)[N]) {
  return At(bytes, n, off, lit, N - 1);
}


struct Signature {
  const char* bytes;
  uint8_t length;
  uint8_t kind;  // ContentClass value
};

// Signatures at offset 0 that need nothing but their own bytes, in test order
// between the rows with extra conditions (see MagicClass).
constexpr Signature kExecutableHeads[] = {
    {"MZ", 2, 1},
    {"\x7F" "ELF", 4, 1},
    {"\xFE\xED\xFA\xCE", 4, 1},
    {"\xFE\xED\xFA\xCF", 4, 1},
    {"\xCE\xFA\xED\xFE", 4, 1},
    {"\xCF\xFA\xED\xFE", 4, 1},
    {"\xCA\xFE\xBA\xBE", 4, 1},
    {"\x00" "asm", 4, 1},
    {"dex\n", 4, 1},
};

constexpr Signature kCompressedHeads[] = {
    {"PK\x03\x04", 4, 3},
    {"PK\x05\x06", 4, 3},
    {"7z\xBC\xAF\x27\x1C", 6, 3},
    {"Rar!\x1A\x07", 6, 3},
    {"\x1F\x8B", 2, 3},
    {"BZh", 3, 3},
    {"\xFD" "7zXZ\x00", 6, 3},
    {"\x28\xB5\x2F\xFD", 4, 3},
    {"\x04\x22\x4D\x18", 4, 3},
    {"\xFF\xD8\xFF", 3, 3},
    {"\x89PNG", 4, 3},
    {"GIF87a", 6, 3},
    {"GIF89a", 6, 3},
};

constexpr Signature kContainerHeads[] = {
    {"OggS", 4, 3},
    {"fLaC", 4, 3},
    {"ID3", 3, 3},
    {"\x1A\x45\xDF\xA3", 4, 3},
    {"MSCF", 4, 3},
    {"wOFF", 4, 3},
    {"wOF2", 4, 3},
    {"\x00\x00\x01\xBA", 4, 3},
    {"CWS", 3, 3},
    {"ZWS", 3, 3},
    {"\xED\xAB\xEE\xDB", 4, 3},
};

constexpr Signature kMediaHeads[] = {
    {"II\x2A\x00", 4, 2},
    {"MM\x00\x2A", 4, 2},
};

template <size_t N>
bool MatchHeads(const Signature (&rows)[N], const uint8_t* bytes, uint64_t n, ContentClass* out) {
  for (const Signature& row : rows) {
    if (At(bytes, n, 0, row.bytes, row.length)) {
      *out = static_cast<ContentClass>(row.kind);
      return true;
    }
  }
  return false;
}

// The rows with conditions beyond plain bytes at offset 0, in test order.
bool MatchArArchive(const uint8_t* b, uint64_t n, ContentClass* out) {
  if (At(b, n, 0, "!<arch>\n")) {  // a Debian package is an ar archive
    *out = n >= 21 && At(b, n, 8, "debian-binary") ? ContentClass::kCompressed
                                                   : ContentClass::kExecutable;
    return true;
  }
  return false;
}

bool MatchStreams(const uint8_t* b, uint64_t n, ContentClass* out) {
  const bool riff = n >= 12 && At(b, n, 0, "RIFF");
  if ((riff && At(b, n, 8, "WEBP")) || (riff && At(b, n, 8, "AVI ")) || At(b, n, 4, "ftyp")) {
    *out = ContentClass::kCompressed;
    return true;
  }
  return false;
}

bool MatchLateCompressed(const uint8_t* b, uint64_t n, ContentClass* out) {
  const bool transport = n >= 377 && b[0] == 0x47 && b[188] == 0x47 && b[376] == 0x47;
  const bool pack = n >= 8 && At(b, n, 0, "PACK\x00\x00\x00", 7) && (b[7] == 2 || b[7] == 3);
  const bool zlib = n >= 2 && b[0] == 0x78 && (b[1] == 0x01 || b[1] == 0x9C || b[1] == 0xDA);
  if (transport || pack || zlib) {
    *out = ContentClass::kCompressed;
    return true;
  }
  return false;
}

bool MatchLateMedia(const uint8_t* b, uint64_t n, ContentClass* out) {
  const bool riff_wave = n >= 12 && At(b, n, 0, "RIFF") && At(b, n, 8, "WAVE");
  const bool aiff = n >= 12 && At(b, n, 0, "FORM") && (At(b, n, 8, "AIFF") || At(b, n, 8, "AIFC"));
  const bool dicom = At(b, n, 128, "DICM");
  const bool sqlite = At(b, n, 0, "SQLite format 3\x00", 16);
  const bool au = At(b, n, 0, ".snd");
  const bool psd = At(b, n, 0, "8BPS");
  const bool fits = At(b, n, 0, "SIMPLE  =");
  // A bitmap only when the bytes given are exactly the file its header sizes.
  const bool bmp = n >= 14 && At(b, n, 0, "BM") && LoadLe32(b + 2) == n;
  const bool pnm = n >= 3 && b[0] == 'P' && (b[1] == '4' || b[1] == '5' || b[1] == '6') &&
                   (b[2] == 0x0A || b[2] == ' ');
  if (riff_wave || aiff || dicom || sqlite || au || psd || fits || bmp || pnm) {
    *out = ContentClass::kMedia;
    return true;
  }
  return false;
}

bool IsControlByte(uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

uint64_t CountControl(const uint8_t* bytes, uint64_t n) {
  uint64_t count = 0;
  for (uint64_t i = 0; i < n; ++i) count += IsControlByte(bytes[i]);
  return count;
}

}  // namespace

bool ClassifyByMagic(const uint8_t* b, uint64_t n, ContentClass* out) {
  if (MatchHeads(kExecutableHeads, b, n, out) || MatchArArchive(b, n, out) ||
      MatchHeads(kCompressedHeads, b, n, out) || MatchStreams(b, n, out) ||
      MatchHeads(kContainerHeads, b, n, out) || MatchLateCompressed(b, n, out) ||
      MatchHeads(kMediaHeads, b, n, out) || MatchLateMedia(b, n, out)) {
    return true;
  }
  if (At(b, n, 0, "bplist")) {
    *out = ContentClass::kBinary;
    return true;
  }
  return false;
}

bool LooksLikeText(const uint8_t* bytes, uint64_t n) {
  if (n == 0) return false;
  constexpr uint64_t kWindow = 4096;
  uint64_t control = 0;
  uint64_t sampled = 0;
  if (n <= 65536) {
    control = CountControl(bytes, n);
    sampled = n;
  } else {
    const uint64_t step = (n - kWindow) / 15;
    for (uint64_t k = 0; k < 16; ++k) {
      control += CountControl(bytes + k * step, kWindow);
      sampled += kWindow;
    }
  }
  return 100 * control < sampled;
}

ContentClass ClassifyBytes(const std::string& name, const uint8_t* bytes, uint64_t n,
                           ClassSource* source) {
  ContentClass kind;
  ClassSource how;
  if (ExtensionKind(name, &kind)) {
    how = ClassSource::kExtension;
  } else if (ClassifyByMagic(bytes, n, &kind)) {
    how = ClassSource::kMagic;
  } else {
    how = ClassSource::kScan;
    kind = LooksLikeText(bytes, n) ? ContentClass::kText : ContentClass::kBinary;
  }
  if (source != nullptr) *source = how;
  return kind;
}

}  // namespace kzel
