// \file
// \brief A split zip's directory rewritten for its pieces put end to end:
// see foreign_zip_pieces.hpp.
#include "io/foreign/foreign_zip_pieces.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/byte_order.hpp"
#include "base/message_text.hpp"
#include "io/foreign/foreign_zip_end.hpp"
#include "io/foreign/zip_end_records.hpp"

namespace kzel {
namespace {

constexpr size_t kLongestComment = 0xFFFF;
constexpr uint16_t kZip64Extra = 0x0001;

ZipPiecesResult Failed(std::string why) {
  return {.outcome = ZipPiecesOutcome::kFailed, .counted = 0, .why = std::move(why)};
}

// The pieces as the end records give them: the piece the end record is
// in, the directory's place, size and members.
struct DirectoryPlace {
  uint64_t end_piece = 0;
  uint64_t piece = 0;  ///< the piece the directory begins in
  uint64_t offset = 0;  ///< its place in that piece
  uint64_t size = 0;
  uint64_t members = 0;
  uint64_t end_at = 0;  ///< the end record's place in the stream
  uint64_t record_end = 0;  ///< where its comment ends
  std::optional<uint64_t> zip64_at;  ///< the zip64 end record's, when there is one
};

// Where a member's header begins, as its directory entry says, and where
// in the entry those fields are.
struct MemberPlace {
  uint64_t piece = 0;
  uint64_t offset = 0;
  size_t piece_field = 0;   ///< 2 bytes, or 4 in the zip64 extra when wide
  size_t offset_field = 0;  ///< 4 bytes, or 8 in the zip64 extra when wide
  bool wide_piece = false;
  bool wide_offset = false;
};

// The zip64 extra field of the entry at entry, in the directory's bytes
// that end at end: the piece and offset in it where the entry's own fields
// say so (their values all ones).  False when the entry says so and the
// extra field does not hold them.
bool ReadZip64Places(const uint8_t* bytes, size_t entry, size_t end, MemberPlace* place) {
  const uint8_t* fixed = bytes + entry;
  const bool wide_sizes[] = {LoadLe32(fixed + 24) == kZipNo32, LoadLe32(fixed + 20) == kZipNo32};
  place->wide_offset = LoadLe32(fixed + 42) == kZipNo32;
  place->wide_piece = LoadLe16(fixed + 34) == kZipNo16;
  if (!place->wide_offset && !place->wide_piece) return true;
  size_t at = entry + kZipEntrySize + LoadLe16(fixed + 28);
  const size_t extras_end = at + LoadLe16(fixed + 30);
  if (extras_end > end) return false;
  while (at + 4 <= extras_end) {
    const uint16_t id = LoadLe16(bytes + at);
    const size_t size = LoadLe16(bytes + at + 2);
    at += 4;
    if (at + size > extras_end) return false;
    if (id != kZip64Extra) {
      at += size;
      continue;
    }
    // Its fields come in this order, each only when the entry's own says so.
    size_t field = at;
    for (const bool wide : wide_sizes) field += wide ? 8 : 0;
    if (place->wide_offset) {
      if (field + 8 > at + size) return false;
      place->offset_field = field;
      place->offset = LoadLe64(bytes + field);
      field += 8;
    }
    if (place->wide_piece) {
      if (field + 4 > at + size) return false;
      place->piece_field = field;
      place->piece = LoadLe32(bytes + field);
    }
    return true;
  }
  return false;
}

// A directory entry read: where it lies in the directory's bytes, and
// where its member's header begins in the stream.
struct ReadEntry {
  size_t at = 0;
  size_t next = 0;
  MemberPlace place;
  uint64_t header = 0;
};

// A piece under a member's data that is shorter than when the zip was
// cut: the member's header and data (their least, by its directory entry
// and the lengths its local header gives its name and extra field) run on
// past the place of the next header or the directory, which begins in a
// later piece, where each place counts from its own piece's start.
// zip -s cuts the data of a member across pieces, so a piece cut short
// inside it moves every later piece under it: read on, the member would
// take the bytes of the next.  Of the pieces under the member, those its
// data fills to their end are as long as the set's longest (zip -s cuts
// data at the size asked): the first shorter, else the last before the
// one the overlap meets in; none when no member overlaps a later piece.
std::optional<uint64_t> PieceCutUnderMember(const std::vector<uint8_t>& bytes, const std::vector<ReadEntry>& entries,
                                            const std::vector<uint64_t>& starts, uint64_t directory_at,
                                            uint64_t directory_piece, const ZipPiecesRead& read) {
  const auto piece_size = [&](uint64_t k) { return starts[k + 1] - starts[k]; };
  uint64_t longest = 0;
  for (uint64_t k = 0; k + 2 < starts.size(); ++k) longest = std::max(longest, piece_size(k));
  std::vector<const ReadEntry*> order;
  for (const ReadEntry& entry : entries) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const ReadEntry* a, const ReadEntry* b) { return a->header < b->header; });
  for (size_t k = 0; k < order.size(); ++k) {
    const uint8_t* fixed = bytes.data() + order[k]->at;
    const uint32_t compressed = LoadLe32(fixed + 20);
    if (compressed == kZipNo32) continue;  // in a zip64 field: not looked at
    size_t next = k + 1;
    while (next < order.size() && order[next]->header == order[k]->header) ++next;
    const uint64_t next_at = next < order.size() ? order[next]->header : directory_at;
    const uint64_t next_piece = next < order.size() ? order[next]->place.piece : directory_piece;
    if (next_piece <= order[k]->place.piece) continue;
    // The local header's lengths where it can be read (its own failure
    // is the reading's to tell), else the directory entry's name alone.
    uint64_t names = LoadLe16(fixed + 28);
    if (uint8_t lengths[4] = {}; read(order[k]->header + 26, sizeof lengths, lengths))
      names = uint64_t{LoadLe16(lengths)} + LoadLe16(lengths + 2);
    const uint64_t end = order[k]->header + 30 + names + compressed;
    if (end <= next_at) continue;
    for (uint64_t under = order[k]->place.piece; under < next_piece; ++under)
      if (piece_size(under) < longest) return under;
    return next_piece - 1;
  }
  return std::nullopt;
}

