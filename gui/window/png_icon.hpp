// \file
// \brief A PNG reader for the window icon.  SDL 3.2 reads only BMP; this
// is the small equivalent of the PNG loader newer SDL releases have, for
// the images the program carries: 8-bit RGB or RGBA, not interlaced.
#pragma once

#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_surface.h>

namespace kzel::gui {

// A new RGBA32 surface, or null with SDL_GetError telling why.  Closes src
// when closeio is set, whatever the outcome.
SDL_Surface* LoadPngIo(SDL_IOStream* src, bool closeio);

}  // namespace kzel::gui
