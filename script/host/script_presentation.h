// Command presentation: a command slot whose head command is ready becomes a presentation
// that hides the HUD, plays a script master in a visible slot or a movie on the game
// module, covers its start and end with screen fades, moves the overlay layer, can be
// paused and skipped, and at its end gives back the HUD, the view, the overlay layer and
// the hold on the game sound exactly once. Engine thread only; the active slot and hold
// value are changed with atomic exchange.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "script/host/script_host.h"

struct AudioServices;
struct GameplayContext;
struct ScreenFadeProcess;

// What a presentation reaches above its folder, filled by the program; the stand-ins
// answer 129.
struct ScriptPresentationOps {
  void* context;
  // The gameplay presentation state: on or off, and its mode name (null: none); 120 when
  // the record is missing.
  int (*active_set)(void* context, GameplayContext* gameplay, int32_t on);
  int (*mode_set)(void* context, GameplayContext* gameplay, const char* mode);
  // The overlay render layer.
  int (*overlay_restore_view)(void* context, GameplayContext* gameplay);
  int (*overlay_transition_in)(void* context, GameplayContext* gameplay, float seconds);
  int (*overlay_transition_out)(void* context, GameplayContext* gameplay, float seconds);
  int (*overlay_pause)(void* context, GameplayContext* gameplay, int32_t on);
  // The "hud" screen: *present 1 when the UI manager holds it; the message 0 hide, 1 show
  // (129 without a message handler).
  int (*hud_present)(void* context, GameplayContext* gameplay, int32_t* present);
  int (*hud_message)(void* context, GameplayContext* gameplay, int32_t value);
  // The fade process of the gameplay context and the player view's random source; 120
  // when missing.
  int (*fade_get)(void* context, GameplayContext* gameplay, ScreenFadeProcess** fade, GameRandom** random);
  // The game sound: the script sound's held mark, the end-of-presentation request (kind
  // 19) and the quiesce; the last two 0 once done, 16 meanwhile.
  int (*sound_held)(void* context, AudioServices* sound, int32_t* held);
  int (*sound_held_clear)(void* context, AudioServices* sound);
  int (*sound_end_request)(void* context, AudioServices* sound);
  int (*sound_quiesce)(void* context, AudioServices* sound);
  // The game module's movie: show (16 while busy with it), update, finished, pause and
  // immediate stop.
  int (*movie_show)(void* context, GameplayContext* gameplay);
  int (*movie_update)(void* context, GameplayContext* gameplay);
  int (*movie_finished)(void* context, GameplayContext* gameplay, int32_t* finished);
  int (*movie_pause)(void* context, GameplayContext* gameplay, int32_t on);
  int (*movie_stop_now)(void* context, GameplayContext* gameplay);
  // The skip input of human rider number human: 120 without an input binding with a
  // mapped state; *down 1 when the binding is live and input action 111 is down.
  int (*skip_down)(void* context, RaceSession* session, uint32_t human, int32_t* down);
};

const ScriptPresentationOps* script_presentation_ops(void);
// Installs a table (null: the stand-ins); returns the one it replaces.
const ScriptPresentationOps* script_presentation_ops_install(const ScriptPresentationOps* table);
const ScriptPresentationOps* script_presentation_ops_unbuilt(void);

// Passes "TRANSP" (on) or no mode (off) to the presentation state when node plays the
// active slot's head command and its master asks for transparency; 120 without the
// record or a ready gameplay link.
int script_host_node_transp_set(ScriptHost* host, const ScriptObjectNode* node, int32_t on);
// Sends value 0 (hide) or 1 (show) to the "hud" screen.
int script_host_hud_signal(GameplayContext* gameplay, int32_t value);

// Starts or continues the presentation of slot 0 or 1's ready head command; *movie_wait 1
// when the movie show had to wait for the game module.
int script_host_player_command_start(ScriptHost* host, uint32_t slot, int32_t fade, int32_t bind,
                                     ScriptFrameContext* frame, int32_t* movie_wait);
// The per-frame step of slot 0..3's presentation, inside a host update.
int script_host_slot_frame(ScriptHost* host, uint32_t slot);
// The end fade of slot 0 or 1's head command (*fade_started 1 when it started a fade) and
// the advance to the skip target, as the per-frame step runs them.
int script_host_slot_end_fade(ScriptHost* host, uint32_t slot, int32_t* fade_started);
int script_host_slot_advance(ScriptHost* host, uint32_t slot);
// Skips to the next command of slot 0 or 1 (the skip input).
int script_host_player_skip(ScriptHost* host, uint32_t slot);
// Pauses (on) or resumes a presentation: exclusive is the one waiting pause, otherwise the
// pauses are counted and only the first and last change anything.
int script_host_player_pause(ScriptHost* host, uint32_t slot, int32_t on, int32_t exclusive);
// Resumable: finishes a pause toggle and releases the waiting pause.
int script_host_slot_unpause(ScriptHost* host, uint32_t slot, StepResult* result);
// The end sequence of slot 0..3 for owner: resumable, 16 while another owner holds the
// slot or its end. It gives back the overlay view (restore), the HUD, the commands and,
// for slots 0 and 1 with release, the sound hold; each of them once.
int script_host_slot_end(ScriptHost* host, uint32_t slot, void* owner, int32_t restore, int32_t release,
                         int* still_owned, StepResult* result);
// Done at once when owner is not the slot's end owner.
int script_host_slot_end_continue(ScriptHost* host, uint32_t slot, void* owner, StepResult* result);
int script_host_slot_end_self(ScriptHost* host, uint32_t slot, int32_t restore);
// Releases the presentation's hold on the game sound: with force (result reported) or
// tried (errors latched into the host).
int script_host_sound_release(ScriptHost* host, StepResult* result);
int script_host_sound_release_try(ScriptHost* host);
// Resumable: every slot run to idle and the sound released; clears the host error.
int script_host_slots_reset(ScriptHost* host, StepResult* result);
// Steps the node of visible slot once and restarts the view rows whose member runs its
// requests.
int script_host_slot_restart_notify(ScriptHost* host, uint32_t visible);
// Steps 4..8 of the host update: the sound release or the slots' frames, the visible
// frame, the movie, the handler set, the skip input and the HUD flag.
int script_host_presentations_update(ScriptHost* host);
// For the slots' run machine: the game sound quiesced for a sound release (0 done, 16
// meanwhile) and the presentation state switched off.
int script_presentation_sound_quiesce(ScriptHost* host);
int script_presentation_state_off(ScriptHost* host);
