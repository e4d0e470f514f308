#include "audio/engine/dsp/listener.h"

#include <stddef.h>

#include "audio/engine/dsp/dsp_fixed.h"
#include "audio/engine/dsp/reverb.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_exp.h"

namespace {

constexpr float kReverbRate = 24000.0f;
constexpr float kQ23 = 8388608.0f;
constexpr float kOutputMixScale = 65536.0f;  // 2^23 / 128: the reverb's output mix is x128
constexpr uint32_t kLineLengthMax = 0x3FFFFFFFu;

// The words of one conversion, wide enough to see a finishing step leave 32 bits.
struct Conversion {
  const I3dl2Listener* l;
  uint32_t lines[REVERB_LINES];
  int64_t u[REVERB_UPDATE_WORDS];
  float diffusion;  // D, a fraction
  float shape;      // s
};

int finite32(float f) { return ((x87_bits32(f) >> 23) & 0xFF) != 0xFF; }

// Truncation toward zero of a register value stored as a float. A value that does not fit
// a signed 32-bit word (or an infinity) is refused: its low bits would be no value at all.
int trunc_word(double reg, int64_t* out) {
  int64_t v = x87_f32_to_int(x87_store_f32(reg));
  if (v < INT32_MIN || v > INT32_MAX) return ZARN_ENOTSUP;
  *out = v;
  return 0;
}

// An integer word times a float constant, the exact product rounded once to single.
int trunc_int_times(int64_t n, float k, int64_t* out) {
  double p;
  int st = x87_ext_mul_to_single((long double)n, (long double)k, &p);
  if (st) return st;
  return trunc_word(p, out);
}

int64_t align4(int64_t v) { return (v + 1) & ~(int64_t)3; }

void i3dl2_decay_shape(Conversion* c) {
  const I3dl2Listener* l = c->l;
  c->diffusion = x87_store_f32(x87_mul_f32(x87_load_f32(l->diffusion), 0.01f));
  double s = x87_subr_f32(x87_mul_f32(x87_load_f32(l->density), 0.01f), 2.0f);
  s = x87_mul_f32(x87_mul(s, x87_sub_f32(x87_load_f32(l->decay_time), 1.0f)), 5.0f);
  if (x87_compare(s, 1.0) == X87_LESS) s = 1.0;
  if (x87_compare(s, 60.0) == X87_GREATER) s = 60.0;
  c->shape = x87_store_f32(s);
}

void reverb_update_init(Conversion* c) {
  for (int64_t& w : c->u) w = 0;
  c->u[RU_CHANNELS] = 4;
  // Every filter record's state word (U36, U39, ... U63) stays 0: each filter starts empty.
}

int i3dl2_levels(Conversion* c) {
  const I3dl2Listener* l = c->l;
  int64_t* u = c->u;
  float a, b;
  int st = x87_one_pole_from_hf_gain(0, l->room_hf, l->hf_reference, 48000.0f, &a, &b);
  if (st) return st;
  if ((st = trunc_word(x87_mul_f32(x87_load_f32(a), kQ23), &u[RU_FILTERS + 1]))) return st;
  if ((st = trunc_word(x87_mul_f32(x87_load_f32(b), kQ23), &u[RU_FILTERS + 2]))) return st;

  int64_t level = (int64_t)l->reflections + l->room;
  if (level < INT32_MIN || level > INT32_MAX) return ZARN_ENOTSUP;
  float g;
  if ((st = x87_millibels_to_gain((int32_t)level, &g))) return st;
  const float shares[4] = {0.57f, 0.52f, 0.54f, 0.6f};
  for (int i = 0; i < 4; ++i) {
    double v = x87_mul_f32(x87_mul_f32(x87_load_f32(g), shares[i]), kOutputMixScale);
    if ((st = trunc_word(v, &u[RU_OUTPUT_GAINS + i]))) return st;
  }
  if ((st = trunc_word(x87_mul_f32(x87_load_f32(l->reflections_delay), kReverbRate), &u[RU_REFLECTION_DELAYS])))
    return st;

  level = (int64_t)l->reverb + l->room;
  if (level < INT32_MIN || level > INT32_MAX) return ZARN_ENOTSUP;
  if ((st = x87_millibels_to_gain((int32_t)level, &g))) return st;
  if ((st = trunc_word(x87_mul_f32(x87_load_f32(g), kOutputMixScale), &u[RU_OUTPUT_GAINS + 4]))) return st;
  u[RU_OUTPUT_GAINS + 5] = u[RU_OUTPUT_GAINS + 4];
  return 0;
}

int i3dl2_reverb_delays(Conversion* c) {
  const float r = c->l->reverb_delay;
  int64_t* u = c->u;
  int st = trunc_word(x87_mul_f32(x87_load_f32(r), kReverbRate), &u[RU_SHORT_DELAY]);
  if (st) return st;
  // The reflection taps scale the short-reverb delay read as an unsigned word.
  const int64_t base = (int64_t)(uint32_t)(int32_t)u[RU_SHORT_DELAY];
  const float spread[4] = {0.1052f, 0.0673f, 0.1737f, 0.2404f};
  for (int i = 0; i < 4; ++i) {
    if ((st = trunc_int_times(base, spread[i], &u[RU_REFLECTION_DELAYS + 1 + i]))) return st;
  }
  const float comb[4][2] = {{0.2469f, 0.003651f}, {0.2209f, 0.003515f}, {0.2311f, 0.003673f}, {0.2608f, 0.003946f}};
  for (int i = 0; i < 4; ++i) {
    double v = x87_mul_f32(x87_add_f32(x87_mul_f32(x87_load_f32(r), comb[i][0]), comb[i][1]), kReverbRate);
    if ((st = trunc_word(v, &u[RU_COMB_DELAYS + i]))) return st;
  }
  return 0;
}

int i3dl2_long_taps(Conversion* c) {
  double p = 1.0;
  if (x87_compare_f32(c->shape, 2.5f) == X87_LESS) p = x87_mul_f32(x87_sub_f32(x87_load_f32(c->shape), 0.8f), 0.5882353f);
  const float k[8] = {0.040023f, 0.021224f, 0.288186f, 0.37542f, 0.603764f, 0.623583f, 0.851905f, 0.759229f};
  int st;
  for (int i = 0; i < 8; ++i) {
    if ((st = trunc_word(x87_mul_f32(x87_mul_f32(p, k[i]), kReverbRate), &c->u[RU_LONG_DELAYS + i]))) return st;
  }
  return trunc_word(x87_mul_f32(p, kReverbRate), &c->u[RU_LOOP_DELAY]);
}

// The damping of a loop of n samples: its share of a 60 dB decay over decay_time.
int i3dl2_decay_filter(Conversion* c, int64_t n, int64_t* coefficient, int64_t* gain) {
  const I3dl2Listener* l = c->l;
  double share;
  int st = x87_ext_mul_to_single((long double)n, (long double)(1.0f / 24000.0f), &share);
  if (st) return st;
  double g = x87_div_f32(x87_mul_f32(share, -6000.0f), l->decay_time);
  double h = g;
  if (x87_compare_f32(l->decay_hf_ratio, 1.0f) == X87_LESS) h = x87_div_f32(g, l->decay_hf_ratio);
  int64_t level, hf;
  if (x87_compare(g, -10000.0) != X87_GREATER) {
    // At or below -10000 (a decay time of 0 makes it infinite) the filter silences its
    // loop whatever the high-frequency level; hand over the lowest level.
    level = INT32_MIN;
    hf = 0;
  } else {
    int64_t th;
    if ((st = trunc_word(g, &level)) || (st = trunc_word(h, &th))) return st;
    hf = th - level;
    if (hf < INT32_MIN || hf > INT32_MAX) return ZARN_ENOTSUP;
  }
  float a, b;
  if ((st = x87_one_pole_from_hf_gain((int32_t)level, (int32_t)hf, l->hf_reference, kReverbRate, &a, &b))) return st;
  if ((st = trunc_word(x87_mul_f32(x87_load_f32(a), kQ23), coefficient))) return st;
  return trunc_word(x87_mul_f32(x87_load_f32(b), kQ23), gain);
}

int i3dl2_decay_filters(Conversion* c) {
  // Filter records 1..9 (record 0 is the input filter): three chained lines at a quarter of
  // the long loop, the four short loops at their line lengths, the two long loops whole.
  const int64_t loop = c->u[RU_LOOP_DELAY];
  const int64_t lengths[9] = {loop / 4, loop / 4, loop / 4, c->lines[8], c->lines[9], c->lines[10], c->lines[11], loop, loop};
  for (int f = 0; f < 9; ++f) {
    int64_t* rec = &c->u[RU_FILTERS + 3 * (f + 1)];
    int st = i3dl2_decay_filter(c, lengths[f], &rec[1], &rec[2]);
    if (st) return st;
  }
  return 0;
}

int i3dl2_diffusion_gains(Conversion* c) {
  const int signs[8] = {1, -1, -1, 1, 1, 1, -1, -1};
  const double d = x87_load_f32(c->diffusion);
  int st;
  for (int i = 0; i < 8; ++i) {
    double v = x87_mul_f32(signs[i] > 0 ? d : -d, kQ23);
    if ((st = trunc_word(v, &c->u[RU_INPUT_GAINS + i]))) return st;
  }
  if ((st = trunc_word(x87_mul_f32(d, 1677721.625f), &c->u[RU_CROSSFEED]))) return st;
  return trunc_word(x87_mul_f32(x87_subr_f32(d, 1.0f), kQ23), &c->u[RU_LONG_GAIN]);
}

int64_t at_most(int64_t v, int64_t limit) { return v > limit ? limit : v; }

int reverb_update_finalize(Conversion* c) {
  int64_t* u = c->u;
  const int64_t base = align4(u[RU_REFLECTION_DELAYS]);
  u[RU_REFLECTION_DELAYS] = base;
  for (uint32_t i = RU_LONG_DELAYS; i <= RU_LOOP_DELAY; ++i) u[i] = align4(u[i]);
  // Reflection and short-reverb delays count from the reflections delay.
  for (uint32_t i = 1; i <= 4; ++i) u[RU_REFLECTION_DELAYS + i] = align4(u[RU_REFLECTION_DELAYS + i]) + base;
  u[RU_SHORT_DELAY] = base + align4(u[RU_SHORT_DELAY]);

  // The long taps become relative to their own line. The second tap of a line feeds the
  // next line, so that line's taps count from it.
  uint32_t e = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    int64_t* pair = &u[RU_LONG_DELAYS + 2 * i];
    const uint32_t f = (uint32_t)pair[0], g = (uint32_t)pair[1];
    const uint32_t m = (f > g ? f : g) - e;
    const uint32_t room = c->lines[i] - 1;
    const int32_t rf = (int32_t)(f - e), rg = (int32_t)(g - e);
    if (room < m) {
      // Both words load exactly, as an integer load does.
      const float t = x87_store_f32(x87_div((double)room, (double)m));
      int64_t a, b;
      int st = trunc_int_times(rf, t, &a);
      if (!st) st = trunc_int_times(rg, t, &b);
      if (st) return st;
      pair[0] = align4(a);
      pair[1] = align4(b);
    } else {
      pair[0] = rf;
      pair[1] = rg;
    }
    e = g;
  }

