// \file
// \brief The entry writer that puts extracted entries into a destination
// folder on disk.
//
// Every file is written under a temporary name inside a hidden folder of
// the writer's own (".kzel-extract-<clock>", made exclusively in the
// destination, and at the top of each other file system mounted below it
// that a member goes to, since a file moves onto its name only within its
// file system) and moved onto its name only when the caller commits it,
// never replacing anything in the same step; files not committed leave
// nothing behind, and such folders that a writer left when its process
// died are removed by the next writer that makes its own in the same
// place (extract_leftovers.hpp).  Writing and moving run on a queue of 1
// to 8 workers beside the caller's decoding, with at most 64 MiB of file
// data waiting in memory.  Holes stay holes (the file is made longer
// without writing them), and a copy of a file is a second name of it (a
// hard link inside the writer's own folder), or where the file system
// refuses that, its bytes read back from disk: a group of copies holds its
// data once, on disk as in memory.  Folders are made at once; symbolic
// links and folder permission bits are applied by Finish, after every
// file.  Every name goes through extract_paths.hpp: nothing is created,
// written, linked or changed outside the destination, not through ".." or
// absolute names, 0 bytes, links the archive makes, links already present
// in the destination, or a folder or file swapped for a link while the
// extraction runs.  Everything on disk is reached relative to an open
// descriptor of the destination; a file's mode and time are set through
// its own descriptor before it takes its name.  The temporary folders are
// disk_writer_temp.cpp's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/archive/entry_writers.hpp"
#include "io/disk/extract_paths.hpp"
#include "io/disk/in_flight_names.hpp"
#include "io/common/file_helpers.hpp"
#include "io/removal/fresh_files.hpp"
#include "io/common/left_out.hpp"

namespace kzel {

// Moments at which a test may act on the destination the way a hostile
// local process could (swap a folder or a file for a link).
enum class WriterMoment {
  kBeforePlacing,     ///< a committed file is about to be moved onto its name
  kBeforeRename,      ///< its folder is open and its mode and time are set
  kPlaced,            ///< it is on its name
  kBeforeFolderMode,  ///< a folder's permission bits are about to be applied
  kPlaceCleared,      ///< what stood at a name was removed to replace it (the name's last component)
};
using WriterHook = std::function<void(WriterMoment, const std::string& name)>;

// A file a writer placed: the index it was begun with, and the file as it
// was once on its name (device, inode, size, modification and change
// time).
struct PlacedFile {
  uint64_t index = 0;
  FileIdentity file;
};

class DiskWriter final : public EntryWriter {
 public:
  DiskWriter(const std::string& folder, bool replace);
  // Writes into the open folder `destination` (one its caller made or
  // checked), whatever its path leads to by then; folder names it in
  // messages.
  DiskWriter(Descriptor destination, const std::string& folder, bool replace);
  ~DiskWriter() override;

