// \file
// \brief The home screen: two large cards, the left one starting a
// compression (a file or a folder, from the "##pick" popup), the right one
// an extraction, each with a drop zone and a Browse button.
#include <algorithm>
#include <cmath>

#include "gui/app/zel_app.hpp"
#include "gui/dialogs/file_dialogs.hpp"
#include "gui/widgets/icons.hpp"
#include "gui/screens/screens.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {
namespace {

void HomePick(const std::string& path) { SetCompressInput(path); }

void ExtractCardPick(const std::string& path) {
  // A path that arrives while a job runs is dropped, so the job's screen is not switched to
  // another archive.
  if (!App().busy.load()) OpenDecompressScreen(path);
}

// A dashed edge from a to b (axis-aligned): dashes of 4 px every 7 px.
void DashedLine(ImDrawList* list, ImVec2 a, ImVec2 b, uint32_t colour) {
  // One of the two terms is 0 on an axis-aligned edge, so the sum is the length. The ends must
  // differ, as the length is divided by next.
  const float length = std::fabs(b.x - a.x) + std::fabs(b.y - a.y);
  const ImVec2 step((b.x - a.x) / length, (b.y - a.y) / length);
  for (float t = 0; t < length; t += 7) {
    // The last dash is cut at the edge's end: a length of 10 gives dashes from 0 to 4 and from 7
    // to 10.
    const float end = std::min(t + 4, length);
    list->AddLine(ImVec2(a.x + step.x * t, a.y + step.y * t), ImVec2(a.x + step.x * end, a.y + step.y * end), colour,
                  1.0f);
  }
}

void DrawDashedOutline(ImDrawList* list, ImVec2 z0, ImVec2 z1, uint32_t colour) {
  constexpr float kPi = 3.14159265358979f;
  constexpr float r = 8;
  // The four sides go round clockwise, each stopping 8 px short of its corners to leave room for
  // the arcs.
  DashedLine(list, ImVec2(z0.x + r, z0.y), ImVec2(z1.x - r, z0.y), colour);
  DashedLine(list, ImVec2(z1.x, z0.y + r), ImVec2(z1.x, z1.y - r), colour);
  DashedLine(list, ImVec2(z1.x - r, z1.y), ImVec2(z0.x + r, z1.y), colour);
  DashedLine(list, ImVec2(z0.x, z1.y - r), ImVec2(z0.x, z0.y + r), colour);
  const ImVec2 corners[4] = {{z0.x + r, z0.y + r}, {z1.x - r, z0.y + r}, {z1.x - r, z1.y - r}, {z0.x + r, z1.y - r}};
  for (int i = 0; i < 4; ++i) {
    // The centres go clockwise from the top left, and each arc starts a quarter turn after the one
    // before. As y points down, the first runs from the left (pi) to the top (1.5 pi), and the
    // others join on in the same way.
    const float from = kPi + static_cast<float>(i) * kPi / 2;
    list->PathArcTo(corners[i], r, from, from + kPi / 2, 8);
    list->PathStroke(colour, ImDrawFlags_None, 1.0f);
  }
}

// A cloud of three arcs with an arrow rising through it.
void DrawUploadSymbol(ImDrawList* list, float zx, float y0) {
  // The three arcs go into one path and are stroked together. The first starts and the last ends
  // at y0 + 10.64, so closing the path draws the cloud's flat base.
  list->PathArcTo(ImVec2(zx - 11.4f, y0 + 2.28f), 8.36f, 1.5708f, 4.5711f);
  list->PathArcTo(ImVec2(zx, y0 - 3.04f), 12.92f, 3.3725f, 5.9225f);
  list->PathArcTo(ImVec2(zx + 12.16f, y0 + 1.52f), 9.12f, 4.7046f, 7.8540f);
  list->PathStroke(ColAccent, ImDrawFlags_Closed, 1.6f);
  list->AddLine(ImVec2(zx, y0 - 3.8f), ImVec2(zx, y0 + 9.88f), ColAccent, 1.6f);
  list->AddLine(ImVec2(zx - 4.18f, y0), ImVec2(zx, y0 - 4.56f), ColAccent, 1.6f);
  list->AddLine(ImVec2(zx, y0 - 4.56f), ImVec2(zx + 4.18f, y0), ColAccent, 1.6f);
}

// The drop zone with its symbol, texts and Browse button; true when it or
// Browse was clicked.
bool DrawDropZone(ImDrawList* list, ImVec2 z0, ImVec2 z1, bool compress) {
  ImGui::SetCursorScreenPos(z0);
  // Both cards lie in the same window, so their zones and Browse buttons need different ids.
  const bool zone_clicked = ImGui::InvisibleButton(compress ? "##zone_c" : "##zone_d", ImVec2(z1.x - z0.x, z1.y - z0.y));
  const bool hovered = ImGui::IsItemHovered();
  GradientBox(list, z0, z1, Rgba(6, 22, 46), Rgba(10, 34, 66), 8, hovered ? 150 : 100);
  DrawDashedOutline(list, z0, z1, ScaleAlpha(ColHighlight, hovered ? 0.9f : 0.5f));
  const float zx = (z0.x + z1.x) / 2;
  DrawUploadSymbol(list, zx, z0.y + 30);
  DrawTextCentred(list, Fonts().regular, 18, ImVec2(zx, z0.y + 68), ColAccent,
                  compress ? "Drag & drop files or folders" : "Drag & drop an archive file");
  DrawTextCentred(list, Fonts().regular, 14, ImVec2(zx, z0.y + 92), ScaleAlpha(ColAccent, 0.75f),
                  "\xE2\x80\x94  or  \xE2\x80\x94");
  if (hovered) SetHandCursor();
  const bool browse = IconButton(compress ? "##browse_c" : "##browse_d", "Browse...", kButtonSecondary, IconFolder,
                                 ImVec2(zx - 75, z0.y + 108), ImVec2(150, 34));
  // Browse lies inside the zone, and both lead to the same dialog, so it does not matter which of
  // the two takes the click.
  return zone_clicked || browse;
}

// The styles of the pick popups (home and compress screen).
void PushPickPopupStyle(bool item_spacing) {
  // Pushes three colours and two variables, or three with item_spacing. DrawPickPopup pops by the
  // same count, so a push added here needs one more pop there.
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.04f, 0.13f, 0.26f, 0.98f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.20f, 0.55f, 0.90f, 0.80f));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(0.12f, 0.40f, 0.72f, 0.90f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 6));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
  if (item_spacing) ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
}

}  // namespace

