// \file
// \brief The built-in browser's request and popup: see builtin_browser.hpp.
#include "gui/dialogs/builtin_browser.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gui/dialogs/modal_frame.hpp"
#include "gui/dialogs/question_box.hpp"
#include "gui/widgets/icons.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/elide_middle.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {
namespace {

// The row button and the list clipper must both use this height, or the clipper would place and
// skip the wrong rows.
constexpr float kRowHeight = 26;

bool IsSaveMode(int mode) { return mode == kDialogSaveFile; }
// Any mode other than open and save counts as choosing a folder.
bool IsFolderMode(int mode) { return mode != kDialogOpenFile && mode != kDialogSaveFile; }

const char* DefaultTitle(int mode) {
  if (IsSaveMode(mode)) return "Save as";
  return IsFolderMode(mode) ? "Choose a folder" : "Open";
}

// Copies text into a fixed buffer when it fits; a longer text leaves the
// buffer empty rather than holding a cut path.
template <size_t N>
void CopyText(char (&buffer)[N], const std::string& text) {
  std::memset(buffer, 0, N);
  // The strict comparison keeps the last byte zero, so the buffer always ends in a terminator.
  if (text.size() < N) std::memcpy(buffer, text.data(), text.size());
}

// Null when nothing is selected. The pointer leads into state.entries and must not be kept across
// a new listing.
const BrowserEntry* SelectedEntry(const BrowserState& state) {
  if (state.selected < 0 || state.selected >= static_cast<int>(state.entries.size())) return nullptr;
  return &state.entries[state.selected];
}

// What the rows asked for in this frame.
struct RowActions {
  // Row index, or -1 for none. DrawBrowser acts on it after the list is drawn, because a new
  // listing would replace the entries the rows are being drawn from.
  int enter = -1;             ///< a folder double-clicked
  bool accept_asked = false;  ///< a file double-clicked in open mode
};

void DrawRow(BrowserState& state, int index, RowActions* actions) {
  const BrowserEntry& entry = state.entries[index];
  // Every row uses the same "##row" label; the index keeps their ids apart.
  ImGui::PushID(index);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, kRowHeight));
  const bool hovered = ImGui::IsItemHovered();
  if (clicked) {
    state.selected = index;
    // Clicking an existing file offers its name for saving; clicking a folder leaves the typed
    // name alone.
    if (IsSaveMode(state.mode) && !entry.is_folder) CopyText(state.name_text, entry.name);
  }
  // The double click registers on the second press, before the button reports its release, so the
  // row is selected here for an acceptance later in the same frame.
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    state.selected = index;
    if (entry.is_folder) {
      actions->enter = index;
    } else if (state.mode == kDialogOpenFile) {
      actions->accept_asked = true;
    }
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(row.x + width, row.y + kRowHeight);
  if (state.selected == index) {
    list->AddRectFilled(row, end, Rgba(60, 140, 230, 90), 4);
  } else if (hovered) {
    list->AddRectFilled(row, end, Rgba(60, 140, 230, 40), 4);
  }
  const ImVec2 symbol(row.x + 18, row.y + 13);
  float size_width = 0;
  if (entry.is_folder) {
    DrawRowFolderSymbol(list, symbol);
  } else {
    DrawRowFileSymbol(list, symbol);
    const std::string size = BrowserSizeText(entry.size);
    size_width = TextSize(Fonts().regular, 14.5f, size.c_str()).x;
    DrawText(list, Fonts().regular, 14.5f, ImVec2(end.x - 6 - size_width, row.y + 5), ColTextMuted, size.c_str());
  }
  // With a row 500 wide and a size text 40 wide, the name gets 500 - 60 - 40 - 16 = 384. It runs
  // from 36 to at most 420, clear of the size text that starts at 454.
  const std::string name = ElideMiddle(entry.name, Fonts().regular, 15.5f, width - 60 - size_width - 16);
  DrawText(list, Fonts().regular, 15.5f, ImVec2(row.x + 36, row.y + 4), ColText, name.c_str());
  ImGui::PopID();
}

// The list box and its rows.
RowActions DrawList(BrowserState& state, ImVec2 top_left, ImVec2 bottom_right) {
  RowActions actions;
  DrawPanel(ImGui::GetWindowDrawList(), top_left, bottom_right, 8);
  // Returns before any style is pushed, so there is nothing to pop on this path.
  if (state.entries.empty()) {
    DrawText(ImGui::GetWindowDrawList(), Fonts().regular, 15, ImVec2(top_left.x + 16, top_left.y + 12),
             ColTextMuted, IsFolderMode(state.mode) ? "No folders here" : "Nothing here to choose");
    return actions;
  }
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + 4, top_left.y + 4));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
  // Zero spacing makes each row take exactly kRowHeight, as the clipper assumes.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (ImGui::BeginChild("##blist", ImVec2(bottom_right.x - top_left.x - 8, bottom_right.y - top_left.y - 8),
                        ImGuiChildFlags_AlwaysUseWindowPadding)) {
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(state.entries.size()), kRowHeight);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) DrawRow(state, i, &actions);
    }
  }
  // ImGui wants EndChild even when BeginChild returned false, so it stands outside the condition,
  // as do the pops for the two variables and one colour pushed above.
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  return actions;
}

}  // namespace

