// \file
// \brief RebuildWriter: holds parts, makes files again from their recipes
// and writes them.  See rebuild_writer.hpp.
//
// Segment kinds: 0 copies skeleton bytes; 1 deflates a part with known
// parameters; 2 re-encodes a part with the deflate kit and skeleton data;
// 3 continues the previous re-created stream; 4 re-creates another stream
// kind from a part and skeleton data; 5 does the same from several parts
// joined.  A re-created stream must be exactly as long as its run plus the
// kind-3 runs that follow it.
#include "engine/decompress/rebuild_writer.hpp"

#include <algorithm>
#include <limits>

#include "base/crc32c.hpp"
#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/parallel_work.hpp"
#include "rebuild/stream_recreation.hpp"

namespace kzel {
namespace {

constexpr uint64_t kNoRecipe = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kReserveCap = 16u << 20;  // most bytes reserved up front for one part

// The parts of a rebuilt file have passed their blocks' checks, so a file
// that cannot be made again, or comes out with another checksum, has an
// embedded stream this build did not rebuild as it was (for instance a
// deflate that gives other bytes than the one the archive was made with).
// Both failures say so after naming the file.
constexpr const char* kStreamNotRebuilt = ": an embedded stream could not be rebuilt";

bool TakesSkeletonData(uint8_t kind) { return kind == 2 || kind == 4 || kind == 5; }
bool StartsStream(uint8_t kind) { return kind == 1 || kind == 2 || kind == 4 || kind == 5; }

}  // namespace

const RecreationOps& SystemRecreation() {
  static const RecreationOps ops = {DeflateWith, DeflateKitRebuild, RebuildStreams};
  return ops;
}

RebuildWriter::RebuildWriter(EntryWriter& inner, const std::vector<Entry>& entries,
                             const std::vector<Recipe>& recipes,
                             const std::vector<std::vector<uint32_t>>& duplicates, int threads,
                             std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel,
                             const RecreationOps& ops)
    : inner_(inner),
      entries_(entries),
      recipes_(recipes),
      duplicates_(duplicates),
      threads_(threads < 1 ? 1 : threads),
      progress_(progress),
      cancel_(cancel),
      ops_(ops),
      recipe_of_(entries.size(), kNoRecipe),
      parts_(entries.size()),
      outstanding_(recipes.size(), 0) {
  const auto count = [&](uint32_t entry, uint64_t r) {
    if (entry >= recipe_of_.size()) return;
    recipe_of_[entry] = r;
    ++outstanding_[r];
  };
  for (uint64_t r = 0; r < recipes.size(); ++r) {
    count(recipes[r].skeleton, r);
    for (const Segment& segment : recipes[r].segments) {
      if (!segment.from_part) continue;
      if (segment.parts.empty()) {
        count(segment.part, r);
      } else {
        for (const uint32_t part : segment.parts) count(part, r);
      }
    }
  }
}

RebuildWriter::~RebuildWriter() {
  for (const std::unique_ptr<Rebuilt>& make : makes_) {
    if (make->future.valid()) make->future.wait();
  }
}

bool RebuildWriter::MakeFolder(const Entry& entry, std::string* error) {
  return inner_.MakeFolder(entry, error);
}

bool RebuildWriter::AddLink(const Entry& entry, std::string* error) {
  return inner_.AddLink(entry, error);
}

bool RebuildWriter::BeginFile(uint64_t index, const Entry& entry, std::string* error) {
  if (!IsPart(index)) return inner_.BeginFile(index, entry, error);
  std::vector<uint8_t>().swap(parts_[index]);
  parts_[index].reserve(std::min(entries_[index].size, kReserveCap));
  return true;
}

bool RebuildWriter::Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) {
  if (!IsPart(index)) return inner_.Write(index, data, n, error);
  std::vector<uint8_t>& held = parts_[index];
  if (n > entries_[index].size - held.size()) {
    return Fail(error, "a part holds more bytes than it should");
  }
  held.insert(held.end(), data, data + n);
  return true;
}

bool RebuildWriter::CloseFile(uint64_t index, std::string* error) {
  if (!IsPart(index)) return inner_.CloseFile(index, error);
  if (parts_[index].size() != entries_[index].size) return Fail(error, "a part ends early");
  return true;
}

bool RebuildWriter::CommitFile(uint64_t index, std::string* error) {
  if (!IsPart(index)) return inner_.CommitFile(index, error);
  const uint64_t r = recipe_of_[index];
  if (r == kNoRecipe || outstanding_[r] == 0) return Fail(error, "a part twice");
  if (--outstanding_[r] > 0) return true;
  return Make(r, error);
}

void RebuildWriter::DropFile(uint64_t index) {
  if (!IsPart(index)) return inner_.DropFile(index);
  std::vector<uint8_t>().swap(parts_[index]);  // its recipe stays waiting
}

