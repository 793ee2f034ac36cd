// \file
// \brief The zelcm codec (id 7): a context-mixing coder at level 14
// ("zelcm-bal"), 15 ("zelcm-max") or 16 ("zelcm-super"), with an order digit
// 0..11 that scales its model tables.
//
// Packed form: the zelcm stream header (memory, level, version, flags, kind,
// reserved LEB128 500000), the LEB128 count of coded bytes, then the coder's
// words.  Blocks up to 32 MiB go through memory; larger ones stream.  The
// decoder refuses a header whose memory setting is above 11 (no name writes
// one, and it would ask for tens of GiB) and a count larger than the output
// can come from; it succeeds only when exactly the expected size comes out.

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "coders/zelcm/zelcm_factory.hpp"
#include "base/stream_wrappers.hpp"
#include "base/varint.hpp"
#include "engine/codecs/codec_makers.hpp"
#include "engine/codecs/zelcm_adaptors.hpp"
#include "base/machine_probe.hpp"

namespace kzel {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kStreamThreshold = 32 * kMiB;  // larger blocks stream
constexpr uint64_t kMaxBufferedPacked = 64 * kMiB;
constexpr uint8_t kMaxOrder = 11;
constexpr size_t kMaxStreamHeader = 64;
constexpr uint64_t kProfileBytes = 5;  // memory, level, version, flags, kind

// Parses the reserved LEB128 and the count that follow the five header
// bytes; *header_size is where the words start.
bool ParseFraming(const uint8_t* p, uint64_t size, uint64_t* count, uint64_t* header_size) {
  if (size <= 5) return false;
  const uint8_t* q = p + 5;
  const uint8_t* const end = p + size;
  uint64_t reserved = 0;
  if (!GetVarint(&q, end, &reserved) || !GetVarint(&q, end, count)) return false;
  *header_size = static_cast<uint64_t>(q - p);
  return true;
}

// Reads the profile and checks it and the count against the output size.
bool CheckProfile(const uint8_t* header, uint64_t header_size, uint64_t count, uint64_t raw_size,
                  zelcm::Profile* profile) {
  MemorySource in(header, header_size);
  zelcm::ReadHeader(profile, in);
  if (!profile->valid || profile->memory > kMaxOrder) return false;
  const uint64_t limit = profile->line_wrap ? raw_size + raw_size / 2 + 64 : raw_size;
  return count <= limit;
}

// Decodes count coded bytes into output, through the line-wrap layer when
// the profile has it.  False when no coder can be made or output refuses a
// write.
bool RunDecoder(const zelcm::Profile& profile, ByteSource& input, ByteSink& output,
                uint64_t count, const Progress* progress) {
  const auto filter = zelcm::MakeWrapWriter(profile, output);
  // The layer holds the whole text until Finish: check the cancel flag on
  // what goes into it.
  CancelCheckedOutput checked(filter ? static_cast<ByteSink&>(*filter) : output, progress);
  const auto coder = zelcm::MakeCoder(profile);
  if (!coder) return false;
  if (!coder->Decode(input, filter ? static_cast<ByteSink&>(checked) : output, count)) return false;
  return !filter || filter->Finish();
}

class ZelcmCodec final : public Codec {
 public:
  ZelcmCodec(std::string name, uint8_t mode, uint8_t order)
      : name_(std::move(name)), mode_(mode), order_(order) {}

