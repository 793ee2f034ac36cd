// \file
// \brief How a column of text cells is coded: the plain token modes priced
// against each other, and the adaptive dictionary with byte contexts (token
// mode 3), whose index column is planned like any numeric column.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_statistics.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace mc2 {

// The plain mode (0 bytes and lengths, 1 sorted dictionary, 2 lines) of a
// text slot's cells.  A known `width` (not 0) prices no lengths and rules
// out mode 2, as does a cell holding a line feed.
int AnalyseTextLines(EncoderContext& encoder, const CheckedVector<std::string>& cells, int width);

// The estimated bits of coding the tokens in plain mode 0, 1 or 2 (any
// other mode is priced as 0).
double TokenModeCost(EncoderContext& encoder, const CheckedVector<std::string>& tokens, int mode);

// The first plain mode worth pricing for `cells` when modes 0 to
// `modes` - 1 may be used: 1 in a block analysed for the external codecs
// while the line mode is among them and the cells' lengths vary (mode 0
// would code them apart from the text, where those codecs cannot predict
// them); else 0.
int FirstPlainMode(EncoderContext& encoder, const CheckedVector<std::string>& cells, int modes);

// The dictionary plan of token mode 3.
struct TokenDictPlan {
  int32_t terminator = 0;              ///< the smallest byte value no token holds
  int32_t context_count = 1;           ///< number of context groups
  CheckedVector<int32_t> context_map;  ///< 257 entries: previous byte (256: start) -> group
  double cost = 1e300;                 ///< estimated bits; 1e300 and above: not feasible
};

// Chooses the terminator and, when `cluster`, groups the 257 byte contexts
// greedily by the bits merging two groups' frequency tables saves.
TokenDictPlan PlanTokenDictionary(EncoderContext& encoder, const CheckedVector<std::string>& tokens, bool cluster);

// Plans a token slot: writes its token mode and, in mode 3, the dictionary
// fields, the index stages and (bit 0 of the token flags) the pad stages.
// On mode 3 `token_ids` and `index_residual` are replaced.  `prior` are
// stages proposed as the index column's first stage; `level` is the effort
// (0: mode 3 whenever feasible, one context; 1: clustered; 2 and more: also
// splits padding off the tokens).
void PlanToken(Sand& sand, Slot& slot, const CheckedVector<std::string>& tokens, const CheckedVector<Key>& keys,
               CheckedVector<long>& token_ids, CheckedVector<long>& index_residual, const CheckedVector<TStage>* prior,
               int level);

}  // namespace mc2
