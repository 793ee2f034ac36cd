// \file
// \brief The coding order of classes and of the columns of a class: every
// class and column after the ones its stages' keys name.
#include "mc2/planning/mc2_plan_keys.hpp"

namespace mc2 {

namespace {

size_t IndexOf(int v) { return static_cast<size_t>(static_cast<int64_t>(v)); }

template <typename F>
void EachKey(const TokenClass& cls, F&& visit) {
  for (const Segment& item : cls.items) {
    if (item.is_literal) continue;
    for (const CheckedVector<TStage>* list : {&item.slot.main_stages, &item.slot.second_stages}) {
      for (const TStage& stage : *list) {
        for (const Key& key : stage.keys) visit(key);
      }
    }
  }
}

}  // namespace

// Sweeps over the classes repeatedly, placing each one whose dependencies are all placed. A class
// placed in a sweep already counts for later ones in the same sweep: if class 0 of four needs
// class 2, the order is 1, 2, 3, 0. On false, order holds only the part that could be placed.
bool OrderClasses(const TokenProgram& program, CheckedVector<int>& order) {
  order.clear();
  const int n = program.class_count;
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  CheckedVector<std::set<int>> deps(count);
  // Links are entered before the structured test below, so an unstructured class also waits for
  // the source of its count.
  for (const CountLink& link : program.count_links) deps[IndexOf(link.cls)].insert(link.source_class);
  for (size_t i = 0; i < count; ++i) {
    const TokenClass& cls = program.classes[i];
    if (!cls.structured) continue;
    EachKey(cls, [&](const Key& key) {
      deps[i].insert(key.i0);
      // For type 7 both i0 and i1 are taken as classes; for other types only i0 is.
      if (key.type == 7) deps[i].insert(key.i1);
    });
  }
  if (n <= 0) return true;
  CheckedVector<uint8_t> placed(count, 0);
  while (true) {
    bool appended = false;
    for (size_t i = 0; i < count; ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (int d : deps[i]) {
        if (IndexOf(d) != i && !placed[IndexOf(d)]) {
          ready = false;
          break;
        }
      }
      if (!ready) continue;
      placed[i] = 1;
      order.push_back(static_cast<int>(i));
      appended = true;
    }
    // A sweep that places nothing means the remaining classes wait on a cycle.
    if (!appended) return false;
    if (order.size() == count) return true;
  }
}

// Only keys that name this same class yield a column dependency; those on other classes are left
// to OrderClasses.
void CollectSlotDeps(const TokenClass& cls, int class_index, int column, std::set<int>& deps) {
  const Slot& slot = cls.items[IndexOf(cls.column_items[IndexOf(column)])].slot;
  for (const CheckedVector<TStage>* list : {&slot.main_stages, &slot.second_stages}) {
    for (const TStage& stage : *list) {
      for (const Key& key : stage.keys) {
        const bool column_key = key.type <= 3 || key.type == 6;
        if (column_key && key.i0 == class_index) deps.insert(key.i1);
      }
    }
  }
}

// Restarts from column 0 after every placement, so the lowest ready column always goes next. If
// column 0 of four needs column 2, the order is 1, 2, 0, 3. A cycle returns false with a partial
// order.
bool OrderClassSlots(const TokenProgram& program, int cls, CheckedVector<int>& order) {
  order.clear();
  const TokenClass& c = program.classes[IndexOf(cls)];
  const size_t n = c.slot_count > 0 ? static_cast<size_t>(c.slot_count) : 0;
  CheckedVector<std::set<int>> deps(n);
  for (size_t i = 0; i < n; ++i) {
    CollectSlotDeps(c, cls, static_cast<int>(i), deps[i]);
    // A column naming itself would otherwise never become ready.
    deps[i].erase(static_cast<int>(i));
  }
  CheckedVector<uint8_t> placed(n, 0);
  while (order.size() < n) {
    bool found = false;
    for (size_t i = 0; i < n && !found; ++i) {
      if (placed[i]) continue;
      bool ready = true;
      for (int d : deps[i]) ready = ready && placed[IndexOf(d)];
      if (ready) {
        placed[i] = 1;
        order.push_back(static_cast<int>(i));
        found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace mc2