  CodecId Id() const override { return kCodecZelcm; }
  const std::string& Name() const override { return name_; }
  uint64_t MaxBlock() const override { return kUnlimited; }
  uint64_t EncodeMemory(uint64_t n) const override {
    uint64_t m = (0x380000ull << order_) + 2 * std::min(n, 64 * kMiB) + 40 * kMiB;
    if (mode_ == 16) m += (0x20000ull << order_) + 16 * kMiB;
    return m;
  }
  uint64_t DecodeMemory(const uint8_t* packed, uint64_t packed_size,
                        uint64_t raw_size) const override {
    const uint64_t c = 2 * std::min(raw_size, 64 * kMiB);
    if (packed_size == 0) return c + (0x380000ull << 14) + (0x20000ull << 14) + 56 * kMiB;
    const unsigned o = packed[0] < 15 ? packed[0] : 14;
    if (packed_size == 1 || packed[1] == 16)
      return (0x380000ull << o) + (0x20000ull << o) + c + 56 * kMiB;
    return (0x380000ull << o) + c + 40 * kMiB;
  }
  // Every name writes a memory setting of at most 11 and a level of 14 to
  // 16 as its first two bytes, which size the model: a damaged first byte
  // would make DecodeMemory claim up to 56 GiB for any block.
  bool CouldHaveCoded(const uint8_t* head, uint64_t head_size, uint64_t) const override {
    return head_size >= 2 && head[0] <= kMaxOrder &&
           zelcm::HeaderFieldsValid(head, std::min<uint64_t>(head_size, kProfileBytes));
  }
  int DecodeThreads(uint64_t) const override {
    return PhysicalCoreCount();
  }
  double Speed(bool text_like) const override {
    if (mode_ == 14) return text_like ? 5.0 : 3.5;
    if (mode_ == 15) return text_like ? 3.5 : 2.5;
    return text_like ? 1.4 : 1.7;
  }

  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints* hints,
              std::vector<uint8_t>* out) const override;
  bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
              const Progress* progress) const override;
  bool EncodeStream(ByteSource& source, uint64_t n, const EncodeHints* hints,
                    ByteSink& sink) const override;
  bool DecodeStream(ByteSource& source, uint64_t packed_size, ByteSink& sink, uint64_t raw_size,
                    const Progress* progress) const override;

 private:
  zelcm::Profile ProfileFor(uint64_t n, const EncodeHints* hints) const {
    const uint8_t text_like = hints ? hints->text_like : 0;
    zelcm::Profile p = zelcm::MakeProfile(mode_, order_, text_like ? 0 : 1);
    zelcm::FitProfile(&p, n);
    return p;
  }
  bool EncodeInMemory(const uint8_t* src, uint64_t n, const EncodeHints* hints,
                      std::vector<uint8_t>* out) const;
  bool DecodeInMemory(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
                      const Progress* progress) const;
  bool EncodeStreamed(ByteSource& source, uint64_t n, const EncodeHints* hints,
                      ByteSink& sink) const;
  bool DecodeStreamed(ByteSource& source, uint64_t packed_size, ByteSink& sink, uint64_t raw_size,
                      const Progress* progress) const;

  std::string name_;  ///< full name as made
  uint8_t mode_;      ///< 14, 15 or 16
  uint8_t order_;     ///< 0..11
};

bool ZelcmCodec::Encode(const uint8_t* src, uint64_t n, const EncodeHints* hints,
                        std::vector<uint8_t>* out) const {
  const size_t old_size = out->size();
  bool ok = false;
  try {
    ok = EncodeInMemory(src, n, hints, out);
  } catch (const Cancelled&) {
    ok = false;
  }
  if (!ok) out->resize(old_size);
  return ok;
}

bool ZelcmCodec::EncodeInMemory(const uint8_t* src, uint64_t n, const EncodeHints* hints,
                                std::vector<uint8_t>* out) const {
  if (n == 0) return false;
  const zelcm::Profile profile = ProfileFor(n, hints);
  VectorSink header(out);
  if (!zelcm::WriteHeader(profile, header)) return false;
  const Progress* progress = hints ? hints->progress : nullptr;
  BlockInput input(src, n, progress);
  const auto filter = zelcm::MakeWrapReader(profile, input);
  CancelCheckedInput checked(filter ? static_cast<ByteSource&>(*filter) : input, progress);
  std::vector<uint8_t> words;
  words.reserve(static_cast<size_t>(n / 3 + 1024));
  VectorSink word_output(&words);
  {
    const auto coder = zelcm::MakeCoder(profile);
    if (!coder) return false;
    if (!coder->Encode(filter ? static_cast<ByteSource&>(checked) : input, word_output)) return false;
  }
  if (input.delivered() != n) return false;
  PutVarint(out, filter ? filter->BytesRead() : input.delivered());
  out->insert(out->end(), words.begin(), words.end());
  return true;
}

bool ZelcmCodec::Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst,
                        uint64_t raw_size, const Progress* progress) const {
  try {
    return DecodeInMemory(packed, packed_size, dst, raw_size, progress);
  } catch (const Cancelled&) {
    return false;
  }
}

bool ZelcmCodec::DecodeInMemory(const uint8_t* packed, uint64_t packed_size, uint8_t* dst,
                                uint64_t raw_size, const Progress* progress) const {
  uint64_t count = 0, header_size = 0;
  zelcm::Profile profile;
  if (!ParseFraming(packed, packed_size, &count, &header_size) ||
      !CheckProfile(packed, header_size, count, raw_size, &profile))
    return false;
  MemorySource input(packed + header_size, packed_size - header_size);
  BoundedOutput output(dst, raw_size, progress);
  if (!RunDecoder(profile, input, output, count, progress)) return false;
  return !output.overflow() && output.offered() == raw_size;
}

// Sources shorter than promised are failures (a ByteSource's short read
// means nothing follows).
bool ReadExactly(ByteSource& source, uint8_t* dst, uint64_t n) {
  while (n > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, 1u << 20));
    const size_t got = source.Read(dst, want);
    if (got < want) return false;
    dst += got;
    n -= got;
  }
  return true;
}

