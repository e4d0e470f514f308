/*
 * Converts sound parameters into mixer numbers with constant tables, wrapping integer arithmetic
 * and float steps rounded in a fixed order. A layer's note, spreads and velocity become an angle,
 * cents and a velocity volume. Cents are the input of the pitch ratio, while the velocity volume
 * is an input of the volume curve, whose kind of level the speaker and send gains then scale.
 * Nothing is kept between calls except the state of the random generator the caller passes in.
 * Functions that return a status check their arguments before they write a result.
 */
#include "audio/engine/voice/voice_gain.h"

#include "host/common/status.h"
#include "host/float/x87.h"

const int16_t SOUND_PAN_ANGLES[128] = {
    -16384, -16377, -16362, -16337, -16302, -16258, -16203, -16139, -16065, -15982, -15889, -15786, -15674, -15552, -15421, -15281,
    -15132, -14973, -14806, -14629, -14444, -14250, -14047, -13836, -13617, -13389, -13154, -12910, -12659, -12400, -12134, -11860,
    -11579, -11292, -10997, -10696, -10388, -10074, -9755, -9429, -9097, -8760, -8418, -8071, -7719, -7362, -7001, -6635,
    -6266, -5893, -5516, -5136, -4753, -4367, -3978, -3587, -3194, -2799, -2402, -2004, -1605, -1204, -803, -401,
    0, 408, 816, 1223, 1630, 2036, 2440, 2843, 3244, 3643, 4040, 4434, 4826, 5215, 5600, 5982,
    6360, 6734, 7104, 7470, 7831, 8187, 8538, 8884, 9224, 9559, 9887, 10210, 10526, 10835, 11138, 11434,
    11723, 12004, 12279, 12545, 12804, 13054, 13297, 13531, 13757, 13975, 14183, 14383, 14574, 14756, 14929, 15092,
    15246, 15391, 15526, 15652, 15767, 15873, 15969, 16055, 16132, 16198, 16254, 16300, 16336, 16362, 16377, 16383,
};

// Entry 149 is 128, so 149/256 of an octave gives (256 + 128) / 256 = 1.5.
const uint8_t SOUND_PITCH_FRACTIONS[256] = {
    0, 1, 2, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 9, 10, 11,
    12, 12, 13, 14, 14, 15, 16, 17, 17, 18, 19, 20, 20, 21, 22, 23,
    23, 24, 25, 26, 26, 27, 28, 29, 30, 30, 31, 32, 33, 33, 34, 35,
    36, 37, 37, 38, 39, 40, 41, 41, 42, 43, 44, 45, 45, 46, 47, 48,
    49, 50, 50, 51, 52, 53, 54, 55, 55, 56, 57, 58, 59, 60, 61, 61,
    62, 63, 64, 65, 66, 67, 67, 68, 69, 70, 71, 72, 73, 74, 75, 75,
    76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 86, 87, 88, 89, 90,
    91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106,
    107, 108, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 119, 120, 121, 122,
    123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138,
    139, 140, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 154, 155, 156,
    157, 158, 159, 160, 161, 163, 164, 165, 166, 167, 168, 169, 171, 172, 173, 174,
    175, 176, 178, 179, 180, 181, 182, 183, 185, 186, 187, 188, 189, 191, 192, 193,
    194, 196, 197, 198, 199, 200, 202, 203, 204, 205, 207, 208, 209, 210, 212, 213,
    214, 216, 217, 218, 219, 221, 222, 223, 225, 226, 227, 229, 230, 231, 232, 234,
    235, 236, 238, 239, 240, 242, 243, 245, 246, 247, 249, 250, 251, 253, 254, 255,
};

