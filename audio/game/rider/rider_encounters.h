// What two riders who meet say to each other depends on how they stand: 2 for rivals, 1
// and 0 for the lesser relations of the character profiles. The encounter sounds and
// lines are built over this.
#pragma once

#include <stdint.h>

struct Rider;
struct RiderStepContext;

// 2 when the race session holds exactly two riders or both riders are local players; else 2
// when the profile relation either way (by selection slot) is above 1; else the pair's second
// relation, 0 for 0, 1 for 1, 2 for anything else. The game module's empty text is made sure
// of before the profile is read. 22 null arguments; 120 no session, game module, profile,
// session state or event mode; else the empty text's or the relation look-up's error.
int rider_pair_relation(const RiderStepContext* context, Rider* a, Rider* b, int32_t* out);

struct SoundSystem;

enum : int32_t {
  RIDER_SPEECH_BUS = 4,
  RIDER_SCRIPT_PLAYER_SPEAKS = 2,      // the script player word under which riders trade lines
  RIDER_PASS_QUIET_TICKS = 600,        // after the race start, before any pass line
  RIDER_PASS_RIVAL_PASSING_CUE = 8321,
  RIDER_PASS_RIVAL_PASSED_CUE = 8319,
  RIDER_PASS_PASSING_CUE = 8320,
  RIDER_PASS_PASSED_CUE = 8317,
  RIDER_PASSED_SUBJECT = 0x1000,  // marks the passed rider's subject mask in the passing line
};

// The speed band of a pass at a closing speed: 0 (no lines) at or outside 670.56 and
// 1788.16, 1 below 1341.12, else 2.
int32_t rider_pass_band(float closing);

// A rider's own line (the caller holds the SoundEngine lock): admitted by the speech cue gate
// with the rider's voice and its character as speaker, then requested as 0x1000000 | cue with
// two parameters, or three when `three` is set. A refused admission is no failure. 22 null
// system or rider; 120 no voice reference or speech system; else the gate's or request's.
int rider_line_ex(SoundSystem* system, const RiderStepContext* context, Rider* rider, int32_t cue, int32_t p0,
                  int32_t p1, int32_t p2, int three);

// The lines two riders trade when one passes the other: only with the speech bus up, the
// script player word 2, no named focus, both option bytes 0, 600 ticks after the race start,
// one of them a local player or the sound rider, voice 0 ready and both heard by the same
// listener; and only for a closing speed on the passed rider's heading strictly between
// 670.56 and 1788.16 (band 1 below 1341.12, else 2). 33 when the heading's sine and cosine
// cannot be formed; 22 null arguments; 120 no game module or session; else the callee's.
int rider_pass_lines(SoundSystem* system, Rider* passing, Rider* passed, const RiderStepContext* context);

// A rider's place changed from old_place to new_place: a new leader (place 0) starts the
// leader cue unless one is still live or the focus names a rider; a rider that moved up
// passed the one now behind it, one that moved down was passed by the one now ahead. A
// computer rider counts only as the sound rider; fewer than two riders in the session say
// nothing. 22 null arguments or a step context without gameplay, game module or session;
// else the gate's or the callee's.
int rider_place_change_sounds(SoundSystem* system, Rider* rider, Rider* behind, Rider* ahead, int32_t old_place,
                              int32_t new_place, const RiderStepContext* context);

enum : int32_t {
  RIDER_CONTACT_BUMP = 0,
  RIDER_CONTACT_STRIKE = 1,
  RIDER_CONTACT_BANK_SLOT = 0,
  RIDER_CONTACT_GAIN_BUS = 5,
  RIDER_BUMP_INSTRUMENT = 54,
  RIDER_STRIKE_INSTRUMENT = 90,
  RIDER_STRIKE_VOLUME = 90,
  RIDER_CONTACT_HOLD_TICKS = 50,  // a contact's ring record holds the next one back this long
  RIDER_STRIKE_LINE_VALUE = 3,
  RIDER_HIT_RIVAL_CUE = 8335,
  RIDER_HIT_RELATION1_CUE = 8318,
  RIDER_HIT_RELATION0_CUE = 8312,
  RIDER_STRIKER_CUE = 8330,
  RIDER_STRIKER_RELATION0_CUE = 8334,
};

// The sound of one contact between two riders: a bump (kind 0) is heard from the hit rider
// when a listener above it is in the contact range; a strike (kind 1) from the striking
// rider. One of them must be a local player; a live ring record of the contact's kind holds
// it back. Then the hit rider's forced bail grunt, and for a strike that sends it to the crash
// handler (bail 0) the two riders' lines; a strike that makes it bail schedules the striking
// rider's hit cue instead. 22 null arguments or a step context without gameplay or game
// module; else the gate's or the first callee's error.
int rider_contact_sounds(SoundSystem* system, Rider* hit, Rider* other, const RiderStepContext* context, int32_t kind,
                         int32_t bail);
int rider_contact_sound(SoundSystem* system, Rider* a, Rider* b, const RiderStepContext* context, int bump);
int rider_contact_reactions(SoundSystem* system, Rider* striking, Rider* hit, const RiderStepContext* context,
                            int strike, int32_t bail);
