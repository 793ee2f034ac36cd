// \file
// \brief The clean-up list, stage-reader memory and source-file list of one
// build (compiled once per build, see mc2_unit.hpp).
#include "mc2/mc2_thread_state.hpp"

#include <string>

namespace m2 {
MC2_UNIT_BEGIN

namespace {
thread_local CleanupNode* tls_cleanup_head = nullptr;
thread_local StageReaderRef tls_stage_reader_ref_value;
thread_local mcvec<SourceFile>* tls_source_files = nullptr;
}  // namespace

StageReaderRef& tls_stage_reader_ref() { return tls_stage_reader_ref_value; }

void push_cleanup(void (*callback)(void* slot), void* slot) {
  tls_cleanup_head = new CleanupNode{callback, slot, tls_cleanup_head};
}

void drain_cleanup_list() {
  while (CleanupNode* node = tls_cleanup_head) {
    tls_cleanup_head = node->next;
    node->callback(node->slot);
    delete node;
  }
}

mcvec<SourceFile>& tls_text_scratch() { return tls_object(tls_source_files); }

const SourceFile& source_file(int64_t index) {
  const mcvec<SourceFile>& files = tls_text_scratch();
  if (index < 0 || static_cast<uint64_t>(index) >= files.size()) {
    raise_runtime_error("source file " + std::to_string(index) + " missing (pass --src files)");
  }
  return files[static_cast<size_t>(index)];
}

MC2_UNIT_END
}  // namespace m2
