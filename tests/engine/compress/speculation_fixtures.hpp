// Fakes for the speculation tests: a codec whose limits, memory, threads
// and speed are set by the test and which counts its calls, a reader that
// can refuse random-access reads, and a hand-built compression run whose
// streams, codecs and probe flags the test sets directly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/entry_writers.hpp"
#include "engine/compress/compress_blocks.hpp"
#include "support/test_support.hpp"

namespace kzel::test {

// Keeps every other byte: deterministic, always shrinks, never decodes.
class FakeCodec final : public Codec {
 public:
  CodecId id = kCodecZstd;
  std::string name = "fake";
  uint64_t max_block = kDefaultMaxBlock;
  uint64_t memory = 0;           ///< EncodeMemory(n) is this, whatever n
  int threads = 1;               ///< DecodeThreads
  double speed = 4.0, text_speed = 4.0;
  bool block_until_cancel = false;  ///< encodes wait for their cancel flag and fail...
  const std::atomic<bool>* except_cancel = nullptr;  ///< ...unless it is this one
  int throw_on_call = -1;           ///< this call (0 = first) throws bad_alloc
  mutable std::atomic<int> calls{0};
  mutable std::atomic<bool> entered{false};

  CodecId Id() const override { return id; }
  const std::string& Name() const override { return name; }
  uint64_t MaxBlock() const override { return max_block; }
  uint64_t EncodeMemory(uint64_t) const override { return memory; }
  int EncodeThreads(uint64_t) const override { return threads; }
  double Speed(bool text_like) const override { return text_like ? text_speed : speed; }

  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints* hints,
              std::vector<uint8_t>* out) const override {
    if (!Begin(hints)) return false;
    for (uint64_t i = 0; i < n; i += 2) out->push_back(src[i]);
    if (hints && hints->progress) hints->progress->Step(n);
    return true;
  }
  bool EncodeStream(ByteSource& source, uint64_t n, const EncodeHints* hints,
                    ByteSink& sink) const override {
    if (!Begin(hints)) return false;
    std::vector<uint8_t> piece(1 << 16), half;
    for (uint64_t at = 0; at < n;) {
      const size_t k = source.Read(piece.data(), std::min<uint64_t>(piece.size(), n - at));
      if (k == 0) return false;
      half.clear();
      for (size_t i = 0; i < k; i += 2) half.push_back(piece[i]);
      if (!sink.Write(half.data(), half.size())) return false;
      if (hints && hints->progress) hints->progress->Step(k);
      at += k;
    }
    return true;
  }
  bool Decode(const uint8_t*, uint64_t, uint8_t*, uint64_t, const Progress*) const override {
    return false;
  }

 private:
  // Counts the call; false when it is to fail after waiting for cancel.
  bool Begin(const EncodeHints* hints) const {
    if (calls.fetch_add(1) == throw_on_call) throw std::bad_alloc();
    entered.store(true);
    const Progress* progress = hints ? hints->progress : nullptr;
    if (!block_until_cancel || !progress || progress->cancel == except_cancel) return true;
    while (!progress->Cancelled()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

// Contents in memory; random-access reads may be refused or see other
// contents; sequential reads and random-access bytes are counted.
class TestReader final : public EntryReader {
 public:
  explicit TestReader(const std::vector<std::vector<uint8_t>>* files) : inner_(files) {}
  bool refuse_random = false;
  /// When set, random-access reads see these contents instead: the files
  /// as they were before a change that sequential reads already see.
  const std::vector<std::vector<uint8_t>>* earlier = nullptr;
  std::atomic<int> sequential_reads{0};
  std::atomic<uint64_t> random_bytes{0};

  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    sequential_reads.fetch_add(1);
    return inner_.ReadFile(file, offset, dst, n);
  }
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    random_bytes.fetch_add(n);
    if (refuse_random) return false;
    if (earlier) return MemoryReader(earlier).ReadAt(file, offset, dst, n);
    return inner_.ReadAt(file, offset, dst, n);
  }

 private:
  MemoryReader inner_;
};

// One stream for a hand-built run: one member file of `size` bytes (no
// member at all when `content` is false), its codec and routing flags.
struct SpeculatedStream {
  uint64_t size = 0;
  const Codec* codec = nullptr;
  uint8_t probe = 0;
  uint8_t assemblies = 0;
  uint8_t filter = 0;
  uint8_t content_class = 4;
};

// A compression run made by hand, up to the block pipeline.
struct SpeculationRun {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> contents;
  TestReader reader{&contents};
  Settings settings;
  MemoryArchive sink;
  std::string error;
  std::atomic<uint64_t> progress{0};
  std::atomic<bool> cancel{false};
  std::unique_ptr<CompressRun> run;

  // content: give every stream one member file filled with mixed bytes.
  void Build(const std::vector<SpeculatedStream>& setups, int threads, uint64_t budget, bool content) {
    settings.codec = "store";  // any explicit codec: no tier rules
    settings.progress = &progress;
    settings.cancel = &cancel;
    run = std::make_unique<CompressRun>(entries, reader, settings, sink, &error);
    run->threads = threads;
    run->budget = budget;
    run->stored = MakeCodec("store");
    for (size_t s = 0; s < setups.size(); ++s) {
      StreamRecord stream;
      stream.size = setups[s].size;
      stream.filter = setups[s].filter;
      stream.content_class = setups[s].content_class;
      if (content && setups[s].size > 0) {
        Entry e;
        e.name = "file" + std::to_string(s);
        e.size = setups[s].size;
        stream.members.push_back(static_cast<uint32_t>(entries.size()));
        entries.push_back(e);
        std::vector<uint8_t> bytes = s % 2 ? TextBytes(e.size, s + 1) : RandomBytes(e.size, s + 1);
        contents.push_back(std::move(bytes));
      }
      run->streams.push_back(stream);
      run->codecs.push_back(setups[s].codec);
      StreamRoute route;
      route.probe = setups[s].probe;
      route.assemblies = setups[s].assemblies;
      run->routes.push_back(route);
    }
  }

  // (stream, mode) of every launched task, in launch order.
  std::vector<std::pair<uint64_t, int>> Launched() const {
    std::vector<std::pair<uint64_t, int>> out;
    for (const auto& task : run->tasks) out.emplace_back(task->stream, task->mode);
    return out;
  }
};

}  // namespace kzel::test
