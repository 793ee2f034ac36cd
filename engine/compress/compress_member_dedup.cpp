// \file
// \brief Member de-duplication, the deciding half: decoded container parts
// whose members the embedded-stream stage listed are split into one new
// part per member and per gap between members ("stream metadata"), a third
// whole-file duplicate pass looks for copies among the new parts, and the
// splits are kept per set of groups (containers of one stream, or linked
// by a copy) only where the copies save at least 1024 bytes and a
// sixteenth of the set's raw stream bytes.  compress_member_apply.cpp
// carries the decisions out.
//
// Containers are skipped when their member list is unusable (an empty
// member, members out of order or outside the part), when some entry is
// a copy of them, when their stream is filtered by a whole-file filter
// (3, 12, 13, 14), or when no rebuilt-stream segment of a recipe names
// them (only such a segment can take the new parts as a part list).
// The no_member_dedup knob skips the stage; member_debug prints one line
// per group.  Runs on the calling thread; a split holds the container's
// bytes twice until the container is dropped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "base/checked_math.hpp"
#include "engine/compress/compress_member_dedup.hpp"
#include "engine/compress/compress_run.hpp"

namespace kzel {
namespace {

constexpr uint64_t kLeastCopied = 1024;
constexpr char kGapName[] = "stream metadata";

// A piece of a container: a member or a gap.
struct ContainerPiece {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string name;
};

struct MemberSplit {
  std::vector<MemberGroup> groups;
  uint32_t first_new = 0;        ///< entry index of the first new part
  size_t parts_before = 0;       ///< part byte vectors before the split
  std::vector<size_t> owner;     ///< per new part (index - first_new): its group
  std::set<uint64_t> lengths;    ///< lengths of all new parts
};

bool FilteredWhole(uint8_t filter) {
  return filter == 3 || filter == 12 || filter == 13 || filter == 14;
}

// Entries some entry names as its duplicate.
std::vector<uint8_t> DuplicateTargets(const CompressRun& run) {
  std::vector<uint8_t> flags(run.entries.size(), 0);
  for (const Entry& e : run.entries) {
    if (e.duplicate_of >= 0 && static_cast<size_t>(e.duplicate_of) < flags.size()) {
      flags[e.duplicate_of] = 1;
    }
  }
  return flags;
}

// Parts that a rebuilt-stream segment takes as its single part.
std::vector<uint8_t> RebuiltParts(const CompressRun& run) {
  std::vector<uint8_t> flags(run.entries.size(), 0);
  for (const Recipe& recipe : run.recipes) {
    for (const Segment& seg : recipe.segments) {
      if (seg.from_part && seg.other_stream && !seg.continuation && seg.parts.empty() &&
          seg.part < flags.size()) {
        flags[seg.part] = 1;
      }
    }
  }
  return flags;
}

// The pieces covering a container of `size` bytes; empty when its member
// list is unusable.
std::vector<ContainerPiece> PiecesOf(const std::vector<ContainerMember>& members, uint64_t size) {
  std::vector<ContainerPiece> pieces;
  uint64_t p = 0;
  for (const ContainerMember& m : members) {
    if (m.length == 0 || m.offset < p || !RangeInside(m.offset, m.length, size)) return {};
    if (m.offset > p) pieces.push_back({p, m.offset - p, kGapName});
    pieces.push_back({m.offset, m.length, m.name});
    p = m.offset + m.length;
  }
  if (p < size) pieces.push_back({p, size - p, kGapName});
  return pieces;
}

// Appends container u's pieces as new part entries and records the group.
void SplitContainer(CompressRun& run, MemberSplit& split, uint32_t u, uint64_t s,
                    const std::vector<ContainerPiece>& pieces) {
  MemberGroup group;
  group.container = u;
  group.stream = s;
  for (const ContainerPiece& piece : pieces) {
    Entry part = run.entries[u];
    part.name = SanitizeName(piece.name.data(), piece.name.size());
    part.size = piece.length;
    part.is_part = 1;
    part.has_parts = 0;
    part.duplicate_of = -1;
    const std::vector<uint8_t>& bytes = run.parts.parts[u - run.parts.first_part];
    std::vector<uint8_t> copy(bytes.begin() + static_cast<ptrdiff_t>(piece.offset),
                              bytes.begin() + static_cast<ptrdiff_t>(piece.offset + piece.length));
    run.parts.parts.push_back(std::move(copy));  // `bytes` is not used past this point
    group.parts.push_back(static_cast<uint32_t>(run.entries.size()));
    run.entries.push_back(std::move(part));
    split.owner.push_back(split.groups.size());
    split.lengths.insert(piece.length);
  }
  split.groups.push_back(std::move(group));
}

void SplitContainers(CompressRun& run, MemberSplit& split) {
  const std::vector<uint8_t> targets = DuplicateTargets(run);
  const std::vector<uint8_t> rebuilt = RebuiltParts(run);
  split.first_new = static_cast<uint32_t>(run.entries.size());
  split.parts_before = run.parts.parts.size();
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (FilteredWhole(run.streams[s].filter)) continue;
    for (const uint32_t u : run.streams[s].members) {
      const auto listed = run.container_members.find(u);
      if (listed == run.container_members.end() || targets[u] || !rebuilt[u]) continue;
      if (u < run.parts.first_part || u - run.parts.first_part >= split.parts_before) continue;
      const uint64_t size = run.parts.parts[u - run.parts.first_part].size();
      if (size != run.entries[u].size) continue;
      const std::vector<ContainerPiece> pieces = PiecesOf(listed->second, size);
      if (pieces.size() < 2) continue;
      SplitContainer(run, split, u, s, pieces);
    }
  }
}

// The third duplicate pass: entries of the new parts' lengths.  Only new
// parts take a duplicate index here; earlier entries were compared by the
// earlier passes, and one turned into a copy now would be a stream member
// stored as a copy.
bool FindMemberCopies(CompressRun& run, const MemberSplit& split) {
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < run.entries.size(); ++i) {
    const Entry& e = run.entries[i];
    if (!e.is_folder && e.link.empty() && e.size > 0 && e.duplicate_of < 0 &&
        split.lengths.count(e.size)) {
      list.push_back(i);
    }
  }
  std::vector<int32_t> before(split.first_new);
  for (uint32_t i = 0; i < split.first_new; ++i) before[i] = run.entries[i].duplicate_of;
  if (!FindDuplicateFiles(run, list, false)) return false;
  for (uint32_t i = 0; i < split.first_new; ++i) run.entries[i].duplicate_of = before[i];
  return true;
}