std::string RebuildWriter::MakeFailure(uint64_t r) const {
  return "cannot make " + EscapedForMessage(entries_[recipes_[r].entry].name) + " again from its parts";
}

std::string RebuildWriter::StreamFailure(uint64_t r) const {
  return MakeFailure(r) + kStreamNotRebuilt;
}

bool RebuildWriter::Make(uint64_t r, std::string* error) {
  // Every file of a stream's block can be made inside that block's write,
  // thousands of them when their last parts come in the archive's last
  // stream: a cancel is seen between any two.
  if (Cancelled()) return Fail(error, "cancelled");
  if (threads_ < 2) {
    Pieces pieces;
    if (!Remake(r, &pieces)) return Fail(error, StreamFailure(r));
    return WriteRebuilt(r, pieces, error);
  }
  if (!WaitMakes(error, static_cast<uint64_t>(threads_ - 1))) return false;
  auto make = std::make_unique<Rebuilt>();
  make->recipe = r;
  Rebuilt* record = make.get();
  try {
    record->future = std::async(std::launch::async, [this, record] {
      bool ok = false;
      try {
        ok = Remake(record->recipe, &record->pieces);
      } catch (...) {
        ok = false;  // out of memory inside a re-creation: a failed make
      }
      std::lock_guard<std::mutex> lock(mutex_);
      record->ok = ok;
      record->done = true;
      finished_.notify_all();
    });
  } catch (...) {
    return Fail(error, MakeFailure(r));  // no thread for the task
  }
  std::lock_guard<std::mutex> lock(mutex_);
  makes_.push_back(std::move(make));
  return true;
}

bool RebuildWriter::WaitMakes(std::string* error, uint64_t limit) {
  for (;;) {
    if (Cancelled()) return Fail(error, "cancelled");  // the makes left are dropped
    std::unique_ptr<Rebuilt> make;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto it = std::find_if(makes_.begin(), makes_.end(),
                             [](const std::unique_ptr<Rebuilt>& m) { return m->done; });
      if (it == makes_.end()) {
        if (makes_.size() <= limit) return true;
        finished_.wait(lock);
        continue;
      }
      make = std::move(*it);
      makes_.erase(it);
    }
    make->future.wait();
    if (!make->ok) return Fail(error, StreamFailure(make->recipe));
    if (!WriteRebuilt(make->recipe, make->pieces, error)) return false;
  }
}

bool RebuildWriter::RemakeSegment(const Recipe& recipe, size_t i, uint64_t skeleton_offset,
                                  uint64_t expected, std::vector<uint8_t>* piece) const {
  const Segment& segment = recipe.segments[i];
  const uint8_t kind = SegmentKind(segment);
  const std::vector<uint8_t>& skeleton = parts_[recipe.skeleton];
  if (TakesSkeletonData(kind) && !RangeInside(skeleton_offset, segment.diff_size, skeleton.size())) {
    return false;
  }
  const uint8_t* data = skeleton.data() + skeleton_offset;
  if (segment.part >= parts_.size()) return false;
  const std::vector<uint8_t>& input = parts_[segment.part];
  bool ok = false;
  if (kind == 1) {
    piece->reserve(std::min(expected, kReserveCap));
    std::function<bool(const uint8_t*, size_t)> sink = [&](const uint8_t* bytes, size_t n) {
      if (n > expected - piece->size()) return false;
      piece->insert(piece->end(), bytes, bytes + n);
      return true;
    };
    ok = ops_.deflate_with(input.data(), input.size(), segment.deflate, sink);
  } else if (kind == 2) {
    ok = ops_.kit_rebuild(input, data, segment.diff_size, piece);
  } else if (kind == 4) {
    ok = ops_.rebuild_streams(input, data, segment.diff_size, expected, piece, cancel_);
  } else if (kind == 5) {
    uint64_t total = 0;
    for (const uint32_t p : segment.parts) {
      if (p >= parts_.size() || !CheckedAdd(total, parts_[p].size(), &total)) return false;
    }
    std::vector<uint8_t> joined;
    joined.reserve(total);
    for (const uint32_t p : segment.parts) {
      joined.insert(joined.end(), parts_[p].begin(), parts_[p].end());
    }
    ok = ops_.rebuild_streams(joined, data, segment.diff_size, expected, piece, cancel_);
  }
  return ok && piece->size() == expected;
}

