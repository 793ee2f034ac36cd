// \file
// \brief Fuzz target: crafted bytes as an encrypted archive file, recognised,
// unlocked with the password "fuzz" and read through the decrypting source.
//
// The source's iteration ceiling is set to 16 so that a crafted header
// cannot make each run pay for a long key derivation (larger counts are
// refused as a damaged header, which the target also reaches).  Seeds in
// seeds/decrypting_source_decode/ were made with the helpers of
// tests/engine/crypt/crypt_test_util.hpp, password "fuzz", 1 iteration:
// good-empty (empty plaintext, 103 bytes), good-text-300 (300 bytes of
// TextBytes seed 3, one 1 MiB-chunk archive), good-chunks-4096 (10000
// bytes of TextBytes seed 4 in chunks of 4096 bytes) and good-chunks-4096-x12
// (12 x 4096 + 100 bytes of TextBytes seed 5: its whole read spans enough
// chunks to decrypt them in parallel).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "engine/crypt/decrypting_source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzel::MemoryArchive file(std::vector<uint8_t>(data, data + size));
  bool password = false;
  kzel::IsEncryptedArchive(file);
  kzel::ReadEncryptionFlags(file, &password);

  kzel::DecryptingSource source(file, /*max_iterations=*/16);
  std::string error;
  source.Unlock("", &error);
  if (!source.Unlock("fuzz", &error)) return 0;

  // Whole reads when small, else pieces at the start, the middle and the
  // end; every chunk that passes its tag is thus touched in small inputs.
  const uint64_t plain_size = source.Size();
  std::vector<uint8_t> out(static_cast<size_t>(std::min<uint64_t>(plain_size, 1 << 16)));
  const uint64_t offsets[] = {0, plain_size / 2, plain_size - out.size()};
  for (const uint64_t offset : offsets) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), plain_size - offset));
    source.ReadAt(offset, out.data(), n);
  }
  source.ReadAt(plain_size, out.data(), 1);  // out of range
  source.LastError();
  return 0;
}
