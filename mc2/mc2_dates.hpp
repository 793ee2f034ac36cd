// \file
// \brief Calendar day numbers and the shape tests of dates and decimal
// numbers in text cells.
//
// Day 1 is 0001-01-01 of the proleptic Gregorian calendar; text years are
// 1..9999, so day numbers from text lie in 1..3652059.  Timestamps are day
// number x 86400 + seconds of the day.  Every function is pure, reads only
// the bytes it is given and allocates nothing; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mc2 {

constexpr int64_t kLastTextDay = 3652059;  ///< 9999-12-31

bool DaysFromCivil(uint64_t year, uint32_t month, int32_t day, int64_t* day_number);
// Exact inverse for every day number, negative ones included (years may be
// 0 or negative; the year saturates far outside the int32 range).
void CivilFromDays(int64_t day_number, int32_t* year, uint32_t* month, uint32_t* day);

// 1 parsed, -1 the shape fits but the date does not exist, 0 no date shape.
int ParseDateCell(std::string_view cell, int64_t* seconds);
bool IsIsoDate10(size_t length, const char* text);
bool IsDateMinute16(size_t length, const char* text);
// Both s[i] and s[i + 1] are ASCII digits (the caller keeps i + 1 inside).
bool IsDigitAt(std::string_view s, size_t i);
// End of the date, timestamp or number token at p, or p when there is none.
size_t ScanIsoDatetime(const char* text, size_t p, size_t end);

// The exact value of [+-]digits[.digits][(e|E)[+-]digits] times 10^scale.
bool ParseDecimalParts(const char* text, size_t length, int32_t scale, int64_t* value);
// Decimal places that hold the number exactly (at most 18).
bool CheckNumberShape(const char* text, size_t length, int32_t* decimals);
bool CountDecimals(size_t length, const char* text, uint64_t* fraction_digits);
bool IsCanonicalDecimal(size_t length, const char* text);
bool IsPlainDecimal(const char* text, size_t length);
bool IsMissingToken(std::string_view cell);

}  // namespace mc2
