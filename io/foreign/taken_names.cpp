// \file
// \brief The names a walk has taken: see taken_names.hpp.
#include "io/foreign/taken_names.hpp"

namespace kzel {
namespace {

// The folder part of name: all before its last '/' ("" for none).
std::string_view FolderPart(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// The last component of name.
std::string_view LastPart(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Whether name is folder or lies below it.
bool IsAtOrBelow(std::string_view name, std::string_view folder) {
  return name.substr(0, folder.size()) == folder &&
         (folder.empty() || name.size() == folder.size() || name[folder.size()] == '/');
}

}  // namespace

TakenNames::Way TakenNames::FolderOf(std::string_view name) const {
  const std::string_view folder = FolderPart(name);
  if (folder == last_folder_) return last_way_;
  // Nodes are never dropped and a node's kind never changes once made (a
  // file is taken only at a name not in use), so the way to the last
  // folder found still stands as it was.
  Way way;
  std::string_view rest = folder;
  if (IsAtOrBelow(folder, last_folder_)) {
    way = last_way_;
    rest = last_folder_.empty() ? folder : folder.substr(last_folder_.size() + 1);
  }
  const bool found = Tree::ForEachPart(rest, [&](std::string_view component) {
    way.node = tree_.Child(way.node, component);
    if (way.node == tree_.kNone) return false;
    way.below_a_file |= tree_[way.node].file;
    return true;
  });
  if (found) {
    last_folder_ = folder;
    last_way_ = way;
  }
  return way;
}

TakenNames::Tree::Node TakenNames::NodeOf(std::string_view name) const {
  const Way folder = FolderOf(name);
  return folder.node == tree_.kNone ? tree_.kNone : tree_.Child(folder.node, LastPart(name));
}

std::optional<uint64_t> TakenNames::Find(std::string_view name) const {
  const Tree::Node node = NodeOf(name);
  return node == tree_.kNone ? std::nullopt : tree_[node].entry;
}

// Nodes are made only on the way to a taken name: one that is there is in
// use.
bool TakenNames::InUse(std::string_view name) const { return NodeOf(name) != tree_.kNone; }

bool TakenNames::BelowAFile(std::string_view name) const { return FolderOf(name).below_a_file; }

void TakenNames::Take(std::string_view name, uint64_t entry, bool file) {
  const Way folder = FolderOf(name);
  const Tree::Node node = folder.node == tree_.kNone ? tree_.Make(name) : tree_.MakeChild(folder.node, LastPart(name));
  tree_[node].entry = entry;
  tree_[node].file = file;
}

}  // namespace kzel
