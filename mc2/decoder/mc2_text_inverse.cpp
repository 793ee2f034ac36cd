// \file
// \brief The text decoder and the inverses of the text and nlmap kinds.
//
// Streams in order: "skel" (one template per block of lines; values past the
// templates mark escape blocks), once if any escape block exists "esc.len",
// "esc.cls", "esc.kind", "esc.k" (the escape templates), "runs" of every
// class that has runs, then per class in decode order its columns, then the
// raw classes' "bytes" (and "src") while the classes are rendered in index
// order, and finally "tail".  A template item gives a class's line count in
// a block as a constant (rule 1), the class's next "runs" value (rule 2), or
// a value of another class's column on its first line at or after the block
// (any other rule, through the last count link of the class).
//
// Limits: the skeleton's items at most 8 x L + 2^20; each count, each class's
// lines and all lines of the region at most L + 1 (every line ends with a
// line feed and all of them are copied into the text of L bytes), so nothing
// is sized beyond the text before it is checked.
#include <algorithm>
#include <string>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_region_columns.hpp"
#include "mc2/decoder/mc2_text_lines.hpp"
#include "mc2/mc2_objects.hpp"

namespace mc2 {

namespace {

// The block templates of the skeleton: named ones, or escape templates read
// from the escape streams.
struct Skeleton {
  CheckedVector<const CheckedVector<SkeletonItem>*> blocks;  ///< per block, its template
  CheckedVector<CheckedVector<SkeletonItem>> escapes;
  CheckedVector<uint64_t> first_item;  ///< per block, its first item's number
  uint64_t items = 0;
};

void ReadEscapeTemplates(StreamReader& reader, CheckedVector<CheckedVector<SkeletonItem>>& escapes) {
  const CheckedVector<long> lengths = NextStream(reader, "esc.len");
  const CheckedVector<long> classes = NextStream(reader, "esc.cls");
  const CheckedVector<long> kinds = NextStream(reader, "esc.kind");
  const CheckedVector<long> counts = NextStream(reader, "esc.k");
  size_t j = 0;
  for (long length : lengths) {
    CheckedVector<SkeletonItem> items;
    for (uint64_t k = 0; k < static_cast<uint64_t>(length); ++k, ++j) {
      items.push_back({static_cast<int32_t>(classes[j]), static_cast<int32_t>(kinds[j]), counts[j]});
    }
    escapes.push_back(std::move(items));
  }
}

Skeleton ReadSkeleton(const TokenProgram& program, StreamReader& reader) {
  Skeleton s;
  const CheckedVector<long> skel = NextStream(reader, "skel");
  const uint64_t templates = program.skeletons.size();
  const bool escaped = std::any_of(skel.begin(), skel.end(),
                                   [&](long v) { return static_cast<uint64_t>(v) >= templates; });
  if (escaped) ReadEscapeTemplates(reader, s.escapes);
  const uint64_t limit = program.length > (UINT64_MAX - (1u << 20)) / 8 ? UINT64_MAX : 8 * program.length + (1u << 20);
  size_t next_escape = 0;
  s.blocks.reserve(skel.size());
  s.first_item.reserve(skel.size() + 1);
  for (long v : skel) {
    const uint64_t t = static_cast<uint64_t>(v);
    const CheckedVector<SkeletonItem>* items = t < templates ? &program.skeletons[t] : &s.escapes[next_escape++];
    s.blocks.push_back(items);
    s.first_item.push_back(s.items);
    if (items->size() > limit - s.items) RaiseRuntimeError("text: skeleton larger than the region");
    s.items += items->size();
  }
  s.first_item.push_back(s.items);
  return s;
}

// Decodes the line counts and the columns of every class in decode order.
class LineCounter {
 public:
  LineCounter(const TokenProgram& program, const Skeleton& skeleton, TokenContext& ctx, StreamReader& reader)
      : program_(program), skeleton_(skeleton), ctx_(ctx), counts_(skeleton.items, 0) {
    const size_t classes = program.classes.size();
    runs_.resize(classes);
    run_cursor_.assign(classes, 0);
    // The count link of a class is the last one naming it.
    link_of_.assign(classes, nullptr);
    for (const CountLink& l : program.count_links) {
      if (l.cls >= 0 && static_cast<size_t>(l.cls) < classes) link_of_[static_cast<size_t>(l.cls)] = &l;
    }
    for (size_t c = 0; c < classes; ++c) {
      if (program.classes[c].has_runs) runs_[c] = NextStream(reader, "runs");
    }
    // Items by class (in block order); items naming no class only fail when
    // their lines are joined.
    items_of_.resize(classes);
    for (size_t b = 0; b < skeleton.blocks.size(); ++b) {
      const CheckedVector<SkeletonItem>& items = *skeleton.blocks[b];
      for (size_t k = 0; k < items.size(); ++k) {
        const uint64_t cls = static_cast<uint64_t>(static_cast<int64_t>(items[k].cls));
        if (cls < classes) items_of_[cls].push_back({b, skeleton.first_item[b] + k});
      }
    }
  }

  void DecodeClass(size_t x) {
    const TokenClass& cls = program_.classes[x];
    const uint64_t length = program_.length;
    CheckedVector<long>& rows = ctx_.row_lines[x];
    rows.clear();
    for (const ItemRef& ref : items_of_[x]) {
      const int64_t t = CountOf(x, ref);
      if (t < 0 || static_cast<uint64_t>(t) > length + 1) RaiseRuntimeError("text: bad line count");
      counts_[ref.item] = static_cast<uint64_t>(t);
      // Every line of every class ends in a line feed of the text.
      if (static_cast<uint64_t>(t) > length + 1 - std::min(length + 1, total_lines_)) {
        RaiseRuntimeError("text: more lines than bytes");
      }
      total_lines_ += static_cast<uint64_t>(t);
      rows.insert(rows.end(), static_cast<size_t>(t), static_cast<long>(ref.block));
    }
    if (cls.structured) DecodeClassColumns(ctx_, x, rows.size());
  }

