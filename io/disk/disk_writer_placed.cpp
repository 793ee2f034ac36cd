// \file
// \brief The record of the files a disk writer placed: see disk_writer.hpp.
//
// Each file is noted once it is on its name: the device and inode of the
// descriptor its bytes went through (a copy made as a second link: its
// source's), and, when its name then holds that very file, the size and
// times the name shows.  The look at the name is what gives the change
// time of the move (which the descriptor, closed before it, cannot); a
// name that holds anything else by then leaves the file out, and it reads
// as changed.  A file with several names (copies made as second links)
// changes with the move of each: the looks are taken one at a time, and
// every name of a file takes what the last look at any of them found.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include "io/disk/disk_writer.hpp"

namespace kzel {
namespace {

// Gives every name of a file what the last look at any of them found:
// placed[] in the order the looks were taken.
void ShareLastLooks(std::vector<PlacedFile>& placed) {
  std::vector<size_t> order(placed.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const FileIdentity& x = placed[a].file;
    const FileIdentity& y = placed[b].file;
    return x.device != y.device ? x.device < y.device : x.inode < y.inode;
  });
  for (size_t end = order.size(); end > 0;) {
    const FileIdentity last = placed[order[end - 1]].file;
    size_t begin = end - 1;
    for (; begin > 0 && placed[order[begin - 1]].file.SameFileAs(last); --begin)
      placed[order[begin - 1]].file = last;
    end = begin;
  }
}

}  // namespace

void DiskWriter::NotePlaced(const Out& out, int folder, const std::string& leaf) {
  if (!keep_placed_ || !out.file.known()) return;
  std::lock_guard<std::mutex> lock(placed_mutex_);
  struct stat st;
  if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  const FileIdentity now = InputIdentityOf(st, static_cast<uint64_t>(st.st_size));
  if (now.SameFileAs(out.file)) placed_.push_back({out.index, now});
}

std::vector<PlacedFile> DiskWriter::TakePlacedFiles() {
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->WaitIdle(lock);
  }
  std::lock_guard<std::mutex> lock(placed_mutex_);
  ShareLastLooks(placed_);
  std::vector<PlacedFile> taken;
  taken.swap(placed_);
  return taken;
}

}  // namespace kzel
