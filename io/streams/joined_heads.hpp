// \file
// \brief What bytes after a compressed stream begin: another compressed
// stream or an archive joined to it, or anything else (text, a trailer).
//
// A file that goes on after its stream may hold a second archive that no
// reader of the first goes on to (an initramfs made as cat early.cpio
// main.cpio.xz), and then every job must fail saying so; or a note, a
// signature or other bytes appended, which are a warning.  Several of the
// magics that tell the first are two bytes, or plain text ("BZh9",
// "070701"): text or a binary trailer that happens to begin with one is
// no archive.  So the bytes are taken for one only when the whole header
// they begin with reads as one its format's reader takes; where they end
// before a whole header (a joined archive cut short), when as much of it
// as there is does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kzel {

// What the n bytes at head (up to a tar block of them, fewer where the
// stream ends first) begin, when it is another compressed stream ("xz
// data", CompressionNameOf) or an archive ("a cpio archive", "a tar
// archive") whose header reads as one; empty for anything else (text,
// padding, a trailer).
std::string JoinedAfterStream(const uint8_t* head, size_t n);

}  // namespace kzel
