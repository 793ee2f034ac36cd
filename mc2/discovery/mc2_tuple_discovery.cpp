// \file
// \brief DiscoverTuple (see mc2_tuple_discovery.hpp).
//
// The chain's layout comes from the record-chain search.  Records are
// grouped by key; a key whose strings start later than the others' carries
// that many extra bytes after its length field.  The payload's fields are
// found on a sample of records: a text string at the offset most records
// agree on, then the next, up to 12, with fixed-width gaps between them and
// a fixed tail.  Work is bounded by the first MiB and fixed sample sizes.
#include "mc2/discovery/mc2_tuple_discovery.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "mc2/discovery/mc2_record_chain.hpp"
#include "mc2/discovery/mc2_tuple_fields.hpp"
#include "mc2/kinds/mc2_tuple_program_writer.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

namespace {

constexpr size_t kSearched = 1 << 20;
constexpr size_t kGroupedRecords = 6000;
constexpr size_t kKeySample = 600;
constexpr size_t kFieldSample = 4000;
constexpr size_t kPlannedRows = 5000;
constexpr int kMaxTextFields = 12;
constexpr uint64_t kDropped = 1000000;

bool Printable(uint8_t c) { return c >= 32 && c <= 126; }

std::string_view ViewOf(const uint8_t* p, uint64_t n) { return {reinterpret_cast<const char*>(p), n}; }

struct FieldSpec {
  bool text = false;
  uint64_t width = 0;  ///< gap fields
};

// The typical byte of each (position, length phase): the most frequent,
// the first seen among equals; zeros are left out.
class ByteModes {
 public:
  void Count(int32_t position, int32_t phase, uint8_t byte) {
    Tally& t = tallies_[{position, phase}];
    if (t.counts[byte]++ == 0) t.order.push_back(byte);
  }
  void Store(std::map<std::pair<int32_t, int32_t>, int32_t>& out) const {
    for (const auto& [at, t] : tallies_) {
      uint8_t best = t.order[0];
      for (uint8_t b : t.order) {
        if (t.counts[b] > t.counts[best]) best = b;
      }
      if (best != 0) out[at] = best;
    }
  }

 private:
  struct Tally {
    uint32_t counts[256] = {};
    CheckedVector<uint8_t> order;
  };
  std::map<std::pair<int32_t, int32_t>, Tally> tallies_;
};

class TupleDiscovery {
 public:
  TupleDiscovery(EncoderContext& encoder, const uint8_t* bytes, size_t size) : encoder_(encoder), b_(bytes), n_(size) {}

  bool Run(TupleResult& result) {
    ChainLayout chain;
    if (!FindRecordChainLayout(b_, std::min(n_, kSearched), chain)) return false;
    p_.header_len = static_cast<uint32_t>(chain.key_width);
    p_.len_width = static_cast<uint32_t>(chain.length_width);
    p_.len_big_endian = static_cast<uint32_t>(chain.big_endian);
    p_.align = chain.alignment;
    start_ = chain.start;
    end_ = chain.end;
    if (!FindKeyExtras()) return false;
    CountTypicalBytes();
    FindFields();
    if (fields_.empty() || !ParseRows()) return false;
    PlanFields();
    WriteTupleProgram(result.body, p_, plans_);
    result.start = start_;
    result.end = end_;
    return true;
  }

 private:
  const uint8_t* ChainBytes() const { return b_ + start_; }
  uint64_t PayloadAt(const ChainRecord& r) const { return r.start + p_.header_len + p_.len_width + r.extra; }

  void Walk() {
    uint64_t end = 0;
    WalkRecordChain(p_, ChainBytes(), end_ - start_, records_, end);
    if (end != end_ - start_) end_ = start_ + end;
  }