bool ZelcmCodec::EncodeStream(ByteSource& source, uint64_t n, const EncodeHints* hints,
                              ByteSink& sink) const {
  if (n <= kStreamThreshold) {
    std::vector<uint8_t> data(static_cast<size_t>(n));
    if (!ReadExactly(source, data.data(), n)) return false;
    std::vector<uint8_t> packed;
    if (!Encode(data.data(), n, hints, &packed)) return false;
    return sink.Write(packed.data(), packed.size());
  }
  try {
    return EncodeStreamed(source, n, hints, sink);
  } catch (const Cancelled&) {
    return false;
  }
}

bool ZelcmCodec::EncodeStreamed(ByteSource& source, uint64_t n, const EncodeHints* hints,
                                ByteSink& sink) const {
  const zelcm::Profile profile = ProfileFor(n, hints);
  // Above the line-wrap limit the layer passes the text behind one flag byte,
  // so the count is known before coding.
  const uint64_t count = n + (profile.line_wrap ? 1 : 0);
  std::vector<uint8_t> header;
  VectorSink header_output(&header);
  if (!zelcm::WriteHeader(profile, header_output)) return false;
  PutVarint(&header, count);
  if (!sink.Write(header.data(), header.size())) return false;
  const Progress* progress = hints ? hints->progress : nullptr;
  SourceInput input(source, n, progress);
  const auto filter = zelcm::MakeWrapReader(profile, input);
  SinkOutput output(sink, ~0ull, nullptr);
  {
    const auto coder = zelcm::MakeCoder(profile);
    if (!coder) return false;
    if (!coder->Encode(filter ? static_cast<ByteSource&>(*filter) : input, output)) return false;
  }
  const uint64_t read = filter ? filter->BytesRead() : input.delivered();
  return output.Flush() && input.delivered() == n && read == count;
}

bool ZelcmCodec::DecodeStream(ByteSource& source, uint64_t packed_size, ByteSink& sink,
                              uint64_t raw_size, const Progress* progress) const {
  try {
    if (raw_size > kStreamThreshold)
      return DecodeStreamed(source, packed_size, sink, raw_size, progress);
    if (packed_size > kMaxBufferedPacked) return false;
    std::vector<uint8_t> packed(static_cast<size_t>(packed_size));
    if (!ReadExactly(source, packed.data(), packed_size)) return false;
    std::vector<uint8_t> raw(static_cast<size_t>(raw_size));
    if (!DecodeInMemory(packed.data(), packed_size, raw.data(), raw_size, progress)) return false;
    return sink.Write(raw.data(), raw.size());
  } catch (const Cancelled&) {
    return false;
  }
}

bool ZelcmCodec::DecodeStreamed(ByteSource& source, uint64_t packed_size, ByteSink& sink,
                                uint64_t raw_size, const Progress* progress) const {
  // The header, byte by byte, until the reserved value and the count are
  // complete (never more than 64 bytes, never past the packed size).
  uint8_t header[kMaxStreamHeader];
  uint64_t have = 0, count = 0, header_size = 0;
  while (!ParseFraming(header, have, &count, &header_size) || have < header_size) {
    if (have == kMaxStreamHeader || have == packed_size || !ReadExactly(source, header + have, 1))
      return false;
    ++have;
  }
  zelcm::Profile profile;
  if (!CheckProfile(header, header_size, count, raw_size, &profile)) return false;
  SourceInput input(source, packed_size - header_size, nullptr);
  SinkOutput output(sink, raw_size, progress);
  if (!RunDecoder(profile, input, output, count, progress)) return false;
  return output.Flush() && !output.overflow() && output.offered() == raw_size;
}

// "zelcm-bal"/"zelcm-max" (order 6) or "zelcm-super" (order 8), optionally
// followed by one digit or by two digits of value at most 11.
bool ParseOrder(const std::string& name, size_t stem, uint8_t default_order, uint8_t* order) {
  const size_t digits = name.size() - stem;
  if (digits == 0) {
    *order = default_order;
    return true;
  }
  if (digits > 2) return false;
  unsigned value = 0;
  for (size_t i = stem; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (digits == 2 && value > kMaxOrder) return false;
  *order = static_cast<uint8_t>(value);
  return true;
}

}  // namespace

std::unique_ptr<Codec> MakeZelcmCodec(const std::string& name) {
  static constexpr struct {
    const char* stem;
    uint8_t mode, default_order;
  } kTiers[] = {{"zelcm-bal", 14, 6}, {"zelcm-max", 15, 6}, {"zelcm-super", 16, 8}};
  for (const auto& tier : kTiers) {
    const std::string stem = tier.stem;
    if (name.compare(0, stem.size(), stem) != 0) continue;
    uint8_t order = 0;
    if (!ParseOrder(name, stem.size(), tier.default_order, &order)) return nullptr;
    return std::make_unique<ZelcmCodec>(name, tier.mode, order);
  }
  return nullptr;
}

}  // namespace kzel
