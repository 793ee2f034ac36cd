// \file
// \brief The writing side of an encrypted archive: an ArchiveSink that seals
// the plain archive written into it, chunk by chunk, into another sink.
//
// Writes a 37-byte clear header, then 1 MiB chunks each sealed with
// AES-256-GCM (u32 seal counter, ciphertext, 16-byte tag), and on Finish the
// short last chunk, a copy of the header and the 9-byte trailer.  Overwrites
// (WriteAt) and cut-backs (Truncate) of bytes already sealed open the chunk
// they touch and seal it again under its next counter, so no nonce is used
// twice.  The sink has no messages: every failure is a false result, and
// after a failed seal, read-back or inner call it refuses everything.
// Nothing is ever read back through it (ReadAt is always false).
//
// The chunks that one Write completes are sealed on several threads at
// once (each with a cipher context of its own) and stored in order, so a
// large write costs the time of sealing one chunk per thread; the bytes
// are those of sealing them one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "engine/crypt/crypt_keys.hpp"

namespace kzel {

class EncryptingSink final : public ArchiveSink {
 public:
  // Derives the key (the password is read in place, never kept) and writes
  // the clear header to inner, which must be empty.  An iteration count of 0
  // leaves the sink unusable with nothing written.
  EncryptingSink(ArchiveSink& inner, const std::string& password, uint32_t iterations);
  // Wipes the plaintext held and the key.  Does not finish the archive.
  ~EncryptingSink() override;

  EncryptingSink(const EncryptingSink&) = delete;
  EncryptingSink& operator=(const EncryptingSink&) = delete;

  // The sink is usable; test right after construction.
  bool Ok() const { return ok_; }

  bool Write(const void* data, size_t n) override;
  // Plaintext bytes taken so far.
  uint64_t Size() override { return size_; }
  bool WriteAt(uint64_t offset, const void* data, size_t n) override;
  bool Truncate(uint64_t size) override;
  bool ReadAt(uint64_t offset, void* dst, size_t n) override;

  // Seals the last chunk and writes the header copy and trailer.  Once:
  // afterwards Write, WriteAt, Truncate and Finish return false.
  bool Finish();

 private:
  static uint64_t ChunkPlace(uint64_t index);
  bool MakeHeader(const std::string& password, uint32_t iterations);
  bool NextCounter(uint64_t index, uint32_t* counter);
  bool Store(uint64_t index, const uint8_t* sealed, size_t n);
  bool SealAndStore(uint64_t index, const uint8_t* plain, size_t n, bool final_chunk);
  bool SealFullChunks(const std::vector<const uint8_t*>& chunks);
  bool ReloadChunk(uint64_t index, uint8_t* plain);
  bool PatchSealedChunk(uint64_t index, size_t within, const uint8_t* data, size_t n);

  ArchiveSink& inner_;                ///< receives the file's bytes; borrowed
  std::unique_ptr<ArchiveKey> key_;   ///< the derived key
  std::vector<uint8_t> header_;       ///< the clear header as written (37 bytes)
  std::vector<uint8_t> plain_;        ///< plaintext of the current chunk: 1 MiB, allocated once
  size_t plain_size_ = 0;             ///< bytes of plain_ in use
  uint64_t chunk_ = 0;                ///< index of the current (unsealed) chunk
  uint64_t size_ = 0;                 ///< plaintext bytes taken
  std::vector<uint32_t> counters_;    ///< per chunk index sealed so far: its next seal counter
  std::vector<uint8_t> sealed_;       ///< sealed chunks: one, or a group of one a thread
  std::vector<std::unique_ptr<ArchiveKey>> keys_;  ///< one cipher context a sealing thread
  std::vector<const uint8_t*> full_chunks_;        ///< the chunks a Write completes
  int threads_ = 1;                   ///< sealing threads: the usable processors
  bool ok_ = false;                   ///< usable; false for good after a failure
  bool finished_ = false;             ///< Finish was called
};

}  // namespace kzel
