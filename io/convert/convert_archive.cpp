// \file
// \brief The conversion's read and write stages and their order: see
// convert_archive.hpp.
//
// Stages, all on the caller's thread: the foreign read (into memory; after
// an overflow of the budget once more, into the spill folder; stopped as
// soon as its entries pass what the new archive's tables may hold), the
// compression into "<destination>.partial", the sealing (encryption
// trailer, recovery record), the check of the partial file, and only then
// the commit onto the destination's name.  The file sink removes its
// partial file unless committed, and the spill folder is removed before
// the answer, so every way out leaves nothing of the conversion's own (a
// spill folder that holds anything else stays, and the report names it),
// and an older file of the destination's name stays as it was until a
// checked archive replaces it.
#include "io/convert/convert_archive.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "base/machine_probe.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/crypt/encrypting_sink.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "io/disk/archive_files.hpp"
#include "io/convert/convert_spill.hpp"
#include "io/disk/disk_reader.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_volumes.hpp"

namespace kzel {
namespace {

constexpr uint32_t kConvertIterations = 600000;

// A sparse member's holes cost the foreign archive nothing, and neither
// does a hard link's copy of a file's data (each link names the data once
// more), but the new archive holds every byte of content: each hole is
// compressed as zeros, and each copy's bytes are hashed, and decoded and
// compared again by the check, at tens of MB/s.  A few kilobytes that
// declare terabytes or exabytes, or a gigabyte of zeros with a million
// links to it, would keep the machine busy for days (or until the file
// system refuses the size), so what the archive declares without holding
// it must stand in proportion to what it holds: all its volumes when it
// is split.  The allowance keeps every sparse file up to 64 GiB
// convertible however little data it holds (a disk image of 10 GiB with a
// few kilobytes written), and hard-link groups as large; beyond it the
// holes and copies may be a thousand times the archive, about the most a
// gzip stream expands, which leaves real disk images, database files and
// trees of links their room.  Extraction is not bound: there the holes
// stay holes and the links links.
constexpr uint64_t kHoleAllowance = 64ull << 30;
constexpr uint64_t kHolesPerArchiveByte = 1024;

// Where the foreign files are read from after the foreign read.  Members
// are destroyed in reverse order: the reader first, the spill folder last.
struct ConvertSource {
  std::unique_ptr<SpillFolder> spill;
  std::unique_ptr<MemoryCollector> collector;
  std::vector<std::filesystem::path> paths;  ///< per entry, spill folder only
  std::vector<FileIdentity> identities;      ///< per entry, spill folder only
  std::unique_ptr<EntryReader> reader;
  DiskReader* disk = nullptr;  ///< the reader, when it reads the spill folder
};

std::atomic<const ConvertHook*> convert_hook{nullptr};

void AtMoment(ConvertMoment moment, const std::string& source) {
  if (const ConvertHook* hook = convert_hook.load(std::memory_order_acquire)) (*hook)(moment, source);
}

// Refuses, with the compression's own check, a foreign archive whose
// entries the new archive's tables could not hold, as soon as the walk has
// taken that many: a foreign archive of millions of members is refused
// before they are all read and held.  Every entry the walk takes passes
// here once, as a folder, a file or a link.
class TablesLimitWriter final : public EntryWriter {
 public:
  TablesLimitWriter(EntryWriter& inner, uint64_t limit) : inner_(inner), limit_(limit) {}
  bool MakeFolder(const Entry& entry, std::string* error) override {
    return Charge(entry, error) && inner_.MakeFolder(entry, error);
  }
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override {
    return Charge(entry, error) && inner_.BeginFile(index, entry, error);
  }
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override {
    return inner_.Write(index, data, n, error);
  }
  bool CloseFile(uint64_t index, std::string* error) override { return inner_.CloseFile(index, error); }
  bool CommitFile(uint64_t index, std::string* error) override { return inner_.CommitFile(index, error); }
  void DropFile(uint64_t index) override { inner_.DropFile(index); }
  bool WriteHole(uint64_t index, uint64_t n, std::string* error) override {
    return inner_.WriteHole(index, n, error);
  }
  bool CopyFile(uint64_t index, const Entry& entry, uint64_t source, std::string* error) override {
    return Charge(entry, error) && inner_.CopyFile(index, entry, source, error);
  }
  bool AddLink(const Entry& entry, std::string* error) override {
    return Charge(entry, error) && inner_.AddLink(entry, error);
  }
  bool Finish(std::string* error) override { return inner_.Finish(error); }

