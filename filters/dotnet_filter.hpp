// \file
// \brief FilterKind::kDotNet: executables with CLR metadata, transformed in place
// and without a change of size by the embedded-executable transform (which
// the zelbin container shares), kept for a file only when the inverse gives
// it back exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/dotnet_transform.hpp"

namespace kzel {

using InPlaceTransform = void (*)(uint8_t* data, size_t n);

// Runs forward over the buffer and keeps the result only when inverse gives
// the input back byte for byte; otherwise puts the input back.  True when
// the buffer now holds the (checked) transformed bytes.
bool RunCheckedTransform(InPlaceTransform forward, InPlaceTransform inverse, uint8_t* data, uint64_t n);

// The checked forward step of kDotNet over one whole file.
bool FilterEmbeddedExecutablesChecked(uint8_t* data, uint64_t n);

// The inverse step of kDotNet over one whole file, in place.
void UnfilterEmbeddedExecutables(uint8_t* data, uint64_t n);

}  // namespace kzel
