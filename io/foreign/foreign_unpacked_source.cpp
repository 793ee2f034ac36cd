// \file
// \brief What a compressed stream cut short decompresses to: see
// foreign_unpacked_source.hpp.
#include "io/foreign/foreign_unpacked_source.hpp"

#include <archive.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <vector>

#include "io/streams/stream_check.hpp"

namespace kzel {
namespace {

// The raw bytes decompressed at a time: what 512 bytes decompress to is at
// most a few megabytes, whatever the format.
constexpr size_t kRawPiece = 512;
// What a read hands on at most, in one block.
constexpr size_t kUnpackedBlock = 1 << 20;

struct Unpacked {
  RawSource raw;
  const std::atomic<bool>* cancel = nullptr;
  std::unique_ptr<StreamCheck> check;  ///< decompresses; null until the first bytes tell the format
  std::vector<uint8_t> out;            ///< decompressed, not handed on yet
  std::vector<uint8_t> given;          ///< the block handed on last
  const uint8_t* pending = nullptr;    ///< raw bytes read, not decompressed yet
  size_t pending_n = 0;
  bool finished = false;               ///< the decompression is over: what is in out is the last
};

// The decompression is over (raw ended, or the check stops there): the
// check's finish gives what its library held back for more input.
void Finish(Unpacked* unpacked) {
  if (unpacked->check) unpacked->check->Finding();
  unpacked->finished = true;
}

// Chooses the check by the stream's first bytes, sending its output to out;
// false for a stream in no format it reads.
bool Begin(Unpacked* unpacked) {
  const StreamFormat format = StreamFormatOf(unpacked->pending, unpacked->pending_n);
  if (format == StreamFormat::kNone) return false;
  unpacked->check = MakeStreamCheck(format, unpacked->cancel);
  if (!unpacked->check) return false;
  std::vector<uint8_t>* out = &unpacked->out;
  unpacked->check->SendOutputTo([out](const uint8_t* bytes, size_t n) { out->insert(out->end(), bytes, bytes + n); });
  return true;
}

la_ssize_t ReadUnpacked(struct archive* handle, void* data, const void** block) {
  auto* unpacked = static_cast<Unpacked*>(data);
  // Nothing may be thrown through libarchive.
  try {
    while (unpacked->out.size() < kUnpackedBlock && !unpacked->finished) {
      if (unpacked->cancel && unpacked->cancel->load(std::memory_order_relaxed)) {
        archive_set_error(handle, ECANCELED, "cancelled");
        return ARCHIVE_FATAL;
      }
      if (unpacked->pending_n == 0) {
        const void* raw = nullptr;
        const la_ssize_t n = unpacked->raw.read(handle, unpacked->raw.data, &raw);
        if (n < 0) return n;
        if (n == 0) {
          Finish(unpacked);
          break;
        }
        unpacked->pending = static_cast<const uint8_t*>(raw);
        unpacked->pending_n = static_cast<size_t>(n);
        if (!unpacked->check && !Begin(unpacked)) {
          archive_set_error(handle, EINVAL, "%s",
                            "the stream is in no compression this program decompresses");
          return ARCHIVE_FATAL;
        }
      }
      const size_t piece = std::min(kRawPiece, unpacked->pending_n);
      unpacked->check->Feed(unpacked->pending, piece);
      unpacked->pending += piece;
      unpacked->pending_n -= piece;
      if (!unpacked->check->Following()) Finish(unpacked);
    }
  } catch (const std::exception&) {
    archive_set_error(handle, ENOMEM, "%s", "not enough memory");
    return ARCHIVE_FATAL;
  }
  unpacked->given.swap(unpacked->out);
  unpacked->out.clear();
  *block = unpacked->given.data();
  return static_cast<la_ssize_t>(unpacked->given.size());
}

int CloseUnpacked(struct archive* handle, void* data) {
  std::unique_ptr<Unpacked> unpacked(static_cast<Unpacked*>(data));
  return unpacked->raw.close ? unpacked->raw.close(handle, unpacked->raw.data) : ARCHIVE_OK;
}

}  // namespace

RawSource UnpackedSource(const RawSource& raw, const std::atomic<bool>* cancel) {
  auto unpacked = std::make_unique<Unpacked>();
  unpacked->raw = raw;
  unpacked->cancel = cancel;
  RawSource source;
  source.read = ReadUnpacked;
  source.close = CloseUnpacked;
  source.regular = raw.regular;
  source.data = unpacked.release();
  return source;
}

}  // namespace kzel
