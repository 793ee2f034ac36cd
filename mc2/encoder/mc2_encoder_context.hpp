// \file
// \brief The encoder's working state: scratch tables, the hints discovery
// leaves for the forwards, and the planning settings.
//
// One EncoderContext serves one EncodeBlock call and is passed by reference
// to everything below it that prices, plans or forwards; two calls never
// share one, so blocks coded on different threads share nothing.  Reset()
// empties every table and restores every setting; the block encoder calls it
// at the points where nothing of the previous step may be seen (before each
// segment's analysis, after the payload, after each candidate and check, and
// on every error path).  What the tables hold can change what discovery
// chooses (the plan caches, the hints), so those points are part of the
// encoder's output, not an optimisation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "mc2/encoder/mc2_stream_choice.hpp"
#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Run lengths and run values of one latent column.
struct LatentRuns {
  CheckedVector<long> lengths;
  CheckedVector<long> values;
};

// Column data that text discovery leaves for the text and nlmap forwards.
struct ColumnScratch {
  CheckedVector<long> line_units;                        ///< the class of every line
  CheckedVector<CheckedVector<long>> run_dicts;          ///< per class: line counts carried literally
  CheckedVector<CheckedVector<LatentRuns>> latent_runs;  ///< per class, per latent column
};

// The column hashing scratch of table discovery.
struct HashScratch {
  CheckedVector<long> keys;
  CheckedVector<int32_t> stamps;
  CheckedVector<uint32_t> counts;
  CheckedVector<unsigned long> used;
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
  CheckedVector<CheckedVector<long>> columns;
  CheckedVector<std::string> names;
};

// A key's rows sorted into groups: its 32 most frequent values get groups
// 0..31, every other value group 32.
struct KeyGroups {
  CheckedVector<uint8_t> groups;
  uint64_t group_count = 0;
  bool usable = false;
};

// Streams a discovery computed for a region, which the region's forward
// takes instead of computing them again (`ready` while they wait).
struct HintStreams {
  CheckedVector<CheckedVector<long>> streams;
  bool ready = false;
};

// The planning settings: discovery changes them for the span of one step
// and puts them back; Reset() restores these values.
struct PlanSettings {
  int64_t grid_sample_cap = 200000;     ///< values a column grid plan samples; table discovery: 4096
  int64_t image_sample_budget = 80000;  ///< bytes the image probe samples
  double image_param_bits = 7.0;        ///< the image probe's price of one class's parameters
  int64_t token_sample_cap = 0;         ///< tokens the token planner samples (0: all); table discovery: 1024
  double plan_cost_scale = 0.0;         ///< scale of long columns' plan costs, applied above 1.05
  bool quick_stage_search = false;      ///< skip the column grid plan in stage searches
  bool literals_in_order = false;       ///< set while a block meant for external codecs is analysed
  bool text_as_lines = false;           ///< set while a block meant for the context-mixing codec is analysed
};

struct EncoderContext {
  CostScratch costs;  ///< the estimators' memo tables and buffers
  PlanSettings settings;

  HintStreams table_hints;                      ///< left by table discovery
  HintStreams text_hints;                       ///< left by the segment analysis
  std::optional<ColumnScratch> text_columns;    ///< text discovery's column data, once made
  const ColumnScratch* text_scratch = nullptr;  ///< the column data the text and nlmap forwards read

  HashScratch context_table;                          ///< table layout: contexts
  HashScratch pair_table;                             ///< table layout: pairs
  std::map<std::string, TablePlanEntry> table_plans;  ///< table discovery's plan cache
  TokenPlanState token_plan;
  std::map<Key, KeyGroups> key_groups;  ///< key split: the groups of every key ranked
  CheckedVector<uint32_t> key_counts;   ///< key split: 65536 counters, zero between uses
  BucketHistogram bucket_histogram;     ///< the last stream EncodeStream bucketed

  // Text discovery's column data, made empty on first use.
  ColumnScratch& TextColumnData() {
    if (!text_columns) text_columns.emplace();
    return *text_columns;
  }

  // Empties every table and restores every setting.
  void Reset() { *this = EncoderContext{}; }
};

}  // namespace mc2
