// \file
// \brief The filter of a coded stream: the settings' forced filter, else
// the stream's subkind (machine of its executables, worksheet members),
// else tests of its head sample: x86 code tried with and without the x86
// and x64 filters, ARM code, float arrays, UTF-16 text, wav and bmp.
//
// Float and UTF-16 filters are chosen only for codecs that gain from them
// (no floats for zelbin, zstd and lzma; UTF-16 only for zelcm).  A text
// stream reads its first member's first 512 bytes before it reads the
// sample, so most text streams read nothing more.
#include <algorithm>

#include "filters/code_filter.hpp"
#include "analysis/filter_choice.hpp"
#include "engine/compress/compress_routing.hpp"

namespace kzel {
namespace {

constexpr uint64_t kUtf16Probe = 512;
constexpr uint64_t kUtf16ProbeMin = 64;

uint8_t Kind(FilterKind kind) { return static_cast<uint8_t>(kind); }

// Filter 1 when x86 saves at least 0.5 %, then 2 when x64 saves that much
// and strictly more than the choice so far.  A failed trial counts as no
// saving.
uint8_t ChooseX86Filter(const RouteJob& job) {
  const std::vector<uint8_t>& sample = job.sample;
  uint64_t sizes[3];
  std::vector<uint8_t> copy;
  for (uint8_t j = 0; j < 3; ++j) {
    copy = sample;
    ApplyCodeFilter(j, copy.data(), copy.size());
    if (!job.TrialSize(TrialUse::kX86, copy.data(), copy.size(), &sizes[j])) sizes[j] = sample.size();
  }
  const auto saves = [&](uint64_t s) { return s * 1000 <= sizes[0] * 995; };
  uint8_t filter = saves(sizes[1]) && sizes[1] < sizes[0] ? 1 : 0;
  if (saves(sizes[2]) && sizes[2] < sizes[filter]) filter = 2;
  return filter;
}

// Executable and binary streams of unknown machine, from the sample.
uint8_t FilterFromCode(const RouteJob& job) {
  const uint8_t* b = job.sample.data();
  const uint64_t n = job.sample.size();
  if (LooksLikeX86Code(b, n)) return ChooseX86Filter(job);
  const FilterKind arm = DetectArmCode(b, n);
  if (arm == FilterKind::kArm64 || arm == FilterKind::kArmThumb) return Kind(arm);
  if (arm != FilterKind::kNone) return Kind(FilterKind::kArm);
  const CodecId id = job.chosen->Id();
  if (id != kCodecZelbin && id != kCodecZstd && id != kCodecLzma && LooksLikeFloats(b, n)) {
    return Kind(FilterKind::kFloat);
  }
  if (id == kCodecZelcm && LooksLikeUtf16(b, n)) return Kind(FilterKind::kUtf16);
  return Kind(FilterKind::kNone);
}

// Executable (1) and binary (4) streams; false when the sample failed.
bool ChooseMachineFilter(RouteJob& job) {
  switch (job.stream.subkind) {
    case 0:
      if (!job.Head()) return false;
      job.stream.filter = FilterFromCode(job);
      return true;
    case 1: job.stream.filter = Kind(FilterKind::kX86); return true;
    case 2: job.stream.filter = Kind(FilterKind::kX64); return true;
    case 3:
      // .NET: the filter is decided by the round trip, which zelbin needs not.
      if (job.chosen->Id() != kCodecZelbin) job.route.assemblies = 1;
      return true;
    case 4: job.stream.filter = Kind(FilterKind::kArm64); return true;
    case 5: job.stream.filter = Kind(FilterKind::kArmThumb); return true;
    case 6: job.stream.filter = Kind(FilterKind::kArm); return true;
    case 7: job.stream.filter = Kind(FilterKind::kRiscV); return true;
    default: return true;
  }
}

// True when the first member's first bytes (up to 512, at least 64) look
// like UTF-16; any failure to read them only skips the test.
bool FirstMemberLooksUtf16(RouteJob& job) {
  const uint32_t first = job.stream.members.front();
  const uint64_t m = std::min(job.run.entries[first].size, kUtf16Probe);
  if (m < kUtf16ProbeMin) return false;
  const std::unique_ptr<EntryReader::Handle> handle = job.run.parts.OpenFile(first);
  uint8_t bytes[kUtf16Probe];
  return handle && handle->ReadAt(0, bytes, m) && LooksLikeUtf16(bytes, m);
}

// Text (0) and code (5) streams; false when the sample failed.
bool ChooseTextFilter(RouteJob& job) {
  if (job.stream.content_class == 0 && job.stream.subkind == 1) {
    job.stream.filter = Kind(FilterKind::kXlsx);
    return true;
  }
  if (job.chosen->Id() != kCodecZelcm || job.stream.members.empty()) return true;
  if (!FirstMemberLooksUtf16(job)) return true;
  if (!job.Head()) return false;
  if (LooksLikeUtf16(job.sample.data(), job.sample.size())) job.stream.filter = Kind(FilterKind::kUtf16);
  return true;
}

}  // namespace

bool ChooseFilter(RouteJob& job) {
  const uint8_t c = job.stream.content_class;
  if (c == 3 || c > 5) return true;  // compressed: 13 for JPEG, else as formed
  if (job.FilterOverride() >= 0) {
    job.stream.filter = static_cast<uint8_t>(job.FilterOverride());
    return true;
  }
  if (c == 1 || c == 4) return ChooseMachineFilter(job);
  if (c == 0 || c == 5) return ChooseTextFilter(job);
  // Media.
  if (!job.Head()) return false;
  switch (DetectWavBmp(job.sample.data(), job.sample.size())) {
    case 1: job.stream.filter = Kind(FilterKind::kWav); break;
    case 2: job.stream.filter = Kind(FilterKind::kBmp); break;
    default: job.stream.filter = Kind(FilterKind::kNone); break;
  }
  return true;
}

}  // namespace kzel
