// Shared by the job tests: running a job to its end, reading its log, and
// archives made by the compress job for the other jobs to read.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/zel_app.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui::test {

using kzel::test::ReadText;
using kzel::test::TempFolder;

// Waits until the job has ended and its worker has finished its clean-up.
void WaitForJob(ZelApp& app);

// While one lives, every job's worker waits at its start until Open(): a
// test acts on a job that has begun but done nothing yet (a cancel asked for
// "right after the start" is then seen by the job, whatever the machine's
// load).  The destructor opens and removes the hold.
class HeldJobStart {
 public:
  HeldJobStart();
  ~HeldJobStart();
  HeldJobStart(const HeldJobStart&) = delete;
  HeldJobStart& operator=(const HeldJobStart&) = delete;
  void Open();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};
// The log without the "[HH:MM:SS] " prefixes.
std::vector<std::string> LogLines(ZelApp& app);
// True when some log line equals line.
bool Logged(ZelApp& app, const std::string& line);

// Writes count files of size bytes (text-like, seeded by their index) into
// folder/name, and returns that folder's path.
std::string MakeFiles(const TempFolder& dir, const std::string& name, int count, size_t size);
// Writes six gzipped text pages (zlib's own wrapper at its default level)
// into folder dir/name, and returns each page's name below dir with its
// bytes.  An archive keeps such pages as parts, which decode to about three
// times what the pages hold.
std::vector<std::pair<std::string, std::string>> MakeGzippedPages(const TempFolder& dir,
                                                                  const std::string& name);
// Compresses inputs into output with the compress job at the fast tier;
// fails the test when the job does.
void MakeArchive(const std::vector<std::string>& inputs, const std::string& output,
                 const std::string& password = "", int recovery_percent = 0);
// Flips one byte of a file.
void FlipByte(const std::string& path, uint64_t offset);

}  // namespace kzel::gui::test
