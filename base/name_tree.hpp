// \file
// \brief A tree of '/'-separated names by their components, each node
// holding a value: a name is followed down, one component at a time from
// the node of the folder holding it, so every lookup on a name's way costs
// the bytes of one component.  A table of whole names hashes the name of
// every folder on a name's way again for each name below it: a member
// thousands of folders deep costs thousands of hashes of thousands of
// bytes there, and a tree of such members the cube of its depth.
//
// Nodes are numbered; a number stays its node's until the node is dropped,
// and is then given to the next node made.  Components are taken as they
// come (empty ones too): the callers' names are clean already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kzel {

template <typename Value>
class NameTree {
 public:
  using Node = size_t;
  static constexpr Node kRoot = 0;   ///< the node of the empty name, always there
  static constexpr Node kNone = ~Node{0};

  NameTree() : nodes_(1) {}

  // The node of `component` below `parent`; kNone when there is none.
  Node Child(Node parent, std::string_view component) const {
    const auto found = children_.find(KeyView{parent, component});
    return found == children_.end() ? kNone : found->second;
  }

  // The same, made (its value default) when missing.
  Node MakeChild(Node parent, std::string_view component) {
    if (const Node found = Child(parent, component); found != kNone) return found;
    Node node;
    if (free_.empty()) {
      node = static_cast<Node>(nodes_.size());
      nodes_.emplace_back();
    } else {
      node = free_.back();
      free_.pop_back();
      nodes_[node] = Slot();
    }
    const auto made = children_.emplace(Key{parent, std::string(component)}, node).first;
    nodes_[node].key = &made->first;
    ++nodes_[parent].children;
    return node;
  }

  // The node of the whole name; kNone when a component of it has none.
  Node Find(std::string_view name) const {
    Node node = kRoot;
    ForEachPart(name, [&](std::string_view component) {
      node = Child(node, component);
      return node != kNone;
    });
    return node;
  }

  // The node of the whole name, made with every node on its way.
  Node Make(std::string_view name) {
    Node node = kRoot;
    ForEachPart(name, [&](std::string_view component) {
      node = MakeChild(node, component);
      return true;
    });
    return node;
  }

  // The node above node (kNone above the root).
  Node Parent(Node node) const { return node == kRoot ? kNone : nodes_[node].key->parent; }
  bool HasChildren(Node node) const { return nodes_[node].children > 0; }

  Value& operator[](Node node) { return nodes_[node].value; }
  const Value& operator[](Node node) const { return nodes_[node].value; }

  // Drops node, which has no children and is not the root; its number is
  // free again.
  void Drop(Node node) {
    const Key* key = nodes_[node].key;
    --nodes_[key->parent].children;
    children_.erase(children_.find(KeyView{key->parent, key->component}));
    nodes_[node] = Slot();
    free_.push_back(node);
  }

  // The nodes in use, the root included.
  size_t size() const { return nodes_.size() - free_.size(); }

  // Calls f with each component of name in turn ("" gives none) while it
  // returns true; false when f stopped it.
  template <typename F>
  static bool ForEachPart(std::string_view name, F&& f) {
    if (name.empty()) return true;
    for (size_t start = 0;;) {
      const size_t slash = name.find('/', start);
      if (!f(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
        return false;
      if (slash == std::string_view::npos) return true;
      start = slash + 1;
    }
  }

 private:
  struct Key {
    Node parent;
    std::string component;
  };
  struct KeyView {
    Node parent;
    std::string_view component;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const KeyView& key) const {
      return std::hash<std::string_view>()(key.component) ^ (key.parent * size_t{0x9E3779B97F4A7C15ull});
    }
    size_t operator()(const Key& key) const { return (*this)(KeyView{key.parent, key.component}); }
  };
  struct Equal {
    using is_transparent = void;
    static KeyView View(const Key& key) { return {key.parent, key.component}; }
    static KeyView View(const KeyView& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const KeyView x = View(a), y = View(b);
      return x.parent == y.parent && x.component == y.component;
    }
  };
  struct Slot {
    Value value{};
    const Key* key = nullptr;  ///< its entry in children_ (none for the root)
    size_t children = 0;
  };

  std::unordered_map<Key, Node, Hash, Equal> children_;
  std::vector<Slot> nodes_;
  std::vector<Node> free_;  ///< numbers of dropped nodes
};

}  // namespace kzel
