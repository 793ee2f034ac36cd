// \file
// \brief Name, shared-count and size orderings of compress_orderings.hpp.
#include <algorithm>

#include "engine/compress/compress_orderings.hpp"

namespace kzel {

std::string LowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  // The last dot counts wherever it stands in the component: ".profile" gives "profile" and "a."
  // gives "".
  if (dot == std::string::npos) return "";
  const size_t slash = name.rfind('/');
  // The dot belongs to a directory: in "a.b/c" it is at 1 and the slash at 3.
  if (slash != std::string::npos && slash > dot) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string BaseName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void SortByExtensionName(std::vector<uint32_t>& indices, const std::vector<Entry>& entries) {
  struct Keys {
    std::string ext, base;
  };
  // Keys are built once per element, not in each comparison. keys[i] describes indices[i], so the
  // sort moves positions in order and leaves indices untouched until the end.
  std::vector<Keys> keys(indices.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    const std::string& name = entries[indices[i]].name;
    keys[i] = {LowerExtension(name), BaseName(name)};
  }
  std::vector<size_t> order(indices.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // std::string compares as unsigned bytes (char_traits<char>::compare).
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (int c = keys[a].ext.compare(keys[b].ext)) return c < 0;
    // Case still counts here: "B.TXT" and "a.txt" tie on extension, then "B.TXT" comes first.
    if (int c = keys[a].base.compare(keys[b].base)) return c < 0;
    return entries[indices[a]].name.compare(entries[indices[b]].name) < 0;
  });
  std::vector<uint32_t> sorted(indices.size());
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = indices[order[i]];
  indices = std::move(sorted);
}

void SortLargestFirst(std::vector<uint64_t>& indices, const std::vector<uint64_t>& keys) {
  // Every index must be below keys.size(). The comparison must stay strict: >= would break the
  // sort's ordering requirement and the order of ties.
  std::stable_sort(indices.begin(), indices.end(), [&](uint64_t a, uint64_t b) { return keys[a] > keys[b]; });
}

void SortPairsByShared(std::vector<uint64_t>& indices, const std::vector<uint64_t>& counts) {
  SortLargestFirst(indices, counts);
}

// Sizes {5, 9, 5} give {1, 0, 2}; empty sizes give an empty order.
std::vector<uint64_t> LargestFirstOrder(const std::vector<uint64_t>& sizes) {
  std::vector<uint64_t> order(sizes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  SortLargestFirst(order, sizes);
  return order;
}

}  // namespace kzel
