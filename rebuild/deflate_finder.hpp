// \file
// \brief The deflate stream finder: recognises a container by its first
// bytes (zip and everything built on it, git packs and loose objects, gzip,
// PDF, PNG), walks the container's own structure to its deflate streams,
// inflates each and records it with its decoded bytes.  It never searches
// blindly for deflate data.
//
// Nothing here trusts the file: every offset, length and count is checked
// against the bytes present, the file and each stream's decoded bytes are
// capped at 1 GiB, and no buffer is sized from a declared size beyond what
// the stream's bytes could decode to.  Reentrant, no shared state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/stream_candidate.hpp"

namespace kzel {

// Empties out and records the streams of the whole file data[0, size) whose
// decoded size reaches minDecoded, in file order; true when one was
// recorded.  scanPng false makes PNG files yield nothing.
bool FindDeflateStreams(const uint8_t* data, size_t size, size_t minDecoded,
                        std::vector<StreamCandidate>* out, bool scanPng,
                        const std::atomic<bool>* cancel);

// Records at most one candidate: the image data of a PNG file (its first run
// of IDAT chunks).
bool ScanPng(const uint8_t* data, size_t size, size_t minDecoded, std::vector<StreamCandidate>* out);

// Walks every member of a whole gzip file, all or nothing: true when the walk
// ended normally and at least one member was recorded; false on any bad
// member, on cancellation and when nothing was recorded (what it appended
// then stays in out for the caller to remove).
bool ScanGzipMembers(const uint8_t* data, size_t size, size_t minDecoded,
                     std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel);

// The regular files of a complete, well-formed tar archive in memory, in
// archive order; empty otherwise.
std::vector<TarMember> ListTarMembers(const std::vector<uint8_t>& tar);

// The container walks behind FindDeflateStreams, each appending to out.
void WalkZip(const uint8_t* data, size_t size, size_t minDecoded, std::vector<StreamCandidate>* out);
void WalkGitPack(const uint8_t* data, size_t size, size_t minDecoded, std::vector<StreamCandidate>* out);
bool CheckGitLooseObject(const uint8_t* data, size_t size, size_t minDecoded,
                         std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel);
void ScanPdf(const uint8_t* data, size_t size, size_t minDecoded, std::vector<StreamCandidate>* out);

// A two-byte zlib header: method 8, window at most 32 KiB, check bits right,
// no preset dictionary.
bool IsZlibHeader(const uint8_t* two);

}  // namespace kzel
