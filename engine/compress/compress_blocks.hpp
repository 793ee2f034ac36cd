// \file
// \brief The block plan of a compression: every stream cut into blocks,
// each with its kind, memory cost and thread need; the block size rules;
// and the steps that read, code and write one block.
//
// Kinds: 0 read into memory and coded with Encode; 1 read into memory and
// coded with EncodeStream; 2 coded straight from the stream into the
// archive (blocks over 32 MiB of unlimited codecs the budget cannot hold).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/compress/stream_inputs.hpp"
#include "base/block_pipeline.hpp"
#include "engine/compress/compress_run.hpp"
#include "engine/compress/compress_survey.hpp"

namespace kzel {

struct PlannedBlock {
  uint64_t stream = 0;
  uint64_t stream_offset = 0;
  uint64_t raw_size = 0;
  int32_t mode = 0;     ///< kind 0, 1 or 2
  uint64_t memory = 0;  ///< bytes claimed while prepared and coded
  int32_t threads = 1;  ///< threads its coding keeps busy
};

// The piece size that splits a stream of S bytes for T threads within the
// budget B, or all ones when it is not to be split.
uint64_t SplitBlockSize(const Codec& codec, uint64_t S, uint64_t share, int T, uint64_t B,
                        uint64_t minimum);

// The raw block size of stream s; total is the raw bytes of every stream
// not coded by the stored codec.  At least 1.
uint64_t BlockSizeFor(const CompressRun& run, uint64_t s, uint64_t total);

// Every block of every stream, in stream and offset order, into *plan;
// false with the message in *run.error, before any block is planned, when
// there would be more blocks than an archive's tables can list.
bool PlanBlocks(const CompressRun& run, std::vector<PlannedBlock>* plan);

// The order the pipeline starts blocks in: the longest expected encodes
// first, so that the last to start are short ones and no thread codes alone
// at the end.  Streams go by their longest block (equal ones in stream
// order) with their blocks together and in offset order; blocks coded
// straight into the archive come last, in block order.  Block order with
// one thread.
std::vector<uint64_t> BlockStartOrder(const CompressRun& run, const std::vector<PlannedBlock>& plan);

// One block while it is in flight.
struct CompressJob : PipelineJob {
  std::vector<uint8_t> raw;     ///< the block's raw bytes (kinds 0, 1)
  std::vector<uint8_t> record;  ///< the whole block record to write
  BlockInfo info;
  std::string survey;           ///< the block's survey line, when a survey runs
};

// What the block steps share (read-only on the workers).
struct BlockSteps {
  BlockSteps(CompressRun& run_in, const std::vector<PlannedBlock>& plan_in)
      : run(run_in), plan(plan_in) {}
  CompressRun& run;
  const std::vector<PlannedBlock>& plan;
  double scale = 1.0;  ///< progress units per raw byte
  // The prepare step's open input and its position (calling thread only).
  std::unique_ptr<StreamInput> input;
  uint64_t input_stream = ~0ull;
  uint64_t input_position = 0;
  std::vector<SpeculativeTask*> tasks;    ///< by block index: the task it takes, or empty
  BlockSurvey* survey = nullptr;          ///< null when no survey runs
  std::vector<std::string> survey_lines;  ///< by block index

  bool Prepare(uint64_t i, CompressJob& job);
  void Work(CompressJob& job);
  bool Consume(uint64_t i, CompressJob& job);
  // Codes a kind 2 block straight into the archive and appends its row.
  bool WriteStreamingBlock(const PlannedBlock& block);
};

// The encode hints of a stream (text-like, filter, machine), no progress.
EncodeHints StreamHints(const StreamRecord& stream);

// The expected seconds of coding `bytes` of the stream with codec on one
// thread (the codec's measured encode rate for the stream's kind).
double EncodeSeconds(const Codec& codec, const StreamRecord& stream, uint64_t bytes);

// "cannot read " + the failed member's name, or "a file changed while
// being read"; always false.
bool ChangedFileMessage(const CompressRun& run, const StreamInput& input);

}  // namespace kzel
