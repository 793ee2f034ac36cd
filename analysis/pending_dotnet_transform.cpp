// \file
// \brief Stand-in for the zelbin container's embedded-executable transform
// until the container is built: it changes nothing, so the checked .NET
// filter keeps every file unchanged.  The container's own definitions
// replace this file (delete it when they land).
#include "analysis/dotnet_filter.hpp"

void dotnet_filter_forward(uint8_t*, size_t) {}
void dotnet_filter_inverse(uint8_t*, size_t) {}
