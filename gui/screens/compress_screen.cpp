// \file
// \brief The compress screen: one input (or several from the command
// line), the archive to write, the tier, an optional password typed twice
// and the size of the recovery record; the job's log and progress; the
// Compress button that starts the job (after asking before it replaces an
// existing file).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/app/secret.hpp"
#include "gui/app/version.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/dialogs/file_dialogs.hpp"
#include "gui/dialogs/question_box.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui/panels/panels.hpp"
#include "gui/platform/plat.hpp"
#include "gui/screens/compress_rules.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/elide_middle.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"
#include "gui/window/window_services.hpp"
#include "io/common/file_helpers.hpp"
#include "io/disk/settings.hpp"

namespace kzel::gui {
namespace {

// Draws the compress screen from the one state CompressState returns, and starts its job. The
// fields and file dialogs write into that state, and the rules judge it anew on each draw to
// enable the button and show the password error. A press copies the paths, asks first if the
// output exists, and then StartCompression reads the remaining choices. SetCompressInput prepares
// the screen for a new input, but leaves it alone while a job runs.
constexpr float kPi = 3.14159265358979f;
// The options panel: the password row, a separator and the recovery row.
constexpr float kOptionsPanelBottom = 526;

// Takes the path from either the file or the folder dialog and replaces the output with the
// default name for it.
void InputChosen(const std::string& path) {
  CompressScreenState& state = CompressState();
  const std::string output = kzel::DefaultArchiveName(path);
  // The limit counts the closing zero, so a length equal to it is already too long. Testing both
  // paths before the first change leaves the old pair whole when one is refused.
  if (path.size() >= kPathBytes || output.size() >= kPathBytes) return;  // a cut path names another file
  // PressCompress prefers this list to the single field, so a list left here would be compressed
  // in place of the new choice.
  state.several_inputs.clear();
  CopyPathText(state.input, path);
  CopyPathText(state.output, output);
}

void OutputChosen(const std::string& path) { CopyPathText(CompressState().output, path); }

// Reads the tier, password and recovery choice as they are when it runs.
void StartCompression(const std::vector<std::string>& inputs, const std::string& output) {
  const CompressScreenState& state = CompressState();
  // With the switch off an empty password is passed, even if text typed earlier is still in the
  // field.
  const Secret password(state.password_on ? state.password : "");
  StartCompressJob(App(), inputs, output, state.tier, password.str(),
                   RecoveryChoiceAt(state.recovery_choice).percent);
}

void PressCompress() {
  const CompressScreenState& state = CompressState();
  // The list, when there is one, wins over the single field.
  const std::vector<std::string> inputs =
      state.several_inputs.empty() ? std::vector<std::string>{state.input} : state.several_inputs;
  const std::string output = state.output;
  // The paths are captured by value because the question may be answered after this function has
  // returned. The password is not captured, so a waiting question holds no copy of it.
  auto start = [inputs, output] { StartCompression(inputs, output); };
  if (plat::IsFile(output)) {
    AskQuestion("Replace the existing file?\n\n" + output, start);
  } else {
    start();
  }
}

void DrawSmallPadlock(ImDrawList* list, float lx, float ly, uint32_t colour) {
  list->AddRect(ImVec2(lx - 5.76f, ly - 0.8f), ImVec2(lx + 5.76f, ly + 7.2f), colour, 2.5f, 0, 1.5f);
  // Screen y grows downwards, so the arc from pi to 2 pi is the upper half of the circle. The two
  // lines below continue its ends, at 3.52 px either side, down to the body's top edge.
  list->PathArcTo(ImVec2(lx, ly - 1.92f), 3.52f, kPi, 2 * kPi, 12);
  list->PathStroke(colour, ImDrawFlags_None, 1.5f);
  list->AddLine(ImVec2(lx - 3.52f, ly - 1.92f), ImVec2(lx - 3.52f, ly - 0.8f), colour, 1.5f);
  list->AddLine(ImVec2(lx + 3.52f, ly - 1.92f), ImVec2(lx + 3.52f, ly - 0.8f), colour, 1.5f);
  list->AddCircleFilled(ImVec2(lx, ly + 2.88f), 0.96f, colour);
}

void DrawOptionsHeader(ImDrawList* list, float x0, float xr, float top) {
  CompressScreenState& state = CompressState();
  ImGui::SetCursorScreenPos(ImVec2(x0, top + 372));
  // The button paints nothing itself. It covers the same 38 px as the panel drawn next, so the
  // whole header can be clicked.
  const bool clicked = ImGui::InvisibleButton("##options", ImVec2(xr - x0, 38));
  const bool hovered = ImGui::IsItemHovered();
  DrawPanel(list, ImVec2(x0, top + 372), ImVec2(xr, top + 410), 8);
  DrawFoldChevron(list, ImVec2(x0 + 22, top + 391), state.options_open);
  DrawText(list, Fonts().bold, 15.5f, ImVec2(x0 + 42, top + 383), ColText, "Compression Options");
  const std::string summary = OptionsSummary(state.password_on, RecoveryChoiceAt(state.recovery_choice).percent);
  const uint32_t colour = state.password_on ? ColSuccess : ColTextMuted;
  // The measured width is taken off the right edge, so the summary ends 16 px inside the panel
  // however long it is, and the padlock goes to the left of it.
  const float summary_x = xr - 16 - TextSize(Fonts().regular, 15, summary.c_str()).x;
  DrawText(list, Fonts().regular, 15, ImVec2(summary_x, top + 383), colour, summary.c_str());
  if (state.password_on) DrawSmallPadlock(list, summary_x - 14, top + 390, colour);
  if (hovered) SetHandCursor();
  if (!clicked) return;
  // Flipped before the height is worked out, because OptionsWindowHeight is told the new state.
  state.options_open = !state.options_open;
  int width = 0, height = 0;
  IntendedWindowSize(&width, &height);
  const int request = OptionsWindowHeight(state.options_open, height);
  // A request of 0 means the window keeps its size.
  if (request > 0) RequestScreenSize(width, request);
}

void DrawPasswordSwitch(ImDrawList* list, float x0, float y, bool busy) {
  CompressScreenState& state = CompressState();
  ImFont* font = Fonts().regular;
  const ImVec2 label_size = TextSize(font, 16.5f, "Password");
  ImGui::SetCursorScreenPos(ImVec2(x0 + 14, y + 14));
  // The busy test comes after the button, so the item is still submitted during a job and its
  // hover can be read, but a click changes nothing.
  if (ImGui::InvisibleButton("##encrypt", ImVec2(label_size.x + 28, 24)) && !busy) state.password_on = !state.password_on;
  // This asks about the last item submitted, so no other widget may come between it and the
  // button.
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 b0(x0 + 15, y + 17), b1(b0.x + 18, b0.y + 18);
  if (state.password_on) {
    // Six outlines, from 6 px out to 1 px out, make the glow. Adding grow to the radius keeps
    // their corners concentric with the box's own 4 px corners.
    for (int i = 6; i >= 1; --i) {
      const float grow = static_cast<float>(i);
      const auto alpha = static_cast<uint32_t>(GlowAlpha(i, 7, 0.9f, AlphaOf(ColHighlight)));
      list->AddRect(ImVec2(b0.x - grow, b0.y - grow), ImVec2(b1.x + grow, b1.y + grow), WithAlpha(ColHighlight, alpha),
                    grow + 4, 0, 1.5f);
    }
    list->AddRectFilled(b0, b1, Rgba(20, 120, 230), 4);
    list->AddRect(b0, b1, Rgba(140, 215, 255), 4, 0, 1.4f);
    // Three points in the 18 px box form the tick.
    list->PathLineTo(ImVec2(b0.x + 4, b0.y + 9.5f));
    list->PathLineTo(ImVec2(b0.x + 7.5f, b0.y + 13));
    list->PathLineTo(ImVec2(b0.x + 14, b0.y + 5));
    list->PathStroke(ColWhite, ImDrawFlags_None, 2);
  } else {
    list->AddRectFilled(b0, b1, Rgba(8, 28, 56), 4);
    list->AddRect(b0, b1, hovered ? ColHighlight : Rgba(90, 140, 200), 4, 0, 1.4f);
  }
  const uint32_t label_colour = busy ? Rgba(120, 150, 180)
                                : state.password_on || hovered ? ColText
                                                               : Rgba(190, 214, 238);
  // Centres the label in the button's 24 px height: text 18 px high starts 3 px down.
  DrawText(list, font, 16.5f, ImVec2(x0 + 42, y + 14 + (24 - label_size.y) / 2), label_colour, "Password");
  if (hovered && !busy) SetHandCursor();
}

// The row below the separator at y.
void DrawRecoveryRow(ImDrawList* list, float x0, float xr, float y, bool busy) {
  CompressScreenState& state = CompressState();
  ImFont* font = Fonts().regular;
  DrawText(list, font, 16.5f, ImVec2(x0 + 14, y + 16), ColText, "Recovery record");
  // The toggles start 26 px after the measured label, so they move with the font's width.
  const float first_x = x0 + 14 + TextSize(font, 16.5f, "Recovery record").x + 26;
  bool help = false;
  ImGui::BeginDisabled(busy);
  for (int i = 0; i < kRecoveryChoiceCount; ++i) {
    char id[16];
    // Each toggle needs its own ImGui id, here ##rr0 to ##rr3.
    std::snprintf(id, sizeof id, "##rr%d", i);
    if (OptionToggle(id, RecoveryChoiceAt(i).label, i, &state.recovery_choice,
                     ImVec2(first_x + 74 * static_cast<float>(i), y + 14))) {
      kzel::SetSettingRecoveryPercent(RecoveryChoiceAt(i).percent);  // a failed save keeps the choice for this run
    }
    // ImGui reports a disabled item as not hovered unless this flag is given; with it the help
    // also shows while a job runs.
    help |= ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  }
  ImGui::EndDisabled();
  // The four toggles take 4 * 74 = 296 px, so the note starts 8 px after the last slot.
  const float xt = first_x + 304;
  // Shortened to end 16 px before the panel's right edge in a narrow window.
  const std::string note = ElideMiddle(state.recovery_choice > 0 ? "Repairs damage up to that much of the archive"
                                                                  : "No repair data",
                                       font, 15, xr - 16 - xt);
  DrawText(list, font, 15, ImVec2(xt, y + 17), ColTextMuted, note.c_str());
  // The note is painted text and not an ImGui item, so its hover is tested by rectangle.
  help |= ImGui::IsMouseHoveringRect(ImVec2(xt, y + 14), ImVec2(xr, y + 38));
  if (help) {
    ShowTooltip(kRecoveryHelpText, 380);
  }
}

void DrawOptionsPanel(ImDrawList* list, float x0, float xr, float top, bool busy, bool passwords_differ) {
  CompressScreenState& state = CompressState();
  const float y = top + 416;
  DrawPanel(list, ImVec2(x0, y), ImVec2(xr, top + kOptionsPanelBottom), 8);
  DrawPasswordSwitch(list, x0, y, busy);
  // The 20 px are the gap of 10 between the fields and a margin of 10 at the right. In a window
  // 860 px wide, xr - x0 is 816 and each field gets (816 - 134 - 20) / 2 = 331.
  const float fw = (xr - (x0 + 134) - 20) / 2;
  const float second_x = x0 + 134 + fw + 10;
  // Switching the password off greys the fields but does not clear them, so switching it on again
  // brings the text back.
  ImGui::BeginDisabled(busy || !state.password_on);
  TextField("pw", state.password, kPasswordBytes, state.password_on ? "Password (AES-256)" : "No password", IconLock,
            nullptr, ImVec2(x0 + 134, y + 9), fw, false, true, nullptr, false);
  TextField("pw2", state.password_again, kPasswordBytes, state.password_on ? "Again, to check it" : "", IconLock,
            nullptr, ImVec2(second_x, y + 9), fw, false, true, nullptr, false);
  ImGui::EndDisabled();
  if (passwords_differ) {
    DrawText(list, Fonts().regular, 13.5f, ImVec2(second_x + 42, y + 46), ColError, "The passwords differ");
  }
  list->AddLine(ImVec2(x0 + 14, y + 60), ImVec2(xr - 14, y + 60), ScaleAlpha(ColFrame, 0.3f), 1.0f);
  // The row is given the separator's y and places itself from there. It has 50 px, since the panel
  // runs from 416 to 526.
  DrawRecoveryRow(list, x0, xr, y + 60, busy);
}

void DrawCompressBody(ImVec2 origin, float width, float height) {
  CompressScreenState& state = CompressState();
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Read once, so all of the body's controls agree within a frame even if the job ends meanwhile.
  const bool busy = App().busy.load();
  const bool passwords_differ = PasswordsDiffer(state.password_on, state.password, state.password_again);
  const float x0 = origin.x + 22, xr = origin.x + width - 22, top = origin.y;

  ScreenHeader("Compress", "Create new archive (.zel)", true, origin, width);
  DrawText(list, Fonts().regular, 17.5f, ImVec2(x0 + 2, top + 158), ColText, "Input File / Folder");
  if (PathField("cin", state.input, "Path to file or folder...", IconFolder, nullptr, nullptr, origin, width, 184,
                !state.several_inputs.empty())) {
    // This only marks the popup as open; the call below draws it in this and later frames.
    ImGui::OpenPopup("##pickin");
  }
  // Applies to the next window begun, so it has to stand directly before the popup.
  ImGui::SetNextWindowPos(ImVec2(xr - 150, top + 220));
  // 1 asks for a file and 2 for a folder, and both dialogs report to InputChosen. Other results
  // mean nothing was picked.
  switch (DrawPickPopup("##pickin", 150, false)) {
    case 1: OpenFileDialog(CompressInputFilters(), InputChosen); break;
    case 2: OpenFolderDialog("Select folder to compress", InputChosen); break;
    default: break;
  }
  DrawText(list, Fonts().regular, 17.5f, ImVec2(x0 + 2, top + 232), ColText, "Output Archive File Path");
  if (PathField("cout", state.output, "Path to output file...", IconFile, nullptr, nullptr, origin, width, 258, false)) {
    SaveFileDialog(SaveArchiveFilters(), "zel", OutputChosen);
  }

  DrawPanel(list, ImVec2(x0, top + 308), ImVec2(xr, top + 360), 8);
  DrawText(list, Fonts().bold, 15.5f, ImVec2(x0 + 16, top + 323), ColText, "Tier Selection");
  ImGui::BeginDisabled(busy);
  // Leaves 170 px for the label and 20 px at the right and splits the rest in four: 816 px between
  // the edges gives (816 - 190) / 4 = 156.5.
  TierSelector("tier", &state.tier, x0 + 170, top + 322, (xr - x0 - 190) / 4);
  ImGui::EndDisabled();

  DrawOptionsHeader(list, x0, xr, top);
  if (state.options_open) DrawOptionsPanel(list, x0, xr, top, busy, passwords_differ);
  // The log starts where the options end, so its top depends on whether they are open. The floor
  // of 70 px keeps its height positive in a low window.
  const float log_top = CompressLogTop(state.options_open);
  LogPanel(true, origin, width, log_top, std::max(70.0f, height - kBottomBarHeight - log_top));
}

void DrawCompressBar(ImVec2 origin, float width, float height) {
  const CompressScreenState& state = CompressState();
  const bool enabled =
      CompressEnabled(state.input, state.output, state.password_on, state.password, state.password_again);
  // The panel stands first in the condition so that it is drawn during a job too; a press at that
  // time does not start a second one.
  if (ProgressPanel("Compress", IconFileDown, enabled, nullptr, nullptr, nullptr, origin, width, height, false) &&
      !App().busy.load()) {
    PressCompress();
  }
}

}  // namespace

// Each named part leaves out the other; any other value draws both, the body first.
void DrawCompress(ImVec2 origin, float width, float height, ScreenPart part) {
  if (part != kScreenBar) DrawCompressBody(origin, width, height);
  if (part != kScreenBody) DrawCompressBar(origin, width, height);
}

void SetCompressInput(const std::string& path) {
  ZelApp& app = App();
  // A running job keeps its screen: the new path is dropped and neither the state nor the log
  // changes.
  if (app.busy.load()) return;
  CompressScreenState& state = CompressState();
  state.several_inputs.clear();
  // Emptied first, so a path that does not fit leaves both fields blank and CompressEnabled false,
  // rather than showing the previous job's paths.
  state.input[0] = 0;
  state.output[0] = 0;
  const std::string output = kzel::DefaultArchiveName(path);
  if (path.size() < kPathBytes && output.size() < kPathBytes) {  // a cut path would name another file
    CopyPathText(state.input, path);
    CopyPathText(state.output, output);
  }
  state.password_on = false;
  state.tier = 1;
  // The stored percent need not be one on offer: 4 selects the 5% choice. Only the screen's state
  // changes here; the setting is written when a toggle is used.
  state.recovery_choice = RecoveryChoiceForPercent(kzel::SettingRecoveryPercent());
  WipeScreenPasswords();
  ResetJobDisplay(app);
  app.Log(std::string("Korvane ZEL ") + GetVersion() + " ready.");
  app.Log("Ready for compression task.");
  CurrentScreen() = kScreenCompress;
  // Whether the options are open is carried over from before, so the height asked for is 956 or
  // 790 to match.
  RequestScreenSize(860, CompressWindowHeight(state.options_open));
}

}  // namespace kzel::gui
