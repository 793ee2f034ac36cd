// \file
// \brief The names a walk over a foreign archive has taken, and the folders
// on their way: names are unique across folders, files and links, the
// first member of a name wins, and nothing is taken below a file.  Every
// question costs the bytes of the name asked about, however deep it lies:
// the names are a tree of their components (base/name_tree.hpp), and the
// folder of the last name asked about is kept, so that a name in it or
// below it is followed from there (members come folder by folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/name_tree.hpp"

namespace kzel {

class TakenNames {
 public:
  // The entry taken under name; none when no entry is.
  std::optional<uint64_t> Find(std::string_view name) const;
  // Whether name is taken, or is a folder on the way to a taken name.
  bool InUse(std::string_view name) const;
  // Whether a folder on the way to name was taken by a file (neither a
  // folder nor a link): nothing can be placed below it.
  bool BelowAFile(std::string_view name) const;
  // Notes name, not taken before, as taken by the entry numbered entry;
  // file: it is neither a folder nor a link.
  void Take(std::string_view name, uint64_t entry, bool file);

 private:
  struct Taken {
    std::optional<uint64_t> entry;  ///< none for a folder only on the way
    bool file = false;
  };
  using Tree = NameTree<Taken>;
  // A folder's node (kNone when nothing was taken in it or below it), and
  // whether a file was taken on its way (the folder itself included).
  struct Way {
    Tree::Node node = Tree::kRoot;
    bool below_a_file = false;
  };
  // The way to the folder holding name (the top for a name without a
  // folder); kept as the last one when it is in the tree.
  Way FolderOf(std::string_view name) const;
  // The node of name; kNone when it is not in the tree.
  Tree::Node NodeOf(std::string_view name) const;

  Tree tree_;
  mutable std::string last_folder_;  ///< the last folder FolderOf found in the tree
  mutable Way last_way_;              ///< the way to it
};

}  // namespace kzel