// Entry 127 is full level and entry 64, at -6.01 dB, is about half the amplitude.
const int16_t SOUND_GAIN_MILLIBELS[128] = {
    0, -4200, -3700, -3300, -3000, -2800, -2615, -2458, -2353, -2260, -2175, -2098, -2027, -1962, -1901, -1843,
    -1790, -1739, -1691, -1646, -1602, -1561, -1522, -1484, -1448, -1413, -1380, -1347, -1316, -1286, -1257, -1229,
    -1202, -1175, -1150, -1125, -1100, -1077, -1054, -1031, -1009, -988, -967, -947, -927, -907, -888, -870,
    -851, -834, -816, -799, -782, -765, -749, -733, -717, -702, -687, -672, -657, -643, -629, -615,
    -601, -588, -574, -561, -548, -535, -523, -510, -498, -486, -474, -462, -451, -439, -428, -417,
    -406, -395, -384, -374, -363, -353, -343, -333, -323, -313, -303, -293, -284, -274, -265, -255,
    -246, -237, -228, -219, -210, -202, -193, -185, -176, -168, -159, -151, -143, -135, -127, -119,
    -111, -103, -95, -88, -80, -73, -65, -58, -50, -43, -36, -29, -22, -14, -7, 0,
};

namespace {

// Constants by their bits, so no compiler's decimal conversion can move them.
enum : uint32_t {
  INV_127_BITS = 0x3C010204,    // 1/127
  INV_32767_BITS = 0x38000100,  // 1/32767
};

float bits_f32(uint32_t b) { return x87_from_bits32(b); }

int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// An exponent field of all ones marks an infinity or a NaN, so one mask rejects both.
int is_finite_f32(float v) { return (x87_bits32(v) & 0x7F800000u) != 0x7F800000u; }

}  // namespace

// ---- the sound random generator ----------------------------------------------------------------

void sound_random_seed(GameRandom* random, uint32_t seed) { random_seed(random, seed); }

uint32_t sound_random_next(GameRandom* random) { return random_next(random); }

// The low 15 bits, centred on 0, scale n. With n = 10 the lowest draw gives -163840 >> 14 = -10
// and the highest 163830 >> 14 = 9. The generator moves one step even when n clamps to 0.
int32_t sound_random_range(GameRandom* random, int32_t n) {
  uint32_t r = sound_random_next(random);
  int64_t v = ((int64_t)(r & 0x7FFF) - 16384) * (int64_t)clamp_i32(n, 0, 65536);
  return (int32_t)(v >> 14);  // toward minus infinity
}

// ---- layer start values ------------------------------------------------------------------------

int sound_layer_values(SoundLayerValues* out, const SoundLayerTune* layer, GameRandom* random, int16_t note,
                       int16_t caller_pan, int32_t velocity, int32_t detune) {
  if (!out || !layer || !random) return ZARN_EINVAL;
  int32_t pan = layer->pan;
  // A negative spread clamps to 0 in the draw, so it adds nothing but still uses up a generator
  // step. Reordering the three draws would hand each value a different random number.
  if (layer->pan_spread != 0) pan += sound_random_range(random, layer->pan_spread);
  pan = clamp_i32(pan, 0, 127);
  // The sum wraps at 16 bits, as angles do. Pan 64 has table angle 0 and leaves the caller's angle
  // unchanged.
  out->angle = (uint16_t)((uint32_t)(uint16_t)caller_pan + (uint32_t)(uint16_t)SOUND_PAN_ANGLES[pan]);

  // Summed unsigned so that overflow wraps instead of being undefined. Note 72 on root 60 with
  // fine tune 5 and no detune gives 1200 + 5 = 1205 cents.
  uint32_t cents = (uint32_t)detune + (uint32_t)(int32_t)layer->fine_tune +
                   (uint32_t)(((int32_t)note - (int32_t)layer->root_note) * 100);
  if (layer->pitch_spread != 0) cents += (uint32_t)sound_random_range(random, layer->pitch_spread);
  out->cents = (int16_t)(uint16_t)cents;

  int32_t volume = layer->volume;
  if (layer->volume_spread != 0) volume += sound_random_range(random, layer->volume_spread);
  volume = clamp_i32(volume, 0, 127);
  // Volume 100 at velocity 64 gives 6400 / 127 = 50, the fraction dropped. The product is cut to
  // 16 bits before the division, so velocities within 0..127 stay exact: 127 x 127 = 16129 fits.
  int16_t product = (int16_t)(uint16_t)((uint32_t)volume * (uint32_t)velocity);
  out->velocity_volume = (int8_t)(uint8_t)(uint16_t)(int16_t)(product / 127);
  return ZARN_OK;
}

