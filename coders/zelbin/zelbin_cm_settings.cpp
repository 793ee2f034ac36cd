// \file
// \brief cm settings: the context list, level defaults, the developer
// overrides with their limits, and the stream header in both directions.
#include "coders/zelbin/zelbin_cm_settings.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "coders/zelbin/zelbin_inner_codecs.hpp"

namespace zelbin {
namespace {

// A variable's value as a decimal, or nothing when it is unset.
std::optional<int32_t> decimal_of(const std::function<const char*(const char*)>& lookup,
                                  const char* name) {
  const char* v = lookup(name);
  return v == nullptr ? std::nullopt : std::optional<int32_t>(cm_read_decimal(v));
}

// A leading letter picks a base and the number after it is added, so "x1" is 101, "m1" 107 and
// "w3" 111; without such a letter the whole item is the number. The sum is cut to eight bits. The
// item must not be empty, which the list parser ensures.
uint8_t kind_of_item(const std::string& item) {
  const char first = item[0];
  const char* rest = item.c_str() + 1;
  switch (first) {
    case 'x': return uint8_t(100 + cm_read_decimal(rest));
    case 's': return uint8_t(104 + cm_read_decimal(rest));
    case 'm': return uint8_t(106 + cm_read_decimal(rest));
    case 'w': return uint8_t(108 + cm_read_decimal(rest));
    default: return uint8_t(cm_read_decimal(item.c_str()));
  }
}

}  // namespace

int32_t cm_read_decimal(const char* text) {
  errno = 0;
  // strtol stops at the first character that is not part of the number and gives 0 when there are
  // no digits, so "12abc" reads as 12 and "abc" as 0.
  const long v = std::strtol(text, nullptr, 10);
  return int32_t(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

std::vector<uint8_t> cm_parse_context_list(const std::string& list) {
  std::vector<uint8_t> kinds;
  size_t start = 0;
  // With "1,x1" start goes 0, 2, 5: the last item is cut at size() 4, and stepping past it ends
  // the loop. Empty items are dropped, so "1,,3" gives two kinds and an empty list none.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    if (!item.empty()) kinds.push_back(kind_of_item(item));
    start = comma + 1;
  }
  return kinds;
}

ZelBinKnobs zelbin_knobs_from(const std::function<const char*(const char*)>& lookup) {
  ZelBinKnobs k;
  if (const char* v = lookup("ZELBIN_CM_CTX")) k.contexts = v;
  // An unset variable leaves the knob empty and the default applies later, while one set to an
  // empty string reads as 0 and does override.
  k.bits = decimal_of(lookup, "ZELBIN_CM_BITS");
  k.lr = decimal_of(lookup, "ZELBIN_CM_LR");
  k.x64 = decimal_of(lookup, "ZELBIN_CM_X64");
  k.mixsel = decimal_of(lookup, "ZELBIN_CM_MIXSEL");
  k.direct = decimal_of(lookup, "ZELBIN_CM_DIRECT");
  k.ht = decimal_of(lookup, "ZELBIN_CM_HT");
  k.flag = decimal_of(lookup, "ZELBIN_CM_FLAG");
  if (const char* v = lookup("ZELBIN_CM_COST")) k.cost_path = v;
  if (const char* v = lookup("ZELBIN_CM_PF")) k.tuning.pf = cm_read_decimal(v);
  if (const char* v = lookup("ZELBIN_CM_PFN")) k.tuning.pfn = cm_read_decimal(v) != 0;
  if (const char* v = lookup("ZELBIN_CM_CLAIM")) k.tuning.claim = cm_read_decimal(v);
  // Presence alone turns tracing on; even a value of "0" does.
  k.tuning.trace = lookup("ZELBIN_CM_TRACE") != nullptr;
  const char* pages = lookup("ZELBIN_LARGEPAGES");
  // Large pages stay on unless the value begins with '0', so an unset or empty variable keeps
  // them.
  k.tuning.large_pages = !(pages != nullptr && pages[0] == '0');
  return k;
}

void cm_encoder_settings(const ZelBinCodecParams& params, CmSettings* s,
                         std::vector<uint8_t>* kinds) {
  static const ZelBinKnobs kNone;
  const ZelBinKnobs& k = params.knobs != nullptr ? *params.knobs : kNone;
  const bool word_contexts = params.context == 1;
  *kinds = cm_parse_context_list(k.contexts ? *k.contexts : word_contexts ? kCmWordContexts
                                                                          : kCmX86Contexts);
  // cm_read_header refuses the same counts, so a list outside 1..8 must stop here.
  if (kinds->empty() || kinds->size() > size_t(kCmMaxKinds)) {
    throw std::runtime_error("zelbin: ZELBIN_CM_CTX needs 1..8 kinds");
  }
  const int level = params.level;
  // Levels 0, 1 and 2 default to 16, 18 and 22. The clamp matches the range cm_read_header
  // accepts: a knob of 30 is stored as 24 and still decodes.
  s->bits = std::clamp(k.bits.value_or(level <= 0 ? 16 : level == 1 ? 18 : 22), 10, 24);
  s->lr = std::clamp(k.lr.value_or(20), 1, 31);
  s->x64 = k.x64.value_or(params.x86_32 == 1 ? 0 : 1) != 0;
  const int32_t mixsel = k.mixsel.value_or(word_contexts ? 2 : 1);
  s->mixsel = mixsel >= 2 ? 2 : mixsel == 1 ? 1 : 0;
  s->direct = k.direct.value_or(1) != 0;
  s->ht = std::clamp(k.ht.value_or(level <= 0 ? 20 : 22), 10, 26);
  s->flag = std::clamp(k.flag.value_or(48), 0, 255);
}

void cm_write_header(const CmSettings& s, const std::vector<uint8_t>& kinds,
                     std::vector<uint8_t>* out) {
  // x64 and direct must be 0 or 1, or they would spill into other bits. With both set, mixsel 2
  // gives 1 + 4 + 16 = 21, and mixsel 1 gives 1 + 2 + 4 = 7.
  const uint8_t flags = uint8_t(s.x64 | (s.mixsel == 1) << 1 | s.direct << 2 | (s.mixsel == 2) << 4);
  const uint8_t fixed[kCmHeaderBytes] = {uint8_t(kinds.size()), uint8_t(s.bits), uint8_t(s.lr),
                                         flags, uint8_t(s.ht), uint8_t(s.flag)};
  out->insert(out->end(), fixed, fixed + kCmHeaderBytes);
  out->insert(out->end(), kinds.begin(), kinds.end());
}

int cm_read_header(const uint8_t* src, size_t n, CmSettings* s) {
  if (n < kCmHeaderBytes) throw std::runtime_error("zelbin: cm stream too short");
  const int kinds = src[0];
  s->bits = src[1];
  s->lr = src[2];
  const uint8_t flags = src[3];
  s->ht = src[4];
  s->flag = src[5];
  s->x64 = flags & 1;
  s->direct = (flags >> 2) & 1;
  // Bit 4 wins when both mixsel bits are set.
  s->mixsel = (flags & 0x10) ? 2 : (flags & 0x02) ? 1 : 0;
  // The settings are already filled in when this throws, so a caller must not use them after a
  // failure. The length test makes sure that all N kind bytes, which start at src + 6, are
  // present; their values are not checked here.
  if (s->bits < 10 || s->bits > 24 || s->lr < 1 || s->lr > 31 || s->ht < 10 || s->ht > 26 ||
      kinds < 1 || kinds > kCmMaxKinds || n < kCmHeaderBytes + size_t(kinds)) {
    throw std::runtime_error("zelbin: bad cm header");
  }
  return kinds;
}

}  // namespace zelbin
