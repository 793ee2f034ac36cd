// \file
// \brief The input scan: the files and folders the user named become
// entries sorted by name (the input's own name, then the path below it),
// with a parallel list of their paths on disk.  Folder inputs are walked
// completely; links inside them are recorded as links, never followed; an
// input that is itself a link is followed (a link to a file gets the
// file's own path).  Devices, pipes and sockets inside folders are left
// out, each named with why, for the job to say (an archive keeps no such
// thing, and reading a pipe could wait for ever).  Two inputs whose
// archive names differ only in A-Z case are refused.
// Each regular file's device, inode, size and times are noted, so that the
// reader can tell the file scanned from anything put in its place or
// written into it later.
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <map>
#include <numeric>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/disk/disk_reader.hpp"
#include "io/common/left_out.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

struct Listing {
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::vector<FileIdentity> identities;
  LeftOutList left_out;
};

constexpr LeftOutReason kPipe{"file", "left out", "it is a pipe", "they are pipes"};
constexpr LeftOutReason kSocket{"file", "left out", "it is a socket", "they are sockets"};
constexpr LeftOutReason kDevice{"file", "left out", "it is a device", "they are devices"};
constexpr LeftOutReason kOtherKind{"file", "left out", "it is neither a file, a folder nor a link",
                                   "they are neither files, folders nor links"};

const LeftOutReason& WhyLeftOut(const fs::file_status& st) {
  switch (st.type()) {
    case fs::file_type::fifo: return kPipe;
    case fs::file_type::socket: return kSocket;
    case fs::file_type::block:
    case fs::file_type::character: return kDevice;
    default: return kOtherKind;
  }
}

// A path as messages show it.
std::string Shown(const fs::path& p) { return EscapedForMessage(p.generic_string()); }

// The archive name of path p: prefix + the bytes of p after the input's own path.
std::string ArchiveName(const fs::path& p, const std::string& prefix, size_t root_length) {
  return fs::path(prefix + p.native().substr(root_length)).generic_string();
}

// Adds the entry for path p (status st, links not followed for items of a
// walk) named by ArchiveName.
bool AddPath(const fs::path& p, const fs::file_status& st, const std::string& prefix, size_t root_length,
             Listing* out, std::string* error) {
  Entry e;
  e.name = ArchiveName(p, prefix, root_length);
  e.is_folder = fs::is_directory(st);
  e.mode = static_cast<int32_t>(st.permissions()) & 07777;
  FileIdentity identity;
  if (fs::is_symlink(st)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(p, ec);
    if (ec || target.empty()) return Fail(error, WithReason("cannot read the link " + Shown(p), ec.value()));
    e.link = target.generic_string();
    e.mode = -1;
  } else {
    e.mtime = FileMtimeNs(p);
    if (fs::is_regular_file(st)) {
      // Size, times and identity from one call: the reader takes any other
      // size or time later as the file changed.
      struct stat seen;
      if (::lstat(p.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return Fail(error, WithReason("cannot read " + Shown(p), errno));
      identity = InputIdentityOf(seen, static_cast<uint64_t>(seen.st_size));
      e.size = identity.size;
      e.mtime = identity.mtime_ns;
    }
  }
  out->entries.push_back(std::move(e));
  out->paths.push_back(p);
  out->identities.push_back(identity);
  return true;
}

// Sorts a listing by name, carrying every path with its entry.
void SortByName(Listing* listing) {
  std::vector<size_t> order(listing->entries.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return listing->entries[a].name < listing->entries[b].name; });
  Listing sorted;
  sorted.left_out = std::move(listing->left_out);
  std::sort(sorted.left_out.notes.begin(), sorted.left_out.notes.end());
  for (size_t i : order) {
    sorted.entries.push_back(std::move(listing->entries[i]));
    sorted.paths.push_back(std::move(listing->paths[i]));
    sorted.identities.push_back(listing->identities[i]);
  }
  *listing = std::move(sorted);
}

bool WalkFolder(const fs::path& root, const std::string& input, const std::string& prefix, Listing* out,
                std::string* error, const std::atomic<bool>* cancel) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return Fail(error, WithReason("cannot list " + EscapedForMessage(input), ec.value()));
  for (const fs::recursive_directory_iterator end; it != end;) {
    if (cancel && cancel->load()) return Fail(error, "cancelled");
    const fs::path item = it->path();
    const fs::file_status st = fs::symlink_status(item, ec);
    if (ec) return Fail(error, WithReason("cannot read " + Shown(item), ec.value()));
    if (fs::is_symlink(st) || fs::is_regular_file(st) || fs::is_directory(st)) {
      if (!AddPath(item, st, prefix, root.native().size(), out, error)) return false;
    } else {
      out->left_out.Add(EscapedForMessage(ArchiveName(item, prefix, root.native().size())), WhyLeftOut(st));
    }
    it.increment(ec);
    if (ec) return Fail(error, WithReason("cannot list " + Shown(item), ec.value()));
  }
  return true;
}

}  // namespace

