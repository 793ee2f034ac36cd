// \file
// \brief The names the sweeps of leftovers take by their shape alone: a
// writer's temporary folder (".kzel-extract-<digits>", extract_leftovers),
// a file moved aside for its removal (".kzel-removing-<16 hex>",
// aside_leftovers) and a conversion's spill folder ("<name>.kzel-convert",
// convert_spill).  An extraction never writes a member by such a name: the
// next job in that folder, or the same job's own first sweep, would take it
// for a dead job's leftover.
#pragma once

#include <string>

namespace kzel {

// The last part of a conversion's spill folder's name.
inline constexpr char kSpillSuffix[] = ".kzel-convert";

// Whether one part of a path (no '/') has such a shape, once its trailing
// dots and spaces are dropped as some file systems drop them (FAT, exFAT,
// NTFS): ".kzel-extract-5." is stored there as ".kzel-extract-5".
bool IsSweptName(const std::string& part);

// Whether any part of the '/'-separated name has it.
bool HoldsSweptName(const std::string& name);

}  // namespace kzel