// The entry at `at` of the directory's bytes made anew for the stream into
// out: piece 0, its header's place in 32 bits where it fits, else in a
// zip64 extra field, which holds the sizes the entry's own fields defer to
// as well (the extra fields but that one kept as they were).  False when
// the sizes it defers are not there or the extra fields have no room.
bool AppendWideEntry(const std::vector<uint8_t>& bytes, const ReadEntry& entry, std::vector<uint8_t>* out) {
  const uint8_t* fixed = bytes.data() + entry.at;
  const size_t name_size = LoadLe16(fixed + 28);
  const size_t extras_at = entry.at + kZipEntrySize + name_size;
  const size_t extras_end = extras_at + LoadLe16(fixed + 30);
  // The zip64 field's values in their order: the sizes first, where the
  // entry's own fields are all ones, then the header's place.
  std::vector<uint8_t> zip64;
  std::vector<uint8_t> others;
  const uint8_t* old_zip64 = nullptr;
  size_t old_zip64_size = 0;
  size_t at = extras_at;
  while (at + 4 <= extras_end && at + 4 + LoadLe16(bytes.data() + at + 2) <= extras_end) {
    const size_t size = LoadLe16(bytes.data() + at + 2);
    if (LoadLe16(bytes.data() + at) == kZip64Extra) {
      old_zip64 = bytes.data() + at + 4;
      old_zip64_size = size;
    } else {
      others.insert(others.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                    bytes.begin() + static_cast<ptrdiff_t>(at + 4 + size));
    }
    at += 4 + size;
  }
  others.insert(others.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                bytes.begin() + static_cast<ptrdiff_t>(extras_end));
  size_t sizes = 0;
  for (const size_t field : {size_t{24}, size_t{20}}) sizes += LoadLe32(fixed + field) == kZipNo32 ? 8 : 0;
  if (sizes > old_zip64_size) return false;
  if (sizes > 0) zip64.insert(zip64.end(), old_zip64, old_zip64 + sizes);
  const bool wide = entry.header >= kZipNo32;
  if (wide) AppendLe64(&zip64, entry.header);
  const size_t extras_size = (zip64.empty() ? 0 : 4 + zip64.size()) + others.size();
  if (extras_size > 0xFFFF) return false;
  const size_t start = out->size();
  out->insert(out->end(), fixed, fixed + kZipEntrySize + name_size);
  StoreLe16(out->data() + start + 30, static_cast<uint16_t>(extras_size));
  StoreLe16(out->data() + start + 34, 0);
  StoreLe32(out->data() + start + 42, wide ? kZipNo32 : static_cast<uint32_t>(entry.header));
  if (!zip64.empty()) {
    AppendLe16(out, kZip64Extra);
    AppendLe16(out, static_cast<uint16_t>(zip64.size()));
    out->insert(out->end(), zip64.begin(), zip64.end());
  }
  out->insert(out->end(), others.begin(), others.end());
  out->insert(out->end(), bytes.begin() + static_cast<ptrdiff_t>(extras_end),
              bytes.begin() + static_cast<ptrdiff_t>(entry.next));
  return true;
}

