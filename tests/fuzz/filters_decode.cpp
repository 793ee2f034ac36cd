// Fuzz target over every inverse filter, the extraction side of the content
// filters: the streaming filters (whole and in pieces, which must agree),
// the worksheet inverse with its output limit, the xlsx and JPEG decoders
// with an expected size, and the .NET inverse.  The first byte picks the
// filter, the next two an expected size or a piece pattern; the rest is the
// filtered data.  Besides surviving any input, the streaming filters must
// give the same bytes however they are cut, and forward then inverse must be
// the identity; a difference is a bug and traps.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/buffer_filter.hpp"
#include "filters/code_filter.hpp"
#include "filters/dotnet_filter.hpp"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The stream in pieces of `piece` bytes (at least 1), left-overs presented again.
std::vector<uint8_t> InPieces(uint8_t kind, bool forward, const std::vector<uint8_t>& in, size_t piece) {
  kzel::CodeFilterState state = kzel::MakeCodeFilterState(static_cast<kzel::FilterKind>(kind), forward);
  std::vector<uint8_t> out, pending;
  size_t pos = 0;
  while (true) {
    const size_t take = std::min(piece, in.size() - pos);
    pending.insert(pending.end(), in.begin() + pos, in.begin() + pos + take);
    pos += take;
    const bool last = pos == in.size();
    const uint64_t done = kzel::RunCodeFilter(state, pending.data(), pending.size(), last);
    Require(done <= pending.size());
    out.insert(out.end(), pending.begin(), pending.begin() + done);
    pending.erase(pending.begin(), pending.begin() + done);
    if (last) return out;
  }
}

void StreamingFilter(uint8_t kind, size_t piece, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> whole = data;
  kzel::UndoCodeFilter(kind, whole.data(), whole.size());
  Require(InPieces(kind, false, data, piece) == whole);
  std::vector<uint8_t> again = whole;
  kzel::ApplyCodeFilter(kind, again.data(), again.size());
  kzel::UndoCodeFilter(kind, again.data(), again.size());
  Require(again == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 3) return 0;
  const uint8_t selector = bytes[0] % 16;
  const uint64_t number = bytes[1] | uint64_t{bytes[2]} << 8;
  const std::vector<uint8_t> data(bytes + 3, bytes + size);
  std::vector<uint8_t> out;
  switch (selector) {
    case 12:
      if (kzel::XlsxFilterDecode(data.data(), data.size(), number * 4, &out)) Require(out.size() == number * 4);
      break;
    case 13:
      if (kzel::JpegFilterDecode(data.data(), data.size(), number * 16, &out)) Require(out.size() == number * 16);
      break;
    case 14:
      if (kzel::WorksheetInverse(data.data(), data.size(), &out, number * 8)) Require(out.size() <= number * 8);
      break;
    case 15: {  // whatever the worksheet forward accepts must come back
      kzel::XlsxFilterEncode(data.data(), data.size(), &out);
      std::vector<uint8_t> back;
      Require(kzel::XlsxFilterDecode(out.data(), out.size(), data.size(), &back) && back == data);
      break;
    }
    case 3: {
      std::vector<uint8_t> image = data;
      kzel::UnfilterEmbeddedExecutables(image.data(), image.size());
      break;
    }
    case 0:
      break;
    default:
      StreamingFilter(selector, 1 + number % 9000, data);
      break;
  }
  return 0;
}
