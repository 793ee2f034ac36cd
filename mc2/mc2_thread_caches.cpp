// \file
// \brief The encoder's per-thread caches and settings, and
// reset_thread_caches.
#include "mc2/mc2_thread_caches.hpp"

namespace m2 {

namespace {
// Holds the calling thread's cache pointers and settings and hands both out by reference. An
// object accessor passes its pointer slot to tls_object, which allocates on first use and
// registers the slot for clean-up. A slot accessor returns the pointer itself, so a caller can
// test it for null without making the object. reset_thread_caches drains the registrations first
// and then rewrites the settings, for the calling thread only.
thread_local std::map<long, mcvec<long>>* tls_discovery_map_slot = nullptr;
thread_local std::map<std::string, TablePlanEntry>* tls_table_map_slot = nullptr;
thread_local CountTable* tls_count_table_slot = nullptr;
thread_local TokenPlanState* tls_token_plan_state_slot = nullptr;
}  // namespace

namespace {
// The reset has no lines for these three pointers because the drain nulls each slot that
// tls_object filled. A pointer assigned here directly would be neither freed nor nulled.
thread_local mcvec<mcvec<long>>* tls_table_hints_value = nullptr;
thread_local mcvec<mcvec<long>>* tls_text_hints_value = nullptr;
thread_local ColumnScratch* tls_text_columns_value = nullptr;
// The initial values from here on are repeated in reset_thread_caches. Change both together, or a
// thread would run with different settings before and after its first reset.
thread_local int64_t tls_grid_sample_cap_value = 200000;
thread_local int64_t tls_image_sample_budget_value = 80000;
thread_local double tls_image_param_bits_value = 7.0;
thread_local int64_t tls_token_sample_cap_value = 0;
thread_local double tls_plan_cost_scale_value = 0.0;
thread_local bool tls_quick_stage_search_value = false;
thread_local bool tls_grid_phase_flag_value = false;
thread_local bool tls_token_literals_in_order_value = false;
thread_local bool tls_token_text_as_lines_value = false;
thread_local bool tls_bitlen_refresh_value = false;
thread_local bool tls_stream_snapshot_flag_value = false;
thread_local bool tls_table_hint_flag_value = false;
thread_local bool tls_text_hint_flag_value = false;
thread_local ColumnScratch* tls_text_scratch_ptr_value = nullptr;
}  // namespace

mcvec<mcvec<long>>*& tls_table_hints() { return tls_table_hints_value; }
mcvec<mcvec<long>>*& tls_text_hints() { return tls_text_hints_value; }
ColumnScratch*& tls_text_columns() { return tls_text_columns_value; }
int64_t& tls_grid_sample_cap() { return tls_grid_sample_cap_value; }
int64_t& tls_image_sample_budget() { return tls_image_sample_budget_value; }
double& tls_image_param_bits() { return tls_image_param_bits_value; }
int64_t& tls_token_sample_cap() { return tls_token_sample_cap_value; }
double& tls_plan_cost_scale() { return tls_plan_cost_scale_value; }
bool& tls_quick_stage_search() { return tls_quick_stage_search_value; }
bool& tls_grid_phase_flag() { return tls_grid_phase_flag_value; }
bool& tls_token_literals_in_order() { return tls_token_literals_in_order_value; }
bool& tls_token_text_as_lines() { return tls_token_text_as_lines_value; }
bool& tls_bitlen_refresh() { return tls_bitlen_refresh_value; }
bool& tls_stream_snapshot_flag() { return tls_stream_snapshot_flag_value; }
bool& tls_table_hint_flag() { return tls_table_hint_flag_value; }
bool& tls_text_hint_flag() { return tls_text_hint_flag_value; }
ColumnScratch*& tls_text_scratch_ptr() { return tls_text_scratch_ptr_value; }

// The address of `slot` itself goes on the clean-up list, so the slot must stay alive until the
// drain; a local pointer variable would leave a dangling address there.
mcvec<mcvec<long>>& tls_hint_streams(mcvec<mcvec<long>>*& slot) { return tls_object(slot); }
ColumnScratch& tls_column_scratch(ColumnScratch*& slot) { return tls_object(slot); }
HashScratch& tls_hash_scratch(HashScratch*& slot) { return tls_object(slot); }
std::map<long, mcvec<long>>& tls_discovery_map() { return tls_object(tls_discovery_map_slot); }
std::map<std::string, TablePlanEntry>& tls_table_map() { return tls_object(tls_table_map_slot); }
CountTable& tls_count_table() { return tls_object(tls_count_table_slot); }
TokenPlanState& tls_token_plan_state() { return tls_object(tls_token_plan_state_slot); }

void reset_thread_caches() {
  // References obtained from the object accessors dangle after this call; the next access makes a
  // new, empty object and registers it again.
  drain_cleanup_list();
  tls_grid_sample_cap_value = 200000;
  tls_image_sample_budget_value = 80000;
  tls_image_param_bits_value = 7.0;
  tls_token_sample_cap_value = 0;
  tls_plan_cost_scale_value = 0.0;
  tls_quick_stage_search_value = false;
  tls_grid_phase_flag_value = false;
  tls_token_literals_in_order_value = false;
  tls_token_text_as_lines_value = false;
  tls_bitlen_refresh_value = false;
  tls_stream_snapshot_flag_value = false;
  tls_table_hint_flag_value = false;
  tls_text_hint_flag_value = false;
  // Nulled by hand because the drain clears registered slots only: a copy of another slot's
  // pointer kept here would still point at the freed object.
  tls_text_scratch_ptr_value = nullptr;
}

}  // namespace m2
