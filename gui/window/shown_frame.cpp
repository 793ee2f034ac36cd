// \file
// \brief The frame last put on the screen: see shown_frame.hpp.
#include "gui/window/shown_frame.hpp"

#include <cstring>

namespace kzel::gui {
namespace {

template <typename T>
void Append(std::vector<unsigned char>* bytes, const T* data, size_t count) {
  const auto* first = reinterpret_cast<const unsigned char*>(data);
  bytes->insert(bytes->end(), first, first + count * sizeof(T));
}

template <typename T>
void AppendValue(std::vector<unsigned char>* bytes, const T& value) {
  Append(bytes, &value, 1);
}

// The commands field by field: an ImDrawCmd has padding, whose bytes are
// not part of what it draws.
void AppendCommand(std::vector<unsigned char>* bytes, const ImDrawCmd& command) {
  AppendValue(bytes, command.ClipRect);
  // The texture as referred to: a font atlas not yet made has no id.
  AppendValue(bytes, command.TexRef._TexData);
  AppendValue(bytes, command.TexRef._TexData ? command.TexRef._TexData->TexID : command.TexRef._TexID);
  AppendValue(bytes, command.VtxOffset);
  AppendValue(bytes, command.IdxOffset);
  AppendValue(bytes, command.ElemCount);
  AppendValue(bytes, command.UserCallback);
  AppendValue(bytes, command.UserCallbackData);
}

}  // namespace

bool ShownFrame::Differs(const ImDrawData& data) {
  candidate_.clear();
  AppendValue(&candidate_, data.DisplayPos);
  AppendValue(&candidate_, data.DisplaySize);
  AppendValue(&candidate_, data.FramebufferScale);
  AppendValue(&candidate_, data.CmdListsCount);
  for (const ImDrawList* list : data.CmdLists) {
    AppendValue(&candidate_, list->CmdBuffer.Size);
    for (const ImDrawCmd& command : list->CmdBuffer) AppendCommand(&candidate_, command);
    AppendValue(&candidate_, list->IdxBuffer.Size);
    Append(&candidate_, list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size));
    AppendValue(&candidate_, list->VtxBuffer.Size);
    Append(&candidate_, list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size));
  }
  return !have_shown_ || candidate_ != shown_;
}

void ShownFrame::Shown() {
  shown_.swap(candidate_);
  have_shown_ = true;
}

bool TexturesPending(const ImDrawData& data) {
  if (!data.Textures) return false;
  for (const ImTextureData* texture : *data.Textures) {
    if (texture->Status != ImTextureStatus_OK) return true;
  }
  return false;
}

}  // namespace kzel::gui
