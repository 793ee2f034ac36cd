// \file
// \brief The tables encoder: see tables_encoder.hpp.
//
// Columns are handed to worker threads longest first through one atomic
// counter; each column is coded by one thread, and the payload is written by
// the calling thread after all have joined, so the result does not depend
// on the number of threads.
#include "engine/codecs/tables_encoder.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "base/varint.hpp"
#include "engine/codecs/tables_columns.hpp"
#include "engine/codecs/tables_decoder.hpp"
#include "engine/codecs/tables_format.hpp"

namespace kzel::tables {
namespace {

// Turns plain tables into a packed payload and releases it only once a trial decode has given the
// input back. EncodeTablesWithWorkers has the input parsed into Columns; WritePayload then writes
// the head and queues each column with a Writer, whose Finish codes them and appends their stored
// forms. Worker threads share the column list but each works on the column whose index it drew, so
// the list itself needs no lock. EncodeCached sits apart, keeping coded results for the whole
// process behind a mutex.
constexpr size_t kCacheMinimum = 4096;
constexpr uint64_t kCacheBudget = 8u << 20;

// entries and total change together, so both are touched only with the mutex held.
struct EncodeCache {
  using Key = std::tuple<uint64_t, uint64_t, int>;  // hash, raw length, mode key
  std::map<Key, std::vector<uint8_t>> entries;
  std::mutex mutex;
  uint64_t total = 0;  ///< coded bytes stored since the map was last emptied
};

// A function-local static is built once, on first use, even when several threads arrive together.
EncodeCache& Cache() {
  static EncodeCache cache;
  return cache;
}

uint64_t CacheHash(const std::vector<uint8_t>& raw) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (const uint8_t b : raw) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

}  // namespace

// The key leaves out the codec and the hints, so mode_key has to differ wherever those would
// change the coded bytes. *out should come in empty because its whole content is what gets stored.
bool EncodeCached(const Codec* codec, int mode_key, const std::vector<uint8_t>& raw,
                  const EncodeHints* hints, std::vector<uint8_t>* out) {
  if (raw.size() < kCacheMinimum) return codec->Encode(raw.data(), raw.size(), hints, out);
  EncodeCache& cache = Cache();
  const EncodeCache::Key key{CacheHash(raw), raw.size(), mode_key};
  {
    // The lock ends with this block, so coding runs unlocked and other threads are not held up.
    // Two threads may therefore miss on one key and both code it; the later store replaces the
    // earlier.
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto found = cache.entries.find(key);
    if (found != cache.entries.end()) {
      *out = found->second;
      return true;
    }
  }
  if (!codec->Encode(raw.data(), raw.size(), hints, out)) return false;
  std::lock_guard<std::mutex> lock(cache.mutex);
  // Nothing is evicted singly: with 8,000,000 bytes counted, a result of 500,000 would pass
  // 8,388,608, so the map is emptied and the count restarts at 500,000.
  if (cache.total + out->size() > kCacheBudget) {
    cache.entries.clear();
    cache.total = out->size();
  } else {
    cache.total += out->size();
  }
  cache.entries[key] = *out;
  return true;
}

bool Writer::AddBytes(const char* name, const std::vector<uint8_t>& bytes) {
  Column column;
  column.name = name;
  column.raw = bytes;
  columns_.push_back(std::move(column));
  return true;
}

// The tokens come first because they tell a reader whether bits follow. Values 3 and 20 give
// tokens 3 and 17 and one byte of bits; 3 alone adds no bits column.
bool Writer::AddValues(const char* name, const std::vector<uint64_t>& values) {
  std::vector<uint8_t> tokens, bits;
  SplitValues(values, &tokens, &bits);
  AddBytes(name, tokens);
  if (!bits.empty()) AddBytes((std::string(name) + " bits").c_str(), bits);
  return true;
}

// Sorting moves only indexes; columns_ keeps the order of the Add calls, which is the payload
// order written below.
void Writer::Finish(int max_workers) {
  const size_t k = columns_.size();
  std::vector<size_t> order(k);
  std::iota(order.begin(), order.end(), 0);
  // Starting the long columns early keeps one of them from running on alone at the end while the
  // other threads idle.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return columns_[a].raw.size() > columns_[b].raw.size();
  });
  std::atomic<uint64_t> next{0};
  auto work = [&] {
    // fetch_add hands out each index once; a thread stops when it draws k or more.
    for (uint64_t i = next.fetch_add(1); i < k; i = next.fetch_add(1)) {
      EncodeColumn(settings_, &columns_[order[i]]);
    }
  };
  // A failed sysconf returns -1, which leaves the single worker.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  size_t workers = 1;
  if (online > 1 && k > 1) {
    workers = std::min<size_t>({static_cast<size_t>(online), static_cast<size_t>(max_workers), k});
  }
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread is a worker too: 8 processors, a maximum of 6 and 3
  // columns make 3 workers, so 2 threads are started.
  for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  // The modes and payloads read below are settled only after every join.
  for (std::thread& thread : threads) thread.join();

  for (const Column& column : columns_) {
    const size_t before = out_->size();
    out_->push_back(static_cast<uint8_t>(column.mode));
    PutVarint(out_, column.raw.size());
    // These two modes store no coded length, so a reader must get it from the mode and the raw
    // length.
    if (column.mode != ColumnMode::kRaw && column.mode != ColumnMode::kConstant) {
      PutVarint(out_, column.payload.size());
    }
    out_->insert(out_->end(), column.payload.begin(), column.payload.end());
    if (report_) {
      report_->push_back({column.name, column.raw.size(), out_->size() - before,
                          static_cast<int32_t>(column.mode)});
    }
  }
}

