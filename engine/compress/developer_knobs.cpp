// \file
// \brief DeveloperKnobsFrom: the knobs from a lookup of variables by name.
#include "engine/compress/developer_knobs.hpp"

namespace kzel {

// Builds the knob record by asking the lookup for one fixed variable name per knob. Switches test
// only for presence, so KZEL_NO_ORDER=0 still turns ordering off, while text knobs keep the value.
DeveloperKnobs DeveloperKnobsFrom(const std::function<const char*(const char*)>& lookup) {
  const auto present = [&](const char* name) { return lookup(name) != nullptr; };
  // Copies the value, so the record does not depend on how long the lookup's pointer stays valid.
  // A variable set to empty text still differs from an unset one.
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const char* v = lookup(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  DeveloperKnobs k;
  k.no_deflate = present("KZEL_NO_DEFLATE");
  k.no_preflate = present("KZEL_NO_PREFLATE");
  k.no_stream_rebuild = present("KZEL_NO_STREAM_REBUILD");
  k.no_group = present("KZEL_NO_GROUP");
  k.no_order = present("KZEL_NO_ORDER");
  k.no_mathcodec = present("KZEL_NO_MATHCODEC");
  k.no_speculation = present("KZEL_NO_SPECULATION");
  k.no_member_dedup = present("KZEL_NO_MEMBER_DEDUP");
  k.plain_tables = present("KZEL_PLAIN_TABLES");
  k.group_debug = present("KZEL_GROUP_DEBUG");
  k.member_debug = present("KZEL_MEMBER_DEBUG");
  k.survey = text("KZEL_SURVEY");
  k.survey_own = text("KZEL_SURVEY_OWN");
  k.convert_memory = text("KZEL_CONVERT_MEMORY");
  k.codecs.math_no_streams = present("KZEL_MATH_NO_STREAMS");
  k.codecs.math_debug = present("KZEL_MATH_DEBUG");
  // The lookup itself is passed on, so these knobs come from the same source as the rest.
  k.codecs.zelbin = zelbin::zelbin_knobs_from(lookup);
  return k;
}

}  // namespace kzel
