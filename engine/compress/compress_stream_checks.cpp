// \file
// \brief The checks after routing, in order: cancel, the first routing
// error, the MC2 report and codec swap, the .NET round trip, the
// x64-with-unwind test (of the streams routing did not already decide),
// then the worksheet and JPEG transforms (compress_sheet_members.cpp).
//
// Whole .NET members are loaded (at most 128 MiB each, one per worker);
// the x64 test reads at most 4096 bytes of a member and runs only on
// streams of caller files of at most 512 MiB.  A member whose buffer
// cannot be had counts as not restored by the .NET filter.
#include "engine/compress/compress_stream_checks.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "filters/dotnet_filter.hpp"
#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "engine/compress/compress_run.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

// The MC2 lines under the math_debug knob, then the swap to the MC2 codec of
// every stream probing routed to it (the codec it had becomes its
// fallback).  A name no codec answers to leaves the stream as it was.
void ReportAndSwapMathcodec(CompressRun& run) {
  const bool debug = run.settings.knobs.codecs.math_debug;
  for (size_t s = 0; s < run.streams.size(); ++s) {
    StreamRoute& route = run.routes[s];
    const StreamRecord& stream = run.streams[s];
    if (debug && !route.mc2_note.empty()) {
      std::fprintf(stderr, "mathcodec: stream %zu (class %d, %zu files, %llu B): %s\n", s,
                   static_cast<int>(stream.content_class), stream.members.size(),
                   static_cast<unsigned long long>(stream.size), route.mc2_note.c_str());
    }
    if (!route.mc2_routed) continue;
    std::unique_ptr<Codec> codec = MakeCodec(route.mc2_codec, run.settings.knobs.codecs);
    if (!codec) {
      route.mc2_routed = 0;
      continue;
    }
    route.fallback = run.codecs[s];
    run.codecs[s] = codec.get();
    run.owned_codecs[s].push_back(std::move(codec));
  }
}

// Filter 3 for every .NET candidate stream whose members all come back.
bool CheckAssemblies(CompressRun& run) {
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (!run.routes[s].assemblies) continue;
    StreamRecord& stream = run.streams[s];
    uint32_t failed = kNoIndex;
    const int result = AssembliesRoundTrip(run.parts, run.entries, stream.members, &failed, run.threads);
    if (run.Cancelled()) return Fail(run.error, "cancelled");
    if (result < 0) return Fail(run.error, CannotRead(run, failed));
    if (result > 0) stream.filter = 3;
  }
  return true;
}

}  // namespace

int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries,
                        const std::vector<uint32_t>& members, uint32_t* failed, int threads) {
  enum : uint8_t { kRestored = 0, kNotRestored = 1, kUnreadable = 2 };
  std::vector<uint8_t> status(members.size(), kRestored);
  ParallelFor(members.size(), threads, [&](uint64_t i) {
    const uint64_t size = entries[members[i]].size;
    if (size > kAssemblyTrialLimit) return true;
    try {
      std::vector<uint8_t> bytes(size);
      if (!reader.ReadAt(members[i], 0, bytes.data(), size)) {
        status[i] = kUnreadable;
      } else if (!FilterEmbeddedExecutablesChecked(bytes.data(), size)) {
        status[i] = kNotRestored;
      }
    } catch (const std::bad_alloc&) {
      status[i] = kNotRestored;  // no room to try: not proven to come back
    }
    return true;
  });
  for (size_t i = 0; i < members.size(); ++i) {
    if (status[i] == kUnreadable) {
      *failed = members[i];
      return -1;
    }
    if (status[i] == kNotRestored) return 0;
  }
  return 1;
}

bool X64UnwindQualifies(const CompressRun& run, uint64_t s) {
  for (const uint32_t m : run.streams[s].members) {
    const Entry& e = run.entries[m];
    if (e.is_part || m >= run.parts.first_part) return false;
    if (e.size > kX64TrialMemberLimit) return false;
    uint64_t need = 0;
    if (e.size > kAssemblyTrialLimit && (!CheckedMul(e.size, uint64_t{4}, &need) || need > run.budget)) {
      return false;
    }
  }
  return true;
}

bool X64UnwindPays(CompressRun& run, uint64_t s, const StreamCheckOps& ops) {
  const std::vector<uint32_t>& members = run.streams[s].members;
  std::vector<int8_t> answers(members.size(), 0);
  // One member's head (the member's result slot only).
  const auto detect = [&](uint64_t i) {
    const uint64_t size = run.entries[members[i]].size;
    if (size < kX64TrialSmallest) return true;
    uint8_t head[kX64TrialHead];
    const uint64_t n = std::min(size, kX64TrialHead);
    if (run.parts.ReadAt(members[i], 0, head, n)) {
      answers[i] = static_cast<int8_t>(ops.x64_candidate(head, n));
    }
    return true;
  };
  ParallelFor(members.size(), run.threads, detect);
  bool any_candidate = false;
  for (const int8_t a : answers) {
    if (a < 0) return false;
    if (a > 0) any_candidate = true;
  }
  return any_candidate;
}

namespace {

// The x64-with-unwind test of one stream: an x64 stream whose members all
// agree becomes filter 14.  Only where the settings leave the test on.
void TestX64Unwind(CompressRun& run, uint64_t s, const StreamCheckOps& ops) {
  StreamRecord& stream = run.streams[s];
  if (run.settings.x64_unwind >= 0 || stream.filter != 2 || stream.members.empty() ||
      !X64UnwindQualifies(run, s)) {
    return;
  }
  if (X64UnwindPays(run, s, ops)) stream.filter = 14;
}

}  // namespace

void X64UnwindAtRouting(CompressRun& run, uint64_t s, const StreamCheckOps& ops) {
  StreamRoute& route = run.routes[s];
  if (route.probe || route.assemblies) return;  // MC2 or the round trip may still change it
  route.x64_decided = 1;
  TestX64Unwind(run, s, ops);
}

bool CheckStreamsWith(CompressRun& run, const StreamCheckOps& ops) {
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  for (const StreamRoute& route : run.routes) {
    if (!route.error.empty()) return Fail(run.error, route.error);
  }
  ReportAndSwapMathcodec(run);
  if (!CheckAssemblies(run)) return false;
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (s >= run.routes.size() || !run.routes[s].x64_decided) TestX64Unwind(run, s, ops);
  }
  return TransformSheetMembers(run, ops);
}

bool CheckStreams(CompressRun& run) { return CheckStreamsWith(run, StreamCheckOps{}); }

}  // namespace kzel
