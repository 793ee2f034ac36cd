// \file
// \brief How much machine the system may use: usable processors, hardware
// threads per core, available memory, and keeping a hybrid processor's
// work on its performance cores.  Reads the affinity mask, /proc/meminfo
// and the sysfs processor tree; never fails (falls back to safe values).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzel {

int UsableCpuCount();
// Appends the processors of a kernel cpu-list file's first line ("0-3,8").
bool ParseCpuList(const std::string& path, std::vector<int>* cpus);
uint64_t AvailableMemory();
std::string UsePerformanceCores(bool restrict_to_performance);
int CpuTopology();
int PhysicalCoreCount();

// The same probes over other roots, for tests and the functions above:
// `sys` replaces "/sys", meminfo names the meminfo file, `allowed` is the
// affinity mask's processors.
namespace probe {
uint64_t AvailableMemoryFrom(const std::string& meminfo_path);
// The performance cores among `allowed`, or an empty list with the reason
// (the text after "cores: all %d (") when the processor is not hybrid or
// nothing should change.
std::vector<int> PerformanceCores(const std::string& sys, const std::vector<int>& allowed,
                                  std::string* reason);
int ThreadsPerCore(const std::string& sys, const std::vector<int>& allowed);
}  // namespace probe

}  // namespace kzel
