// \file
// \brief Model-table layouts: see zelcm_contexts.hpp.
#include "coders/zelcm/zelcm_contexts.hpp"

#include "coders/zelcm/zelcm_tables.hpp"

namespace zelcm {

// Places the regions one after another from n, the hashed size. The text family leaves the
// binary-only bases at 0, and its hashed contexts may also land in the order-2 region.
TableLayout MakeLayout(bool text_family, unsigned memory) {
  const uint64_t n = HashedBytes(memory);
  TableLayout l{};
  if (text_family) {
    l.hashed_range = n + kOrder2RegionBytes;
    l.order2 = n;
    l.order1 = n + kOrder2RegionBytes + 512;
    return l;
  }
  l.hashed_range = n;
  l.order0 = n;
  l.order1 = n + 512;
  l.order2 = l.order1 + 256 * 512;
  l.c2 = l.order2 + kOrder2RegionBytes;
  l.c3 = l.c2 + 256 * 512;
  l.c4 = l.c3 + 256 * 512;
  return l;
}

}  // namespace zelcm
