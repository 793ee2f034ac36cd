// \file
// \brief Encoder of the cm inner codec: writes the stream header from the
// block's settings, then codes the block byte by byte (a byte shortcut
// against the match model, else eight mixed bits) with the 64-bit range
// coder.  Asks for cancellation before and reports progress after each
// chunk of 65,536 bytes.  With a cost path in the knobs it writes each byte's
// cost in bits (8.8 fixed point, little-endian uint16) to that file; one
// writer at a time, the last block to finish wins.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "coders/zelbin/zelbin_cm_model.hpp"
#include "coders/zelbin/zelbin_cm_settings.hpp"
#include "coders/zelbin/zelbin_inner_codecs.hpp"
#include "coders/zelbin/zelbin_range_coder.hpp"

namespace zelbin {
namespace {

constexpr size_t kChunkBytes = 65536;

// Costs in bits of coding a 0 or a 1 with each 14-bit probability.
struct CostTables {
  std::vector<float> zero, one;
  CostTables() : zero(16384), one(16384) {
    for (int i = 1; i < 16384; ++i) {
      zero[i] = float(-std::log2(1.0 - i / 16384.0));
      one[i] = float(-std::log2(i / 16384.0));
    }
  }
  float Of(int bit, uint32_t q) const { return bit ? one[q] : zero[q]; }
};

std::mutex& CostFileMutex() {
  static std::mutex m;
  return m;
}

void write_cost_file(const std::string& path, const std::vector<uint16_t>& costs) {
  std::lock_guard<std::mutex> lock(CostFileMutex());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;  // silently ignored
  if (!costs.empty()) std::fwrite(costs.data(), sizeof(uint16_t), costs.size(), f);
  std::fclose(f);
}

uint16_t cost_value(float bits) {
  const float v = std::fmaf(bits, 256.0f, 0.5f);
  return v < 65535.0f ? uint16_t(v) : uint16_t(65535);
}

template <int N>
class CmEncoder {
 public:
  CmEncoder(const uint8_t* src, size_t n, const std::string& cost_path)
      : src_(src), n_(n), coder_(n / 3 + 128), cost_path_(cost_path) {
    if (!cost_path_.empty()) {
      costs_tables_ = std::make_unique<CostTables>();
      costs_.assign(n, 0);
    }
  }

  void Run(const CmSettings& settings, const uint8_t* kinds, const ZelHooks* hooks,
           const CmTuning& tuning, std::vector<uint8_t>& out) {
    model_.Init(const_cast<uint8_t*>(src_), false, n_, settings, kinds, tuning);
    for (size_t s = 0; s < n_; s += kChunkBytes) {
      throw_if_cancelled(hooks);
      const size_t end = std::min(n_, s + kChunkBytes);
      for (size_t i = s; i < end; ++i) CodeByte(src_[i]);
      report_progress(hooks, end - s);
    }
    coder_.FinishInto(&out);
    if (!cost_path_.empty()) write_cost_file(cost_path_, costs_);
  }

 private:
  void Code(int bit, uint32_t q, float* cost) {
    coder_.Encode(bit, q);
    if (costs_tables_) *cost += costs_tables_->Of(bit, q);
  }

  void CodeByte(uint8_t byte) {
    const uint64_t at = model_.pos;
    float cost = 0;
    bool coded = false;
    if (model_.ShortcutOffered()) {
      const int equal = byte == model_.match.expected;
      Code(equal, model_.ShortcutProbability(), &cost);
      if (equal) {
        model_.EndByte(byte);
        coded = true;
      } else {
        model_.match.EnterNotEqual();
      }
    }
    if (!coded) {
      if (!model_.primed) model_.PrimeByte();
      for (int k = 7; k >= 0; --k) {
        const int bit = (byte >> k) & 1;
        Code(bit, model_.Mix(), &cost);
        model_.Learn(bit);
      }
    }
    if (costs_tables_) costs_[at] = cost_value(cost);
  }

  const uint8_t* src_;
  size_t n_;
  RangeEncoder coder_;
  CmModel<N> model_;
  std::string cost_path_;
  std::unique_ptr<CostTables> costs_tables_;
  std::vector<uint16_t> costs_;
};

}  // namespace

template <int N>
void cm_encode_kinds(const uint8_t* src, size_t n, const CmSettings& settings, const uint8_t* kinds,
                     std::vector<uint8_t>& out, const ZelHooks* hooks, const CmTuning& tuning,
                     const std::string& cost_path) {
  CmEncoder<N> encoder(src, n, cost_path);
  encoder.Run(settings, kinds, hooks, tuning, out);
}

void cm_encode(const uint8_t* src, size_t n, const ZelBinCodecParams* params,
               std::vector<uint8_t>* out) {
  const CmTuning tuning = params->knobs != nullptr ? params->knobs->tuning : CmTuning{};
  const std::string cost_path = params->knobs != nullptr ? params->knobs->cost_path : "";
  CmSettings settings;
  std::vector<uint8_t> kinds;
  cm_encoder_settings(*params, &settings, &kinds);
  // Code into a scratch vector so a failure (cancelling) appends nothing.
  std::vector<uint8_t> stream;
  cm_write_header(settings, kinds, &stream);
  const uint8_t* k = kinds.data();
  const ZelHooks* hooks = params->hooks;
  switch (kinds.size()) {
    case 1: cm_encode_kinds<1>(src, n, settings, k, stream, hooks, tuning, cost_path); break;
    case 2: cm_encode_kinds<2>(src, n, settings, k, stream, hooks, tuning, cost_path); break;
    case 3: cm_encode_kinds<3>(src, n, settings, k, stream, hooks, tuning, cost_path); break;
    case 4: cm_encode_kinds<4>(src, n, settings, k, stream, hooks, tuning, cost_path); break;
    case 5: cm_encode_kinds<5>(src, n, settings, k, stream, hooks, tuning, cost_path); break;
    case 6: cm_encode_kinds<6>(src, n, settings, k, stream, hooks, tuning, cost_path); break;
    case 7: cm_encode_kinds<7>(src, n, settings, k, stream, hooks, tuning, cost_path); break;
    default: cm_encode_kinds<8>(src, n, settings, k, stream, hooks, tuning, cost_path); break;
  }
  out->insert(out->end(), stream.begin(), stream.end());
}

}  // namespace zelbin
