// Where the tests' committed fixtures live: the checkout's tests/ folder.
// The path is compiled into one support file alone, so that the objects of
// every other test are the same wherever the checkout lies (a compiler
// cache hits from a clone elsewhere).
#pragma once

namespace kzel::test {

const char* TestDataDir();

}  // namespace kzel::test

#define KZEL_TEST_DATA (::kzel::test::TestDataDir())
