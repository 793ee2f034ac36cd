// Fuzz target over content analysis of untrusted files: classification
// (extension, signature, statistics, tar members), machine detection with a
// reader over the whole input, and the filter-choice tests.  The first byte
// picks how many bytes count as the file's head; all must survive any input
// without reading outside it.
#include <cstdint>
#include <cstring>
#include <string>

#include "filters/buffer_filter.hpp"
#include "analysis/content_classify.hpp"
#include "analysis/filter_choice.hpp"
#include "analysis/machine_detect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const uint8_t* file = bytes + 1;
  const uint64_t n = size - 1;
  const uint64_t head = bytes[0] & 1 ? n : std::min<uint64_t>(n, 64 + bytes[0] * 16);
  const kzel::ContentReader reader = [file, n](uint64_t offset, uint8_t* dst, uint64_t count) {
    if (offset > n || count > n - offset) return false;
    std::memcpy(dst, file + offset, count);
    return true;
  };
  kzel::ClassSource source;
  kzel::ClassifyBytes("file", file, head, &source);
  kzel::DetectMachine(file, head, reader);
  kzel::DetectMachine(file, head, kzel::ContentReader());
  if (kzel::IsTarHeader(file, head)) {
    kzel::ContentClass kind;
    bool text = false;
    kzel::ClassifyTarMembers(n, reader, &kind, &text);
  }
  kzel::LooksLikeX86Code(file, n);
  kzel::DetectArmCode(file, n);
  kzel::DetectWavBmp(file, n);
  kzel::LooksLikeFloats(file, n);
  kzel::LooksLikeUtf16(file, n);
  kzel::LooksLikeWorksheetXml(file, n);
  kzel::IsJpeg(file, n);
  const std::string name(reinterpret_cast<const char*>(file), std::min<uint64_t>(n, 64));
  kzel::FileExtension(name);
  kzel::IsWorksheetMember(name);
  kzel::HasJpegExtension(name);
  return 0;
}
