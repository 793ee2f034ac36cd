// \file
// \brief What both directions of the container share: the filter and codec
// tables with their name lookups, the varint, the size probe and the
// parallel loop.
#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "base/parallel_work.hpp"
#include "base/varint.hpp"
#include "coders/zelbin/zelbin_container.hpp"
#include "coders/zelbin/zelbin_filters.hpp"
#include "filters/dotnet_transform.hpp"

namespace zelbin {
namespace {

// The id is a template argument so that each instance has the plain ZelBinTransform signature and
// can sit in the table as a function pointer.
template <uint8_t kId>
void forward(uint8_t* data, size_t n) {
  zelbin_filter_forward(kId, data, n, 0);
}
template <uint8_t kId>
void inverse(uint8_t* data, size_t n) {
  zelbin_filter_inverse(kId, data, n, 0);
}

}  // namespace

// Rows are reached by using the id as index, so each row's position must equal its id, and row 0
// must stay "none" because failed verification falls back to it.
const ZelBinFilterEntry kZelBinFilters[kZelBinFilterCount] = {
    {0, "none", nullptr, nullptr, 0, 0},
    {1, "x86", forward<1>, inverse<1>, 1, 0},
    {2, "x64", forward<2>, inverse<2>, 1, 0},
    {3, "dotnet", kzel::dotnet_filter_forward, kzel::dotnet_filter_inverse, 0, 1},
    {4, "arm64", forward<4>, inverse<4>, 1, 0},
    {5, "armt", forward<5>, inverse<5>, 1, 0},
    {6, "arm", forward<6>, inverse<6>, 1, 0},
    {7, "wav", forward<7>, inverse<7>, 1, 0},
    {8, "bmp", forward<8>, inverse<8>, 0, 0},
    {9, "float", forward<9>, inverse<9>, 1, 0},
    {10, "utf16", forward<10>, inverse<10>, 1, 0},
    {11, "riscv", forward<11>, inverse<11>, 1, 0},
};

// Position must equal id here too. The id is stored in containers, so renumbering would make
// existing ones decode with the wrong codec.
const ZelBinCodecEntry kZelBinCodecs[kZelBinCodecCount] = {
    {0, "store", store_encode, store_decode},
    {1, "o1", o1_encode, o1_decode},
    {2, "cm", cm_encode, cm_decode},
};

int zelbin_filter_by_name(const std::string& name) {
  for (const ZelBinFilterEntry& e : kZelBinFilters) {
    if (name == e.name) return e.id;
  }
  // Callers must test for -1 before narrowing to the 8-bit config field, where it would become
  // 255, an id zelbin_compress refuses.
  return -1;
}

int zelbin_codec_by_name(const std::string& name) {
  for (const ZelBinCodecEntry& e : kZelBinCodecs) {
    if (name == e.name) return e.id;
  }
  return -1;
}

const char* zelbin_filter_name(uint8_t id) {
  // The range test keeps an id beyond the table from being used as an index.
  return id < kZelBinFilterCount ? kZelBinFilters[id].name : "?";
}

const char* zelbin_codec_name(uint8_t id) {
  return id < kZelBinCodecCount ? kZelBinCodecs[id].name : "?";
}

std::string zelbin_filter_names() {
  std::string s;
  for (const ZelBinFilterEntry& e : kZelBinFilters) s += (s.empty() ? "" : ", ") + std::string(e.name);
  return s;
}

std::string zelbin_codec_names() {
  std::string s;
  for (const ZelBinCodecEntry& e : kZelBinCodecs) s += (s.empty() ? "" : ", ") + std::string(e.name);
  return s;
}

// The container's varint is the base layer's LEB128; only the messages are
// the container's own.
uint64_t read_varint(const uint8_t* p, size_t n, size_t& pos) {
  kzel::VarintDecoder decoder;
  for (;;) {
    // Checked before each byte, so a value cut off by the end of input throws instead of reading
    // past it. pos ends just after the value, which lets calls be chained: bytes 0xAC 0x02 give 44
    // + 2 * 128 = 300 and move pos by 2.
    if (pos >= n) throw std::runtime_error("zelbin: truncated header");
    switch (decoder.Feed(p[pos++])) {
      case kzel::VarintDecoder::Step::kMore:
        // Leaves only the switch; the loop goes on to the next byte.
        break;
      case kzel::VarintDecoder::Step::kDone:
        return decoder.value();
      case kzel::VarintDecoder::Step::kInvalid:
        throw std::runtime_error("zelbin: malformed varint");
    }
  }
}

void put_varint(std::vector<uint8_t>& out, uint64_t v) { kzel::PutVarint(&out, v); }

uint64_t zelbin_decoded_size(const uint8_t* src, size_t n) {
  if (n < kZelBinFixedHeader || src[0] != 'Z' || src[1] != 'B' || src[2] != 'I' || src[3] != 'N') {
    throw std::runtime_error("zelbin: bad magic");
  }
  // The data size is the first varint after the fixed bytes, so nothing further needs parsing.
  size_t pos = kZelBinFixedHeader;
  return read_varint(src, n, pos);
}

// The base layer's loop, with the container's error contract on top: the
// first exception stops further indices and is rethrown once every thread
// has joined.
void parallel_for(int count, int threads, const std::function<void(int)>& body) {
  std::mutex mutex;
  std::exception_ptr first_error;
  // A negative count becomes 0 before the unsigned cast, which would otherwise turn it into a huge
  // one.
  kzel::ParallelFor(static_cast<uint64_t>(std::max(count, 0)), threads, [&](uint64_t i) {
    try {
      body(static_cast<int>(i));
      return true;
    } catch (...) {
      // Several threads may fail at once; the lock lets exactly one store its exception, and later
      // ones are dropped. Returning false asks the loop to stop.
      std::lock_guard<std::mutex> lock(mutex);
      if (!first_error) first_error = std::current_exception();
      return false;
    }
  });
  if (first_error) std::rethrow_exception(first_error);
}

double zelbin_now_ms() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Dividing as a double keeps the fraction: 1,500,000 ns is 1.5 ms.
  return double(ns.count()) / 1000000.0;
}

}  // namespace zelbin
