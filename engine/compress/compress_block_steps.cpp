// \file
// \brief The steps of one compression block: prepare (read its raw bytes
// through the stream's input on the calling thread), work (code them on a
// worker, fall back to storing when the codec fails or does not shrink
// them, and build the block record), consume (write the record in block
// order), and the streaming writer of kind 2 blocks.
//
// The CRC stored for a block is the CRC of the bytes actually coded, so a
// file that changes while it is read still gives a self-consistent block.
#include <chrono>
#include <future>
#include <system_error>

#include "engine/layout/archive_layout.hpp"
#include "base/crc32c.hpp"
#include "base/stream_wrappers.hpp"
#include "base/varint.hpp"
#include "base/error.hpp"
#include "engine/compress/compress_blocks.hpp"
#include "engine/compress/compress_routing.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

constexpr uint64_t kPiece = 1 << 20;

// Codes raw with codec into *packed; false on any failure (exceptions other
// than running out of memory count as a failed encode).
bool EncodeBlock(const Codec& codec, int mode, const std::vector<uint8_t>& raw,
                 const EncodeHints& hints, std::vector<uint8_t>* packed) {
  try {
    if (mode == 1) {
      MemorySource source(raw.data(), raw.size());
      VectorSink sink(packed);
      return codec.EncodeStream(source, raw.size(), &hints, sink) &&
             source.delivered() == raw.size();
    }
    return codec.Encode(raw.data(), raw.size(), &hints, packed);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    packed->clear();
    return false;
  }
}

void PutRecordHead(std::vector<uint8_t>* out, uint8_t codec, uint64_t stream, uint64_t raw,
                   uint64_t packed, bool padded, uint32_t crc) {
  PutByte(out, codec);
  PutVarint(out, stream);
  PutVarint(out, raw);
  if (padded) {
    PutPaddedVarint(out, packed);
  } else {
    PutVarint(out, packed);
  }
  AppendLe32(out, crc);
}

// Brings a coding's progress up to the whole block.
void CompleteProgress(const Progress& progress, uint64_t raw_size) {
  if (raw_size > progress.consumed) progress.Step(raw_size - progress.consumed);
}

// A finished speculative encode of the whole stream stands in for this
// one, unless the file changed between its read and ours; true when its
// result was taken.
bool TakeTask(CompressRun& run, SpeculativeTask& task, uint64_t size, uint32_t crc,
              std::vector<uint8_t>* packed, bool* ok, double* seconds, double* started) {
  if (!AwaitTask(run, task) || !CodedTheSameBytes(task, size, crc)) {
    std::vector<uint8_t>().swap(task.output);
    return false;
  }
  *packed = std::move(task.output);
  *ok = task.ok;
  *seconds = task.seconds;
  *started = task.started;
  return true;
}

// The probe's MC2 bytes stand in for a block that is the whole stream,
// when they code the very bytes read now.
bool TakePreEncoded(const StreamRoute& route, const PlannedBlock& block, const StreamRecord& stream,
                    uint32_t crc, std::vector<uint8_t>* packed) {
  if (!route.mc2_routed || route.mc2_packed.empty() || block.stream_offset != 0 ||
      block.raw_size != stream.size || route.mc2_packed_crc != crc) {
    return false;
  }
  *packed = route.mc2_packed;
  return true;
}

// An MC2 block checked against the stream's fallback codec: when MC2
// refused the block, or a 1 MiB probe of the fallback predicts it beats
// MC2 by more than the probing rate allows, the fallback codes the whole
// block and the smaller result is kept (*codec becomes the fallback when
// its bytes are taken).
void MathcodecFallback(const StreamRoute& route, const StreamRecord& stream, const std::vector<uint8_t>& raw,
                       bool* ok, std::vector<uint8_t>* packed, const Codec** codec) {
  const Codec* fallback = route.fallback;
  if (fallback == nullptr) return;
  const EncodeHints quiet = StreamHints(stream);
  const uint64_t n = raw.size();
  if (*ok) {
    // Within the rate the probe measured (plus slack): MC2 stands.
    if (route.fallback_rate * n / (1ull << 20) + 4096 >= packed->size()) return;
    const uint64_t probe = std::min<uint64_t>(n, 1ull << 20);
    std::vector<uint8_t> sample;
    const std::vector<uint8_t> middle(raw.begin() + static_cast<std::ptrdiff_t>((n - probe) / 2),
                                      raw.begin() + static_cast<std::ptrdiff_t>((n - probe) / 2 + probe));
    if (!EncodeBlock(*fallback, 0, middle, quiet, &sample) || sample.size() * n / probe >= packed->size()) {
      return;
    }
  }
  std::vector<uint8_t> other;
  if (!EncodeBlock(*fallback, 0, raw, quiet, &other)) return;
  if (*ok && packed->size() <= other.size()) return;
  *packed = std::move(other);
  *ok = true;
  *codec = fallback;
}

