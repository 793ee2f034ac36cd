// \file
// \brief The folder beside a conversion's destination that holds the
// foreign archive's files when they do not fit in memory:
// "<destination>.kzel-convert".
//
// The folder is made exclusively and carries a mark file beside the
// "files" folder the extraction goes into.  A folder of that name left by
// an earlier conversion (the mark present, nothing else beside "files") is
// removed before use; anything else of that name belongs to someone else
// and is refused, never deleted.
#pragma once

#include <filesystem>
#include <string>

#include "engine/archive/entry_writers.hpp"

namespace kzel {

// The mark file inside a spill folder, and its whole content.
inline constexpr char kSpillMarkName[] = "made-by-conversion";
inline constexpr char kSpillMarkText[] = "Korvane ZEL conversion folder\n";

class SpillFolder {
 public:
  explicit SpillFolder(const std::string& destination);
  // Removes the folder with everything in it when Make made it.
  ~SpillFolder();
  SpillFolder(const SpillFolder&) = delete;
  SpillFolder& operator=(const SpillFolder&) = delete;

  // Clears a stale folder of an earlier conversion and makes a new one;
  // false with a message when the name is taken by anything else.
  bool Make(std::string* error);
  // The folder the foreign archive's files are extracted into.
  std::filesystem::path files() const { return path_ / "files"; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;  ///< destination + ".kzel-convert"
  bool made_ = false;           ///< ours to remove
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

// True when path is a folder that a conversion made (see above).
bool IsSpillFolder(const std::filesystem::path& path);

}  // namespace kzel
