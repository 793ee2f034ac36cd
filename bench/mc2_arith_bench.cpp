// \file
// \brief MC2's deterministic arithmetic and exact decimal conversion against
// the exact oracles the machine and the C and C++ libraries provide, over
// many more patterns than the tests run, with the speed of each routine.
//
//   kzel_mc2_arith_bench [--count N] [--threads T] [sweep...]
//
// Sweeps: widen (every one of the 2^32 binary32 patterns widened), narrow,
// add, mul, div, sqrt (N random binary64 patterns each against the
// machine's IEEE operations), shortest (binary64 and binary32 shortest text
// against std::to_chars), general (%g at every precision against
// snprintf), parse (binary64 and binary32 parsing against strtod and
// strtof).  Default: every sweep, N = 10^8 per sweep, 2 threads.  Prints
// mismatches (the first few in full) and nanoseconds per operation; exits
// 1 when any sweep found a mismatch.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mc2/mc2_decimal.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace {

using mc2::F64Bits;
using mc2::F64Value;

// main calls run from several threads at once on the same object, so a sweep must keep its
// generator, counters and buffers local to the call. In the random sweeps begin and end only set
// how many patterns are drawn, and the seed decides which ones. In widen the index is itself the
// pattern.
struct Sweep {
  const char* name;
  // Checks patterns [begin, end) of the sweep; returns the mismatches.
  std::function<uint64_t(uint64_t begin, uint64_t end, uint64_t seed)> run;
  // Makes main ignore --count and cover all 2^32 indices.
  bool exhaustive32 = false;
};

// Shared by all threads and all sweeps, so the limit on printed details holds for the whole run.
// Mismatches past it are still counted by each sweep.
std::atomic<int> reported{0};

void report(const char* sweep, const std::string& detail) {
  // fetch_add returns the value before the addition, so two threads can't both claim the same one
  // of the 20 places.
  if (reported.fetch_add(1) < 20) std::printf("  mismatch in %s: %s\n", sweep, detail.c_str());
}

// Random binary64 patterns, half of them with exponents near the edges.
uint64_t pattern(std::mt19937_64& rng) {
  // The low two bits of r choose the case and the bits from 8 up choose the exponent, so the two
  // choices don't overlap. Sign and fraction come from a fresh draw.
  const uint64_t r = rng();
  switch (r & 3) {
    case 0: return rng();
    // The mask keeps the sign and the 52 fraction bits and clears the exponent field, which then
    // becomes 0 to 63.
    case 1: return (rng() & 0x800FFFFFFFFFFFFFull) | ((r >> 8) % 64) << 52;  // subnormals, small normals
    // The exponent field is 1983 to 2046, the top finite binades. 2047 is left out, so infinities
    // and NaNs come only from case 0.
    case 2: return (rng() & 0x800FFFFFFFFFFFFFull) | (2047 - 1 - (r >> 8) % 64) << 52;
    // Fields 960 to 1087, less the bias of 1023, give magnitudes from 2^-63 up to just under 2^65,
    // where operands are close enough for sums to need alignment and rounding.
    default: return (rng() & 0x800FFFFFFFFFFFFFull) | (960 + (r >> 8) % 128) << 52;
  }
}

// The NaN the soft routines must return: the first operand's if it is one, else the second's, with
// the quiet bit set and the payload kept, else the default NaN, as for 0/0. The machine's own NaN
// bits can't serve as the oracle because processors differ in sign and in which operand they pass
// on.
uint64_t expected_nan(uint64_t a, uint64_t b) {
  if (mc2::F64IsNan(a)) return a | mc2::kF64QuietBit;
  if (mc2::F64IsNan(b)) return b | mc2::kF64QuietBit;
  return mc2::kF64DefaultNaN;
}

// unary: the operation takes its first operand only (sqrt).
template <typename Soft, typename Hard>
uint64_t binary_sweep(const char* name, uint64_t begin, uint64_t end, uint64_t seed, Soft soft, Hard hard,
                      bool unary = false) {
  std::mt19937_64 rng(seed);
  uint64_t bad = 0;
  for (uint64_t i = begin; i < end; ++i) {
    const uint64_t a = pattern(rng);
    // One second operand in four is the first with some of its low 28 bits flipped. Sign, exponent
    // and the top 24 fraction bits then agree, which independent draws would almost never give.
    // For a unary operation b equals a, so expected_nan sees just the one operand.
    const uint64_t b = unary ? a : rng() % 4 == 0 ? (a ^ (rng() & 0xFFFFFFF)) : pattern(rng);
    const uint64_t want = F64Bits(hard(F64Value(a), F64Value(b)));
    const uint64_t got = soft(a, b);
    // Bits are compared, not values, so a zero of the wrong sign is a mismatch. Only when the
    // machine's result is a NaN does expected_nan replace it.
    if (got != (mc2::F64IsNan(want) ? expected_nan(a, b) : want)) {
      ++bad;
      char text[96];
      std::snprintf(text, sizeof text, "%016llx %016llx -> %016llx", static_cast<unsigned long long>(a),
                    static_cast<unsigned long long>(b), static_cast<unsigned long long>(got));
      report(name, text);
    }
  }
  return bad;
}