int sound_pan_angle(uint32_t index, int16_t* out) {
  if (!out || index > 127) return 0;
  *out = SOUND_PAN_ANGLES[index];
  return 1;
}

uint16_t sound_pitch_ratio(int16_t cents, int16_t bend_range, uint8_t bend, const int8_t* pitch_table,
                           uint32_t step_index, int16_t depth) {
  int16_t c = cents;
  // Bend 64 is the centre. A range of 200 with bend 96 adds 200 x 32 >> 6 = 100 cents, and bend
  // 127 reaches only 196. The shift rounds toward minus infinity.
  if (bend_range != 0) c = (int16_t)(uint16_t)((uint32_t)c + (uint32_t)(((int32_t)bend_range * ((int32_t)bend - 64)) >> 6));
  if (pitch_table) {
    // Table values are centred on 64 in the same way, so an entry of 64 leaves the pitch alone.
    c = (int16_t)(uint16_t)((uint32_t)c + (uint32_t)(((int32_t)depth * ((int32_t)pitch_table[step_index] - 64)) >> 6));
  }
  int32_t cc = c;
  // The octave shift in 64 bits: from four octaves up the ratio no longer fits 16 bits and
  // saturates below.
  uint64_t g = 4096;
  if (cc >= 1200) {
    g = (uint64_t)4096 << (cc / 1200);
    cc %= 1200;
  } else if (cc <= -1200) {
    // n is the number of whole octaves to go down. For -2500 cents n = 2, so g = 1024 and -100
    // cents remain.
    int32_t n = (-cc - 1200) / 1200 + 1;
    g = (uint64_t)4096 >> n;
    cc += 1200 * n;
  }
  // 13981 / 65536 is about 256 / 1200, which turns cents into 1/256 octaves. 700 cents give j =
  // 149 and a ratio of 384 x 4096 >> 8 = 6144, or 1.5.
  int32_t j = (cc * 13981) >> 16;
  // The shift rounds down, so -1199 cents would give -256. The limit keeps the lookup at entry 1
  // or above, short of a whole octave down.
  if (j < -255) j = -255;
  // A negative remainder is looked up one octave higher and halved by the extra shift. -500 cents
  // give j = -107, entry 149 and 384 x 4096 >> 9 = 3072, or 0.75.
  uint64_t ratio = cc >= 0 ? ((256u + SOUND_PITCH_FRACTIONS[j]) * g) >> 8
                           : ((256u + SOUND_PITCH_FRACTIONS[j + 256]) * g) >> 9;
  return ratio > 0xFFFF ? (uint16_t)0xFFFF : (uint16_t)ratio;
}

// ---- volume and gains --------------------------------------------------------------------------

int sound_volume_curve(const SoundStepBlock* block, int32_t volume, int32_t envelope, int32_t velocity_volume,
                       int32_t master, float* out_level) {
  if (!block || !out_level) return ZARN_EINVAL;
  int32_t product = (int32_t)((uint32_t)volume * (uint32_t)envelope * (uint32_t)velocity_volume);
  // The factor is 1/127 cubed, so three inputs of 127 give a level of about 1. Their product,
  // 2048383, converts to float exactly.
  float level = x87_store_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(product)), bits_f32(SOUND_VOLUME_K_BITS)));
  const SoundVolumeSequence* sequence = &block->sequence;
  if (sequence->data) {
    // Taken in 64 bits so that a step before the base shows as negative and is refused, not
    // wrapped into a large index.
    int64_t i = (int64_t)block->step_index - (int64_t)sequence->base;
    if (i < 0 || (uint64_t)i >= sequence->length) return ZARN_ERANGE;
    double scaled = x87_mul_f32(x87_load_f32(x87_i32_to_f32(sequence->data[i])), level);
    level = x87_store_f32(x87_mul_f32(scaled, bits_f32(INV_127_BITS)));
  }
  double mastered = x87_mul_f32(x87_load_f32(x87_i32_to_f32(master)), level);
  *out_level = x87_store_f32(x87_mul_f32(mastered, bits_f32(INV_127_BITS)));
  return ZARN_OK;
}

