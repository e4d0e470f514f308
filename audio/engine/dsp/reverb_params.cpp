#include "audio/engine/dsp/reverb_params.h"

#include <stddef.h>

#include "audio/engine/dsp/dsp_fixed.h"

namespace {

// +1 and -1 of the gain tables are the largest magnitudes both signs share.
constexpr uint32_t kPlusOne = 0x7FFFFFu;
constexpr uint32_t kMinusOne = 0xFF800001u;
constexpr uint32_t kPlusHalf = 0x400000u;
constexpr uint32_t kMinusHalf = 0xFFC00000u;
constexpr uint32_t kPlus04 = 0x333333u;
constexpr uint32_t kMinus04 = 0xFFCCCCCDu;
constexpr uint32_t kPlus02 = 0x199999u;

const uint32_t kDefaults[REVERB_PARAMS_WORDS] = {
    // line lengths
    6000, 6000, 6000, 6000, 680, 612, 640, 720, 1392, 1684, 2044, 2476, 24000, 24000,
    // tap delays
    168, 196, 184, 212, 228, 428, 488, 564, 660, 428, 488, 564, 660, 932, 492, 4520, 6000,
    5320, 5780, 5320, 3160, 152, 140, 148, 164, 1392, 1684, 2044, 2476, 23292, 23292,
    // filter pairs: input low-pass, three chained lines, four short loops, two long loops
    1104729, 7283878, 1949948, 2090718, 1949948, 2090718, 1949948, 2090718, 573926, 5976009,
    682352, 5569848, 818498, 5106251, 959520, 4607183, 4975145, 37948, 4975145, 37948,
    // matrix values
    kMinusHalf, kMinusHalf, kMinusHalf, kPlusHalf, kMinusHalf, kMinusHalf, kMinusHalf,
    // short-reverb input gains
    kPlusOne, kMinusOne, kMinusOne, kPlusOne, kPlusOne, kPlusOne, kMinusOne, kMinusOne,
    // comb feedback gains
    kMinus04, kPlus04, kMinus04, kMinus04,
    // long-reverb input gain, crossfeed gain
    0, kPlus02,
    // output gains
    590, 538, 559, 621, 26090, 26090,
    // four outputs
    1,
};

}  // namespace

void reverb_params_default(ReverbParams* params) {
  if (!params) return;
  for (uint32_t i = 0; i < REVERB_PARAMS_WORDS; ++i) params->words[i] = kDefaults[i];
}

int reverb_params_check(const ReverbParams* params) {
  if (!params) return -1;
  const uint32_t* w = params->words;
  for (uint32_t i = RP_LINE_LENGTHS; i < RP_TAP_DELAYS; ++i) {
    if (w[i] == 0 || w[i] > REVERB_LINE_MAX || (w[i] & 3u)) return -1;
  }
  for (uint32_t i = RP_TAP_DELAYS; i < RP_FILTER_PAIRS; ++i) {
    if (w[i] & 3u) return -1;
  }
  for (uint32_t i = RP_FILTER_PAIRS; i < RP_FOUR_CHANNEL; ++i) {
    if (!dsp_word_valid(w[i])) return -1;
  }
  if (w[RP_FOUR_CHANNEL] > 1) return -1;
  return 0;
}

int reverb_update_check(const ReverbUpdate* update, uint32_t fields[REVERB_UPDATE_WORDS]) {
  if (!update || !fields) return -1;
  uint32_t low[REVERB_UPDATE_WORDS];
  for (uint32_t i = 0; i < REVERB_UPDATE_WORDS; ++i) {
    if (!dsp_field24(update->words[i], &low[i])) return -1;
  }
  // Pending delays are crossfaded to; a negative one has no place behind the write.
  for (uint32_t i = RU_REFLECTION_DELAYS; i <= RU_SHORT_DELAY; ++i) {
    if (dsp_sext24(low[i]) < 0) return -1;
  }
  for (uint32_t i = RU_COMB_DELAYS; i <= RU_LOOP_DELAY; ++i) {
    if (dsp_sext24(low[i]) < 0) return -1;
  }
  for (uint32_t i = 0; i < REVERB_UPDATE_WORDS; ++i) fields[i] = low[i];
  return 0;
}