bool DiskReader::ListFolder(const std::string& input, std::vector<Entry>* entries, std::vector<fs::path>* paths,
                            std::string* error, const std::atomic<bool>* cancel,
                            std::vector<FileIdentity>* identities, LeftOutList* left_out) {
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(input), ec).lexically_normal();
  while (root.has_relative_path() && !root.has_filename()) root = root.parent_path();
  if (ec || !root.has_filename() || input.empty())
    return Fail(error, "cannot archive " + EscapedForMessage(input) + " (give a file or a folder)");
  const std::string prefix = root.filename().native();
  const fs::file_status st = fs::status(root, ec);
  // Only what is not there is not found: a link loop, or a folder on the
  // way that may not be looked into, is there and says why it cannot be read.
  const bool missing = !ec ? !fs::exists(st) : ec.value() == ENOENT || ec.value() == ENOTDIR;
  if (missing) return Fail(error, "cannot find " + EscapedForMessage(input));
  if (ec) return Fail(error, WithReason("cannot read " + EscapedForMessage(input), ec.value()));

  Listing listing;
  if (fs::is_regular_file(st)) {
    // A link given as the input is read as the file it leads to: the
    // reader never opens an input through a link at its name.
    fs::path file = root;
    if (fs::is_symlink(fs::symlink_status(root, ec))) file = fs::canonical(root, ec);
    if (ec) return Fail(error, "cannot find " + EscapedForMessage(input));
    if (!AddPath(file, st, prefix, file.native().size(), &listing, error)) return false;
  } else if (fs::is_directory(st)) {
    if (!AddPath(root, st, prefix, root.native().size(), &listing, error)) return false;
    if (!WalkFolder(root, input, prefix, &listing, error, cancel)) return false;
  } else {
    return Fail(error, EscapedForMessage(input) + " is neither a file nor a folder");
  }
  SortByName(&listing);
  *entries = std::move(listing.entries);
  *paths = std::move(listing.paths);
  if (identities) *identities = std::move(listing.identities);
  if (left_out) *left_out = std::move(listing.left_out);
  return true;
}

void DiskReader::LeaveOut(const struct stat& file, const LeftOutReason& why, std::vector<Entry>* entries,
                          std::vector<fs::path>* paths, std::vector<FileIdentity>* identities,
                          LeftOutList* left_out) {
  const FileIdentity unwanted = InputIdentityOf(file, 0);
  size_t kept = 0;
  bool noted = false;
  for (size_t i = 0; i < entries->size(); ++i) {
    // Only regular files have an identity.
    if ((*identities)[i].SameFileAs(unwanted)) {
      left_out->Add(EscapedForMessage((*entries)[i].name), why);
      noted = true;
      continue;
    }
    if (kept != i) {
      (*entries)[kept] = std::move((*entries)[i]);
      (*paths)[kept] = std::move((*paths)[i]);
      (*identities)[kept] = (*identities)[i];
    }
    ++kept;
  }
  entries->resize(kept);
  paths->resize(kept);
  identities->resize(kept);
  if (noted) std::sort(left_out->notes.begin(), left_out->notes.end());
}

bool DiskReader::Scan(const std::vector<std::string>& inputs, std::vector<Entry>* entries,
                      std::vector<fs::path>* paths, std::string* error, const std::atomic<bool>* cancel,
                      std::vector<FileIdentity>* identities, LeftOutList* left_out) {
  if (inputs.size() == 1) return ListFolder(inputs[0], entries, paths, error, cancel, identities, left_out);
  Listing all;
  std::map<std::string, std::string> names;  // lowered archive name -> input
  for (const auto& input : inputs) {
    Listing one;
    if (!ListFolder(input, &one.entries, &one.paths, error, cancel, &one.identities, &one.left_out)) return false;
    const std::string& first = one.entries.front().name;
    const std::string lowered = LowerAscii(first.substr(0, first.find('/')));
    const auto [it, fresh] = names.emplace(lowered, input);
    if (!fresh)
      return Fail(error, "two inputs would have the same name in the archive: " + EscapedForMessage(it->second) +
                         " and " + EscapedForMessage(input));
    for (size_t i = 0; i < one.entries.size(); ++i) {
      all.entries.push_back(std::move(one.entries[i]));
      all.paths.push_back(std::move(one.paths[i]));
      all.identities.push_back(one.identities[i]);
    }
    for (std::string& note : one.left_out.notes) all.left_out.notes.push_back(std::move(note));
    all.left_out.tally.Merge(one.left_out.tally);
  }
  SortByName(&all);
  *entries = std::move(all.entries);
  *paths = std::move(all.paths);
  if (identities) *identities = std::move(all.identities);
  if (left_out) *left_out = std::move(all.left_out);
  return true;
}

}  // namespace kzel