bool RebuildWriter::Remake(uint64_t r, Pieces* pieces) const {
  const Recipe& recipe = recipes_[r];
  const size_t count = recipe.segments.size();
  // Skeleton offsets and the expected length of every re-created stream.
  std::vector<uint64_t> offsets(count, 0), expected(count, 0);
  uint64_t offset = 0;
  size_t stream = count;  // the run whose stream kind-3 runs continue
  for (size_t i = 0; i < count; ++i) {
    const Segment& segment = recipe.segments[i];
    const uint8_t kind = SegmentKind(segment);
    offsets[i] = offset;
    const uint64_t taken = kind == 0 ? segment.size : TakesSkeletonData(kind) ? segment.diff_size : 0;
    if (!CheckedAdd(offset, taken, &offset)) return false;
    if (StartsStream(kind)) {
      stream = i;
      expected[i] = segment.size;
    } else if (kind == 3) {
      if (stream == count || !CheckedAdd(expected[stream], segment.size, &expected[stream])) {
        return false;
      }
    }
  }
  // The longest re-creations start first, so that a large stream does not
  // begin last and run alone at the end.
  std::vector<size_t> order;
  for (size_t i = 0; i < count; ++i) {
    if (StartsStream(SegmentKind(recipe.segments[i]))) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return expected[a] > expected[b]; });
  pieces->assign(count, {});
  std::vector<uint8_t> failed(count, 0);
  ParallelFor(order.size(), threads_, [&](uint64_t k) {
    const size_t i = order[k];
    try {
      failed[i] = !RemakeSegment(recipe, i, offsets[i], expected[i], &(*pieces)[i]);
    } catch (...) {
      failed[i] = 1;
    }
    return true;  // every segment is attempted
  });
  return std::none_of(failed.begin(), failed.end(), [](uint8_t f) { return f != 0; });
}

void RebuildWriter::DropParts(const std::vector<uint32_t>& begun) {
  for (const uint32_t target : begun) {
    if (IsPart(target)) {
      std::vector<uint8_t>().swap(parts_[target]);
    } else {
      inner_.DropFile(target);
    }
  }
}

bool RebuildWriter::WriteRebuilt(uint64_t r, Pieces& pieces, std::string* error) {
  const Recipe& recipe = recipes_[r];
  std::vector<uint32_t> targets = {recipe.entry};
  targets.insert(targets.end(), duplicates_[recipe.entry].begin(),
                 duplicates_[recipe.entry].end());
  std::vector<uint32_t> begun;
  const auto give_up = [&] {
    DropParts(begun);
    return false;
  };
  for (const uint32_t t : targets) {
    if (!BeginFile(t, entries_[t], error)) return give_up();
    begun.push_back(t);
  }
  // Assemble run by run; every byte goes to every target and the CRC.
  const std::vector<uint8_t>& skeleton = parts_[recipe.skeleton];
  uint32_t crc = 0;
  uint64_t offset = 0, position = 0;
  size_t current = pieces.size();
  for (size_t i = 0; i < recipe.segments.size(); ++i) {
    const Segment& segment = recipe.segments[i];
    const uint8_t kind = SegmentKind(segment);
    const uint8_t* bytes = nullptr;
    if (kind == 0) {
      if (!RangeInside(offset, segment.size, skeleton.size())) {
        Fail(error, MakeFailure(r));
        return give_up();
      }
      bytes = skeleton.data() + offset;
      offset += segment.size;
    } else if (StartsStream(kind)) {
      if (current < pieces.size()) std::vector<uint8_t>().swap(pieces[current]);
      current = i;
      position = 0;
      if (TakesSkeletonData(kind)) offset += segment.diff_size;
    }
    if (kind != 0) {
      if (current >= pieces.size() || !RangeInside(position, segment.size, pieces[current].size())) {
        Fail(error, MakeFailure(r));
        return give_up();
      }
      bytes = pieces[current].data() + position;
      position += segment.size;
    }
    crc = Crc32c(bytes, segment.size, crc);
    for (const uint32_t t : targets) {
      if (!Write(t, bytes, segment.size, error)) return give_up();
    }
  }
  pieces.clear();
  for (const uint32_t t : targets) {
    if (!CloseFile(t, error)) return give_up();
  }
  if (crc != recipe.crc) {
    Fail(error, EscapedForMessage(entries_[recipe.entry].name) +
                    " made again from its parts does not match its checksum" +
                    kStreamNotRebuilt);
    return give_up();
  }
  // Commit; a committed target is no longer given up on a later failure.
  for (size_t k = 0; k < targets.size(); ++k) {
    const uint32_t t = targets[k];
    if (!CommitFile(t, error)) {
      begun.erase(begun.begin(), begun.begin() + static_cast<ptrdiff_t>(k));
      return give_up();
    }
    if (k > 0 && !IsPart(t) && progress_) progress_->fetch_add(entries_[t].size);
  }
  // The recipe's parts are no longer needed.
  std::vector<uint8_t>().swap(parts_[recipe.skeleton]);
  for (const Segment& segment : recipe.segments) {
    if (!segment.from_part) continue;
    if (segment.parts.empty() && segment.part < parts_.size()) {
      std::vector<uint8_t>().swap(parts_[segment.part]);
    }
    for (const uint32_t p : segment.parts) {
      if (p < parts_.size()) std::vector<uint8_t>().swap(parts_[p]);
    }
  }
  return true;
}

}  // namespace kzel
