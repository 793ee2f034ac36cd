// \file
// \brief The encoder's per-thread caches and settings, and
// reset_thread_caches (main build only; the decoder unit drains its own list
// in its entries).
#include "mc2/mc2_thread_caches.hpp"

namespace m2 {

namespace {
thread_local std::map<long, mcvec<long>>* tls_discovery_map_slot = nullptr;
thread_local std::map<std::string, TablePlanEntry>* tls_table_map_slot = nullptr;
thread_local CountTable* tls_count_table_slot = nullptr;
thread_local TokenPlanState* tls_token_plan_state_slot = nullptr;
}  // namespace

thread_local mcvec<mcvec<long>>* tls_table_hints = nullptr;
thread_local mcvec<mcvec<long>>* tls_text_hints = nullptr;
thread_local ColumnScratch* tls_text_columns = nullptr;

thread_local int64_t tls_grid_sample_cap = 200000;
thread_local int64_t tls_image_sample_budget = 80000;
thread_local double tls_image_param_bits = 7.0;
thread_local int64_t tls_token_sample_cap = 0;
thread_local double tls_plan_cost_scale = 0.0;
thread_local bool tls_quick_stage_search = false;
thread_local bool tls_grid_phase_flag = false;
thread_local bool tls_bitlen_refresh = false;
thread_local bool tls_stream_snapshot_flag = false;
thread_local bool tls_table_hint_flag = false;
thread_local bool tls_text_hint_flag = false;
thread_local ColumnScratch* tls_text_scratch_ptr = nullptr;

mcvec<mcvec<long>>& tls_hint_streams(mcvec<mcvec<long>>*& slot) { return unit_main::tls_object(slot); }
ColumnScratch& tls_column_scratch(ColumnScratch*& slot) { return unit_main::tls_object(slot); }
HashScratch& tls_hash_scratch(HashScratch*& slot) { return unit_main::tls_object(slot); }
std::map<long, mcvec<long>>& tls_discovery_map() { return unit_main::tls_object(tls_discovery_map_slot); }
std::map<std::string, TablePlanEntry>& tls_table_map() { return unit_main::tls_object(tls_table_map_slot); }
CountTable& tls_count_table() { return unit_main::tls_object(tls_count_table_slot); }
TokenPlanState& tls_token_plan_state() { return unit_main::tls_object(tls_token_plan_state_slot); }

void reset_thread_caches() {
  unit_main::drain_cleanup_list();
  tls_grid_sample_cap = 200000;
  tls_image_sample_budget = 80000;
  tls_image_param_bits = 7.0;
  tls_token_sample_cap = 0;
  tls_plan_cost_scale = 0.0;
  tls_quick_stage_search = false;
  tls_grid_phase_flag = false;
  tls_bitlen_refresh = false;
  tls_stream_snapshot_flag = false;
  tls_table_hint_flag = false;
  tls_text_hint_flag = false;
  tls_text_scratch_ptr = nullptr;
  unit_main::tls_stage_reader_ref = StageReaderRef{};
}

}  // namespace m2
