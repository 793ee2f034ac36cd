// \file
// \brief The progress panel: the job's ring, bar and status line, and the
// screen's action buttons (Cancel while a job runs).
#include <algorithm>
#include <cmath>

#include "gui/app/zel_app.hpp"
#include "gui/names/display_names.hpp"
#include "gui/panels/panels.hpp"
#include "gui/panels/progress_state.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {

// Draws a job's progress as a ring with a text beside it and a bar to the right, then the status
// line and the buttons below the screens. The panel reads the app's atomics afresh in each frame,
// turns one snapshot into fraction, colour and text, and hands these to the ring-and-bar drawing.
// The left end that drawing returns is needed afterwards to centre the status line over the bar.
// While a job runs, Cancel replaces the screen's own buttons.
float DrawProgressRingAndBar(ImDrawList* list, ImVec2 ring, float p, uint32_t colour, const char* text,
                             const char* widest_text, float gap, float bar_x1) {
  constexpr float kPi = 3.14159265358979f;
  list->AddCircle(ring, 12.6f, Rgba(53, 92, 141), 48, 4.6f);
  if (p > 0) {
    // Angles grow clockwise because y points down, and -pi/2 is the top: p = 0.25 ends the arc at
    // angle 0, the ring's right side.
    list->PathArcTo(ring, 12.6f, -kPi / 2, -kPi / 2 + 2 * kPi * p, 48);
    list->PathStroke(colour, ImDrawFlags_None, 4.6f);
  }
  ImFont* font = Fonts().semibold;
  const ImVec2 size = TextSize(font, 17, text);
  DrawText(list, font, 17, ImVec2(ring.x + 26, ring.y - size.y / 2), Rgba(169, 231, 252), text);

  // Room is kept for the widest expected text, so the bar stays put while "9%" becomes "10%"; a
  // text wider still, drawn this frame, pushes the bar right instead of overlapping it.
  const float x0 = ring.x + 26 + std::max(TextSize(font, 17, widest_text).x, size.x) + gap;
  const float cy = ring.y;
  GradientBox(list, ImVec2(x0, cy - 5), ImVec2(bar_x1, cy + 5), Rgba(13, 48, 86), Rgba(17, 58, 100), 5);
  list->AddRect(ImVec2(x0, cy - 5), ImVec2(bar_x1, cy + 5), Rgba(24, 84, 136, 150), 5, 0, 1.0f);
  // The 3 is the 1.5 inset at both ends. A bar 103 wide at p = 0.01 would get a fill of 1, which
  // is below 2 and not drawn.
  const float fill = (bar_x1 - x0 - 3) * p;
  if (fill >= 2) {
    const ImVec2 q0(x0 + 1.5f, cy - 3.5f), q1(x0 + 1.5f + fill, cy + 3.5f);
    DrawGlow(list, q0, q1, kGlowProgressFill, colour);
    list->AddRectFilled(q0, q1, colour, 3.5f);
    list->AddRectFilled(q0, ImVec2(q1.x, q0.y + 0.45f * (q1.y - q0.y)), Rgba(255, 255, 255, 40), 3.5f);
  }
  return x0;
}

// Returns true only for the screen's own action, never for Cancel, so a caller can start its job
// on true.
bool ProgressPanel(const char* action_label, IconPainter action_icon, bool action_enabled, const char* second_label,
                   IconPainter second_icon, bool* second_clicked, ImVec2 origin, float width, float height,
                   bool second_is_primary) {
  ZelApp& app = App();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const float cy = origin.y + height - 44;
  const float xr = origin.x + width - 22 - 172;
  const bool busy = app.busy.load();
  const bool second_shown = second_label && !busy;
  const ProgressView view = ProgressOf(SnapshotOf(app));
  // The second button is 172 wide with a gap of 10, and the bar stops 80 short of the leftmost
  // button. With origin.x 0 and width 900, xr is 706 and the bar ends at 626, or at 444 beside a
  // second button.
  const float x1 = second_shown ? xr - 182 - 80 : xr - 80;
  const float x0 = DrawProgressRingAndBar(list, ImVec2(origin.x + 40, cy), view.fraction, view.colour,
                                          view.text.c_str(), "100%", 10, x1);
  if (view.status_line) {
    const std::string status = ProgressText(app);
    if (!status.empty()) DrawTextCentred(list, Fonts().regular, 15, ImVec2((x0 + x1) / 2, cy - 21), Rgba(110, 215, 200), status.c_str());
  }
  if (busy) {
    const bool cancelling = app.cancel.load();
    // Once the cancel flag is set the button stays disabled with its new label until the job stops
    // being busy.
    if (DialogButton("##action", cancelling ? "Cancelling..." : "Cancel", kButtonDanger, IconCross, !cancelling,
                     ImVec2(xr, cy - 20), ImVec2(172, 40))) {
      app.RequestCancel();
    }
    return false;
  }
  if (second_shown) {
    const bool clicked = IconButton("##second", second_label, second_is_primary ? kButtonPrimary : kButtonSecondary,
                                    second_icon, ImVec2(xr - 182, cy - 20), ImVec2(172, 40));
    // Written only in frames that show the second button; while busy the caller's value is left as
    // it was, so it must be initialised.
    if (second_clicked) *second_clicked = clicked;
  }
  return DialogButton("##action", action_label, second_is_primary ? kButtonSecondary : kButtonPrimary, action_icon,
                      action_enabled, ImVec2(xr, cy - 20), ImVec2(172, 40));
}

}  // namespace kzel::gui
