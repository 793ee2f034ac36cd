// Helpers for the recovery tests: archives with a record appended.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "engine/recovery/recovery_record.hpp"

namespace kzel::test {

// The archive bytes followed by a record of `percent`.
inline MemoryArchive ArchiveWithRecord(const std::vector<uint8_t>& archive, unsigned percent) {
  MemoryArchive file(archive);
  std::string error;
  EXPECT_TRUE(AppendRecoveryRecord(file, percent, &error)) << error;
  return file;
}

}  // namespace kzel::test