// The end record ends the last piece, but for zeros after it (a copy
// padded to a block, as a zip of one file may be): the last signature in
// tail whose comment ends where tail does or where only zeros follow.
std::optional<size_t> FindEndRecord(const std::vector<uint8_t>& tail) {
  size_t data = tail.size();
  while (data > 0 && tail[data - 1] == 0) --data;
  for (size_t at = tail.size() >= kZipEndSize ? tail.size() - kZipEndSize + 1 : 0; at-- > 0;) {
    if (!IsZipSignature(tail.data() + at, 5, 6)) continue;
    const size_t end = at + kZipEndSize + ZipEndCommentSize(tail.data() + at);
    if (end <= tail.size() && end >= data) return at;
  }
  return std::nullopt;
}

// The stream's last bytes before the zeros at its end, as far back as an
// end record, its comment and a zip64 locator reach, and on past them as
// far as a comment of zeros may reach; none when they cannot be read.
std::optional<std::vector<uint8_t>> ReadTail(uint64_t total, const ZipPiecesRead& read,
                                             const ZipPiecesStoredEnd& stored_end, uint64_t* tail_at) {
  const ZipEndBytes bytes = {
      .size = total,
      .read = [&](uint64_t at, size_t n, uint8_t* into, std::string*) { return read(at, n, into); },
      .stored_end_before = stored_end};
  std::string why;
  const std::optional<uint64_t> data = ZipDataEnd(bytes, nullptr, &why);
  if (!data) return std::nullopt;
  constexpr uint64_t kReach = kZipEndSize + kLongestComment + kZipLocatorSize;
  *tail_at = *data > kReach ? *data - kReach : 0;
  std::vector<uint8_t> tail(static_cast<size_t>(std::min(total, *data + kZipEndSize + kLongestComment) - *tail_at));
  if (!read(*tail_at, tail.size(), tail.data())) return std::nullopt;
  return tail;
}

