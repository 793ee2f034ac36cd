// \file
// \brief The plain token modes priced: text slots of text classes and
// tuple fields (AnalyseTextLines) and token slots of tables and fields
// (TokenModeCost).  The two sum their terms in different orders, and
// their estimates are compared exactly, so they stay two functions.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "mc2/mc2_costs.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"

namespace mc2 {

namespace {

double Cost(EncoderContext& encoder, const CheckedVector<long>& v) {
  return StreamCost(encoder.costs, v.data(), v.size());
}
double ByteCost(EncoderContext& encoder, const CheckedVector<long>& v) {
  return StreamCostEx(encoder.costs, v.data(), v.size(), true);
}

bool HoldsLineFeed(const CheckedVector<std::string>& cells) {
  return std::any_of(cells.begin(), cells.end(), [](const std::string& c) { return c.find('\n') != std::string::npos; });
}

struct PlainStreams {
  CheckedVector<long> bytes;    ///< every byte of every cell
  CheckedVector<long> lengths;  ///< per cell
  CheckedVector<long> lines;    ///< every cell's bytes and a line feed
};

PlainStreams MakePlainStreams(const CheckedVector<std::string>& cells) {
  PlainStreams s;
  for (const std::string& c : cells) {
    s.lengths.push_back(static_cast<long>(c.size()));
    for (unsigned char b : c) {
      s.bytes.push_back(b);
      s.lines.push_back(b);
    }
    s.lines.push_back(10);
  }
  return s;
}

// The distinct cells in byte order (a prefix first), and each row's
// position among them.
struct SortedDictionary {
  CheckedVector<long> indices;
  CheckedVector<long> bytes;
  CheckedVector<long> lengths;
};

SortedDictionary MakeSortedDictionary(const CheckedVector<std::string>& cells) {
  std::unordered_map<std::string, size_t> number;
  CheckedVector<const std::string*> distinct;
  CheckedVector<size_t> row_number(cells.size());
  for (size_t r = 0; r < cells.size(); ++r) {
    auto [it, fresh] = number.emplace(cells[r], distinct.size());
    if (fresh) distinct.push_back(&cells[r]);
    row_number[r] = it->second;
  }
  CheckedVector<size_t> order(distinct.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return *distinct[a] < *distinct[b]; });
  CheckedVector<size_t> position(distinct.size());
  SortedDictionary d;
  for (size_t p = 0; p < order.size(); ++p) {
    position[order[p]] = p;
    const std::string& c = *distinct[order[p]];
    d.lengths.push_back(static_cast<long>(c.size()));
    for (unsigned char b : c) d.bytes.push_back(b);
  }
  for (size_t r = 0; r < cells.size(); ++r) d.indices.push_back(static_cast<long>(position[row_number[r]]));
  return d;
}

}  // namespace

int AnalyseTextLines(EncoderContext& encoder, const CheckedVector<std::string>& cells, int width) {
  const bool lengths_known = width != 0;
  const int modes = lengths_known || HoldsLineFeed(cells) ? 2 : 3;
  const PlainStreams plain = MakePlainStreams(cells);
  double best = 1e300;
  int result = 0;
  // Cells go to a context-mixing coder as lines when they can (see
  // PlanToken).
  const int first = encoder.settings.text_as_lines && modes == 3 ? 1 : FirstPlainMode(encoder, cells, modes);
  for (int mode = first; mode < modes; ++mode) {
    double estimate;
    if (mode == 0) {
      estimate = ByteCost(encoder, plain.bytes) + (lengths_known ? 0.0 : Cost(encoder, plain.lengths));
    } else if (mode == 1) {
      const SortedDictionary d = MakeSortedDictionary(cells);
      estimate =
          (Cost(encoder, d.indices) + ByteCost(encoder, d.bytes)) + (lengths_known ? 0.0 : Cost(encoder, d.lengths));
    } else {
      estimate = ByteCost(encoder, plain.lines);
    }
    if (estimate < best) {
      best = estimate;
      result = mode;
    }
  }
  return result;
}

// The external codecs see the cells' bytes with a line feed after each as
// text, where a block-sorter predicts each line's end from its content; a
// lengths stream apart is coded without that context.  So in a block
// analysed for them the line form stands in for mode 0, unless the lengths
// cost less than a bit a cell (cells of one or two widths): then a line
// feed after every cell would cost the block-sorter more than they do.
int FirstPlainMode(EncoderContext& encoder, const CheckedVector<std::string>& cells, int modes) {
  if (modes != 3 || !encoder.settings.literals_in_order) return 0;
  CheckedVector<long> lengths;
  for (const std::string& c : cells) lengths.push_back(static_cast<long>(c.size()));
  return Cost(encoder, lengths) > 0.25 * static_cast<double>(cells.size()) ? 1 : 0;
}

double TokenModeCost(EncoderContext& encoder, const CheckedVector<std::string>& tokens, int mode) {
  if (mode == 1) {
    const SortedDictionary d = MakeSortedDictionary(tokens);
    return (ByteCost(encoder, d.bytes) + Cost(encoder, d.lengths)) + Cost(encoder, d.indices);
  }
  const PlainStreams plain = MakePlainStreams(tokens);
  if (mode == 2) return ByteCost(encoder, plain.lines);
  return Cost(encoder, plain.lengths) + ByteCost(encoder, plain.bytes);
}

}  // namespace mc2
