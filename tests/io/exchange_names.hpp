// Swapping two names in one step, as a hostile local process of the same
// user would.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kzel::test {

// Swaps a and b; where the file system cannot exchange, the same swap in
// three moves (nothing runs in between here).
inline void Exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return;
  ASSERT_TRUE(errno == EINVAL || errno == ENOSYS) << std::strerror(errno);
  const std::filesystem::path aside = a.string() + ".aside";
  std::filesystem::rename(a, aside);
  std::filesystem::rename(b, a);
  std::filesystem::rename(aside, b);
}

}  // namespace kzel::test
