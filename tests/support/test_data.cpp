/*
 * Returns the fixture folder from a macro fixed at build time.
 */
#include "support/test_data.hpp"

namespace kzel::test {

const char* TestDataDir() { return KZEL_TEST_DATA_DIR; }

}  // namespace kzel::test
