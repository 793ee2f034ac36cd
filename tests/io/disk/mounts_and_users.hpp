// \file
// \brief For the tests of the disk writer on mounts and as another user: a
// small file system mounted for one scope, and a job run in a child
// process as another user (the writer asks as the process's user).  Both
// need root; a test that cannot have them skips.
#pragma once

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace kzel::test {

// A small file system mounted at `point` for one scope (declared after the
// folder holding it, so that it goes first).
class TestMount {
 public:
  explicit TestMount(const std::filesystem::path& point) : point_(point) {
    std::filesystem::create_directories(point);
    mounted_ = ::mount("kzel-test", point.c_str(), "tmpfs", 0, "size=8m") == 0;
  }
  ~TestMount() {
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
  }
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  bool mounted() const { return mounted_; }
  // Makes the file system read-only.
  bool ReadOnly() const {
    return ::mount("kzel-test", point_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=8m") == 0;
  }

 private:
  std::filesystem::path point_;
  bool mounted_ = false;
};

// Runs `job` in a child that ends without a word, unwinding nothing (as a
// killed extraction ends), and says whether it ran to that end with true.
inline bool RunsToItsEnd(const std::function<bool()>& job) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) std::_Exit(job() ? 0 : 1);
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs job in a child process acting as user (the writer asks as the
// process's user) and says whether it succeeded; its error goes to stderr.
inline bool SucceedsAsUser(uid_t user, const std::function<bool(std::string*)>& job) {
  return RunsToItsEnd([&] {
    std::string error;
    const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0 && job(&error);
    if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
    return ok;
  });
}

}  // namespace kzel::test