// The end record and, when it has them, the zip64 records: where the
// directory is and how many pieces the zip says it has.  tail holds the
// stream's last bytes, from tail_at.
std::optional<DirectoryPlace> PlaceDirectory(const std::vector<uint64_t>& starts, const ZipPiecesRead& read,
                                             const std::vector<uint8_t>& tail, uint64_t tail_at,
                                             std::string* why) {
  const std::optional<size_t> end = FindEndRecord(tail);
  if (!end) return std::nullopt;
  const uint8_t* record = tail.data() + *end;
  const ZipEndFields fields = ReadZipEnd(record);
  DirectoryPlace place = {.end_piece = fields.piece,
                          .piece = fields.directory_piece,
                          .offset = fields.directory_offset,
                          .size = fields.directory_size,
                          .members = fields.entries,
                          .end_at = tail_at + *end,
                          .record_end = tail_at + *end + kZipEndSize + ZipEndCommentSize(record),
                          .zip64_at = std::nullopt};
  if (*end < kZipLocatorSize || !IsZipSignature(record - kZipLocatorSize, 6, 7)) return place;
  const ZipLocatorFields locator = ReadZipLocator(record - kZipLocatorSize);
  const uint64_t zip64_piece = locator.zip64_piece;
  const uint64_t zip64_offset = locator.zip64_offset;
  if (zip64_piece + 1 >= starts.size() || zip64_offset >= starts[zip64_piece + 1] - starts[zip64_piece] ||
      starts[zip64_piece] + zip64_offset + kZip64EndSize > place.end_at - kZipLocatorSize) {
    *why = "its zip64 end record lies outside the pieces";
    return std::nullopt;
  }
  place.zip64_at = starts[zip64_piece] + zip64_offset;
  uint8_t zip64[kZip64EndSize];
  if (!read(*place.zip64_at, sizeof zip64, zip64)) {
    *why = "its zip64 end record cannot be read";
    return std::nullopt;
  }
  if (!IsZipSignature(zip64, 6, 6)) {
    *why = "its zip64 end record is damaged";
    return std::nullopt;
  }
  const ZipEndFields zip64_fields = ReadZip64End(zip64);
  place.end_piece = zip64_fields.piece;
  place.piece = zip64_fields.directory_piece;
  place.members = zip64_fields.entries;
  place.size = zip64_fields.directory_size;
  place.offset = zip64_fields.directory_offset;
  if (locator.pieces != place.end_piece + 1) {
    *why = "its zip64 records count the pieces differently";
    return std::nullopt;
  }
  return place;
}

// The directory and end records rewritten for the stream where every
// place fits its field: only those fields change, every byte else is the
// pieces' own.
void RewriteInPlace(const std::vector<ReadEntry>& entries, const DirectoryPlace& place, uint64_t directory_at,
                    std::vector<uint8_t>* bytes) {
  for (const ReadEntry& entry : entries) {
    const MemberPlace& member = entry.place;
    if (member.wide_offset)
      StoreLe64(bytes->data() + member.offset_field, entry.header);
    else
      StoreLe32(bytes->data() + member.offset_field, static_cast<uint32_t>(entry.header));
    if (member.wide_piece)
      StoreLe32(bytes->data() + member.piece_field, 0);
    else
      StoreLe16(bytes->data() + member.piece_field, 0);
  }
  // The end records: one piece, the directory in it from where it begins.
  uint8_t* end = bytes->data() + (place.end_at - directory_at);
  StoreLe16(end + 4, 0);
  StoreLe16(end + 6, 0);
  StoreLe16(end + 8, LoadLe16(end + 10));
  if (place.zip64_at) {
    uint8_t* zip64 = bytes->data() + (*place.zip64_at - directory_at);
    StoreLe32(zip64 + 16, 0);
    StoreLe32(zip64 + 20, 0);
    StoreLe64(zip64 + 24, place.members);
    StoreLe64(zip64 + 48, directory_at);
    uint8_t* locator = end - kZipLocatorSize;
    StoreLe32(locator + 4, 0);
    StoreLe64(locator + 8, *place.zip64_at);
    StoreLe32(locator + 16, 1);
    if (LoadLe32(end + 16) != kZipNo32)
      StoreLe32(end + 16, directory_at < kZipNo32 ? static_cast<uint32_t>(directory_at) : kZipNo32);
  } else {
    StoreLe32(end + 16, static_cast<uint32_t>(directory_at));
  }
}