  // Keys whose strings start later than the earliest key's get extra bytes.
  bool FindKeyExtras() {
    Walk();
    std::map<std::string, CheckedVector<std::string_view>> groups;
    for (size_t i = 0; i < std::min(records_.size(), kGroupedRecords); ++i) {
      const ChainRecord& r = records_[i];
      const std::string key(reinterpret_cast<const char*>(ChainBytes() + r.start), p_.header_len);
      groups[key].push_back(ViewOf(ChainBytes() + PayloadAt(r), r.length));
    }
    std::map<std::string, int> offsets;
    int smallest = 1 << 30;
    for (auto& [key, views] : groups) {
      if (views.size() <= 19) continue;
      views.resize(std::min(views.size(), kKeySample));
      const int offset = FindTextFieldOffset(views, CheckedVector<uint64_t>(views.size(), 0));
      if (offset < 0) continue;
      offsets[key] = offset;
      smallest = std::min(smallest, offset);
    }
    if (offsets.empty()) return false;
    for (const auto& [key, offset] : offsets) {
      if (offset > smallest) p_.ext_counts[key] = offset - smallest;
    }
    if (!p_.ext_counts.empty()) Walk();
    return true;
  }

  int32_t PhaseOf(const ChainRecord& r) const { return p_.align > 1 ? static_cast<int32_t>(r.length % p_.align) : 0; }

  void CountTypicalBytes() {
    ByteModes keys, extras;
    for (const ChainRecord& r : records_) {
      const int32_t phase = PhaseOf(r);
      const uint8_t* at = ChainBytes() + r.start;
      for (uint32_t i = 0; i < p_.header_len; ++i) keys.Count(static_cast<int32_t>(i), phase, at[i]);
      const uint8_t* extra = at + p_.header_len + p_.len_width;
      for (uint64_t i = 0; i < r.extra; ++i) extras.Count(static_cast<int32_t>(i), phase, extra[i]);
    }
    keys.Store(p_.header_fix);
    extras.Store(p_.ext_fix);
  }

  std::string_view Payload(const ChainRecord& r) const { return ViewOf(ChainBytes() + PayloadAt(r), r.length); }

  // Text strings at the offsets the sampled payloads agree on, the gaps
  // before them, and a fixed tail.
  void FindFields() {
    const size_t m = std::min(records_.size(), kFieldSample);
    CheckedVector<std::string_view> sample(m);
    for (size_t i = 0; i < m; ++i) sample[i] = Payload(records_[i]);
    CheckedVector<uint64_t> bases(m, 0);
    for (int k = 0; k < kMaxTextFields; ++k) {
      const int off = FindTextFieldOffset(sample, bases);
      if (off < 0) break;
      if (off != 0) fields_.push_back({false, static_cast<uint64_t>(off)});
      fields_.push_back({true, 0});
      for (size_t v = 0; v < m; ++v) {
        const uint64_t p = bases[v] + static_cast<uint64_t>(off);
        bases[v] = p >= sample[v].size() ? sample[v].size() + kDropped
                                         : p + 1 + static_cast<uint8_t>(sample[v][p]);
      }
    }
    // A tail every sampled payload has: signed, a string may overrun.
    bool have_tail = false, same = true;
    int64_t tail = 0;
    for (size_t v = 0; v < m; ++v) {
      if (bases[v] >= sample[v].size() + 100000) continue;
      const int64_t t = static_cast<int64_t>(sample[v].size()) - static_cast<int64_t>(bases[v]);
      if (have_tail && t != tail) same = false;
      tail = t;
      have_tail = true;
    }
    if (have_tail && same && tail > 0) fields_.push_back({false, static_cast<uint64_t>(tail)});
  }

  // One cell per field, or false when the payload does not split; a last
  // text field takes the rest of the payload.
  bool Split(std::string_view payload, CheckedVector<std::string_view>& cells) const {
    cells.clear();
    uint64_t pos = 0;
    const uint64_t length = payload.size();
    for (size_t f = 0; f < fields_.size(); ++f) {
      if (!fields_[f].text) {
        if (fields_[f].width > length - pos) return false;
        cells.push_back(payload.substr(pos, fields_[f].width));
        pos += fields_[f].width;
        continue;
      }
      if (pos >= length) return false;
      const uint64_t stated = static_cast<uint8_t>(payload[pos]);
      if (f + 1 == fields_.size()) {
        cells.push_back(payload.substr(pos + 1));
        pos = length;
      } else {
        if (stated > length - pos - 1) return false;
        cells.push_back(payload.substr(pos + 1, stated));
        pos += 1 + stated;
      }
    }
    return pos == length;
  }

