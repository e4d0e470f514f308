/*
 * Supplies the constants that emitters start from and decides whether one may emit on a given
 * step. A library keeps template rows, built once, and opening it copies them into a separate live
 * array that lookups read until close frees it. The gate takes one definition and combines its
 * speed range, a random chance and sampled noise, advancing the random state in the shared noise
 * table and a phase owned by the caller. Open must come before any lookup, and a noise table must
 * be initialised before it is sampled.
 */
#include "gfx/effects/emitter_definitions.h"

#include <stdlib.h>
#include <string.h>

#include "host/float/x87.h"

namespace {

void v3(float out[3], float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void colour(float out[4], float a, float c1, float c2, float c3) {
  out[0] = a;
  out[1] = c1;
  out[2] = c2;
  out[3] = c3;
}

void axes(EmitterDefinition* d, float x, float y, float z) {
  v3(d->velocity_axis[0], x, 0, 0);
  v3(d->velocity_axis[1], 0, y, 0);
  v3(d->velocity_axis[2], 0, 0, z);
}

void area(EmitterDefinition* d, float h) {
  v3(d->area_axis1, h, 0, 0);
  v3(d->area_axis2, 0, h, 0);
}

void life(EmitterDefinition* d, float mean, float range) {
  d->lifetime_mean = mean;
  d->lifetime_range = range;
}

void size(EmitterDefinition* d, float start, float end, float spread) {
  d->size_start = start;
  d->size_end = end;
  d->size_spread = spread;
}

void speeds(EmitterDefinition* d, float lo, float hi) {
  d->speed_min = lo;
  d->speed_max = hi;
}

// Rows 8 and 9: the board spray at low and high speed.
void board_spray(EmitterDefinition* d, uint32_t count, float lifetime, float lo, float hi) {
  area(d, 6.0f);
  // Axis 0 stays zero from the initial clear, so the spray spreads only along x and y.
  v3(d->velocity_axis[1], 87.5f, 0, 0);
  v3(d->velocity_axis[2], 0, 270.0f, 0);
  d->count = count;
  d->texture_selector = 5;
  d->ghost_spacing = 0.01f;
  size(d, 6.976f, 20.6f, 6.208f);
  life(d, lifetime, lifetime);
  v3(d->attach_offset, -39.5f, 0, -21.5f);
  v3(d->local_velocity, -394.25f, 0, 0);
  speeds(d, lo, hi);
  colour(d->colours[0], 0.8f, 1, 1, 1);
  colour(d->colours[1], 0.0f, 1, 1, 1);
}

// Rows 11, 13 and 14: the powder cloud behind the board, by speed.
void powder(EmitterDefinition* d, uint32_t count, float a1, float a2, float a3) {
  area(d, 17.75f);
  axes(d, a1, a2, a3);
  d->count = count;
  d->frame_count = 1;
  d->blend_index = 1;
  d->texture_selector = 5;
  d->drift[2] = 10.0f;
  v3(d->attach_offset, 75.0f, 0, -60.0f);
  v3(d->local_velocity, 172.5f, 0, -223.0f);
}

// Rows 2..5: snow puffs rising along z.
void puff(EmitterDefinition* d, uint32_t selector, float drift_z, float offset_x) {
  area(d, 8.0f);
  axes(d, 60.0f, 60.0f, 40.0f);
  d->count = 4;
  d->texture_selector = selector;
  d->drift[2] = drift_z;
  size(d, 12.0f, 48.0f, 8.0f);
  life(d, 0.6f, 0.4f);
  v3(d->attach_offset, offset_x, 0, 0);
  speeds(d, 20.0f, 140.0f);
  colour(d->colours[0], 0.6f, 0.9f, 0.95f, 1.0f);
  colour(d->colours[1], 0.0f, 0.9f, 0.95f, 1.0f);
}

// Rows 6, 7, 16 and 19: left and right hand or foot sparkles.
void sparkle(EmitterDefinition* d, uint32_t selector, float offset_y, uint32_t count) {
  axes(d, 40.0f, 40.0f, 40.0f);
  d->count = count;
  d->texture_selector = selector;
  size(d, 5.0f, 1.0f, 2.0f);
  life(d, 0.4f, 0.2f);
  v3(d->attach_offset, 0, offset_y, 0);
  d->chance = 0.6f;
  colour(d->colours[0], 1.0f, 1.0f, 0.9f, 0.6f);
  colour(d->colours[1], 0.0f, 1.0f, 0.6f, 0.2f);
  colour(d->colours[2], 0.0f, 0.0f, 0.1f, 0.2f);
}

void write_defaults(EmitterDefinition rows[EMITTER_DEFINITIONS]) {
  // The row helpers write only some fields and rely on this clear for the rest, such as speed_min
  // 0 and unused offsets.
  memset(rows, 0, sizeof(EmitterDefinition) * EMITTER_DEFINITIONS);
  for (uint32_t i = 0; i < EMITTER_DEFINITIONS; ++i) {
    EmitterDefinition* d = &rows[i];
    d->stop_time = -1.0f;
    d->time_scale = 1.0f;
    d->frame_rate = 20.0f;
    d->frame_count = 1;
    d->speed_max = 140.0f;
    // A chance or noise threshold of 1 is above the 0.99 limit in emitter_gate, so a row that sets
    // neither skips both tests and consumes no random number.
    d->chance = 1.0f;
    d->noise_threshold = 1.0f;
    d->noise_rate = 1.0f;
  }
  EmitterDefinition* d = rows;
  axes(&d[0], 150.0f, 150.0f, 150.0f);
  d[0].count = 1;
  d[0].blend_index = 1;
  d[0].texture_selector = 5;
  size(&d[0], 40.0f, 20.0f, 0.0f);
  life(&d[0], 1.0f, 0.0f);
  colour(d[0].colours[0], 1, 1, 1, 1);
  colour(d[0].colours[1], 1, 1, 1, 1);
  d[0].owner_velocity_weight = 1.0f;

  area(&d[1], 10.0f);
  axes(&d[1], 100.0f, 100.0f, 100.0f);
  d[1].count = 1;
  d[1].texture_selector = 24;
  d[1].time_scale = 1.5f;
  d[1].drift[2] = 1690.0f;
  size(&d[1], 70.0f, 0.0f, 50.0f);
  life(&d[1], 0.25f, 0.0f);
  v3(d[1].attach_offset, 3.0f, 0, 3.0f);

  puff(&d[2], 24, 120.0f, 20.0f);
  puff(&d[3], 25, 120.0f, -20.0f);
  puff(&d[4], 24, 240.0f, 0.0f);
  puff(&d[5], 25, 60.0f, 0.0f);
  sparkle(&d[6], 41, -13.75f, 2);
  sparkle(&d[7], 41, 16.25f, 2);

  // The two speed ranges meet at 110, and emitter_gate includes both ends, so at exactly that
  // speed both rows pass the speed test.
  board_spray(&d[8], 3, 0.1f, 0.0f, 110.0f);
  board_spray(&d[9], 8, 0.2f, 110.0f, 140.0f);

  axes(&d[10], 30.0f, 30.0f, 30.0f);
  d[10].count = 6;
  d[10].texture_selector = 41;
  size(&d[10], 8.0f, 2.0f, 3.0f);
  life(&d[10], 0.5f, 0.3f);
  colour(d[10].colours[0], 1.0f, 0.7f, 0.85f, 1.0f);
  colour(d[10].colours[1], 0.0f, 0.7f, 0.85f, 1.0f);

  powder(&d[11], 10, 75.0f, 75.0f, 120.0f);
  size(&d[11], 4.0f, 70.0f, 5.0f);
  life(&d[11], 1.2f, 2.0f);
  speeds(&d[11], 0.0f, 55.0f);
  // The gate maps noise v to (v + 1) / 2, so 0.42 closes this row whenever v is above -0.16.
  d[11].noise_threshold = 0.42f;
  d[11].noise_rate = 0.2f;

  d[12].count = 8;
  d[12].ghosts = 4;
  d[12].texture_selector = 41;
  d[12].ghost_spacing = 0.001f;
  size(&d[12], 0.00001f, 0.0f, 10.112f);
  life(&d[12], 0.01f, 0.0f);

  powder(&d[13], 15, 87.5f, 152.5f, 100.0f);
  size(&d[13], 2.0f, 200.0f, 2.5f);
  life(&d[13], 1.2f, 2.0f);
  d[13].owner_velocity_weight = 1.2f;
  speeds(&d[13], 55.0f, 105.0f);
  d[13].noise_threshold = 0.5f;
  d[13].noise_rate = 0.3f;
  colour(d[13].colours[0], 0.35f, 0.92f, 0.95f, 1.0f);
  colour(d[13].colours[1], 0.0f, 0.92f, 0.95f, 1.0f);

  powder(&d[14], 10, 87.5f, 152.5f, 270.0f);
  size(&d[14], 3.52f, 300.0f, 2.24f);
  life(&d[14], 1.2f, 2.3f);
  // Replaces the velocity that powder has just written, so it has to stay after that call.
  v3(d[14].local_velocity, 200.0f, 0, -273.0f);
  d[14].owner_velocity_weight = 1.1f;
  speeds(&d[14], 105.0f, 140.0f);
  d[14].noise_rate = 0.4f;
  colour(d[14].colours[0], 0.3f, 0.9f, 0.93f, 1.0f);
  colour(d[14].colours[1], 0.0f, 0.9f, 0.93f, 1.0f);

  area(&d[15], 4.0f);
  axes(&d[15], 20.0f, 20.0f, 80.0f);
  d[15].count = 5;
  d[15].texture_selector = 24;
  d[15].drift[2] = 200.0f;
  size(&d[15], 10.0f, 30.0f, 4.0f);
  life(&d[15], 0.8f, 0.4f);
  colour(d[15].colours[0], 0.5f, 1.0f, 1.0f, 1.0f);
  colour(d[15].colours[1], 0.0f, 1.0f, 1.0f, 1.0f);

  sparkle(&d[16], 38, 6.25f, 3);
  sparkle(&d[17], 38, 0.0f, 4);
  // Overrides the 0.6 set by sparkle; placed before the call it would be lost.
  d[17].chance = 0.8f;
  sparkle(&d[18], 41, 0.0f, 4);
  d[18].noise_threshold = 0.6f;
  d[18].noise_rate = 0.5f;
  sparkle(&d[19], 38, -6.25f, 3);
}

// The first run of the noise table, then runs of the same shape: 16 runs of 10 values.
const float kNoise[NOISE_SAMPLES] = {
    0.0f, 0.104759f, 0.232354f, 0.349237f, 0.43258f, 0.466667f, 0.445393f, 0.371652f, 0.257956f, 0.123972f,
    0.0f, 0.173171f, 0.227777f, 0.184491f, 0.110608f, 0.029004f, -0.069853f, -0.178511f, -0.227184f, -0.132885f,
    0.0f, -0.252738f, -0.131607f, 0.078979f, 0.195989f, 0.247714f, 0.243906f, 0.099774f, -0.183203f, -0.205253f,
    0.0f, 0.10342f, 0.186817f, 0.24214f, 0.272647f, 0.283856f, 0.276199f, 0.243734f, 0.179834f, 0.087348f,
    0.0f, -0.248444f, -0.309213f, -0.237314f, -0.142981f, -0.049537f, 0.071781f, 0.225992f, 0.311884f, 0.181455f,
    0.0f, 0.338259f, 0.147998f, -0.129925f, -0.266838f, -0.326093f, -0.331095f, -0.159912f, 0.229295f, 0.272291f,
    0.0f, -0.15384f, -0.2659f, -0.327868f, -0.356262f, -0.367252f, -0.363549f, -0.331414f, -0.248978f, -0.112648f,
    0.0f, 0.328813f, 0.386163f, 0.280126f, 0.170675f, 0.075308f, -0.060318f, -0.261341f, -0.39582f, -0.229815f,
    0.0f, -0.423614f, -0.149671f, 0.192242f, 0.340609f, 0.402623f, 0.41923f, 0.232f, -0.267517f, -0.339174f,
    0.0f, 0.212665f, 0.353241f, 0.417559f, 0.440828f, 0.449933f, 0.45068f, 0.422965f, 0.324397f, 0.137703f,
    0.0f, -0.413534f, -0.456687f, -0.311904f, -0.193595f, -0.106261f, 0.035334f, 0.283348f, 0.478161f, 0.277966f,
    0.0f, 0.410981f, 0.483137f, 0.156981f, -0.298595f, -0.5f, -0.298595f, 0.156981f, 0.483137f, 0.410981f,
    0.0f, -0.279438f, -0.447126f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.405458f, -0.162513f,
    0.0f, 0.5f, 0.5f, 0.331753f, 0.211654f, 0.142329f, 0.003133f, -0.291001f, -0.5f, -0.325907f,
    0.0f, -0.498484f, -0.5f, -0.138238f, 0.362391f, 0.5f, 0.384786f, -0.13199f, -0.5f, -0.478406f,
    0.0f, 0.353644f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.491486f, 0.187078f,
};

// One library and one noise table are shared by all callers of the getters at the end. Opening the
// library builds its templates on demand, but fetching the noise table does not initialise it.
EmitterDefinitionLibrary g_library;
NoiseTable g_noise;

}  // namespace

int emitter_definition_library_init(EmitterDefinitionLibrary* l) {
  if (!l) return 0;
  // Later calls leave the template rows alone, so edits made to them survive until the next open.
  if (l->initialised) return 1;
  write_defaults(l->template_rows);
  l->initialised = 1;
  return 1;
}

int emitter_definition_library_open(EmitterDefinitionLibrary* l) {
  // A second open would overwrite the live pointer and leak its array, so it is refused until
  // close has run.
  if (!l || l->live || l->closing || !emitter_definition_library_init(l)) return 0;
  EmitterDefinition* live = (EmitterDefinition*)malloc(sizeof(EmitterDefinition) * EMITTER_DEFINITIONS);
  if (!live) return 0;
  memcpy(live, l->template_rows, sizeof(EmitterDefinition) * EMITTER_DEFINITIONS);
  // The fields a template edit must not carry into a run come from the defaults again.
  EmitterDefinition defaults[EMITTER_DEFINITIONS];
  // Templates may have been edited since init, so a fresh set of defaults is built here and the
  // template rows themselves stay untouched.
  write_defaults(defaults);
  for (uint32_t i = 0; i < EMITTER_DEFINITIONS; ++i) {
    live[i].count = defaults[i].count;
    live[i].frame_count = defaults[i].frame_count;
    live[i].blend_index = defaults[i].blend_index;
    live[i].texture_selector = defaults[i].texture_selector;
    // Row 12 is the only one with a non-zero default, 4; the other rows keep whatever the template
    // holds.
    if (i == 12) live[i].ghosts = defaults[i].ghosts;
    // Taken from the copied time_scale, so a template edit of that field reaches both; unedited,
    // row 1 gets 1.5 and the others 1.
    live[i].velocity_time_scale = live[i].time_scale;
  }
  l->live = live;
  return 1;
}

int emitter_definition_library_close(EmitterDefinitionLibrary* l) {
  if (!l) return 0;
  // Pointers handed out by emitter_definition_get dangle from here on. The templates stay, so the
  // library can be opened again, and closing twice is harmless.
  free(l->live);
  l->live = nullptr;
  return 1;
}

const EmitterDefinition* emitter_definition_get(const EmitterDefinitionLibrary* l, uint32_t id) {
  if (!l || !l->live || id >= EMITTER_DEFINITIONS) return nullptr;
  return &l->live[id];
}

void noise_table_init(NoiseTable* t) {
  if (!t) return;
  memcpy(t->samples, kNoise, sizeof kNoise);
  // One extra sample lets interpolation read j + 1 when j is the last index. It equals sample 0,
  // so the table wraps without a jump.
  t->samples[NOISE_SAMPLES] = 0.0f;
  t->sample_count = (float)NOISE_SAMPLES;
  t->random_state = 0;
}

void noise_table_init_seeded(NoiseTable* t) {
  if (!t) return;
  noise_table_init(t);
  // Must follow the plain init, which resets the random state to 0.
  t->random_state = NOISE_SEED;
}

int noise_sample(const NoiseTable* t, float x, float* out) {
  if (!t || !out) return 0;
  static const float kFrequency[3] = {1.0f, 2.0f, 4.0f};
  static const float kAmplitude[3] = {1.0f, 0.5f, 0.25f};
  float sum = 0.0f;
  float value = 0.0f;
  for (int o = 0; o < 3; ++o) {
    const float f = t->sample_count * (kFrequency[o] * x);
    const int64_t wide = x87_f32_to_int(f);
    // The check is made on the 64-bit value before narrowing, so a negative or oversized position
    // fails instead of producing a bad index. *out is then left unwritten.
    if (wide < 0 || wide > INT32_MAX) return 0;
    const int32_t i = (int32_t)wide;
    // Positions past the end repeat the table: with 160 samples, 165 reads sample 5. The fraction
    // below uses the unwrapped i, since f is unwrapped too.
    const int32_t j = i % (int32_t)NOISE_SAMPLES;
    const float h = f - (float)i;
    value = ((1.0f - h) * t->samples[j] + h * t->samples[j + 1]) * kAmplitude[o];
    sum = sum + value;
  }
  *out = sum + value;
  // The last octave counts twice, making the weights 1, 0.5 and 0.5. As no sample exceeds 0.5 in
  // size, the result stays within -1..1, which emitter_gate relies on when mapping it to 0..1.
  return 1;
}

float noise_random_next(uint32_t* state) {
  *state = ((*state * 102349u + 6901884u) & 0x7FFFFFu) | 0x3F800000u;
  // The state is itself the bit pattern of a float: 23 random mantissa bits under the exponent of
  // 1.0, so the result lies in [1, 2). From state 0 the first result is about 1.823.
  return x87_from_bits32(*state);
}

// Every test can only close the gate that the speed range opened. The random draw and the phase
// step still happen when the emitter is muted or out of range, so returning early would change the
// sequence that later calls see.
int emitter_gate(const EmitterDefinition* d, uint8_t muted, float* phase, float speed, NoiseTable* noise, int* open) {
  if (!d || !phase || !noise || !open) return 0;
  bool gate = false;
  if (!muted) {
    const float lo = d->speed_min * EMITTER_KMH_UNITS;
    const float hi = d->speed_max * EMITTER_KMH_UNITS;
    // The self-comparisons catch NaN, which would otherwise slip past lo > speed; a NaN limit or
    // speed keeps the gate closed.
    const bool below = lo > speed || lo != lo || speed != speed;
    gate = !below && hi >= speed;
  }
  if (d->chance < 0.99f) {
    const float u = noise_random_next(&noise->random_state);
    // Subtracting 1 gives a value in [0, 1). With chance 0.6, a draw of 1.823 becomes 0.823 and
    // closes the gate, while 1.5 lets it stay open.
    if (u - 1.0f > d->chance) gate = false;
  }
  if (d->noise_threshold < 0.99f) {
    float p = d->noise_rate * EMITTER_FRAME_SECONDS + *phase;
    // The noise repeats at every whole number, so dropping 4 does not alter its value but keeps
    // the phase, and thus the table position, from growing without limit.
    if (p >= 4.0f) p = p - 4.0f;
    *phase = p;
    float v = 0.0f;
    // On this failure the phase has already advanced and *open is unwritten, so callers must check
    // the return value first.
    if (!noise_sample(noise, p, &v)) return 0;
    if ((v + 1.0f) / 2.0f > d->noise_threshold) gate = false;
  }
  *open = gate ? 1 : 0;
  return 1;
}

EmitterDefinitionLibrary* effects_definition_library(void) { return &g_library; }
NoiseTable* effects_noise_table(void) { return &g_noise; }
