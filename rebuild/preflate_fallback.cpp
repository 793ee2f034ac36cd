// \file
// \brief The fallback for deflate streams that no zlib parameter set
// reproduces, over the deflate kit: a split is kept only once its data has
// given the stream back byte for byte.
#include "rebuild/preflate_fallback.hpp"

#include <mutex>

#include "rebuild/deflate_kit.hpp"
#include "rebuild/deflate_kit_task_pool.hpp"

namespace kzel {
namespace {

constexpr size_t kMetaBlockSize = 262144;

}  // namespace

void StartPreflatePool() {
  static std::once_flag started;
  std::call_once(started, [] { deflate_kit::TaskPool::Instance().addTask([] {}).wait(); });
}

bool PreflateSplit(const uint8_t* stream, size_t streamSize, const std::vector<uint8_t>& decoded,
                   std::vector<uint8_t>* recon) {
  StartPreflatePool();
  const std::vector<uint8_t> copy(stream, stream + streamSize);
  recon->clear();
  std::vector<uint8_t> kit_decoded;
  if (!deflate_kit::preflate_decode(kit_decoded, *recon, copy, kMetaBlockSize)) return false;
  // The kit and the caller must have read the same bytes from the stream.
  if (kit_decoded != decoded) return false;
  std::vector<uint8_t> again;
  if (!deflate_kit::preflate_reencode(again, *recon, decoded)) return false;
  return again == copy;
}

bool PreflateRebuild(const std::vector<uint8_t>& decoded, const uint8_t* recon, size_t reconSize,
                     std::vector<uint8_t>* out) {
  StartPreflatePool();
  const std::vector<uint8_t> copy(recon, recon + reconSize);
  out->clear();
  return deflate_kit::preflate_reencode(*out, copy, decoded);
}

}  // namespace kzel