void WritePayload(const Columns& columns, bool penalise_bsc, std::vector<ColumnStat>* report,
                  int max_workers, std::vector<uint8_t>* payload) {
  const bool with_header = columns.with_header;
  payload->push_back(kPayloadVersion);
  payload->push_back(static_cast<uint8_t>((with_header ? kPayloadWithHeader : 0) |
                                          (columns.component_names ? kPayloadComponentNames : 0)));
  if (with_header) {
    for (const uint8_t b : columns.header) payload->push_back(b);
  }
  // The order of these counts is part of the format: the divisor comes before the block count,
  // which is present only with a header.
  PutVarint(payload, columns.entries);
  PutVarint(payload, columns.recipes);
  PutVarint(payload, columns.streams);
  PutVarint(payload, columns.divisor);
  if (with_header) PutVarint(payload, columns.blocks);

  Writer writer(payload, penalise_bsc, report);
  const int count = with_header ? kColumnCount : kColumnsWithoutHeader;
  // Add calls only queue columns; their bytes reach the payload in Finish, after the head written
  // above. The loop covers 28 columns, or 35 with header.
  for (int c = 0; c < count; ++c) {
    if (kColumnInfo[c].values) {
      writer.AddValues(kColumnInfo[c].name, columns.values[c]);
    } else {
      writer.AddBytes(kColumnInfo[c].name, columns.bytes[c]);
    }
  }
  writer.Finish(max_workers);
}

bool EncodeTablesWithWorkers(const uint8_t* src, size_t n, bool with_header, bool penalise_bsc,
                             std::vector<uint8_t>* out, std::vector<ColumnStat>* report,
                             int max_workers) {
  if (n == 0) return false;
  // Component names first; byte names when some name defeats them.
  Columns columns;
  if (!ParseTables(src, n, with_header, true, &columns)) {
    // Starts afresh so that nothing from the first parse reaches the second.
    columns = Columns();
    if (!ParseTables(src, n, with_header, false, &columns)) return false;
  }
  std::vector<uint8_t> payload;
  WritePayload(columns, penalise_bsc, report, max_workers, &payload);
  // Frees the columns before the decode builds its own, which keeps the peak memory down.
  columns = Columns();

  // Keep the payload only when it gives back the input exactly.
  std::vector<uint8_t> check(n, 0);
  // Runs with the default limits, so memory never refuses the check. On a false, *out is untouched
  // but rows already added to *report stay.
  if (!DecodeTables(payload.data(), payload.size(), check.data(), n) ||
      !std::equal(check.begin(), check.end(), src)) {
    return false;
  }
  out->insert(out->end(), payload.begin(), payload.end());
  return true;
}

bool EncodeTables(const uint8_t* src, size_t n, bool with_header, bool penalise_bsc,
                  std::vector<uint8_t>* out, std::vector<ColumnStat>* report) {
  return EncodeTablesWithWorkers(src, n, with_header, penalise_bsc, out, report,
                                 Writer::kMaxWorkers);
}

}  // namespace kzel::tables
