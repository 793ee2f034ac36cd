// \file
// \brief The zelbin codec (id 5): each block is one "ZBIN" container coded
// with the cm inner codec, on up to 4 threads.
//
// Names: "zelbin-f" (level 0), "zelbin-b" (level 1), "zelbin-m" (level 2).
// The engine's filter and machine hints pick the model's contexts (x86 or
// word) and, for .NET images not already filtered as code, the container's
// "dotnet" filter.  Blocks up to 64 MiB; an empty block is refused.  The
// decoder requires the container's declared size to equal the block's raw
// size before decoding; every container error or cancellation is a false.
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>

#include "coders/zelbin/zelbin_container.hpp"
#include "coders/zelbin/zelbin_memory.hpp"
#include "engine/codecs/codec_makers.hpp"

namespace kzel {
namespace {

// Engine filter kinds and machine kinds the codec looks at.
constexpr uint8_t kFilterX86 = 1, kFilterX64 = 2, kFilterX64Unwind = 14;
constexpr uint8_t kFilterArm64 = 4, kFilterArmThumb = 5, kFilterArm = 6, kFilterRiscv = 11;
constexpr uint8_t kMachineX86 = 1, kMachineX64 = 2, kMachineDotnet = 3, kMachineOther = 8;
constexpr int kContextX86 = 1, kContextWord = 2;

int ContainerThreads() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online >= 1 && online <= 3 ? int(online) : 4;
}

// The progress record and the mutex that serialises the container's worker
// threads around it.
struct HookState {
  const Progress* progress;
  std::mutex mutex;
};

zelbin::ZelHooks MakeHooks(HookState* state) {
  zelbin::ZelHooks hooks;
  hooks.user = state;
  hooks.progress = [](void* user, uint64_t bytes) {
    auto* s = static_cast<HookState*>(user);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->progress->Step(bytes);
  };
  hooks.cancelled = [](void* user) { return static_cast<HookState*>(user)->progress->Cancelled(); };
  return hooks;
}

// Context mode, x86 kind and filter from the engine's hints.
void ApplyHints(const EncodeHints* hints, zelbin::ZelBinConfig* config) {
  if (hints == nullptr) return;
  const uint8_t filter = hints->filter, machine = hints->machine;
  if (filter == kFilterX86 || filter == kFilterX64 || filter == kFilterX64Unwind) {
    config->context_mode = kContextX86;
    config->x86_kind = filter == kFilterX86 ? 1 : 2;
  } else if (filter == kFilterArm64 || filter == kFilterArmThumb || filter == kFilterArm ||
             filter == kFilterRiscv) {
    config->context_mode = kContextWord;
  } else if (machine == kMachineX86 || machine == kMachineX64) {
    config->context_mode = kContextX86;
    config->x86_kind = machine == kMachineX86 ? 1 : 2;
  } else if (machine == kMachineDotnet) {
    config->filter = uint8_t(zelbin::zelbin_filter_by_name("dotnet"));
    config->context_mode = kContextWord;
  } else if (machine > kMachineDotnet && machine <= kMachineOther) {
    config->context_mode = kContextWord;
  }
}

class ZelbinCodec final : public Codec {
 public:
  ZelbinCodec(std::string name, int level, const zelbin::ZelBinKnobs& knobs)
      : name_(std::move(name)), level_(level), knobs_(knobs) {}

  CodecId Id() const override { return kCodecZelbin; }
  const std::string& Name() const override { return name_; }
  uint64_t MaxBlock() const override { return 64ull << 20; }
  // The block and its coded copies, and the container's models: one per
  // block it codes at once, each sized by the level.
  uint64_t EncodeMemory(uint64_t n) const override {
    return 3 * n + zelbin::zelbin_coding_memory(n, level_, ContainerThreads());
  }
  // With hints that fix the context list, only that list's models.
  uint64_t EncodeMemoryWith(uint64_t n, const EncodeHints& hints) const override {
    zelbin::ZelBinConfig config;
    ApplyHints(&hints, &config);
    return 3 * n + zelbin::zelbin_coding_memory(n, level_, ContainerThreads(),
                                                zelbin::zelbin_contexts_of_mode(config.context_mode));
  }
  int EncodeThreads(uint64_t) const override { return ContainerThreads(); }
  double Speed(bool) const override { return 12.0; }

  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints* hints,
              std::vector<uint8_t>* out) const override {
    if (n == 0) return false;
    zelbin::ZelBinConfig config;
    config.filter = 0;
    config.codec = uint8_t(zelbin::zelbin_codec_by_name("cm"));
    config.blocks = 0;
    config.threads = ContainerThreads();
    config.level = level_;
    config.knobs = &knobs_;
    ApplyHints(hints, &config);
    HookState state{hints != nullptr ? hints->progress : nullptr, {}};
    const zelbin::ZelHooks hooks = MakeHooks(&state);
    if (state.progress != nullptr) config.hooks = &hooks;
    try {
      zelbin::ZelBinMetrics metrics;
      const std::vector<uint8_t> packed = zelbin::zelbin_compress(src, size_t(n), metrics, config);
      out->insert(out->end(), packed.begin(), packed.end());
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
              const Progress* progress) const override {
    if (progress != nullptr && progress->Cancelled()) return false;
    HookState state{progress, {}};
    const zelbin::ZelHooks hooks = MakeHooks(&state);
    try {
      if (zelbin::zelbin_decoded_size(packed, size_t(packed_size)) != raw_size) return false;
      zelbin::zelbin_decompress_into(packed, size_t(packed_size), dst, size_t(raw_size), nullptr,
                                     nullptr, ContainerThreads(),
                                     progress != nullptr ? &hooks : nullptr, &knobs_);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  std::string name_;
  int level_;
  zelbin::ZelBinKnobs knobs_;  ///< developer overrides the codec was made with
};

}  // namespace

std::unique_ptr<Codec> MakeZelbinCodec(const std::string& name, const zelbin::ZelBinKnobs& knobs) {
  if (name.size() != 8) return nullptr;
  switch (name.back()) {
    case 'f': return std::make_unique<ZelbinCodec>(name, 0, knobs);
    case 'b': return std::make_unique<ZelbinCodec>(name, 1, knobs);
    case 'm': return std::make_unique<ZelbinCodec>(name, 2, knobs);
    default: return nullptr;
  }
}

std::unique_ptr<Codec> MakeZelbinCodec(const std::string& name) {
  return MakeZelbinCodec(name, zelbin::ZelBinKnobs{});
}

}  // namespace kzel
