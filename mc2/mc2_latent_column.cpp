// \file
// \brief decode_float_column: the latent columns of a class.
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

namespace m2 {

namespace {

constexpr int64_t kMaxWindow = 160;
constexpr uint32_t kLargestFinite32 = 0x7F7FFFFF;

mcvec<long> read(TokenContext& ctx, std::string_view name) {
  mcvec<long> values;
  decode_streams(values, *ctx.reader, name);
  return values;
}

// Fills rows run by run; the run values come from `values` (one per run,
// checked for every run when `every_run_has_a_value`, else only for runs
// that write rows).
template <typename T, typename F>
void fill_runs(const mcvec<long>& lengths, const mcvec<long>& values, bool every_run_has_a_value,
               uint64_t rows, mcvec<T>& out, F&& convert) {
  out.assign(rows, 0);
  uint64_t position = 0;
  for (size_t j = 0; j < lengths.size(); ++j) {
    if (every_run_has_a_value) (void)values[j];
    if (lengths[j] <= 0) continue;
    const uint64_t run = static_cast<uint64_t>(lengths[j]);
    if (run > rows - position) raise_index_out_of_range();
    std::fill_n(out.begin() + static_cast<ptrdiff_t>(position), run, convert(values[j]));
    position += run;
  }
}

// The binary32 candidates of kind 2, one row at a time.
class Binary32Candidates {
 public:
  Binary32Candidates(const mcvec<long>& source, int32_t decimals, bool half_up)
      : decimals_(decimals), half_up_(half_up), scale_(int64_to_double_exact(wrap_pow10(decimals))) {
    window_ = window_for(source);
  }

  int64_t window() const { return window_; }

  // Calls visit(R) for every candidate of the decimal `value`, ascending.
  template <typename F>
  void each(int64_t value, F&& visit) const {
    const uint64_t quotient = sf64_div(value == 0 ? 0 : int64_to_double_exact(value), scale_);
    const int32_t nearest = value == 0 ? 0 : static_cast<int32_t>(sf64_to_f32(quotient));
    int64_t previous = -1;
    for (int64_t i = -window_; i <= window_; ++i) {
      const int64_t c = std::clamp<int64_t>(static_cast<int64_t>(nearest) + i, 0, kLargestFinite32);
      if (c == previous) continue;
      previous = c;
      const uint64_t r = sf32_to_f64(static_cast<uint32_t>(c));
      int64_t scaled;
      if (mul_pow10_exact(r, decimals_, half_up_, &scaled) && scaled == value) visit(r);
    }
  }

  uint64_t count(int64_t value) const {
    uint64_t n = 0;
    each(value, [&](uint64_t) { ++n; });
    return n;
  }

  uint64_t pick(int64_t value, uint64_t position) const {
    uint64_t n = 0, found = kF64CanonicalNaN;
    each(value, [&](uint64_t r) {
      if (n++ == position) found = r;
    });
    return found;
  }

 private:
  static int64_t wrap_pow10(int32_t decimals) {
    int64_t p = 1;
    for (int32_t k = 0; k < decimals; ++k) p *= 10;
    return p;
  }

  // The half-width of the search: enough binary32 steps to cover half a
  // decimal unit around the smallest positive value, plus 3, at most 160.
  int64_t window_for(const mcvec<long>& source) const {
    int64_t smallest = 0;
    for (long v : source) {
      if (v > 0 && (smallest == 0 || v < smallest)) smallest = v;
    }
    const uint64_t x0 = smallest > 0 ? sf64_div(int64_to_double_exact(smallest), scale_) : f64_bits(1.0);
    const uint32_t f = sf64_to_f32(x0);
    const uint32_t next = f == 0 ? 1 : f + 1;
    const uint64_t ulp = sf64_add(sf32_to_f64(next), sf32_to_f64(f) ^ kF64Sign);
    char text[24] = "1e-";
    char* end = write_decimal_padded(text + 3, static_cast<uint64_t>(decimals_), 1);
    uint64_t tenth_power;
    parse_double(text, end, &tenth_power);
    const uint64_t half = sf64_mul(f64_bits(0.5), tenth_power);
    const uint64_t ratio = sf64_div(half, ulp);
    const uint64_t k = sf64_add(sf64_floor(ratio) == ratio ? ratio : sf64_add(sf64_floor(ratio), f64_bits(1.0)),
                                f64_bits(3.0));
    if (f64_is_nan(k) || f64_value(k) >= static_cast<double>(kMaxWindow)) return kMaxWindow;
    if (f64_value(k) < 1.0) return 0;
    return sf64_to_int64(sf64_floor(k));
  }