  for (uint32_t i = 0; i < 4; ++i) u[RU_COMB_DELAYS + i] = at_most(u[RU_COMB_DELAYS + i], (int64_t)c->lines[4 + i] - 1);
  u[RU_LOOP_DELAY] = at_most(u[RU_LOOP_DELAY], (int64_t)c->lines[12] - 1);
  for (uint32_t i = 0; i < 8; ++i) {
    int64_t& w = u[RU_INPUT_GAINS + i];
    const int64_t top = DSP_Q23_MAX;
    w = w > top ? top : (w < -top ? -top : w);
  }
  // A gain of exactly 1.0 has no Q23 word: it becomes the largest one.
  u[RU_LONG_GAIN] = at_most(u[RU_LONG_GAIN], DSP_Q23_MAX);
  u[RU_CROSSFEED] = at_most(u[RU_CROSSFEED], DSP_Q23_MAX);
  for (uint32_t f = 0; f < REVERB_FILTERS; ++f) {
    u[RU_FILTERS + 3 * f + 1] = at_most(u[RU_FILTERS + 3 * f + 1], DSP_Q23_MAX);
    u[RU_FILTERS + 3 * f + 2] = at_most(u[RU_FILTERS + 3 * f + 2], DSP_Q23_MAX);
  }
  // Samples to bytes, last; a delay that leaves 32 bits here would wrap into a short one.
  for (uint32_t i = RU_REFLECTION_DELAYS; i <= RU_LOOP_DELAY; ++i) {
    u[i] *= 4;
    if (u[i] < INT32_MIN || u[i] > INT32_MAX) return ZARN_ENOTSUP;
  }
  return 0;
}

