// \file
// \brief The embedded-executable transform (FilterKind::kDotNet, "dotnet" in the
// zelbin container): finds PE images
// with CLI metadata inside a buffer and makes their metadata columns,
// method addresses and (AMD64) native code easier to model, in place and
// without changing the length.  A transformed image carries bit 31 of its
// CLI header Flags so the inverse knows what to undo.  Never fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel {

void dotnet_filter_forward(uint8_t* data, size_t n);
void dotnet_filter_inverse(uint8_t* data, size_t n);

}  // namespace kzel