  // Worker threads: 1 below 2, at most 8.  Call before the first file.
  void SetThreads(int n);
  // Adds to *counter the bytes of every file as they reach its file on disk
  // (a piece at a time, holes and copies by their length), so a caller's
  // progress says what is written rather than what was handed over.  Call
  // before the first file.
  void SetWrittenCounter(std::atomic<uint64_t>* counter);
  // These wait until the queue is idle.
  int FilesWritten();
  int FilesReplaced();
  bool WaitError(std::string* error);
  // One note per link Finish skipped ("name -> target: why", the name and
  // the target escaped, EscapedForMessage).
  const std::vector<std::string>& link_notes() const { return link_notes_; }
  // One note per member left out because its name is one the sweeps of
  // leftovers take (swept_names.hpp): "name: why", the name escaped.
  const std::vector<std::string>& member_notes() const { return member_notes_; }
  // Those members and the links skipped, counted by why.
  const LeftOutTally& left_out() const { return left_out_; }
  // The bytes of the files among those members (of a copy, its source's),
  // which a caller counted as handed over and no file on disk holds.
  uint64_t bytes_left_out() const { return bytes_left_out_; }
  // The name of a temporary folder Finish had to leave, below the
  // destination, with what is in it: something there, or at its name, is
  // not what this writer made, or could not be removed.  It goes under a
  // kept name (kKeptPrefix) when it can, or else keeps its name with a
  // mark inside (kKeptMarkName); no later writer's sweep takes either for
  // a dead writer's.  Empty otherwise.
  const std::string& temp_folder_left() const { return temp_folder_left_; }
  // Whether that folder could neither be moved to a kept name nor get its
  // mark (a full disk, no inode left): it keeps a leftover's name and may
  // hold a leftover's layout, so the next extraction into the same folder
  // may take it for a dead writer's and remove it with what it holds.
  bool temp_folder_unmarked() const { return temp_folder_unmarked_; }
  // Every folder this writer made below its destination (folder entries,
  // and folders made on the way to an entry), as each was when made; waits
  // until the queue is idle.  A caller that removes what the writer made
  // takes these, and no folder swapped in for one of them.
  SeenTree FoldersMade();
  // Keeps a record of every file placed from now on, as it was once on its
  // name, for TakePlacedFiles.  Call before the first file.
  void KeepPlacedFiles() { keep_placed_ = true; }
  // Writes members whose names the sweeps of leftovers take like any other,
  // rather than leaving them out: for a folder its caller removes whole
  // once done with it (a conversion's spill folder).  Call before the
  // first entry.
  void WriteSweptNames() { write_swept_names_ = true; }
  // The record of the files placed, in no order; waits until the queue is
  // idle.  Every file in it is one this writer wrote (or a copy of one),
  // by the device and inode of the descriptor its bytes went through, and
  // no other: a caller that reads or removes what the writer placed takes
  // these, and nothing swapped in for one of them, before its move onto
  // its name or after.
  std::vector<PlacedFile> TakePlacedFiles();
  // For a job that ends having written nothing: drops what is unfinished,
  // then removes the folders this writer made (the destination and missing
  // folders above it, folder entries) that are still empty, deepest first.
  // Each goes through its parent's descriptor and only while its name still
  // holds the folder made (device and inode), so a folder that was there
  // before or was swapped in stays.  The writer takes no entry afterwards.
  void RemoveEmptyFoldersMade();
  // Ends the writer now rather than at its destruction: drops what is
  // unfinished and removes the temporary folder, so that
  // temp_folder_left() tells whether it had to stay.  The writer takes no
  // entry and answers no question but temp_folder_left() and the notes
  // afterwards.
  void Settle();
  // Tests only: called at each WriterMoment, on the thread doing the work.
  void SetHookForTests(WriterHook hook) { hook_ = std::move(hook); }

  bool MakeFolder(const Entry& entry, std::string* error) override;
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override;
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override;
  bool CloseFile(uint64_t index, std::string* error) override;
  bool CommitFile(uint64_t index, std::string* error) override;
  void DropFile(uint64_t index) override;
  bool WriteHole(uint64_t index, uint64_t n, std::string* error) override;
  bool CopyFile(uint64_t index, const Entry& entry, uint64_t source, std::string* error) override;
  bool AddLink(const Entry& entry, std::string* error) override;
  bool Finish(std::string* error) override;

  bool failed = false;  ///< an operation answered false (a writing failure, not a damaged archive)

  struct Piece;
  struct Out;
  class Queue;

  // The subfolder of a temporary folder of the writer's that a file's
  // temporary file goes in.  The destination's own folder lends the
  // descriptor it holds of it; one on another mount holds none, and there
  // the subfolder is opened again for each step through the folder's own
  // locked descriptor, and taken only while it is the one made.
  struct TempSubfolder {
    int held = -1;                      ///< the subfolder, held by its folder; -1 where that holds none
    int locked = -1;                    ///< the temporary folder, open and locked (borrowed)
    std::string name;                   ///< the subfolder's name there
    SeenTree::Identity made{};          ///< what it is
    std::shared_ptr<const int> in_use;  ///< keeps the temporary folder while the file may need it

    // The subfolder for one step: the held descriptor, or one opened into
    // *opened; -1 with errno set when it cannot be opened or its name leads
    // to another folder now.
    int Open(Descriptor* opened) const;
  };

