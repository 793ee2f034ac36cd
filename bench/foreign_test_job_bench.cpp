// \file
// \brief What the test job costs over foreign archives given by name (a
// chain of many archives end to end, a small stream that expands far past
// an archive's end): its wall time and its outcome, one line per file.
//
//   kzel_foreign_test_job_bench FILE...
#include <cstdio>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  const std::string no_password;
  for (int k = 1; k < argc; ++k) {
    kzel::NullWriter nothing;
    std::vector<kzel::Entry> entries;
    kzel::ForeignReport report;
    std::string error;
    const double start = kzel::bench::Now();
    const bool ok = kzel::ReadForeignArchive({argv[k], &no_password}, nothing,
                                             {.entries = &entries, .report = &report, .error = &error});
    // A job that ended with warnings is no plain "OK": their count shows.
    const std::string outcome =
        !ok ? error : report.warnings.empty() ? "OK" : "OK, " + std::to_string(report.warnings.size()) + " warnings";
    std::printf("%-24s %8.2f s  %zu members  %s\n", argv[k], kzel::bench::Now() - start, entries.size(),
                outcome.c_str());
    std::fflush(stdout);
  }
  return 0;
}
