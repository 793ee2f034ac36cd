// Fixture builders for the embedded-stream tests: deflate streams made with
// the linked zlib at chosen settings, and small containers around them
// (gzip members, zip local headers, PNG chunks, tar archives), and the
// finder's view of a whole file.
#pragma once

#include <mbedtls/sha256.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rebuild/deflate_finder.hpp"
#include "support/test_support.hpp"

namespace kzel::test {

// The SHA-256 of bytes, in lower-case hex.
inline std::string Sha256Hex(const std::vector<uint8_t>& d) {
  unsigned char digest[32];
  mbedtls_sha256_ret(d.data(), d.size(), digest, 0);
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (const unsigned char b : digest) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

struct ZlibSettings {
  int level = 6;
  int mem_level = 8;
  int window_bits = 15;
  bool zlib_wrapper = false;
  int strategy = Z_DEFAULT_STRATEGY;
};

inline std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data, const ZlibSettings& s = {}) {
  z_stream z{};
  deflateInit2(&z, s.level, Z_DEFLATED, s.zlib_wrapper ? s.window_bits : -s.window_bits, s.mem_level,
               s.strategy);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& more) {
  out->insert(out->end(), more.begin(), more.end());
}
inline void AppendText(std::vector<uint8_t>* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}
inline void PutLe(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t Crc32(const std::vector<uint8_t>& d) {
  return static_cast<uint32_t>(crc32(0, d.data(), static_cast<uInt>(d.size())));
}

// One gzip member: header (with the name when given), raw deflate, trailer.
inline std::vector<uint8_t> GzipMember(const std::vector<uint8_t>& data, const std::string& name = "",
                                       const ZlibSettings& s = {}) {
  std::vector<uint8_t> out = {0x1F, 0x8B, 8, static_cast<uint8_t>(name.empty() ? 0 : 0x08), 0, 0, 0, 0, 0, 3};
  if (!name.empty()) {
    AppendText(&out, name);
    out.push_back(0);
  }
  Append(&out, Deflated(data, s));
  PutLe(&out, Crc32(data), 4);
  PutLe(&out, data.size(), 4);
  return out;
}

// One zip member as a local header and its data.
struct ZipMember {
  std::string name;
  std::vector<uint8_t> data;
  uint16_t method = 8;
  uint16_t flags = 0;
  int descriptor = 0;  ///< 0 none, 12 or 16 bytes after the data (flag 8 set by the caller)
};

inline std::vector<uint8_t> ZipLocal(const ZipMember& m, const ZlibSettings& s = {}) {
  const std::vector<uint8_t> body = m.method == 8 ? Deflated(m.data, s) : m.data;
  std::vector<uint8_t> out = {'P', 'K', 3, 4, 20, 0};
  PutLe(&out, m.flags, 2);
  PutLe(&out, m.method, 2);
  PutLe(&out, 0, 4);  // time, date
  PutLe(&out, Crc32(m.data), 4);
  PutLe(&out, m.descriptor ? 0 : body.size(), 4);
  PutLe(&out, m.descriptor ? 0 : m.data.size(), 4);
  PutLe(&out, m.name.size(), 2);
  PutLe(&out, 0, 2);
  AppendText(&out, m.name);
  Append(&out, body);
  if (m.descriptor == 16) AppendText(&out, std::string("PK\x07\x08", 4));
  if (m.descriptor) {
    PutLe(&out, Crc32(m.data), 4);
    PutLe(&out, body.size(), 4);
    PutLe(&out, m.data.size(), 4);
  }
  return out;
}

inline std::vector<uint8_t> Zip(const std::vector<ZipMember>& members) {
  std::vector<uint8_t> out;
  for (const ZipMember& m : members) Append(&out, ZipLocal(m));
  AppendText(&out, std::string("PK\x05\x06", 4));
  out.resize(out.size() + 18, 0);
  return out;
}

inline std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  PutBe32(&out, static_cast<uint32_t>(data.size()));
  AppendText(&out, type);
  Append(&out, data);
  PutBe32(&out, 0);  // checksum, not read
  return out;
}

// A PNG whose zlib stream is split into IDAT chunks of the given sizes (the
// last takes the rest); empty sizes of 0 make empty chunks.
inline std::vector<uint8_t> Png(const std::vector<uint8_t>& pixels, const std::vector<size_t>& splits) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Append(&out, PngChunk("IHDR", std::vector<uint8_t>(13, 1)));
  ZlibSettings s;
  s.zlib_wrapper = true;
  const std::vector<uint8_t> z = Deflated(pixels, s);
  size_t at = 0;
  for (const size_t n : splits) {
    Append(&out, PngChunk("IDAT", std::vector<uint8_t>(z.begin() + at, z.begin() + at + n)));
    at += n;
  }
  Append(&out, PngChunk("IDAT", std::vector<uint8_t>(z.begin() + at, z.end())));
  Append(&out, PngChunk("IEND", {}));
  return out;
}

// A tar header block for name with size and type; ustar magic and prefix
// when given.
inline std::vector<uint8_t> TarHeader(const std::string& name, uint64_t size, char type = '0',
                                      const std::string& prefix = "", bool ustar = true) {
  std::vector<uint8_t> h(512, 0);
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(reinterpret_cast<char*>(h.data() + 100), 8, "%07o", 0644);
  std::snprintf(reinterpret_cast<char*>(h.data() + 108), 8, "%07o", 0);
  std::snprintf(reinterpret_cast<char*>(h.data() + 116), 8, "%07o", 0);
  std::snprintf(reinterpret_cast<char*>(h.data() + 124), 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(reinterpret_cast<char*>(h.data() + 136), 12, "%011o", 0);
  h[156] = static_cast<uint8_t>(type);
  if (ustar) std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::memcpy(h.data() + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const uint8_t b : h) sum += b;
  std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

inline void AppendTarFile(std::vector<uint8_t>* tar, const std::string& name,
                          const std::vector<uint8_t>& data, char type = '0') {
  Append(tar, TarHeader(name, data.size(), type));
  Append(tar, data);
  tar->resize((tar->size() + 511) / 512 * 512, 0);
}

inline void EndTar(std::vector<uint8_t>* tar) { tar->resize(tar->size() + 1024, 0); }

// The finder's candidates for a whole file with the planner's minimum of
// 1,024 decoded bytes; its result must agree with what it recorded.
inline std::vector<StreamCandidate> FindIn(const std::vector<uint8_t>& file, bool png = true) {
  std::vector<StreamCandidate> out;
  const bool found = FindDeflateStreams(file.data(), file.size(), 1024, &out, png, nullptr);
  EXPECT_EQ(found, !out.empty());
  return out;
}

}  // namespace kzel::test
