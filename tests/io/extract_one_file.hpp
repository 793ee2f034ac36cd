// \file
// \brief Extracts one small file through a disk writer, for the tests of
// what a writer leaves and what the next one sweeps.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "io/disk/disk_writer.hpp"

namespace kzel::test {

// Extracts the file a.txt ("ab") through w, to the writer's Finish.
inline void ExtractOneFile(DiskWriter& w) {
  std::string error;
  Entry e;
  e.name = "a.txt";
  e.size = 2;
  ASSERT_TRUE(w.BeginFile(0, e, &error)) << error;
  ASSERT_TRUE(w.Write(0, reinterpret_cast<const uint8_t*>("ab"), 2, &error)) << error;
  ASSERT_TRUE(w.CloseFile(0, &error) && w.CommitFile(0, &error)) << error;
  ASSERT_TRUE(w.Finish(&error)) << error;
}

}  // namespace kzel::test
