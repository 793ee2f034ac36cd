// \file
// \brief The block survey: see compress_survey.hpp.
#include "engine/compress/compress_survey.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstdarg>

#include "engine/compress/compress_run.hpp"

namespace kzel {
namespace {

// Trial-codes a block with each codec the survey knob named and joins the results into one
// comma-separated line. The constructor turns the names into codecs once, and Line then uses them
// for every block. Concurrent Line calls share the count of running trials under mutex_, so a
// fifth trial waits until one ends. Print writes the gathered lines and skips the empty ones.
constexpr int kMostTrials = 4;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts the text to 511 characters. Each call formats one piece of a line, so the
  // number of codecs does not matter.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace

BlockSurvey::BlockSurvey(const DeveloperKnobs& knobs) {
  if (!knobs.survey) return;
  const std::string& names = *knobs.survey;
  size_t start = 0;
  for (;;) {
    const size_t comma = names.find(',', start);
    // A count of npos takes the rest of the text. "a,,b" gives "a", "" and "b", and the empty name
    // is skipped below.
    const std::string name = names.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!name.empty()) {
      if (std::unique_ptr<Codec> codec = MakeCodec(name, knobs.codecs)) codecs_.push_back(std::move(codec));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (knobs.survey_own) {
    own_ = *knobs.survey_own;
    own_set_ = true;
  }
}

std::string BlockSurvey::Line(uint64_t index, const StreamRecord& stream, const BlockInfo& info,
                              const std::vector<uint8_t>& raw, const EncodeHints& hints) {
  if (own_set_ && own_ != info.codec_name) return "";
  std::string line = Format("survey,%zu,%zu,%d,%d,%d,%llu,%s,%zu,%.3f", static_cast<size_t>(index),
                            static_cast<size_t>(info.stream), stream.content_class, stream.subkind,
                            stream.filter, static_cast<unsigned long long>(info.raw_size),
                            info.codec_name.c_str(), static_cast<size_t>(info.packed_size), info.seconds);
  for (const auto& codec : codecs_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The lock is held only to claim a slot, so the coding itself runs in parallel.
      slot_free_.wait(lock, [&] { return running_ < kMostTrials; });
      ++running_;
    }
    std::vector<uint8_t> packed, back(raw.size());
    double start = Now();
    const bool encoded = codec->Encode(raw.data(), raw.size(), &hints, &packed);
    const double encode_s = Now() - start;
    double decode_s = 0;
    bool same = false;
    if (encoded) {
      start = Now();
      // Decode gets the exact raw length, and only a byte-for-byte match counts as the same.
      same = codec->Decode(packed.data(), packed.size(), back.data(), back.size()) && back == raw;
      decode_s = Now() - start;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    slot_free_.notify_all();
    // A failed encode reports the raw size, a decode time of 0.000 and a final 0.
    line += Format(",%s,%zu,%.3f,%.3f,%d", codec->Name().c_str(),
                   encoded ? packed.size() : raw.size(), encode_s, decode_s, same ? 1 : 0);
  }
  return line;
}

void BlockSurvey::Print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace kzel
