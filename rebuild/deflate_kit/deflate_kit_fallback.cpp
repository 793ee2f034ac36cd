// \file
// \brief The fallback for deflate streams that no zlib parameter set
// reproduces, over the deflate kit: a split is kept only once its data has
// given the stream back byte for byte.
#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"

#include <mutex>

#include "rebuild/deflate_kit/deflate_kit.hpp"
#include "rebuild/deflate_kit/deflate_kit_task_pool.hpp"

namespace kzel {
namespace {

constexpr size_t kMetaBlockSize = 262144;

}  // namespace

void StartDeflateKitPool() {
  static std::once_flag started;
  std::call_once(started, [] { deflate_kit::TaskPool::Instance().addTask([] {}).wait(); });
}

bool DeflateKitSplit(const uint8_t* stream, size_t streamSize, const std::vector<uint8_t>& decoded,
                     std::vector<uint8_t>* recon) {
  StartDeflateKitPool();
  const std::vector<uint8_t> copy(stream, stream + streamSize);
  recon->clear();
  std::vector<uint8_t> kit_decoded;
  if (!deflate_kit::decode_stream(kit_decoded, *recon, copy, kMetaBlockSize)) return false;
  // The kit and the caller must have read the same bytes from the stream.
  if (kit_decoded != decoded) return false;
  std::vector<uint8_t> again;
  if (!deflate_kit::reencode_stream(again, *recon, decoded)) return false;
  return again == copy;
}

bool DeflateKitRebuild(const std::vector<uint8_t>& decoded, const uint8_t* recon, size_t reconSize,
                       std::vector<uint8_t>* out) {
  StartDeflateKitPool();
  const std::vector<uint8_t> copy(recon, recon + reconSize);
  out->clear();
  return deflate_kit::reencode_stream(*out, copy, decoded);
}

}  // namespace kzel
