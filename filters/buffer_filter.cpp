// \file
// \brief The buffer-filter records and the stored form shared by the
// size-changing filters: the byte 0 followed by the file unchanged.
#include <algorithm>

#include "filters/buffer_filter.hpp"

namespace kzel {

const BufferFilter XlsxBufferFilter = {XlsxFilterEncode, WorksheetForward, XlsxFilterDecode};
const BufferFilter JpegBufferFilter = {JpegFilterEncode, JpegTransform, JpegFilterDecode};

void StoreUnchanged(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  out->assign(1, 0);
  out->insert(out->end(), data, data + n);
}

bool DecodeStored(const uint8_t* data, uint64_t m, uint64_t expected_size, std::vector<uint8_t>* out) {
  if (m == 0 || data[0] != 0 || m - 1 != expected_size) return false;
  out->assign(data + 1, data + m);
  return true;
}

}  // namespace kzel
