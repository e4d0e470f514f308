// The rider's motion sounds: the take-off hiss, the once-per-jump air check, the landing
// thump with its sound-world cue, the bail impact and cue, the two looped wipe-out voices
// and their stops, and the rules every rider sound shares: the entry gate, the focus word
// and the one rider sound follows, the side fixing of split screen and the ground surface
// class. Called by the rider code at the moment of the event, on the engine thread; each
// starts one sound through the rider's sound request or stops sounds, and none waits.
//
// Codes: 22 a missing argument or link, 1 off the owner thread, 16 a system that is not
// the live usable one, 120 a missing module, session or jump record, 34 a player or index
// out of range; else the callee's.
#pragma once

#include <stdint.h>

#include "audio/game/rider/rider_sound_state.h"

struct Rider;
struct RaceSession;
struct RiderStepContext;
struct SoundSystem;

enum : int32_t {
  RIDER_SOUND_BANK_BOARD = 10,
  RIDER_SOUND_BANK_LOOPS = 0,
  RIDER_SOUND_LOOP_FIRST = 51,
  RIDER_SOUND_FOCUS_NONE = 15,
  RIDER_SOUND_NO_CLASS = -1,
  // The one-shot sounds of the rider control: the board's creak under a deep press, the
  // swing of an attack on a rival (the second kind one up) and the rider's reset.
  RIDER_SOUND_CREAK = 7,    // board bank
  RIDER_SOUND_ATTACK = 53,  // loop bank, 54 for the second kind
  RIDER_SOUND_RESET = 55,   // loop bank
  RIDER_SOUND_CREAK_VOLUME = 90,
  RIDER_SOUND_ATTACK_VOLUME = 110,
  RIDER_SOUND_RESET_VOLUME = 127,
};

// What the rider code knows beside the rider record: its jump record and finish timer.
struct RiderSoundFacts {
  uint8_t has_jump;    // 0: the rider has no jump record
  int32_t jump_state;  // 1 or 3 while airborne
  float air_time;      // seconds
  float finish_timer;  // -1 while racing
};

// The focus word and the sound rider of an event.
struct RiderSoundFocus {
  uint32_t word;   // 15 without a replay manager
  uint8_t named;   // the word is 1..9: a replay or spectator view names the rider to follow
  Rider* sound_rider;
  RaceSession* session;
};

// The sound system's block, set to its starting values on first use.
RiderSoundBlock* rider_sound_block(SoundSystem* system);

// The gate: 22, 1 or 16 as above.
int rider_sound_gate(SoundSystem* system);
int rider_sound_focus(SoundSystem* system, Rider* rider, const RiderStepContext* context, RiderSoundFocus* out);
// Split-screen side fixing (1 or 0) by section 0 readiness (has_section: the section test
// form of the loops) and two local players. The readiness error is returned (5 without one).
int rider_sound_side_fixed(SoundSystem* system, Rider* rider, const RiderSoundFocus* focus, int has_section,
                           int32_t* out);
// 0 with *heard 1 for a local player or one a listener hears.
int rider_sound_heard(SoundSystem* system, Rider* rider, float range, int32_t* heard);
// The listener test alone, for every rider.
int rider_sound_heard_at(SoundSystem* system, Rider* rider, float range, int32_t* heard);

// The class of surface id -1..19 (table), RIDER_SOUND_NO_CLASS beyond.
int32_t rider_surface_class_of(int32_t surface);
// The rider's surface (the recorded rail surface in mode 4) and its class, 0 without one.
int32_t rider_sound_surface(SoundSystem* system, const Rider* rider);
int32_t rider_surface_class(SoundSystem* system, const Rider* rider);

int rider_sound_takeoff(SoundSystem* system, Rider* rider, const RiderStepContext* context,
                        const RiderSoundFacts* facts);
int rider_sound_air_check(SoundSystem* system, Rider* rider, const RiderStepContext* context,
                          const RiderSoundFacts* facts);
int rider_sound_landing(SoundSystem* system, Rider* rider, const RiderStepContext* context, float value);
int rider_sound_bail_impact(SoundSystem* system, Rider* rider, const RiderStepContext* context);
int rider_sound_bail_cue(SoundSystem* system, Rider* rider, const RiderStepContext* context, float value);
int rider_sound_loop_start(SoundSystem* system, Rider* rider, const RiderStepContext* context, uint32_t index);
int rider_sound_loop_stop(SoundSystem* system, Rider* rider, const RiderStepContext* context, uint32_t index);
int rider_sound_release(SoundSystem* system, Rider* rider, const RiderStepContext* context);
int rider_sound_wipeout_reset(SoundSystem* system, Rider* rider);
int rider_sound_ramp_reset(SoundSystem* system, Rider* rider, const RiderStepContext* context);
// One sound each, through the rider's request, for a rider a local player is or a listener
// hears (nothing otherwise): the board creak, an attack (second 1: the second kind) and the
// reset.
int rider_sound_press_creak(SoundSystem* system, Rider* rider);
int rider_sound_attack(SoundSystem* system, Rider* rider, int second);
int rider_sound_on_reset(SoundSystem* system, Rider* rider);
// The rail-mode surface every rider in mode 4 sounds on.
int rider_sound_surface_record(SoundSystem* system, int32_t surface);

// The rider's two looped voice ids (-1 none), kept in the rider's sound bytes.
int32_t rider_loop_voice(const Rider* rider, uint32_t index);
void rider_loop_voice_set(Rider* rider, uint32_t index, int32_t voice);
