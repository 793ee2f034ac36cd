// \file
// \brief The extract screen's rules: see extract_rules.hpp.
#include "gui/screens/extract_rules.hpp"

#include <filesystem>

#include "gui/app/zel_app.hpp"
#include "gui/names/display_names.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/widgets/elide_middle.hpp"

namespace kzel::gui {
namespace {

// The preview's outlook with the offer it settled on.
RepairOutlook OutlookOf(const ArchivePreview& preview) {
  // Works on a copy, so the preview keeps its own outlook. The offer comes from repair_state, the
  // value ExtractRepairOffer also returns, so the tree box's message and the Repair button speak
  // of the same offer.
  RepairOutlook outlook = preview.repair;
  outlook.offer = preview.repair_state;
  return outlook;
}

}  // namespace

bool FoundAnArchive(const ArchivePreview& preview) {
  const std::string& kind = preview.kind_text;
  // An unreadable preview counts as found by exclusion: a new kind text for something that is no
  // archive must be added to this test, or it is logged as a find.
  return preview.loaded || (kind != kKindMissing && kind != kKindUnreadable && kind != kKindNotAnArchive);
}

bool PasswordRowShown(const ArchivePreview* preview) {
  // needs_password is a locked listing, encrypted a listing that was read but whose files are
  // locked. The row must stay after unlocking, since ExtractEnabled still wants the password.
  return preview && (preview->encrypted || preview->needs_password);
}

const char* PasswordRowLabel(bool needs_password) {
  return needs_password ? "Password (the archive is encrypted, names too)" : "Password (the files are encrypted)";
}

bool AutoDestination(const ArchivePreview& preview, const std::string& archive_text,
                     const std::string& auto_destination_path, std::string* destination) {
  // A locked or failed preview has no tree to judge by, and one of another path is out of date. A
  // path equal to auto_destination_path was handled before, so the field is not overwritten on
  // each frame. Otherwise none or one top-level entry gives the archive's own folder, two or more
  // give a folder of their own. On false the destination is not written.
  if (!preview.loaded || preview.needs_password || preview.path != archive_text ||
      preview.path == auto_destination_path) {
    return false;
  }
  *destination = preview.root.children.size() <= 1 ? ParentFolder(archive_text) : DefaultExtractFolder(archive_text);
  return true;
}

bool ExtractEnabled(const ArchivePreview* preview, const std::string& archive_text, const std::string& location,
                    const char* password) {
  // The order matters: password is read only once a loaded, encrypted preview is certain. Whether
  // the password is the right one is not tested here.
  return preview && !archive_text.empty() && !location.empty() && preview->loaded &&
         (!preview->encrypted || password[0] != 0);
}

std::string ExtractionPlace(const std::string& archive, const std::string& location) {
  const std::filesystem::path typed(location);
  if (typed.is_absolute()) return location;
  const std::string folder = ParentFolder(archive);
  // A working folder removed meanwhile leaves the place as it stands; the
  // job then says it cannot be made.
  std::error_code ec;
  // "." takes the working folder directly, as absolute(".") may leave a "." part in the path.
  const std::filesystem::path whole =
      folder == "." ? std::filesystem::current_path(ec) : std::filesystem::absolute(folder, ec);
  // With the folder /a and the location out the result is /a/out. On an error the folder is used
  // as it was given, and "." becomes nothing, which leaves the typed location relative.
  return ((ec ? std::filesystem::path(folder == "." ? "" : folder) : whole) / typed).string();
}

int ExtractRepairOffer(const RepairFacts& facts, const std::string& archive_text) {
  // The ended job knows more than the preview, so its offer comes first, but only for the archive
  // now in the field. A job that offers nothing lets the preview's offer through.
  if (facts.finished && !facts.busy && facts.job_source == archive_text && facts.job_offer != kRepairNone) {
    return facts.job_offer;
  }
  if (facts.preview && facts.preview->path == archive_text) return facts.preview->repair_state;
  return kRepairNone;
}

std::vector<std::string> PreviewLogLines(const ArchivePreview* preview, bool announce) {
  std::vector<std::string> lines;
  if (!preview) return lines;
  if (announce && FoundAnArchive(*preview)) lines.push_back("Found archive: " + DisplayName(true, preview->path));
  if (!preview->loaded) {
    // Compares the whole error text: if its wording changes where it is made, a locked archive
    // gets the plain "Error: " line instead of the hint.
    if (preview->needs_password && preview->error == "the archive is encrypted: it needs a password") {
      lines.push_back("The archive is encrypted: enter its password and press Unlock.");
    } else if (!(preview->damaged && preview->repair.cut_short)) {  // the repair line tells a cut once
      lines.push_back("Error: " + preview->error);
    }
    if (preview->damaged) lines.push_back(PreviewRepairLine(*preview));
    return lines;
  }
  lines.push_back("Reading archive structure: " + Counted(preview->file_count, "file") + ", " +
                  Counted(preview->folder_count, "folder"));
  if (!preview->damaged) {
    // An undamaged preview can still carry a remark in damage, which then takes the place of
    // "Ready for extraction."
    lines.push_back(preview->damage.empty() ? "Ready for extraction." : preview->damage);
  } else {
    if (!preview->repair.cut_short) lines.push_back(preview->damage);
    lines.push_back(PreviewRepairLine(*preview));
  }
  return lines;
}

std::string FileTypeText(const ArchivePreview* preview) {
  return preview && !preview->kind_text.empty() ? preview->kind_text : "Archive";
}

std::string TreeBoxMessage(const ArchivePreview* preview, bool loading, const std::string& archive_text,
                           bool* is_error) {
  *is_error = preview != nullptr;
  if (!preview) {
    // A path without a preview counts as being read even before loading is set, so the user is not
    // asked for an archive already given.
    return !loading && archive_text.empty() ? "Choose an archive to see what is in it." : "Reading archive...";
  }
  if (loading) return "Reading archive...";
  if (!preview->damaged) return preview->error;
  return DamagedArchiveMessage(preview->error, OutlookOf(*preview));
}

std::vector<std::string> WrapWords(const std::string& text, float width,
                                   const std::function<float(const std::string&)>& width_of) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "<=" lets an empty text give one empty line, and "a\n" give "a" and an empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string paragraph = text.substr(start, end - start);
    std::string line;
    size_t pos = 0;
    while (pos < paragraph.size()) {
      const size_t blank = paragraph.find(' ', pos);
      const std::string word = paragraph.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
      pos = blank == std::string::npos ? paragraph.size() : blank + 1;
      // Blanks in a row make empty words; skipping them joins the neighbours with one blank.
      if (word.empty()) continue;
      const std::string longer = line.empty() ? word : line + " " + word;
      // A word wider than the line gets a line of its own, since an empty line is never broken. At
      // one unit per character and width 5, "ab cd ef" gives "ab cd" (exactly 5, kept) and "ef".
      if (!line.empty() && width_of(longer) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = longer;
      }
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

FittedText FitAtWords(const std::string& text, float width, size_t max_lines,
                      const std::function<float(const std::string&)>& width_of) {
  FittedText fitted;
  fitted.lines = WrapWords(text, width, width_of);
  // max_lines 0 means no limit.
  if (max_lines > 0 && fitted.lines.size() > max_lines) {
    fitted.cut = true;
    fitted.lines.resize(max_lines);
    std::string& last = fitted.lines.back();
    // Gives up whole words until the ellipsis fits too. A single word left over stays, and the
    // loop below shortens it.
    while (width_of(last + kEllipsis) > width) {
      const size_t blank = last.rfind(' ');
      if (blank == std::string::npos) break;
      last.erase(blank);
    }
    last += kEllipsis;
  }
  for (std::string& line : fitted.lines) {
    // What is still too wide here is one lone word, as all else was broken at blanks.
    if (width_of(line) <= width) continue;
    line = ElideMiddleBy(line, width, width_of);
    fitted.cut = true;
  }
  return fitted;
}

std::string ExistingFilesQuestion(int count, const std::string& folder_name) {
  // The escapes are the UTF-8 bytes of the curly quotes. A hex escape reads on through hex digits,
  // so the character after one must not be such a digit.
  return std::to_string(count) + (count == 1 ? " file is" : " files are") + " already in \xE2\x80\x9C" + folder_name +
         "\xE2\x80\x9D. Replace " + (count == 1 ? "it?" : "them?");
}

}  // namespace kzel::gui
