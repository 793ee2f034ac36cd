// \file
// \brief Turns a zelcm profile into the objects that do the work: the Driver
// of one of six model shapes (by level and kind) and, for text, the
// line-wrap layer in front of it (encode side) or behind it (decode side).
#pragma once

#include <memory>

#include "coders/zelcm/zelcm_profile.hpp"
#include "coders/zelcm/zelcm_coder.hpp"

namespace zelcm {

// Null when the profile is not valid or its level is not 14, 15 or 16.
std::unique_ptr<Coder> MakeCoder(const Profile& profile);
// Null unless the profile asks for line wrap.
std::unique_ptr<Layer> MakeWrapReader(const Profile& profile, kzel::ByteSource& in);
std::unique_ptr<Layer> MakeWrapWriter(const Profile& profile, kzel::ByteSink& out);

}  // namespace zelcm
