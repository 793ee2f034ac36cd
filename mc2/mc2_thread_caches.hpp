// \file
// \brief The encoder's per-thread caches and settings, and the per-block
// reset.
//
// Discovery, planning and the token kinds keep large scratch tables and a few
// tuning settings per thread.  Objects are made on first use and registered
// on the clean-up list (mc2_thread_state.hpp); settings are
// plain thread-local values.  reset_thread_caches frees every object and
// restores every setting; the block encoder calls it before each segment's
// analysis, after the payload, after the round-trip check and on every error
// path, so nothing outlives a block and two threads never share a table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_thread_state.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// Run lengths and run values of one latent column.
struct LatentRuns {
  mcvec<long> lengths;
  mcvec<long> values;
};

// Column data that text discovery leaves for the text and nlmap forwards.
struct ColumnScratch {
  mcvec<long> line_units;                  ///< the class of every line
  mcvec<mcvec<long>> run_dicts;            ///< per class: line counts carried literally
  mcvec<mcvec<LatentRuns>> latent_runs;    ///< per class, per latent column
};

// The column hashing scratch of table discovery.
struct HashScratch {
  mcvec<long> keys;
  mcvec<int32_t> stamps;
  mcvec<uint32_t> counts;
  mcvec<unsigned long> used;
  int64_t epoch = 0;
  uint64_t mask = 0;
};

// Plan cache entry of table discovery.
struct TablePlanEntry {
  int32_t source_class = 0;
  double cost_ratio = 0.0;
};

// The token planner's trial state.
struct TokenPlanState {
  TokenProgram program;
  TokenContext context;
  mcvec<mcvec<long>> columns;
  mcvec<std::string> names;
};

// Lazily made objects.  The hint and scratch accessors take the address of
// one of the thread-local slots below, so one accessor serves several slots.
mcvec<mcvec<long>>& tls_hint_streams(mcvec<mcvec<long>>*& slot);
ColumnScratch& tls_column_scratch(ColumnScratch*& slot);
HashScratch& tls_hash_scratch(HashScratch*& slot);
std::map<long, mcvec<long>>& tls_discovery_map();
std::map<std::string, TablePlanEntry>& tls_table_map();
CountTable& tls_count_table();
TokenPlanState& tls_token_plan_state();

// The thread-local variables below are reached through functions that
// return them: a thread-local defined in one file and named in another goes
// through a compiler-made wrapper, which the sanitizer builds misread.

// Slots of the accessors above.
mcvec<mcvec<long>>*& tls_table_hints();   ///< left by table discovery
mcvec<mcvec<long>>*& tls_text_hints();    ///< left by the segment analysis
ColumnScratch*& tls_text_columns();       ///< text discovery's column data

// Settings and flags, with their initial values (the reset restores them).
int64_t& tls_grid_sample_cap();        // 200000; table discovery: 4096
int64_t& tls_image_sample_budget();    // 80000
double& tls_image_param_bits();        // 7.0
int64_t& tls_token_sample_cap();       // 0; table discovery: 1024
double& tls_plan_cost_scale();         // 0.0; applied above 1.05
bool& tls_quick_stage_search();        // false
bool& tls_grid_phase_flag();           // false
bool& tls_bitlen_refresh();            // false: encode_column_stages refreshes bitlen stages
bool& tls_stream_snapshot_flag();      // false
bool& tls_table_hint_flag();           // false
bool& tls_text_hint_flag();            // false
bool& tls_token_literals_in_order();   // false; set while a block meant for external codecs is analysed
bool& tls_token_text_as_lines();       // false; set while a block meant for the context-mixing codec is analysed
ColumnScratch*& tls_text_scratch_ptr();  // null

// Frees every object of the clean-up list and restores every setting above
// to its initial value.
void reset_thread_caches();

}  // namespace m2
