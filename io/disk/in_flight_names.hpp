// \file
// \brief The names of the files a disk writer has committed and not yet put
// in place, and what they keep waiting: a file of the same name, or of the
// name of a folder on their way, or below one of them; a folder of their
// name, or below one of them.  Each question and change costs the bytes of
// its name, however deep it lies: the names are a tree of their components
// (base/name_tree.hpp) holding only what is in flight.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/name_tree.hpp"

namespace kzel {

class InFlightNames {
 public:
  bool empty() const { return files_ == 0; }
  // Whether a file may not be begun or committed at name now.
  bool BlocksFile(std::string_view name) const;
  // Whether a folder may not be made at name now.
  bool BlocksFolder(std::string_view name) const;
  void Add(std::string_view name);
  // Takes back one Add of name.
  void Remove(std::string_view name);

 private:
  struct Count {
    uint64_t files = 0;  ///< files in flight at this name
    uint64_t below = 0;  ///< files in flight below it
  };
  using Tree = NameTree<Count>;
  // Whether a file is in flight at a folder on the way to name; the node of
  // name into *node (kNone when it has none).
  bool BelowAFile(std::string_view name, Tree::Node* node) const;

  Tree tree_;
  uint64_t files_ = 0;
};

}  // namespace kzel