 private:
  bool Charge(const Entry& entry, std::string* error) {
    need_ += EntryTablesBytes(entry.name.size(), entry.link.size());
    return need_ <= limit_ || Fail(error, TooManyFilesMessage(need_, true, limit_));
  }

  EntryWriter& inner_;  ///< receives every call; borrowed
  uint64_t limit_;      ///< WritableTablesMemory of the settings
  uint64_t need_ = 0;   ///< what the entries met so far take
};

// The walk of the archive being converted: its members go into an archive
// of this system.  It reads with the password as given, without the open
// step's check: a caller that wants a wrong password shown before anything
// is written checks it first (ForeignArchiveInfo), as the conversion job
// does.
ForeignReadOptions ConvertReadOptions(const std::string& source, const Settings& settings,
                                      std::vector<Entry>* entries, ForeignReport* report,
                                      std::string* error) {
  return ForeignReadOptions{.cancel = settings.cancel,
                            .target = ForeignTarget::kArchive,
                            .entries = entries,
                            .report = report,
                            .error = error,
                            .most_holes = ConvertMostHoles(source)};
}

bool ReadIntoSpillFolder(const std::string& source, const std::string& destination,
                         const Settings& settings, const std::string& password,
                         std::vector<Entry>* entries, ForeignReport* report, std::string* error,
                         ConvertSource* out) {
  out->spill = std::make_unique<SpillFolder>(destination);
  if (!out->spill->Make(error)) return false;
  AtMoment(ConvertMoment::kSpillMade, source);
  bool read = false;
  SeenTree folders_made;
  std::vector<PlacedFile> placed;
  Descriptor files = out->spill->OpenFiles();
  if (!files.valid())
    return Fail(error, WithReason("cannot write in " + EscapedForMessage(out->spill->files().string()), errno));
  {
    DiskWriter disk(std::move(files), out->spill->files().string(), false);
    disk.KeepPlacedFiles();
    // The spill folder is the conversion's own, and goes whole once read.
    disk.WriteSweptNames();
    SpillWriter plain(disk);
    CountingWriter counting(plain, settings.progress);
    TablesLimitWriter limited(counting, WritableTablesMemory(settings));
    read = ReadForeignArchive({source, &password}, limited,
                              ConvertReadOptions(source, settings, entries, report, error));
    folders_made = disk.FoldersMade();
    placed = disk.TakePlacedFiles();
  }  // the disk writer's files are complete once it is gone
  // The clean-up removes only what the extraction made.
  out->spill->NoteWritten(folders_made, std::move(placed));
  if (!read) return false;
  // The files are read back through the locked folder's descriptor and
  // must stay what the extraction placed: anything that replaces or
  // rewrites one, or takes the place of a folder on its way, reads as
  // changed.
  for (const Entry& entry : *entries)
    out->paths.push_back(entry.is_folder ? std::filesystem::path()
                                         : std::filesystem::path("files") / entry.name);
  out->identities = out->spill->TakeIdentities(*entries);
  auto disk = std::make_unique<DiskReader>(&out->paths, &out->identities, out->spill->descriptor());
  out->disk = disk.get();
  out->reader = std::move(disk);
  AtMoment(ConvertMoment::kSpillFilled, source);
  return true;
}

bool ReadSource(const std::string& source, const std::string& destination,
                const Settings& settings, const std::string& password,
                std::vector<Entry>* entries, ForeignReport* report, std::string* error,
                ConvertSource* out) {
  out->collector = std::make_unique<MemoryCollector>(ConvertMemoryBudget(settings));
  CountingWriter counting(*out->collector, settings.progress);
  TablesLimitWriter limited(counting, WritableTablesMemory(settings));
  if (ReadForeignArchive({source, &password}, limited,
                         ConvertReadOptions(source, settings, entries, report, error))) {
    out->reader =
        std::make_unique<MemoryReader>(&out->collector->files(), &out->collector->sources());
    return true;
  }
  if (!out->collector->too_large()) return false;
  // Too large for memory: start again through the disk, and count the
  // abandoned attempt out of the progress.
  if (settings.progress) settings.progress->fetch_sub(counting.total(), std::memory_order_relaxed);
  out->collector.reset();
  return ReadIntoSpillFolder(source, destination, settings, password, entries, report, error, out);
}

// Writes the new archive into the sink's partial file and closes it there.
bool WriteArchive(FileArchiveSink& file, const std::string& destination,
                  std::vector<Entry>& entries, const ConvertSource& input,
                  const Settings& settings, const std::string& password, ArchiveInfo* info,
                  std::string* error) {
  // Failures of the file carry the reason its system call gave.
  const auto cannot_write = [&] {
    return WithReason("cannot write " + EscapedForMessage(destination), file.last_error());
  };
  if (!file.IsOpen()) return Fail(error, file.OpenFailure());
  std::unique_ptr<EncryptingSink> sealed;
  if (!password.empty()) {
    sealed = std::make_unique<EncryptingSink>(file, password, kConvertIterations);
    if (!sealed->Ok()) return Fail(error, cannot_write());
  }
  ArchiveSink& sink = sealed ? static_cast<ArchiveSink&>(*sealed) : file;
  if (!Compress(entries, *input.reader, settings, sink, info, error)) {
    if (*error == "cancelled") return false;
    // A failed read is worded by the reader that met it (its reason, or
    // "changed while it was read"); only the archive file's own failures
    // take that file's reason.
    if (input.disk) *error = input.disk->ReadFailureMessage(entries, *error);
    if (error->rfind("cannot write ", 0) == 0) *error = WithFileReason(*error, file.last_error());
    *error = "compression failed: " + *error;
    return false;
  }
  if (sealed && !sealed->Finish()) return Fail(error, cannot_write());
  if (settings.recovery_percent >= 1 &&
      !AppendRecoveryRecord(file, static_cast<unsigned>(settings.recovery_percent), error)) {
    *error = WithFileReason(*error, file.last_error());
    return false;
  }
  if (!file.Finish()) return Fail(error, cannot_write());
  return true;
}

// ConvertArchive's stages, reading the foreign files through *input.
bool ConvertThrough(const std::string& source, const std::string& destination, const Settings& settings,
                    const std::string& password, ForeignReport* report, ArchiveInfo* info,
                    std::string* error, std::atomic<uint64_t>* expected, ConvertSource* input) {
  std::vector<Entry> entries;
  if (!ReadSource(source, destination, settings, password, &entries, report, error, input)) return false;
  if (expected) expected->store(report->bytes, std::memory_order_relaxed);
  // The source at the partial file's name is the user's to keep: the job
  // fails rather than take it over.
  const PartialFileInputs sources{.named = report->opened, .found = {}};
  FileArchiveSink file(destination, &sources);
  // The stages after the read name members by the foreign archive's names.
  if (!WriteArchive(file, destination, entries, *input, settings, password, info, error)) return false;
  if (!CheckConvertedArchive(file, destination, password, *input->reader,
                             entries, settings, error))
    return false;
  if (!file.Commit()) return Fail(error, file.CommitFailure());
  if (settings.mark_of_the_web) NoOp(destination, ZoneOf(source));
  return true;
}

}  // namespace

void SetConvertHookForTests(const ConvertHook* hook) {
  convert_hook.store(hook, std::memory_order_release);
}

uint64_t ConvertMemoryBudget(const char* setting, uint64_t available, uint64_t cap) {
  // Read as unsigned decimal: no number is 0 (everything spills), "-1" is
  // the largest value (nothing does).
  if (setting) return std::strtoull(setting, nullptr, 10);
  return std::min(available / 4, cap);
}

uint64_t ConvertMemoryBudget(const Settings& settings) {
  const std::optional<std::string>& setting = settings.knobs.convert_memory;
  return ConvertMemoryBudget(setting ? setting->c_str() : nullptr, AvailableMemory(),
                             kConvertMemoryCap);
}

uint64_t ConvertMostHoles(const std::string& source) {
  uint64_t held = 0;
  for (const std::string& volume : ForeignVolumesOf(source).names) {
    uint64_t size = 0;
    std::error_code ec;
    if (FileSize(volume, &size, ec) && !CheckedAdd(held, size, &held)) return ~0ull;
  }
  uint64_t scaled = 0, most = 0;
  if (!CheckedMul(held, kHolesPerArchiveByte, &scaled) ||
      !CheckedAdd(scaled, kHoleAllowance, &most)) {
    return ~0ull;
  }
  return most;
}

bool ConvertArchive(const std::string& source, const std::string& destination,
                    const Settings& settings, const std::string& password,
                    ForeignReport* report, ArchiveInfo* info, std::string* error,
                    std::atomic<uint64_t>* expected) {
  ConvertSource input;
  const bool ok = ConvertThrough(source, destination, settings, password, report, info, error, expected,
                                 &input);
  // The spill folder goes before the answer, so that one that has to stay
  // can be told.
  input.reader.reset();
  if (input.spill && !input.spill->Remove()) report->spill_left = input.spill->path().string();
  return ok;
}

}  // namespace kzel
