// Committed reference bytes of the region kinds' writers: a test compares
// what a writer gives now with the file kept in tests/mc2/kinds/data/, so
// written bodies and blocks never change unnoticed.  With
// KZEL_MC2_WRITE_KIND_FIXTURES set the files are written instead.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/mc2_stream_writer.hpp"
#include "support/test_data.hpp"

namespace mc2test {

inline std::filesystem::path kind_fixture(const std::string& name) {
  return std::filesystem::path(KZEL_TEST_DATA) / "mc2" / "kinds" / "data" / name;
}

// The committed bytes of `name`, after writing `now` there when asked to.
inline Bytes committed_bytes(const std::string& name, const Bytes& now) {
  const std::filesystem::path path = kind_fixture(name);
  if (std::getenv("KZEL_MC2_WRITE_KIND_FIXTURES") != nullptr) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(now.data()), static_cast<std::streamsize>(now.size()));
  }
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mc2test
