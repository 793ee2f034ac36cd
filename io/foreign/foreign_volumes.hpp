// \file
// \brief The volumes of a foreign archive split over several files, found by
// their names: the set a given file belongs to, first volume first.
//
// Three ways of naming a set are known:
//   - stem.part1.rar, stem.part2.rar, ... (any fixed number of digits);
//   - stem.rar, stem.r00, stem.r01, ... stem.r99, stem.s00, ... (only when
//     a later volume is there: a lone stem.rar is an archive of its own);
//   - stem.001, stem.002, ... (three digits or more): a file cut into
//     pieces, which libarchive reads as the pieces put end to end; from
//     stem.000 when that is there with data (as split -d numbers them);
//   - stem.z01, stem.z02, ... stem.z99, stem.z100, ..., then stem.zip: a
//     zip cut into pieces by zip -s, its directory in stem.zip, read as the
//     pieces put end to end with the directory's places rewritten
//     (foreign_zip_pieces.hpp).  Only with a stem.z01 holding data beside
//     it: a lone stem.zip is an archive of its own.  A stem.z01 beside a
//     stem.rar is an old rar volume.  The end record of stem.zip counts
//     the pieces: a stem.zip of one piece is an archive of its own beside
//     any stem.z01, and pieces past the count (an earlier set's, which
//     zip -s leaves in place) are none of the set's.
// Whatever volume is given, the set starts at its first one, since that one
// holds what the others continue, and is the unbroken run of volumes from
// there.  A name past a gap in the numbers is none of the run's volumes
// when it holds no data (a stray folder or empty file x.tar.045 beside a
// complete x.tar.001 to x.tar.042), or when the run's last volume is
// shorter than the one before it, as only a set's last volume is.  Else a
// file with data past the gap may be the rest of the set: the set has a
// hole, and is refused naming the first volume missing.  Given itself, a
// name past the run is a piece of a set with a hole too when its set shows
// (its first volume there, or only the first missing before its own run);
// else it is read alone, as an archive of its own (a lone backup.2024 or
// logs.tar.100, snap.20241231 beside snap.20241230, or a file past a
// whole run).
// Split and the archivers cut every piece of a set but the last to one
// size (zip -s does not: it keeps each member's header whole in one
// piece, and the directory places members piece by piece, each held to
// its piece's own size): a numbered piece before the last of another
// size was cut short
// (emptied, or cut where a member ends, it would read straight through
// with members lost) or is another file, and the set is refused naming it
// before anything is read.  Which volume is missing at the run's end is
// only known when the data runs out at the end of its last volume: the
// failure then names it, or for a rar set the volume before the last that
// is shorter than the others before the last, which was cut short.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kzel {

// The set a file belongs to.
struct ForeignVolumes {
  /// the volumes to read, in order: the run from the first volume when the
  /// given name is in it; else the given name alone
  std::vector<std::string> names;
  /// the volume after the last of names, not there, which data running
  /// out at their end would go on in; empty for a name that is no volume
  std::string next;
  /// instead of next, for a name read alone past the run from the first
  /// volume while other volumes of its set are there: the first volume
  /// absent before it
  std::string earlier;
  /// the first volume absent, when the set has a hole (a name with data on
  /// both sides of it, the given one among them) and is not read; names is
  /// then the earliest volume there alone, whose bytes tell whether the set
  /// is an archive at all; next and earlier empty
  std::string missing;
  /// names is the run from the set's first volume (a first volume alone
  /// among them): the end of the last is where the set's data runs out
  bool from_first = false;
  /// names are numbered pieces of one file (stem.001), not rar volumes
  bool pieces = false;
  /// names are the pieces of a split zip (stem.z01, ..., stem.zip): pieces
  /// too, read with the directory rewritten; with missing, a piece of such
  /// a set
  bool zip_pieces = false;
  /// a volume of names before the last whose size is not the one the
  /// others before the last share, as cut_beside's is (FindUnevenVolume):
  /// of numbered pieces, the set is not read (UnevenPieceMessage), of a
  /// split zip's never noted; of rar volumes,
  /// only one shorter than the others, which was cut short, and data that
  /// runs out at the set's end ran out there; empty when none is
  std::string cut;
  std::string cut_beside;

  /// True for a name that is a volume's, of a set or alone: its reading can
  /// tell which volume is missing when its data runs out.
  bool IsVolume() const { return names.size() > 1 || !next.empty() || !earlier.empty(); }
  /// True for pieces one of which before the last is of another size.
  bool HasUnevenPiece() const { return pieces && !cut.empty(); }
};

// Of the sizes of a set's volumes, in order: the first volume before the
// last whose size is not the one the others before the last share (the
// size most of them have; of two as common, the larger, since a cut only
// shortens), and the first that has that size; else, when the last is
// longer than those before it by as many bytes as there are volumes or
// more, the first volume and the last.  None when every volume before the
// last has one size and the last is no longer than that by as many bytes
// (`split -n` gives it the remainder), and for a lone volume.
struct UnevenVolume {
  size_t at = 0;
  size_t beside = 0;
};
std::optional<UnevenVolume> FindUnevenVolume(const std::vector<uint64_t>& sizes);

// The set that name belongs to, from the names in its folder (name among
// them); data_size gives the bytes of a name of the folder that is a
// regular file, 0 for anything else, and is asked only of the names it
// needs (a stem.000, the run's volumes, names outside the run).
// zip_pieces_counted (may be null) gives the pieces the end record of a
// split zip's last piece counts (ZipPiecesCounted), 0 when it ends in
// none, and is asked only of a stem.zip with data beside a piece.
// Pure but for these two: names without folders, in and out.
ForeignVolumes FindForeignVolumes(const std::string& name, const std::vector<std::string>& folder,
                                  const std::function<uint64_t(const std::string&)>& data_size,
                                  const std::function<uint64_t(const std::string&)>& zip_pieces_counted = nullptr);

// The set of the file at path, with the folder part of path kept on every
// name, each name sized by the regular file it leads to (a link's target);
// a folder that cannot be listed gives path alone.
ForeignVolumes ForeignVolumesOf(const std::string& path);

// The name of a split zip's piece k (from 1) beside its last piece, whose
// name is last (stem.zip): stem.z01, ..., stem.z100, in the case of last's
// extension.
std::string ZipPieceName(const std::string& last, uint64_t k);

// What a failed reading of the set adds when its data ran out at the end of
// its last volume: "(the set's next volume … is not there)", the earlier
// volume's name for a volume read alone, or the rar volume cut short before
// the last one ("(the set's volume … is cut short: it is shorter than …)");
// empty for a name that is no volume.
std::string RanOutNote(const ForeignVolumes& set);

// The failure of a set with a hole: "a volume of the set is missing: …".
std::string MissingVolumeMessage(const ForeignVolumes& set);

// The failure of a set of pieces whose piece before the last is of
// another size than beside: "a volume of the set is cut short: … (it is
// shorter than …)", or "… is longer than the others: …" when it is longer.
std::string UnevenPieceMessage(const std::string& piece, const std::string& beside, bool longer);

}  // namespace kzel
