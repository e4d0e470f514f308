// The sound pause hooks: game sounds stop while a movie plays, some UI screens are up or an
// in-game overlay is open, and come back where they were. Two hooks, each held by one
// requester (an address of its own) at a time, excluding each other:
// - the UI and movie hook pauses and resumes every sound slot of the host;
// - the overlay hook also pauses the current music sequence and holds the speech runtime.
// A hook is taken by its first pause call and given back when its resume completes; a
// release forces either back from any state. Every resume re-arms the sounds: each slot's
// cached level goes to -1 so the next update re-applies it, and every active emitter of the
// sound world gets its restart latch, under the world's spin flag (16 while another thread
// holds it; never a wait).
//
// Engine thread only. Codes: 22 bad arguments, 1 off the owner thread, 16 busy or another
// requester, 120 a sound world without its trigger table at a resume or release (no world at
// all, as in the front end, has no triggers to restart), else a latched error.
#pragma once

#include <stdint.h>

#include "audio/game/speech/speech_runtime.h"
#include "host/common/results.h"

struct SoundSystem;

enum : uint32_t {
  SOUND_PAUSE_COMMAND_TARGET = 0x11000002u,  // the music's loop command the overlay sends
};

// The overlay words that are zeroed whenever a pause, resume or release completes.
struct SoundOverlayBlock {
  uint32_t state;  // pause 1, 10, 2, 3; resume 1, 2, 3, 30, 4, 5, 6, 7
  uint32_t mode;   // 1 pause, 0 resume
  uint32_t release_state;  // 0..10
  uint32_t waiting;
  int32_t error;
  int32_t second_error;
  void* cue_slot;  // the music sequence current when the step began
  StepResult release_result;
  uint32_t release_mode;   // the interrupted step's mode, kept for the speech release
  uint32_t release_from;   // the interrupted step's state
};

struct SoundPauseHooks {
  uint8_t sounds_paused;
  // The UI and movie hook.
  const void* pause_requester;
  uint32_t pause_state;  // 0 idle, 1 switching, 2 switched
  uint32_t pause_mode;   // 1 pause, 0 resume
  uint32_t pause_release_phase;  // 0, 10 resuming the host, 1 re-arming
  int32_t pause_error;
  int32_t pause_second_error;
  StepResult pause_release_result;
  // The overlay hook.
  const void* overlay_requester;
  SoundOverlayBlock overlay;
  uint8_t overlay_paused;  // the music sequence is paused by this hook
  uint8_t speech_held;     // set by the race-music hand-over
  SpeechHandle speech_hold;
};

// The StepResult forms fill {done, error, second error, flag}; the flag is set while the
// step waits without an error.
int sound_pause_set(SoundSystem* system, const void* requester, int32_t pause, int32_t* owned, StepResult* out);
int sound_pause_release(SoundSystem* system, const void* requester, StepResult* out);
int sound_pause_release_own(SoundSystem* system, StepResult* out);
int sound_overlay_pause(SoundSystem* system, const void* requester, int32_t pause, int32_t* owned,
                        StepResult* out);
// With the system as requester; *done only.
int sound_overlay_pause_own(SoundSystem* system, int32_t pause, int32_t* done);
int sound_overlay_pause_step(SoundSystem* system, int32_t pause, int32_t* done);
int sound_overlay_release(SoundSystem* system, const void* requester, StepResult* out);
int sound_overlay_release_own(SoundSystem* system, StepResult* out);
int sound_overlay_release_step(SoundSystem* system, StepResult* out);

// The re-arm alone: the slots only without a sound world, 120 for a world without its trigger
// table, 16 while the spin flag is held.
int sound_pause_rearm(SoundSystem* system);
// 1 while either hook is held, switching or releasing.
int sound_pause_busy(const SoundSystem* system);