  bool ParseRows() {
    columns_.assign(fields_.size(), {});
    CheckedVector<std::string_view> cells;
    size_t rows = 0;
    for (const ChainRecord& r : records_) {
      if (!Split(Payload(r), cells)) continue;
      for (size_t f = 0; f < fields_.size(); ++f) columns_[f].push_back(cells[f]);
      ++rows;
    }
    return !(static_cast<double>(rows) < 0.95 * static_cast<double>(records_.size()));
  }

  void PlanFields() {
    // Conveq stages look up the text columns in the planning state.
    encoder_.token_plan.context.values.clear();
    ReferableColumns refs;
    plans_.assign(fields_.size(), {});
    CheckedVector<CellViews> planned(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) {
      const CellViews& all = columns_[f];
      planned[f].assign(all.begin(), all.begin() + std::min(all.size(), kPlannedRows));
      TupleSegmentPlan& plan = plans_[f];
      if (fields_[f].text) {
        PlanCountedTextField(encoder_, static_cast<int32_t>(f), planned[f], plan, refs);
      } else if (MostlyPrintable(planned[f])) {
        PlanFixedTextField(encoder_, planned[f], fields_[f].width, plan);
      } else {
        plan.kind = 0;
        plan.record_length = fields_[f].width;
        plan.fields = FindBinarySubfields(encoder_, all, fields_[f].width);
      }
    }
    for (size_t f = 0; f < fields_.size(); ++f) {
      if (plans_[f].kind == 0) PlanBinarySubfields(encoder_, planned[f], plans_[f], refs);
    }
  }

  static bool MostlyPrintable(const CellViews& cells) {
    uint64_t total = 0, shown = 0;
    for (std::string_view c : cells) {
      total += c.size();
      for (char ch : c) shown += Printable(static_cast<uint8_t>(ch));
    }
    return static_cast<double>(shown) > 0.97 * static_cast<double>(total);
  }

  EncoderContext& encoder_;
  const uint8_t* b_;
  size_t n_;
  TupleProgram p_;
  uint64_t start_ = 0, end_ = 0;
  CheckedVector<ChainRecord> records_;
  CheckedVector<FieldSpec> fields_;
  CheckedVector<CellViews> columns_;  ///< per field, the cells of every parsed record
  CheckedVector<TupleSegmentPlan> plans_;
};

}  // namespace

int FindTextFieldOffset(const CheckedVector<std::string_view>& views, const CheckedVector<uint64_t>& bases) {
  if (views.empty()) return 0;
  if (bases.size() < views.size()) RaiseIndexOutOfRange();
  // Per view, the printable run starting at each byte, so a string is
  // checked in one step whatever its length.
  CheckedVector<CheckedVector<uint32_t>> runs(views.size());
  for (size_t v = 0; v < views.size(); ++v) {
    const std::string_view s = views[v];
    runs[v].assign(s.size() + 1, 0);
    for (size_t i = s.size(); i-- > 0;) runs[v][i] = Printable(static_cast<uint8_t>(s[i])) ? runs[v][i + 1] + 1 : 0;
  }
  const double needed = static_cast<double>(views.size()) * 0.95;
  for (int i = 0; i < 160; ++i) {
    size_t count = 0;
    for (size_t v = 0; v < views.size(); ++v) {
      const uint64_t p = bases[v] + static_cast<uint64_t>(i);
      if (p >= views[v].size()) continue;
      const uint64_t n = static_cast<uint8_t>(views[v][p]);
      count += n != 0 && n <= views[v].size() - p - 1 && runs[v][p + 1] >= n;
    }
    if (static_cast<double>(count) >= needed) return i;
  }
  return -1;
}

bool DiscoverTuple(EncoderContext& encoder, const uint8_t* bytes, size_t size, TupleResult& result) {
  return TupleDiscovery(encoder, bytes, size).Run(result);
}

}  // namespace mc2