BrowserState& Browser() {
  static BrowserState state;
  return state;
}

std::string& LastBrowserFolder() {
  static std::string folder;
  return folder;
}

std::string BrowserJoin(const std::string& name) { return JoinFolder(Browser().folder, name); }

void OpenBuiltinBrowser(int mode, const FileFilters& filters, const char* title, const char* default_extension,
                        PathCallback callback) {
  BrowserState& state = Browser();
  state = BrowserState{};  // drops an earlier request's callback unrun
  // The popup is only requested here; DrawBrowser opens it, because ImGui ties OpenPopup to the id
  // scope in which the popup is begun.
  state.open_request = true;
  state.mode = mode;
  state.title = title && title[0] != 0 ? title : DefaultTitle(mode);
  state.default_extension = default_extension ? default_extension : "";
  // At least one filter must exist, since ListBrowserFolder indexes the list in every mode, folder
  // mode included.
  state.filters = filters.empty() ? FileFilters{{"All Files", "*.*"}} : filters;
  state.callback = std::move(callback);
  state.folder = BrowserStartFolder(LastBrowserFolder(), std::getenv("HOME"));
}

void ListBrowserFolder() {
  BrowserState& state = Browser();
  state.needs_listing = false;
  // An index into the old entries would point at an unrelated row of the new ones.
  state.selected = -1;
  // A folder path of 2048 bytes or more leaves the field empty, while state.folder keeps the whole
  // path.
  CopyText(state.path_text, state.folder);
  state.entries = ListFolder(state.folder, state.mode, state.filters[state.filter_index].patterns);
}

bool BrowserAcceptAllowed(const BrowserState& state) {
  if (state.mode == kDialogOpenFile) {
    const BrowserEntry* entry = SelectedEntry(state);
    return entry && !entry->is_folder;
  }
  if (IsSaveMode(state.mode)) return state.name_text[0] != 0;
  // Choosing a folder needs no selection, because the folder shown is itself a valid answer.
  return true;
}

std::string BrowserResult(const BrowserState& state) {
  const BrowserEntry* entry = SelectedEntry(state);
  if (state.mode == kDialogOpenFile) return entry ? JoinFolder(state.folder, entry->name) : "";
  // Folder "/d", typed name "x" and extension "zel" give "/d/x.zel".
  if (IsSaveMode(state.mode)) return AddDefaultExtension(JoinFolder(state.folder, state.name_text), state.default_extension);
  // With "/d" shown, a selected "e" gives "/d/e" and no selection gives "/d".
  return entry && entry->is_folder ? JoinFolder(state.folder, entry->name) : state.folder;
}