 private:
  // Hands the file's piece being filled, then a hole of `hole` bytes, to
  // the queue.  Called and returns with the lock held.
  void QueuePiece(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Out>& out, uint64_t hole);
  // Waits until a closed file's bytes are all in its temporary file.
  bool WaitWritten(const std::shared_ptr<Out>& out, std::string* error);
  bool CheckQueueError(std::string* error);
  bool FailWith(std::string* error, std::string message);
  // Makes the destination when missing and opens it, once.
  bool OpenDestination();
  // OpenDestination's failure, which names the destination ("cannot write
  // in out: permission denied"), not the member that needed it.
  bool FailDestination(std::string* error);
  // OpenDestination's making: each missing folder of the path in turn,
  // noted in made_above_, holding two descriptors at a time.  False with
  // errno set, the folders it made taken away again.
  bool MakeDestination();
  // Removes the folders of made_above_ that are still empty, deepest first,
  // from `deepest` (the last of them, open) up through "..": each goes only
  // while the folder above is the one it was made in and its name there
  // still holds it; the first that stays keeps those above it.  Clears
  // made_above_.
  void RemoveMadeAbove(int deepest);
  // One temporary folder of this writer's: the destination's own, or one
  // on another file system mounted below the destination.  One on another
  // mount holds no descriptor but its lock while it exists, and none once
  // it went or was never made: the places of an extraction cost none
  // each.
  struct TempSpot {
    std::string where;                   ///< the folder holding it, below the destination ("" for it)
    FolderMount mount;                   ///< the mount that folder is on (a spot on another mount)
    std::string name;                    ///< its name there
    Descriptor lock;                     ///< the folder, open and locked while it exists
    std::vector<Descriptor> subfolders;  ///< its numbered subfolders, open (the destination's own only)
    std::vector<SeenTree::Identity> made;  ///< what each of its numbered subfolders is
    std::shared_ptr<const int> in_use;   ///< shared with every file that may still need it
    uint64_t last_taken = 0;             ///< when a member last took it (spot_clock_)
    int refused = 0;                     ///< why it could not be made, for one never made
    Descriptor record;                   ///< the destination's own: its kSpotRecordName, once made
    size_t recorded = 0;                 ///< the bytes in that record
    std::set<std::string> places;        ///< the places in that record
  };
  // Makes a temporary folder in the open folder `parent`, after removing
  // what dead writers left there; `hold` keeps its subfolders open.  False
  // with errno set, and nothing made left.
  bool MakeTempSpot(int parent, TempSpot* spot, bool hold);
  // The destination's own spot, made when there is none yet; null with
  // *why when it cannot be.  Under spots_mutex_.
  TempSpot* TopSpot(int* why);
  // Gives `out`, as it is begun, the subfolder its temporary file goes in:
  // one on the file system of the member's folder (of the deepest folder
  // of its way that exists).  False with a message when none can be made
  // there.
  bool ChooseSpot(Out& out, std::string* error);
  // Removes the temporary folders with what this writer made in them, once
  // no file needs them; what is not its own stays, and so does its folder
  // then, under a kept name.
  void RemoveTempFolder();
  void RemoveTempSpot(TempSpot& spot);
  // Where the last look for a member's folder ended, for the next one.
  struct SpotLook {
    std::string folders;       ///< the member's folders, below the destination
    Descriptor folder;         ///< the deepest of them that exists, open
    FolderMount mount;         ///< the mount that one is on
    TempSpot* spot = nullptr;  ///< the spot for members there; null until a look found one
    bool whole = false;        ///< `folder` is the last of `folders`, not one above it
  };
  // ChooseSpot's spot for members in `folders`; null with *why when
  // none can be made.  *top: whether it is (or would be) the destination's
  // own.  Under spots_mutex_.
  TempSpot* SpotFor(const std::string& folders, int* why, bool* top);
  // The first `shared` bytes of the last look's folders (whole folders,
  // `shared` > 0), opened: from that look, or again from the destination
  // when they end above its last folder; invalid unless that folder is
  // there and on the last look's mount.  Under spots_mutex_.
  Descriptor LastLookUpTo(size_t shared);
  // The spot in the open folder `folder` (`where` below the destination,
  // on `mount`), made when there is none yet; null with *why when it
  // cannot be.  Under spots_mutex_.
  TempSpot* SpotIn(int folder, const std::string& where, const FolderMount& mount, int* why);
  // A spot of this writer's that exists on `mount` (any one serves every
  // member there: a file moves anywhere within its mount); null when none.
  TempSpot* LiveSpotOn(const FolderMount& mount);
  // Before a spot on another mount is made: where kMostLiveSpots exist,
  // the one taken longest ago that no file needs goes (waiting, when none
  // is free, until the queue has placed what it holds).  Under
  // spots_mutex_.
  void MakeRoomForSpot();
  // Opens the folder holding the spot, reached again from the destination
  // without following a link; invalid when it cannot be.
  Descriptor ParentOf(const TempSpot& spot);
  // Notes `where` in the destination's own spot's record of the spots on
  // other mounts (kSpotRecordName), for the sweep that finds that spot
  // left by a killed writer; true when it is noted, or when that spot is
  // refused for good (no record can be kept, and none is), else false
  // with *why (the record is full, or the destination's errno, told apart
  // from the place's own).  Under spots_mutex_.
  bool RecordSpotPlace(const std::string& where, int* why);
  // Notes the folder `leaf` in `parent`, just made for the entry `name`.
  void NoteFolderMade(int parent, const std::string& leaf, const std::string& name);
  // Adds folders just made to folders_made_; any thread.
  void NoteFoldersMade(const SeenTree& made);
  // Notes into the record that `out` was just moved onto `leaf` in
  // `folder`, when the record is kept; any thread.
  void NotePlaced(const Out& out, int folder, const std::string& leaf);
  // BeginFile's look at the name's place: links on the way, and without
  // replacing, anything already there.
  bool CheckPlace(const std::string& name, std::string* error);
  void Throttle(std::unique_lock<std::mutex>& lock);
  bool MakeLink(const std::string& name, const std::string& target, std::string* error);
  // A link not made: its note, and its count under reason.
  void SkipLink(const std::string& label, const LeftOutReason& reason);
  // Whether the member `name` is left out for its name (WriteSweptNames);
  // when it is, noted and counted.
  bool LeftOutForItsName(const std::string& name);
  // Removes what stands at place (for replacing); false with ec when
  // something is left, as it was.
  bool ClearPlace(const ExtractPlace& place, std::error_code& ec);
  void ApplyFolderModes();
  void Hook(WriterMoment moment, const std::string& name) const {
    if (hook_) hook_(moment, name);
  }

