// Gameplay cues: the short sounds that answer play (the charge hum, meter ticks, trick
// counters). Each cue is one instrument of a bank slot, started through one of two cue
// slots of the sound system: the main slot for starts on the engine thread, the timed slot
// for starts a timer entry makes. One start at a time over both slots; a failed start
// stays active with its latched error until the stop step has cleaned it up, so the next
// start on that slot is refused rather than stacking frames or voices.
//
// Engine thread only. Codes: 22 bad arguments, 19 no engine or a bad bank slot, 16 busy
// (another start in progress, a failed start not yet stopped), 34 a player index beyond the
// two local players, else the engine's own errors.
#pragma once

#include <stdint.h>

#include "audio/engine/voice/sound_play.h"
#include "host/common/results.h"

struct Rider;
struct SoundSlot;
struct SoundSystem;

struct CueSlot {
  int32_t held_handle;  // the hold protocol's looped voice
  int32_t hold_count;
  uint32_t stop_pending;  // a held voice must be stopped before the next hold
  uint32_t releasing;
  SoundInstanceList instances;  // what the last instrument start recorded
  SoundSlot* slot;              // taken by a start in progress
  int32_t instance;             // the last start's handle, -1 before
  int32_t frame_index;          // the depth of the start's parameter frame
  StepResult stop_result;
  StepResult finish_result;
  uint32_t finishing;
  int32_t latched_error;  // the first error of a failed start
  int32_t finish_error;   // the finish's latest second error
  uint32_t active;        // a start in progress, or failed and not yet stopped
  uint32_t frame_pushed;
  uint32_t instances_live;  // the instrument start was called
};

// The one requester-owned cue 116 (the challenge start screen's).
struct SoundOwnedCue {
  const void* requester;
  uint32_t active;
  uint32_t started_active;  // its failed start left the main slot active
  uint32_t finishing;
  int32_t latched_error;
  StepResult result;
  int32_t handle;  // -1 none
};

// What the cues keep beside their slots.
struct SoundCueState {
  int16_t rising_pitch[2];  // per local player; 0 reads as 4096
  float meter[2];           // per local player
  int32_t counter_last;
  int32_t counter_handle;  // -1 none (0 before the first counter cue)
  uint32_t counter_played;
  uint32_t start_cue_pending;
  uint32_t object_stop;  // no timed cue starts while set
  uint32_t timed_guard;
  int32_t timed_guard_depth;
  int32_t loop_handle;  // the looped cue 102's voice
  uint32_t loop_held;
  StepResult timed_stop_result;  // game_cue_timed_stop's stored result
  uint32_t timed_stop_active;
  SoundOwnedCue owned;
};

// A timed cue's timer payload.
struct CueTimedPayload {
  int32_t bank_slot;
  int32_t cue;
  int32_t volume;
  int32_t pitch;
};
static_assert(sizeof(CueTimedPayload) == 16, "the payload fills the timer entry's");

enum : int32_t {
  CUE_BANK_SLOT = 0,
  CUE_HOLD = 122,
  CUE_HOLD_ACCENT = 74,
  CUE_COUNTER = 77,
  CUE_METER = 95,
  CUE_METER_FULL = 96,
  CUE_PITCH_UNIT = 4096,
  CUE_GAIN_BUS = 9,
  CUE_HANDPLANT = 97,
  CUE_LOOP = 102,
  CUE_START = 78,
  CUE_EMPTY_BOOST = 108,
  CUE_START_BUS = 5,
  CUE_LEADER = 109,
  CUE_TRICK = 119,
  CUE_LEADER_TICKS = 200,  // how long the leader cue blocks the next: 2 s of 10 ms ticks
  CUE_RISING = 101,
  CUE_RISING_STEP = 256,
  CUE_RISING_DELAY_MS = 150,
  CUE_START_DELAY_MS = 450,
  CUE_ENCOUNTER = 114,
  CUE_ENCOUNTER_DELAY_MS = 250,
  CUE_LOOP_END = 123,
  CUE_PLAYER_UPDATE = 104,
  CUE_INTRO = 98,
  CUE_INTRO_SHORT = 94,
  CUE_OWNED = 116,
  CUE_BOOST = 107,
  CUE_BOOST_DELAY_MS = 400,
  CUE_BOOST_END = 105,
  CUE_MARKER_DELAY_MS = 3000,
  CUE_RACING_STATE = 4,  // the gameplay state of a race under way
};

