// \file
// \brief The members a foreign walk has taken and its waiting hard-link
// groups: see foreign_member_table.hpp.
#include "io/foreign/foreign_member_table.hpp"

#include <utility>

#include "io/foreign/foreign_names.hpp"

namespace kzel {

std::optional<uint64_t> ForeignMemberTable::Find(const std::string& name) const { return taken_.Find(name); }

bool ForeignMemberTable::Holds(const std::string& name) const { return taken_.InUse(name); }

bool ForeignMemberTable::BelowAFile(const std::string& name) const { return taken_.BelowAFile(name); }

// The entry's index is the list's size before the push, so the name is recorded first. The flag is
// true for plain files alone, which BelowAFile needs. ordinals_ grows in step with the entries.
void ForeignMemberTable::Take(const Entry& entry, uint64_t ordinal) {
  taken_.Take(entry.name, entries_->size(), !entry.is_folder && entry.link.empty());
  entries_->push_back(entry);
  ordinals_.push_back(ordinal);
}

// index may be the entry about to be taken. An old source's group is not cleared here:
// HandOverGroup erases it first.
void ForeignMemberTable::Wait(uint64_t index, uint64_t source) {
  waiting_[index] = source;
  pending_[source].push_back(index);
}

uint64_t ForeignMemberTable::DataSourceOf(uint64_t index) const {
  const auto waits = waiting_.find(index);
  return waits != waiting_.end() ? waits->second : ordinals_[index];
}

std::vector<uint64_t> ForeignMemberTable::HandOverGroup(const char* hard_link, uint64_t ordinal) {
  const std::optional<uint64_t> head = taken_.Find(CleanForeignName(hard_link));
  if (!head) return {};
  const auto waits = waiting_.find(*head);
  if (waits == waiting_.end()) return {};
  const auto group = pending_.find(waits->second);
  if (group == pending_.end() || group->first == ordinal) return {};
  // Moved out and erased before Wait adds to pending_, which could invalidate the iterator.
  // Entries waiting for header 3 move to header 7 when that one carries the data.
  std::vector<uint64_t> members = std::move(group->second);
  pending_.erase(group);
  for (const uint64_t index : members) Wait(index, ordinal);
  return members;
}

}  // namespace kzel
