// \file
// \brief Processor and memory probing: see machine_probe.hpp.
#include "base/machine_probe.hpp"

#include <sched.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace kzel {
namespace {

constexpr int kMaxCpus = 1024;  // the 128-byte affinity mask

bool ReadAffinity(std::vector<int>* cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process 0 means the calling thread, so the mask read is that thread's own.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (int i = 0; i < kMaxCpus; ++i)
    if (CPU_ISSET(i, &set)) cpus->push_back(i);
  return true;
}

// Reads one integer from a file; false when it cannot.
bool ReadInt(const std::string& path, long long* value) {
  std::ifstream in(path);
  return static_cast<bool>(in >> *value);
}

std::string CpuFile(const std::string& sys, int cpu, const char* leaf) {
  return sys + "/devices/system/cpu/cpu" + std::to_string(cpu) + "/" + leaf;
}

// Reads a non-negative decimal number at s[*i]; false when no digit.
bool ReadNumber(const std::string& s, size_t* i, long long* value) {
  const size_t start = *i;
  long long v = 0;
  while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9') {
    // The cap of 2^40 keeps a long run of digits from overflowing, while the loop still consumes
    // every digit.
    v = std::min<long long>(v * 10 + (s[*i] - '0'), 1ll << 40);
    ++*i;
  }
  *value = v;
  return *i > start;
}

}  // namespace

int UsableCpuCount() {
  std::vector<int> cpus;
  // An unreadable mask falls back to the system's own processor count, and the result is at least
  // 1.
  if (ReadAffinity(&cpus) && !cpus.empty()) return static_cast<int>(cpus.size());
  return std::max(1, get_nprocs());
}

// Entries are appended as they are parsed, so after a false result cpus may already hold those
// before the bad one. "0-3,8" appends 0, 1, 2, 3 and 8.
bool ParseCpuList(const std::string& path, std::vector<int>* cpus) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  size_t i = 0;
  size_t added = 0;
  for (;;) {
    long long a = 0, b = 0;
    if (!ReadNumber(line, &i, &a)) return false;
    b = a;
    if (i < line.size() && line[i] == '-') {
      ++i;
      if (!ReadNumber(line, &i, &b) || b < a) return false;
    }
    // Clipping the upper end bounds the loop whatever the file says: "1020-2000" appends only 1020
    // to 1023.
    for (long long c = a; c <= std::min<long long>(b, kMaxCpus - 1); ++c, ++added)
      cpus->push_back(static_cast<int>(c));
    // A comma continues the list only when something follows it; a trailing comma or any other
    // character ends the parse.
    if (i + 1 < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    return added > 0;
  }
}

