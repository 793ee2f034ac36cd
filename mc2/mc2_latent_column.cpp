// \file
// \brief DecodeFloatColumn: the latent columns of a class.
//
// Kind 0: run-length integers ("len", "val") into int_latents.  Kind 2: for
// every row of a decimal column, the binary32 values near it that print back
// as that decimal; rank streams pick one ("rank1".."rank8"), exceptions
// ("exc.rows", "exc.bits") repair the rest.  Any other kind: run-length
// doubles truncated to their top 44 bits ("len", "q") into real_latents.
// Everything goes through the soft float, so every machine rebuilds the
// same bits.
#include <algorithm>
#include <bit>
#include <string>

#include "mc2/mc2_decimal.hpp"
#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_number_text.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_column.hpp"

namespace mc2 {

namespace {

constexpr int64_t kMaxWindow = 160;
constexpr uint32_t kLargestFinite32 = 0x7F7FFFFF;

CheckedVector<long> Read(TokenContext& ctx, std::string_view name) {
  CheckedVector<long> values;
  DecodeStreams(values, *ctx.reader, name);
  return values;
}

// Fills rows run by run; the run values come from `values` (one per run,
// checked for every run when `every_run_has_a_value`, else only for runs
// that write rows).
template <typename T, typename F>
void FillRuns(const CheckedVector<long>& lengths, const CheckedVector<long>& values, bool every_run_has_a_value,
              uint64_t rows, CheckedVector<T>& out, F&& convert) {
  out.assign(rows, 0);
  uint64_t position = 0;
  for (size_t j = 0; j < lengths.size(); ++j) {
    if (every_run_has_a_value) (void)values[j];
    if (lengths[j] <= 0) continue;
    const uint64_t run = static_cast<uint64_t>(lengths[j]);
    if (run > rows - position) RaiseIndexOutOfRange();
    std::fill_n(out.begin() + static_cast<ptrdiff_t>(position), run, convert(values[j]));
    position += run;
  }
}

// The binary32 candidates of kind 2, one row at a time.
class Binary32Candidates {
 public:
  Binary32Candidates(const CheckedVector<long>& source, int32_t decimals, bool half_up)
      : decimals_(decimals), half_up_(half_up), scale_(Int64ToDoubleExact(WrapPow10(decimals))) {
    window_ = WindowFor(source);
  }

  int64_t Window() const { return window_; }

  // Calls visit(R) for every candidate of the decimal `value`, ascending.
  template <typename F>
  void Each(int64_t value, F&& visit) const {
    const uint64_t quotient = Sf64Div(value == 0 ? 0 : Int64ToDoubleExact(value), scale_);
    const int32_t nearest = value == 0 ? 0 : static_cast<int32_t>(Sf64ToF32(quotient));
    int64_t previous = -1;
    for (int64_t i = -window_; i <= window_; ++i) {
      const int64_t c = std::clamp<int64_t>(static_cast<int64_t>(nearest) + i, 0, kLargestFinite32);
      if (c == previous) continue;
      previous = c;
      const uint64_t r = Sf32ToF64(static_cast<uint32_t>(c));
      int64_t scaled;
      if (MulPow10Exact(r, decimals_, half_up_, &scaled) && scaled == value) visit(r);
    }
  }

  uint64_t Count(int64_t value) const {
    uint64_t n = 0;
    Each(value, [&](uint64_t) { ++n; });
    return n;
  }

  uint64_t Pick(int64_t value, uint64_t position) const {
    uint64_t n = 0, found = kF64CanonicalNaN;
    Each(value, [&](uint64_t r) {
      if (n++ == position) found = r;
    });
    return found;
  }

 private:
  static int64_t WrapPow10(int32_t decimals) {
    int64_t p = 1;
    for (int32_t k = 0; k < decimals; ++k) p *= 10;
    return p;
  }

