// \file
// \brief The codec interface, the codec ids and names, and the registry.
//
// Every block of an archive is coded by a codec named by a one-byte id in
// its block record.  The compressor makes codecs by name (MakeCodec, which
// also picks the level); decompression takes the one shared decoder of each
// id (CodecForId), which decodes blocks of every level of that codec.
// Codec objects are immutable: all operations may run on several threads at
// once, and every coder, context and buffer lives only inside one call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "coders/zelbin/zelbin_knobs.hpp"

namespace kzel {

// The codec id byte of block records and of the packed tables.
using CodecId = uint8_t;
constexpr CodecId kCodecStore = 0;
constexpr CodecId kCodecBsc = 1;
constexpr CodecId kCodecLz = 4;  // a name only: no codec has this id
constexpr CodecId kCodecZelbin = 5;
constexpr CodecId kCodecZelcm = 7;
constexpr CodecId kCodecZstd = 8;
constexpr CodecId kCodecLzma = 9;
constexpr CodecId kCodecTables = 10;
constexpr CodecId kCodecMathcodec = 11;
// Not a codec: in a block record it ends the list of blocks.
constexpr uint8_t kBlockListEnd = 255;

// One running encode or decode's link to its job's progress counter and
// cancel flag.  Owned by the caller and used by one coding at a time; only
// *done is shared (atomic additions).  The coding's own counters are
// mutable because codecs receive the record through a const pointer.
struct Progress {
  std::atomic<uint64_t>* done = nullptr;      ///< job's shared counter, or null
  const std::atomic<bool>* cancel = nullptr;  ///< job's cancel flag, or null
  double scale = 1.0;                         ///< progress units per byte
  mutable uint64_t consumed = 0;              ///< bytes handled by this coding
  mutable uint64_t reported = 0;              ///< units already added to *done