// The tier's second codec may beat the block-sorting codec on large media,
// compressed and binary blocks.  With more than one thread its trial runs
// beside the first encode: one after the other they took both codecs' time,
// and the last such block to start ended the pipeline on one core.
class SecondTrial {
 public:
  SecondTrial(const CompressRun& run, const std::vector<uint8_t>& raw, const EncodeHints& hints)
      : codec_(*run.second), raw_(raw), hints_(hints) {
    if (run.threads < 2) return;
    try {
      beside_ = std::async(std::launch::async, [this] { return EncodeBlock(codec_, 0, raw_, hints_, &out_); });
    } catch (const std::system_error&) {
      // No thread for it: Take runs it on the caller's thread.
    }
  }

  // The trial's bytes in *out; false when it failed.  Rethrows its
  // out-of-memory exception as a trial on this thread would.
  bool Take(std::vector<uint8_t>* out) {
    const bool ok = beside_.valid() ? beside_.get() : EncodeBlock(codec_, 0, raw_, hints_, &out_);
    out->swap(out_);
    return ok;
  }

 private:
  const Codec& codec_;
  const std::vector<uint8_t>& raw_;
  const EncodeHints hints_;
  std::vector<uint8_t> out_;
  std::future<bool> beside_;  ///< last member: its destructor waits for the trial
};

bool GetsSecondTrial(const CompressRun& run, const PlannedBlock& block, const StreamRecord& stream,
                     const Codec& codec) {
  return block.mode == 0 && run.second && codec.Id() == kCodecBsc && block.raw_size > 0x3FFFFF &&
         stream.content_class >= 2 && stream.content_class <= 4;
}

}  // namespace

EncodeHints StreamHints(const StreamRecord& stream) {
  EncodeHints hints;
  hints.text_like = stream.content_class == 0 || stream.content_class == 5 || stream.filter == 10;
  hints.filter = stream.filter;
  hints.machine = stream.subkind;
  return hints;
}

double EncodeSeconds(const Codec& codec, const StreamRecord& stream, uint64_t bytes) {
  return static_cast<double>(bytes) / 1e6 / codec.EncodeSpeed(StreamHints(stream).text_like);
}

bool ChangedFileMessage(const CompressRun& run, const StreamInput& input) {
  const uint32_t failed = input.failed_member();
  if (failed != kNoMember && failed < run.entries.size()) {
    return Fail(run.error, CannotRead(run, failed));
  }
  return Fail(run.error, "a file changed while being read");
}

bool BlockSteps::Prepare(uint64_t i, CompressJob& job) {
  const PlannedBlock& block = plan[i];
  job.index = i;
  if (block.mode == 2) return true;
  if (!input || input_stream != block.stream || input_position > block.stream_offset) {
    input.reset();
    input = std::make_unique<StreamInput>(run.parts, run.entries, run.streams[block.stream], false);
    input_stream = block.stream;
    input_position = 0;
  }
  try {
    job.raw.resize(block.raw_size);
  } catch (const std::bad_alloc&) {
    return Fail(run.error, MemoryNeedMessage(false, block.memory));
  }
  const double start = Now();
  if (input_position < block.stream_offset && !input->Skip(block.stream_offset - input_position)) {
    return ChangedFileMessage(run, *input);
  }
  for (uint64_t at = 0; at < block.raw_size;) {
    const size_t k = input->Read(job.raw.data() + at, std::min(kPiece, block.raw_size - at));
    if (k == 0) return ChangedFileMessage(run, *input);
    at += k;
  }
  input_position = block.stream_offset + block.raw_size;
  run.times[kTimeReading] += Now() - start;
  return true;
}

