// \file
// \brief The volumes of a foreign archive split over several files, found by
// their names: the set a given file belongs to, first volume first.
//
// Three ways of naming a set are known:
//   - stem.part1.rar, stem.part2.rar, ... (any fixed number of digits);
//   - stem.rar, stem.r00, stem.r01, ... stem.r99, stem.s00, ... (only when
//     stem.r00 is there: a lone stem.rar is an archive of its own);
//   - stem.001, stem.002, ... (three digits or more): a file cut into
//     pieces, which libarchive reads as the pieces put end to end.
// Whatever volume is given, the set starts at its first one, since that one
// holds what the others continue.  A volume absent below the highest one
// present makes the set incomplete: it is named, never skipped over.
#pragma once

#include <string>
#include <vector>

namespace kzel {

// The set a file belongs to.
struct ForeignVolumes {
  /// the set's volumes in order; just the given name when it is no set's
  std::vector<std::string> names;
  std::string missing;  ///< the first volume not there; empty when none is
  std::string next;     ///< the name a further volume would have; empty for no set
};

// The set that name belongs to, from the names in its folder (name among
// them).  Pure: names without folders, in and out.
ForeignVolumes FindForeignVolumes(const std::string& name, const std::vector<std::string>& folder);

// The set of the file at path, with the folder part of path kept on every
// name; a folder that cannot be listed gives path alone.
ForeignVolumes ForeignVolumesOf(const std::string& path);

// The failure when a set is incomplete, naming the volume missing.
std::string MissingVolumeMessage(const std::string& missing);

}  // namespace kzel
