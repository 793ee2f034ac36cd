// \file
// \brief What a compressed stream cut short decompresses to, every byte
// before the cut, as a source of its own for libarchive.
//
// libarchive's decompression filters fill a block of output before they
// hand any of it on, and one that meets the stream's end first fails with
// the whole block unread: up to the last 64 KiB that the stream holds
// whole before a cut (several whole members of a tar, or all of a small
// one) never reach the format.  The check of the stream (stream_check.hpp)
// decompresses the same bytes through the format's own library and hands
// on every byte it gets: read through it, a cut archive ends where its
// stream does.
#pragma once

#include <atomic>

#include "io/foreign/foreign_raw_stream.hpp"

namespace kzel {

// A source of what the compressed stream raw gives (read in order, from
// its start) decompresses to, in a format the check decompresses (gzip,
// xz, lzma, zstd: told by its first bytes), which takes raw over: its close
// closes raw.  The source ends where raw does, or where the stream's
// decompression stops (damage, bytes after it that are not in its format);
// a stream in no such format fails its first read.  Reads wait for no more
// than a small piece of raw to decompress at a time, so that what a piece
// decompresses to stays small; cancel (may be null) fails a read once set.
RawSource UnpackedSource(const RawSource& raw, const std::atomic<bool>* cancel);

}  // namespace kzel