void BlockSteps::Work(CompressJob& job) {
  const PlannedBlock& block = plan[job.index];
  if (block.mode == 2 || run.Cancelled()) return;
  const double start = Now();
  const StreamRecord& stream = run.streams[block.stream];
  const Progress progress{run.settings.progress, run.settings.cancel, scale, 0, 0};
  EncodeHints hints = StreamHints(stream);
  hints.progress = &progress;
  const Codec* codec = run.codecs[block.stream];
  // The stored CRC is always that of job.raw, the bytes this block holds.
  const uint32_t crc = Crc32c(job.raw.data(), job.raw.size());
  std::vector<uint8_t> packed;
  bool ok = false, taken = false;
  double task_seconds = 0, task_started = 0;
  // MC2 blocks: the member ends as cut points, the probe's bytes of the
  // whole stream, and the check against the codec the stream had.
  const StreamRoute* mc2 = block.stream < run.routes.size() && run.routes[block.stream].mc2_routed
                               ? &run.routes[block.stream] : nullptr;
  std::unique_ptr<SecondTrial> second;
  if (!mc2 && GetsSecondTrial(run, block, stream, *codec)) {
    second = std::make_unique<SecondTrial>(run, job.raw, StreamHints(stream));
  }
  if (SpeculativeTask* task = tasks.empty() ? nullptr : tasks[job.index]) {
    taken = TakeTask(run, *task, job.raw.size(), crc, &packed, &ok, &task_seconds, &task_started);
    if (run.Cancelled()) return;
  }
  if (mc2) hints.cuts = SampleCuts(run.entries, stream, block.stream_offset, block.raw_size);
  const bool pre_encoded = !taken && mc2 && TakePreEncoded(*mc2, block, stream, crc, &packed);
  if (pre_encoded) ok = true;
  if (!taken && !pre_encoded) ok = EncodeBlock(*codec, block.mode, job.raw, hints, &packed);
  if (mc2) MathcodecFallback(*mc2, stream, job.raw, &ok, &packed, &codec);
  if (second && ok) {
    std::vector<uint8_t> other;
    if (second->Take(&other) && other.size() <= packed.size() + packed.size() / 100) {
      packed = std::move(other);
      codec = run.second.get();
    }
  }
  if (!ok || packed.size() >= block.raw_size) {
    packed = job.raw;
    codec = run.stored.get();
  }
  CompleteProgress(progress, block.raw_size);
  const bool padded = block.mode == 1 && codec->Id() != kCodecStore;
  job.record.clear();
  PutRecordHead(&job.record, codec->Id(), block.stream, block.raw_size, packed.size(), padded, crc);
  job.record.insert(job.record.end(), packed.begin(), packed.end());
  if (run.settings.coded) run.settings.coded->fetch_add(packed.size(), std::memory_order_relaxed);
  job.info.stream = block.stream;
  job.info.stream_offset = block.stream_offset;
  job.info.raw_size = block.raw_size;
  job.info.packed_size = packed.size();
  job.info.codec_name = codec->Name();
  job.info.seconds = taken ? task_seconds : Now() - start;
  job.info.started = (taken ? task_started : start) - run.start;
  job.info.codec = codec->Id();
  job.info.crc = crc;
  if (survey) job.survey = survey->Line(job.index, stream, job.info, job.raw, StreamHints(stream));
  std::vector<uint8_t>().swap(job.raw);
}

bool BlockSteps::Consume(uint64_t i, CompressJob& job) {
  const PlannedBlock& block = plan[i];
  if (block.mode == 2) return WriteStreamingBlock(block);
  if (job.out_of_memory) return Fail(run.error, MemoryNeedMessage(false, block.memory));
  if (job.work_failed || job.record.empty()) return Fail(run.error, "cannot store a block");
  const uint64_t at = run.sink.Size();
  if (!run.sink.Write(job.record.data(), job.record.size())) {
    return Fail(run.error, "cannot write the archive");
  }
  job.info.data_offset = at + (job.record.size() - job.info.packed_size);
  if (survey) survey_lines[i] = std::move(job.survey);
  run.rows.push_back(std::move(job.info));
  return true;
}

}  // namespace kzel
