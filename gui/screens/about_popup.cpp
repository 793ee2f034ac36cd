// \file
// \brief The About box: the logo, the product's name, version and tag line,
// the credits and the web site as a link, and a Close button.  A modal
// popup of the normal window, opened by the title bar's help button.
#include <algorithm>
#include <string>

#include "gui/app/version.hpp"
#include "gui/dialogs/modal_frame.hpp"
#include "gui/widgets/icons.hpp"
#include "gui/panels/panels.hpp"
#include "gui/platform/plat.hpp"
#include "gui/screens/about_texts.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {

std::string BuildVersionText(const std::string& version) {
  std::string text = version;
  while (std::count(text.begin(), text.end(), '.') < 3) text += ".0";
  return text;
}

void DrawAbout() {
  constexpr const char* kPopup = "About Korvane ZEL";
  if (AboutRequested()) {
    ImGui::OpenPopup(kPopup);
    // Cleared at once, or the popup would open again in the next frame after being closed.
    AboutRequested() = false;
  }
  // ImGui wants EndPopup only after a begin that returned true, so this path leaves without it.
  if (!BeginCenteredPopup(kPopup, 520, 434)) return;
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  // A margin of 12 px on each side: a window of 520 by 434 gives a frame of 496 by 410.
  const ImVec2 p0(pos.x + 12, pos.y + 12), p1(pos.x + size.x - 12, pos.y + size.y - 12);
  ImDrawList* list = ImGui::GetWindowDrawList();
  bool close = ModalFrame(kPopup, p0, p1);

  DrawLogoGlyph(list, ColAccent, ImVec2(p0.x + 64, p0.y + 124), 40, 5);
  ImFont* heading = Fonts().heading;
  DrawText(list, heading, 34, ImVec2(p0.x + 124, p0.y + 84), ColText, "Korvane ");
  // The second word starts at the measured width of the first, trailing space included, so the two
  // colours read as one title.
  DrawText(list, heading, 34, ImVec2(p0.x + 124 + TextSize(heading, 34, "Korvane ").x, p0.y + 84), ColAccent, "ZEL");
  const std::string version = std::string("v") + GetVersion();
  DrawText(list, Fonts().regular, 16, ImVec2(p0.x + 124, p0.y + 128), ColTextMuted, version.c_str());
  DrawText(list, Fonts().regular, 15, ImVec2(p0.x + 124, p0.y + 152), ColTextMuted, "BWT + context mixing");
  list->AddLine(ImVec2(p0.x + 24, p0.y + 190), ImVec2(p1.x - 24, p0.y + 190), ColSeparator, 1.0f);

  const std::string build = BuildVersionText(GetVersion());
  AboutRow(list, p0.x, p0.y, IconUser, "Author", kAboutAuthor, ColText, 204);
  AboutRow(list, p0.x, p0.y, IconCircledC, "Copyright", kAboutCopyright, ColText, 234);
  AboutRow(list, p0.x, p0.y, IconGear, "Build", build.c_str(), ColText, 264);
  AboutRow(list, p0.x, p0.y, IconGlobe, "Website", kAboutWebsite, ColAccent, 294);

  // The offset 294 has to match the Website row above, or the click area and the underline would
  // miss the text.
  const ImVec2 link(p0.x + 200, p0.y + 294);
  const ImVec2 link_size = TextSize(Fonts().regular, 15, kAboutWebsite);
  ImGui::SetCursorScreenPos(link);
  if (ImGui::InvisibleButton("##website", link_size)) plat::OpenUrl(kAboutWebsite);
  if (ImGui::IsItemHovered()) {
    SetHandCursor();
    // The row draws its text 1 px below its offset.
    list->AddLine(ImVec2(link.x, link.y + 1 + link_size.y), ImVec2(link.x + link_size.x, link.y + 1 + link_size.y),
                  ColAccent, 1.0f);
  }
  // The |= always evaluates its right side, so the button is drawn even when the frame has already
  // asked to close.
  close |= IconButton("##aboutdone", "Close", kButtonSecondary, nullptr, ImVec2(p1.x - 154, p0.y + 346), ImVec2(130, 40));
  // This acts on the popup being drawn, so it has to come before EndPopup.
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace kzel::gui
