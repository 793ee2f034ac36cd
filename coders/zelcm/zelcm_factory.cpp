// \file
// \brief The coder factory: see zelcm_factory.hpp.
#include "coders/zelcm/zelcm_factory.hpp"

#include "coders/zelcm/zelcm_line_wrap.hpp"
#include "coders/zelcm/zelcm_shape.hpp"

namespace zelcm {

// An invalid profile is turned away before its level or kind is read. Kind 0 selects the text
// shape and any other value the binary one, so level 15 with kind 0 gives Driver<TextShape15>. The
// shape is a compile-time choice; only the memory setting is passed on.
std::unique_ptr<Coder> MakeCoder(const Profile& profile) {
  if (!profile.valid) return nullptr;
  const uint8_t m = profile.memory;
  const bool text = profile.kind == 0;
  switch (profile.level) {
    case 14:
      if (text) return std::make_unique<Driver<TextShape14>>(m);
      return std::make_unique<Driver<BinaryShape14>>(m);
    case 15:
      if (text) return std::make_unique<Driver<TextShape15>>(m);
      return std::make_unique<Driver<BinaryShape15>>(m);
    case 16:
      if (text) return std::make_unique<Driver<TextShape16>>(m);
      return std::make_unique<Driver<BinaryShape16>>(m);
    default:
      return nullptr;
  }
}

std::unique_ptr<Layer> MakeWrapReader(const Profile& profile, kzel::ByteSource& in) {
  if (!profile.line_wrap) return nullptr;
  // The pointer's type selects the encode-side constructor; in is not owned and must outlive the
  // layer.
  return std::make_unique<LineWrapFilter>(&in);
}

std::unique_ptr<Layer> MakeWrapWriter(const Profile& profile, kzel::ByteSink& out) {
  if (!profile.line_wrap) return nullptr;
  return std::make_unique<LineWrapFilter>(&out);
}

}  // namespace zelcm
