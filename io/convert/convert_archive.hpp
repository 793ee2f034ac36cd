// \file
// \brief Converting a foreign archive into an archive of this system, and
// proving the result before keeping it.
//
// The foreign archive's files are read into memory while they fit in the
// conversion's budget (the convert_memory knob's bytes, else a quarter of the
// available memory, at most 1 GiB), else extracted into a spill folder beside the
// destination; they are compressed from there into the destination
// (encrypted and with a recovery record when the settings say so), and the
// new archive is decoded again and compared, file by file and byte by
// byte, with what was read.  Members whose names hold ':', which the
// format cannot store, are left out with a line in the report; sparse
// members and hard-link copies that stand out of all proportion to the
// archive fail the read (ConvertMostHoles).  A new archive that does not
// reproduce its source is removed.  The source is only read; the
// destination appears only once complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_reader.hpp"
#include "engine/compress/compress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/foreign/foreign_archive.hpp"

namespace kzel {

// Converts source into destination.  settings go to Compress as they are;
// their threads, memory, progress, cancel, mark-of-the-web flag and
// recovery percent are read here too.  The progress counter grows by the
// foreign data three times (read, compressed, checked); expected (may be
// null) receives the foreign data's total after the read.  False with one
// message: the read's own ("cancelled", "wrong password", ..., and "too
// many files to store in one archive: ..." as soon as the members read
// pass what the new archive's tables may hold), "cannot
// write <destination>", "compression failed: ...", or "the check of
// <destination> failed, so it was removed: ...".
bool ConvertArchive(const std::string& source, const std::string& destination,
                    const Settings& settings, const std::string& password,
                    ForeignReport* report, ArchiveInfo* info, std::string* error,
                    std::atomic<uint64_t>* expected);

// The check of a conversion before its commit: decodes the finished
// archive file that `archive` holds (the new archive of `destination`,
// still under its partial name; unlocked with password when one is given)
// through the sink's descriptor, and compares every file with reference,
// which holds entries by the same indices.  On any failure the message,
// naming the destination, says the file is removed (a cancellation stays
// "cancelled"): the sink removes it when it goes uncommitted.
bool CheckConvertedArchive(const FileArchiveSink& archive, const std::string& destination,
                           const std::string& password,
                           EntryReader& reference, const std::vector<Entry>& entries,
                           const Settings& settings, std::string* error);

// Moments of a conversion at which a test may act as a second job or
// another process could.
enum class ConvertMoment {
  kSpillMade,    ///< the spill folder is made and held, still empty
  kSpillFilled,  ///< the foreign files are in it; compression comes next
};
using ConvertHook = std::function<void(ConvertMoment, const std::string& source)>;
// Tests only: puts `hook` in force for every conversion (called on the
// converting thread with the conversion's source); null: none.  The hook
// must outlive its use.
void SetConvertHookForTests(const ConvertHook* hook);

// The most file data a conversion holds in memory however much there is:
// a single huge member (a zip bomb) goes to the spill folder soon.
inline constexpr uint64_t kConvertMemoryCap = 1ull << 30;

// The bytes of file data a conversion may hold in memory: the setting
// (the convert_memory knob, null when absent) when there is one, else a
// quarter of the available memory but at most cap.
uint64_t ConvertMemoryBudget(const char* setting, uint64_t available, uint64_t cap);
uint64_t ConvertMemoryBudget(const Settings& settings);

// The most bytes a conversion takes from the foreign archive at source
// that it declares without holding them (the holes of sparse members and
// the bytes of hard-link copies): a fixed allowance, so that a sparse file
// of an ordinary size converts however little it holds, and beyond it a
// thousand times the archive (every volume of a set split over several
// files).  A member that passes it fails the read, named with its
// declared size.
uint64_t ConvertMostHoles(const std::string& source);

}  // namespace kzel
