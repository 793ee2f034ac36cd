/*
 * Checks how the machine probes read the kernel's text files and what they answer when a file is
 * missing or odd. The tests build small imitations of /sys and /proc/meminfo in a temporary folder
 * and pass its path to the probe functions, so the results do not depend on the computer. Only a
 * few checks ask the real machine, and these mostly set lower limits.
 */
#include "base/machine_probe.hpp"

#include <gtest/gtest.h>

#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

TEST(ParseCpuList, KernelListFormat) {
  test::TempFolder tmp;
  // Text after a space and a trailing comma are tolerated, but a bad item, a reversed range or a
  // list that yields no CPU fails. 2000 is past the highest CPU number kept, 1023.
  const struct {
    std::string line;
    bool ok;
    std::vector<int> cpus;
  } cases[] = {
      {"0-3,8\n", true, {0, 1, 2, 3, 8}}, {"2-1\n", false, {}},   {"0-3,x\n", false, {}},
      {"0-3 junk\n", true, {0, 1, 2, 3}}, {"0-3,\n", true, {0, 1, 2, 3}}, {"\n", false, {}},
      {"5\n", true, {5}},                  {"2000\n", false, {}},
  };
  for (const auto& c : cases) {
    tmp.Write("list", c.line);
    std::vector<int> cpus;
    EXPECT_EQ(ParseCpuList((tmp / "list").string(), &cpus), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(cpus, c.cpus) << c.line;
    }
  }
  tmp.Write("list", "1000-2000\n");
  std::vector<int> cpus;
  ASSERT_TRUE(ParseCpuList((tmp / "list").string(), &cpus));
  // The range is cut at 1023 and not refused: 1000 to 1023 is 24 CPUs.
  EXPECT_EQ(cpus.size(), 24u);
  EXPECT_EQ(cpus.front(), 1000);
  EXPECT_EQ(cpus.back(), 1023);
  EXPECT_FALSE(ParseCpuList((tmp / "missing").string(), &cpus));
}

TEST(AvailableMemory, ReadsMemAvailableInKilobytes) {
  test::TempFolder tmp;
  tmp.Write("meminfo", "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n");
  // The file counts in units of 1024 bytes: 8000000 x 1024 = 8192000000.
  EXPECT_EQ(probe::AvailableMemoryFrom((tmp / "meminfo").string()), 8192000000ull);
  tmp.Write("meminfo", "MemTotal: 1 kB\n");
  // Without a MemAvailable line the answer is 0; MemTotal does not stand in for it.
  EXPECT_EQ(probe::AvailableMemoryFrom((tmp / "meminfo").string()), 0u);
  EXPECT_EQ(probe::AvailableMemoryFrom((tmp / "missing").string()), 0u);
  EXPECT_GT(AvailableMemory(), 0u);  // this machine has a /proc/meminfo
}

// The CPU numbers from up to but not including to, so Range(0, 8) matches the kernel's "0-7".
std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

// The position in the vector is the CPU number whose capacity file is written.
void WriteCapacities(const test::TempFolder& sys, const std::vector<int>& capacities) {
  for (size_t i = 0; i < capacities.size(); ++i)
    sys.Write("devices/system/cpu/cpu" + std::to_string(i) + "/cpu_capacity", std::to_string(capacities[i]) + "\n");
}

TEST(PerformanceCores, FromKernelCoreLists) {
  test::TempFolder sys;
  sys.Write("devices/cpu_core/cpus", "0-7\n");
  sys.Write("devices/cpu_atom/cpus", "8-15\n");
  std::string reason;
  // The answer is the listed performance cores that are also allowed. An empty answer means there
  // is nothing to narrow down, and reason then says why: none of 8 to 15 is fast, while 2 to 5 all
  // are.
  EXPECT_EQ(probe::PerformanceCores(sys.path().string(), Range(0, 16), &reason), Range(0, 8));
  EXPECT_TRUE(probe::PerformanceCores(sys.path().string(), Range(8, 16), &reason).empty());
  EXPECT_EQ(reason, "no performance core among those allowed");
  EXPECT_TRUE(probe::PerformanceCores(sys.path().string(), Range(2, 6), &reason).empty());
  EXPECT_EQ(reason, "performance cores only already");
}

TEST(PerformanceCores, FromCapacities) {
  const struct {
    std::vector<int> capacities;
    std::vector<int> fast;
    std::string reason;
  } cases[] = {
      {{1024, 1024, 1024, 1024, 400, 400, 400, 400}, {0, 1, 2, 3}, ""},
      {{1024, 768, 767, 400}, {0, 1}, ""},  // 768 x 4 = 1024 x 3 counts as fast
      {{1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}, {}, "one kind of core listed"},
      {{1024, 0, 400}, {}, "one kind of core listed"},  // unreadable scan: one kind
  };
  for (const auto& c : cases) {
    test::TempFolder sys;
    WriteCapacities(sys, c.capacities);
    std::string reason;
    const auto fast =
        probe::PerformanceCores(sys.path().string(), Range(0, static_cast<int>(c.capacities.size())), &reason);
    EXPECT_EQ(fast, c.fast);
    // The reason is compared only when no cores were chosen.
    if (fast.empty()) {
      EXPECT_EQ(reason, c.reason);
    }
  }
}

TEST(ThreadsPerCore, RoundsThreadsOverDistinctCores) {
  // 16 threads on 8 cores give 2; 12 on 8 give 1.5, which rounds up to 2.
  const struct {
    int processors;
    int cores;
    int expected;
  } cases[] = {{16, 8, 2}, {12, 8, 2}, {8, 8, 1}, {1, 1, 1}};
  for (const auto& c : cases) {
    test::TempFolder sys;
    for (int i = 0; i < c.processors; ++i) {
      const std::string dir = "devices/system/cpu/cpu" + std::to_string(i) + "/topology/";
      // Threads with equal core and package numbers share a core. With 12 processors and 8 cores,
      // CPUs 8 to 11 join cores 0 to 3.
      sys.Write(dir + "core_id", std::to_string(i % c.cores) + "\n");
      sys.Write(dir + "physical_package_id", "0\n");
    }
    EXPECT_EQ(probe::ThreadsPerCore(sys.path().string(), Range(0, c.processors)), c.expected);
  }
  test::TempFolder empty;
  EXPECT_EQ(probe::ThreadsPerCore(empty.path().string(), Range(0, 4)), 1);  // unreadable: 1
}

TEST(UsableCpuCount, CountsTheAffinityMask) {
  // The true counts depend on the computer running the test, so only a minimum of 1 can be
  // expected.
  EXPECT_GE(UsableCpuCount(), 1);
  EXPECT_GE(PhysicalCoreCount(), 1);
  EXPECT_EQ(UsePerformanceCores(false), "cores: all (-allcores)");
}

}  // namespace
}  // namespace kzel
