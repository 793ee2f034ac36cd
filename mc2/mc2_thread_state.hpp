// \file
// \brief Per-thread state of one MC2 build: the clean-up list, the
// stage-reader memory and the source-file list.
//
// MC2 codes a block entirely on the calling thread; its lazily made tables
// are thread-local and live for one block.  Each object is registered on the
// thread's clean-up list when it is first made; draining the list frees every
// object and nulls its slot.  The main build and the decoder unit each have a
// list of their own (see mc2_unit.hpp): the encoder drains its list through
// reset_thread_caches, the decoder unit's entries drain theirs before and
// after every decode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mc2/mc2_unit.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// One registration: callback(slot) destroys the object held in the
// thread-local pointer at `slot` and nulls it.
struct CleanupNode {
  void (*callback)(void* slot) = nullptr;
  void* slot = nullptr;
  CleanupNode* next = nullptr;
};

// The source fields of the last srcagg/srcref stage read on the thread, which
// tags 20 and 21 copy.  Reset to 0, 1, 0, 1 with every class program and
// every block.
struct StageReaderRef {
  int64_t src_table = 0;
  int64_t bucket_width = 1;
  int64_t bucket_offset = 0;
  int64_t key_factor = 1;
  bool operator==(const StageReaderRef&) const = default;
};

// A source text that stages could join against.  Nothing in this system
// registers one: the list stays empty and every reference fails.
struct SourceFile {
  std::string name;
  mcvec<uint8_t> bytes;
};

MC2_UNIT_BEGIN

// The thread's stage-reader memory (a function: see mc2_thread_caches.hpp
// on thread-locals named across files).
StageReaderRef& tls_stage_reader_ref();

// Pushes a registration at the head of the thread's list (run newest first).
void push_cleanup(void (*callback)(void* slot), void* slot);
// Runs and frees every registration, newest first.
void drain_cleanup_list();

// The object held in a thread-local slot; made empty (value-initialised) and
// registered on first use.  A reference must not be kept across a drain.
template <typename T>
T& tls_object(T*& slot) {
  if (slot == nullptr) [[unlikely]] {
    auto object = std::make_unique<T>();
    push_cleanup(
        [](void* p) {
          T*& held = *static_cast<T**>(p);
          delete held;
          held = nullptr;
        },
        &slot);
    slot = object.release();
  }
  return *slot;
}

// The thread's source-file list (always empty).
mcvec<SourceFile>& tls_text_scratch();
// The source file of a stage or term; throws "source file N missing (pass
// --src files)" since none is ever registered.  Nothing is ever loaded from
// a path: program contents never reach the file system.
const SourceFile& source_file(int64_t index);

MC2_UNIT_END

}  // namespace m2
