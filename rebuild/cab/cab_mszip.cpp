// \file
// \brief MSZIP blocks as ordinary deflate streams: the window block put in
// front of a block, the inflation that checks a block, and the replay of a
// cabinet folder recipe (kind 1), block by block through the kit.
#include "rebuild/cab/cab_mszip.hpp"

#include <zlib.h>

#include <algorithm>

#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/recipe_kinds.hpp"
#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"

namespace kzel {
namespace {

// Size of the empty final stored block (01 00 00 FF FF) that the cabinet walk appends when a block
// does not end its own deflate stream.
constexpr size_t kEndBlockBytes = 5;

}  // namespace

std::vector<uint8_t> MsZipWindow(const std::vector<uint8_t>& decoded, size_t end) {
  std::vector<uint8_t> w(kMsZipWindowBlock, 0);
  // Length 0x8000 and its complement 0x7FFF, both little-endian; the zero fill already supplies
  // the header byte of a stored, non-final block.
  w[2] = 0x80;
  w[3] = 0xFF;
  w[4] = 0x7F;
  // With end = 1000, the 1000 bytes go last and 31,768 zeros stay between header and data.
  const size_t n = std::min(end, kMsZipWindow);
  std::copy(decoded.begin() + static_cast<ptrdiff_t>(end - n), decoded.begin() + static_cast<ptrdiff_t>(end),
            w.end() - static_cast<ptrdiff_t>(n));
  return w;
}

bool InflateMsZipBlock(const std::vector<uint8_t>& input, size_t expected, std::vector<uint8_t>* out) {
  const size_t total = kMsZipWindow + expected;
  // A stream that decodes too much can then push total_out past total and fail the check below.
  out->assign(total + 1, 0);  // room for one byte more than expected
  z_stream z{};
  // Negative window bits select raw deflate, without zlib header or checksum.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int result = inflate(&z, Z_FINISH);
  const bool ok = result == Z_STREAM_END && z.total_out == total && z.avail_in == 0;
  inflateEnd(&z);
  out->resize(total);
  return ok;
}

bool RebuildCabFolder(const std::vector<uint8_t>& data, Reader& reader, size_t expected,
                      std::vector<uint8_t>* out, const std::atomic<bool>* cancel) {
  const uint64_t blocks = reader.Varint();
  // Each block decodes to at least one byte and takes recipe bytes, so both sizes bound the count.
  if (!reader.ok() || blocks < 1 || blocks > data.size() || blocks > reader.left()) return false;
  size_t p = 0;
  std::vector<uint8_t> input, stream;
  for (uint64_t k = 0; k < blocks; ++k) {
    if (CancelRequested(cancel)) return false;
    const uint64_t raw = reader.Varint();
    const uint64_t deflated = reader.Varint();
    const uint64_t end_block = reader.Varint();
    const uint64_t length = reader.Varint();
    if (!reader.ok() || length > expected || length > reader.left()) return false;
    const uint8_t* recon = reader.Take(static_cast<size_t>(length));
    // p never passes data.size(), so the subtraction cannot wrap.
    if (raw < 1 || raw > kMsZipWindow || raw > data.size() - p || end_block > 1 ||
        deflated > expected - out->size()) {
      return false;
    }
    const std::vector<uint8_t> window = MsZipWindow(data, p);
    // The kit takes decoded bytes, so the stored header is left off.
    input.assign(window.begin() + 5, window.end());
    input.insert(input.end(), data.begin() + static_cast<ptrdiff_t>(p),
                 data.begin() + static_cast<ptrdiff_t>(p + raw));
    if (!DeflateKitRebuild(input, recon, static_cast<size_t>(length), &stream)) return false;
    // For deflated = 100 and end_block = 1 the stream must hold 32,773 + 100 + 5 = 32,878 bytes.
    if (stream.size() != kMsZipWindowBlock + deflated + kEndBlockBytes * end_block ||
        !std::equal(window.begin(), window.end(), stream.begin())) {
      return false;
    }
    const auto from = stream.begin() + static_cast<ptrdiff_t>(kMsZipWindowBlock);
    // Window block and appended end block are dropped, as neither is in the cabinet.
    out->insert(out->end(), from, from + static_cast<ptrdiff_t>(deflated));
    p += raw;
  }
  return p == data.size();
}

}  // namespace kzel
