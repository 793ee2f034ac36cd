// \file
// \brief The window's costs under a private Xvfb (Mesa's llvmpipe draws):
// start-up to the first presented frame, the CPU an open, idle window
// uses, and, given a folder, the memory the idle window keeps after a
// compression of it.  Goals: under 300 ms to the first frame, under 5 % of
// one core idle, and 5 s after the job within 50 MB of the resident size
// before it.
//
//   kzel_gui_bench [--runs N] [--seconds S] [--job FOLDER [--tier T]] [KZEL_GUI [HARNESS]]
//
// The programs default to the build's own (../gui/kzel_gui and the test
// harness, which reports its first frame and runs the job through the
// window's own compress job; tier 3, supermax, by default).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<std::string> env_strings = extra_env;
  for (char** e = environ; *e; ++e) env_strings.push_back(*e);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Starts Xvfb on a free display; returns its pid and sets *display.
pid_t StartXvfb(std::string* display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                           "-nolisten", "tcp"},
                          {}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  // The number comes in more than one write: read up to its newline before
  // closing the pipe, or the server's second write fails and it quits.
  std::string text;
  char c = 0;
  while (text.size() < 16 && read(fds[0], &c, 1) == 1 && c != '\n') text += c;
  close(fds[0]);
  if (pid < 0 || text.empty()) return -1;
  *display = ":" + std::to_string(std::atoi(text.c_str()));
  // A first client may still race the server's set-up: wait for one.
  for (int i = 0; i < 100; ++i) {
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const pid_t probe = Spawn({"xdpyinfo", "-display", *display}, {}, &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 1;
    if (probe > 0) waitpid(probe, &status, 0);
    if (status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pid;
}

// utime + stime of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = close_paren + 2;
  while (at < text.size()) {
    const size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  // fields[0] is field 3 (state): utime is field 14, stime field 15.
  return fields.size() > 13 ? std::atol(fields[11].c_str()) + std::atol(fields[12].c_str()) : -1;
}

double FirstFrameMs(const std::string& harness, const std::string& display, const fs::path& mark) {
  fs::remove(mark);
  const int64_t start = NowNs();
  const pid_t pid = Spawn({harness}, {"DISPLAY=" + display, "KZEL_HARNESS_FIRST_FRAME=" + mark.string()});
  if (pid < 0) return -1;
  int64_t frame = -1;
  for (int i = 0; i < 3000 && frame < 0; ++i) {
    std::ifstream in(mark);
    long long ns = 0;
    if (in >> ns) frame = ns;
    if (frame < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Stop(pid);
  return frame < 0 ? -1 : (frame - start) / 1e6;
}

double IdlePercent(const std::string& gui, const std::string& display, int seconds) {
  const pid_t pid = Spawn({gui}, {"DISPLAY=" + display});
  if (pid < 0) return -1;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // start-up settles
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long after = CpuTicks(pid);
  Stop(pid);
  if (before < 0 || after < 0) return -1;
  return 100.0 * (after - before) / sysconf(_SC_CLK_TCK) / seconds;
}

// A field of /proc/PID/status in bytes ("VmRSS", "VmHWM"), or -1.
double StatusBytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) * 1024;
  }
  return -1;
}

bool FileHas(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  return all.find(text) != std::string::npos;
}

// Resident size of the idle window before a compression of folder, its
// peak, and 5 s after the job ended; prints the line and returns false when
// it could not be measured.
bool JobMemory(const std::string& harness, const std::string& display, const std::string& folder, int tier) {
  const fs::path work = fs::temp_directory_path() / ("kzel-gui-bench-" + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path log = work / "log", when = work / "start", mark = work / "first-frame";
  const pid_t pid = Spawn({harness}, {"DISPLAY=" + display, "KZEL_HARNESS_LOG=" + log.string(),
                                      "KZEL_HARNESS_FIRST_FRAME=" + mark.string(),
                                      "KZEL_HARNESS_JOB=compress:" + folder + ":" + (work / "out.zel").string(),
                                      "KZEL_HARNESS_TIER=" + std::to_string(tier),
                                      "KZEL_HARNESS_JOB_WHEN=" + when.string()});
  bool measured = false;
  for (int i = 0; i < 3000 && pid > 0 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (pid > 0 && fs::exists(mark)) {
    std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up settles
    const double before = StatusBytes(pid, "VmRSS");
    std::ofstream(when) << "go\n";
    const int64_t start = NowNs();
    while (!FileHas(log, "Wrote ") && !FileHas(log, "Error") && NowNs() - start < 3600LL * 1000000000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double seconds = (NowNs() - start) / 1e9;
    const bool wrote = FileHas(log, "Wrote ");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double after = StatusBytes(pid, "VmRSS"), peak = StatusBytes(pid, "VmHWM");
    const double mb = 1048576.0;
    std::printf("memory of the idle window around a tier %d job of %s (%s, %.1f s): before %.1f MB, peak %.1f MB, "
                "5 s after %.1f MB, %+.1f MB kept (goal < 50 MB)\n",
                tier, folder.c_str(), wrote ? "archive written" : "the job failed", seconds, before / mb, peak / mb,
                after / mb, (after - before) / mb);
    measured = before > 0 && after > 0;
  }
  if (pid > 0) Stop(pid);
  fs::remove_all(work);
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9, seconds = 10, tier = 3;
  std::string job_folder;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--job" && i + 1 < argc) {
      job_folder = fs::absolute(argv[++i]).string();
    } else if (arg == "--tier" && i + 1 < argc) {
      tier = std::clamp(std::atoi(argv[++i]), 0, 3);
    } else {
      programs.push_back(arg);
    }
  }
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::string gui = programs.size() > 0 ? programs[0] : (here / "../gui/kzel_gui").string();
  const std::string harness =
      programs.size() > 1 ? programs[1] : (here / "../src/tests/gui/kzel_gui_harness").string();
  std::string display;
  const pid_t xvfb = StartXvfb(&display);
  if (xvfb < 0) {
    std::fprintf(stderr, "gui_bench: cannot start Xvfb\n");
    return 1;
  }
  std::printf("display %s, llvmpipe threads %s, %u processors\n", display.c_str(),
              std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "(default)",
              std::thread::hardware_concurrency());

  const fs::path mark = fs::temp_directory_path() / ("kzel-first-frame-" + std::to_string(getpid()));
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double ms = FirstFrameMs(harness, display, mark);
    if (ms >= 0) times.push_back(ms);
  }
  fs::remove(mark);
  if (times.empty()) {
    std::printf("start-up to first frame: not measured (is %s built?)\n", harness.c_str());
  } else {
    std::sort(times.begin(), times.end());
    std::printf("start-up to first frame: median %.1f ms, min %.1f, max %.1f over %zu runs (goal < 300 ms)\n",
                times[times.size() / 2], times.front(), times.back(), times.size());
  }
  const double idle = IdlePercent(gui, display, seconds);
  if (idle < 0) {
    std::printf("idle CPU: not measured (is %s built?)\n", gui.c_str());
  } else {
    std::printf("idle CPU of the open window: %.1f %% of one core over %d s (goal < 5 %%)\n", idle, seconds);
  }
  if (!job_folder.empty() && !JobMemory(harness, display, job_folder, tier)) {
    std::printf("memory around a job: not measured (is %s built?)\n", harness.c_str());
  }
  Stop(xvfb);
  return 0;
}
