// \file
// \brief Decimal writers shared by every MC2 printer.  The number formats of
// a value slot are Slot's members (mc2_records.hpp, mc2_number_text.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mc2 {

// The decimal digits of n, zero-padded on the left to min_digits; returns
// the end.
char* WriteDecimalPadded(char* out, uint64_t n, int min_digits);

// v / 10^n with exactly n fraction digits (n <= 18), "-" when negative; with
// trim, trailing fraction zeros and a bare point are dropped.  Returns the
// bytes written.
size_t FormatDecimal(int64_t v, int n, bool trim, char* out);

}  // namespace mc2
