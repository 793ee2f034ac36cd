// \file
// \brief The background's picture: see backdrop_picture.hpp.  The picture
// is the background's own draw list rendered by the GUI library's OpenGL
// renderer into a texture of the window's size in pixels, on the window's
// clear colour, so drawing it gives the pixels painting the shapes gives.
// It is opaque and drawn with blending off: a software renderer then only
// copies it, instead of reading back and mixing every pixel of the window.
#include "gui/window/backdrop_picture.hpp"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>

#include "imgui.h"
#include "imgui_impl_opengl3.h"

namespace kzel::gui {
namespace {

struct PictureGl {
  decltype(&glGenTextures) gen_textures = nullptr;
  decltype(&glDeleteTextures) delete_textures = nullptr;
  decltype(&glBindTexture) bind_texture = nullptr;
  decltype(&glTexImage2D) tex_image_2d = nullptr;
  decltype(&glTexParameteri) tex_parameter = nullptr;
  decltype(&glGetIntegerv) get_integer = nullptr;
  decltype(&glClearColor) clear_color = nullptr;
  decltype(&glClear) clear = nullptr;
  decltype(&glDisable) disable = nullptr;
  PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture_2d = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;
};

struct Picture {
  GLuint texture = 0;
  int width = 0, height = 0;  ///< pixels
};

PictureGl gl;
Picture picture;
bool started = false;

template <typename Function>
bool LookUp(const char* name, Function* function) {
  *function = reinterpret_cast<Function>(SDL_GL_GetProcAddress(name));
  return *function != nullptr;
}

bool LookUpPictureGl() {
  return LookUp("glGenTextures", &gl.gen_textures) && LookUp("glDeleteTextures", &gl.delete_textures) &&
         LookUp("glBindTexture", &gl.bind_texture) && LookUp("glTexImage2D", &gl.tex_image_2d) &&
         LookUp("glTexParameteri", &gl.tex_parameter) && LookUp("glGetIntegerv", &gl.get_integer) &&
         LookUp("glClearColor", &gl.clear_color) && LookUp("glClear", &gl.clear) &&
         LookUp("glDisable", &gl.disable) &&
         LookUp("glGenFramebuffers", &gl.gen_framebuffers) &&
         LookUp("glDeleteFramebuffers", &gl.delete_framebuffers) &&
         LookUp("glBindFramebuffer", &gl.bind_framebuffer) &&
         LookUp("glFramebufferTexture2D", &gl.framebuffer_texture_2d) &&
         LookUp("glCheckFramebufferStatus", &gl.check_framebuffer_status);
}

void FreePicture() {
  if (picture.texture != 0) gl.delete_textures(1, &picture.texture);
  picture = Picture{};
}

GLuint NewTexture(int width, int height) {
  GLuint texture = 0;
  gl.gen_textures(1, &texture);
  gl.bind_texture(GL_TEXTURE_2D, texture);
  // Drawn at its own size: nearest sampling copies each pixel unchanged.
  gl.tex_parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.tex_parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.tex_parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.tex_parameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.tex_image_2d(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  return texture;
}

// The shapes go through the renderer the frames use, so they come out as
// they would on the window.
void RenderShapes(float width, float height, BackdropPainter paint) {
  ImDrawList list(ImGui::GetDrawListSharedData());
  list._ResetForNewFrame();
  list.PushTexture(ImGui::GetIO().Fonts->TexRef);
  list.PushClipRect(ImVec2(0, 0), ImVec2(width, height));
  paint(&list, ImVec2(0, 0), width, height);
  list._PopUnusedDrawCmd();
  ImDrawData data;
  data.Valid = true;
  data.AddDrawList(&list);
  data.DisplayPos = ImVec2(0, 0);
  data.DisplaySize = ImVec2(width, height);
  data.FramebufferScale = ImGui::GetIO().DisplayFramebufferScale;
  gl.clear_color(0.02f, 0.06f, 0.13f, 1.0f);  // the window's own clear colour
  gl.clear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(&data);
}

bool MakePicture(float width, float height, int pixel_width, int pixel_height, BackdropPainter paint) {
  FreePicture();
  GLint old_texture = 0, old_framebuffer = 0;
  gl.get_integer(GL_TEXTURE_BINDING_2D, &old_texture);
  gl.get_integer(GL_FRAMEBUFFER_BINDING, &old_framebuffer);
  const GLuint texture = NewTexture(pixel_width, pixel_height);
  GLuint framebuffer = 0;
  gl.gen_framebuffers(1, &framebuffer);
  gl.bind_framebuffer(GL_FRAMEBUFFER, framebuffer);
  gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool complete = gl.check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) RenderShapes(width, height, paint);
  gl.bind_framebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(old_framebuffer));
  gl.delete_framebuffers(1, &framebuffer);
  gl.bind_texture(GL_TEXTURE_2D, static_cast<GLuint>(old_texture));
  if (!complete) {
    gl.delete_textures(1, &texture);
    return false;
  }
  picture = Picture{texture, pixel_width, pixel_height};
  return true;
}

ImTextureID BackdropPicture(float width, float height, BackdropPainter paint) {
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  const int pixel_width = static_cast<int>(width * scale.x), pixel_height = static_cast<int>(height * scale.y);
  if (pixel_width <= 0 || pixel_height <= 0) return ImTextureID_Invalid;
  if (picture.texture == 0 || picture.width != pixel_width || picture.height != pixel_height) {
    // The shapes are filled from the font atlas's white pixel: until the
    // renderer has made the atlas (after the first frame) they are painted.
    const ImTextureData* atlas = ImGui::GetIO().Fonts->TexData;
    if (!atlas || atlas->TexID == ImTextureID_Invalid || atlas->Status == ImTextureStatus_WantCreate) {
      return ImTextureID_Invalid;
    }
    if (!MakePicture(width, height, pixel_width, pixel_height, paint)) {
      started = false;  // this context cannot: the shapes are painted from now on
      return ImTextureID_Invalid;
    }
  }
  return static_cast<ImTextureID>(picture.texture);
}

void BlendingOff(const ImDrawList*, const ImDrawCmd*) { gl.disable(GL_BLEND); }

}  // namespace

bool DrawBackdropPicture(ImDrawList* list, ImVec2 origin, float width, float height, BackdropPainter paint) {
  if (!started) return false;
  const ImTextureID picture = BackdropPicture(width, height, paint);
  if (picture == ImTextureID_Invalid) return false;
  list->AddCallback(BlendingOff, nullptr);
  list->AddImage(ImTextureRef(picture), origin, ImVec2(origin.x + width, origin.y + height), ImVec2(0, 1),
                 ImVec2(1, 0));
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);  // the renderer's own state: blending on
  return true;
}

bool StartBackdropPictures() {
  started = LookUpPictureGl();
  return started;
}

void StopBackdropPictures() {
  started = false;
  if (gl.delete_textures) FreePicture();
}

}  // namespace kzel::gui
