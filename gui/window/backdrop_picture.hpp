// \file
// \brief The window's background kept as a picture on the graphics card:
// painted into a texture once per window size and drawn as one image in
// every frame after (see SetBackdropPictures).
#pragma once

namespace kzel::gui {

// With the window's GL context current and the GUI library's renderer
// started: hands the background's pictures to the root frame.  False (the
// background is then painted shape by shape) when the context cannot
// render into a texture.
bool StartBackdropPictures();
// Before the renderer stops: frees the picture; the background is painted
// shape by shape again.
void StopBackdropPictures();

}  // namespace kzel::gui