void AcceptBrowser() {
  BrowserState& state = Browser();
  const std::string result = BrowserResult(state);
  // Stored before the replace question, so the folder is remembered whatever the answer.
  LastBrowserFolder() = state.folder;
  // The callback is moved out and the result is a copy, so a callback that opens a new request can
  // reset the browser's state while it runs.
  PathCallback callback = std::move(state.callback);
  state.callback = nullptr;
  struct stat info;
  // The check uses the finished path, default extension included, so the question is about the
  // file that would really be overwritten.
  if (IsSaveMode(state.mode) && stat(result.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    AskQuestion(BaseName(result) + " already exists. Replace it?",
                [callback = std::move(callback), result] { callback(result); });
    return;
  }
  if (callback) callback(result);
}

BrowserDecision DecideBrowser(bool accept_asked, bool accept_allowed, bool cancel_asked) {
  // An acceptance that is not allowed is ignored rather than treated as a cancel, so Enter or a
  // double click then leaves the browser open.
  if (accept_asked && accept_allowed) return kBrowserAccept;
  return cancel_asked ? kBrowserCancel : kBrowserKeepOpen;
}

// The requester is not told of the cancel, and the remembered folder stays as it was.
void CancelBrowser() { Browser().callback = nullptr; }

// Runs one frame in a fixed order: open and list what is due, let the controls change the folder,
// list again, then decide on acceptance. Changes of folder only set needs_listing;
// ListBrowserFolder does the reading.
void DrawBrowser() {
  BrowserState& state = Browser();
  if (state.open_request) {
    ImGui::OpenPopup("##browser");
    state.open_request = false;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float width = std::min(display.x - 16, 640.0f), height = std::min(display.y - 16, 480.0f);
  if (!BeginCenteredPopup("##browser", width, height)) return;
  // Serves a new request's first frame and a filter changed in the previous frame.
  if (state.needs_listing) ListBrowserFolder();
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 min(pos.x + 12, pos.y + 12), max(pos.x + width - 12, pos.y + height - 12);
  const bool closed = ModalFrame(state.title.c_str(), min, max);

  if (DialogButton("##bup", "Up", kButtonSecondary, nullptr, state.folder != "/", ImVec2(min.x + 20, min.y + 66),
                   ImVec2(64, 34))) {
    state.folder = FolderAbove(state.folder);
    state.needs_listing = true;
  }
  bool path_enter = false;
  TextField("##bpath", state.path_text, sizeof state.path_text, "Folder...", IconFolder, nullptr,
            ImVec2(min.x + 94, min.y + 66), max.x - 20 - (min.x + 94), false, false, &path_enter, false);
  // On failure the folder and its listing stay, and so does the typed text; on success the new
  // listing rewrites the field without trailing slashes.
  if (path_enter && TypedFolder(state.path_text, &state.folder)) state.needs_listing = true;

  const bool save = IsSaveMode(state.mode);
  // Save mode gives up 46 more units at the bottom for the name field above the buttons.
  const RowActions rows = DrawList(state, ImVec2(min.x + 20, min.y + 112), ImVec2(max.x - 20, max.y - (save ? 120 : 74)));
  if (rows.enter >= 0) {
    state.folder = BrowserJoin(state.entries[rows.enter].name);
    state.needs_listing = true;
  }
  // Must come before the acceptance below: it clears the selection, so that an old index is not
  // joined to the new folder.
  if (state.needs_listing) ListBrowserFolder();

  bool accept_asked = rows.accept_asked;
  if (save) {
    bool name_enter = false;
    TextField("##bname", state.name_text, sizeof state.name_text, "File name...", IconFile, nullptr,
              ImVec2(min.x + 20, max.y - 108), max.x - min.x - 40, false, false, &name_enter, false);
    // Enter in an empty name field does not ask for acceptance.
    accept_asked |= name_enter && state.name_text[0] != 0;
  }
  if (!IsFolderMode(state.mode) && state.filters.size() >= 2) {
    const FileFilter& filter = state.filters[state.filter_index];
    const std::string label = ElideMiddle(filter.name, Fonts().heading, 15, 220);
    if (DialogButton("##bfilter", label.c_str(), kButtonSecondary, nullptr, true, ImVec2(min.x + 20, max.y - 60),
                     ImVec2(240, 40))) {
      // Each press moves to the next filter and wraps: with three filters, index 2 goes to 0. The
      // new listing is read in the next frame.
      state.filter_index = (state.filter_index + 1) % static_cast<int>(state.filters.size());
      state.needs_listing = true;
    }
    if (ImGui::IsItemHovered()) ShowTooltip(filter.patterns, 380);
  }
  const char* accept_label = save ? "Save" : IsFolderMode(state.mode) ? "Choose" : "Open";
  // The |= evaluates its right side even when acceptance is already asked for, so the button is
  // drawn every frame; a short-circuiting || could skip it.
  accept_asked |= DialogButton("##bok", accept_label, kButtonPrimary, nullptr, BrowserAcceptAllowed(state),
                               ImVec2(max.x - 272, max.y - 60), ImVec2(120, 40));
  // The button stands first in the || chain so that it is drawn even when the frame was closed or
  // Escape was pressed.
  const bool cancel_asked = DialogButton("##bcancel", "Cancel", kButtonSecondary, nullptr, true,
                                         ImVec2(max.x - 140, max.y - 60), ImVec2(120, 40)) ||
                            closed || ImGui::IsKeyPressed(ImGuiKey_Escape);
  // Permission is checked again here because a double click or Enter does not pass through the
  // enabled state of the button.
  switch (DecideBrowser(accept_asked, BrowserAcceptAllowed(state), cancel_asked)) {
    case kBrowserAccept:
      // The popup is closed first, since AcceptBrowser may ask the replace question or run a
      // callback that requests another browser.
      ImGui::CloseCurrentPopup();
      AcceptBrowser();
      break;
    case kBrowserCancel:
      ImGui::CloseCurrentPopup();
      CancelBrowser();
      break;
    default:
      break;
  }
  ImGui::EndPopup();
}

}  // namespace kzel::gui
