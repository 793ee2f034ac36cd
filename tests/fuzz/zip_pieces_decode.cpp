// Fuzz target over a split zip's pieces put end to end: the end records and
// the directory read and rewritten for the stream (and again with its
// first piece declared 4 GiB longer, which takes zip64 fields), and the end
// record looked for in the stream as a walk's end looks, its directory's
// entries counted.  The first two bytes give the size of every piece but
// the last (at least 1), the rest are the pieces.  A rewritten directory
// begins within the stream and holds an end record at least; made anew, it
// may end past the stream's end or before it (a zip64 field that held a
// piece's number is left out).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/foreign/foreign_zip_end.hpp"
#include "io/foreign/foreign_zip_pieces.hpp"
#include "io/foreign/zip_end_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const size_t piece = std::max<size_t>(1, bytes[0] | size_t{bytes[1]} << 8);
  const uint8_t* stream = bytes + 2;
  const uint64_t total = size - 2;
  std::vector<uint64_t> starts = {0};
  std::vector<std::string> names;
  for (uint64_t at = 0; at < total || names.empty(); at += piece) {
    names.push_back("p.z" + std::to_string(names.size() + 1));
    starts.push_back(std::min<uint64_t>(total, at + piece));
  }
  const kzel::ZipPiecesRead read = [&](uint64_t at, size_t n, uint8_t* into) {
    if (at > total || n > total - at) return false;
    if (n > 0) std::memcpy(into, stream + at, n);
    return true;
  };
  kzel::ZipPiecesDirectory directory;
  const kzel::ZipPiecesResult result = kzel::RewriteZipPiecesDirectory(names, starts, read, &directory);
  if (result.outcome == kzel::ZipPiecesOutcome::kRead &&
      (directory.at > total || directory.bytes.size() < kzel::kZipEndSize))
    std::abort();
  // The same pieces, the first declared 4 GiB longer, zeros after its
  // bytes: every place past it is past 4 GiB, and the directory is made
  // anew with zip64 fields.
  constexpr uint64_t kMore = 4ull << 30;
  std::vector<uint64_t> far = {0};
  for (size_t k = 0; k < names.size(); ++k)
    far.push_back(far.back() + starts[k + 1] - starts[k] + (k == 0 && names.size() > 1 ? kMore : 0));
  const kzel::ZipPiecesRead far_read = [&](uint64_t at, size_t n, uint8_t* into) {
    if (at > far.back() || n > far.back() - at) return false;
    for (size_t i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(std::upper_bound(far.begin(), far.end(), at + i) - far.begin() - 1);
      const uint64_t offset = at + i - far[k];
      into[i] = offset < starts[k + 1] - starts[k] ? stream[starts[k] + offset] : 0;
    }
    return true;
  };
  // The zeros the first piece is declared longer by are a hole, passed
  // over unread when the zeros at the end are.
  const kzel::ZipPiecesStoredEnd far_stored_end = [&](uint64_t before) {
    return before > starts[1] && before <= far[1] ? starts[1] : before;
  };
  kzel::ZipPiecesDirectory far_directory;
  const kzel::ZipPiecesResult far_result =
      kzel::RewriteZipPiecesDirectory(names, far, far_read, &far_directory, far_stored_end);
  if (far_result.outcome == kzel::ZipPiecesOutcome::kRead &&
      (far_directory.at > far.back() || far_directory.bytes.size() < kzel::kZipEndSize))
    std::abort();
  (void)kzel::ZipPiecesCounted(total, read);
  const kzel::ZipEndBytes end_bytes = {
      .size = total,
      .read = [&](uint64_t at, size_t n, uint8_t* into, std::string*) { return read(at, n, into); },
      .stored_end_before = nullptr};
  const kzel::ZipEnd end = kzel::FindZipEndIn(end_bytes);
  if (end.outcome == kzel::ZipEnd::kFound && end.data_after > total) std::abort();
  // Every entry counted but the last lies whole in the bytes.
  if (end.outcome == kzel::ZipEnd::kFound && end.directory_entries > total / kzel::kZipEntrySize + 1) std::abort();
  return 0;
}
