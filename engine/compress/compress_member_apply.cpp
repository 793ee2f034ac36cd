// \file
// \brief Member de-duplication, the applying half: a selected container
// gives way to its new parts (copies among them stay out of every stream
// and are rebuilt from the part list of a kind-5 segment), an unselected
// group's new parts vanish, and every entry index held by entries, recipes,
// streams and the per-entry tables is moved to the entry's new position.
// Streams left without raw bytes are dropped with their per-stream
// results; a changed stream loses its MC2 codec for its fallback, and its
// speculative encode (made from the old members) is discarded.
#include <algorithm>
#include <map>

#include "engine/compress/compress_member_dedup.hpp"
#include "engine/compress/compress_run.hpp"

namespace kzel {
namespace {

using SplitOf = std::map<uint32_t, const MemberGroup*>;

// Keeps the elements whose keep flag is set (positions past keep stay).
template <typename T>
void KeepMarked(std::vector<T>& v, const std::vector<uint8_t>& keep) {
  size_t out = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i < keep.size() && !keep[i]) continue;
    if (out != i) v[out] = std::move(v[i]);
    ++out;
  }
  v.erase(v.begin() + static_cast<ptrdiff_t>(out), v.end());
}

// Members of a changed stream: each split container replaced by its new
// parts that are not copies; the raw size summed again.
void RebuildChangedStream(CompressRun& run, uint64_t s, const SplitOf& split_of) {
  StreamRecord& stream = run.streams[s];
  std::vector<uint32_t> members;
  for (const uint32_t m : stream.members) {
    const auto split = split_of.find(m);
    if (split == split_of.end()) {
      members.push_back(m);
      continue;
    }
    for (const uint32_t p : split->second->parts) {
      if (run.entries[p].duplicate_of < 0) members.push_back(p);
    }
  }
  stream.members = std::move(members);
  stream.size = 0;
  for (const uint32_t m : stream.members) stream.size += run.entries[m].size;
  if (s < run.routes.size() && run.routes[s].mc2_routed && run.routes[s].fallback) {
    run.codecs[s] = run.routes[s].fallback;
    run.routes[s].mc2_routed = 0;
  }
}

// Rebuilt-stream segments of split containers take the new parts as
// their part list (kind 5).
void PointRecipesAtParts(CompressRun& run, const SplitOf& split_of) {
  for (Recipe& recipe : run.recipes) {
    for (Segment& seg : recipe.segments) {
      if (!seg.from_part || !seg.other_stream || seg.continuation || !seg.parts.empty()) continue;
      const auto split = split_of.find(seg.part);
      if (split == split_of.end()) continue;
      seg.parts = split->second->parts;
      seg.part = seg.parts.front();
    }
  }
}

// Every entry index moved to its position among the kept entries.
void RenumberEntries(CompressRun& run, const std::vector<uint8_t>& keep) {
  std::vector<uint32_t> to(keep.size(), kNoIndex);
  uint32_t next = 0;
  for (size_t i = 0; i < keep.size(); ++i) {
    if (keep[i]) to[i] = next++;
  }
  // Part byte vectors follow their entries.
  std::vector<uint8_t> keep_parts;
  for (uint64_t i = run.parts.first_part; i < keep.size(); ++i) keep_parts.push_back(keep[i]);
  KeepMarked(run.parts.parts, keep_parts);
  KeepMarked(run.entries, keep);
  KeepMarked(run.hints, keep);
  KeepMarked(run.group_parent, keep);
  for (Entry& e : run.entries) {
    if (e.duplicate_of >= 0) e.duplicate_of = static_cast<int32_t>(to[e.duplicate_of]);
  }
  for (Recipe& recipe : run.recipes) {
    recipe.entry = to[recipe.entry];
    recipe.skeleton = to[recipe.skeleton];
    for (Segment& seg : recipe.segments) {
      if (!seg.from_part) continue;
      seg.part = to[seg.part];
      for (uint32_t& p : seg.parts) p = to[p];
    }
  }
  for (StreamRecord& stream : run.streams) {
    for (uint32_t& m : stream.members) m = to[m];
  }
  std::map<uint32_t, std::vector<ContainerMember>> listed;
  for (auto& [part, members] : run.container_members) {
    if (part < to.size() && to[part] != kNoIndex) listed[to[part]] = std::move(members);
  }
  run.container_members = std::move(listed);
}

// Streams without raw bytes dropped; per-stream results and speculative
// tasks follow the streams that stay.
void DropEmptyStreams(CompressRun& run, const std::vector<uint8_t>& changed) {
  const size_t count = run.streams.size();
  std::vector<uint8_t> keep(count, 1);
  std::vector<uint64_t> to(count, 0);
  uint64_t next = 0;
  for (size_t s = 0; s < count; ++s) {
    keep[s] = run.streams[s].size != 0;
    if (keep[s]) to[s] = next++;
  }
  // Tasks were awaited before the split; a changed or dropped stream's
  // output no longer matches its stream.
  std::vector<std::unique_ptr<SpeculativeTask>> tasks;
  for (auto& task : run.tasks) {
    if (task->stream < count && keep[task->stream] && !changed[task->stream]) {
      task->stream = to[task->stream];
      tasks.push_back(std::move(task));
    }
  }
  run.tasks = std::move(tasks);
  KeepMarked(run.streams, keep);
  if (run.owned_codecs.size() == count) KeepMarked(run.owned_codecs, keep);
  if (run.codecs.size() == count) KeepMarked(run.codecs, keep);
  if (run.routes.size() == count) KeepMarked(run.routes, keep);
  if (run.grouped.size() == count) KeepMarked(run.grouped, keep);
}

}  // namespace

void ApplyMemberGroups(CompressRun& run, const std::vector<MemberGroup>& groups) {
  std::vector<uint8_t> keep(run.entries.size(), 1);
  std::vector<uint8_t> changed(run.streams.size(), 0);
  SplitOf split_of;
  for (const MemberGroup& group : groups) {
    if (group.selected) {
      keep[group.container] = 0;
      changed[group.stream] = 1;
      split_of[group.container] = &group;
    } else {
      for (const uint32_t p : group.parts) keep[p] = 0;
    }
  }
  for (size_t s = 0; s < changed.size(); ++s) {
    if (changed[s]) RebuildChangedStream(run, s, split_of);
  }
  PointRecipesAtParts(run, split_of);
  RenumberEntries(run, keep);
  DropEmptyStreams(run, changed);
}

}  // namespace kzel
