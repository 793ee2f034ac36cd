// \file
// \brief Embedded-executable filter: not built yet.  Both directions leave
// the buffer unchanged, which the container's verification accepts (the
// filtered data then equals the input).
#include "coders/zelbin/zelbin_dotnet_filter.hpp"

namespace zelbin {

void dotnet_filter_forward(uint8_t* /*data*/, size_t /*n*/) {}
void dotnet_filter_inverse(uint8_t* /*data*/, size_t /*n*/) {}

}  // namespace zelbin