  // Records k more bytes handled and brings *done up to date.
  void Step(uint64_t k) const;
  // True when the cancel flag is set.
  bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
  // Takes this coding's contribution back out of *done (an abandoned
  // coding) and starts over.
  void Abandon() const;
};

// What an encoder is told about the data it codes.
struct EncodeHints {
  uint8_t text_like = 0;             ///< content class text or code, or UTF-16 filter
  uint8_t filter = 0;                ///< the stream's FilterKind
  uint8_t machine = 0;               ///< the stream's machine kind (executables)
  const Progress* progress = nullptr;///< cancel and progress channel, or null
  std::vector<uint64_t> cuts;        ///< member ends inside the block (mathcodec only)
};

// The records packed archive tables say they rebuild, as the head of their
// payload gives them.
struct TableCounts {
  uint64_t entries = 0;
  uint64_t recipes = 0;
  uint64_t streams = 0;
  uint64_t blocks = 0;  ///< block rows: a whole header copy's tables only
};

// Thrown by CopyStream and the coder adaptors when the cancel flag is set;
// caught by the codec operation or the block step that runs the coder.
class Cancelled {};

// The codec interface.  Operations past Decode have defaults that callers
// may rely on (a caller may compare against them and substitute the value).
class Codec {
 public:
  virtual ~Codec() = default;
  virtual CodecId Id() const = 0;
  // The full name the codec was made with ("zstd-9", "zelcm-max3").
  virtual const std::string& Name() const = 0;
  // Appends the packed form of src[0..n) to *out.  On failure *out keeps its
  // old length.
  virtual bool Encode(const uint8_t* src, uint64_t n, const EncodeHints* hints,
                      std::vector<uint8_t>* out) const = 0;
  // Fills exactly raw_size bytes at dst; succeeds only when the packed bytes
  // decode to exactly that and are used up as the format requires.
  virtual bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst,
                      uint64_t raw_size, const Progress* progress = nullptr) const = 0;
  // Largest raw block accepted; all ones means unlimited.
  virtual uint64_t MaxBlock() const { return kDefaultMaxBlock; }
  // Estimated bytes needed to encode a block of n bytes (never allocates).
  virtual uint64_t EncodeMemory(uint64_t n) const { return 4 * n + (64ull << 20); }
  // The same for a block coded with these hints, for codecs whose models
  // depend on what the hints choose: never above EncodeMemory(n).
  virtual uint64_t EncodeMemoryWith(uint64_t n, const EncodeHints& hints) const { return EncodeMemory(n); }
  // Estimated bytes needed to decode this block.
  virtual uint64_t DecodeMemory(const uint8_t* packed, uint64_t packed_size,
                                uint64_t raw_size) const {
    return EncodeMemory(raw_size);
  }
  // Whether one of this codec's names can have coded a block of raw_size
  // bytes whose packed form starts with head[0..head_size) (the bytes
  // DecodeMemory is given): its size within MaxBlock, and whatever of its
  // header the bytes hold one that the decoder accepts.  A block that fails
  // is damaged: what DecodeMemory reads from it is no real need.
  virtual bool CouldHaveCoded(const uint8_t* head, uint64_t head_size, uint64_t raw_size) const {
    return raw_size <= MaxBlock();
  }
  // For a codec whose output is archive tables: the counts its payload
  // rebuilds, read from at most kTableCountsHead of its first bytes, so that
  // a reader can refuse tables too large to hold before decoding them.
  // False for every other codec and for a head that does not parse.
  virtual bool PeekTableCounts(const uint8_t* head, uint64_t n, TableCounts* counts) const {
    return false;
  }
  // Threads one encode (decode) of n bytes keeps busy.
  virtual int EncodeThreads(uint64_t n) const { return 1; }
  virtual int DecodeThreads(uint64_t n) const { return EncodeThreads(n); }
  // Expected speed in MB/s (10^6 bytes a second).
  virtual double Speed(bool text_like) const { return 4.0; }
  // MB/s one thread encodes at, as measured on mixed real files: orders the
  // encodes so that the longest start first; never changes an output byte.
  virtual double EncodeSpeed(bool text_like) const { return Speed(text_like); }
  // Streaming forms; the defaults have none and return false.
  virtual bool EncodeStream(ByteSource& source, uint64_t n, const EncodeHints* hints,
                            ByteSink& sink) const {
    return false;
  }
  virtual bool DecodeStream(ByteSource& source, uint64_t packed_size, ByteSink& sink,
                            uint64_t raw_size, const Progress* progress) const {
    return false;
  }

  static constexpr uint64_t kDefaultMaxBlock = 1ull << 30;
  static constexpr size_t kTableCountsHead = 64;
  static constexpr uint64_t kUnlimited = ~0ull;
};

// The short name of a codec id ("store", "zstd", ..., "unknown").
const char* CodecName(CodecId id);

// Developer overrides of the codecs that have any; a new record changes
// nothing.  Only the program's start and the benches fill one from the
// environment.
struct CodecKnobs {
  bool math_no_streams = false;  ///< every mathcodec variant codes the plain payload only
  bool math_debug = false;       ///< mathcodec block lines on standard error
  zelbin::ZelBinKnobs zelbin;    ///< the zelbin codec's model settings and tuning
};

// Makes a codec by full name, or returns null when no codec accepts it.
// The first form makes it with no knobs.
std::unique_ptr<Codec> MakeCodec(const std::string& name);
std::unique_ptr<Codec> MakeCodec(const std::string& name, const CodecKnobs& knobs);

// The shared decoder of a codec id, or null.  Lives until exit; safe to call
// and use from any thread.
const Codec* CodecForId(CodecId id);

// Copies n bytes from source to sink through one buffer of at most 1 MiB,
// stepping progress.  Throws Cancelled when the cancel flag is set; false
// when the source ends early or the sink refuses.
bool CopyStream(ByteSource& source, uint64_t n, ByteSink& sink, const Progress* progress);

}  // namespace kzel
