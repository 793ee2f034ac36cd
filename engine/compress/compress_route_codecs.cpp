// \file
// \brief The codec list of a stream and the codec it is coded with: the
// explicit codec, or the tier row's list for its class (a media stream's
// list by its subkind, dropping the first name from media_second_from on);
// the first codec whose largest block holds the stream, else the last.
// An escalated stream then takes the tier's escalation codec (executable,
// media and binary classes) or a higher zelcm order, the highest whose
// memory need fits the budget.
//
// Every codec made stays in the stream's list; an order that cannot be
// made or does not fit is skipped.
#include <algorithm>

#include "engine/compress/compress_routing.hpp"

namespace kzel {
namespace {

constexpr int kNoCeiling = 0;
constexpr uint64_t kOrderNeedCap = 32ull << 20;  // the reading window counted twice

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsLongRangeClass(uint8_t c) { return c == 1 || c == 2 || c == 4; }

const std::vector<std::string>* ClassList(const Tier& tier, uint8_t content_class) {
  if (content_class >= tier.class_codecs.size()) return nullptr;
  return &tier.class_codecs[content_class];
}

std::vector<std::string> CodecNames(const RouteJob& job) {
  if (job.Explicit()) return {job.run.settings.codec};
  const Tier& tier = *job.run.settings.tier;
  const StreamRecord& s = job.stream;
  if (s.content_class == 2 && s.subkind <= 2 && !tier.media_codecs[s.subkind].empty()) {
    std::vector<std::string> names = tier.media_codecs[s.subkind];
    // Unsigned: a media_second_from of 0 never drops a name.
    if (s.size > tier.media_second_from - 1 && names.size() > 1) names.erase(names.begin());
    return names;
  }
  const std::vector<std::string>* list = ClassList(tier, s.content_class);
  return list ? *list : std::vector<std::string>{};
}

// The zelcm order a tier codec codes with unless escalated; kNoCeiling for
// codecs without orders.
int OrderCeiling(const std::string& name) {
  if (name == "zelcm-bal" || name == "zelcm-max") return 6;
  if (name == "zelcm-super") return 8;
  return kNoCeiling;
}

void AppendAndChoose(RouteJob& job, std::unique_ptr<Codec> codec) {
  job.chosen = codec.get();
  job.owned.push_back(std::move(codec));
}

// Executable, media and binary streams: an LZ codec of the class list
// again, else the tier's escalation codec; level records the size class.
void EscalateToTierCodec(RouteJob& job, const Tier& tier) {
  const std::vector<std::string>* list = ClassList(tier, job.stream.content_class);
  std::string name = tier.escalate_codec;
  if (list && !list->empty() && (StartsWith(list->front(), "lzma-") || StartsWith(list->front(), "zstd-"))) {
    name = list->front();
  }
  if (std::unique_ptr<Codec> codec = MakeCodec(name, job.run.settings.knobs.codecs)) AppendAndChoose(job, std::move(codec));
  job.stream.level = EscalationSizeClass(job.stream.size);
}

// Orders from the asked level down to ceiling + 1: the first whose need
// fits the budget is chosen and recorded in level.
void EscalateOrder(RouteJob& job, int ceiling) {
  const uint64_t size = job.stream.size;
  const std::string stem = job.chosen->Name();
  for (int order = job.stream.level; order > ceiling; --order) {
    std::unique_ptr<Codec> codec = MakeCodec(stem + std::to_string(order), job.run.settings.knobs.codecs);
    if (!codec) continue;
    const uint64_t need = codec->EncodeMemory(size) + 2 * std::min(size, kOrderNeedCap);
    if (need <= job.run.budget) {
      job.stream.level = static_cast<uint8_t>(order);
      AppendAndChoose(job, std::move(codec));
      return;
    }
  }
}

}  // namespace

uint8_t EscalationSizeClass(uint64_t size) {
  uint8_t size_class = 0;
  for (uint64_t bound = 256ull << 10; size_class < 9 && size > bound; bound <<= 1) ++size_class;
  return size_class;
}

void BuildCodecList(RouteJob& job) {
  job.owned.clear();
  job.chosen = nullptr;
  for (const std::string& name : CodecNames(job)) {
    if (std::unique_ptr<Codec> codec = MakeCodec(name, job.run.settings.knobs.codecs)) job.owned.push_back(std::move(codec));
  }
  if (job.owned.empty()) {
    // Only a hand-made tier row can leave a class without codecs: store it.
    job.chosen = job.run.stored.get();
    return;
  }
  job.chosen = job.owned.back().get();
  for (const auto& codec : job.owned) {
    if (codec->MaxBlock() >= job.stream.size) {
      job.chosen = codec.get();
      break;
    }
  }
  if (!job.stream.escalate) return;
  const Tier* tier = job.TierRow();
  if (tier && !tier->escalate_codec.empty() && IsLongRangeClass(job.stream.content_class)) {
    EscalateToTierCodec(job, *tier);
    return;
  }
  const int ceiling = OrderCeiling(job.chosen->Name());
  if (ceiling != kNoCeiling && job.stream.level > ceiling) EscalateOrder(job, ceiling);
}

}  // namespace kzel
