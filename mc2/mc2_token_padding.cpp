// \file
// \brief SplitTokenPadding: token cells into bare tokens and pad values,
// the writing side of the "pad" stream of dictionary-coded token columns.
#include <algorithm>

#include "mc2/mc2_token_column.hpp"

namespace mc2 {

void SplitTokenPadding(const CheckedVector<std::string>& tokens, CheckedVector<std::string>& bare,
                       CheckedVector<long>& pads) {
  bare.clear();
  pads.clear();
  for (const std::string& s : tokens) {
    const size_t length = s.size();
    size_t leading = 0;
    while (leading < length && leading < 7 && s[leading] == ' ') ++leading;
    size_t trailing = 0;
    if (leading == length && length <= 7) {
      bare.emplace_back();
      pads.push_back(static_cast<long>(leading * 8));
      continue;
    }
    while (trailing < 7 && length - trailing > leading && s[length - 1 - trailing] == ' ') ++trailing;
    bare.push_back(s.substr(leading, length - leading - trailing));
    pads.push_back(static_cast<long>(leading * 8 + trailing));
  }
}

}  // namespace mc2
