// \file
// \brief Placeholder definitions until stream re-creation is built: every
// re-creation refuses, so a file made from parts fails cleanly with its
// name ("cannot make ... again from its parts") instead of coming out
// wrong.
#include "rebuild/stream_recreation.hpp"

namespace kzel {

bool DeflateWith(const uint8_t*, size_t, const DeflateParams&,
                 std::function<bool(const uint8_t*, size_t)>&) {
  return false;
}

bool RebuildStreams(const std::vector<uint8_t>&, const uint8_t*, size_t, uint64_t,
                    std::vector<uint8_t>* out, const std::atomic<bool>*) {
  out->clear();
  return false;
}

}  // namespace kzel
