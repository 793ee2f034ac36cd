// Compiled as part of the decoder unit's namespace: these helpers reach the
// decoder unit's copies of the per-build state, so the tests can check that
// they are separate from the main build's.
#define KZEL_MC2_DECODER_UNIT 1
#include "decoder_unit_probe.hpp"

#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_thread_state.hpp"

namespace probe {

const void* decoder_kind(uint32_t id) { return &m2::kind_by_id(id); }

static thread_local int* probe_slot = nullptr;

void decoder_make_object() { m2::tls_object(probe_slot) = 7; }
bool decoder_object_alive() { return probe_slot != nullptr; }
void decoder_drain() { m2::drain_cleanup_list(); }
m2::StageReaderRef& decoder_stage_reader_ref() { return m2::tls_stage_reader_ref(); }

}  // namespace probe
