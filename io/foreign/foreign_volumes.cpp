// \file
// \brief Finding the volumes of a split foreign archive: see
// foreign_volumes.hpp.
#include "io/foreign/foreign_volumes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/message_text.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_zip_end.hpp"
#include "io/foreign/foreign_zip_pieces.hpp"

namespace kzel {
namespace {

// How the volumes of one set are named: number k (from 0) is written with
// `width` digits between prefix and suffix, except in the old rar naming,
// where volume 0 is prefix + "rar" and volume k is prefix + a letter from
// 'r' on and two digits for k - 1.
struct VolumeNaming {
  enum class Kind { kNumbered, kOldRar } kind = Kind::kNumbered;
  std::string prefix;
  std::string suffix;
  size_t width = 0;
  uint64_t first = 1;  ///< the number of the first volume
  bool upper = false;  ///< old rar naming: "RAR" and "R00" in capitals
  bool pieces = false;  ///< stem.001: a file cut into numbered pieces
};

// The old rar naming runs from .r00 to .z99.
constexpr uint64_t kOldRarVolumes = 1 + ('z' - 'r' + 1) * 100;

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The number a run of digits writes; nullopt when it would not fit.
std::optional<uint64_t> Number(std::string_view digits) {
  if (!IsDigits(digits) || digits.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  return value;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string Padded(uint64_t number, size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

std::string VolumeName(const VolumeNaming& naming, uint64_t k) {
  if (naming.kind == VolumeNaming::Kind::kNumbered)
    return naming.prefix + Padded(k, naming.width) + naming.suffix;
  if (k == 0) return naming.prefix + (naming.upper ? "RAR" : "rar");
  const char letter = static_cast<char>((naming.upper ? 'R' : 'r') + (k - 1) / 100);
  return naming.prefix + letter + Padded((k - 1) % 100, 2);
}

// The volume number name has in the naming; nullopt when it is none of its
// volumes (digits of another width count as another set).
std::optional<uint64_t> VolumeNumber(const VolumeNaming& naming, std::string_view name) {
  if (name.size() <= naming.prefix.size() || name.substr(0, naming.prefix.size()) != naming.prefix)
    return std::nullopt;
  std::string_view rest = name.substr(naming.prefix.size());
  if (naming.kind == VolumeNaming::Kind::kNumbered) {
    if (rest.size() != naming.width + naming.suffix.size() ||
        rest.substr(naming.width) != naming.suffix)
      return std::nullopt;
    const auto k = Number(rest.substr(0, naming.width));
    return k && *k >= naming.first ? k : std::nullopt;
  }
  if (rest == (naming.upper ? "RAR" : "rar")) return 0;
  const char base = naming.upper ? 'R' : 'r';
  if (rest.size() != 3 || rest[0] < base || rest[0] > base + ('z' - 'r')) return std::nullopt;
  const auto digits = Number(rest.substr(1));
  if (!digits) return std::nullopt;
  return 1 + static_cast<uint64_t>(rest[0] - base) * 100 + *digits;
}

// How the set of name is named; nullopt when name is no volume's.
std::optional<VolumeNaming> NamingOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  const std::string_view stem = std::string_view(name).substr(0, dot);
  VolumeNaming naming;
  if (EqualsIgnoringCase(extension, "rar")) {
    // stem.part<digits>.rar
    const size_t part = stem.rfind('.');
    if (part != std::string_view::npos && stem.size() - part > 5 &&
        EqualsIgnoringCase(stem.substr(part + 1, 4), "part") && IsDigits(stem.substr(part + 5))) {
      naming.prefix = std::string(stem.substr(0, part + 5));
      naming.width = stem.size() - part - 5;
      naming.suffix = name.substr(dot);
      return naming;
    }
    naming.kind = VolumeNaming::Kind::kOldRar;
    naming.prefix = name.substr(0, dot + 1);
    naming.first = 0;
    naming.upper = extension[0] == 'R';
    return naming;
  }
  if (extension.size() == 3 && (extension[0] | 0x20) >= 'r' && (extension[0] | 0x20) <= 'z' &&
      IsDigits(extension.substr(1))) {
    naming.kind = VolumeNaming::Kind::kOldRar;
    naming.prefix = name.substr(0, dot + 1);
    naming.first = 0;
    naming.upper = extension[0] <= 'Z';
    return naming;
  }
  if (extension.size() >= 3 && IsDigits(extension)) {
    naming.prefix = name.substr(0, dot + 1);
    naming.width = extension.size();
    naming.pieces = true;
    return naming;
  }
  return std::nullopt;
}

// Notes the first volume of set's run before its last whose size is not
// the others' (FindUnevenVolume): a set's volumes are all one size but
// the last, and a volume in the middle cut short shifts every byte after
// it.  Of pieces, read on, a piece emptied or cut where a member ends
// would end the archive cleanly without the members it held.  Of rar
// volumes, only a shorter one is noted: a reading that runs out at the
// set's end ran out there, not for want of a volume after the last.
void NoteUnevenVolume(ForeignVolumes* set, const std::function<uint64_t(const std::string&)>& data_size) {
  std::vector<uint64_t> sizes;
  for (const std::string& volume : set->names) sizes.push_back(data_size(volume));
  const std::optional<UnevenVolume> uneven = FindUnevenVolume(sizes);
  if (!uneven) return;
  if (!set->pieces && sizes[uneven->at] > sizes[uneven->beside]) return;
  set->cut = set->names[uneven->at];
  set->cut_beside = set->names[uneven->beside];
}

// How the pieces of a split zip are named: stem.z01 on, then stem.zip.
struct ZipPieceNaming {
  std::string prefix;  ///< the stem and its dot
  char letter = 'z';   ///< 'Z' when the extension is in capitals
};

// The naming of the pieces of name's split zip, its stem ending at dot:
// the letter in capitals where the extension begins with one.
ZipPieceNaming ZipPieceNamingAt(const std::string& name, size_t dot) {
  return {name.substr(0, dot + 1), dot + 1 < name.size() && name[dot + 1] == 'Z' ? 'Z' : 'z'};
}

std::string ZipPiece(const ZipPieceNaming& naming, uint64_t k) {
  return naming.prefix + naming.letter + Padded(k, 2);
}

// The number of name's piece in the naming (from 1); nullopt when name is
// no piece of it.
std::optional<uint64_t> ZipPieceNumber(const ZipPieceNaming& naming, std::string_view name) {
  if (name.size() <= naming.prefix.size() + 1 || name.substr(0, naming.prefix.size()) != naming.prefix ||
      name[naming.prefix.size()] != naming.letter)
    return std::nullopt;
  const std::string_view digits = name.substr(naming.prefix.size() + 1);
  const auto k = Number(digits);
  if (!k || *k == 0 || Padded(*k, 2) != digits) return std::nullopt;
  return k;
}

// True when name is prefix then extension, its letters in either case.
bool IsNamedWith(std::string_view name, std::string_view prefix, std::string_view extension) {
  return name.size() == prefix.size() + extension.size() && name.substr(0, prefix.size()) == prefix &&
         EqualsIgnoringCase(name.substr(prefix.size()), extension);
}

bool IsZipName(std::string_view name, std::string_view prefix) { return IsNamedWith(name, prefix, "zip"); }

// How the split zip of name would be named, when name is its last piece
// (stem.zip) or one before (stem.z01); nullopt for any other name, and for
// a stem.z01 beside a stem.rar, an old rar set's volume.
std::optional<ZipPieceNaming> ZipPieceNamingOf(const std::string& name, const std::vector<std::string>& folder) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  const ZipPieceNaming naming = ZipPieceNamingAt(name, dot);
  if (EqualsIgnoringCase(extension, "zip")) return naming;
  if (extension.empty() || (extension[0] | 0x20) != 'z' || !ZipPieceNumber(naming, name)) return std::nullopt;
  for (const std::string& other : folder)
    if (IsNamedWith(other, naming.prefix, "rar")) return std::nullopt;
  return naming;
}

// The set of name, a piece of a split zip named so (FindForeignVolumes).
// The set is its pieces with data from stem.z01 on, and stem.zip last:
// no piece of a zip cut at a size is empty.  Where the end record of
// stem.zip counts the pieces, those past the count are none of the set's
// (a given one is read alone), and a stem.zip of one piece is read alone,
// as is a stem.z01 given beside it.  A piece past a gap, stem.z01 absent
// with later pieces there or stem.zip absent, the set has a hole; names is
// then stem.zip, whose end record tells whether the set is a zip, or
// without it the earliest piece there.
ForeignVolumes FindZipPieces(const std::string& name, const std::vector<std::string>& folder,
                             const std::function<uint64_t(const std::string&)>& data_size,
                             const std::function<uint64_t(const std::string&)>& zip_pieces_counted,
                             const ZipPieceNaming& naming) {
  ForeignVolumes set;
  set.names = {name};
  const bool given_last = IsZipName(name, naming.prefix);
  std::string last = given_last ? name : naming.prefix + (naming.letter == 'Z' ? "ZIP" : "zip");
  bool last_listed = given_last;
  std::map<uint64_t, std::string> pieces;
  if (!given_last) {
    if (data_size(name) == 0) return set;
    pieces.emplace(*ZipPieceNumber(naming, name), name);
  }
  for (const std::string& other : folder) {
    if (!given_last && IsZipName(other, naming.prefix) && (!last_listed || other == last)) {
      last = other;
      last_listed = true;
    }
    if (const auto k = ZipPieceNumber(naming, other); k && !pieces.count(*k) && data_size(other) > 0)
      pieces.emplace(*k, other);
  }
  if (given_last && pieces.empty()) return set;
  // A set is cut anew over an earlier one's pieces, and a note may be
  // named like a piece: only the end record knows which pieces are its.
  const bool last_holds_data = last_listed && data_size(last) > 0;
  const uint64_t counted = last_holds_data && zip_pieces_counted ? zip_pieces_counted(last) : 0;
  if (counted > 0) {
    if (!given_last && *ZipPieceNumber(naming, name) >= counted) return set;
    pieces.erase(pieces.lower_bound(counted), pieces.end());
    if (pieces.empty()) return set;
  }
  set.zip_pieces = true;
  uint64_t end = 1;
  while (pieces.count(end)) ++end;
  if (end == 1 || pieces.rbegin()->first >= end || !last_holds_data) {
    set.missing = end == 1 ? ZipPiece(naming, 1) : pieces.rbegin()->first >= end ? ZipPiece(naming, end) : last;
    // The last piece's end record tells a zip best.
    set.names = {last_holds_data ? last : pieces.empty() ? name : pieces.begin()->second};
    return set;
  }
  set.names.clear();
  for (uint64_t k = 1; k < end; ++k) set.names.push_back(pieces.at(k));
  set.names.push_back(last);
  set.from_first = true;
  set.pieces = true;
  // No size rule here: zip -s never cuts a member's header across two
  // pieces, so its pieces fall short of the size asked by up to a
  // header's length, each by its own.  The directory's rewrite holds each
  // member to the piece it names, by that piece's own size.
  return set;
}

// The pieces the end record of the regular file at path counts
// (ZipPiecesCounted); 0 when it ends in none or cannot be read.
uint64_t ZipPiecesCountedAt(const std::string& path) {
  struct stat info = {};
  const int fd = OpenWithoutWaiting(path, &info);
  if (fd < 0) return 0;
  const ZipPiecesRead read = [&](uint64_t at, size_t n, uint8_t* into) { return ReadBytesAt(fd, at, into, n); };
  const uint64_t counted =
      S_ISREG(info.st_mode) ? ZipPiecesCounted(static_cast<uint64_t>(info.st_size), read,
                                               [fd](uint64_t before) { return StoredEndBefore(fd, before); })
                            : 0;
  close(fd);
  return counted;
}

// True when the file at path, named name, is a zip named stem.zip whose
// end record counts more pieces than itself, no stem.z01 beside it: the
// last piece of a split zip copied alone.
bool IsLastZipPieceAlone(const std::string& name, const std::string& path) {
  const std::optional<ZipPieceNaming> naming = ZipPieceNamingOf(name, {});
  return naming && IsZipName(name, naming->prefix) && ZipPiecesCountedAt(path) > 1;
}

}  // namespace

std::string ZipPieceName(const std::string& last, uint64_t k) {
  const size_t dot = last.rfind('.');
  return ZipPiece(dot == std::string::npos ? ZipPieceNaming{} : ZipPieceNamingAt(last, dot), k);
}

std::optional<UnevenVolume> FindUnevenVolume(const std::vector<uint64_t>& sizes) {
  if (sizes.size() < 2) return std::nullopt;
  const auto before_last = sizes.end() - 1;
  std::map<uint64_t, size_t> counts;
  for (auto size = sizes.begin(); size != before_last; ++size) ++counts[*size];
  // The map runs from the smallest size up: the last of the most common.
  uint64_t full = 0;
  size_t most = 0;
  for (const auto& [size, count] : counts) {
    if (count < most) continue;
    full = size;
    most = count;
  }
  const auto other = std::find_if(sizes.begin(), before_last, [&](uint64_t size) { return size != full; });
  // No set's last volume is longer than those before it by as many bytes
  // as there are volumes (`split -n` gives the last the remainder of the
  // count): longer still, they were cut short (of two, the one before the
  // last has nothing else to be compared with).
  if (other == before_last)
    return sizes.back() - std::min(sizes.back(), full) >= sizes.size() ? std::optional(UnevenVolume{0, sizes.size() - 1})
                                                                        : std::nullopt;
  return UnevenVolume{static_cast<size_t>(other - sizes.begin()),
                      static_cast<size_t>(std::find(sizes.begin(), before_last, full) - sizes.begin())};
}

ForeignVolumes FindForeignVolumes(const std::string& name, const std::vector<std::string>& folder,
                                  const std::function<uint64_t(const std::string&)>& data_size,
                                  const std::function<uint64_t(const std::string&)>& zip_pieces_counted) {
  if (const std::optional<ZipPieceNaming> zip = ZipPieceNamingOf(name, folder))
    return FindZipPieces(name, folder, data_size, zip_pieces_counted, *zip);
  ForeignVolumes set;
  set.names = {name};
  auto naming = NamingOf(name);
  if (!naming) return set;
  // The archivers number their volumes from 1, but split -d numbers the
  // pieces of a file from 000: a stem.000 with data is the first piece of
  // its set.  Left out, the set would be read without its first piece, or
  // that piece alone, and a tar cut between two members would pass as
  // whole with some of them.  A stem.000 holding no data (a folder, an
  // empty file) is no piece: the run begins at stem.001.  A lone stem.000
  // is read alone, no set showing.  An archive of its own named stem.000
  // beside a set from stem.001 is put in front of the set: read, its tar
  // ends where the set goes on with data, which fails the reading.
  if (naming->pieces) {
    const std::string zero = VolumeName(*naming, 0);
    const bool listed = zero == name || std::find(folder.begin(), folder.end(), zero) != folder.end();
    if (listed && data_size(zero) > 0) naming->first = 0;
  }
  const auto given = VolumeNumber(*naming, name);
  if (!given) return set;
  // The names of the set's naming in the folder, by number.
  std::map<uint64_t, std::string> present = {{*given, name}};
  for (const std::string& other : folder)
    if (const auto k = VolumeNumber(*naming, other)) present.emplace(*k, other);
  const auto holds_data = [&](const std::string& other) { return data_size(other) > 0; };
  // The run from the first volume: the numbers present in order, up to
  // the first one absent.
  uint64_t end = naming->first;
  for (auto at = present.find(end); at != present.end() && at->first == end; ++at) ++end;
  // Split and the archivers make every piece of a set the same size but
  // the last: a run of two pieces or more whose last is shorter than the
  // one before it ends where the set ends, and names past it are none of
  // its volumes, whatever they hold (a note, another year's tar).  A run
  // whose last piece is as long as the one before may be a set missing a
  // piece after it, and a run of one piece has nothing to compare with:
  // past either, a file with data may be a later piece.
  const auto run_is_whole = [&] {
    return end >= naming->first + 2 && data_size(present.at(end - 1)) < data_size(present.at(end - 2));
  };
  const auto name_of = [&](uint64_t k) {
    return naming->kind == VolumeNaming::Kind::kNumbered || k < kOldRarVolumes ? VolumeName(*naming, k)
                                                                               : std::string();
  };
  if (*given >= end) {
    // Past a whole run from the first volume: an archive of its own.
    if (run_is_whole()) return set;
    // Past the run from the first volume.  Read alone, a later piece of a
    // set cut between two members would pass as a whole archive holding
    // some of them, so it is refused as a piece of a set with a hole
    // wherever the names show a set: the first volume is there with data
    // (the run from it stops at a gap before the given name, the rule a
    // given name before the gap follows too), or the first alone is
    // missing and the given name's run begins at the second volume.  A
    // run that begins further on with no first volume looks like dated
    // or yearly names (snap.20241230 beside snap.20241231, backup.2023
    // beside backup.2024), which nothing tells from a set missing its
    // first pieces: each such name is read alone, as is a lone name (no
    // set shows) and a given name without data (no piece is empty).
    const auto first = present.find(naming->first);
    const bool first_has_data = first != present.end() && holds_data(first->second);
    uint64_t start = *given;
    while (start > naming->first && present.count(start - 1)) --start;
    const auto has_sibling_with_data = [&] {
      for (const auto& [k, other] : present)
        if (k != *given && holds_data(other)) return true;
      return false;
    };
    if ((first_has_data || (start == naming->first + 1 && has_sibling_with_data())) && holds_data(name)) {
      set.missing = VolumeName(*naming, first_has_data ? end : naming->first);
      set.names = {present.begin()->second};
      return set;
    }
    // Beside other volumes of its set, the gap in the run before it is
    // what is missing (the volume after it may never have been made: it
    // may be the last); alone, the volume after it.
    if (present.size() > 1)
      set.earlier = VolumeName(*naming, end);
    else
      set.next = name_of(*given + 1);
    return set;
  }
  // A regular file with data past the gap may be a later volume of the
  // set, unless the run is whole by its last piece's size: read up to the
  // gap, a set cut between two members would end cleanly there and pass as
  // whole with half its members (a tar's missing end mark tells that, but
  // other formats have none), so the set is refused, naming the gap.  A
  // folder, an empty file, a link or a device cannot be one (no piece of a
  // cut archive is empty, and a volume is only ever read from a regular
  // file): such a name is a stray beside a run that may well be complete.
  if (!run_is_whole()) {
    for (auto at = present.upper_bound(end); at != present.end(); ++at) {
      if (holds_data(at->second)) {
        set.missing = VolumeName(*naming, end);
        set.names = {present.begin()->second};
        return set;
      }
    }
  }
  // A lone stem.rar is an archive of its own: the old naming makes a set
  // only with a stem.r00 beside it.
  if (naming->kind == VolumeNaming::Kind::kOldRar && end == 1) return set;
  set.names.clear();
  for (uint64_t k = naming->first; k < end; ++k) set.names.push_back(VolumeName(*naming, k));
  set.next = name_of(end);
  set.from_first = true;
  set.pieces = naming->pieces;
  NoteUnevenVolume(&set, data_size);
  return set;
}

ForeignVolumes ForeignVolumesOf(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path file(path);
  const std::string name = file.filename().string();
  ForeignVolumes set;
  set.names = {path};
  if (!NamingOf(name) && !ZipPieceNamingOf(name, {})) return set;
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) return set;
  // The names go back into the folder the path gave.
  const std::string lead = path.substr(0, path.size() - name.size());
  // A piece is sized by the file its name leads to, as it is opened and
  // read: a folder of links to pieces kept elsewhere is the set they are.
  set = FindForeignVolumes(
      name, names,
      [&](const std::string& other) -> uint64_t {
        struct stat info = {};
        if (::stat((lead + other).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
        return static_cast<uint64_t>(info.st_size);
      },
      [&](const std::string& last) { return ZipPiecesCountedAt(lead + last); });
  for (std::string& volume : set.names) volume = lead + volume;
  for (std::string* name : {&set.next, &set.earlier, &set.missing, &set.cut, &set.cut_beside})
    if (!name->empty()) *name = lead + *name;
  if (set.names.size() == 1 && !set.zip_pieces && IsLastZipPieceAlone(name, path)) {
    set.missing = ZipPieceName(path, 1);
    set.zip_pieces = true;
  }
  return set;
}

std::string RanOutNote(const ForeignVolumes& set) {
  // Pieces of uneven sizes are never read (UnevenPieceMessage).
  if (!set.cut.empty() && !set.pieces)
    return "(the set's volume " + EscapedForMessage(set.cut) + " is cut short: it is shorter than " +
           EscapedForMessage(set.cut_beside) + ")";
  if (!set.next.empty()) return "(the set's next volume " + EscapedForMessage(set.next) + " is not there)";
  if (!set.earlier.empty())
    return "(the set's earlier volume " + EscapedForMessage(set.earlier) + " is not there)";
  return {};
}

std::string MissingVolumeMessage(const ForeignVolumes& set) {
  return "a volume of the set is missing: " + EscapedForMessage(set.missing);
}

std::string UnevenPieceMessage(const std::string& piece, const std::string& beside, bool longer) {
  return std::string("a volume of the set ") + (longer ? "is longer than the others: " : "is cut short: ") +
         EscapedForMessage(piece) + " (it is " + (longer ? "longer" : "shorter") + " than " +
         EscapedForMessage(beside) + ")";
}

}  // namespace kzel
