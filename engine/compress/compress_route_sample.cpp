// \file
// \brief What routing reads of a stream: its head sample (the whole stream
// up to 4 MiB, else four 1 MiB pieces spread over it, read across member
// boundaries) and the ends of its members.
//
// Reads go through the entry reader's random access only, so any number
// of streams may be sampled at once.  A sample never exceeds 4 MiB.
#include "engine/compress/compress_routing.hpp"

namespace kzel {

std::string CannotReadMessage(const EntryReader& reader, const std::vector<Entry>& entries,
                              uint32_t failed_member) {
  if (failed_member == kNoMember || failed_member >= entries.size()) {
    return "a file changed while being read";
  }
  return reader.ReadFailure(failed_member, entries[failed_member].name);
}

std::vector<uint64_t> MemberEnds(const std::vector<Entry>& entries, const StreamRecord& stream,
                                 uint64_t limit) {
  return SampleCuts(entries, stream, 0, limit);
}

std::vector<uint64_t> SampleCuts(const std::vector<Entry>& entries, const StreamRecord& stream,
                                 uint64_t start, uint64_t n) {
  std::vector<uint64_t> cuts;
  uint64_t end = 0;
  for (size_t m = 0; m + 1 < stream.members.size(); ++m) {
    end += entries[stream.members[m]].size;
    if (end >= start + n) break;
    if (end > start) cuts.push_back(end - start);
  }
  return cuts;
}

bool ReadHead(Joined& joined, const std::vector<Entry>& entries, const StreamRecord& stream,
              std::vector<uint8_t>* sample, std::string* error) {
  if (!sample->empty()) return true;
  bool ok = true;
  if (stream.size <= kHeadSampleSize) {
    sample->resize(stream.size);
    ok = joined.ReadAt(0, sample->data(), sample->size());
  } else {
    // Pieces at k x step: the last one ends at most 2 bytes before the end.
    sample->resize(kHeadSampleSize);
    const uint64_t step = (stream.size - kHeadPieceSize) / 3;
    for (uint64_t k = 0; k < 4 && ok; ++k) {
      ok = joined.ReadAt(k * step, sample->data() + k * kHeadPieceSize, kHeadPieceSize);
    }
  }
  if (ok) return true;
  sample->clear();
  *error = CannotReadMessage(joined.reader(), entries, joined.failed_member());
  return false;
}

}  // namespace kzel