// The directory and end records made anew for the stream where a place
// does not fit its field (a member's header, or the directory, past 4 GiB
// of the pieces): each entry with a zip64 extra field for it where needed
// (AppendWideEntry), then a zip64 end record (the zip's own, or one made),
// its locator, and the end record with its comment, all for one piece, the
// directory where it begins.  The stream then ends where these do, past
// the pieces' end or before it.  None when an entry has no room for its field.
std::optional<std::vector<uint8_t>> MadeWide(const std::vector<uint8_t>& bytes, const std::vector<ReadEntry>& entries,
                                            const DirectoryPlace& place, uint64_t directory_at) {
  std::vector<uint8_t> out;
  for (const ReadEntry& entry : entries)
    if (!AppendWideEntry(bytes, entry, &out)) return std::nullopt;
  const uint64_t directory_size = out.size();
  const uint64_t zip64_at = directory_at + directory_size;
  const size_t zip64_start = out.size();
  if (place.zip64_at) {
    out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(*place.zip64_at - directory_at),
               bytes.begin() + static_cast<ptrdiff_t>(place.end_at - kZipLocatorSize - directory_at));
  } else {
    out.resize(out.size() + kZip64EndSize);
    uint8_t* zip64 = out.data() + zip64_start;
    StoreLe32(zip64, 0x06064b50);
    StoreLe64(zip64 + 4, kZip64EndSize - 12);
    StoreLe16(zip64 + 12, 45);
    StoreLe16(zip64 + 14, 45);
    StoreLe64(zip64 + 32, place.members);
  }
  uint8_t* zip64 = out.data() + zip64_start;
  StoreLe32(zip64 + 16, 0);
  StoreLe32(zip64 + 20, 0);
  StoreLe64(zip64 + 24, place.members);
  StoreLe64(zip64 + 40, directory_size);
  StoreLe64(zip64 + 48, directory_at);
  AppendLe32(&out, 0x07064b50);
  AppendLe32(&out, 0);
  AppendLe64(&out, zip64_at);
  AppendLe32(&out, 1);
  const size_t end_start = out.size();
  out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(place.end_at - directory_at), bytes.end());
  uint8_t* end = out.data() + end_start;
  const uint16_t members = place.members < kZipNo16 ? static_cast<uint16_t>(place.members) : kZipNo16;
  StoreLe16(end + 4, 0);
  StoreLe16(end + 6, 0);
  StoreLe16(end + 8, members);
  StoreLe16(end + 10, members);
  StoreLe32(end + 12, directory_size < kZipNo32 ? static_cast<uint32_t>(directory_size) : kZipNo32);
  StoreLe32(end + 16, directory_at < kZipNo32 ? static_cast<uint32_t>(directory_at) : kZipNo32);
  return out;
}

}  // namespace

