// \file
// \brief A stream handed on from its first lz4 frame: see
// skippable_lead_source.hpp.
#include "io/foreign/skippable_lead_source.hpp"

#include <stdio.h>

#include <cstdint>
#include <vector>

#include "io/streams/stream_check.hpp"

namespace kzel {
namespace {

struct LeadSource {
  RawSource raw;
  std::vector<uint8_t> first;  ///< the stream's first bytes, gathered until they told
  size_t handed = 0;           ///< of them, those handed on or passed over
  bool told = false;           ///< the first bytes told whether an lz4 frame follows skippable ones
  uint64_t lead = 0;           ///< the skippable frames passed over
  uint64_t* passed = nullptr;  ///< where lead is told
};

la_ssize_t ReadLead(struct archive* handle, void* data, const void** block) {
  auto* source = static_cast<LeadSource*>(data);
  while (!source->told) {
    const void* bytes = nullptr;
    const la_ssize_t n = source->raw.read(handle, source->raw.data, &bytes);
    if (n < 0) return n;
    const auto* begin = static_cast<const uint8_t*>(bytes);
    size_t lead = 0;
    // The first block tells of nearly every stream: it goes on as it is.
    if (source->first.empty() &&
        (n == 0 || Lz4AfterSkippableFrames(begin, static_cast<size_t>(n), &lead) == SkippableLead::kOther)) {
      source->told = true;
      *block = bytes;
      return n;
    }
    source->first.insert(source->first.end(), begin, begin + n);
    const SkippableLead found =
        n == 0 ? SkippableLead::kOther : Lz4AfterSkippableFrames(source->first.data(), source->first.size(), &lead);
    if (found == SkippableLead::kMore) continue;
    source->told = true;
    if (found == SkippableLead::kLz4) source->handed = source->lead = *source->passed = lead;
  }
  if (source->handed < source->first.size()) {
    *block = source->first.data() + source->handed;
    const size_t n = source->first.size() - source->handed;
    source->handed = source->first.size();
    return static_cast<la_ssize_t>(n);
  }
  if (!source->first.empty()) {
    source->first = {};
    source->handed = 0;
  }
  return source->raw.read(handle, source->raw.data, block);
}

// Bytes gathered and not yet handed on are read, not skipped.
bool Gathering(const LeadSource& source) { return !source.told || source.handed < source.first.size(); }

la_int64_t SkipLead(struct archive* handle, void* data, la_int64_t request) {
  auto* source = static_cast<LeadSource*>(data);
  return Gathering(*source) ? 0 : source->raw.skip(handle, source->raw.data, request);
}

la_int64_t SeekLead(struct archive* handle, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<LeadSource*>(data);
  source->told = true;
  source->first = {};
  source->handed = 0;
  const la_int64_t lead = static_cast<la_int64_t>(source->lead);
  const la_int64_t at = source->raw.seek(handle, source->raw.data, whence == SEEK_SET ? offset + lead : offset, whence);
  return at < 0 ? at : at - lead;
}

la_int64_t SkipLeadHole(void* data) {
  auto* source = static_cast<LeadSource*>(data);
  return Gathering(*source) ? 0 : source->raw.skip_hole(source->raw.data);
}

int CloseLead(struct archive* handle, void* data) {
  auto* source = static_cast<LeadSource*>(data);
  const int result = source->raw.close ? source->raw.close(handle, source->raw.data) : ARCHIVE_OK;
  delete source;
  return result;
}

}  // namespace

RawSource SkippableLeadSource(const RawSource& raw, uint64_t* passed) {
  RawSource source = raw;
  auto* lead = new LeadSource();
  lead->raw = raw;
  lead->passed = passed;
  *passed = 0;
  source.data = lead;
  source.read = ReadLead;
  source.skip = raw.skip ? SkipLead : nullptr;
  source.seek = raw.seek ? SeekLead : nullptr;
  source.close = CloseLead;
  source.skip_hole = raw.skip_hole ? SkipLeadHole : nullptr;
  return source;
}

}  // namespace kzel
