// \file
// \brief Placeholder definitions of the whole-file filters until they are
// built.  Nothing here pretends to work: forward transforms refuse (the
// compressor then stores the file unfiltered), and the inverse directions
// throw, so that a stream needing them fails cleanly with its file named
// instead of being extracted wrong.
#include <stdexcept>

#include "analysis/whole_file_filters.hpp"

namespace kzel {
namespace {

[[noreturn]] void NotBuilt() { throw std::runtime_error("this filter is not built yet"); }

void EncodeAsIs(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
  out->assign(1, 0);
  out->insert(out->end(), data, data + n);
}
bool Refuse(const uint8_t*, size_t, std::vector<uint8_t>*) { return false; }
bool DecodeAsIsOnly(const uint8_t* src, size_t n, uint64_t expected, std::vector<uint8_t>* out) {
  if (n == 0 || src[0] != 0 || n - 1 != expected) return false;
  out->assign(src + 1, src + n);
  return true;
}

}  // namespace

bool FilterEmbeddedExecutablesChecked(uint8_t*, size_t) { return false; }
void UnfilterEmbeddedExecutables(uint8_t*, size_t) { NotBuilt(); }
int IsX64UnwindCandidate(const uint8_t*, size_t) { return 0; }
void FilterX64Unwind(uint8_t*, size_t) {}
void UnfilterX64Unwind(uint8_t*, size_t) { NotBuilt(); }
bool WorksheetForward(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
  return Refuse(data, n, out);
}
bool JpegTransform(const uint8_t* data, size_t n, std::vector<uint8_t>* out) {
  return Refuse(data, n, out);
}
const BufferFilter XlsxBufferFilter = {EncodeAsIs, Refuse, DecodeAsIsOnly};
const BufferFilter JpegBufferFilter = {EncodeAsIs, Refuse, DecodeAsIsOnly};

}  // namespace kzel
