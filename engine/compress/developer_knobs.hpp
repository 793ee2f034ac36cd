// \file
// \brief The developer knobs: switches that turn passes of the compression
// off, print what a pass decided, or override a codec's settings.  They
// exist for measuring and debugging; a new record (every knob unset) is what
// users get.  Compression takes them in its Settings and conversion reads
// its memory budget from there; nothing below the program's start and the
// benches reads the environment for them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/codecs/codec.hpp"

namespace kzel {

struct DeveloperKnobs {
  bool no_deflate = false;         ///< KZEL_NO_DEFLATE: no pass picking whole files for re-creation
  bool no_preflate = false;        ///< KZEL_NO_PREFLATE: only parameter-matched deflate streams
  bool no_stream_rebuild = false;  ///< KZEL_NO_STREAM_REBUILD: no zstd or cab rebuilds
  bool no_group = false;           ///< KZEL_NO_GROUP: no grouping of files by shared content
  bool no_order = false;           ///< KZEL_NO_ORDER: no ordering by similarity
  bool no_mathcodec = false;       ///< KZEL_NO_MATHCODEC: no MC2 probing or routing
  bool no_speculation = false;     ///< KZEL_NO_SPECULATION: no speculative trial encodes
  bool no_member_dedup = false;    ///< KZEL_NO_MEMBER_DEDUP: no de-duplication inside containers
  bool plain_tables = false;       ///< KZEL_PLAIN_TABLES: the archive's tables written plain
  bool group_debug = false;        ///< KZEL_GROUP_DEBUG: reuse and group lines on stderr
  bool member_debug = false;       ///< KZEL_MEMBER_DEBUG: a line per container member group
  std::optional<std::string> survey;          ///< KZEL_SURVEY: codec names every block is tried with
  std::optional<std::string> survey_own;      ///< KZEL_SURVEY_OWN: survey only this codec's blocks
  std::optional<std::string> convert_memory;  ///< KZEL_CONVERT_MEMORY: a conversion's bytes in memory
  /// KZEL_MATH_NO_STREAMS, KZEL_MATH_DEBUG and the ZELBIN_CM_* variables.
  CodecKnobs codecs;
};

// The knobs that `lookup` gives (a variable's value by name, null when
// unset); a variable that is present counts, whatever its value.  The
// program's start and the benches pass the environment.
DeveloperKnobs DeveloperKnobsFrom(const std::function<const char*(const char*)>& lookup);

}  // namespace kzel
