// Discovery's text hints for the text and nlmap forwards in tests: the class
// of every line (taken from a classifier over the text's lines), literal
// line counts per class, and the current-hints pointer set for a scope.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kind_round_trip.hpp"
#include "support/mc2_test_encoder.hpp"
#include "support/mc2_program_writer.hpp"

namespace mc2test {

// Points the test encoder's current hints at `hints` until the scope ends,
// then empties the test encoder's state.
class HintScope {
 public:
  explicit HintScope(mc2::ColumnScratch& hints) { TestEncoder().text_scratch = &hints; }
  ~HintScope() { TestEncoder().Reset(); }
  HintScope(const HintScope&) = delete;
  HintScope& operator=(const HintScope&) = delete;
};

// Hints whose line classes come from `classify` over every line of `text`.
inline mc2::ColumnScratch line_hints(const std::string& text, const std::function<long(const std::string&)>& classify,
                                     size_t classes) {
  mc2::ColumnScratch h;
  size_t start = 0;
  for (size_t p = 0; p < text.size(); ++p) {
    if (text[p] != '\n') continue;
    h.line_units.push_back(classify(text.substr(start, p - start)));
    start = p + 1;
  }
  h.run_dicts.resize(classes);
  h.latent_runs.resize(classes);
  return h;
}

inline mc2::TextProgram text_program(const mc2::TokenProgram& p, size_t length) {
  mc2::TextProgram ft;
  ft.program = p;
  ft.program.length = length;
  return ft;
}

// The text forward's round trip through the inverse and through a block.
inline std::string text_round_trip(const mc2::TokenProgram& p, const std::string& text, mc2::ColumnScratch hints) {
  const mc2::TextProgram ft = text_program(p, text.size());
  const Bytes data(text.begin(), text.end());
  HintScope scope(hints);
  std::string error = stream_round_trip(8, ft, data);
  if (!error.empty()) return "streams: " + error;
  error = block_round_trip(8, ProgWriter().ClassProgram(p).Written(), ft, data);
  return error.empty() ? "" : "block: " + error;
}

}  // namespace mc2test