// Starts cue id (the instrument) of the bank slot on the cue slot. With set_volume the
// volume becomes the frame's (its clamp to 0..127 the voice byte); a pitch of 0 or more
// becomes the voice pitch. A non-null gain cell scales the frame volume; it must be one of
// game_cue_gain_cell_valid's. *out_started is 1 when a sound slot was taken.
int game_cue_play(SoundSystem* system, CueSlot* slot, int32_t bank_slot, int32_t cue, float* gain,
                  int32_t* out_handle, int32_t* out_started, int32_t set_volume, int32_t volume, int32_t pitch);
// One step of the stop of an active slot (the caller holds the engine lock); done at once
// for an idle slot. 16 (or the step's error) until done.
int game_cue_slot_stop_step(SoundSystem* system, CueSlot* slot, StepResult* out);
int game_cue_slot_stop(SoundSystem* system, CueSlot* slot, StepResult* out);
// Resumable: the stop step, then the held voice; done clears the holds.
int game_cue_slot_finish(SoundSystem* system, CueSlot* slot, StepResult* out);
// game_cue_slot_finish answering its first error, else its status.
int game_cue_slot_finish_status(SoundSystem* system, CueSlot* slot, int32_t* out_done);
// The main slot's stop, on the owner thread (1 elsewhere).
int game_cue_main_stop(SoundSystem* system, StepResult* out);
// 1 for null (no scaling), a mix bus's final gain, a bus-4 group gain, or one of the sound
// system's two own gain cells.
int game_cue_gain_cell_valid(const SoundSystem* system, const float* cell);
// *out 1 for a local player of a usable sound system (16 otherwise).
int game_cue_rider_eligible(SoundSystem* system, const Rider* rider, int32_t* out);

// The charge hold: the first holder starts the looped cue 122, a flagged hold plays 74 each
// time; the last release stops 122.
int game_cue_hold(SoundSystem* system, CueSlot* slot, const Rider* rider, int32_t accent);
int game_cue_release(SoundSystem* system, CueSlot* slot, const Rider* rider);
// Meter ticks: the pitch of cue 95 for a stored value and a new value x.
int32_t game_cue_meter_pitch(float stored, float x);
int game_cue_meter(SoundSystem* system, const Rider* rider, int32_t player, float x);
int game_cue_meter_full(SoundSystem* system, const Rider* rider, int32_t player);
// Trick counters: cue 77 when n mod 100 falls below the last value.
int game_cue_counter(SoundSystem* system, const Rider* rider, int32_t n);
// The end of a charge: releases the hold only while the rider's charge cue level is above 0
// (the level is kept when the release fails), then the level is 0.
int game_sound_charge_cue_end(SoundSystem* system, const Rider* rider, float* level);

// The main-slot cue of a local player (another rider: 0, no cue): 16 while the sound system
// is unusable or the main slot busy.
int game_cue_97(SoundSystem* system, const Rider* rider);
int game_cue_119(SoundSystem* system, const Rider* rider);
// The player's rising pitch back to 4096 (a local player only).
int game_cue_rising_reset(SoundSystem* system, const Rider* rider, int32_t player);
// The looped cue 102: the start stops the previous loop first; the stop (no rider, or a
// local player) forgets the voice once it has stopped.
int game_sound_loop_start(SoundSystem* system, const Rider* rider);
int game_sound_loop_stop(SoundSystem* system, const Rider* rider);
// The leader cue 109, remembered on the command ring for 200 ticks (kind 1).
int game_cue_109_expiring(SoundSystem* system);
// The start lights' cue 78 on the main slot: 16 while a start cue is pending or the slot is
// busy, 19 without a current game module. A failed start leaves the start cue pending
// while the main slot stayed active; *out_done 1 once the cue started.
int game_cue_start(SoundSystem* system, int32_t* out_done);
// The start gate's countdown cue: kind 3 is game_cue_start; the others play the same cue,
// and kind 1 with the world ready then asks for the level music (requested for the
// requester, polled on later calls: 16 until done, its error returned) when music is off or
// the player plays a peak theme or the character tune. *out_started and *out_status are the
// request's.
int game_cue_start_gate(SoundSystem* system, int32_t kind, const void* requester, int32_t* out_done,
                        int32_t* out_started, StepResult* out_status);
// While the start cue is pending, the main slot's stop; done clears the pending flag.
int game_cue_start_finish(SoundSystem* system, StepResult* out);
// The empty-boost cue 108 on the given slot for an eligible rider: 16 while the slot is
// stop-pending, active or finishing.
int game_cue_108_checked(SoundSystem* system, CueSlot* slot, const Rider* rider);
// The meter value a player's next tick compares with (which 0..1, else 34).
int game_cue_meter_store(SoundSystem* system, uint32_t which, float value);

// ---- timed cues ---------------------------------------------------------------------------

