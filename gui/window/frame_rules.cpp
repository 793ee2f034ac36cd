// \file
// \brief The frame loop's decisions: see frame_rules.hpp.
#include "gui/window/frame_rules.hpp"

#include <SDL3/SDL_events.h>

#include <algorithm>

namespace kzel::gui {
namespace {

// Input a desktop file dialog's parent must not act on while it shows.
bool IsInputEvent(uint32_t type) {
  switch (type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_EDITING:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_MOUSE_WHEEL:
    case SDL_EVENT_DROP_FILE:
      return true;
    default:
      return false;
  }
}

}  // namespace

EventDecision DecideEvent(uint32_t type, bool dialog_open, bool has_path, bool* drop_gesture) {
  EventDecision decision;
  if (dialog_open && IsInputEvent(type)) return decision;
  decision.to_imgui = true;
  switch (type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      decision.quit = true;
      break;
    case SDL_EVENT_DROP_BEGIN:
      *drop_gesture = false;
      break;
    case SDL_EVENT_DROP_FILE:
      if (*drop_gesture) break;
      if (!has_path) {
        *drop_gesture = false;
        break;
      }
      decision.take_drop = true;
      *drop_gesture = true;
      break;
    default:
      break;
  }
  return decision;
}

bool PlaceResizedWindow(int requested_w, int requested_h, const Rect& usable, const Rect& window,
                        Rect* placed) {
  placed->w = std::min(requested_w, usable.w);
  placed->h = std::min(requested_h, usable.h);
  if (placed->w == window.w && placed->h == window.h) return false;
  placed->x = window.x + window.w / 2 - placed->w / 2;
  placed->x = std::max(std::min(placed->x, usable.x + usable.w - placed->w), usable.x);
  placed->y = window.y + window.h / 2 - placed->h / 2;
  placed->y = std::max(std::min(placed->y, usable.y + usable.h - placed->h), usable.y);
  return true;
}

bool RedrawPolicy::ShouldBuild(double now, const PassActivity& activity) {
  if (activity.input || activity.held || activity.working) lively_until_ = now + kSettleSeconds;
  const bool build = !built_ || now < lively_until_ || now - last_build_ >= kIdleSeconds;
  if (build) {
    built_ = true;
    last_build_ = now;
  }
  return build;
}

FramePacer::FramePacer(double refresh_hz) : period_(1.0 / (refresh_hz > 0 ? refresh_hz : 60.0)) {}

double FramePacer::SleepAfter(double frame_seconds) const {
  // A swap that waits for the display makes a frame last a whole period
  // already, so this sleeps at most the clock's jitter there; the swap
  // re-aligns the next frame with the display either way.
  const double rest = period_ - frame_seconds;
  return rest > 0.0005 ? rest : 0;
}

}  // namespace kzel::gui
