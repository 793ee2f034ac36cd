// \file
// \brief The walk over a foreign archive: every member in archive order
// becomes an entry (or a line in the report's skipped list), and with a
// writer its folder, file data or link goes to that writer.
//
// The first pass takes folders, files and symbolic links as they come.  A
// hard link's header arrives after its target's data has gone by, so with a
// writer the links wait in a list and a second pass over the archive gives
// each one its target's bytes as a file of its own.  Names are unique
// across folders, files and links: the first member of a name wins.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "engine/archive/archive_layout.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/foreign_archive.hpp"
#include "io/foreign_handle.hpp"

namespace kzel {
namespace {

constexpr char kLeavesFolder[] = ": its name leaves the destination folder";
constexpr char kSecondEntry[] = ": a second entry of that name";
constexpr char kLinkNotTaken[] = ": a hard link to an entry not taken";
constexpr char kNoLinkTarget[] = ": a symbolic link without a target";
constexpr char kLinkTooLong[] = ": a symbolic link whose target is too long to store";
constexpr char kNotRegular[] = ": not a regular file";
constexpr char kCancelled[] = "cancelled";

// True for the path of the destination folder itself ("./", "/", "."),
// which tar archives made of a whole folder begin with: it needs no entry
// and is no loss.
bool IsRootPath(const char* path) {
  if (!path || !*path) return false;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') continue;
    if (*p != '.' || (p[1] && p[1] != '/' && p[1] != '\\')) return false;
  }
  return true;
}

// A hard link waiting for its target's data.
struct PendingLink {
  uint64_t index = 0;  ///< the link's entry
  std::string target;  ///< the cleaned name of the entry it copies
};

class ForeignWalk {
 public:
  ForeignWalk(const std::string& path, EntryWriter* writer, std::vector<Entry>* entries,
              ForeignReport* report, std::string* error, const std::atomic<bool>* cancel,
              const std::string& password)
      : path_(path), writer_(writer), entries_(entries), report_(report), error_(error),
        cancel_(cancel), password_(password) {}

  bool Run() {
    entries_->clear();
    *report_ = ForeignReport();
    if (!FirstPass()) return false;
    if (!writer_) return true;
    if (pending_.empty()) return writer_->Finish(error_);
    return SecondPass();
  }

 private:
  bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  bool FirstPass() {
    ForeignHandle handle;
    if (!OpenForeignArchive(path_, password_, &handle, error_)) return false;
    // The archive's own file name is no more trusted than its members'.
    stream_name_ = CleanForeignName(SingleStreamName(path_).c_str());
    buffer_.resize(kForeignBlock);
    for (;;) {
      if (Cancelled()) return Fail(error_, kCancelled);
      struct archive_entry* member = nullptr;
      switch (NextForeignHeader(handle.get(), &member)) {
        case HeaderRead::kEnd:
          return true;
        case HeaderRead::kFailed:
          return Fail(error_, ForeignError(handle.get()));
        case HeaderRead::kEntry:
          if (!TakeMember(handle.get(), member)) return false;
          break;
      }
    }
  }

  // False only when the walk must stop; a member left out is a report line.
  bool TakeMember(struct archive* handle, struct archive_entry* member) {
    const bool raw = IsRawFormat(handle);
    const std::string raw_name = RawMemberName(member);
    Entry entry;
    entry.name = raw ? stream_name_ : CleanForeignName(EntryPath(member));
    entry.mtime = ForeignMtime(member);
    entry.mode = ForeignMode(member);
    const auto type = archive_entry_filetype(member);
    if (entry.name.empty()) {
      if (type == AE_IFDIR && IsRootPath(EntryPath(member))) return true;
      return Skip(raw_name, kLeavesFolder);
    }
    if (type == AE_IFDIR) return TakeFolder(entry);
    if (names_.count(entry.name)) return Skip(raw_name, kSecondEntry);
    if (const char* target = EntryHardLink(member)) return TakeHardLink(entry, target, raw_name);
    if (!raw && type == AE_IFLNK) return TakeSymLink(entry, EntrySymLink(member), raw_name);
    if (!raw && type != AE_IFREG) return Skip(raw_name, kNotRegular);
    return TakeFile(handle, member, entry, raw_name);
  }

  bool Skip(const std::string& raw_name, const char* reason) {
    report_->skipped.push_back(raw_name + reason);
    return true;
  }

  void Take(const Entry& entry) {
    names_[entry.name] = entries_->size();
    entries_->push_back(entry);
  }

  bool TakeFolder(Entry& entry) {
    if (names_.count(entry.name)) return true;  // the same folder again
    entry.is_folder = 1;
    if (writer_ && !writer_->MakeFolder(entry, error_)) return false;
    Take(entry);
    ++report_->folders;
    return true;
  }

  bool TakeHardLink(Entry& entry, const char* target_path, const std::string& raw_name) {
    const std::string target = CleanForeignName(target_path);
    const auto found = target.empty() ? names_.end() : names_.find(target);
    if (found == names_.end() || (*entries_)[found->second].is_folder)
      return Skip(raw_name, kLinkNotTaken);
    entry.size = (*entries_)[found->second].size;
    pending_.push_back({entries_->size(), target});
    Take(entry);
    // With a writer the link is counted when its data is copied.
    if (!writer_) CountFile(entry.size);
    return true;
  }

  bool TakeSymLink(Entry& entry, const char* target, const std::string& raw_name) {
    if (!target || !*target) return Skip(raw_name, kNoLinkTarget);
    // The archive format stores targets up to this length: a longer one
    // would make an archive that its own reader refuses.
    if (std::strlen(target) > kMaxLinkLength) return Skip(raw_name, kLinkTooLong);
    entry.link = target;
    entry.mode = -1;
    if (writer_ && !writer_->AddLink(entry, error_)) return false;
    Take(entry);
    ++report_->links;
    return true;
  }