struct SoundTimerEntry;
struct SoundTimerResult;

// The timer callbacks of a timed cue (argument: the sound system, user: the gain cell). A
// start refused with 16 (or a lend answering 11 before it ran) is tried again after the
// entry's delay; every other outcome ends the entry. Errors end it too, with a capped
// "GAME_CUE_TIMED_FAILURE" line: the timer table would take an entry's error as the mix
// thread's and stop every later tick. The rising variant also wants bank slot 0, cue 101,
// volume 127 and the bus 9 gain cell.
void game_cue_timer_fire(SoundTimerResult* result, void* system, SoundTimerEntry* entry);
void game_cue_timer_fire_rising(SoundTimerResult* result, void* system, SoundTimerEntry* entry);
// A marker entry: done at once.
void game_cue_marker_fire(SoundTimerResult* result, void* system, SoundTimerEntry* entry);
// On the engine thread under the engine lock: 16 while the object stop or the timed guard is
// set. Plays the payload on the timed slot over an extra frame of the host's stack; when a
// nested start left the stack deeper, a played cue answers 16 and the guard waits for
// game_cue_timed_stop. *out_played 1 once the cue was played.
int game_cue_timed_start(SoundSystem* system, const CueTimedPayload* payload, float* gain, int32_t rising,
                         int32_t* out_played);
// Resumable stop of the timed slot and of the timed guard (retirement).
int game_cue_timed_stop(SoundSystem* system, StepResult* out);
// Cue 101 in 150 ms at the player's rising pitch, which then rises by 256. 22 for a player
// above 1 (or below 0) or a null out; 16 unusable, tearing down, or the timed slot busy.
// *out 1 when scheduled (a full timer table schedules nothing).
int game_cue_rising(SoundSystem* system, int32_t player, int32_t* out);
// Cue 78 in 450 ms: as game_cue_rising, 120 without an engine.
int game_cue_78_delayed(SoundSystem* system, int32_t* out);
// Cue 114 in 250 ms for a local player (another rider: 0).
int game_cue_114_delayed(SoundSystem* system, const Rider* rider);
// The boost's cue 107 in 400 ms for an eligible rider (another: 0), with the rider's state
// line (16 in rider mode 10, 4 below mode 5, else 8); then the marker entries are cancelled
// and, while no charge hold plays, a new marker is set for 3000 ms. 16 while the timed slot
// is busy (nothing scheduled, nothing said). The line's error is returned first.
int game_cue_107_delayed(SoundSystem* system, Rider* rider);
// The state line's value for a rider mode.
int32_t game_cue_boost_line_value(int32_t mode);
// Cancels every marker entry of the sound system: 16 until done.
int game_cue_markers_cancel(SoundSystem* system);
// "GAME_CUE_TIMED_FAILURE" lines past the cap: the one-line report, and the test hook.
void game_cue_timed_failures_report(void);
void game_cue_timed_failures_reset(void);

// ---- further main-slot cues ---------------------------------------------------------------

// 108 for an eligible rider while the sound system is usable and the main slot idle (16).
int game_cue_108(SoundSystem* system, const Rider* rider);
// 123 on bus 5 and 104 at 127 on bus 9: usable (16), 123 also wants the main slot idle.
int game_cue_123(SoundSystem* system);
int game_cue_104(SoundSystem* system);
// The boost's end, 105 at 127 on bus 9 for an eligible rider (another: 0): 120 without the
// current game module, its gameplay context or the context's replay manager; 129 while the
// replay focus holds unless the module's flag bit 0 is set; 16 while a transition is
// pending. The cue plays only in the racing state with that flag bit clear (else 0).
int game_cue_105(SoundSystem* system, const Rider* rider);
// The race intro's 98 (bus 5) or 94 (bus 9 at 127); another cue id gives 22. 16 unusable, a
// start cue pending or the main slot busy; a failed start leaves the start cue pending while
// the main slot stayed active. *out_done 1 on success.
int game_cue_intro(SoundSystem* system, int32_t cue, int32_t* out_done);

// Cue 116 for one requester at a time: 16 for another (or unusable, or the main slot busy),
// 105 while the requester's finish runs, the latched error of its failed start again.
int game_cue_owned_116(SoundSystem* system, const void* requester);
// Resumable finish for the owning requester (done at once for any other): the main slot's
// stop when the failed start left it active, then the cue's voice.
int game_cue_owned_finish(SoundSystem* system, const void* requester, StepResult* out);
// 16 while the owned cue of this requester still plays, 0 once it is over (or another's).
int game_cue_owned_wait(SoundSystem* system, const void* requester);
