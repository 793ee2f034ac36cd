// \file
// \brief The extract screen: the archive and the destination folder, a
// preview of the archive's contents (tree and statistics) read on the
// preview thread, the password row of an encrypted archive, the job's log
// and progress, and the Decompress and Repair actions.  Decompress asks
// before it replaces files that already exist in the destination.
#include <algorithm>
#include <memory>
#include <string>

#include "gui/app/secret.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/dialogs/file_dialogs.hpp"
#include "gui/dialogs/question_box.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/names/display_names.hpp"
#include "gui/panels/panels.hpp"
#include "gui/platform/plat.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/screens/extract_rules.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"
#include "gui/window/window_services.hpp"

namespace kzel::gui {
namespace {

// The distance between the lines of the tree box's message, 1.3 times the 16.5 text size in
// DrawTreeMessage; change the two together.
constexpr float kMessageLine = 21.45f;

// Takes the file dialog's choice. Both lengths are tested before either field is written, so the
// fields change together or not at all. Nothing is read here: DrawDecompressBody sees that the
// archive differs from previewed_path and calls SelectArchive.
void ArchiveChosen(const std::string& path) {
  ExtractScreenState& state = ExtractState();
  const std::string folder = ParentFolder(path);
  if (path.size() >= kPathBytes || folder.size() >= kPathBytes) return;  // a cut path names another file
  CopyPathText(state.archive, path);
  CopyPathText(state.destination, folder);
  // The parent folder is only a first guess; this lets AutoDestination replace it once the preview
  // is read.
  state.destination_follows = true;
}

void FolderChosen(const std::string& path) {
  ExtractScreenState& state = ExtractState();
  // A folder the user picked ends the automatic destination. If the copy reports failure,
  // following goes on.
  if (CopyPathText(state.destination, path)) state.destination_follows = false;
}

// The password row of an encrypted archive; returns where the preview
// section starts.
float DrawPasswordRow(ImDrawList* list, const std::shared_ptr<ArchivePreview>& preview, float x0, float xr,
                      float top, float width, bool busy) {
  ExtractScreenState& state = ExtractState();
  // The results are offsets from top: 308 without the row and 382 with it. The difference of 74 is
  // what the window grows by below.
  if (!PasswordRowShown(preview.get())) return 308;
  // Asks for the taller window once per archive path. Without this memory the request would come
  // on every frame and the user could not make the window smaller again. A height of 720 becomes
  // 794; from 804 on the window is left alone.
  if (preview->path != state.password_row_path) {
    state.password_row_path = preview->path;
    int window_width = 0, window_height = 0;
    IntendedWindowSize(&window_width, &window_height);
    if (window_height < 804) RequestScreenSize(window_width, window_height + 74);
  }
  DrawText(list, Fonts().regular, 17.5f, ImVec2(x0 + 2, top + 306), ColText, PasswordRowLabel(preview->needs_password));
  bool enter = false;
  ImGui::BeginDisabled(busy);
  TextField("dpw", state.password, kPasswordBytes, "Password...", IconLock, nullptr, ImVec2(x0, top + 332), width - 158,
            false, true, &enter, false);
  ImGui::EndDisabled();
  const bool has_password = state.password[0] != 0;
  // Unlock is for a locked listing only. When just the files are encrypted, the typed password
  // waits in the field until PressDecompress starts the job.
  const bool unlock = DialogButton("##unlock", "Unlock", kButtonPrimary, IconLock,
                                   !busy && has_password && preview->needs_password, ImVec2(xr - 104, top + 332),
                                   ImVec2(104, 34));
  // Enter does not pass through the button's enabled state, so the conditions are tested again. A
  // read under way must end before another is started from here.
  if ((unlock || (enter && preview->needs_password)) && has_password && !App().preview_loading.load()) {
    const Secret password(state.password);
    App().load_preview(state.archive, password.str());
  }
  return 382;
}

// A preview met for the first time: its log lines, the root's name and the
// archive's size and time; the tree is flattened again.
void TakeNewPreview(const std::shared_ptr<ArchivePreview>& preview) {
  ExtractScreenState& state = ExtractState();
  // The object decides, not the path: an archive read again with a password is a new preview and
  // is taken anew, while on other frames nothing happens.
  if (preview.get() == state.last_preview.get()) return;
  // state.rows points into the tree of the preview it was built from. Marking it here makes
  // PreviewTree rebuild the rows before it draws any of the new preview.
  state.tree_dirty = true;
  state.last_preview = preview;
  if (!preview) return;
  if (preview->loaded) {
    // The root is a row of its own in the tree, so it needs a name to show, and it starts open so
    // that the first level is seen.
    preview->root.name = LastPathComponent(preview->path);
    preview->root.expanded = true;
    plat::FileSizeAndTime(preview->path, &state.archive_size, &state.modified_text);
  }
  // Once per archive: a preview read again (unlocked with a password) is
  // no new find.
  const bool announce = preview->path != state.found_path;
  // A path where nothing was found is not remembered, so an archive that turns up there later is
  // still announced.
  if (announce && FoundAnArchive(*preview)) state.found_path = preview->path;
  for (const std::string& line : PreviewLogLines(preview.get(), announce)) App().Log(line);
}

void DrawTreeMessage(ImDrawList* list, const ArchivePreview* preview, ImVec2 b0, ImVec2 b1) {
  bool is_error = false;
  const std::string message =
      TreeBoxMessage(preview, App().preview_loading.load(), ExtractState().archive, &is_error);
  ImFont* font = Fonts().regular;
  // Leaves 20 px free on each side. The measuring must use the font and size of the drawing below,
  // or lines would run over the edge.
  const std::vector<std::string> lines = WrapWords(message, b1.x - b0.x - 40, [font](const std::string& text) {
    return TextSize(font, 16.5f, text.c_str()).x;
  });
  const float n = static_cast<float>(lines.size());
  const float mid_x = (b0.x + b1.x) / 2, mid_y = (b0.y + b1.y) / 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Centres the block of lines on the box: two lines have their middles 10.725 px above and
    // below mid_y, a single line sits on it.
    const float cy = mid_y - n * kMessageLine / 2 + kMessageLine / 2 + kMessageLine * static_cast<float>(i);
    DrawTextCentred(list, font, 16.5f, ImVec2(mid_x, cy), is_error ? Rgba(255, 130, 130) : ColTextMuted,
                    lines[i].c_str());
  }
}

// The statistics' file type in up to two lines at words; when it had to
// be cut, the whole text shows in a tooltip over it.  Returns the y below it.
float DrawFileType(ImDrawList* list, const std::string& kind, ImVec2 at, float width) {
  ImFont* font = Fonts().bold;
  const FittedText fitted =
      FitAtWords(kind, width, 2, [font](const std::string& text) { return TextSize(font, 14.5f, text.c_str()).x; });
  const float line_height = 18;
  for (size_t i = 0; i < fitted.lines.size(); ++i) {
    DrawText(list, font, 14.5f, ImVec2(at.x, at.y + line_height * static_cast<float>(i)), ColText,
             fitted.lines[i].c_str());
  }
  const float height = line_height * static_cast<float>(fitted.lines.size());
  if (fitted.cut) {
    // Drawn text cannot be hovered by itself, so an invisible button of the same area stands in
    // for it. This moves ImGui's cursor, and DrawStatistics sets it again afterwards.
    ImGui::SetCursorScreenPos(at);
    ImGui::InvisibleButton("##kind", ImVec2(width, height));
    if (ImGui::IsItemHovered()) ShowTooltip(kind.c_str(), 320);
  }
  return at.y + height;
}

void DrawStatistics(const ArchivePreview* preview, ImVec2 b0, ImVec2 b1, float xr) {
  const ExtractScreenState& state = ExtractState();
  DrawPanel(ImGui::GetWindowDrawList(), b0, b1, 8);
  // The child window lies 2 px inside the panel, so that its contents are clipped before they
  // reach the border.
  ImGui::SetCursorScreenPos(ImVec2(b0.x + 2, b0.y + 2));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  if (ImGui::BeginChild("##stats", ImVec2(b1.x - b0.x - 4, b1.y - b0.y - 4))) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Takes the 2 px inset back, so the offsets below count from the panel's corner. As start
    // moves with the scrolling, so does all that is drawn from it.
    const float x = start.x - 2, y = start.y - 2;
    const ImVec2 page[5] = {{x + 17.2f, y + 17}, {x + 31, y + 17}, {x + 38.8f, y + 24.8f}, {x + 38.8f, y + 47},
                            {x + 17.2f, y + 47}};
    list->AddPolyline(page, 5, ColTextMuted, ImDrawFlags_Closed, 1.5f);
    const ImVec2 fold[3] = {{x + 31, y + 17}, {x + 31, y + 24.8f}, {x + 38.8f, y + 24.8f}};
    list->AddPolyline(fold, 3, ColTextMuted, ImDrawFlags_None, 1.5f);
    DrawText(list, Fonts().regular, 14.5f, ImVec2(x + 58, y + 13), ColTextMuted, "File Type:");
    const bool loaded = preview && preview->loaded;
    const float below_kind = DrawFileType(list, FileTypeText(preview), ImVec2(x + 58, y + 32), xr - x - 70);
    // The rows start below the file type, which may take one line or two.
    StatRows rows{list, x, below_kind + 8, b1.x - 8 - (x + 98)};
    // The size and the time come from the screen's state, where TakeNewPreview put them; it has to
    // run before this in the frame.
    if (loaded) {
      rows.Row("Selected:", LastPathComponent(preview->path));
      rows.Row("Size:", FormatSize(state.archive_size));
      rows.Row("Unpacked:", FormatSize(preview->unpacked_size));
      std::string files = std::to_string(preview->file_count);
      if (preview->folder_count != 0) files += "  (" + Counted(preview->folder_count, "folder") + ")";
      rows.Row("Files:", files);
      if (!preview->tier.empty()) rows.Row("Tier:", preview->tier);
      if (preview->encrypted) rows.Row("Locked:", "password");
      if (!state.modified_text.empty()) rows.Row("Modified:", state.modified_text);
    }
    // Drawing into the list does not tell ImGui how tall the contents are. The dummy item reaches
    // from the start to 8 px below the last row, so the child can scroll that far.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(1, rows.y - start.y + 8));
  }
  // EndChild is due even when BeginChild returned false, so it stands outside the if, as do the
  // two pops.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

// The repair job wrote a new archive: show it.
void TakeRepairedArchive() {
  ZelApp& app = App();
  ExtractScreenState& state = ExtractState();
  // What the job leaves behind is looked at only after it has ended; DrawDecompressBar treats
  // repair_source the same way.
  if (app.busy.load() || !app.finished.load() || app.repaired_output.empty()) return;
  const std::string path = app.repaired_output;
  // Emptied so that the result is taken once and the next frames return above.
  app.repaired_output.clear();
  CopyPathText(state.archive, path);
  // Without this the body would see a changed archive and call SelectArchive, which wipes the
  // password and resets the job's display.
  state.previewed_path = path;
  // Marks the new archive as handled for AutoDestination, so the destination stays as it is.
  state.auto_destination_path = path;
  // The password still in the field is tried on the repaired archive, so an encrypted one need not
  // be unlocked by hand again.
  const Secret password(state.password);
  app.load_preview(path, password.str());
  app.Log("Opened the repaired archive: " + DisplayName(true, path));
}

void PressDecompress(const std::shared_ptr<ArchivePreview>& preview) {
  const ExtractScreenState& state = ExtractState();
  // Copied out of the fields, because the question may be answered when they hold something else.
  const std::string archive = state.archive;
  const std::string destination = ExtractionPlace(archive, state.destination);
  // A location that is a file, or a link to nothing, is named whole before
  // any job (the writer would name the archive's first folder instead).
  if (const std::string fault = DestinationFault(destination); !fault.empty()) return ShowRefusedJob(App(), fault);
  const uint64_t expected = preview ? preview->unpacked_size : 0;
  const bool encrypted = preview && preview->encrypted;
  // Everything is captured by value, as the question box may run this after the function has
  // returned. The password is left out of the capture and read from the field at the start, so
  // none is kept while the question stands.
  auto start = [archive, destination, expected, encrypted] {
    const Secret password(encrypted ? ExtractState().password : "");
    StartExtractJob(App(), archive, destination, expected, password.str());
  };
  // back() needs a text that is not empty; this holds because ExtractEnabled wants a location
  // before the button can be pressed. "/a" becomes "/a/", while "/a/" stays.
  const std::string base = destination.back() == '/' ? destination : destination + "/";
  const int existing = preview ? CountExistingFiles(preview->root, base) : 0;
  if (existing > 0) {
    AskQuestion(ExistingFilesQuestion(existing, LastPathComponent(destination)), start);
  } else {
    start();
  }
}

void DrawDecompressBody(ImVec2 origin, float width, float height) {
  ZelApp& app = App();
  ExtractScreenState& state = ExtractState();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const bool busy = app.busy.load();
  const float x0 = origin.x + 22, xr = origin.x + width - 22, top = origin.y;

  ScreenHeader("Decompress", "Extract files from archive", false, origin, width);
  DrawText(list, Fonts().regular, 17.5f, ImVec2(x0 + 2, top + 158), ColText, "Archive File");
  bool archive_active = false;
  if (PathField("din", state.archive, "Path to archive file...", IconFile, nullptr, &archive_active, origin, width, 184,
                false)) {
    OpenFileDialog(OpenArchiveFilters(), ArchiveChosen);
  }
  // Waits until the field is left, so that a half-typed path is not read at each key.
  // SelectArchive sets previewed_path, which makes this true once per change. During a job the
  // switch waits for its end.
  if (!archive_active && state.previewed_path != state.archive && !busy) SelectArchive(state.archive);
  DrawText(list, Fonts().regular, 17.5f, ImVec2(x0 + 2, top + 232), ColText, "Extraction Location");
  bool destination_changed = false;
  if (PathField("dout", state.destination, "Path to extraction folder...", IconFolder, &destination_changed, nullptr,
                origin, width, 258, false)) {
    OpenFolderDialog("Select folder to extract into", FolderChosen);
  }
  // Typing a location counts as a choice, just as picking a folder does.
  if (destination_changed) state.destination_follows = false;
  if (std::shared_ptr<ArchivePreview> preview = app.CurrentPreview(); preview && state.destination_follows) {
    std::string destination;
    if (AutoDestination(*preview, state.archive, state.auto_destination_path, &destination)) {
      // Remembered so that the next frames find this archive handled: the destination is set once
      // per archive, not on every frame.
      state.auto_destination_path = preview->path;
      CopyPathText(state.destination, destination);
    }
  }

  const float section = DrawPasswordRow(list, app.CurrentPreview(), x0, xr, top, width, busy);
  ImGui::SetCursorScreenPos(ImVec2(x0, top + section));
  if (ImGui::InvisibleButton("##pv", ImVec2(width - 44, 26))) state.preview_unfolded = !state.preview_unfolded;
  if (ImGui::IsItemHovered()) SetHandCursor();
  DrawFoldChevron(list, ImVec2(x0 + 8, top + section + 13), state.preview_unfolded);
  DrawText(list, Fonts().bold, 15.5f, ImVec2(x0 + 24, top + section + 3), ColText, "Archive Contents Preview");

  const float u = section + 30;
  float log_top = u;
  if (state.preview_unfolded) {
    // The preview gets the height that the log and the bar leave, but at least 120. At height 830
    // without the password row, u is 338 and l is 224, so the log starts at 576; with the row, u
    // is 412 and l is 150.
    const float l = std::max(120.0f, height - 84 - 170 - 14 - u);
    // Runs only while the preview is unfolded: one that arrives while it is folded gives its log
    // lines at the next unfolding.
    TakeNewPreview(app.CurrentPreview());
    // A shared pointer of its own keeps the preview alive until this frame is drawn.
    const std::shared_ptr<ArchivePreview> shown = state.last_preview;
    const ImVec2 tree0(x0, top + u), tree1(xr - 262, top + u + l);
    DrawPanel(list, tree0, tree1, 8);
    if (shown && shown->loaded) {
      PreviewTree(tree0, tree1, *shown);
    } else {
      DrawTreeMessage(list, shown.get(), tree0, tree1);
    }
    DrawStatistics(shown.get(), ImVec2(xr - 250, top + u), ImVec2(xr, top + u + l), xr);
    log_top = u + l + 14;
  }
  LogPanel(true, origin, width, log_top, std::max(60.0f, height - kBottomBarHeight - log_top));
  // Comes last, so that the panels above all show the same archive within one frame.
  TakeRepairedArchive();
}

void DrawDecompressBar(ImVec2 origin, float width, float height) {
  ZelApp& app = App();
  const ExtractScreenState& state = ExtractState();

  const std::shared_ptr<ArchivePreview> preview = app.CurrentPreview();
  const bool job_ended = app.finished.load() && !app.busy.load();
  RepairFacts facts;
  facts.finished = job_ended;
  facts.busy = app.busy.load();
  facts.job_offer = app.repair_offer.load();
  // The name is read only after the job has ended; until then an empty one is passed, and finished
  // is false as well.
  facts.job_source = job_ended ? app.repair_source : std::string();
  facts.preview = preview.get();
  // Of the kinds of offer only kRepairPossible brings the button; the others leave it away.
  const bool offer_repair = ExtractRepairOffer(facts, state.archive) == kRepairPossible;
  bool repair = false;
  const bool enabled = ExtractEnabled(preview.get(), state.archive, state.destination, state.password);
  const bool decompress = ProgressPanel("Decompress", IconFolderDown, enabled, offer_repair ? "Repair" : nullptr,
                                        IconWrench, &repair, origin, width, height, offer_repair);
  // The panel is drawn during a job too, for its progress, but its buttons must not start a second
  // job.
  if (app.busy.load()) return;
  if (decompress) PressDecompress(preview);
  if (repair) StartRepairJob(app, state.archive);
}

}  // namespace

