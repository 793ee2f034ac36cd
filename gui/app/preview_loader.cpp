// \file
// \brief Reading an archive's preview on the preview thread, one thread at
// a time, and publishing it under the preview mutex.  Every load starts a
// new generation; a finished preview is published only while its
// generation is still the current one.  Archives of other formats are
// listed through the foreign-archive reader (only that listing looks at
// the preview's cancel flag).
#include <cctype>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/decompress/opened_archive.hpp"
#include "gui/app/job_texts.hpp"
#include "gui/app/recovery_probe.hpp"
#include "gui/app/secret.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/app/archive_preview.hpp"
#include "io/disk/archive_files.hpp"
#include "io/foreign/foreign_archive.hpp"

namespace kzel::gui {
namespace {

bool IsPasswordText(const std::string& text) {
  return text == kNeedsPassword || text == kWrongPassword;
}

// text with its first letter a capital, to begin a line with.
std::string Capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// A foreign archive's listing.  It never counts as damaged for a repair:
// such formats carry no recovery record.  One whose headers are damaged is
// listed as far as it reads, with the damage said instead of the archive
// being called ready: what it still holds can be extracted.
void LoadForeignPreview(ArchivePreview& preview, const std::string& password,
                        const std::atomic<bool>* cancel) {
  std::vector<Entry> entries;
  ForeignReport report;
  if (!ListForeignArchive(preview.path, &entries, &report, &preview.error, cancel, password)) {
    preview.needs_password = IsPasswordText(preview.error);
    if (!report.reached_end) return;
    preview.damage = Capitalized(std::move(preview.error));
    preview.error.clear();
  }
  preview.kind_text = report.format + (report.filters.empty() ? "" : ", " + report.filters);
  // No password would open its encrypted members: none is asked for.  An
  // archive of nothing else offers nothing; the others are offered, and
  // extraction leaves those out, naming them.
  if (report.encrypted > 0 && !ForeignEncryptionReadable(preview.path)) {
    if (report.encrypted >= report.files + report.links) {
      preview.error = kUnreadableEncryption;
      return;
    }
    const bool one = report.encrypted == 1;
    preview.damage = "Warning: " + std::to_string(report.encrypted) + " of its " +
                     std::to_string(report.files + report.links) + (one ? " files is" : " files are") +
                     " encrypted in a way this program cannot read: extraction leaves " + (one ? "it" : "them") +
                     " out";
  } else {
    preview.encrypted = report.encrypted > 0;
  }
  preview.loaded = true;
  preview.unpacked_size = report.bytes;
  BuildPreviewTree(preview, entries);
}

// The preview thread.
void ReadPreview(ZelApp* app, std::string path, Secret password, int generation) {
  auto preview = std::make_shared<ArchivePreview>();
  preview->path = path;
  if (ProbeForeignArchive(path)) {
    LoadForeignPreview(*preview, password.str(), &app->preview_cancel);
  } else {
    LoadZelPreview(*preview, password.str());
  }
  password.Clear();
  std::lock_guard<std::mutex> lock(app->preview_mutex);
  if (app->preview_generation.load() != generation) return;  // a newer load owns the flag
  app->preview = std::move(preview);
  app->preview_loading.exchange(false);
}

void MarkDamaged(ArchivePreview& preview) {
  preview.damaged = true;
  preview.repair = LookAtRepair(preview.path);
  preview.repair_state = preview.repair.offer;
}

// The tables could not be read: is that damage, and can it be repaired?
void ClassifyReadFailure(ArchivePreview& preview) {
  if (preview.error.empty()) preview.error = "Not a Korvane ZEL archive";
  if (IsPasswordError(preview.error)) return;
  MarkDamaged(preview);
  // A file that simply is not an archive is not offered for repair.  No
  // other format took it either, so it is no archive at all for the screen
  // that offers them all.
  if (std::string no_archive = NoArchiveText(preview.error, preview.repair); !no_archive.empty()) {
    preview.damaged = false;
    preview.repair_state = kRepairNone;
    preview.kind_text = kKindNotAnArchive;
    preview.error = std::move(no_archive);
  }
}

// Tables that read may still come from a damaged archive: its start (read
// from the copy), its end lost (the trailer is gone) or the copy at its end
// damaged.  Each is said before the repair outlook.
void MarkLoadedDamage(ArchivePreview& preview, const ArchiveTables& tables) {
  if (tables.from_copy) {
    preview.damage = "The archive's start is damaged: its tables were read from the copy at its end";
  } else if (tables.end_missing) {
    MarkDamaged(preview);
    preview.damage =
        preview.repair.cut_short ? "The archive is cut short: its end is missing" : Capitalized(kEndDamaged);
    return;
  } else if (tables.copy_damaged) {
    preview.damage = "The copy of the tables at the archive's end is damaged";
  } else {
    return;
  }
  MarkDamaged(preview);
}

}  // namespace

void LoadZelPreview(ArchivePreview& preview, const std::string& password) {
  FileArchiveSource file(preview.path, false);
  if (!file.IsOpen()) {
    preview.error = file.OpenFailure();
    preview.error[0] = 'C';  // "cannot read ...", at the head of the message
    preview.kind_text = file.last_error() == ENOENT ? kKindMissing : kKindUnreadable;
    return;
  }
  // Until the tables tell otherwise; a file that is no archive says so below.
  preview.kind_text = kKindOwnArchive;
  if (IsEncryptedArchive(file)) {
    preview.encrypted = true;
    ReadEncryptionFlags(file, &preview.encrypted);
  }
  OpenedArchive archive;
  switch (OpenArchive(file, password, &archive, &preview.error)) {
    case OpenStage::kUnlockFailed:
      preview.needs_password = IsPasswordText(preview.error);
      if (!IsPasswordError(preview.error)) MarkDamaged(preview);
      return;
    case OpenStage::kReadFailed:
      return ClassifyReadFailure(preview);
    case OpenStage::kOpened:
      break;
  }
  const ArchiveTables& tables = archive.tables;
  MarkLoadedDamage(preview, tables);
  preview.loaded = true;
  preview.tier = TierName(tables.tier);
  preview.unpacked_size = tables.total_size;
  BuildPreviewTree(preview, tables.entries);
}

void ZelApp::load_preview(const std::string& path, const std::string& password) {
  preview_cancel.exchange(true);
  if (preview_thread.joinable()) preview_thread.join();
  preview_cancel.exchange(false);
  const int generation = preview_generation.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> lock(preview_mutex);
    preview.reset();
  }
  if (path.empty()) {
    preview_loading.exchange(false);
    return;
  }
  preview_loading.exchange(true);
  preview_thread = std::thread(ReadPreview, this, path, Secret(password), generation);
}

}  // namespace kzel::gui
