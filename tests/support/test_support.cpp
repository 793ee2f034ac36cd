// Shared test helpers live beside this file; see test_support.hpp.
#include "support/test_support.hpp"
