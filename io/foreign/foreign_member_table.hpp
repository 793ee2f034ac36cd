// \file
// \brief The members a walk over a foreign archive has taken, by name, and
// the hard-link groups waiting for their data.  Names are unique across
// folders, files and links, and nothing is taken below a file: the table
// answers those questions, and which header carries the data each waiting
// member is to get, apart from how the archive is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "io/foreign/taken_names.hpp"

namespace kzel {

class ForeignMemberTable {
 public:
  /// position of a header -> the entries waiting for its data, in the order met
  using Groups = std::unordered_map<uint64_t, std::vector<uint64_t>>;

  /// entries is where the taken members go, in archive order
  explicit ForeignMemberTable(std::vector<Entry>* entries) : entries_(entries) {}

  // The index of the entry taken under name; none when none is.
  std::optional<uint64_t> Find(const std::string& name) const;

  // True when name is taken, or is a folder on the way to a name taken.
  bool Holds(const std::string& name) const;

  // True when a folder on the way to name was taken as a file: nothing can
  // be placed below it.  (Below a symbolic link the writer decides.)
  bool BelowAFile(const std::string& name) const;

  // Adds entry, whose header is at position ordinal.
  void Take(const Entry& entry, uint64_t ordinal);

  // index waits for the data at the header at position source.
  void Wait(uint64_t index, uint64_t source);

  // The position of the header that brings the data of the entry index:
  // the one it waits for, or its own.
  uint64_t DataSourceOf(uint64_t index) const;

  // The header at position ordinal is a hard link to hard_link that
  // carries data: every member waiting for the group's data now waits for
  // this header's.  Those members, none when the group waits for none.
  std::vector<uint64_t> HandOverGroup(const char* hard_link, uint64_t ordinal);

  // The waiting groups, which the second pass serves.
  Groups& pending() { return pending_; }

 private:
  std::vector<Entry>* entries_;
  TakenNames taken_;                                 ///< the names taken, and the folders on their way
  std::vector<uint64_t> ordinals_;                   ///< per entry, its header's position
  std::unordered_map<uint64_t, uint64_t> waiting_;   ///< entry -> position of its data's header
  Groups pending_;
};

}  // namespace kzel
