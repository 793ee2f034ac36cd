// \file
// \brief The folder beside a conversion's destination that holds the
// foreign archive's files when they do not fit in memory:
// "<destination>.kzel-convert".
//
// The folder is made exclusively and carries a mark file beside the
// "files" folder the extraction goes into.  The conversion that made it
// holds an exclusive lock (flock) on it for as long as it runs, so
// a second conversion into the same destination is refused while the
// first one lives, and never removes or reuses its folder (where the file
// system cannot lock, only a folder made here is used).  A folder of
// that name left by a conversion that ended (the user's own, no lock, the
// mark present with nothing else beside "files", or the mark alone moved
// aside for its unlink, or empty) is removed and made again; anything else
// of that name belongs to someone else and is refused, never deleted.  The
// mark goes last, so a removal cut short leaves it (at worst moved aside,
// or the folder empty) and the next conversion finishes that removal.
// Everything inside is reached through the descriptor that holds the lock,
// and the folder itself is removed only while its name still leads to it.
//
// The removal takes only what this conversion made: the mark, "files",
// the folders the extraction made (each noted by device and inode as it
// was made) and the files it placed (each noted as it was placed, from the
// descriptor its bytes went through).  A folder or file put in beside
// them, or swapped in for one of them, at any time (a rename by a process
// of the same user) stays, and so does the spill folder then, without its
// mark.  The files are read back as placed too: anything else at a
// member's name reads as changed, also when it is reached through a
// folder swapped for a link.  Not covered: a folder swapped in between the
// extraction's making of a folder and its opening of it is taken for its
// own (though not what it holds); a file swapped in between the look at
// it and its unlink goes in its stead (files cannot be unlinked through a
// descriptor).  A folder left by an earlier conversion has no such
// record: what goes is what the check before its removal saw inside it,
// never crossing into another file system; whatever was swapped in before
// that check goes with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_writers.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/common/file_helpers.hpp"
#include "io/common/file_identity.hpp"
#include "io/common/folder_descriptors.hpp"

namespace kzel {

// The mark file inside a spill folder, and its whole content.
inline constexpr char kSpillMarkName[] = "made-by-conversion";
inline constexpr char kSpillMarkText[] = "Korvane ZEL conversion folder\n";

class SpillFolder {
 public:
  explicit SpillFolder(const std::string& destination);
  // Remove, when it was not called.
  ~SpillFolder();
  SpillFolder(const SpillFolder&) = delete;
  SpillFolder& operator=(const SpillFolder&) = delete;

  // Makes the folder (after removing a stale one of an earlier conversion)
  // and locks it; false with a message when another conversion holds it,
  // the name is taken by anything else, or a stale one cannot all be
  // removed.  checked (tests): called once a stale folder has been looked
  // at, before its removal.
  bool Make(std::string* error, const std::function<void()>& checked = nullptr);
  // Notes what the extraction into files() made, once it has ended: the
  // folders it made, and its record of the files it placed (the entry
  // indices they were begun with).  Remove takes only these, and
  // TakeIdentities reads the record.
  void NoteWritten(const SeenTree& folders, std::vector<PlacedFile> files);
  // Removes what this conversion made in the folder, then the folder while
  // its name still leads to it, when Make made it; the lock goes last.
  // False when the folder had to stay: something in it is not what this
  // conversion made (or could not be removed).
  bool Remove();
  // The folder the foreign archive's files are extracted into.
  std::filesystem::path files() const { return path_ / "files"; }
  // A descriptor of that folder as Make made it, for the extraction to
  // write through whatever the name files() leads to by then; not valid
  // when it cannot be had.
  Descriptor OpenFiles() const;
  const std::filesystem::path& path() const { return path_; }
  // The locked folder's descriptor: relative paths "files/<name>" read
  // through it reach this folder whatever its name leads to.
  int descriptor() const { return folder_.get(); }
  // What the extraction placed for each entry, as a reader's identities
  // (unknown for folders and links), with each entry's own size: any file
  // but the one placed, or one not of its entry's size, reads as changed,
  // and so does anything at the name of an entry it placed no file for.
  // Once: the record goes.
  std::vector<FileIdentity> TakeIdentities(const std::vector<Entry>& entries);

 private:
  // One attempt at Make: false with *retry when the name moved between the
  // steps (the folder of a conversion that just ended).
  bool TryMake(bool* retry, const std::function<void()>& checked, std::string* error);

  std::filesystem::path path_;  ///< destination + kSpillSuffix
  std::string leaf_;            ///< its last component
  Descriptor parent_;           ///< the folder the spill folder is in
  Descriptor folder_;           ///< the spill folder, opened for reading, locked
  Descriptor files_;            ///< its "files" folder
  SeenTree made_;               ///< what Remove may take away
  std::vector<PlacedFile> placed_;  ///< the extraction's record
};

// Forwards the calls to the writer that fills the spill folder, with the
// members' permission bits left out and no links made: the files are only
// read back by the conversion (a folder or file the archive marks
// unreadable would stop it) and removed after it; bits and link targets
// travel in the entries.
class SpillWriter final : public EntryWriter {
 public:
  explicit SpillWriter(EntryWriter& inner) : inner_(inner) {}
  bool MakeFolder(const Entry& entry, std::string* error) override;
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override;
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override {
    return inner_.Write(index, data, n, error);
  }
  bool CloseFile(uint64_t index, std::string* error) override {
    return inner_.CloseFile(index, error);
  }
  bool CommitFile(uint64_t index, std::string* error) override {
    return inner_.CommitFile(index, error);
  }
  void DropFile(uint64_t index) override { inner_.DropFile(index); }
  bool WriteHole(uint64_t index, uint64_t n, std::string* error) override {
    return inner_.WriteHole(index, n, error);
  }
  bool CopyFile(uint64_t index, const Entry& entry, uint64_t source, std::string* error) override;
  bool AddLink(const Entry&, std::string*) override { return true; }
  bool Finish(std::string* error) override { return inner_.Finish(error); }

 private:
  EntryWriter& inner_;  ///< borrowed
};

// True when the open folder `folder` is one that a conversion made (see
// above).
bool IsSpillFolderAt(int folder);

}  // namespace kzel
