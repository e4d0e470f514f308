// The arithmetic that turns a sound's parameters into numbers for the mixer: the start
// values of a patch layer (pan angle, pitch in cents, velocity volume), the pitch ratio,
// the volume curve, the per-speaker gains and the send. Every float step goes through the
// strict float helpers in the order written, so a sound mixes to the same bits everywhere.
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"

// ---- tables -----------------------------------------------------------------------------------

// Pan angles by layer pan 0..127 (64 straight ahead).
extern const int16_t SOUND_PAN_ANGLES[128];
// 256 + F[j] approximates 256 x 2^(j / 256).
extern const uint8_t SOUND_PITCH_FRACTIONS[256];
// The first-range gains in hundredths of a decibel (entry 0 stands for silence), and the
// gains themselves, 10^(m / 2000) rounded once to float (entry 0 is 0), by their bits.
extern const int16_t SOUND_GAIN_MILLIBELS[128];
extern const uint32_t SOUND_GAIN_BITS[128];
// Voice filter values: 4096 x log2(2 sin(pi x 32 i / 48000)) truncated, -32768 at 0 and 0
// from 250 on.
extern const int16_t SOUND_FILTER_LOG2[256];

// The single-precision float nearest 1/127^3.
enum : uint32_t { SOUND_VOLUME_K_BITS = 0x35030C28 };

// ---- the sound random generator ----------------------------------------------------------------

void sound_random_seed(GameRandom* random, uint32_t seed);
uint32_t sound_random_next(GameRandom* random);
// A value in -n..n-1 from one step of the generator (n clamped to 0..65536).
int32_t sound_random_range(GameRandom* random, int32_t n);

// ---- layer start values ------------------------------------------------------------------------

// What a patch layer contributes to its start values.
struct SoundLayerTune {
  uint8_t root_note;
  int8_t pan;           // 0..127
  int8_t pan_spread;
  int8_t volume;        // 0..127
  int8_t volume_spread;
  int16_t fine_tune;    // cents
  int16_t pitch_spread; // cents
};

struct SoundLayerValues {
  uint16_t angle;
  int16_t cents;
  int8_t velocity_volume;
};

// Angle, cents and velocity volume of a new instance, in 16-bit arithmetic that wraps. The
// generator is stepped for the pan, pitch and volume spreads in that order, each only when
// not 0. 22 for a null argument.
int sound_layer_values(SoundLayerValues* out, const SoundLayerTune* layer, GameRandom* random, int16_t note,
                       int16_t caller_pan, int32_t velocity, int32_t detune);

// The pan angle of a layer pan: 1 with *out set, 0 for an index above 127 or no out.
int sound_pan_angle(uint32_t index, int16_t* out);

// The pitch ratio (1/4096) of cents, a bend range in cents with a bend (64 none), and an
// optional pitch step table (signed bytes, step_index below its length) with its depth in
// cents per 64. Four octaves up and beyond saturate at 0xFFFF.
uint16_t sound_pitch_ratio(int16_t cents, int16_t bend_range, uint8_t bend, const int8_t* pitch_table,
                           uint32_t step_index, int16_t depth);

// ---- volume and gains --------------------------------------------------------------------------

struct SoundVolumeSequence {
  const int8_t* data;  // null: no sequence
  int32_t base;
  uint64_t length;
};

// The step-sequence block of one instance channel.
struct SoundStepBlock {
  uint8_t step_index;
  SoundVolumeSequence sequence;
};

// The level of volume, envelope and velocity volume (0..127 each), the block's volume
// sequence when it has one, and the master volume. 22 for a null block or out, 34 for a
// sequence index out of range.
int sound_volume_curve(const SoundStepBlock* block, int32_t volume, int32_t envelope, int32_t velocity_volume,
                       int32_t master, float* out_level);

// Plain rule: gains[k] = ((gain byte x level) x 1/127) x pan_gains[k] for k < speakers, and
// *ramp set. 22 for null arrays or more than 6 speakers.
int sound_gains_plain(float level, const float* pan_gains, float* gains, uint8_t* ramp, int8_t gain_byte,
                      uint32_t speakers);

// First-range rule for one speaker: G[trunc(gain byte x level + 0.5)] x G[trunc(pan gain x
// 127)]. 22 for a null out or a non-finite level or pan gain, 34 when either index is not
// within 0..127.
int sound_gain_first_range(float level, int8_t gain_byte, float pan_gain, float* out);

// The send of an instance. First range: 129 when both the layer send and the send byte are
// not 0, else 0. Otherwise ((int16)((send x layer send x engine send) >> 6) x level) x
// 1/32767. 22 for a null out.
int sound_instance_send_gain(int first_range, int8_t layer_send, int8_t send, uint8_t engine_send, float level,
                             float* out);

// A mix bus option level 0..11 as a gain: level / 11 clamped to 0..1.
float sound_option_level_gain(int32_t level);