int sound_gains_plain(float level, const float* pan_gains, float* gains, uint8_t* ramp, int8_t gain_byte,
                      uint32_t speakers) {
  if (!pan_gains || !gains || !ramp || speakers > 6) return ZARN_EINVAL;
  double scaled = x87_mul_f32(x87_load_f32(x87_i32_to_f32(gain_byte)), level);
  float base = x87_store_f32(x87_mul_f32(scaled, bits_f32(INV_127_BITS)));
  // Entries from speakers on keep their old values. With gain byte 127 and level 0.5 the base is
  // about 0.5, and each pan gain scales it.
  for (uint32_t k = 0; k < speakers; ++k) gains[k] = x87_store_f32(x87_mul_f32_f32(base, pan_gains[k]));
  *ramp = 1;
  return ZARN_OK;
}

int sound_gain_first_range(float level, int8_t gain_byte, float pan_gain, float* out) {
  // A NaN compares as neither below 0 nor at least 128 in a plain test, so non-finite values are
  // refused before an index is made from them.
  if (!out || !is_finite_f32(level) || !is_finite_f32(pan_gain)) return ZARN_EINVAL;
  // The added 0.5 rounds this index to the nearest, while the pan index below is truncated. Gain
  // byte 100 at level 0.5 gives 50.5 and index 50; pan gain 1 gives index 127.
  double d = x87_add_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(gain_byte)), level), 0.5f);
  double e = x87_mul_f32(x87_load_f32(pan_gain), 127.0f);
  // Below 128: trunc(128) would read one past the table.
  if (x87_compare(d, 0.0) == X87_LESS || x87_compare(d, 128.0) != X87_LESS) return ZARN_ERANGE;
  if (x87_compare(e, 0.0) == X87_LESS || x87_compare(e, 128.0) != X87_LESS) return ZARN_ERANGE;
  int64_t di = x87_to_int(d), ei = x87_to_int(e);
  *out = x87_store_f32(x87_mul_f32_f32(bits_f32(SOUND_GAIN_BITS[di]), bits_f32(SOUND_GAIN_BITS[ei])));
  return ZARN_OK;
}

int sound_instance_send_gain(int first_range, int8_t layer_send, int8_t send, uint8_t engine_send, float level,
                             float* out) {
  if (!out) return ZARN_EINVAL;
  if (first_range) {
    if (layer_send != 0 && send != 0) return ZARN_ENOTSUP;
    *out = 0.0f;
    return ZARN_OK;
  }
  int32_t product = (int32_t)send * (int32_t)layer_send * (int32_t)engine_send;
  // With all three at 127 the product 2048383 >> 6 = 32005 still fits 16 bits and gives a send of
  // about 0.977 of the level.
  int16_t amount = (int16_t)(uint16_t)(uint32_t)(product >> 6);
  double scaled = x87_mul_f32(x87_load_f32(x87_i32_to_f32(amount)), level);
  *out = x87_store_f32(x87_mul_f32(scaled, bits_f32(INV_32767_BITS)));
  return ZARN_OK;
}

float sound_option_level_gain(int32_t level) {
  // Level 11 gives exactly 1; levels below 0 or above 11 end at 0 or 1 through the tests below.
  float g = x87_store_f32(x87_div_f32(x87_load_f32(x87_i32_to_f32(level)), 11.0f));
  if (x87_compare_f32(g, 0.0f) == X87_LESS) return 0.0f;
  if (x87_compare_f32(g, 1.0f) == X87_GREATER) return 1.0f;
  return g;
}