ZipPiecesResult RewriteZipPiecesDirectory(const std::vector<std::string>& names, const std::vector<uint64_t>& starts,
                                          const ZipPiecesRead& read, ZipPiecesDirectory* directory,
                                          const ZipPiecesStoredEnd& stored_end) {
  if (names.empty() || starts.size() != names.size() + 1) return Failed("it has no pieces");
  const uint64_t total = starts.back();
  const uint64_t last = names.size() - 1;
  uint64_t tail_at = 0;
  const std::optional<std::vector<uint8_t>> tail = ReadTail(total, read, stored_end, &tail_at);
  if (!tail) return Failed("its last piece cannot be read");
  std::string why;
  const std::optional<DirectoryPlace> place = PlaceDirectory(starts, read, *tail, tail_at, &why);
  if (!place) return why.empty() ? ZipPiecesResult{.outcome = ZipPiecesOutcome::kNoEnd, .counted = 0, .why = {}} : Failed(why);
  // The end record is in the last piece, and says which that is.
  if (place->end_piece != last) {
    return {.outcome = place->end_piece > last ? ZipPiecesOutcome::kPiecesMissing : ZipPiecesOutcome::kPiecesExtra,
            .counted = place->end_piece + 1,
            .why = {}};
  }
  if (place->end_at < starts[last]) return Failed("its end record begins before its last piece");
  const uint64_t directory_end = place->zip64_at ? *place->zip64_at : place->end_at;
  if (place->piece > last || place->offset >= starts[place->piece + 1] - starts[place->piece] ||
      starts[place->piece] + place->offset > directory_end ||
      directory_end - (starts[place->piece] + place->offset) != place->size)
    return Failed("its end record places the directory outside the pieces");
  const uint64_t directory_at = starts[place->piece] + place->offset;
  // Bytes that begin no entry are no directory, however large it says it
  // is: they are looked at before it is read into memory.
  uint8_t first[4] = {};
  if (place->members > 0 && (!read(directory_at, sizeof first, first) || !IsZipSignature(first, 1, 2)))
    return Failed("its directory holds fewer members than its end record counts (0 of " +
                  std::to_string(place->members) + ")");
  if (place->record_end - directory_at > kZipPiecesDirectoryMost)
    return Failed("its directory is larger than this program reads (" +
                  std::to_string(kZipPiecesDirectoryMost >> 20) + " MiB)");
  std::vector<uint8_t> bytes(static_cast<size_t>(place->record_end - directory_at));
  if (!read(directory_at, bytes.size(), bytes.data())) return Failed("its directory cannot be read");
  // Each member's header: its place counted from the first piece's start,
  // in piece 0.
  std::vector<ReadEntry> entries;
  size_t at = 0;
  const size_t size = static_cast<size_t>(place->size);
  bool fits = directory_at < kZipNo32 || place->zip64_at;
  for (uint64_t k = 0; k < place->members; ++k) {
    if (at + kZipEntrySize > size || !IsZipSignature(bytes.data() + at, 1, 2))
      return Failed("its directory holds fewer members than its end record counts (" + std::to_string(k) + " of " +
                    std::to_string(place->members) + ")");
    const uint8_t* entry = bytes.data() + at;
    const size_t name_size = LoadLe16(entry + 28);
    const size_t next = at + kZipEntrySize + name_size + LoadLe16(entry + 30) + LoadLe16(entry + 32);
    if (next > size) return Failed("its directory is cut short");
    const std::string name =
        EscapedForMessage(std::string_view(reinterpret_cast<const char*>(entry + kZipEntrySize), name_size));
    MemberPlace member = {.piece = LoadLe16(entry + 34), .offset = LoadLe32(entry + 42), .piece_field = at + 34,
                          .offset_field = at + 42};
    if (!ReadZip64Places(bytes.data(), at, size, &member))
      return Failed("the directory's entry of " + name + " is damaged");
    if (member.piece > last)
      return Failed("its directory places " + name + " in a piece after the last, " + EscapedForMessage(names[last]));
    const uint64_t piece_size = starts[member.piece + 1] - starts[member.piece];
    if (member.offset >= piece_size)
      return Failed("the piece " + EscapedForMessage(names[member.piece]) + " is cut short: its directory places " +
                    name + " past its end");
    const uint64_t header = starts[member.piece] + member.offset;
    fits = fits && (member.wide_offset || header < kZipNo32);
    entries.push_back({.at = at, .next = next, .place = member, .header = header});
    at = next;
  }
  if (at != size)
    return Failed("its directory holds more than the " + std::to_string(place->members) +
                  " members its end record counts");
  if (const std::optional<uint64_t> cut = PieceCutUnderMember(bytes, entries, starts, directory_at, place->piece, read))
    return Failed("the piece " + EscapedForMessage(names[*cut]) +
                  " is cut short: a member's data runs on from it over the next header");
  if (fits) {
    RewriteInPlace(entries, *place, directory_at, &bytes);
  } else if (std::optional<std::vector<uint8_t>> wide = MadeWide(bytes, entries, *place, directory_at)) {
    bytes = std::move(*wide);
  } else {
    return Failed("its directory's entries have no room for the zip64 places of the members past 4 GiB of the "
                  "pieces");
  }
  directory->at = directory_at;
  directory->bytes = std::move(bytes);
  return {.outcome = ZipPiecesOutcome::kRead, .counted = 0, .why = {}};
}

uint64_t ZipPiecesCounted(uint64_t size, const ZipPiecesRead& read, const ZipPiecesStoredEnd& stored_end) {
  uint64_t tail_at = 0;
  const std::optional<std::vector<uint8_t>> tail = ReadTail(size, read, stored_end, &tail_at);
  const std::optional<size_t> end = tail ? FindEndRecord(*tail) : std::nullopt;
  if (!end) return 0;
  const uint8_t* record = tail->data() + *end;
  const uint64_t piece = ReadZipEnd(record).piece;
  // Past 65,535 pieces the count is in the zip64 locator before the record.
  if (piece == kZipNo16 && *end >= kZipLocatorSize && IsZipSignature(record - kZipLocatorSize, 6, 7))
    return ReadZipLocator(record - kZipLocatorSize).pieces;
  return piece + 1;
}

bool BeginsAsFirstZipPiece(const uint8_t* bytes, size_t size) {
  return size >= 8 && IsZipSignature(bytes, 7, 8) && IsZipSignature(bytes + 4, 3, 4);
}

}  // namespace kzel