  std::filesystem::path folder_;     ///< the destination
  bool replace_;                     ///< existing entries may be replaced
  Descriptor destination_;           ///< the destination, open; invalid until needed
  std::mutex spots_mutex_;           ///< guards the spots and the last look
  std::unique_ptr<TempSpot> top_spot_;  ///< the destination's own; null until a member needs it
  std::vector<std::unique_ptr<TempSpot>> mount_spots_;  ///< the ones on other file systems, as needed
  SpotLook last_look_;
  uint64_t spot_clock_ = 0;          ///< counts the spots members took, for TempSpot::last_taken
  std::string temp_folder_left_;     ///< a temporary folder's name when it had to stay
  bool temp_folder_unmarked_ = false;  ///< that folder neither moved to a kept name nor marked
  std::map<uint64_t, std::shared_ptr<Out>> outs_;  ///< begun, not committed or dropped
  std::unique_ptr<Queue> queue_;
  std::vector<std::pair<std::string, int>> folder_modes_;            ///< applied by Finish
  std::vector<std::pair<std::string, std::string>> links_to_make_;  ///< (name, target)
  std::vector<std::string> link_notes_;
  std::vector<std::string> member_notes_;
  LeftOutTally left_out_;            ///< the members and links of both notes, by reason
  uint64_t bytes_left_out_ = 0;      ///< bytes_left_out()
  bool write_swept_names_ = false;   ///< WriteSweptNames was called
  int links_replaced_ = 0;
  WriterHook hook_;                  ///< tests only

