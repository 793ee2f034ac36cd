// \file
// \brief The extract screen's rules that need no display: the automatic
// destination, the password row, when Decompress and Repair are offered,
// the lines a new preview logs, the tree box's message and the question
// before existing files are replaced.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kzel::gui {

struct ArchivePreview;

// The row that unlocks an encrypted archive shows for this preview.
bool PasswordRowShown(const ArchivePreview* preview);
const char* PasswordRowLabel(bool needs_password);
// Where the destination follows the archive: the folder the preview's
// archive extracts into by default (its own folder when everything is
// under one top-level entry, else a new folder named after it); false when
// the destination is not to change now.
bool AutoDestination(const ArchivePreview& preview, const std::string& archive_text,
                     const std::string& auto_destination_path, std::string* destination);
// Decompress may be pressed: a readable preview, a location and, for an
// encrypted archive, a password.
bool ExtractEnabled(const ArchivePreview* preview, const std::string& archive_text, const std::string& location,
                    const char* password);
// The folder an extraction goes into, as a whole path: the location as
// typed when it is one, else below the archive's folder (the window has no
// working folder a user could see).  Not simplified as text: ".." after a
// link goes up from where the link leads.
std::string ExtractionPlace(const std::string& archive, const std::string& location);

// What the job and the preview offer for the archive: a RepairOfferKind.
struct RepairFacts {
  bool finished = false, busy = false;
  int job_offer = 0;           ///< ZelApp's repair offer
  std::string job_source;      ///< the archive it is about
  const ArchivePreview* preview = nullptr;
};
int ExtractRepairOffer(const RepairFacts& facts, const std::string& archive_text);

// The preview found an archive at its path: one it could list, or one of
// ours or of another format that it could not (encrypted, damaged).  Not
// a path where nothing is, nor a file that is no archive.
bool FoundAnArchive(const ArchivePreview& preview);
// The log lines a newly met preview gives (none for no preview): with
// announce, "Found archive: " and the archive's name first once the
// preview has found one (not for a path where nothing is, or a file that
// is no archive: the next line says what was found instead).
std::vector<std::string> PreviewLogLines(const ArchivePreview* preview, bool announce = true);
// The statistics' "File Type": what the preview found at the path (an
// archive's format, no file, a file that is no archive), "Archive" while
// no preview has been read.
std::string FileTypeText(const ArchivePreview* preview);
// The text of the tree box when no tree shows, and whether it is an error.
std::string TreeBoxMessage(const ArchivePreview* preview, bool loading, const std::string& archive_text,
                           bool* is_error);
// A message broken into lines at blanks to fit width; a line break starts
// a new line; blanks at line ends are dropped.
std::vector<std::string> WrapWords(const std::string& text, float width,
                                   const std::function<float(const std::string&)>& width_of);
// A short text in at most max_lines lines of width, broken at blanks.  What
// does not fit ends the last line with "…" after its last whole word; only
// a word wider than a line alone is shortened in its middle.  cut says
// that something was left out, so that the whole text goes in a tooltip.
struct FittedText {
  std::vector<std::string> lines;
  bool cut = false;
};
FittedText FitAtWords(const std::string& text, float width, size_t max_lines,
                      const std::function<float(const std::string&)>& width_of);
// "1 file is already in “X”. Replace it?" / "N files are ... Replace them?"
std::string ExistingFilesQuestion(int count, const std::string& folder_name);

}  // namespace kzel::gui
