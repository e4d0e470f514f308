// The rider's button sequence: taps counted between separators and matched against the
// settings' table of nine tap counts, and the enable pattern and impact record of the
// rider's ten snow emitters. Engine thread only.
#pragma once

#include <stdint.h>

enum : uint8_t {
  RIDER_SEQUENCE_MATCHING = 0,
  RIDER_SEQUENCE_COMPLETE = 1,
  RIDER_SEQUENCE_FAILED = 255,
  RIDER_SEQUENCE_HANDLED = 0x01,
  RIDER_SEQUENCE_TOGGLE = 0x02,
  RIDER_SEQUENCE_EVENTS = 0x70,  // bits 4, 5 and 6: pending taps, separators, kind 2
};

enum : uint32_t { RIDER_SEQUENCE_SEPARATORS = 9, RIDER_EMITTERS = 10 };

struct RiderButtonSequence {
  uint8_t state;
  uint8_t separator;
  uint8_t taps;
  uint8_t flags;
};
static_assert(sizeof(RiderButtonSequence) == 4, "one word");

struct RiderSequenceTable {
  int32_t countdown;
  int32_t taps[RIDER_SEQUENCE_SEPARATORS];
};

// Marks an event of kind 0 (tap), 1 (separator) or 2 pending; other kinds are ignored.
void rider_sequence_event(RiderButtonSequence* record, uint32_t kind);
// Takes one press: 0; 22 for null; 34 for a separator index past the table.
int rider_sequence_update(RiderButtonSequence* record, RiderSequenceTable* table);

struct GameDataService;
struct Rider;

// The per-frame driver's inputs: the rider's record and the settings' table, whether the
// rider's body is a human's and the event mode has the sequence turned off, the game data
// the profile comes from, the settings' two normalise constant vectors (3 and 0.5 in every
// lane) and the vector a steer that goes wrong falls back to.
struct RiderSequenceStep {
  RiderButtonSequence* record;
  RiderSequenceTable* table;
  Rider* rider;
  uint8_t human;
  uint8_t sequence_disabled;
  GameDataService* data;
  const float* constants[2];
  const float* fallback;
};
// One frame: a complete sequence grants the full boost and steers the velocity toward the
// speed cap and the ground's heading; an incomplete one takes a granted boost back. 0 with
// *out 1 while the sequence is complete; 22 for null; 34 for a bad separator; the profile
// lookup's code (5 when it gives none).
int rider_sequence_step(const RiderSequenceStep* step, int* out);
// Its part after the profile lookup: the grant and steer, the take-back, or the clear of a
// turned-off sequence. 0 with *out; 22 for null.
int rider_sequence_apply(RiderButtonSequence* record, Rider* rider, uint8_t sequence_disabled,
                         const float* const constants[2], const float* fallback, int* out);

// The part of the emitter set these calls use: each emitter's enabled byte, whether the
// definitions are the local player's variant, and the strongest recent impact.
struct RiderEmitterEnables {
  uint8_t enabled[RIDER_EMITTERS];
  uint8_t local_variant;
  float impact_strength;
  float impact_position[4];
  float impact_normal[4];
  int32_t impact_kind;
  int32_t impact_flag;
};

// Mode 1 and 0 run the full spray (the local variant's extra emitters, emitter 4 in mode 0
// under the flag too); any other mode only emitters 5 and, locally, 6.
void rider_emitters_enable(RiderEmitterEnables* set, int32_t mode, int32_t flag);
// Keeps an impact stronger than the stored one (doubled when flag is 0); one near the
// stored place (100 locally, 180 otherwise) only when scope_kept, the rider being posed by
// its scope with the flags that allow it. 0 with *kept; 22 for null.
int rider_effect_impact_note(RiderEmitterEnables* set, const float position[4], const float normal[4], float strength,
                             int32_t kind, int32_t flag, int scope_kept, int* kept);