namespace probe {

uint64_t AvailableMemoryFrom(const std::string& meminfo_path) {
  std::ifstream in(meminfo_path);
  std::string key, unit;
  unsigned long long value = 0;
  // Fields are taken in threes (name, number, unit). A line without a unit puts them out of step,
  // so the wanted line must come before any such line.
  while (in >> key >> value >> unit)
    if (key == "MemAvailable:") return static_cast<uint64_t>(value) << 10;
  // Zero stands for unknown; DefaultMemoryBudgetFor turns it into a fixed budget.
  return 0;
}

// The separate core and atom lists decide when both parse; otherwise the per-processor capacities
// do. *reason is written exactly when the returned list is empty.
std::vector<int> PerformanceCores(const std::string& sys, const std::vector<int>& allowed,
                                  std::string* reason) {
  std::vector<int> fast;
  bool hybrid = false;
  std::vector<int> core_list, atom_list;
  if (ParseCpuList(sys + "/devices/cpu_core/cpus", &core_list) &&
      ParseCpuList(sys + "/devices/cpu_atom/cpus", &atom_list)) {
    hybrid = true;
    for (int c : core_list)
      if (std::find(allowed.begin(), allowed.end(), c) != allowed.end()) fast.push_back(c);
  } else {
    // Capacities: the performance cores have at least 3/4 of the largest.
    std::vector<long long> capacity;
    for (int c : allowed) {
      long long v = 0;
      // The comparison needs every allowed processor's capacity, so one missing value discards
      // them all and the processor counts as not hybrid.
      if (!ReadInt(CpuFile(sys, c, "cpu_capacity"), &v) || v <= 0) {
        capacity.clear();
        break;
      }
      capacity.push_back(v);
    }
    if (!capacity.empty()) {
      const long long largest = *std::max_element(capacity.begin(), capacity.end());
      // In whole numbers, with a largest capacity of 1024, 768 passes (3072 >= 3072) and 767 does
      // not.
      for (size_t k = 0; k < allowed.size(); ++k)
        if (capacity[k] * 4 >= largest * 3) fast.push_back(allowed[k]);
      hybrid = fast.size() < allowed.size();
    }
  }
  // This test must come first: without capacities fast is empty too, and the next branch would
  // give the wrong reason.
  if (!hybrid) *reason = "one kind of core listed";
  else if (fast.empty()) *reason = "no performance core among those allowed";
  else if (fast.size() == allowed.size()) *reason = "performance cores only already";
  else return fast;
  return {};
}

// Divides the allowed processors by the distinct cores they sit on, rounded to nearest: 16
// processors on 10 cores give (16 + 5) / 10 = 2, and 12 on 10 give 1. An unreadable core number
// gives 1 at once.
int ThreadsPerCore(const std::string& sys, const std::vector<int>& allowed) {
  std::vector<long long> keys;
  for (int c : allowed) {
    long long core = 0, package = 0;
    if (!ReadInt(CpuFile(sys, c, "topology/core_id"), &core) || core < 0) return 1;
    if (!ReadInt(CpuFile(sys, c, "topology/physical_package_id"), &package) || package < 0) package = 0;
    // Core numbers can repeat in another package, so the package is part of the key.
    keys.push_back(package * 65536 + core % 65536);
  }
  const long long p = static_cast<long long>(keys.size());
  // std::unique merges only neighbours, so equal keys must be brought together first.
  std::sort(keys.begin(), keys.end());
  const long long c = std::unique(keys.begin(), keys.end()) - keys.begin();
  if (c == 0) return 1;
  return std::max<int>(1, static_cast<int>((p + c / 2) / c));
}

}  // namespace probe

uint64_t AvailableMemory() { return probe::AvailableMemoryFrom("/proc/meminfo"); }

std::string UsePerformanceCores(bool restrict_to_performance) {
  if (!restrict_to_performance) return "cores: all (-allcores)";
  std::vector<int> allowed;
  if (!ReadAffinity(&allowed)) return "cores: all (affinity unreadable)";
  const int n = static_cast<int>(allowed.size());
  std::string reason;
  const std::vector<int> fast = probe::PerformanceCores("/sys", allowed, &reason);
  char text[128];
  if (fast.empty()) {
    std::snprintf(text, sizeof text, "cores: all %d (%s)", n, reason.c_str());
    return text;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : fast) CPU_SET(c, &set);
  // This changes the calling thread only, and threads it starts later inherit the mask; call it
  // before starting workers.
  if (sched_setaffinity(0, sizeof set, &set) != 0) return "cores: all (affinity refused)";
  std::snprintf(text, sizeof text, "cores: %d performance of %d", static_cast<int>(fast.size()), n);
  return text;
}

int CpuTopology() {
  std::vector<int> allowed;
  if (!ReadAffinity(&allowed)) return 1;
  return probe::ThreadsPerCore("/sys", allowed);
}

int PhysicalCoreCount() {
  // Holds the result of CpuTopology, which is hardware threads per core, from the first call on;
  // later affinity changes do not show.
  static const int value = CpuTopology();
  return value;
}

}  // namespace kzel
