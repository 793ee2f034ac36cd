// \file
// \brief One embedded stream found in a file, with its decoded bytes, the
// file ranges that hold it and the member files found inside its decoded
// bytes.  Finders fill it; the compression planner turns it into a part
// entry and a recipe segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzel {

// A piece of a stream that is not contiguous in its file.
struct CandidateRange {
  uint64_t offset = 0;  ///< file offset
  uint64_t length = 0;
};

// One member file inside a candidate's decoded bytes (a tar member).
struct TarMember {
  uint64_t offset = 0;  ///< position of its data in the decoded bytes
  uint64_t size = 0;
  std::string name;     ///< as the container gives it
};

struct StreamCandidate {
  uint64_t offset = 0;      ///< file offset of the stream (of its first range)
  uint64_t length = 0;      ///< bytes of the stream
  bool zlibWrapper = false; ///< the bytes include the zlib header and trailer
  uint8_t windowBits = 15;  ///< the window the stream declares, 8..15
  std::vector<CandidateRange> ranges;  ///< in stream order; empty when contiguous
  std::vector<uint8_t> streamBytes;    ///< the ranges' bytes joined, when ranges is not empty
  std::string label;        ///< name for the decoded content ("" for git objects)
  std::vector<uint8_t> decoded;
  uint64_t headerLength = 0;  ///< leading bytes of decoded that are a container header
  bool hasRecipe = false;     ///< re-created by `recipe` (a stream recipe)
  std::vector<uint8_t> recipe;
  std::vector<TarMember> tarMembers;
};

}  // namespace kzel
