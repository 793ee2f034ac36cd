// \file
// \brief Tar header blocks read from raw bytes: the checksum test, and the
// headers a volume of a multi-volume tar begins with.
//
// GNU tar writes a multi-volume archive (tar -M) as volumes each of which
// is a tar of its own.  A member whose data does not fit in one volume
// goes on in the next, behind a header of that volume's own: in the GNU
// dialects an 'M' header holding the member's name and, in its offset
// field, how many of its bytes the volumes before held; in pax a global
// header ('g') whose GNU.volume.filename and GNU.volume.offset keywords
// say the same, then the part's own headers.  A volume label ('V', in pax
// the global header's GNU.volume.label) may come first.  Such volumes put
// end to end are no tar: the member's data would hold the next volume's
// headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kzel {

// A tar block's length.
constexpr size_t kTarBlockSize = 512;

// True when the kTarBlockSize bytes at block are a tar header whose
// checksum holds: the sum of its bytes, its checksum field (8 bytes at
// 148, octal) taken as spaces, as unsigned bytes or as the signed bytes
// some old writers summed.
bool IsTarHeader(const uint8_t* block);

// When the n bytes at the start of a volume begin with a multi-volume
// tar's continuation of a member: how many bytes of that member the
// volumes before held (the 'M' header's offset, or GNU.volume.offset).
// None when they begin otherwise, or the headers do not fit in them.
std::optional<uint64_t> TarContinuationOffset(const uint8_t* bytes, size_t n);

}  // namespace kzel
