// \file
// \brief Header parsing, RVA mapping, the change log and the candidate test
// of the x64 unwind-table transform.
//
// The candidate test sees only the first bytes of a file (at most 4096):
// an image whose section table ends beyond them is not a candidate even
// when the whole file would parse.
#include "filters/x64_pe_layout.hpp"

#include <algorithm>
#include <cstring>

#include "base/checked_math.hpp"
#include "filters/x64_unwind_filter.hpp"

namespace kzel {
namespace {

// Turns header bytes into a PeLayout and answers address queries from it. SectionOf, StoredRoom
// and MapRva read the sections, headers_end and image_size that ParsePeHeaders fills, so they are
// meaningful only after it returned true. The candidate test runs that same parser on a file
// prefix. ChangeLog stands apart and holds replaced bytes until Undo or Clear.
constexpr uint64_t kLfanewOffset = 60;
constexpr uint64_t kMinAfterLfanew = 264;     // signature, file header, 240 bytes of optional header
constexpr uint64_t kCandidateHeaders = 80;    // through Win32VersionValue
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint64_t kSectionHeaderSize = 40;

bool HasMz(const uint8_t* image, uint64_t n) { return n >= 2 && image[0] == 'M' && image[1] == 'Z'; }

bool HasPeSignature(const uint8_t* p) { return p[0] == 'P' && p[1] == 'E' && p[2] == 0 && p[3] == 0; }

}  // namespace

const PeSection* PeLayout::SectionOf(uint32_t rva) const {
  for (const PeSection& s : sections) {
    // The first comparison keeps the unsigned subtraction from wrapping. With start 0x1000,
    // virtual size 0x1800 and raw size 0x200, 0x27FF is inside and 0x2800 is not.
    if (s.virtual_address <= rva && rva - s.virtual_address < std::max(s.virtual_size, s.size_of_raw_data)) {
      return &s;
    }
  }
  return nullptr;
}

bool PeLayout::StoredRoom(const PeSection& s, uint32_t rva, uint64_t* offset, uint64_t* room) const {
  // The caller passes a section that holds rva; for a lower rva this 32-bit subtraction would
  // wrap.
  const uint64_t d = rva - s.virtual_address;
  const uint64_t at = uint64_t{s.pointer_to_raw_data} + d;
  if (d >= s.size_of_raw_data || at >= image_size) return false;
  *offset = at;
  *room = std::min<uint64_t>(s.size_of_raw_data - d, image_size - at);
  return true;
}

bool PeLayout::MapRva(uint64_t rva, uint64_t k, uint64_t* offset) const {
  // Checked first because the cast below would otherwise truncate the address to a wrong but
  // plausible RVA.
  if (rva > UINT32_MAX) return false;
  if (const PeSection* s = SectionOf(static_cast<uint32_t>(rva))) {
    const uint64_t d = rva - s->virtual_address;
    const uint64_t at = uint64_t{s->pointer_to_raw_data} + d;
    // A section can be larger in memory than in the file, so the range must fit the raw data as
    // well as the image. Failure here is final: the headers are not tried.
    if (!RangeInside(d, k, s->size_of_raw_data) || !RangeInside(at, k, image_size)) return false;
    *offset = at;
    return true;
  }
  if (!RangeInside(rva, k, std::min(image_size, headers_end))) return false;
  *offset = rva;
  return true;
}

bool ParsePeHeaders(PeLayout* layout, const uint8_t* image, uint64_t n) {
  if (n < kLfanewOffset + 4) return false;
  const uint64_t lfanew = LoadLe32(image + kLfanewOffset);
  // Leaves room for 4 + 20 + 240 bytes, which covers every fixed-offset read below. Comparing with
  // n first keeps the subtraction from wrapping.
  if (lfanew > n || n - lfanew < kMinAfterLfanew) return false;
  const uint8_t* pe = image + lfanew;
  if (!HasPeSignature(pe) || LoadLe16(pe + 4) != kMachineAmd64) return false;
  const uint64_t sections = LoadLe16(pe + 6);
  const uint64_t optional_size = LoadLe16(pe + 20);
  const uint64_t o = lfanew + 24;
  layout->optional_header = o;
  const uint8_t* opt = image + o;
  if (LoadLe16(opt) != kMagicPe32Plus || optional_size < 144) return false;
  const uint32_t directories = LoadLe32(opt + 108);
  // Entry 3 must exist, and the optional header must hold the declared entries, counted up to 16:
  // 4 entries need 144 bytes, 16 need 240.
  if (directories < 4 || optional_size < 112 + 8 * uint64_t{std::min<uint32_t>(directories, 16)}) return false;
  layout->exception_rva = LoadLe32(opt + 136);
  layout->exception_size = LoadLe32(opt + 140);
  const uint64_t table = o + optional_size;
  const uint64_t end = table + kSectionHeaderSize * sections;
  // Must precede the loop, which reads the whole table without further checks.
  if (sections == 0 || end > n) return false;
  layout->sections.resize(sections);
  for (uint64_t i = 0; i < sections; ++i) {
    const uint8_t* h = image + table + kSectionHeaderSize * i;
    PeSection& s = layout->sections[i];
    // Sizes and pointers are stored as found, even if they point past the image; StoredRoom and
    // MapRva check them on use.
    s.virtual_size = LoadLe32(h + 8);
    s.virtual_address = LoadLe32(h + 12);
    s.size_of_raw_data = LoadLe32(h + 16);
    s.pointer_to_raw_data = LoadLe32(h + 20);
    s.characteristics = LoadLe32(h + 36);
  }
  layout->headers_end = end;
  layout->image_size = n;
  return true;
}

// Returns 1 for a candidate, 0 for a rejected file, and -1 when the prefix ends before the version
// field or the image already carries a stamp.
int IsX64UnwindCandidate(const uint8_t* head, size_t n) {
  if (n < 64 || !HasMz(head, n)) return 0;
  const uint64_t lfanew = LoadLe32(head + kLfanewOffset);
  if (n < lfanew + kCandidateHeaders) return -1;
  const uint8_t* pe = head + lfanew;
  if (!HasPeSignature(pe)) return 0;
  const uint32_t version = LoadLe32(pe + 24 + kWin32VersionOffset);
  if (LoadLe16(pe + 4) == kMachineAmd64 && LoadLe16(pe + 24) == kMagicPe32Plus && IsStamp(version)) return -1;
  PeLayout layout;
  if (!ParsePeHeaders(&layout, head, n)) return 0;
  return version == 0 && layout.exception_size >= kFunctionRecordSize ? 1 : 0;
}

uint64_t UnwindBlockSize(uint8_t byte0, uint8_t count_of_codes) {
  uint64_t tail = 0;
  // Chaining takes precedence over the handler flags. With 3 codes the slots end at 12, so 0x20
  // gives 24, 0x08 gives 16 and no flag gives 12.
  if (byte0 & kUnwindChainInfo) {
    tail = kFunctionRecordSize;
  } else if (byte0 & (kUnwindEHandler | kUnwindUHandler)) {
    tail = 4;
  }
  return UnwindCodesEnd(count_of_codes) + tail;
}

void ChangeLog::Log(const uint8_t* image, uint64_t position, uint64_t length) {
  positions.push_back(position);
  lengths.push_back(length);
  // Taken before the insert, while the store's size is still this range's start.
  offsets.push_back(store.size());
  store.insert(store.end(), image + position, image + position + length);
}

void ChangeLog::Undo(uint8_t* image) const {
  for (size_t i = positions.size(); i-- > 0;) {
    std::memcpy(image + positions[i], store.data() + offsets[i], lengths[i]);
  }
}

void ChangeLog::Clear() {
  positions.clear();
  lengths.clear();
  offsets.clear();
  store.clear();
}

void LoggedStore32(uint8_t* image, uint64_t offset, uint32_t value, ChangeLog* log) {
  // Logging must come first, since the store destroys the old bytes. The offset is not checked
  // here.
  if (log) log->Log(image, offset, 4);
  StoreLe32(image + offset, value);
}

}  // namespace kzel