  // A folder this writer made, as it was when made.
  struct MadeFolder {
    std::string name;      ///< its name in the folder above, or the entry's name below the destination
    FileIdentity made;     ///< device and inode when made
  };
  FileIdentity chain_start_;             ///< the folder the first of made_above_ was made in
  std::vector<MadeFolder> made_above_;   ///< the destination's missing folders, outermost first, each in the one before
  std::vector<MadeFolder> made_inside_;  ///< folder entries MakeFolder made, in order
  SeenTree folders_made_;  ///< every folder made below the destination; under the queue mutex
  bool keep_placed_ = false;         ///< KeepPlacedFiles was called
  std::mutex placed_mutex_;          ///< guards placed_
  std::vector<PlacedFile> placed_;   ///< files placed, in the order they were looked at
};

// Bytes handed to the queue for one file, then a hole of `hole` bytes.
struct DiskWriter::Piece {
  std::vector<uint8_t> bytes;
  uint64_t hole = 0;
  // What it holds in memory, as the writer's bound counts it.
  uint64_t cost() const { return bytes.capacity() + sizeof(Piece); }
};

// One file being extracted, shared between the writer's table of open files
// and the queue.  Flags, pending pieces and the queue counters are guarded
// by the queue mutex; `fd`, `opened` and `failed` belong to the pass that
// owns the Out.
struct DiskWriter::Out {
  uint64_t id = 0;                      ///< order of acceptance; orders failures
  uint64_t index = 0;                   ///< the index it was begun with
  TempSubfolder temp;                   ///< the temporary subfolder it is written in, from BeginFile
  std::string temp_name;                ///< its name there
  std::string name;                     ///< the entry's name
  bool left_out = false;                ///< left out for its name: written for its copies, never placed
  int64_t mtime = 0;                    ///< ns since the epoch, 0 = none
  int32_t mode = -1;                    ///< permission bits, -1 = none
  uint64_t size = 0;                    ///< declared size (0 = unknown)
  std::vector<uint8_t> piece;           ///< being filled by Write (caller's thread)
  uint64_t appended = 0;                ///< bytes given to Write and WriteHole (caller's thread)
  std::deque<Piece> pending;            ///< handed to the queue, oldest first
  /// a copy: the file whose temporary file it takes as its own, until it has one
  std::shared_ptr<Out> source;
  uint64_t copies = 0;                  ///< its copies that have no temporary file yet
  bool closed = false, committed = false, dropped = false, started = false, queued = false;
  bool in_flight = false, done = false, opened = false, failed = false;
  FdWriter fd;                          ///< the temporary file
  /// device and inode of the file its bytes went into, once it has one
  /// (its source's for a copy made as a second link)
  FileIdentity file;
};

class DiskWriter::Queue {
 public:
  explicit Queue(DiskWriter* owner);
  ~Queue();

  // Gets the Out written by a worker, or on this thread when there are
  // none.  Called and returns with the lock held.
  void Schedule(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Out>& out);
  // Waits until no Out is queued or being written.
  void WaitIdle(std::unique_lock<std::mutex>& lock);
  // Name rules for files committed but not yet in place.
  bool FileNameBlocked(const std::string& name) const;
  bool FolderNameBlocked(const std::string& name) const;
  void MarkInFlight(Out& out);

  DiskWriter* owner;
  int threads = 1;
  uint64_t next_id = 0;
  std::unordered_set<std::string> created_folders;  ///< names of folders MakeFolder made (caller's thread)
  std::mutex mutex;
  std::condition_variable work_ready;  ///< workers: work or stop
  std::condition_variable progress;    ///< every other waiter
  std::deque<std::shared_ptr<Out>> work;
  std::vector<std::thread> workers;
  uint64_t idle = 0;
  bool stop = false;
  uint64_t queued_bytes = 0;  ///< the cost of every piece handed to the queue
  uint64_t busy = 0;
  std::vector<std::vector<uint8_t>> spare_pieces;
  InFlightNames in_flight;  ///< files committed, not yet in place
  uint64_t first_error_id = ~0ull;
  std::string first_error;
  std::atomic<bool> error{false};
  uint32_t files_written = 0;
  uint32_t files_replaced = 0;
  std::atomic<uint64_t>* written = nullptr;  ///< SetWrittenCounter's, or null

 private:
  void WorkerLoop();
  void WriteOut(const std::shared_ptr<Out>& out);
  void TakeAndWrite(std::unique_lock<std::mutex>& lock, Out& out, bool abandon, bool create);
  // Gives a copy its temporary file, from its source's.
  void MakeCopy(Out& out);
  bool CopyBytes(Out& out, int from_folder, int to_folder, const Out& source);
  // Makes out's temporary file and notes which file it is; false when it
  // cannot (recorded).
  bool OpenTemporary(Out& out);
  // The same in its subfolder, open as `folder`.
  bool OpenTemporaryIn(Out& out, int folder);
  // `temp` (out's subfolder or its source's) for one step of out, as
  // TempSubfolder::Open gives it; -1 when it cannot be (out failed, its
  // temporary folder replaced).
  int OpenTempFolder(Out& out, const TempSubfolder& temp, Descriptor* opened);
  int CommitOut(Out& out);
  // Moves the file from its subfolder, open as `temp_folder`, into its
  // open folder; CommitOut's result, or -1 with *reason when a fresh walk
  // may mend the failure.
  int PlaceOut(Out& out, int temp_folder, ExtractPlace& place, int* reason);
  void Fail(Out& out, const std::string& message);
  void FinishPass(Out& out);
  // A copy no longer needs its source's temporary file.  With the lock held.
  void ReleaseSource(Out& out);
  void CountWritten(uint64_t n) const {
    if (written && n > 0) written->fetch_add(n, std::memory_order_relaxed);
  }
};

}  // namespace kzel
