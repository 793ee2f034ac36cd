// \file
// \brief The data of a foreign archive's members on their way to a writer:
// a file's blocks and holes, within what the members may declare without
// holding it, what its failure costs (the member, or the walk), and the
// second pass that reads the data hard links wait for once and makes the
// links copies of it.  Kept apart from the taking of members, which
// decides what a member is, and from the archive's end, which decides
// whether the archive is whole.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/foreign/foreign_archive_end.hpp"
#include "io/foreign/foreign_damage_book.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_member_table.hpp"
#include "io/foreign/foreign_walk_state.hpp"

namespace kzel {

// How a member's data went: whole, dropped for damage or for a compression
// method libarchive cannot decode (either leaving the rest of the archive
// readable), dropped where the archive's bytes end inside it (nothing
// follows), or failed so that the walk stops.
enum class DataRead { kWhole, kDamaged, kUnsupported, kCut, kFailed };

// The size a member's header declares; 0 when it declares none (or a
// negative one).
uint64_t DeclaredSize(struct archive_entry* member);

class ForeignDataPass {
 public:
  ForeignDataPass(ForeignWalkState& walk, ForeignDamageBook& book, ForeignMemberTable& table,
                  ForeignArchiveEnd& end)
      : walk_(walk), book_(book), table_(table), end_(end) {}

  // Hands the current member's data to the writer's file index, block by
  // block at the offsets the reader gives: a gap before a block, and after
  // the last one up to the size the member declares, is a hole (a sparse
  // file's, or a compressed image's block left out), as long as the entry
  // says.  Data beyond the declared size is kept: bytes are never cut.
  // The file's size in *size; kFailed with the reason in the walk's error;
  // kDamaged, with what was lost in *damage, when the data fails but the
  // walk may go on; kUnsupported, with the method's name in *damage, when
  // the data is in a method libarchive cannot decode and the walk may go
  // on; kCut when the archive's bytes end inside it (the walk's incomplete
  // says so).
  DataRead PassData(const ForeignHandle& handle, struct archive_entry* member, uint64_t index,
                    const std::string& name, bool encrypted, uint64_t* size, std::string* damage);

  // Reads the archive again, from the files the first pass read, and
  // gives every group of hard links waiting in the member table the data
  // of the header it waits for (CopyToLinks); then the writer's Finish.
  bool SecondPass();

 private:
  // True, noting it, when the archive's bytes ran out inside the data of
  // the member called name.
  bool EndsInside(const ForeignHandle& handle, const std::string& name);

  // True when a member whose data read failed with result leaves the rest
  // of the archive readable: libarchive says so (a warning, or a failure of
  // that member alone), or the reader finds every member from the
  // archive's directory (the seekable zip reader, whose next member does
  // not depend on where this one's data stopped), or it gives up but a
  // reading again gets past that member (a 7z's, when the archive can be
  // read again: PassData sets the walk's reader_dead).  A volume that failed
  // on its own (gone, replaced, cut, unreadable) is no member's damage,
  // whatever libarchive made of the bytes it did not get.
  bool OnlyThisMemberFails(const ForeignHandle& handle, int result) const;

  // Hands n bytes of the current member's holes to the writer's file
  // index, within what the walk may leave in all.
  bool PassHole(uint64_t index, uint64_t n, const std::string& name, uint64_t declared);

  // Counts n bytes that the archive declares without holding them (holes,
  // a hard-link copy) against what the members may declare so in all.
  bool ChargeHoles(uint64_t n, const std::string& name, uint64_t declared);

  // Writes the current member's data once, into the first waiting member
  // of the list, and makes every other one a copy of that file: however
  // many members a group has, its data is read and held once.  Data that
  // fails as damage leaves the whole group out.
  bool CopyToLinks(const ForeignHandle& handle, struct archive_entry* member, const std::string& name,
                   const std::vector<uint64_t>& links);

  ForeignWalkState& walk_;
  ForeignDamageBook& book_;
  ForeignMemberTable& table_;
  ForeignArchiveEnd& end_;
  uint64_t holes_ = 0;  ///< the bytes declared unheld so far (of walk_.most_holes)
};

}  // namespace kzel
