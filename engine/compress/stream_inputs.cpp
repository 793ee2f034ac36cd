// \file
// \brief The compressing side's stream sources: members joined, whole
// members filtered (kinds 3 and 14), members transformed with a flag byte
// (kinds 12 and 13), and the in-place filters over a window.
#include "engine/compress/stream_inputs.hpp"

#include <algorithm>
#include <cstring>

namespace kzel {
namespace {

// Produces a stream's bytes on demand from its member files, filtering them on the way. When
// built, StreamInput chooses plain joining, a whole-member filter, a flag-byte transform or its
// own window over the joined members. The buffering sources load more only once their ready bytes
// are handed out, which bounds memory to about a member or a window. Sequential reads stop at the
// first member that fails, and failed_member() tells that from a normal end.
constexpr uint64_t kPiece = 1048576;  // 1 MiB

}  // namespace

// ---- Joined -------------------------------------------------------------------

size_t Joined::Read(void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t copied = 0;
  while (copied < n && member_ < members_.size()) {
    const uint32_t index = members_[member_];
    const uint64_t size = entries_[index].size;
    // An empty member is passed over here without a read. With sizes 5, 0 and 3 and n = 6, the
    // loop takes 5 bytes, steps over two members and takes 1, leaving offset_ at 1 in the third.
    if (offset_ == size) {
      ++member_;
      offset_ = 0;
      continue;
    }
    const uint64_t take = std::min<uint64_t>(n - copied, size - offset_);
    const bool ok = random_access_ ? reader_.ReadAt(index, offset_, out + copied, take)
                                   : reader_.ReadFile(index, offset_, out + copied, take);
    if (!ok) {
      failed_ = index;
      member_ = members_.size();
      break;
    }
    offset_ += take;
    copied += take;
  }
  return copied;
}

// Turns the offset into a member and a position by subtracting sizes: with sizes 5, 0 and 3,
// offset 6 is byte 1 of the third member. A range past the end returns false without setting
// failed_.
bool Joined::ReadAt(uint64_t offset, uint8_t* dst, uint64_t n) {
  size_t m = 0;
  while (m < members_.size() && offset >= entries_[members_[m]].size) {
    offset -= entries_[members_[m]].size;
    ++m;
  }
  uint64_t copied = 0;
  for (; copied < n && m < members_.size(); ++m, offset = 0) {
    const uint32_t index = members_[m];
    const uint64_t take = std::min(n - copied, entries_[index].size - offset);
    if (!reader_.ReadAt(index, offset, dst + copied, take)) {
      failed_ = index;
      return false;
    }
    copied += take;
  }
  return copied == n;
}

// ---- Assemblies -----------------------------------------------------------

bool Assemblies::LoadNext() {
  // member_ moves on only after a success, so when this returns false it still names the member
  // that Read records as failed.
  const uint32_t index = members_[member_];
  const uint64_t size = entries_[index].size;
  const uint64_t limit = filter_ == 14 ? kX64UnwindFileLimit : kDotNetFileLimit;
  read_ = 0;
  if (size > limit) {
    // Too large to filter: passes unchanged, piece by piece.
    buffer_.resize(std::min(size - offset_, kPiece));
    if (!reader_.ReadFile(index, offset_, buffer_.data(), buffer_.size())) return false;
    filtered_ = buffer_.size();
    offset_ += buffer_.size();
    if (offset_ == size) {
      ++member_;
      offset_ = 0;
    }
    return true;
  }
  buffer_.resize(size);
  if (!reader_.ReadFile(index, 0, buffer_.data(), size)) return false;
  filtered_ = size;
  if (filter_ == 14) {
    ops_.filter_x64_unwind(buffer_.data(), buffer_.size());
    state_ = std::make_unique<CodeFilterState>(MakeCodeFilterState(FilterKind::kX64, true));
    // Nothing is ready yet: Read runs the x64 pass over the buffer piece by piece. The state is
    // new for each member, so no member's filtering depends on the one before.
    filtered_ = 0;
  } else if (!ops_.filter_dotnet_checked(buffer_.data(), buffer_.size())) {
    return false;
  }
  ++member_;
  offset_ = 0;
  return true;
}

size_t Assemblies::Read(void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t copied = 0;
  while (copied < n) {
    if (read_ < buffer_.size()) {
      if (read_ == filtered_) {
        // The filter may finish less than the piece. If it returns 1048573 of 1048576 bytes, the
        // next piece starts at 1048573 and presents the last three again; `last` tells it that no
        // more bytes of this member follow.
        const uint64_t piece = std::min<uint64_t>(kPiece, buffer_.size() - read_);
        const bool last = read_ + piece == buffer_.size();
        filtered_ += RunCodeFilter(*state_, buffer_.data() + read_, piece, last);
      }
      const uint64_t take = std::min<uint64_t>(n - copied, filtered_ - read_);
      std::memcpy(out + copied, buffer_.data() + read_, take);
      read_ += take;
      copied += take;
      continue;
    }
    if (member_ >= members_.size() || failed_ != kNoMember) break;
    if (!LoadNext()) {
      failed_ = members_[member_];
      // The swap gives the memory back, which clear() would not; a member's buffer can be hundreds
      // of MiB.
      std::vector<uint8_t>().swap(buffer_);
      read_ = filtered_ = 0;
      break;
    }
  }
  return copied;
}

// ---- Sheets -----------------------------------------------------------------

bool Sheets::LoadNext() {
  const uint32_t index = stream_.members[member_];
  const uint64_t size = entries_[index].size;
  if (member_ >= stream_.member_sizes.size() || member_ >= stream_.member_flags.size()) {
    return false;
  }
  const uint64_t stored = stream_.member_sizes[member_];
  read_ = 0;
  if (member_ < stream_.member_cache.size() && stream_.member_cache[member_]) {
    buffer_ = *stream_.member_cache[member_];
    // The cached copy serves one pass only: another pass over the same stream reads the file
    // again.
    stream_.member_cache[member_].reset();
    ++member_;
    return true;
  }
  if (stream_.member_flags[member_] == 1) {
    std::vector<uint8_t> whole(size);
    if (!reader_.ReadFile(index, 0, whole.data(), size)) return false;
    const BufferFilter* filter = stream_.filter == 12 ? ops_.xlsx : ops_.jpeg;
    if (!filter->Transform(whole.data(), whole.size(), &buffer_)) return false;
    // The recorded size counts the flag byte, so 99 transformed bytes need a stored size of 100. A
    // member that now gives another length ends the stream instead of contradicting the record.
    if (buffer_.size() + 1 != stored) return false;
    buffer_.insert(buffer_.begin(), 1);
    ++member_;
    return true;
  }
  if (!raw_member_) {
    // A raw member: first its flag byte 0, then its bytes in pieces.
    if (size + 1 != stored) return false;
    buffer_.assign(1, 0);
    raw_member_ = true;
    return true;
  }
  // A raw member of 2.5 MiB takes four calls: the flag byte, two pieces of 1 MiB and one of 0.5
  // MiB. An empty one gets an empty piece here and then moves on.
  buffer_.resize(std::min(size - offset_, kPiece));
  if (!reader_.ReadFile(index, offset_, buffer_.data(), buffer_.size())) return false;
  offset_ += buffer_.size();
  if (offset_ == size) {
    ++member_;
    offset_ = 0;
    // Without this reset the next raw member would lose its flag byte.
    raw_member_ = false;
  }
  return true;
}

size_t Sheets::Read(void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t copied = 0;
  while (copied < n) {
    if (read_ < buffer_.size()) {
      const uint64_t take = std::min<uint64_t>(n - copied, buffer_.size() - read_);
      std::memcpy(out + copied, buffer_.data() + read_, take);
      read_ += take;
      copied += take;
      continue;
    }
    if (member_ >= stream_.members.size() || failed_ != kNoMember) break;
    if (!LoadNext()) {
      failed_ = stream_.members[member_];
      std::vector<uint8_t>().swap(buffer_);
      read_ = 0;
      break;
    }
  }
  return copied;
}

// ---- StreamInput ------------------------------------------------------------

StreamInput::StreamInput(EntryReader& reader, const std::vector<Entry>& entries,
                         StreamRecord& stream, bool random_access, const FileFilterOps& ops)
    : joined_(reader, entries, stream.members, random_access),
      pass_through_(stream.filter == 0 || stream.filter == 3 || stream.filter == 12 ||
                    stream.filter == 13 || stream.filter == 14),
      state_(MakeCodeFilterState(static_cast<FilterKind>(stream.filter), true)) {
  if (stream.filter == 3 || stream.filter == 14) {
    assemblies_ = std::make_unique<Assemblies>(reader, entries, stream.members, stream.filter, ops);
  } else if (stream.filter == 12 || stream.filter == 13) {
    sheets_ = std::make_unique<Sheets>(reader, entries, stream, ops);
  }
  if (!pass_through_) window_.resize(kWindow);
}

uint32_t StreamInput::failed_member() const {
  if (assemblies_) return assemblies_->failed_member();
  if (sheets_) return sheets_->failed_member();
  return joined_.failed_member();
}

size_t StreamInput::Read(void* dst, size_t n) {
  if (assemblies_) return assemblies_->Read(dst, n);
  if (sheets_) return sheets_->Read(dst, n);
  if (pass_through_) return joined_.Read(dst, n);
  while (read_ == filtered_) {
    if (end_) return 0;
    // Keep the tail the filter held back at the front of the window.
    const uint64_t tail = filled_ - filtered_;
    std::memmove(window_.data(), window_.data() + filtered_, tail);
    read_ = filtered_ = 0;
    filled_ = tail;
    const size_t added = joined_.Read(window_.data() + filled_, window_.size() - filled_);
    filled_ += added;
    // Joined fills the whole request unless members run out or fail, so a short read is followed
    // by one that adds 0. Only then is the filter told to finish the tail it held back. After a
    // failure the bytes already read still come out this way.
    end_ = added == 0;
    filtered_ = RunCodeFilter(state_, window_.data(), filled_, end_);
    if (end_ && filled_ == 0) return 0;
  }
  const uint64_t take = std::min<uint64_t>(n, filtered_ - read_);
  std::memcpy(dst, window_.data() + read_, take);
  read_ += take;
  return take;
}

// The bytes are read and filtered, not jumped over, because the sources keep their position and
// filter state only by reading.
bool StreamInput::Skip(uint64_t n) {
  if (n == 0) return true;
  std::vector<uint8_t> scratch(std::min<uint64_t>(n, kPiece));
  while (n > 0) {
    const size_t got = Read(scratch.data(), std::min<uint64_t>(n, scratch.size()));
    if (got == 0) return false;
    n -= got;
  }
  return true;
}

}  // namespace kzel