  uint64_t Count(uint64_t item) const { return counts_[item]; }

 private:
  struct ItemRef {
    size_t block;
    uint64_t item;
  };

  int64_t CountOf(size_t x, const ItemRef& ref) {
    const SkeletonItem& item = (*skeleton_.blocks[ref.block])[ref.item - skeleton_.first_item[ref.block]];
    if (item.kind == 1) return item.k;
    if (item.kind == 2) return runs_[x][run_cursor_[x]++];
    const CountLink* link = link_of_[x];
    if (link == nullptr) RaiseIndexOutOfRange();
    const size_t d = static_cast<size_t>(static_cast<int64_t>(link->source_class));
    const CheckedVector<long>& source_rows = ctx_.row_lines.at(d);
    // The first line of the source class at or after this block.
    const size_t line = static_cast<size_t>(
        std::lower_bound(source_rows.begin(), source_rows.end(), static_cast<long>(ref.block)) - source_rows.begin());
    return ctx_.values.at(d)[static_cast<size_t>(static_cast<int64_t>(link->source_slot))][line];
  }

  const TokenProgram& program_;
  const Skeleton& skeleton_;
  TokenContext& ctx_;
  CheckedVector<uint64_t> counts_;
  CheckedVector<CheckedVector<long>> runs_;
  CheckedVector<size_t> run_cursor_;
  CheckedVector<CheckedVector<ItemRef>> items_of_;
  CheckedVector<const CountLink*> link_of_;
  uint64_t total_lines_ = 0;
};

void JoinLines(const Skeleton& skeleton, const LineCounter& counter, CheckedVector<ClassText>& texts,
               CheckedVector<uint8_t>& out) {
  CheckedVector<uint64_t> cursor(texts.size(), 0);
  for (size_t b = 0; b < skeleton.blocks.size(); ++b) {
    const CheckedVector<SkeletonItem>& items = *skeleton.blocks[b];
    for (size_t k = 0; k < items.size(); ++k) {
      const size_t x = static_cast<size_t>(static_cast<int64_t>(items[k].cls));
      ClassText& text = texts[x];
      const uint64_t t = counter.Count(skeleton.first_item[b] + k);
      if (t > text.Lines() - cursor[x]) RaiseRuntimeError("line count mismatch");
      const uint64_t from = text.line_starts[cursor[x]];
      const uint64_t to = text.line_starts[cursor[x] + t];
      out.insert(out.end(), text.bytes.data() + from, text.bytes.data() + to);
      cursor[x] += t;
    }
  }
}

}  // namespace

void DecodeTextLines(const TokenProgram& program, StreamReader& reader, CheckedVector<uint8_t>& out) {
  const uint64_t length = program.length;
  const Skeleton skeleton = ReadSkeleton(program, reader);
  // The block list and the line count of every item.
  ChargeItems(reader, skeleton.blocks.size(), 16);
  ChargeItems(reader, skeleton.items, 8);
  TokenContext ctx;
  ctx.reader = &reader;
  ctx.SizeForProgram(program);
  const size_t classes = program.classes.size();
  ctx.row_lines.assign(classes, {});
  ctx.line_rows.assign(classes, {});
  ctx.line_count = static_cast<int64_t>(skeleton.blocks.size());

  LineCounter counter(program, skeleton, ctx, reader);
  // A class decoded twice would count its lines twice; no program names one
  // twice, and refusing it keeps the work bounded by the skeleton.
  CheckedVector<uint8_t> decoded(classes, 0);
  for (int32_t x : program.class_order) {
    const size_t c = static_cast<size_t>(static_cast<int64_t>(x));
    if (decoded[c]) RaiseRuntimeError("text: class order");
    decoded[c] = 1;
    counter.DecodeClass(c);
  }

  CheckedVector<ClassText> texts(classes);
  uint64_t budget = length + 1;
  for (size_t c = 0; c < classes; ++c) {
    StreamScope scope(reader, program.classes[c].name);
    RenderClassLines(ctx, c, ctx.row_lines[c].size(), budget, texts[c]);
  }
  out.clear();
  out.reserve(length + 16);
  JoinLines(skeleton, counter, texts, out);
  const CheckedVector<long> tail = NextStream(reader, "tail");
  for (long v : tail) out.push_back(static_cast<uint8_t>(v));
}

void KindText::Inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const TextProgram& p = static_cast<const TextProgram&>(program);
  CheckedVector<uint8_t> text;
  DecodeTextLines(p.program, reader, text);
  if (text.size() != len) {
    RaiseRuntimeError("text region decoded to " + std::to_string(text.size()) + " bytes, expected " +
                      std::to_string(len));
  }
  std::copy(text.begin(), text.end(), out);
}

void KindNlMap::Inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const NlMapProgram& p = static_cast<const NlMapProgram&>(program);
  CheckedVector<uint8_t> text;
  DecodeTextLines(p.program, reader, text);
  if (text.size() != p.transformed_length) {
    RaiseRuntimeError("nlmap region decoded to " + std::to_string(text.size()) + " bytes, expected " +
                      std::to_string(p.transformed_length));
  }
  size_t written = 0;
  for (uint8_t b : text) {
    if (p.transform == 1 && b == '\n') continue;
    if (written == len) RaiseRuntimeError("nlmap: output overrun");
    out[written++] = b == p.substitute ? '\n' : b;
  }
  if (written < len) RaiseRuntimeError("nlmap: output length mismatch");
}

}  // namespace mc2
