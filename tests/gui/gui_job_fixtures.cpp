// Job test fixtures: see gui_job_fixtures.hpp.
#include "gui_job_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "gui/jobs/job_common.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "rebuild/deflate_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel::gui::test {

// Runs jobs to their end and prepares the files they read. WaitForJob polls the app's flags for at
// most five minutes, then joins the worker, so the caller reads the result and the log after the
// thread is gone. MakeArchive relies on it to turn inputs into a finished archive. HeldJobStart
// works through the start hook instead: workers block there on a flag that Open() sets under the
// mutex.
void WaitForJob(ZelApp& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while ((app.busy || !app.finished) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(app.finished) << "the job did not end";
  if (app.worker.joinable()) app.worker.join();
}

HeldJobStart::HeldJobStart() {
  // The hook captures this, so it must not outlive the object. The predicate also lets a worker
  // through at once when Open() ran before it got here.
  SetJobStartHookForTests([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  });
}

HeldJobStart::~HeldJobStart() {
  // Opening comes first: clearing the hook would not wake a worker that already waits inside it.
  Open();
  SetJobStartHookForTests(nullptr);
}

void HeldJobStart::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

std::vector<std::string> LogLines(ZelApp& app) {
  std::vector<std::string> lines = app.LogSnapshot();
  for (std::string& line : lines) {
    // The prefix is 11 characters, with the brackets at 0 and 9 and a space at 10: "[12:34:56]
    // Done" becomes "Done". Lines without it stay whole.
    if (line.size() >= 11 && line[0] == '[' && line[9] == ']') line.erase(0, 11);
  }
  return lines;
}

bool Logged(ZelApp& app, const std::string& line) {
  for (const std::string& logged : LogLines(app))
    if (logged == line) return true;
  return false;
}

std::string MakeFiles(const TempFolder& dir, const std::string& name, int count, size_t size) {
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> bytes = kzel::test::TextBytes(size, i + 1);
    dir.Write(name + "/file" + std::to_string(i) + ".txt", std::string(bytes.begin(), bytes.end()));
  }
  return (dir / name).string();
}

std::vector<std::pair<std::string, std::string>> MakeGzippedPages(const TempFolder& dir,
                                                                  const std::string& name) {
  std::vector<std::pair<std::string, std::string>> pages;
  for (int i = 0; i < 6; ++i) {
    const std::vector<uint8_t> page =
        kzel::test::Deflated(kzel::test::TextBytes(300000, 40 + i), {6, 8, 31, true});
    pages.emplace_back(name + "/page" + std::to_string(i) + ".txt.gz", std::string(page.begin(), page.end()));
    dir.Write(pages.back().first, pages.back().second);
  }
  return pages;
}

void MakeArchive(const std::vector<std::string>& inputs, const std::string& output,
                 const std::string& password, int recovery_percent) {
  ZelApp app;
  // A failed ASSERT returns from this function only; the calling test goes on.
  ASSERT_TRUE(StartCompressJob(app, inputs, output, 0, password, recovery_percent));
  WaitForJob(app);
  ASSERT_TRUE(app.result) << app.last_error;
}

void FlipByte(const std::string& path, uint64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  // XOR with a nonzero value changes the byte whatever it was, and a second flip restores it. The
  // offset must lie inside the file.
  const char c = static_cast<char>(file.get() ^ 0x5A);
  // Reading moved the position on by one, so it is set back before the write.
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(c);
}

}  // namespace kzel::gui::test