// The sweeps in the order main runs them. The names are what the command line is matched against.
std::vector<Sweep> sweeps() {
  std::vector<Sweep> all;
  all.push_back({"widen",
                 [](uint64_t begin, uint64_t end, uint64_t) {
                   uint64_t bad = 0;
                   // The counter has 64 bits because end reaches 2^32, which a 32-bit counter
                   // could never equal.
                   for (uint64_t p = begin; p < end; ++p) {
                     const uint32_t s = static_cast<uint32_t>(p);
                     float f;
                     std::memcpy(&f, &s, 4);
                     if (mc2::Sf32ToF64(s) != F64Bits(static_cast<double>(f))) {
                       ++bad;
                       report("widen", std::to_string(s));
                     }
                   }
                   return bad;
                 },
                 true});
  all.push_back({"narrow", [](uint64_t begin, uint64_t end, uint64_t seed) {
                   std::mt19937_64 rng(seed);
                   uint64_t bad = 0;
                   for (uint64_t i = begin; i < end; ++i) {
                     const uint64_t a = pattern(rng);
                     // NaNs are passed over without a check, yet they stay in the pattern count
                     // and the time per pattern that main prints.
                     if (mc2::F64IsNan(a)) continue;
                     const float f = static_cast<float>(F64Value(a));
                     uint32_t want;
                     std::memcpy(&want, &f, 4);
                     if (mc2::Sf64ToF32(a) != want) {
                       ++bad;
                       report("narrow", std::to_string(a));
                     }
                   }
                   return bad;
                 }});
  all.push_back({"add", [](uint64_t b, uint64_t e, uint64_t s) {
                   return binary_sweep("add", b, e, s, mc2::Sf64Add, [](double x, double y) { return x + y; });
                 }});
  all.push_back({"mul", [](uint64_t b, uint64_t e, uint64_t s) {
                   return binary_sweep("mul", b, e, s, mc2::Sf64Mul, [](double x, double y) { return x * y; });
                 }});
  all.push_back({"div", [](uint64_t b, uint64_t e, uint64_t s) {
                   return binary_sweep("div", b, e, s, mc2::Sf64Div, [](double x, double y) { return x / y; });
                 }});
  all.push_back({"sqrt", [](uint64_t b, uint64_t e, uint64_t s) {
                   return binary_sweep(
                       "sqrt", b, e, s, [](uint64_t x, uint64_t) { return mc2::Sf64Sqrt(x); },
                       [](double x, double) { return std::sqrt(x); }, true);
                 }});
  all.push_back({"shortest", [](uint64_t begin, uint64_t end, uint64_t seed) {
                   std::mt19937_64 rng(seed);
                   uint64_t bad = 0;
                   // Each buffer is split in two: binary64 text from 0, binary32 text from 32. The
                   // longest shortest binary64 text, such as -2.2250738585072014e-308, has 24
                   // characters and stays clear of the second half.
                   char got[64], want[64];
                   for (uint64_t i = begin; i < end; ++i) {
                     const uint64_t a = pattern(rng);
                     char* g = mc2::PrintF64Shortest(got, a);
                     char* w = std::to_chars(want, want + 64, F64Value(a)).ptr;
                     const uint32_t s = static_cast<uint32_t>(rng());
                     float f;
                     std::memcpy(&f, &s, 4);
                     char* g32 = mc2::PrintF32Shortest(got + 32, s);
                     char* w32 = std::to_chars(want + 32, want + 64, f).ptr;
                     // No terminator is relied on, so the texts are built from start and end
                     // pointers. NaNs are not skipped, so their spelling must match the library's
                     // too. A pattern wrong in both widths counts once.
                     if (std::string(got, g) != std::string(want, w) ||
                         std::string(got + 32, g32) != std::string(want + 32, w32)) {
                       ++bad;
                       report("shortest", std::to_string(a) + " / " + std::to_string(s));
                     }
                   }
                   return bad;
                 }});
  all.push_back({"typical", [](uint64_t begin, uint64_t end, uint64_t seed) {
                   // Values as tables hold them: a few significant digits,
                   // magnitudes 1e-6 to 1e9; shortest text and parsing back.
                   std::mt19937_64 rng(seed);
                   uint64_t bad = 0;
                   char got[64], want[64];
                   for (uint64_t i = begin; i < end; ++i) {
                     // An integer below 10^7 times a power of ten from -12 to 3, so zero is
                     // possible and the largest value is 9999999000. The product is rounded, so
                     // its shortest text can be longer than seven digits.
                     const double x = static_cast<double>(rng() % 10000000) * std::pow(10.0, static_cast<int>(rng() % 16) - 12);
                     char* g = mc2::PrintF64Shortest(got, F64Bits(x));
                     char* w = std::to_chars(want, want + 64, x).ptr;
                     uint64_t back;
                     mc2::ParseDouble(got, g, &back);
                     if (std::string(got, g) != std::string(want, w) || back != F64Bits(x)) {
                       ++bad;
                       report("typical", std::string(want, w));
                     }
                   }
                   return bad;
                 }});
  all.push_back({"general", [](uint64_t begin, uint64_t end, uint64_t seed) {
                   std::mt19937_64 rng(seed);
                   uint64_t bad = 0;
                   char got[64], want[64];
                   for (uint64_t i = begin; i < end; ++i) {
                     const uint64_t a = pattern(rng);
                     if (mc2::F64IsNan(a)) continue;
                     // Precision cycles through 1 to 17 with the pattern index. 17 significant
                     // digits are enough to tell any two binary64 values apart.
                     const int p = 1 + static_cast<int>(i % 17);
                     char* g = mc2::PrintDoubleG(got, a, p);
                     std::snprintf(want, sizeof want, "%.*g", p, F64Value(a));
                     if (std::string(got, g) != want) {
                       ++bad;
                       report("general", std::string(want) + " at " + std::to_string(p));
                     }
                   }
                   return bad;
                 }});
  all.push_back({"parse", [](uint64_t begin, uint64_t end, uint64_t seed) {
                   std::mt19937_64 rng(seed);
                   uint64_t bad = 0;
                   char text[64];
                   for (uint64_t i = begin; i < end; ++i) {
                     const uint64_t a = pattern(rng);
                     if (mc2::F64IsSpecial(a)) continue;
                     // A double's digits with one digit more or less: values
                     // near and exactly between doubles.
                     const int digits = 15 + static_cast<int>(rng() % 5);
                     // The precision counts digits after the point, so 15 to 19 means 16 to 20
                     // significant digits. The limit of 63 keeps one byte for the terminator.
                     char* e = std::to_chars(text, text + 63, F64Value(a), std::chars_format::scientific, digits).ptr;
                     *e = '\0';  // strtod reads up to a terminator
                     char* end_d = nullptr;
                     const double want = std::strtod(text, &end_d);
                     uint64_t got;
                     const mc2::ParseResult r = mc2::ParseDouble(text, e, &got);
                     // Both parsers must stop at the same character. On success the bits must
                     // agree; an error is accepted only where strtod gave zero or infinity, so a
                     // subnormal result must parse without one.
                     const bool ok_d =
                         r.end == end_d && (r.ec == 0 ? got == F64Bits(want) : (want == 0 || std::isinf(want)));
                     // Parsed from the text again, since narrowing the double would round twice
                     // and could differ. This overwrites end_d, so ok_d has to be computed before
                     // it.
                     const float wantf = std::strtof(text, &end_d);
                     uint32_t gotf;
                     const mc2::ParseResult rf = mc2::ParseFloat(text, e, &gotf);
                     uint32_t wantf_bits;
                     std::memcpy(&wantf_bits, &wantf, 4);
                     const bool ok_f = rf.end == end_d && (rf.ec == 0 ? gotf == wantf_bits
                                                                      : (wantf == 0 || std::isinf(wantf)));
                     if (!ok_d || !ok_f) {
                       ++bad;
                       report("parse", std::string(text, e));
                     }
                   }
                   return bad;
                 }});
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 100000000;
  unsigned threads = 2;
  std::vector<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      count = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--threads" && i + 1 < argc) {
      // At least one thread, also for zero, negative or unreadable input, because the ranges below
      // divide by this number.
      threads = static_cast<unsigned>(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
    } else {
      // Anything that isn't an option followed by its value is taken as a sweep name.
      chosen.push_back(arg);
    }
  }
  uint64_t total_bad = 0;
  for (const Sweep& sweep : sweeps()) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), sweep.name) == chosen.end()) continue;
    const uint64_t n = sweep.exhaustive32 ? (uint64_t{1} << 32) : count;
    std::atomic<uint64_t> bad{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      // t is captured by value because the loop changes it while workers run. The rest is captured
      // by reference, which holds because the workers are joined before bad and sweep go out of
      // scope.
      workers.emplace_back([&, t] {
        // The last thread takes the remainder: 10 patterns on 3 threads give 0 to 3, 3 to 6 and 6
        // to 10.
        const uint64_t begin = n / threads * t, end = t + 1 == threads ? n : n / threads * (t + 1);
        // Seeds depend only on the thread's index, so a run repeats with the same count and
        // threads, and add, mul and div see the same operands. Another thread count draws other
        // patterns.
        bad += sweep.run(begin, end, 0x9E3779B97F4A7C15ull * (t + 1));
      });
    }
    for (std::thread& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Wall time times threads over patterns: 5 s on 2 threads for 10^8 patterns is 100 ns. It
    // includes drawing the patterns, the oracle and the comparison, so it is an upper figure for
    // the routine itself.
    std::printf("%-9s %14llu patterns  %8llu mismatches  %7.1f ns/pattern/thread\n", sweep.name,
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(bad.load()),
                seconds * 1e9 * threads / static_cast<double>(n));
    total_bad += bad;
  }
  return total_bad == 0 ? 0 : 1;
}
