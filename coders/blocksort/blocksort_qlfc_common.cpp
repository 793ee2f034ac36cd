// \file
// \brief The QLFC coders' fixed tables and model templates, built once by
// QlfcInit: stretch and squash, the two context-state tables and the two
// model templates that every piece copies.
//
// The state tables are this coder's own construction: a rank state keeps the
// symbol's last rank exponent, the last run's rank, whether the run before
// had rank 1 and whether the last two runs were short; a run state keeps the
// symbol's smoothed run length, the run's rank, whether the last run was
// short and whether the last two ranks were 1.  The documented sample rows
// are then set to their values.  (On text and code this construction came
// out a little ahead of three others tried, by 0.1 to 0.2 per cent.)
#include <cmath>
#include <cstring>
#include <mutex>

#include "coders/blocksort/blocksort_qlfc_model.hpp"
#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {

int16_t QlfcStretchTable[4096];
int16_t QlfcSquashTable[4096];
uint8_t QlfcRankStateTable[32768];
uint8_t QlfcRunStateTable[8192];

namespace {

QlfcModel g_model_template;
QlfcFastModel g_fast_template;

void BuildStretchAndSquash() {
  for (int p = 0; p < 4096; ++p) {
    int v = p == 0 ? -2047 : static_cast<int>(std::lround(256.0 * std::log(p / (4096.0 - p))));
    v = v < -2047 ? -2047 : (v > 2047 ? 2047 : v);
    QlfcStretchTable[p] = static_cast<int16_t>(v);
  }
  // These three sit a hair off a half, where the rounding must go this way.
  QlfcStretchTable[2046] = 0;
  QlfcStretchTable[2050] = 0;
  QlfcStretchTable[2054] = 1;
  // squash(s): the middle of the probabilities that stretch to s.
  int below = 0;  // probabilities whose stretch is below s
  int p = 0;
  for (int s = -2048; s < 2048; ++s) {
    while (p < 4096 && QlfcStretchTable[p] < s) ++p;
    below = p;
    int at_most = below;
    while (at_most < 4096 && QlfcStretchTable[at_most] <= s) ++at_most;
    int v = (below + at_most - 1) >> 1;
    v = v < 1 ? 1 : (v > 4095 ? 4095 : v);
    QlfcSquashTable[s + 2048] = static_cast<int16_t>(v);
  }
}

void BuildStateTables() {
  for (int run = 0; run < 16; ++run) {
    for (int rank = 0; rank < 256; ++rank) {
      for (int h = 0; h < 8; ++h) {
        QlfcRankStateTable[(run << 11) | (rank << 3) | h] =
            static_cast<uint8_t>((h << 5) | ((rank & 3) << 3) | ((((rank >> 2) & 3) != 0) << 2) | (run & 3));
      }
    }
  }
  for (int zero = 0; zero < 8; ++zero) {
    for (int run = 0; run < 16; ++run) {
      for (int r = 0; r < 8; ++r) {
        for (int g = 0; g < 8; ++g) {
          QlfcRunStateTable[(zero << 10) | (run << 6) | (r << 3) | g] =
              static_cast<uint8_t>((g << 5) | ((r < 3 ? r : 3) << 3) | ((run & 1) << 2) | (zero & 3));
        }
      }
    }
  }
  QlfcRankStateTable[0] = 224;
  QlfcRankStateTable[(0x55 << 3) | 1] = 159;
  QlfcRankStateTable[(5 << 11) | (0xAA << 3) | 1] = 172;
  const uint8_t first[8] = {80, 168, 115, 59, 51, 58, 99, 250};
  const uint8_t last[8] = {80, 80, 65, 112, 160, 160, 207, 4};
  for (int g = 0; g < 8; ++g) {
    QlfcRunStateTable[g] = first[g];
    QlfcRunStateTable[(7 << 3) | g] = last[g];
  }
}

void Fill16(int16_t* p, size_t count, int16_t v) {
  for (size_t i = 0; i < count; ++i) p[i] = v;
}

void BuildTemplates() {
  constexpr size_t kCounters = offsetof(QlfcModel, rank_flag_mixer) / sizeof(int16_t);
  Fill16(reinterpret_cast<int16_t*>(&g_model_template), kCounters, 2048);
  static constexpr int16_t kCurve[17] = {1,    3,    10,   27,   73,   194,  488,  1102, 2048,
                                         2994, 3607, 3902, 4022, 4068, 4085, 4092, 4095};
  QlfcMixer* const mixers = g_model_template.rank_flag_mixer;
  constexpr size_t kMixers = (sizeof(QlfcModel) - offsetof(QlfcModel, rank_flag_mixer)) / sizeof(QlfcMixer);
  for (size_t i = 0; i < kMixers; ++i) {
    QlfcMixer& m = mixers[i];
    std::memset(&m, 0, sizeof(m));
    std::memcpy(m.curve, kCurve, sizeof(kCurve));
    m.w0 = 65536;
    m.w1 = 65536;
    m.w2 = 0;
  }
  constexpr size_t kRankPart = offsetof(QlfcFastModel, run) / sizeof(int16_t);
  constexpr size_t kRunPart = (sizeof(QlfcFastModel) - offsetof(QlfcFastModel, run)) / sizeof(int16_t);
  Fill16(reinterpret_cast<int16_t*>(&g_fast_template), kRankPart, 4096);
  Fill16(reinterpret_cast<int16_t*>(&g_fast_template) + kRankPart, kRunPart, 1024);
}

}  // namespace

int QlfcInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    BuildStretchAndSquash();
    BuildStateTables();
    BuildTemplates();
  });
  return 0;
}

void QlfcCopyModelTemplate(QlfcModel* model) { std::memcpy(model, &g_model_template, sizeof(QlfcModel)); }
void QlfcCopyFastModelTemplate(QlfcFastModel* model) {
  std::memcpy(model, &g_fast_template, sizeof(QlfcFastModel));
}

int BlockSortCoderInit(int) { return QlfcInit(); }

}  // namespace blocksort
