// Fuzz target over the gzip member walk and the tar listing of untrusted
// bytes: the walk reports true exactly when it recorded a member, and
// every listed tar member lies inside its decoded bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rebuild/deflate_finder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<kzel::StreamCandidate> found;
  const bool ok = kzel::ScanGzipMembers(bytes, size, 1, &found, nullptr);
  if (ok && found.empty()) std::abort();
  for (const kzel::StreamCandidate& c : found) {
    if (c.offset > size || c.length > size - c.offset) std::abort();
  }
  const std::vector<uint8_t> tar(bytes, bytes + size);
  for (const kzel::TarMember& m : kzel::ListTarMembers(tar)) {
    if (m.offset > size || m.size > size - m.offset) std::abort();
  }
  return 0;
}
