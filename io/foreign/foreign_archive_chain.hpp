// \file
// \brief Archives end to end in one stream: tars joined by `cat` (or
// compressed after joining, or compressed and then joined), cpio archives
// joined alike, and an initramfs image, a cpio of microcode followed by the
// main cpio in a compression of its own.  libarchive's tar and cpio
// readers end at the first archive's end mark or trailer; what follows
// the zeros after it is read here as the next archive, as GNU tar's
// --ignore-zeros and the kernel read it, by a reader of the same format
// (of the cpio format with every filter) over the stream the first
// archive's format read, from that place on.
//
// A tar follows only after a whole end mark (two blocks of zeros at
// least) and only where its first block is a header whose checksum holds:
// a lone zero block is a zeroed header, and the member data after it is
// damage.  A cpio follows where its magic, or a compression's, begins.
// A cpio read through a compression of its own (the initramfs's main part)
// ends the chain: what follows its trailer is read as any archive's end.
//
// The stream is read again from the files the walk's first reading opened,
// each still as it was then (RawCheck::again): a regular file by its
// bytes at a place, a compressed stream by decompressing it once more,
// in order, keeping its last blocks so that the next archive can begin a
// little before where the look past the last one stopped.
#pragma once

#include <archive.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_walk_state.hpp"
#include "io/foreign/lha_header_search.hpp"

namespace kzel {

class ChainStream;  // foreign_archive_chain.cpp

class ForeignArchiveChain {
 public:
  explicit ForeignArchiveChain(ForeignWalkState& walk);
  ~ForeignArchiveChain();
  ForeignArchiveChain(const ForeignArchiveChain&) = delete;
  ForeignArchiveChain& operator=(const ForeignArchiveChain&) = delete;

  // The archive handle reads (the first, or one this chain opened) came to
  // its end, which began at `mark` (a tar's end mark, a cpio's trailer) and
  // which its reader took in up to `taken` of the stream it reads, and data
  // follows.  Where the next archive begins in the stream the first
  // archive's format read, when an archive of the same format begins at the
  // first byte after `taken` that is not zero; none when none does (the
  // data is damage or appended to the archive), or when the archive is a
  // cpio read through a compression of its own.  None with *failure set
  // when a read failed, the walk was cancelled, or the archive is read from
  // a pipe in a compression: its bytes were decompressed once and cannot be
  // read again, and what follows may be the next archive as much as damage
  // (one of no compression is read on, PipeChainStream).
  std::optional<uint64_t> FindNext(ForeignHandle& handle, uint64_t mark, uint64_t taken,
                                   std::string* failure);

  // The LHA archive handle reads ended at its end byte at `mark` of the
  // stream its format read, and data follows: *search is fed that stream
  // from the end byte on, to its end or to the first member header; of a
  // stream whose length is not known before it is read (a pipe, a
  // decompression), kZerosLookedAtPastEndMark bytes far at most, where it
  // stops with *stopped set and what follows stays unknown.  False when
  // the stream cannot be read again, with *failure set when a read failed
  // or the walk was cancelled.
  bool SearchAfterLhaEnd(ForeignHandle& handle, uint64_t mark, LhaHeaderSearch* search, std::string* failure,
                         bool* stopped);

  // The compressed stream handle reads out of a set of numbered pieces is
  // one file cut into them, so that archives in it after the first are
  // read on: no piece after the first begins a stream of the first one's
  // compression, as each would were the pieces whole archives numbered
  // like pieces (or an old archive beside a set), which fail the job.  A
  // cut falls where it falls: one at a stream's start is a chance of one
  // in millions, and fails the job as well.  False with *failure set when
  // a piece cannot be read or changed since the walk opened it.
  bool CutFromOneStream(ForeignHandle& handle, std::string* failure) const;

  // Opens *handle, which reads the first archive or one this chain opened,
  // on the archive that begins at `start` of the first archive's stream
  // (FindNext's answer, in this pass or an earlier one).  False with the
  // walk's error set when the stream cannot be read again; false with
  // *not_archive set when no reader of the format takes what is there.
  bool Open(ForeignHandle* handle, uint64_t start, bool* not_archive);

  // The place in the words of a failure: "byte N" of the first archive's
  // stream, or "byte N of what the gzip data at byte S decompresses to"
  // for a cpio read through a compression of its own.
  std::string PlaceOf(uint64_t position) const;

  // The archive being read is a cpio in a compression of its own (the
  // chain ends with it), and its name ("gzip").
  bool InOwnCompression() const { return !own_compression_.empty(); }
  const std::string& own_compression() const { return own_compression_; }
  // That compression went through the check of compressed streams, so that
  // what it holds after the trailer can be looked at (ChecksOutermostStream;
  // not .Z, lz4's legacy format, or a compression inside another): what the
  // others hold there is decompressed again (OwnStreamAfter).
  bool OwnCompressionChecked() const { return own_checked_; }
  // What that compression, where the check did not read it, holds after
  // byte `taken` of what it decompresses to: its stream decompressed once
  // more from where it begins, as DecompressedAfter (foreign_raw_stream.hpp)
  // does it.
  std::optional<DataAfter> OwnStreamAfter(uint64_t taken, std::string* failure, bool* stopped);
  // Where that archive begins in the first one's stream.
  uint64_t base() const { return base_; }

 private:
  // Opens stream_ on the first archive's stream as handle reads it, when it
  // is not open; false with *failure saying why.
  // A pipe of no compression is taken from handle (TakePipeSource) and
  // read on.
  bool OpenStream(ForeignHandle& handle, std::string* failure);

  ForeignWalkState& walk_;
  std::shared_ptr<ChainStream> stream_;
  uint64_t base_ = 0;            ///< where the archive being read begins in the first one's stream
  std::string own_compression_;  ///< the compression of its own that archive is in; empty when none
  bool own_checked_ = false;     ///< the check of compressed streams reads that compression
  bool pipe_ = false;            ///< the stream is a pipe read on (PipeChainStream)
  bool decompressed_ = false;    ///< the stream is what the first archive's compression decompresses to
};

}  // namespace kzel