void DrawDecompress(ImVec2 origin, float width, float height, ScreenPart part) {
  // A part other than the body or the bar alone draws both, the body first.
  if (part != kScreenBar) DrawDecompressBody(origin, width, height);
  if (part != kScreenBody) DrawDecompressBar(origin, width, height);
}

void OpenDecompressScreen(const std::string& path) {
  ExtractScreenState& state = ExtractState();
  state.archive[0] = 0;
  state.destination[0] = 0;
  const std::string folder = ParentFolder(path);
  // No path (a refused drop) leaves both fields empty; a cut path would
  // name another file.
  if (!path.empty() && path.size() < kPathBytes && folder.size() < kPathBytes) {
    CopyPathText(state.archive, path);
    CopyPathText(state.destination, folder);
  }
  // Forgotten so that opening the same archive again sets its destination and makes room for its
  // password row once more.
  state.auto_destination_path.clear();
  state.password_row_path.clear();
  state.preview_unfolded = true;
  state.destination_follows = true;
  // Needs the archive field filled in before. After a refused path it is called with an empty one,
  // which also wipes a password typed for the previous archive.
  SelectArchive(state.archive);
  CurrentScreen() = kScreenExtract;
  RequestScreenSize(900, 830);
}

void SelectArchive(const std::string& path) {
  ZelApp& app = App();
  ExtractScreenState& state = ExtractState();
  // A password belongs to one archive: another path wipes it, while reading the same path again
  // keeps it in the field.
  if (path != state.previewed_path) plat::SecureWipe(state.password, kPasswordBytes);
  // Set even if the read fails, so the body does not start the same read on every frame.
  state.previewed_path = path;
  app.load_preview(path, "");
  // A running job keeps its log and progress; only an idle screen starts afresh.
  if (!app.busy.load()) {
    ResetJobDisplay(app);
    state.found_path.clear();  // the log that said it is gone
  }
}

}  // namespace kzel::gui