// Union-find over groups; the lowest group index represents its set.
struct GroupSets {
  explicit GroupSets(size_t n) : parent(n) {
    for (size_t i = 0; i < n; ++i) parent[i] = i;
  }
  size_t Find(size_t g) {
    while (parent[g] != g) g = parent[g] = parent[parent[g]];
    return g;
  }
  void Join(size_t a, size_t b) {
    a = Find(a);
    b = Find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<size_t> parent;
};

struct SetTotals {
  uint64_t raw = 0;
  uint64_t copied = 0;
  bool fixed = false;
  bool selected = false;
};

void JoinGroups(const CompressRun& run, const MemberSplit& split, GroupSets& sets) {
  std::map<uint64_t, size_t> first_of_stream;
  for (size_t g = 0; g < split.groups.size(); ++g) {
    const auto [it, fresh] = first_of_stream.emplace(split.groups[g].stream, g);
    if (!fresh) sets.Join(it->second, g);
  }
  for (size_t k = 0; k < split.owner.size(); ++k) {
    const int32_t d = run.entries[split.first_new + k].duplicate_of;
    if (d >= 0 && static_cast<uint32_t>(d) >= split.first_new) {
      sets.Join(split.owner[k], split.owner[d - split.first_new]);
    }
  }
}

// Totals per set (indexed by the representing group), selection included.
std::vector<SetTotals> TotalSets(const CompressRun& run, const MemberSplit& split, GroupSets& sets) {
  std::vector<SetTotals> totals(split.groups.size());
  std::map<uint32_t, size_t> group_of_container;
  std::set<std::pair<size_t, uint64_t>> counted_streams;
  for (size_t g = 0; g < split.groups.size(); ++g) {
    const MemberGroup& group = split.groups[g];
    group_of_container[group.container] = g;
    if (counted_streams.insert({sets.Find(g), group.stream}).second) {
      totals[sets.Find(g)].raw += run.streams[group.stream].size;
    }
  }
  for (size_t k = 0; k < split.owner.size(); ++k) {
    const Entry& part = run.entries[split.first_new + k];
    if (part.duplicate_of < 0) continue;
    totals[sets.Find(split.owner[k])].copied += part.size;
    const auto container = group_of_container.find(static_cast<uint32_t>(part.duplicate_of));
    if (container != group_of_container.end()) totals[sets.Find(container->second)].fixed = true;
  }
  for (SetTotals& t : totals) {
    t.selected = !t.fixed && t.copied >= kLeastCopied && t.copied >= t.raw / 16 + (t.raw % 16 != 0);
  }
  return totals;
}

void SelectGroups(CompressRun& run, MemberSplit& split) {
  GroupSets sets(split.groups.size());
  JoinGroups(run, split, sets);
  const std::vector<SetTotals> totals = TotalSets(run, split, sets);
  const bool debug = run.settings.knobs.member_debug;
  for (size_t g = 0; g < split.groups.size(); ++g) {
    MemberGroup& group = split.groups[g];
    const size_t set = sets.Find(g);
    const SetTotals& t = totals[set];
    group.selected = t.selected;
    if (debug) {
      std::fprintf(stderr, "members: parent %u stream %zu group %zu raw %llu copies %llu fixed %d selected %d\n",
                   group.container, static_cast<size_t>(group.stream), set,
                   static_cast<unsigned long long>(t.raw), static_cast<unsigned long long>(t.copied),
                   t.fixed ? 1 : 0, t.selected ? 1 : 0);
    }
  }
}

// Takes the new parts away again (nothing selected, or a failed pass).
void UndoSplit(CompressRun& run, const MemberSplit& split) {
  run.entries.resize(split.first_new);
  run.parts.parts.resize(split.parts_before);
}

}  // namespace

bool DeduplicateMembers(CompressRun& run) {
  if (run.container_members.empty() || run.settings.knobs.no_member_dedup) return true;
  // Speculative encodes may still read entries and parts, which change
  // below: let them finish (their outputs stay good for unchanged streams).
  for (const auto& task : run.tasks) {
    if (task->future.valid()) task->future.wait();
  }
  MemberSplit split;
  SplitContainers(run, split);
  if (split.groups.empty()) return true;
  if (!FindMemberCopies(run, split)) {
    UndoSplit(run, split);
    return false;
  }
  SelectGroups(run, split);
  const bool any = std::any_of(split.groups.begin(), split.groups.end(),
                               [](const MemberGroup& g) { return g.selected; });
  if (!any) {
    UndoSplit(run, split);
    return true;
  }
  ApplyMemberGroups(run, split.groups);
  return true;
}

}  // namespace kzel
