// \file
// \brief TokenStatistics (see mc2_token_statistics.hpp).
#include "mc2/mc2_token_statistics.hpp"

#include <string_view>
#include <unordered_map>

namespace mc2 {

// Splits a token column into a code column and one literal column per context group, appended to
// `columns` in that order. New tokens get code 0 and are spelled out bytewise.
void TokenStatistics(const Slot& slot, const CheckedVector<std::string>& tokens,
                     CheckedVector<CheckedVector<long>>& columns, CheckedVector<long>* token_ids) {
  const size_t groups = slot.context_count;
  auto group_of = [&](size_t context) {
    const int32_t g = slot.context_map[context];
    if (g < 0 || static_cast<size_t>(g) >= groups) RaiseIndexOutOfRange();
    return static_cast<size_t>(g);
  };
  CheckedVector<long> codes;
  codes.reserve(tokens.size());
  CheckedVector<CheckedVector<long>> literals(groups);
  // The keys are views into `tokens`, which must stay unchanged meanwhile.
  std::unordered_map<std::string_view, long> ids;
  for (const std::string& token : tokens) {
    const auto [it, is_new] = ids.try_emplace(token, static_cast<long>(ids.size()));
    if (token_ids != nullptr) token_ids->push_back(it->second);
    if (!is_new) {
      // Tokens a, b, a give codes 0, 0, 1 and ids 0, 1, 0.
      codes.push_back(it->second + 1);
      continue;
    }
    codes.push_back(0);
    // Context 256 marks a token's start, so context_map needs 257 entries; an empty token writes
    // just its terminator there.
    size_t context = 256;
    for (char ch : token) {
      const uint8_t b = static_cast<uint8_t>(ch);
      literals[group_of(context)].push_back(b);
      context = b;
    }
    literals[group_of(context)].push_back(static_cast<long>(slot.context_byte & 0xFF));
  }
  columns.push_back(std::move(codes));
  for (CheckedVector<long>& stream : literals) columns.push_back(std::move(stream));
}

}  // namespace mc2
