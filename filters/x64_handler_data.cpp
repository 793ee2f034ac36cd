// \file
// \brief The handler data walk.  Two kinds of function information are
// known: the classic record (magic 0x19930520 to 0x19930522 in its low 29
// bits), whose try block map and IP-to-state map are rebased, and the
// compact form, whose header byte says which table RVAs follow; its
// tables are read (never written) only to learn where each ends.  A table
// is read within 1 MiB and at most 1,000,000 entries, so one function
// information record costs bounded work however it is crafted.
#include "filters/x64_handler_data.hpp"

#include <algorithm>
#include <unordered_set>

namespace kzel {
namespace {

constexpr uint32_t kHandlerFlag = 0x80000000;
constexpr uint32_t kClassicFlag = 0x40000000;
constexpr uint32_t kHandlerRvaMask = 0x3FFFFFFF;
constexpr uint32_t kClassicMagic = 0x19930520;
constexpr uint64_t kClassicInfoSize = 28;
constexpr uint64_t kUnwindMapEntry = 8;
constexpr uint64_t kTryBlockEntry = 20;
constexpr uint64_t kCompactInfoWindow = 64;

enum class Table { kUnwindMap, kTryBlockMap, kIpToState };

// Reads one compact table's entries from a window of the image.
class TableReader {
 public:
  TableReader(const uint8_t* p, uint64_t size) : p_(p), size_(size) {}

  bool Uint(uint32_t* v = nullptr) {
    uint32_t ignored = 0;
    const uint32_t used = ReadCompressedUint(p_ + at_, size_ - at_, v ? v : &ignored);
    at_ += used;
    return used != 0;
  }
  bool Rva() {
    if (size_ - at_ < 4) return false;
    at_ += 4;
    return true;
  }
  bool Entry(Table kind) {
    switch (kind) {
      case Table::kUnwindMap: {
        uint32_t v = 0;
        if (!Uint(&v)) return false;
        const uint32_t type = v & 3;
        if (type != 0 && !Rva()) return false;
        return type == 1 || type == 2 ? Uint() : true;
      }
      case Table::kTryBlockMap: return Uint() && Uint() && Uint() && Rva();
      case Table::kIpToState: return Uint() && Uint();
    }
    return false;
  }
  uint64_t used() const { return at_; }

 private:
  const uint8_t* p_;
  uint64_t size_;
  uint64_t at_ = 0;
};

// The walk over one call's records.
class HandlerWalk {
 public:
  HandlerWalk(uint8_t* image, const PeLayout& layout, int direction, ChangeLog* log)
      : image_(image), layout_(layout), forward_(direction == 1), log_(log) {}

  void Record(const FunctionRecord& r);

 private:
  bool HandlerField(uint64_t h_offset, uint32_t h, uint32_t* g, bool* classic);
  void Classic(uint32_t g);
  void Compact(uint32_t g);
  bool TableEnd(uint32_t a, Table kind, uint32_t* end);
  uint32_t Rebase(uint64_t offset, uint32_t base) {
    return RebaseRva(image_, offset, base, forward_ ? 1 : 0, log_);
  }

