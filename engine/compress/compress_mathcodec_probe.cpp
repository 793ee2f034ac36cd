// \file
// \brief MC2 probing: a stream routing flagged as structured is coded in
// samples with MC2 and with a reference codec of the stream's own kind,
// and goes to MC2 only when MC2 clearly wins.
//
// Three tests, cheapest first: stage 1 on 256 KiB throws out poor
// candidates; the probe (1 MiB for the large context-mixing models, else
// 4 MiB) must show MC2 at most 98 % of the reference (and, for a zelcm
// stream, of the stream's own codec); a win under 85 %, or a probe that was
// the whole stream, routes at once.  A large-model stream that MC2 beats by
// less than 15 % gets a second test on a sample spread over the whole
// stream against the strongest reference.  Every decision leaves a message
// the math_debug knob's report prints.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/crc32c.hpp"
#include "engine/compress/compress_routing.hpp"

namespace kzel {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kStageOneSize = 256ull << 10;
constexpr uint64_t kLargeProbe = kMiB;
constexpr uint64_t kProbe = 4 * kMiB;
constexpr uint64_t kSecondWhole = 4 * kMiB;  ///< streams up to this are the second sample whole
constexpr uint64_t kSecondPiece = kMiB;      ///< else four pieces of this

// Text streams with fewer lines than this in their first 256 KiB skip
// stage 1: MC2 needs lines to find structure in text.
constexpr uint64_t kStageOneLines = 64;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The reference of zelcm streams of the small models: the block-sorting
// coder is close to them and far cheaper.
const Codec* SharedBlockSorter() {
  static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
  return codec.get();
}

// Codes src[0..n) with codec; the packed size, or n when coding fails or
// does not shrink it (a reference that fails counts as no compression).
uint64_t ReferenceSize(const Codec& codec, const uint8_t* src, uint64_t n, const EncodeHints& hints) {
  std::vector<uint8_t> out;
  try {
    if (codec.Encode(src, n, &hints, &out) && out.size() < n) return out.size();
  } catch (...) {
  }
  return n;
}

std::string SizeText(bool ok, const std::vector<uint8_t>& packed) {
  return ok ? std::to_string(packed.size()) : std::string("refused");
}

// Codes src[0..n) with MC2 on this thread while `reference` codes it on a
// thread of its own.
bool EncodeSideBySide(const Codec& mc2, const Codec& reference, const uint8_t* src, uint64_t n,
                      const EncodeHints& hints, std::vector<uint8_t>* mc2_out, uint64_t* reference_size) {
  *reference_size = n;
  std::thread other([&] { *reference_size = ReferenceSize(reference, src, n, hints); });
  bool ok = false;
  try {
    ok = mc2.Encode(src, n, &hints, mc2_out);
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  return ok;
}

// One probe of one stream: its sample, its codecs and what it measured.
class StreamProbe {
 public:
  StreamProbe(CompressRun& run, uint64_t index)
      : run_(run),
        stream_(run.streams[index]),
        route_(run.routes[index]),
        chosen_(*run.codecs[index]),
        joined_(run.parts, run.entries, stream_.members, true) {
    text_like_ = stream_.content_class == 0 || stream_.content_class == 5;
    large_ = StartsWith(chosen_.Name(), "zelcm-max") || StartsWith(chosen_.Name(), "zelcm-super");
    length_ = std::min(stream_.size, large_ ? kLargeProbe : kProbe);
    offset_ = text_like_ ? 0 : (stream_.size - length_) / 2;
    hints_.text_like = text_like_ ? 1 : 0;
  }

  void Run();

 private:
  std::unique_ptr<Codec> Make(const std::string& name) const {
    return run_.probe_maker ? run_.probe_maker(name) : MakeCodec(name, run_.settings.knobs.codecs);
  }
  bool ReadFailed() {
    route_.error = CannotReadMessage(run_.parts, run_.entries, joined_.failed_member());
    return false;
  }
  bool ReadProbe();
  void MakeCodecs();
  bool Timed(uint64_t n, std::vector<uint8_t>* mc2_out, uint64_t* reference_size);
  bool StageOne();
  bool AgainstOwnCodec(uint64_t mc2_size, uint64_t* reference_size);
  bool SecondSample(std::vector<uint8_t>* sample, std::vector<uint64_t>* cuts);
  bool SecondTest(bool* routed);
  void Route(uint64_t reference_size, uint64_t sample_length, uint8_t second_test,
             std::vector<uint8_t>* packed, const std::vector<uint8_t>* coded);

  CompressRun& run_;
  const StreamRecord& stream_;
  StreamRoute& route_;
  const Codec& chosen_;
  Joined joined_;
  bool text_like_ = false;
  bool large_ = false;   ///< the stream's codec is a large context-mixing model
  uint64_t length_ = 0;  ///< P, the probe's length
  uint64_t offset_ = 0;  ///< the probe's place in the stream
  std::vector<uint8_t> buffer_;
  EncodeHints hints_;
  std::unique_ptr<Codec> mc2_, reference_owned_;
  const Codec* reference_ = nullptr;
  std::string message_;
};

bool StreamProbe::ReadProbe() {
  buffer_.resize(length_);
  return joined_.ReadAt(offset_, buffer_.data(), length_) || ReadFailed();
}

void StreamProbe::MakeCodecs() {
  const char* mc2 = run_.settings.knobs.codecs.math_no_streams ? "mathcodec"
                    : large_                                     ? "mathcodec-x"
                                                                 : "mathcodec-b";
  mc2_ = Make(mc2);
  if (large_) {
    reference_owned_ = Make(StartsWith(chosen_.Name(), "zelcm-max") ? "zelcm-max3" : "zelcm-super3");
    reference_ = reference_owned_ ? reference_owned_.get() : &chosen_;
  } else if (chosen_.Id() != kCodecZelcm) {
    reference_ = &chosen_;
  } else {
    if (run_.probe_maker) reference_owned_ = Make("bsc-e2");
    reference_ = reference_owned_ ? reference_owned_.get() : SharedBlockSorter();
  }
}

// Codes one sample of n bytes of the probe with MC2 and the reference;
// *reference_size is the smaller of n and the reference's packed size.
// Text: the first n bytes, both codecs at once.  Other streams: the middle
// n bytes, the reference only when MC2 took the sample.
bool StreamProbe::Timed(uint64_t n, std::vector<uint8_t>* mc2_out, uint64_t* reference_size) {
  const uint64_t start = text_like_ ? 0 : (length_ - n) / 2;
  const uint8_t* sample = buffer_.data() + start;
  hints_.cuts = SampleCuts(run_.entries, stream_, offset_ + start, n);
  mc2_out->clear();
  if (text_like_) return EncodeSideBySide(*mc2_, *reference_, sample, n, hints_, mc2_out, reference_size);
  *reference_size = n;
  if (!mc2_->Encode(sample, n, &hints_, mc2_out)) return false;
  *reference_size = ReferenceSize(*reference_, sample, n, hints_);
  return true;
}

// Stage 1 on 256 KiB; MC2 may be up to 2 % (text) or 25 % (other) larger
// than the reference here, and 1 KiB more for a large model.
bool StreamProbe::StageOne() {
  if (length_ <= kStageOneSize) return true;
  if (text_like_) {
    const uint64_t lines =
        static_cast<uint64_t>(std::count(buffer_.begin(), buffer_.begin() + kStageOneSize, uint8_t{'\n'}));
    if (lines < kStageOneLines) return true;
  }
  std::vector<uint8_t> packed;
  uint64_t reference_size = 0;
  const bool ok = Timed(kStageOneSize, &packed, &reference_size);
  const uint64_t f = text_like_ ? 1020 : 1250;
  const uint64_t limit = reference_size * f / 1000 + (large_ ? 1024 : 0);
  message_ = "stage 1: mathcodec " + SizeText(ok, packed) + ", " + reference_->Name() + " " +
             std::to_string(reference_size) + "; ";
  return ok && packed.size() <= limit;
}

// The stream's own zelcm codec on the whole probe: MC2 must beat it too.
bool StreamProbe::AgainstOwnCodec(uint64_t mc2_size, uint64_t* reference_size) {
  EncodeHints hints = hints_;
  hints.cuts = SampleCuts(run_.entries, stream_, offset_, length_);
  *reference_size = ReferenceSize(chosen_, buffer_.data(), length_, hints);
  message_ += ", " + chosen_.Name() + " " + std::to_string(*reference_size);
  return mc2_size * 1000 <= *reference_size * 980;
}

// The second sample: the whole stream up to 4 MiB, else four 1 MiB pieces
// spread over it (text pieces trimmed to whole lines); the member ends
// strictly inside the kept parts become its cut points.
bool StreamProbe::SecondSample(std::vector<uint8_t>* sample, std::vector<uint64_t>* cuts) {
  if (stream_.size <= kSecondWhole) {
    sample->resize(stream_.size);
    *cuts = SampleCuts(run_.entries, stream_, 0, stream_.size);
    return joined_.ReadAt(0, sample->data(), stream_.size) || ReadFailed();
  }
  std::vector<uint8_t> piece(kSecondPiece);
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t at = k * (stream_.size - kSecondPiece) / 3;
    if (!joined_.ReadAt(at, piece.data(), kSecondPiece)) return ReadFailed();
    uint64_t begin = 0, end = kSecondPiece;
    if (text_like_) {
      const auto first = std::find(piece.begin(), piece.end(), uint8_t{'\n'});
      if (k > 0 && first != piece.end()) begin = static_cast<uint64_t>(first - piece.begin()) + 1;
      const auto last = std::find(piece.rbegin(), piece.rend() - static_cast<std::ptrdiff_t>(begin), uint8_t{'\n'});
      if (last != piece.rend() - static_cast<std::ptrdiff_t>(begin)) end = static_cast<uint64_t>(piece.rend() - last);
    }
    for (const uint64_t cut : SampleCuts(run_.entries, stream_, at + begin, end - begin)) {
      cuts->push_back(sample->size() + cut);
    }
    sample->insert(sample->end(), piece.begin() + static_cast<std::ptrdiff_t>(begin),
                   piece.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return true;
}

// The second test against the strongest model of the stream's family; false
// when a read failed (the stream's error is set).
bool StreamProbe::SecondTest(bool* routed) {
  std::vector<uint8_t> sample;
  EncodeHints hints = hints_;
  hints.cuts.clear();
  if (!SecondSample(&sample, &hints.cuts)) return false;
  std::unique_ptr<Codec> owned = Make(StartsWith(chosen_.Name(), "zelcm-max") ? "zelcm-max4" : "zelcm-super4");
  const Codec& reference = owned ? *owned : chosen_;
  std::vector<uint8_t> packed;
  uint64_t reference_size = 0;
  const bool ok = EncodeSideBySide(*mc2_, reference, sample.data(), sample.size(), hints, &packed, &reference_size);
  message_ += "; second test " + std::to_string(sample.size()) + ": mathcodec " + SizeText(ok, packed) + ", " +
              reference.Name() + " " + std::to_string(reference_size);
  *routed = ok && packed.size() * 1000 <= reference_size * 980;
  if (*routed) Route(reference_size, sample.size(), text_like_ ? 1 : 0, &packed, &sample);
  return true;
}

// Marks the stream as routed to MC2.  A sample that was the whole stream
// leaves its MC2 bytes for the block pipeline, with the CRC of what they
// code so that a file changed since is coded afresh.
void StreamProbe::Route(uint64_t reference_size, uint64_t sample_length, uint8_t second_test,
                        std::vector<uint8_t>* packed, const std::vector<uint8_t>* coded) {
  route_.mc2_routed = 1;
  route_.fallback_rate = reference_size * kMiB / sample_length;
  route_.second_test = second_test;
  route_.mc2_codec = mc2_->Name();
  if (stream_.size == sample_length) {
    route_.mc2_packed = std::move(*packed);
    route_.mc2_packed_crc = Crc32c(coded->data(), coded->size());
  }
}

void StreamProbe::Run() {
  if (!ReadProbe()) return;
  MakeCodecs();
  if (!mc2_) return;
  bool routed = false;
  if (StageOne()) {
    std::vector<uint8_t> packed;
    uint64_t reference_size = 0;
    const bool ok = Timed(length_, &packed, &reference_size);
    bool passed = ok && packed.size() * 1000 <= reference_size * 980;
    message_ += "probe " + std::to_string(length_) + ": mathcodec " + SizeText(ok, packed) + ", " +
                reference_->Name() + " " + std::to_string(reference_size);
    if (passed && chosen_.Id() == kCodecZelcm && !large_) passed = AgainstOwnCodec(packed.size(), &reference_size);
    if (passed && (stream_.size <= length_ || packed.size() * 1000 <= reference_size * 850)) {
      routed = true;
      Route(reference_size, length_, 0, &packed, &buffer_);
    } else if (passed && !large_) {
      message_ += ": a near miss, the class's codec";
    } else if (passed && !SecondTest(&routed)) {
      return;
    }
  }
  if (routed) message_ += ": routed";
  route_.mc2_note = std::move(message_);
}

}  // namespace

bool ProbeMathcodec(CompressRun& run, uint64_t s) {
  if (run.Cancelled()) return false;
  const StreamRecord& stream = run.streams[s];
  if (run.settings.knobs.codecs.math_debug) {
    const std::string first = stream.members.empty() ? "" : run.entries[stream.members[0]].name;
    std::fprintf(stderr, "mathcodec: probing stream %zu (class %d, %zu files, first %s)\n", static_cast<size_t>(s),
                 static_cast<int>(stream.content_class), stream.members.size(), first.c_str());
    std::fflush(stderr);
  }
  StreamProbe(run, s).Run();
  return true;
}

}  // namespace kzel