  bool TakeFile(struct archive* handle, struct archive_entry* member, Entry& entry,
                const std::string& raw_name) {
    const bool encrypted = archive_entry_is_data_encrypted(member);
    if (encrypted) {
      ++report_->encrypted;
      if (writer_ && password_.empty()) return Fail(error_, kNeedsPassword);
    }
    if (report_->format.empty()) {
      report_->format = ForeignFormatName(handle);
      report_->filters = ForeignFilterNames(handle);
    }
    if (!writer_) {
      const int64_t declared = archive_entry_size_is_set(member) ? archive_entry_size(member) : 0;
      entry.size = declared > 0 ? static_cast<uint64_t>(declared) : 0;
      Take(entry);
      CountFile(entry.size);
      return true;
    }
    // The size written is the size: a declared size is never trusted.
    const uint64_t index = entries_->size();
    if (!writer_->BeginFile(index, entry, error_)) return false;
    for (;;) {
      const la_ssize_t n = archive_read_data(handle, buffer_.data(), buffer_.size());
      if (n < 0 || Cancelled()) {
        writer_->DropFile(index);
        return Fail(error_, Cancelled() ? kCancelled : raw_name + ": " + ForeignError(handle, encrypted));
      }
      if (n == 0) break;
      if (!writer_->Write(index, buffer_.data(), static_cast<uint64_t>(n), error_)) {
        writer_->DropFile(index);
        return false;
      }
      entry.size += static_cast<uint64_t>(n);
    }
    if (!writer_->CloseFile(index, error_) || !writer_->CommitFile(index, error_)) {
      writer_->DropFile(index);
      return false;
    }
    Take(entry);
    CountFile(entry.size);
    return true;
  }

  void CountFile(uint64_t size) {
    ++report_->files;
    report_->bytes += size;
  }

  bool SecondPass() {
    ForeignHandle handle;
    if (!OpenForeignArchive(path_, password_, &handle, error_)) return false;
    for (;;) {
      if (Cancelled()) return Fail(error_, kCancelled);
      struct archive_entry* member = nullptr;
      switch (NextForeignHeader(handle.get(), &member)) {
        case HeaderRead::kEnd:
          if (!pending_.empty()) return Fail(error_, "a hard link's target could not be read");
          return writer_->Finish(error_);
        case HeaderRead::kFailed:
          return Fail(error_, ForeignError(handle.get()));
        case HeaderRead::kEntry:
          break;
      }
      if (EntryHardLink(member) || archive_entry_filetype(member) != AE_IFREG) continue;
      const std::string name = CleanForeignName(EntryPath(member));
      std::vector<uint64_t> links;
      for (const PendingLink& link : pending_)
        if (link.target == name) links.push_back(link.index);
      if (links.empty()) continue;
      if (!CopyToLinks(handle.get(), name, links)) return false;
      std::erase_if(pending_, [&](const PendingLink& link) { return link.target == name; });
    }
  }

  // Writes the current member's data into every link of the list.
  bool CopyToLinks(struct archive* handle, const std::string& name,
                   const std::vector<uint64_t>& links) {
    size_t begun = 0, committed = 0;
    const auto give_up = [&] {
      for (size_t k = committed; k < begun; ++k) writer_->DropFile(links[k]);
      return false;
    };
    for (; begun < links.size(); ++begun)
      if (!writer_->BeginFile(links[begun], (*entries_)[links[begun]], error_)) return give_up();
    uint64_t size = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(handle, buffer_.data(), buffer_.size());
      if (n < 0 || Cancelled()) {
        Fail(error_, Cancelled() ? kCancelled : name + ": " + ForeignError(handle));
        return give_up();
      }
      if (n == 0) break;
      for (const uint64_t index : links)
        if (!writer_->Write(index, buffer_.data(), static_cast<uint64_t>(n), error_))
          return give_up();
      size += static_cast<uint64_t>(n);
    }
    for (; committed < links.size(); ++committed) {
      const uint64_t index = links[committed];
      if (!writer_->CloseFile(index, error_) || !writer_->CommitFile(index, error_))
        return give_up();
      (*entries_)[index].size = size;
      CountFile(size);
    }
    return true;
  }

  const std::string& path_;
  EntryWriter* writer_;                    ///< may be null: listing
  std::vector<Entry>* entries_;            ///< filled as the walk goes
  ForeignReport* report_;
  std::string* error_;
  const std::atomic<bool>* cancel_;        ///< may be null
  const std::string& password_;
  std::string stream_name_;                ///< the name of a lone stream's file
  std::unordered_map<std::string, uint64_t> names_;  ///< taken name -> entry index
  std::vector<PendingLink> pending_;       ///< hard links in the order met
  std::vector<uint8_t> buffer_;            ///< one block of data
};

}  // namespace

bool WalkForeignArchive(const std::string& path, EntryWriter* writer, std::vector<Entry>* entries,
                        ForeignReport* report, std::string* error,
                        const std::atomic<bool>* cancel, const std::string& password) {
  return ForeignWalk(path, writer, entries, report, error, cancel, password).Run();
}

bool ReadForeignArchive(const std::string& path, EntryWriter* writer, std::vector<Entry>* entries,
                        ForeignReport* report, std::string* error,
                        const std::atomic<bool>* cancel, const std::string& password) {
  return WalkForeignArchive(path, writer, entries, report, error, cancel, password);
}

bool ListForeignArchive(const std::string& path, std::vector<Entry>* entries,
                        ForeignReport* report, std::string* error,
                        const std::atomic<bool>* cancel, const std::string& password) {
  return WalkForeignArchive(path, nullptr, entries, report, error, cancel, password);
}

}  // namespace kzel
