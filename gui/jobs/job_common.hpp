// \file
// \brief Small helpers every job body uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/common/left_out.hpp"

namespace kzel {
class DiskWriter;
struct ArchiveTables;
struct ForeignReport;
struct OpenedArchive;
}

namespace kzel::gui {

class ZelApp;

// Gives the allocator's free memory back to the system: a job's peak
// (its buffers, and its engine threads' arenas) would otherwise stay with
// the idle window for as long as it is open.  KeepFreedMemoryReturnable,
// once before the first job, keeps the allocator from holding freed memory
// where the trim cannot reach it.
void KeepFreedMemoryReturnable();
void ReturnFreeMemory();

// Tests only: hook runs on every job's worker before the job does anything,
// so that a test can act at a known point of a job (ask for a cancel before
// it has read a byte) instead of racing it; null removes it.
void SetJobStartHookForTests(std::function<void()> hook);
void RunJobStartHook();

// The worker thread of a job: body(args...), then, with the job's memory
// freed and its engine threads joined, ReturnFreeMemory.
template <typename Body, typename... Args>
std::thread JobThread(Body body, Args&&... args) {
  return std::thread(
      [](Body run, std::decay_t<Args>... values) {
        RunJobStartHook();
        run(std::move(values)...);
        ReturnFreeMemory();
      },
      body, std::forward<Args>(args)...);
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The progress of a job that decodes an archive's blocks into a receiver
// of its files (extraction, test): bytes expected are the files' total,
// which the receiver's count (bytes done) goes toward; the blocks' decoding
// runs ahead of the files (a file made again from parts waits for its last
// one, and the parts decode to more than the files hold), so it counts
// apart, toward all the blocks' decoded bytes, and the ring weighs the two
// by the archive's tier (DecodeShare).
void ExpectDecoding(ZelApp& app, const ArchiveTables& tables);

// Decodes every file of an opened archive, writing nothing, each block and
// each file checked as it ends (a test, and the check of an archive that has
// no recovery record to repair by), with the progress ExpectDecoding sets
// out: the files' bytes checked as the decoding hands them over, the
// blocks' decoding apart.  False with the decoder's failure in *error
// ("cancelled" when stopped).
bool CheckEveryFile(ZelApp& app, const OpenedArchive& opened, std::string* error);

// Logged when an archive's tables came from the copy at its end.
inline constexpr char kDamagedStartLine[] =
    "The archive's start is damaged: its tables were read from the copy at its end";

// seconds with two decimals, as every "Done: " line prints them.
std::string FormatSeconds(double seconds);
// "Done: 10.0 MB -> 2.5 MB  (x4.000, 2.000 bpb) in 1.25 s (8.00 MB/s)": the
// ratio part only when both sizes are above 0, the speed only when the time
// is; DoneStart(left_out) begins it.
std::string CompressDoneLine(uint64_t input, uint64_t archive, double seconds,
                             const LeftOutTally& left_out = {});
// "378 links not restored, 3 files left out": what was left out, counted
// by its kind and what became of it; empty when nothing was.
std::string LeftOutCounts(const LeftOutTally& left_out);
// One line per reason: "378 links not restored: they point outside the
// folder", "1 file left out: not a regular file".
std::vector<std::string> LeftOutLines(const LeftOutTally& left_out);
// "Done: " when nothing was left out, else "Done, " + LeftOutCounts + ": ":
// how a job's final line begins, so that what was left out shows there
// and not only in the notes above it.
std::string DoneStart(const LeftOutTally& left_out);
// "Done: 10.0 MB -> 4.2 MB (42.0%), every file checked, in 3.21 s": the
// percent only when the source has a size; DoneStart(left_out) begins it.
std::string ConvertDoneLine(uint64_t source, uint64_t archive, double seconds,
                            const LeftOutTally& left_out = {});

// The lines of a finished extraction: DoneStart(left_out) with the count,
// total (the bytes handed to the writer, less those of the files it left
// out for their names), check clause and time, the replaced files, the links not made,
// what was left out by reason, "Into ".
void LogExtractDone(ZelApp& app, DiskWriter& writer, uint64_t total, double seconds,
                    const char* check_clause, const std::string& destination,
                    const LeftOutTally& left_out);
// After an extraction failed part way: "Stopped after 94 files (they stay
// in /home/me/out)", or "No files were written" when none were.
std::string ExtractStoppedLine(int written, const std::string& destination);
// "(it stays in <where>)" for one file, "(they stay in <where>)" for more.
std::string StayIn(int files, const std::string& where);
// "Skipped " + note, for every member a foreign archive's reader left out
// and listed, then how many more it left out.
void LogSkipped(ZelApp& app, const ForeignReport& report);
// "Warning: " + note, for everything a foreign archive's reader met that
// cost no member (bytes after the archive left unread).
void LogWarnings(ZelApp& app, const ForeignReport& report);
// "Error: " + note, for every damage a foreign archive's reader got past
// and listed, so that a damaged archive's failure says where and which
// members, then how many more there were.
void LogDamaged(ZelApp& app, const ForeignReport& report);
// The job's LeftOutLines, logged, and kept as what the job left out.
void LogLeftOut(ZelApp& app, const LeftOutTally& left_out);
// "Skipped " + note for every member the writer left out for its name,
// then "Skipped the link " + note for every link it did not make.
void LogLinkNotes(ZelApp& app, DiskWriter& writer);

}  // namespace kzel::gui
