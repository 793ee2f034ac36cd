// \file
// \brief Sizing a TokenContext for its class program and marking the columns
// whose stored or stage-latent values some key will read.
#include "mc2/mc2_token_context.hpp"

namespace mc2 {

// Shapes a context's tables after a class program and finds out which columns must keep extra
// copies of their values. SizeForProgram keeps only the program's address, so the program must
// outlive the context's use, and Prepare reads it through that pointer. DecodeTokenColumn runs
// Prepare before the first column and copies values into stored or stage_latent where the marks
// ask.
void TokenContext::SizeForProgram(const TokenProgram& program) {
  class_program = &program;
  const size_t classes = program.classes.size();
  // Assigning rather than resizing drops whatever columns an earlier use left behind.
  values.assign(classes, {});
  stored.assign(classes, {});
  stage_latent.assign(classes, {});
  tokens.assign(classes, {});
  prints.assign(classes, {});
  int_latents.assign(classes, {});
  real_latents.assign(classes, {});
  for (size_t c = 0; c < classes; ++c) {
    const TokenClass& cls = program.classes[c];
    const size_t columns = cls.column_items.size();
    values[c].resize(columns);
    stored[c].resize(columns);
    stage_latent[c].resize(columns);
    tokens[c].resize(columns);
    prints[c].resize(columns);
    int_latents[c].resize(cls.latent_kinds.size());
    real_latents[c].resize(cls.latent_kinds.size());
  }
}

void TokenContext::Prepare() {
  prepared = 1;
  const TokenProgram& program = *class_program;
  const size_t classes = program.classes.size();
  stored_needed.assign(classes, {});
  stage_latent_needed.assign(classes, {});
  for (size_t c = 0; c < classes; ++c) {
    stored_needed[c].assign(program.classes[c].column_items.size(), 0);
    stage_latent_needed[c].assign(program.classes[c].column_items.size(), 0);
  }
  auto mark = [&](const Key& key) {
    // A key that names no column of this program is skipped, which keeps the writes below inside
    // the tables.
    if (key.i0 < 0 || static_cast<size_t>(key.i0) >= classes) return;
    const size_t cls = static_cast<size_t>(key.i0);
    if (key.i1 < 0 || static_cast<size_t>(key.i1) >= stored_needed[cls].size()) return;
    const size_t column = static_cast<size_t>(key.i1);
    // A key of type 2 with i0 = 1 and i1 = 0 marks column 0 of class 1.
    if (key.type == 1 || key.type == 2 || key.type == 3) stored_needed[cls][column] = 1;
    if (key.type == 6) stage_latent_needed[cls][column] = 1;
  };
  // Covers all classes up front, since a key may name a column of another class.
  for (const TokenClass& cls : program.classes) {
    for (const Segment& item : cls.items) {
      if (item.is_literal) continue;
      for (const TStage& stage : item.slot.main_stages)
        for (const Key& key : stage.keys) mark(key);
      for (const TStage& stage : item.slot.second_stages)
        for (const Key& key : stage.keys) mark(key);
    }
  }
}

}  // namespace mc2