// What a pick popup chose: 0 nothing, 1 a file, 2 a folder.
int DrawPickPopup(const char* id, float row_width, bool item_spacing) {
  int choice = 0;
  // Pushed before BeginPopup, since a window takes its padding and border when it begins.
  PushPickPopupStyle(item_spacing);
  if (ImGui::BeginPopup(id)) {
    ImGui::PushFont(Fonts().regular, 15);
    // A selectable in a popup closes it when clicked, so the choice is returned on that one frame
    // and 0 on the others.
    if (ImGui::Selectable("  Choose a file...", false, 0, ImVec2(row_width, 26))) choice = 1;
    if (ImGui::Selectable("  Choose a folder...", false, 0, ImVec2(row_width, 26))) choice = 2;
    ImGui::PopFont();
    ImGui::EndPopup();
  }
  // Stands outside the if, because the styles were pushed whether or not the popup is open.
  ImGui::PopStyleVar(item_spacing ? 3 : 2);
  ImGui::PopStyleColor(3);
  return choice;
}

void DrawCard(ImVec2 origin, float x, float y, float width, float height, bool compress) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 min(origin.x + x, origin.y + y), max(min.x + width, min.y + height);
  const bool under_mouse = ImGui::IsMouseHoveringRect(min, max);
  // The strength of the glow: full under the mouse, otherwise the compress card shines more than
  // the extract card. The frame's alpha factor below becomes 0.95, 0.68 or 0.5 from it.
  const float s = under_mouse ? 1.0f : compress ? 0.55f : 0.25f;
  // The glow is 14 outlines drawn from the outermost inwards, each 1 px further out than the next
  // and with a corner radius that grows along with it. The card is then painted over the inside.
  for (int i = 14; i >= 1; --i) {
    const float grow = static_cast<float>(i);
    const auto alpha = static_cast<uint32_t>(GlowAlpha(i, 15, s, AlphaOf(ColFrame)));
    list->AddRect(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow), WithAlpha(ColFrame, alpha),
                  grow + 10, 0, 1.5f);
  }
  GradientBox(list, min, max, Rgba(24, 72, 130), Rgba(8, 30, 64), 10, 240);
  list->AddRect(min, max, ScaleAlpha(ColFrame, 0.35f + 0.6f * s), 10, 0, 1.2f);
  list->AddLine(ImVec2(min.x + 10, min.y + 1), ImVec2(max.x - 10, min.y + 1),
                Rgba(160, 220, 255, static_cast<uint32_t>(40 + 50 * s)), 1.0f);

  const float cx = min.x + width * 0.5f;
  if (compress) {
    DrawCompressIllustration(list, ImVec2(cx, min.y + 74), 84);
  } else {
    DrawExtractIllustration(list, ImVec2(cx, min.y + 81), 78);
  }
  DrawTextCentred(list, Fonts().heading, 26, ImVec2(cx, min.y + 150), ColText,
                  compress ? "COMPRESS" : "DECOMPRESS (ANY)");
  DrawTextCentred(list, Fonts().regular, 19, ImVec2(cx, min.y + 176), ColAccent,
                  compress ? "Create new archive" : "Extract files from archive");
  DrawTextCentred(list, Fonts().regular, 14, ImVec2(cx, min.y + 198), ScaleAlpha(ColAccent, 0.75f),
                  compress ? "(.zel)" : "(.zel, .zip, .7z, .tar.gz and more)");

  const ImVec2 z0(min.x + 26, min.y + 224), z1(max.x - 26, max.y - 22);
  // What follows runs only on the frame of a click.
  if (!DrawDropZone(list, z0, z1, compress)) return;
  if (compress) {
    // Only marks the popup as open; DrawHome draws it through DrawPickPopup, which must use the
    // same id in the same window.
    ImGui::OpenPopup("##pick");
    // Holds for the next window that begins, so none may begin between here and the popup in
    // DrawHome. The popup's left edge lies 80 px left of the middle, half its row width of 160,
    // and its top 4 px below the Browse button.
    ImGui::SetNextWindowPos(ImVec2((z0.x + z1.x) / 2 - 80, z0.y + 146));
  } else {
    OpenFileDialog(OpenArchiveFilters(), ExtractCardPick);
  }
}

void DrawHome(ImVec2 origin, float width, float height) {
  // 66 is three margins of 22: left, between the cards and right. A width of 900 gives cards of
  // 417 px at 22 and 461, the second ending at 878.
  const float w = (width - 66) * 0.5f, h = height - 98;
  DrawCard(origin, 22, 76, w, h, true);
  DrawCard(origin, w + 44, 76, w, h, false);
  // Asked on every frame after both cards, because the popup stays open over many frames after the
  // click that opened it. File and folder both end in HomePick, only the dialogs differ.
  switch (DrawPickPopup("##pick", 160, true)) {
    case 1: return OpenFileDialog(CompressInputFilters(), HomePick);
    case 2: return OpenFolderDialog("Select folder to compress", HomePick);
    default: return;
  }
}

}  // namespace kzel::gui
