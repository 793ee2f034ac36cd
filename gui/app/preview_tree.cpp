// \file
// \brief The preview's file tree: built from an archive's entries, sorted
// folders first and by name, with folder sizes summed.
#include <algorithm>

#include "gui/platform/plat.hpp"
#include "gui/app/archive_preview.hpp"

namespace kzel::gui {
namespace {

unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The node for one component below parent, made when missing.
PreviewNode* ChildNamed(PreviewNode* parent, const std::string& name, bool is_folder) {
  auto found = parent->by_name.find(name);
  if (found != parent->by_name.end()) return found->second;
  auto node = std::make_unique<PreviewNode>();
  node->name = name;
  node->is_folder = is_folder;
  PreviewNode* raw = node.get();
  parent->children.push_back(std::move(node));
  parent->by_name.emplace(name, raw);
  return raw;
}

// Walks the components of entry's name from the root, making what is missing.
void AddEntry(PreviewNode* root, const Entry& entry) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= entry.name.size()) {
    size_t slash = entry.name.find('/', start);
    if (slash == std::string::npos) slash = entry.name.size();
    if (slash > start) components.push_back(entry.name.substr(start, slash - start));
    start = slash + 1;
  }
  PreviewNode* node = root;
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    node = ChildNamed(node, components[i], last ? entry.is_folder != 0 : true);
  }
  if (!components.empty() && !entry.is_folder) node->size = entry.size;
}

// The folders below node, at every depth: those the archive names and
// those only implied by the paths of what lies in them.
uint64_t FoldersBelow(const PreviewNode& node) {
  uint64_t count = 0;
  for (const auto& child : node.children)
    if (child->is_folder) count += 1 + FoldersBelow(*child);
  return count;
}

}  // namespace

bool PreviewOrder(const PreviewNode& a, const PreviewNode& b) {
  if (a.is_folder != b.is_folder) return a.is_folder;
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = FoldAscii(static_cast<unsigned char>(a.name[i]));
    const unsigned char y = FoldAscii(static_cast<unsigned char>(b.name[i]));
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

uint64_t PreviewNode::TotalSize() {
  if (!is_folder) return size;
  uint64_t total = 0;
  for (auto& child : children) total += child->TotalSize();
  size = total;
  return total;
}

void PreviewNode::SortChildren() {
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return PreviewOrder(*a, *b); });
  for (auto& child : children) child->SortChildren();
}

void BuildPreviewTree(ArchivePreview& preview, const std::vector<Entry>& entries) {
  PreviewNode& root = preview.root;
  root.is_folder = true;
  for (const Entry& entry : entries) {
    if (entry.is_part || !entry.link.empty()) continue;
    AddEntry(&root, entry);
    if (!entry.is_folder) ++preview.file_count;
  }
  preview.folder_count = FoldersBelow(root);
  root.SortChildren();
  root.size = root.TotalSize();
}

int CountExistingFiles(const PreviewNode& folder, const std::string& base) {
  int count = 0;
  for (const auto& child : folder.children) {
    const std::string path = base + child->name;
    if (child->is_folder) {
      count += CountExistingFiles(*child, path + "/");
    } else if (plat::IsFile(path)) {
      ++count;
    }
  }
  return count;
}

}  // namespace kzel::gui
