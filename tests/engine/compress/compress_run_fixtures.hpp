// A compression run's working state made by hand, for the planner's
// stages: caller files served by a fake reader (held bytes, a size alone
// with every byte but the first 0, or unreadable) that records every read,
// parts held in memory, streams added one by one with their per-stream
// results.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/compress/compress_run.hpp"

namespace kzel::test {

class FakeReader final : public EntryReader {
 public:
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    return ReadAt(file, offset, dst, n);
  }
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads.push_back({file, offset, n});
    }
    if (unreadable.count(file)) return false;
    bytes_read += n;
    if (const auto it = files.find(file); it != files.end()) {
      if (offset > it->second.size() || n > it->second.size() - offset) return false;
      if (n) std::memcpy(dst, it->second.data() + offset, n);
      return true;
    }
    if (const auto it = sized.find(file); it != sized.end()) {
      std::memset(dst, 0, n);
      if (offset == 0 && n) dst[0] = it->second;
      return true;
    }
    return false;
  }

  // The length of the first read of file at offset 0, or -1 when none.
  int64_t HeadRead(uint64_t file) const {
    for (const Read& r : reads) {
      if (r.file == file && r.offset == 0) return static_cast<int64_t>(r.n);
    }
    return -1;
  }

  struct Read {
    uint64_t file, offset, n;
  };
  std::map<uint64_t, std::vector<uint8_t>> files;  ///< caller files with bytes
  std::map<uint64_t, uint8_t> sized;               ///< caller files by size alone: their first byte
  std::set<uint64_t> unreadable;
  std::atomic<uint64_t> bytes_read{0};
  std::vector<Read> reads;  ///< every read asked for, unreadable files' included

 private:
  std::mutex mutex_;  ///< guards reads
};

struct RunFixture {
  std::vector<Entry> entries;
  FakeReader reader;
  Settings settings;
  MemoryArchive sink;
  std::string error;
  std::atomic<bool> cancel{false};
  std::unique_ptr<CompressRun> run;

  RunFixture() {
    settings.codec = "store";
    settings.cancel = &cancel;
  }

  uint32_t AddFile(const std::string& name, std::vector<uint8_t> bytes) {
    const uint32_t index = AddEntry(name, bytes.size());
    reader.files[index] = std::move(bytes);
    return index;
  }
  // A caller file of `size` bytes that is never held in memory.
  uint32_t AddSizedFile(const std::string& name, uint64_t size, uint8_t first_byte) {
    const uint32_t index = AddEntry(name, size);
    reader.sized[index] = first_byte;
    return index;
  }
  uint32_t AddEntry(const std::string& name, uint64_t size) {
    Entry e;
    e.name = name;
    e.size = size;
    entries.push_back(e);
    return static_cast<uint32_t>(entries.size() - 1);
  }
  // Makes the run; later AddPart calls add to its parts.
  CompressRun& Start(int threads = 1) {
    run = std::make_unique<CompressRun>(entries, reader, settings, sink, &error);
    run->threads = threads;
    run->budget = 1ull << 32;
    run->stored = MakeCodec("store");
    return *run;
  }
  uint32_t AddPart(const std::string& name, std::vector<uint8_t> bytes) {
    if (run->parts.parts.empty()) run->parts.first_part = entries.size();
    const uint32_t index = AddEntry(name, bytes.size());
    entries.back().is_part = 1;
    run->parts.parts.push_back(std::move(bytes));
    return index;
  }
  // A stream of the given members routed to the stored codec.
  size_t AddStream(std::vector<uint32_t> members, uint8_t filter = 0) {
    StreamRecord s;
    s.filter = filter;
    s.members = std::move(members);
    for (const uint32_t m : s.members) s.size += entries[m].size;
    run->streams.push_back(s);
    run->owned_codecs.emplace_back();
    run->owned_codecs.back().push_back(MakeCodec("store"));
    run->codecs.push_back(run->owned_codecs.back().back().get());
    run->routes.emplace_back();
    run->grouped.push_back(0);
    return run->streams.size() - 1;
  }
};

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  explicit ScopedEnv(const char* name) : name_(name) { setenv(name, "1", 1); }
  ~ScopedEnv() { unsetenv(name_); }
  const char* name_;
};

}  // namespace kzel::test