  // The half-width of the search: enough binary32 steps to cover half a
  // decimal unit around the smallest positive value, plus 3, at most 160.
  int64_t WindowFor(const CheckedVector<long>& source) const {
    int64_t smallest = 0;
    for (long v : source) {
      if (v > 0 && (smallest == 0 || v < smallest)) smallest = v;
    }
    const uint64_t x0 = smallest > 0 ? Sf64Div(Int64ToDoubleExact(smallest), scale_) : F64Bits(1.0);
    const uint32_t f = Sf64ToF32(x0);
    const uint32_t next = f == 0 ? 1 : f + 1;
    const uint64_t ulp = Sf64Add(Sf32ToF64(next), Sf32ToF64(f) ^ kF64Sign);
    char text[24] = "1e-";
    char* end = WriteDecimalPadded(text + 3, static_cast<uint64_t>(decimals_), 1);
    uint64_t tenth_power;
    ParseDouble(text, end, &tenth_power);
    const uint64_t half = Sf64Mul(F64Bits(0.5), tenth_power);
    const uint64_t ratio = Sf64Div(half, ulp);
    const uint64_t k =
        Sf64Add(Sf64Floor(ratio) == ratio ? ratio : Sf64Add(Sf64Floor(ratio), F64Bits(1.0)), F64Bits(3.0));
    if (F64IsNan(k) || F64Value(k) >= static_cast<double>(kMaxWindow)) return kMaxWindow;
    if (F64Value(k) < 1.0) return 0;
    return Sf64ToInt64(Sf64Floor(k));
  }

  int32_t decimals_;
  bool half_up_;
  uint64_t scale_;
  int64_t window_;
};

int RankClass(uint64_t count) {
  if (count <= 1) return 0;
  return std::min(8, static_cast<int>(std::bit_width(count - 1)));
}

void DecodeBinary32Latent(TokenContext& ctx, const TokenClass& program_class, size_t cls, size_t latent,
                          uint64_t rows) {
  const LatentParam& param = program_class.latent_params[latent];
  if (param.decimals < 0 || param.decimals > 18) RaiseRuntimeError("bad latent decimals");
  const CheckedVector<long>& source = ctx.values[cls][static_cast<size_t>(static_cast<int64_t>(param.source))];
  if (source.size() < rows) RaiseIndexOutOfRange();
  const Binary32Candidates candidates(source, param.decimals, param.param == 1);
  // Two passes keep the memory at O(rows): count the candidates of every
  // row now, pick the ranked one afterwards.
  CheckedVector<uint64_t> counts(rows);
  CheckedVector<uint8_t> classes(rows);
  bool class_present[9] = {};
  for (uint64_t r = 0; r < rows; ++r) {
    counts[r] = candidates.Count(source[r]);
    classes[r] = static_cast<uint8_t>(RankClass(counts[r]));
    class_present[classes[r]] = true;
  }
  CheckedVector<long> ranks(rows, 0);
  for (int c = 1; c <= 8; ++c) {
    if (!class_present[c]) continue;
    const CheckedVector<long> stream = Read(ctx, "rank" + std::to_string(c));
    size_t next = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      if (classes[r] == c) ranks[r] = stream[next++];
    }
  }
  CheckedVector<unsigned long>& out = ctx.real_latents[cls][latent];
  out.assign(rows, kF64CanonicalNaN);
  const int64_t cap = 2 * candidates.Window();
  for (uint64_t r = 0; r < rows; ++r) {
    const int64_t position = std::min<int64_t>(ranks[r], cap);
    if (position >= 0 && static_cast<uint64_t>(position) < counts[r]) {
      out[r] = candidates.Pick(source[r], static_cast<uint64_t>(position));
    }
  }
  const CheckedVector<long> gaps = Read(ctx, "exc.rows");
  const CheckedVector<long> patterns = Read(ctx, "exc.bits");
  int64_t row = 0;
  for (size_t i = 0; i < gaps.size(); ++i) {
    row = Wadd(row, gaps[i]);
    out[static_cast<uint64_t>(row)] = Sf32ToF64(static_cast<uint32_t>(patterns[i]));
  }
}

}  // namespace

void DecodeFloatColumn(TokenContext& ctx, size_t cls, size_t latent, uint64_t rows) {
  if (ctx.class_program == nullptr || ctx.reader == nullptr) RaiseRuntimeError("no stream reader");
  StreamScope scope(*ctx.reader, "lat." + std::to_string(latent));
  const TokenClass& program_class = ctx.class_program->classes[cls];
  const int32_t kind = program_class.latent_kinds[latent];
  if (kind == kLatentBinary32) return DecodeBinary32Latent(ctx, program_class, cls, latent, rows);
  const CheckedVector<long> lengths = Read(ctx, "len");
  if (kind == kLatentIntegers) {
    const CheckedVector<long> values = Read(ctx, "val");
    FillRuns(lengths, values, false, rows, ctx.int_latents[cls][latent], [](long v) { return v; });
  } else {
    const CheckedVector<long> q = Read(ctx, "q");
    FillRuns(lengths, q, true, rows, ctx.real_latents[cls][latent],
             [](long v) { return static_cast<unsigned long>(v) << 20; });
  }
}

}  // namespace mc2
