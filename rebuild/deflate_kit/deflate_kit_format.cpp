// \file
// \brief Writing and reading the kit's reconstruction data (see
// deflate_kit_format.hpp).
#include "rebuild/deflate_kit/deflate_kit_format.hpp"

#include <atomic>
#include <future>

#include "base/varint.hpp"
#include "rebuild/deflate_kit/deflate_kit_blocks.hpp"
#include "rebuild/deflate_kit/deflate_kit_range_coder.hpp"
#include "rebuild/deflate_kit/deflate_kit_task_pool.hpp"
#include "rebuild/deflate_kit/deflate_kit_tokens.hpp"
#include "rebuild/deflate_kit/deflate_kit_write.hpp"

namespace kzel::deflate_kit {
namespace {

// Turns a parsed deflate stream into reconstruction data and back. Encoding cuts the tokens into
// segments, codes each as a separate job, then codes the block section in one pass and puts a
// header with the sizes in front. Decoding checks that header, decodes the segments as jobs, joins
// them into one record, and then reads the block section while writing the stream, block by block.
// Both directions must visit fields, blocks and pads in the same order, since nothing in the data
// labels them.
struct SegmentPlan {
  SegmentBounds bounds;
  size_t block = 0;    ///< the record's block at the segment's start
  uint64_t token = 0;  ///< the record's first token of the segment
};

// Segments start at token boundaries inside a block of tokens (never at a
// block's first token), about every segment_size bytes.
std::vector<SegmentPlan> PlanSegments(const DeflateRecord& record, uint64_t size, uint64_t segment_size) {
  std::vector<SegmentPlan> plans(1);
  plans[0].bounds.first = true;
  uint64_t next_cut = segment_size;
  for (size_t b = 0; b < record.blocks.size(); ++b) {
    const Block& block = record.blocks[b];
    uint64_t pos = block.begin;
    for (uint64_t t = block.first_token; t < block.token_end; ++t) {
      // A cut falls on the first token start at or past next_cut: with segment_size 2000, a match
      // of 20 bytes at 1990 moves it to 2010, and the next is due from 4010. DecodeReconstruction
      // accepts at most 1 + size / 1024 segments, which holds for any segment_size of 1024 or
      // more.
      if (pos >= next_cut && t > block.first_token) {
        SegmentPlan plan;
        plan.bounds.begin = pos;
        plan.bounds.block_symbols = static_cast<uint32_t>(t - block.first_token);
        plan.block = b;
        plan.token = t;
        plans.push_back(plan);
        next_cut = pos + segment_size;
      }
      const Token token = record.tokens[t];
      pos += token.is_literal() ? 1 : token.match_length();
    }
  }
  for (size_t i = 0; i < plans.size(); ++i) plans[i].bounds.end = i + 1 < plans.size() ? plans[i + 1].bounds.begin : size;
  return plans;
}

// GetParams reads these fields back in this order, so both change together. filtered with hash4
// gives flags 1 | 8 = 9.
void PutParams(std::vector<uint8_t>* out, const MatcherParams& p) {
  PutByte(out, static_cast<uint8_t>(p.kind));
  PutByte(out, p.window_bits);
  PutByte(out, p.hash_bits);
  PutVarint(out, p.good);
  PutVarint(out, p.lazy);
  PutVarint(out, p.nice);
  PutVarint(out, p.chain);
  PutByte(out, static_cast<uint8_t>((p.filtered ? 1 : 0) | (p.too_far ? 2 : 0) | (p.scored_lazy ? 4 : 0) |
                                    (p.hash4 ? 8 : 0)));
  PutByte(out, p.min_length);
  PutVarint(out, p.block_symbols);
}

// A cursor over the reconstruction data's fixed fields.
struct FieldReader {
  const uint8_t* p;
  const uint8_t* end;
  bool Varint(uint64_t* value, uint64_t max) { return GetVarint(&p, end, value) && *value <= max; }
  bool Byte(uint8_t* value) {
    if (p == end) return false;
    *value = *p++;
    return true;
  }
};

bool GetParams(FieldReader* in, MatcherParams* p) {
  uint8_t kind, flags;
  uint64_t good, lazy, nice, chain, symbols;
  // These limits let the casts below keep the value: 258 and 65535 fit 16 bits, 2^24 fits 32. Flag
  // bits above 8 are refused rather than ignored.
  if (!in->Byte(&kind) || !in->Byte(&p->window_bits) || !in->Byte(&p->hash_bits) || !in->Varint(&good, 258) ||
      !in->Varint(&lazy, 258) || !in->Varint(&nice, 258) || !in->Varint(&chain, 65535) || !in->Byte(&flags) ||
      !in->Byte(&p->min_length) || !in->Varint(&symbols, uint64_t{1} << 24) || flags > 15 || kind > 3)
    return false;
  p->kind = static_cast<MatcherKind>(kind);
  p->good = static_cast<uint16_t>(good);
  p->lazy = static_cast<uint16_t>(lazy);
  p->nice = static_cast<uint16_t>(nice);
  p->chain = static_cast<uint16_t>(chain);
  p->filtered = (flags & 1) != 0;
  p->too_far = (flags & 2) != 0;
  p->scored_lazy = (flags & 4) != 0;
  p->hash4 = (flags & 8) != 0;
  p->block_symbols = static_cast<uint32_t>(symbols);
  // window_bits, hash_bits and min_length were read without limits; their ranges are checked here,
  // before a Matcher can use them.
  return ValidMatcherParams(*p);
}

// Joins the segments' tokens and blocks into one record: a token block runs
// until the next block starts.
bool MergeSegments(std::vector<SegmentRecord>* segments, uint64_t size, DeflateRecord* record) {
  size_t total_tokens = 0, total_blocks = 0;
  for (const SegmentRecord& s : *segments) total_tokens += s.tokens.size(), total_blocks += s.blocks.size();
  if (total_blocks == 0 || total_blocks > kMaxBlocks) return false;
  record->tokens.reserve(total_tokens);
  record->blocks.reserve(total_blocks);
  for (SegmentRecord& s : *segments) {
    const uint64_t base = record->tokens.size();
    for (Block& b : s.blocks) {
      // A segment counts its tokens from 0. With 500 tokens already joined, a block at token 20
      // becomes 520, and a token block before it ends at 520, even if it began segments earlier.
      b.first_token += base;
      b.token_end = b.first_token;
      if (!record->blocks.empty() && record->blocks.back().type != BlockType::kStored) {
        record->blocks.back().end = b.begin;
        record->blocks.back().token_end = b.first_token;
      }
      record->blocks.push_back(std::move(b));
    }
    record->tokens.insert(record->tokens.end(), s.tokens.begin(), s.tokens.end());
    // Frees this segment's tokens at once, so that the input and the joined copy don't both stay
    // in full.
    s = SegmentRecord{};
  }
  Block& last = record->blocks.back();
  if (last.type != BlockType::kStored) {
    last.end = size;
    last.token_end = record->tokens.size();
  }
  // A last token block was just given this end, so the test matters for a stored one, whose end
  // came with its segment.
  return last.end == size;
}

}  // namespace

bool RunInline(size_t n, const std::function<bool(size_t)>& job) {
  bool ok = true;
  for (size_t i = 0; i < n && ok; ++i) ok = job(i);
  return ok;
}

bool RunOnPool(size_t n, const std::function<bool(size_t)>& job) {
  if (n <= 1) return RunInline(n, job);
  std::vector<std::future<bool>> results;
  results.reserve(n);
  for (size_t i = 0; i < n; ++i) results.push_back(TaskPool::Instance().addTask([&job, i] { return job(i); }));
  // Every task finishes before `job` goes away, even when one of them threw
  // (out of memory): the first exception passes on only after that.
  for (auto& r : results) r.wait();
  bool ok = true;
  // get() stands before ok so that a false result doesn't stop the later futures from being read,
  // where a task's exception is rethrown.
  for (auto& r : results) ok = r.get() && ok;
  return ok;
}

bool EncodeReconstruction(const DeflateRecord& record, const std::vector<uint8_t>& decoded,
                          const MatcherParams& params, size_t segment_size, const JobRunner& run,
                          std::vector<uint8_t>* recon) {
  const uint8_t* data = decoded.data();
  const size_t size = decoded.size();
  const std::vector<SegmentPlan> plans = PlanSegments(record, size, segment_size);
  // One slot per segment, sized before the jobs start, lets them write side by side without a
  // lock.
  std::vector<std::vector<uint8_t>> coded(plans.size());
  const bool ok = run(plans.size(), [&](size_t i) {
    const SegmentPlan& plan = plans[i];
    return EncodeSegment(params, data, size, plan.bounds, record, plan.block, plan.token, &coded[i]);
  });
  if (!ok) return false;

  std::vector<uint8_t> blocks_coded;
  {
    RangeEncoder encoder(&blocks_coded);
    BinaryCoder rc(&encoder);
    BlockSectionCoder section(&rc);
    for (const Block& real : record.blocks) {
      // The section coder takes a block through a pointer, as decoding uses the same calls; the
      // record is const, so it gets a copy.
      Block block = real;
      if (block.type == BlockType::kStored) {
        section.CodeStoredPad(&block, real.pad_count);
      } else if (!section.CodeTokenBlock(&block, record.tokens, data)) {
        return false;
      }
    }
    section.CodeFinalPad(record.final_pad_value, record.final_pad_count);
    encoder.Finish();
  }

  // recon is untouched until here, so a failure above leaves it as the caller passed it.
  recon->clear();
  PutByte(recon, kFormatVersion);
  PutVarint(recon, size);
  PutParams(recon, params);
  PutVarint(recon, plans.size());
  uint64_t previous = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    // Begins 0, 2010 and 4030 are stored as 0, 2010 and 2020.
    PutVarint(recon, plans[i].bounds.begin - previous);
    PutVarint(recon, plans[i].bounds.block_symbols);
    PutVarint(recon, coded[i].size());
    previous = plans[i].bounds.begin;
  }
  PutVarint(recon, blocks_coded.size());
  recon->insert(recon->end(), blocks_coded.begin(), blocks_coded.end());
  for (const auto& c : coded) recon->insert(recon->end(), c.begin(), c.end());
  return true;
}

