// \file
// \brief The "ZBIN" container: public operations, their settings and
// report, the filter and inner codec tables, the container's varint and the
// parallel loop that codes blocks on several threads.
//
// Layout (multi-byte integers are varints, no checksums):
//   "ZBIN", version 2, filter id, codec id, flags 0,
//   data size, filtered size (always equal), block count 1..16,
//   per block: raw size, packed size;  then the coded blocks back to back.
// Every error is a std::runtime_error whose message begins "zelbin: ";
// cancelling raises ZelCancelled; memory exhaustion std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "coders/zelbin/zelbin_hooks.hpp"
#include "coders/zelbin/zelbin_inner_codecs.hpp"

namespace zelbin {

constexpr uint8_t kZelBinVersion = 2;
constexpr int kZelBinMaxBlocks = 16;
constexpr size_t kZelBinFixedHeader = 8;

/// Settings of one call.
struct ZelBinConfig {
  uint8_t filter = 0;               ///< ZelBinFilterId; above 11 refused
  uint8_t codec = 0;                ///< ZelBinCodecId; above 2 refused
  int32_t blocks = 0;               ///< below 1 automatic, above 16 taken as 16
  int32_t threads = 1;              ///< most blocks coded at once; caps the automatic count
  int32_t level = 0;                ///< clamped to 0..2
  int32_t context_mode = 0;         ///< 1 x86 contexts, 2 word contexts, else from the data
  int32_t x86_kind = 0;             ///< 1 32-bit x86 code, 2 not, else derived
  const ZelHooks* hooks = nullptr;  ///< may be null
  const ZelBinKnobs* knobs = nullptr;  ///< developer overrides; null: none
};

/// One timed stage.
struct ZelBinStage {
  std::string name;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  double ms = 0;
};

/// The report of one call.
struct ZelBinMetrics {
  std::vector<ZelBinStage> stages;
  uint64_t header_bytes = 0;  ///< bytes before the first block
};

using ZelBinTransform = void (*)(uint8_t* data, size_t n);

struct ZelBinFilterEntry {
  uint8_t id;
  const char* name;
  ZelBinTransform forward;  ///< null for "none"
  ZelBinTransform inverse;
  uint8_t per_block;        ///< 1: runs on each block; 0: once over the whole buffer
  uint8_t verify;           ///< 1: forward kept only when its inverse restores the input
};

struct ZelBinCodecEntry {
  uint8_t id;
  const char* name;
  void (*encode)(const uint8_t* src, size_t n, const ZelBinCodecParams* params,
                 std::vector<uint8_t>* out);
  void (*decode)(const uint8_t* src, size_t packed, uint8_t* dst, size_t raw,
                 const ZelHooks* hooks, const ZelBinKnobs* knobs);
};

constexpr int kZelBinFilterCount = 12;
constexpr int kZelBinCodecCount = 3;
extern const ZelBinFilterEntry kZelBinFilters[kZelBinFilterCount];
extern const ZelBinCodecEntry kZelBinCodecs[kZelBinCodecCount];

/// Compresses n bytes into one container.
std::vector<uint8_t> zelbin_compress(const uint8_t* src, size_t n, ZelBinMetrics& metrics,
                                     const ZelBinConfig& config);
std::vector<uint8_t> zelbin_compress(const std::vector<uint8_t>& src, ZelBinMetrics& metrics,
                                     const ZelBinConfig& config);

/// Decodes a container into exactly out_size bytes at out.  metrics, config,
/// hooks and knobs may be null; config receives the stored filter and codec
/// ids.
void zelbin_decompress_into(const uint8_t* src, size_t n, uint8_t* out, size_t out_size,
                            ZelBinMetrics* metrics, ZelBinConfig* config, int threads,
                            const ZelHooks* hooks, const ZelBinKnobs* knobs = nullptr);
std::vector<uint8_t> zelbin_decompress(const std::vector<uint8_t>& src, ZelBinMetrics* metrics,
                                       ZelBinConfig* config, int threads);

/// The data size stored in a container (checks only the magic).
uint64_t zelbin_decoded_size(const uint8_t* src, size_t n);

int zelbin_filter_by_name(const std::string& name);
int zelbin_codec_by_name(const std::string& name);
const char* zelbin_filter_name(uint8_t id);
const char* zelbin_codec_name(uint8_t id);
std::string zelbin_filter_names();
std::string zelbin_codec_names();

/// LEB128 of a 64-bit value, at most 10 bytes.
uint64_t read_varint(const uint8_t* p, size_t n, size_t& pos);
void put_varint(std::vector<uint8_t>& out, uint64_t v);

/// Runs body(i) once for every i in 0..count-1 on up to `threads` threads,
/// the caller's included.  The first exception stops further indices and is
/// rethrown after every started thread is joined.
void parallel_for(int count, int threads, const std::function<void(int)>& body);

/// Context choice for all blocks: 0 x86, 1 word, -1 per block; may set
/// *x86_32 to 1.
int stream_profile_of(int context_mode, uint8_t filter, const uint8_t* p, size_t n, int* x86_32);

/// Per-block x86 test; blocks above 4 MiB are judged on four 1 MiB samples.
bool block_looks_like_x86(const uint8_t* p, size_t n);

/// Milliseconds on the monotonic clock, for stage times.
double zelbin_now_ms();

}  // namespace zelbin
