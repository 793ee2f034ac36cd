// \file
// \brief The sink that receives one stream's decoded bytes, block after
// block, undoes the stream's filter and cuts the result into its member
// files (each followed by its duplicates) on an entry writer.
//
// Filters: kNone passes through; the in-place kinds (kX86 to kRiscV but
// kDotNet) run streaming with one state over the whole stream; kDotNet and
// kX64Unwind are undone per file once it is whole (files over
// 128 MiB / 512 MiB were stored unfiltered); kXlsx and kJpeg store each
// file as a flag byte and its bytes, and flagged files are decoded whole on
// asynchronous tasks, at most `threads` at once, collected in file order;
// a block's writer may hand in such decodes already done (WriteBlock).
// Files are committed only by Drain (after their block was verified) and
// EndStream; on failure the owner calls DropPending.  Every call runs on
// the owner's thread; no exception leaves an operation: allocation failures
// become the out-of-memory text for the memory need set by the owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "filters/code_filter.hpp"
#include "engine/archive/archive_records.hpp"
#include "base/byte_streams.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/archive/file_filter_ops.hpp"

namespace kzel {

class StreamWriter final : public ByteSink {
 public:
  // One whole-file decode's result.
  struct Decoded {
    bool ok = false;
    std::vector<uint8_t> bytes;
  };

  // A whole-file decode done ahead of the writer: the stored bytes
  // (flag byte first) of member `member` at `offset` of the block handed to
  // WriteBlock, `length` bytes long, for a file of `expected` bytes.
  struct Ready {
    uint64_t member = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t expected = 0;
    Decoded result;
  };

  StreamWriter(EntryWriter& writer, const std::vector<Entry>& entries, const StreamRecord& stream,
               const std::vector<std::vector<uint32_t>>& duplicates, std::atomic<uint64_t>* done,
               int threads, const FileFilterOps& filters = SystemFileFilters());
  ~StreamWriter() override;

  // Takes the next n decoded bytes of the stream.
  bool Write(const void* data, size_t n) override;
  // Write over one whole block, taking the matching decodes of `ready`
  // (ascending members) in place of decodes of its own.
  bool WriteBlock(const uint8_t* block, size_t n, std::vector<Ready>* ready);
  // After each block: hands on what the in-place filter finished and
  // commits every closed file.
  bool Drain();
  // After the stream's last block (or for a stream without blocks).
  bool EndStream();
  // Gives up every file begun and not committed.
  void DropPending();

  const std::string& error() const { return error_; }
  // The memory need named by the out-of-memory text (the current block's).
  void set_memory_need(uint64_t bytes) { memory_need_ = bytes; }

 private:
  bool WriteBody(const uint8_t* data, size_t n);
  bool WholeFiles(const uint8_t* data, size_t n);  // kDotNet and kX64Unwind
  bool Whole(const uint8_t* data, size_t n);       // kXlsx and kJpeg
  bool InPlace(bool last);
  bool DrainBody();
  bool EndBody();
  bool FinishWholeFile();
  bool StartDecode(uint32_t member);
  bool TakeReady(const uint8_t* data, uint64_t stored);
  bool PassReady();
  bool Cut(const uint8_t* data, uint64_t n);
  bool UndoFilter(uint64_t limit);
  bool CommitClosed();
  template <typename Step>
  bool Guard(Step step);
  bool Fail(std::string text);
  void Remove(uint32_t index);

  EntryWriter& writer_;
  const std::vector<Entry>& entries_;
  const std::vector<uint32_t>& members_;
  const std::vector<uint64_t>& member_sizes_;  ///< kXlsx, kJpeg: flag byte + stored bytes
  const std::vector<std::vector<uint32_t>>& duplicates_;
  const FileFilterOps& filters_;
  const uint8_t kind_;        ///< the stream's filter kind
  bool pass_through_;         ///< no in-place streaming filter
  bool whole_file_;           ///< kDotNet and kX64Unwind
  bool unwind_;               ///< FilterKind::kX64Unwind
  CodeFilterState file_state_;      ///< kX64Unwind: the x64 pass of the current file
  uint64_t file_passed_ = 0;        ///< kX64Unwind: bytes of the file that pass has finished
  const BufferFilter* buffer_filter_ = nullptr;  ///< kinds 12, 13
  uint64_t task_limit_;
  std::deque<std::future<Decoded>> pending_results_;
  std::deque<std::string> pending_names_;
  CodeFilterState stream_state_;    ///< in-place kinds
  std::atomic<uint64_t>* done_;
  std::vector<uint8_t> in_place_;   ///< decoded bytes not yet final
  std::vector<uint8_t> whole_;      ///< current file's bytes (kinds 3, 12, 13, 14)
  uint64_t in_member_ = 0, in_offset_ = 0;    ///< input position (whole-file kinds)
  bool stored_as_is_ = false;       ///< kinds 12, 13: current file has flag byte 0
  bool member_filtered_ = false;    ///< kinds 3, 14: current file is filtered whole
  const uint8_t* block_ = nullptr;  ///< WriteBlock's block while it runs
  uint64_t block_size_ = 0;         ///< and its length
  std::vector<Ready>* ready_ = nullptr;  ///< its decodes done ahead
  size_t ready_next_ = 0;           ///< first of them not yet passed
  bool use_ready_ = false;          ///< kinds 12, 13: current file's decode is done
  uint64_t out_member_ = 0, out_offset_ = 0;  ///< output position
  std::vector<uint32_t> closed_;    ///< closed, not yet committed
  std::vector<uint32_t> pending_;   ///< begun, not committed or dropped, in begin order
  std::string error_;
  uint64_t memory_need_ = 0;
};

}  // namespace kzel
