// \file
// \brief What an archive holds, read before anything is extracted, tested
// or converted: its kind, tier, totals, encryption and damage, and the tree
// of its files.  A preview is built on the preview thread and never changed
// once published (a node's `expanded` flag aside, which only the GUI thread
// writes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "gui/app/recovery_probe.hpp"

namespace kzel::gui {

// One path component of the tree.
struct PreviewNode {
  std::string name;
  bool is_folder = false;
  uint64_t size = 0;      ///< a file's size; a folder's total of the files below it
  bool expanded = false;  ///< flipped by the extract screen's tree
  std::vector<std::unique_ptr<PreviewNode>> children;  ///< in display order
  std::unordered_map<std::string, PreviewNode*> by_name;  ///< children by name, for building

  // Sets every folder's size below this node to the total of its files and
  // returns this node's own total.
  uint64_t TotalSize();
  // Sorts the children by PreviewOrder, recursively.
  void SortChildren();
};

// The kinds a preview names besides a foreign format's own (the extract
// screen's "File Type"): what was found at the path, archive or not.
inline constexpr char kKindOwnArchive[] = "Korvane ZEL Archive";
inline constexpr char kKindNotAnArchive[] = "Not an archive";
inline constexpr char kKindMissing[] = "None: nothing at that path";
inline constexpr char kKindUnreadable[] = "Unknown: it cannot be read";

struct ArchivePreview {
  std::string path;
  bool loaded = false;       ///< the listing succeeded: tree, counts and totals are valid
  std::string error;         ///< why the listing failed
  std::string kind_text;     ///< "Korvane ZEL Archive", a foreign format (and filters), or a kind above
  std::string tier;          ///< own archives only
  uint64_t unpacked_size = 0;
  uint64_t file_count = 0;
  uint64_t folder_count = 0;    ///< the folders of the tree, those only implied by paths included
  bool encrypted = false;
  bool needs_password = false;  ///< the last attempt lacked the right password
  bool damaged = false;         ///< own archives only: damage a repair is looked for
  /// loaded but damaged: what is wrong, as a log line (a foreign archive's
  /// too, whose damaged flag stays clear: it has no repair outlook)
  std::string damage;
  int repair_state = 0;         ///< a RepairOfferKind
  RepairOutlook repair;         ///< when damaged: why it can or cannot be repaired (its offer is repair_state)
  PreviewNode root;             ///< nameless folder holding the top-level entries
};

// Folders first, then names compared bytewise with ASCII letters folded; a
// prefix goes first.
bool PreviewOrder(const PreviewNode& a, const PreviewNode& b);
// Fills the preview's tree and counts from the entries (parts and links left
// out: file entries, and every folder the tree holds), sorts it and sums
// the folder sizes.
void BuildPreviewTree(ArchivePreview& preview, const std::vector<Entry>& entries);
// Fills a preview from an archive of this system's own format.
void LoadZelPreview(ArchivePreview& preview, const std::string& password);
// The log line on repairing a damaged preview's archive (RepairOutlookLine of
// its outlook with the offer it settled on): what the extract screen and
// task mode both say.
std::string PreviewRepairLine(const ArchivePreview& preview);
// How many files below the folder node already exist under base (which ends
// in "/"); folders themselves never count.
int CountExistingFiles(const PreviewNode& folder, const std::string& base);

}  // namespace kzel::gui
