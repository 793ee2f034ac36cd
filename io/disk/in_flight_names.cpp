// \file
// \brief The names of the files in flight: see in_flight_names.hpp.
#include "io/disk/in_flight_names.hpp"

namespace kzel {

bool InFlightNames::BelowAFile(std::string_view name, Tree::Node* node) const {
  *node = tree_.kRoot;
  bool below = false;
  Tree::ForEachPart(name, [&](std::string_view component) {
    below |= tree_[*node].files > 0;
    *node = tree_.Child(*node, component);
    return *node != tree_.kNone && !below;
  });
  return below;
}

bool InFlightNames::BlocksFile(std::string_view name) const {
  if (empty()) return false;
  Tree::Node node = tree_.kNone;
  if (BelowAFile(name, &node)) return true;
  return node != tree_.kNone && (tree_[node].files > 0 || tree_[node].below > 0);
}

bool InFlightNames::BlocksFolder(std::string_view name) const {
  if (empty()) return false;
  Tree::Node node = tree_.kNone;
  if (BelowAFile(name, &node)) return true;
  return node != tree_.kNone && tree_[node].files > 0;
}

void InFlightNames::Add(std::string_view name) {
  Tree::Node node = tree_.kRoot;
  Tree::ForEachPart(name, [&](std::string_view component) {
    ++tree_[node].below;
    node = tree_.MakeChild(node, component);
    return true;
  });
  ++tree_[node].files;
  ++files_;
}

void InFlightNames::Remove(std::string_view name) {
  Tree::Node node = tree_.Find(name);
  if (node == tree_.kNone || node == tree_.kRoot || tree_[node].files == 0) return;
  --tree_[node].files;
  --files_;
  // Up the way: each folder has one file fewer below it, and a node with
  // nothing in flight at it or below it goes.
  for (;;) {
    const Tree::Node parent = tree_.Parent(node);
    if (node != tree_.kRoot && tree_[node].files == 0 && tree_[node].below == 0 && !tree_.HasChildren(node))
      tree_.Drop(node);
    if (parent == tree_.kNone) break;
    --tree_[parent].below;
    node = parent;
  }
}

}  // namespace kzel
