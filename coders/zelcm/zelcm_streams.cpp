// \file
// \brief MemoryInput and VectorOutput: see zelcm_streams.hpp.
#include "coders/zelcm/zelcm_streams.hpp"

#include <algorithm>
#include <cstring>

namespace zelflow {

size_t MemoryInput::Read(void* dst, size_t n) {
  const size_t k = std::min<size_t>(n, static_cast<size_t>(end_ - cur_));
  // An empty range may be held as null pointers, and memcpy must not get those even for zero
  // bytes.
  if (k) std::memcpy(dst, cur_, k);
  cur_ += k;
  total_ += k;
  return k;
}

void VectorOutput::Write(const void* src, size_t n) {
  if (n == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(src);
  // src must not point into the target vector itself.
  target_->insert(target_->end(), p, p + n);
  total_ += n;
}

}  // namespace zelflow
