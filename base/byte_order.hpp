// \file
// \brief Little- and big-endian loads and stores of 16-, 32- and 64-bit
// words at any address: the on-disk fields of every format and the
// instruction words of the filters all go through these.
//
// memcpy keeps unaligned access defined and compiles to one move (plus a
// byte swap where the host order differs).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kzel {
namespace byte_order_detail {

inline uint16_t Swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
inline T Load(const uint8_t* p, std::endian order) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return order == std::endian::native ? v : Swap(v);
}

template <typename T>
inline void Store(uint8_t* p, T v, std::endian order) {
  if (order != std::endian::native) v = Swap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace byte_order_detail

inline uint16_t LoadLe16(const uint8_t* p) { return byte_order_detail::Load<uint16_t>(p, std::endian::little); }
inline uint32_t LoadLe32(const uint8_t* p) { return byte_order_detail::Load<uint32_t>(p, std::endian::little); }
inline uint64_t LoadLe64(const uint8_t* p) { return byte_order_detail::Load<uint64_t>(p, std::endian::little); }
inline uint16_t LoadBe16(const uint8_t* p) { return byte_order_detail::Load<uint16_t>(p, std::endian::big); }
inline uint32_t LoadBe32(const uint8_t* p) { return byte_order_detail::Load<uint32_t>(p, std::endian::big); }

inline void StoreLe16(uint8_t* p, uint16_t v) { byte_order_detail::Store(p, v, std::endian::little); }
inline void StoreLe32(uint8_t* p, uint32_t v) { byte_order_detail::Store(p, v, std::endian::little); }
inline void StoreLe64(uint8_t* p, uint64_t v) { byte_order_detail::Store(p, v, std::endian::little); }
inline void StoreBe32(uint8_t* p, uint32_t v) { byte_order_detail::Store(p, v, std::endian::big); }

// Appends v to out in little-endian order.
inline void AppendLe16(std::vector<uint8_t>* out, uint16_t v) {
  uint8_t b[2];
  StoreLe16(b, v);
  out->insert(out->end(), b, b + 2);
}
inline void AppendLe32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  out->insert(out->end(), b, b + 4);
}
inline void AppendLe64(std::vector<uint8_t>* out, uint64_t v) {
  uint8_t b[8];
  StoreLe64(b, v);
  out->insert(out->end(), b, b + 8);
}

}  // namespace kzel
