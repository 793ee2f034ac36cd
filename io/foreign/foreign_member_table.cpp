// \file
// \brief The members a foreign walk has taken and its waiting hard-link
// groups: see foreign_member_table.hpp.
#include "io/foreign/foreign_member_table.hpp"

#include <utility>

#include "io/foreign/foreign_names.hpp"

namespace kzel {

std::optional<uint64_t> ForeignMemberTable::Find(const std::string& name) const {
  const auto found = names_.find(name);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

bool ForeignMemberTable::Holds(const std::string& name) const {
  return names_.count(name) || implied_.count(name);
}

bool ForeignMemberTable::BelowAFile(const std::string& name) const {
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    const auto found = names_.find(name.substr(0, slash));
    if (found == names_.end()) continue;
    const Entry& taken = (*entries_)[found->second];
    if (!taken.is_folder && taken.link.empty()) return true;
  }
  return false;
}

void ForeignMemberTable::Take(const Entry& entry, uint64_t ordinal) {
  names_[entry.name] = entries_->size();
  entries_->push_back(entry);
  ordinals_.push_back(ordinal);
  for (size_t slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1))
    implied_.insert(entry.name.substr(0, slash));
}

void ForeignMemberTable::Wait(uint64_t index, uint64_t source) {
  waiting_[index] = source;
  pending_[source].push_back(index);
}

uint64_t ForeignMemberTable::DataSourceOf(uint64_t index) const {
  const auto waits = waiting_.find(index);
  return waits != waiting_.end() ? waits->second : ordinals_[index];
}

std::vector<uint64_t> ForeignMemberTable::HandOverGroup(const char* hard_link, uint64_t ordinal) {
  const auto head = names_.find(CleanForeignName(hard_link));
  if (head == names_.end()) return {};
  const auto waits = waiting_.find(head->second);
  if (waits == waiting_.end()) return {};
  const auto group = pending_.find(waits->second);
  if (group == pending_.end() || group->first == ordinal) return {};
  std::vector<uint64_t> members = std::move(group->second);
  pending_.erase(group);
  for (const uint64_t index : members) Wait(index, ordinal);
  return members;
}

}  // namespace kzel
