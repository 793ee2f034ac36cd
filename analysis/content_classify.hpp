// \file
// \brief Classification of a file's content by its name's extension, by a
// signature at its start, by its control-byte statistics, and for tar
// archives by their members.
//
// All functions are pure; the only shared state is the extension map, built
// once on the first lookup and read without a lock afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/content_ids.hpp"

namespace kzel {

// The lower-cased (A to Z only) text after the last "." of the name's last
// component; empty when the dot is the component's first character, the
// name's last character, or missing.
std::string FileExtension(const std::string& name);

// True with *out set when the name's extension is in the extension lists.
bool ExtensionKind(const std::string& name, ContentClass* out);

// True with *out set when the bytes start with a known signature.
bool ClassifyByMagic(const uint8_t* bytes, uint64_t n, ContentClass* out);

// True when under 1 % of a sample of the bytes are control bytes.
bool LooksLikeText(const uint8_t* bytes, uint64_t n);

// Extension first, then signature, then statistics (text or binary).
// Writes how the class was decided into *source when source is not null.
ContentClass ClassifyBytes(const std::string& name, const uint8_t* bytes, uint64_t n,
                           ClassSource* source);

// True when n >= 512 and the first 512 bytes are a tar header whose checksum
// holds and whose name is not empty.
bool IsTarHeader(const uint8_t* bytes, uint64_t n);

// Walks the members of total bytes of tar data read through reader and
// answers the class holding at least half of the member bytes.  When
// text_or_code is not null it receives whether text and code make at least
// half.  False when no member counted or no class has a majority.
bool ClassifyTarMembers(uint64_t total, const ContentReader& reader, ContentClass* out,
                        bool* text_or_code);

}  // namespace kzel