bool DecodeReconstruction(const uint8_t* recon, size_t recon_size, const std::vector<uint8_t>& decoded,
                          const JobRunner& run, std::vector<uint8_t>* stream) {
  FieldReader in{recon, recon + recon_size};
  uint8_t version;
  uint64_t size, segment_count;
  MatcherParams params;
  if (!in.Byte(&version) || version != kFormatVersion) return false;
  if (!in.Varint(&size, kMaxDecodedSize) || size != decoded.size() || !GetParams(&in, &params)) return false;
  // Bounds the allocation below by the decoded size: 10000 bytes allow at most 1 + 9 = 10
  // segments.
  if (!in.Varint(&segment_count, 1 + size / 1024) || segment_count == 0) return false;

  struct SegmentInput {
    SegmentBounds bounds;
    const uint8_t* coded = nullptr;
    uint64_t coded_size = 0;
  };
  std::vector<SegmentInput> segments(segment_count);
  uint64_t start = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    uint64_t delta, symbols;
    // start never exceeds size, so size - start cannot wrap, and the bound on delta keeps it so.
    if (!in.Varint(&delta, size - start) || !in.Varint(&symbols, size) ||
        !in.Varint(&segments[i].coded_size, recon_size))
      return false;
    start += delta;
    SegmentBounds& b = segments[i].bounds;
    b.first = i == 0;
    b.begin = start;
    b.block_symbols = static_cast<uint32_t>(symbols);
    // The first segment starts at 0 with no symbols before it; later ones must start strictly
    // further on and before the end, so none of those is empty.
    if (i == 0 ? (delta != 0 || symbols != 0) : (delta == 0 || start >= size)) return false;
  }
  for (size_t i = 0; i < segments.size(); ++i)
    segments[i].bounds.end = i + 1 < segments.size() ? segments[i + 1].bounds.begin : size;
  uint64_t section_size;
  // Compared with the bytes left before any pointer is moved, because forming a pointer past the
  // buffer's end is already undefined.
  if (!in.Varint(&section_size, recon_size) || section_size > static_cast<uint64_t>(in.end - in.p)) return false;
  const uint8_t* section = in.p;
  const uint8_t* next = section + section_size;
  for (SegmentInput& s : segments) {
    if (s.coded_size > static_cast<uint64_t>(in.end - next)) return false;
    s.coded = next;
    next += s.coded_size;
  }

  std::vector<SegmentRecord> parts(segments.size());
  std::atomic<size_t> blocks{0};
  const bool ok = run(segments.size(), [&](size_t i) {
    const SegmentInput& s = segments[i];
    return DecodeSegment(params, decoded.data(), size, s.bounds, s.coded, s.coded_size, &blocks, &parts[i]);
  });
  DeflateRecord record;
  // The block coder below is handed record.tokens, so all segments must be joined first.
  if (!ok || !MergeSegments(&parts, size, &record)) return false;

  stream->clear();
  RangeDecoder decoder(section, section_size);
  BinaryCoder rc(&decoder);
  BlockSectionCoder block_section(&rc);
  DeflateWriter writer(decoded.data(), size, stream);
  for (size_t b = 0; b < record.blocks.size(); ++b) {
    Block& block = record.blocks[b];
    if (block.type == BlockType::kStored) {
      // The pad count comes from the writer, so each block must be written before the next is
      // decoded.
      block_section.CodeStoredPad(&block, writer.StoredPadCount());
    } else if (!block_section.CodeTokenBlock(&block, record.tokens, decoded.data())) {
      return false;
    }
    if (!writer.WriteBlock(block, record.tokens, b + 1 == record.blocks.size())) return false;
  }
  writer.WriteFinalPad(block_section.CodeFinalPad(0, writer.FinalPadCount()));
  // Overrun is tested once at the end, so on false the stream may already hold output.
  return !decoder.overrun();
}

}  // namespace kzel::deflate_kit
