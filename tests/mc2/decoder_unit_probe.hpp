// Access from the tests to the decoder unit's per-build state.
#pragma once

#include <cstdint>

#include "mc2/mc2_thread_state.hpp"

namespace probe {
const void* decoder_kind(uint32_t id);
void decoder_make_object();
bool decoder_object_alive();
void decoder_drain();
m2::StageReaderRef& decoder_stage_reader_ref();
}  // namespace probe