  int32_t decimals_;
  bool half_up_;
  uint64_t scale_;
  int64_t window_;
};

int rank_class(uint64_t count) {
  if (count <= 1) return 0;
  return std::min(8, static_cast<int>(std::bit_width(count - 1)));
}

void decode_binary32_latent(TokenContext& ctx, const TokenClass& program_class, size_t cls, size_t latent,
                            uint64_t rows) {
  const LatentParam& param = program_class.latent_params[latent];
  if (param.decimals < 0 || param.decimals > 18) raise_runtime_error("bad latent decimals");
  const mcvec<long>& source = ctx.values[cls][static_cast<size_t>(static_cast<int64_t>(param.source))];
  if (source.size() < rows) raise_index_out_of_range();
  const Binary32Candidates candidates(source, param.decimals, param.param == 1);
  // Two passes keep the memory at O(rows): count the candidates of every
  // row now, pick the ranked one afterwards.
  mcvec<uint64_t> counts(rows);
  mcvec<uint8_t> classes(rows);
  bool class_present[9] = {};
  for (uint64_t r = 0; r < rows; ++r) {
    counts[r] = candidates.count(source[r]);
    classes[r] = static_cast<uint8_t>(rank_class(counts[r]));
    class_present[classes[r]] = true;
  }
  mcvec<long> ranks(rows, 0);
  for (int c = 1; c <= 8; ++c) {
    if (!class_present[c]) continue;
    const mcvec<long> stream = read(ctx, "rank" + std::to_string(c));
    size_t next = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      if (classes[r] == c) ranks[r] = stream[next++];
    }
  }
  mcvec<unsigned long>& out = ctx.real_latents[cls][latent];
  out.assign(rows, kF64CanonicalNaN);
  const int64_t cap = 2 * candidates.window();
  for (uint64_t r = 0; r < rows; ++r) {
    const int64_t position = std::min<int64_t>(ranks[r], cap);
    if (position >= 0 && static_cast<uint64_t>(position) < counts[r]) {
      out[r] = candidates.pick(source[r], static_cast<uint64_t>(position));
    }
  }
  const mcvec<long> gaps = read(ctx, "exc.rows");
  const mcvec<long> patterns = read(ctx, "exc.bits");
  int64_t row = 0;
  for (size_t i = 0; i < gaps.size(); ++i) {
    row = wadd(row, gaps[i]);
    out[static_cast<uint64_t>(row)] = sf32_to_f64(static_cast<uint32_t>(patterns[i]));
  }
}

}  // namespace

void decode_float_column(TokenContext& ctx, size_t cls, size_t latent, uint64_t rows) {
  if (ctx.class_program == nullptr || ctx.reader == nullptr) raise_runtime_error("no stream reader");
  StreamScope scope(*ctx.reader, "lat." + std::to_string(latent));
  const TokenClass& program_class = ctx.class_program->classes[cls];
  const int32_t kind = program_class.latent_kinds[latent];
  if (kind == kLatentBinary32) return decode_binary32_latent(ctx, program_class, cls, latent, rows);
  const mcvec<long> lengths = read(ctx, "len");
  if (kind == kLatentIntegers) {
    const mcvec<long> values = read(ctx, "val");
    fill_runs(lengths, values, false, rows, ctx.int_latents[cls][latent], [](long v) { return v; });
  } else {
    const mcvec<long> q = read(ctx, "q");
    fill_runs(lengths, q, true, rows, ctx.real_latents[cls][latent],
              [](long v) { return static_cast<unsigned long>(v) << 20; });
  }
}

}  // namespace m2
