// Planner stage tests: a reader of contents in memory that records every
// read (file, offset, length) and refuses the files it is told to, and a
// compression run over a Tree through that reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/archive/entry_writers.hpp"
#include "engine/compress/compress_run.hpp"
#include "compress_fixtures.hpp"

namespace kzel::test {

class RecordingReader final : public EntryReader {
 public:
  struct Read {
    uint64_t file, offset, n;
  };

  explicit RecordingReader(const std::vector<std::vector<uint8_t>>* files) : inner_(files) {}

  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    return ReadAt(file, offset, dst, n);
  }
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads.push_back({file, offset, n});
    }
    if (unreadable.count(file)) return false;
    return inner_.ReadAt(file, offset, dst, n);
  }

  // The length of the first read of file at offset 0, or -1 when none.
  int64_t HeadRead(uint64_t file) const {
    for (const Read& r : reads) {
      if (r.file == file && r.offset == 0) return static_cast<int64_t>(r.n);
    }
    return -1;
  }

  std::vector<Read> reads;
  std::set<uint64_t> unreadable;

 private:
  MemoryReader inner_;
  std::mutex mutex_;
};

// A run of the planner's stages over tree, reading through reader.
struct PlannerFixture {
  Tree tree;
  RecordingReader reader{&tree.contents};
  Settings settings;
  MemoryArchive sink;
  std::string error;
  std::atomic<bool> cancel{false};
  std::unique_ptr<CompressRun> run;

  // A fresh run (explicit codec "store" unless the settings name one).
  CompressRun& Run(int threads) {
    if (settings.codec.empty() && !settings.tier) settings.codec = "store";
    settings.cancel = &cancel;
    run = std::make_unique<CompressRun>(tree.entries, reader, settings, sink, &error);
    run->threads = threads;
    run->budget = 1ull << 30;
    run->hints.assign(tree.entries.size(), 0);
    return *run;
  }
};

}  // namespace kzel::test
