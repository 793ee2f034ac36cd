// \file
// \brief Where an lzip file's members end, found from its last bytes
// without decompressing it.
//
// libarchive reads the lzip members of a file one after another and stops,
// without a word, at the first bytes that begin none: whatever follows (a
// line of text, a whole tar appended) is left unread.  This program has no
// lzip check of its own to find such bytes (stream_check.hpp).  A member is
// a header (the magic "LZIP", version 1, the dictionary's size), its LZMA
// data, then a trailer of 20 bytes whose last 16 hold the size of the data
// it packs and the member's own size, header and trailer included, least
// significant byte first.  Members lie back to back from the file's
// start: the last one's trailer points back to its header, where the
// member before ends, whose trailer points back to its own header, and so
// on to the file's first byte.  Bytes appended may
// hold 8 that look like a member's size, even pointing at a magic (an lzip
// file stored in a tar, or the last member when a tar header follows it),
// but seldom with a data size that agrees, and a chain back to the start.
// Members of version 0, whose trailers hold no size, are not found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace kzel {

// The bytes an lzip member of version 1 begins with.
constexpr size_t kLzipMagicSize = 5;

// True when the n bytes at bytes begin an lzip member of version 1.
bool BeginsLzipMember(const uint8_t* bytes, size_t n);

// Where the last of the lzip members that run back to back from a file's
// start ends, of those that end in the n bytes at bytes: the file's bytes
// from tail_start to its end.  Where the chain of members leads before
// those bytes, begins_member_at(at) tells whether a member begins at the
// file's byte at, and the chain is taken to hold from there back.  None
// when no such member ends in them (or too many places look like one's
// end, as bytes made to mislead would).
std::optional<uint64_t> LzipMembersEndIn(const uint8_t* bytes, size_t n, uint64_t tail_start,
                                         const std::function<bool(uint64_t at)>& begins_member_at);

}  // namespace kzel
