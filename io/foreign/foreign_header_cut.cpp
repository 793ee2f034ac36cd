// \file
// \brief A cpio or ar header cut off or damaged: see foreign_header_cut.hpp.
#include "io/foreign/foreign_header_cut.hpp"

#include <array>
#include <cstring>

#include "base/byte_order.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_handle.hpp"

namespace kzel {
namespace {

// How a format's header lies: where it begins (a multiple of align past
// its member's data), its size, and where the length of the name after it
// is told (in digits of base, or binary when base is 0).
struct HeaderLayout {
  uint64_t align;
  size_t size;
  const char* magic;  ///< its first bytes, when a header begins with them
  size_t name_at;     ///< the name's length: offset and width in the header
  size_t name_width;
  int base;
  uint64_t name_align;  ///< the header and its name end on a multiple of this
};

constexpr HeaderLayout kNewc = {4, 110, "07070", 94, 8, 16, 4};
constexpr HeaderLayout kOdc = {1, 76, "070707", 59, 6, 8, 1};
constexpr HeaderLayout kBin = {2, 26, nullptr, 20, 2, 0, 2};
// An ar header ends in "`\n"; a name longer than its field follows it,
// as "#1/<length>" says.
constexpr size_t kArHeaderSize = 60;
constexpr size_t kLargestHeader = 110;

const HeaderLayout* LayoutOf(int format) {
  switch (format) {
    case ARCHIVE_FORMAT_CPIO_SVR4_NOCRC:
    case ARCHIVE_FORMAT_CPIO_SVR4_CRC:
      return &kNewc;
    case ARCHIVE_FORMAT_CPIO_POSIX:
      return &kOdc;
    case ARCHIVE_FORMAT_CPIO_BIN_LE:
    case ARCHIVE_FORMAT_CPIO_BIN_BE:
      return &kBin;
    default:
      return nullptr;
  }
}

uint64_t RoundUp(uint64_t n, uint64_t align) { return (n + align - 1) / align * align; }

// The number written in width digits of base at text; false when a digit
// is not one.
bool ParseDigits(const uint8_t* text, size_t width, int base, uint64_t* value) {
  *value = 0;
  for (size_t k = 0; k < width; ++k) {
    const char c = static_cast<char>(text[k]);
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) return false;
    *value = *value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return true;
}

// Where the header at `at` ends with its name, read from its bytes; the
// header's own end when they tell no name (a damaged header).
uint64_t HeaderEnd(const HeaderLayout& layout, int format, const uint8_t* header, uint64_t at) {
  uint64_t name = 0;
  if (layout.magic && std::memcmp(header, layout.magic, std::strlen(layout.magic)) != 0) return at + layout.size;
  if (layout.base == 0) {
    const uint8_t* n = header + layout.name_at;
    name = format == ARCHIVE_FORMAT_CPIO_BIN_LE ? LoadLe16(n) : LoadBe16(n);
  } else if (!ParseDigits(header + layout.name_at, layout.name_width, layout.base, &name)) {
    return at + layout.size;
  }
  return RoundUp(at + layout.size + name, layout.name_align);
}

}  // namespace

bool HeaderWholeInFile(struct archive* handle, const std::string& path, uint64_t offset) {
  const int format = archive_format(handle);
  const bool ar = IsArFormat(handle);
  const HeaderLayout* layout = LayoutOf(format);
  if (!ar && !layout) return false;
  StdioFile file;
  if (!OpenArchiveFile(&file, path) || !SeekToEnd(&file)) return false;
  const off_t end = ftello(file.file);
  if (end < 0) return false;
  const uint64_t size = static_cast<uint64_t>(end);
  const uint64_t at = RoundUp(offset, ar ? 2 : layout->align);
  std::array<uint8_t, kLargestHeader> header{};
  const size_t header_size = ar ? kArHeaderSize : layout->size;
  if (at > size || size - at < header_size) return false;
  if (!SeekTo(&file, at) || !ReadBytes(&file, header.data(), header_size)) return false;
  if (!ar) return HeaderEnd(*layout, format, header.data(), at) <= size;
  // A BSD ar name longer than its field follows the header.
  uint64_t name = 0;
  if (header[58] == '`' && header[59] == '\n' && std::memcmp(header.data(), "#1/", 3) == 0) {
    size_t digits = 0;
    while (digits < 13 && header[3 + digits] >= '0' && header[3 + digits] <= '9') ++digits;
    if (digits > 0) ParseDigits(header.data() + 3, digits, 10, &name);
  }
  return size - at - kArHeaderSize >= name;
}

}  // namespace kzel