int listener_finite(const I3dl2Listener* l) {
  const float values[] = {l->room_rolloff_factor, l->decay_time, l->decay_hf_ratio, l->reflections_delay,
                          l->reverb_delay, l->diffusion, l->density, l->hf_reference};
  for (float v : values) {
    if (!finite32(v)) return 0;
  }
  return 1;
}

}  // namespace

int i3dl2_to_reverb_update(const ReverbParams* params, const I3dl2Listener* listener, ReverbUpdate* update) {
  if (!params || !listener || !update) return ZARN_EINVAL;
  Conversion c;
  c.l = listener;
  for (uint32_t i = 0; i < REVERB_LINES; ++i) {
    c.lines[i] = params->words[RP_LINE_LENGTHS + i];
    if (c.lines[i] < 1 || c.lines[i] > kLineLengthMax) return ZARN_ENOTSUP;
  }
  if (!listener_finite(listener)) return ZARN_ENOTSUP;
  i3dl2_decay_shape(&c);
  reverb_update_init(&c);
  int st = i3dl2_levels(&c);
  if (!st) st = i3dl2_reverb_delays(&c);
  if (!st) st = i3dl2_long_taps(&c);
  if (!st) st = i3dl2_decay_filters(&c);
  if (!st) st = i3dl2_diffusion_gains(&c);
  if (!st) st = reverb_update_finalize(&c);
  if (st) return st;
  for (uint32_t i = 0; i < REVERB_UPDATE_WORDS; ++i) update->words[i] = (uint32_t)(int32_t)c.u[i];
  return 0;
}