  uint8_t* image_;
  const PeLayout& layout_;
  bool forward_;
  ChangeLog* log_;
  std::unordered_set<uint32_t> unwind_seen_;
  std::unordered_set<uint32_t> info_seen_;
};

void HandlerWalk::Record(const FunctionRecord& r) {
  const uint32_t u = r.unwind;
  if ((u & 1) || !unwind_seen_.insert(u).second) return;
  uint64_t at = 0;
  if (!layout_.MapRva(u, 4, &at)) return;
  const uint8_t b0 = image_[at];
  if ((b0 & kUnwindChainInfo) || !(b0 & (kUnwindEHandler | kUnwindUHandler)) || !(b0 & kUnwindVersionMask)) return;
  const uint32_t h = u + 4 + ((2 * uint32_t{image_[at + 2]} + 2) & 0x3FC);
  uint64_t h_offset = 0;
  if (!layout_.MapRva(h, 8, &h_offset)) return;
  uint32_t g = 0;
  bool classic = false;
  if (!HandlerField(h_offset, h, &g, &classic)) return;
  if (!info_seen_.insert(g).second) return;
  if (classic) {
    Classic(g);
  } else {
    Compact(g);
  }
}

// Flags (forward) or unflags the handler field at h; *g is the function
// information's RVA.  False when the block is left alone.
bool HandlerWalk::HandlerField(uint64_t h_offset, uint32_t h, uint32_t* g, bool* classic) {
  const uint32_t w = LoadLe32(image_ + h_offset);
  *g = LoadLe32(image_ + h_offset + 4);
  if (forward_) {
    if (w > kHandlerRvaMask) return false;
    const PeSection* s = layout_.SectionOf(*g);
    if (!s || (s->characteristics & kSectionExecutable)) return false;
    uint64_t g_offset = 0;
    if (!layout_.MapRva(*g, 4, &g_offset)) return false;
    *classic = ((LoadLe32(image_ + g_offset) & 0x1FFFFFFF) - kClassicMagic) <= 2;
    if (!*classic && (image_[g_offset] & 0x80)) return false;
    if (log_) log_->Log(image_, h_offset, 8);
    StoreLe32(image_ + h_offset, w | (*classic ? kClassicFlag : 0) | kHandlerFlag);
    if (!*classic) StoreLe32(image_ + h_offset + 4, *g - (h + 8));
    return true;
  }
  if (!(w & kHandlerFlag)) return false;
  if (log_) log_->Log(image_, h_offset, 8);
  *classic = (w & kClassicFlag) != 0;
  StoreLe32(image_ + h_offset, w & kHandlerRvaMask);
  if (!*classic) {
    *g = *g + h + 8;
    StoreLe32(image_ + h_offset + 4, *g);
  }
  return true;
}

// Classic function information: the try block map follows the unwind map,
// the IP-to-state map follows the try block map.
void HandlerWalk::Classic(uint32_t g) {
  uint64_t at = 0;
  if (!layout_.MapRva(g, kClassicInfoSize, &at)) return;
  const uint32_t max_state = LoadLe32(image_ + at + 4);
  const uint32_t unwind_map = LoadLe32(image_ + at + 8);
  const uint32_t try_blocks = LoadLe32(image_ + at + 12);
  const uint32_t ip_entries = LoadLe32(image_ + at + 20);
  uint32_t after_try = 0;  // where the IP-to-state map is expected
  if (unwind_map != 0 && try_blocks == 0) {
    after_try = unwind_map + static_cast<uint32_t>(kUnwindMapEntry) * max_state;
  } else {
    uint32_t t = LoadLe32(image_ + at + 16);
    if (unwind_map == 0) {
      if (try_blocks == 0) return;
    } else {
      const uint32_t after_unwind = unwind_map + static_cast<uint32_t>(kUnwindMapEntry) * max_state;
      if (after_unwind != 0) t = Rebase(at + 16, after_unwind);
    }
    if (t == 0) return;
    after_try = t + static_cast<uint32_t>(kTryBlockEntry) * try_blocks;
  }
  if (ip_entries != 0 && after_try != 0) Rebase(at + 24, after_try);
}

// Compact function information: a header byte, optional values and up to
// three table RVAs; each RVA is rebased on where the table before it ends.
void HandlerWalk::Compact(uint32_t g) {
  const PeSection* s = layout_.SectionOf(g);
  uint64_t g_offset = 0, room = 0;
  if (!s || !layout_.StoredRoom(*s, g, &g_offset, &room)) return;
  const uint64_t window = std::min(room, kCompactInfoWindow);
  if (window < 2 || !layout_.MapRva(g, window, &g_offset)) return;
  const uint8_t* info = image_ + g_offset;
  const uint8_t flags = info[0];
  uint64_t k = 1, e = 5;
  if (flags & 4) {
    uint32_t ignored = 0;
    const uint32_t n = ReadCompressedUint(info + 1, window - 1, &ignored);
    if (n == 0) return;
    k = n + 1;
    e = n + 5;
  }
  struct Field {
    Table kind;
    uint64_t at;
  } fields[3];
  int count = 0;
  if (flags & 8) {
    fields[count++] = {Table::kUnwindMap, k};
    k = e;
    e += 4;
  }
  if (flags & 16) {
    fields[count++] = {Table::kTryBlockMap, k};
    k = e;
    e += 4;
  }
  fields[count++] = {Table::kIpToState, k};
  if (flags & 1) {
    if (e >= window) return;
    uint32_t ignored = 0;
    const uint32_t n = ReadCompressedUint(info + e, window - e, &ignored);
    if (n == 0) return;
    e += n;
  }
  if (e > window) return;
  uint32_t base = g + static_cast<uint32_t>(e);
  for (int i = 0; i < count; ++i) {
    const uint32_t a = Rebase(g_offset + fields[i].at, base);
    if (a == 0 || !TableEnd(a, fields[i].kind, &base) || base == 0) return;
  }
}

// The RVA just after the compact table at a; false when it cannot be read.
bool HandlerWalk::TableEnd(uint32_t a, Table kind, uint32_t* end) {
  const PeSection* s = layout_.SectionOf(a);
  uint64_t at = 0, room = 0;
  if (!s || !layout_.StoredRoom(*s, a, &at, &room)) return false;
  const uint64_t p = std::min(room, kCompactTableWindow);
  if (p == 0 || !layout_.MapRva(a, p, &at)) return false;
  TableReader reader(image_ + at, p);
  uint32_t count = 0;
  if (!reader.Uint(&count) || count > kMaxCompactTableEntries) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!reader.Entry(kind)) return false;
  }
  *end = a + static_cast<uint32_t>(reader.used());
  return true;
}

}  // namespace

uint32_t ReadCompressedUint(const uint8_t* p, uint64_t available, uint32_t* value) {
  if (available == 0) return 0;
  const uint8_t b0 = p[0];
  uint32_t size = 0;
  if ((b0 & 1) == 0) {
    size = 1;
  } else if ((b0 & 3) == 1) {
    size = 2;
  } else if ((b0 & 7) == 3) {
    size = 3;
  } else if ((b0 & 15) == 7) {
    size = 4;
  } else {
    size = 5;
  }
  if (available < size) return 0;
  uint32_t raw = 0;
  for (uint32_t i = std::min<uint32_t>(size, 4); i-- > 0;) raw = raw << 8 | p[i];
  switch (size) {
    case 1: *value = b0 >> 1; break;
    case 2: *value = (raw & 0xFFFF) >> 2; break;
    case 3: *value = (raw & 0xFFFFFF) >> 3; break;
    case 4: *value = raw >> 4; break;
    default: *value = LoadLe32(p + 1); break;
  }
  return size;
}

uint32_t RebaseRva(uint8_t* image, uint64_t offset, uint32_t base, int direction, ChangeLog* log) {
  const uint32_t field = LoadLe32(image + offset);
  if (direction == 1) {
    LoggedStore32(image, offset, field - base, log);
    return field;
  }
  LoggedStore32(image, offset, field + base, log);
  return field + base;
}

void TransformHandlerData(uint8_t* image, const PeLayout& layout, const std::vector<FunctionRecord>& records,
                          int direction, ChangeLog* log) {
  HandlerWalk walk(image, layout, direction, log);
  for (const FunctionRecord& r : records) walk.Record(r);
}

}  // namespace kzel
