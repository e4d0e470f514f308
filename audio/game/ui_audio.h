// Front-end audio: the menus' sound events, the menu music themes and cues of the radio
// screens, the music mode of the audio options with its song statistics, the sound of the
// transition from the course select screen into a course, and the suspend and stop of all
// front-end audio before gameplay music takes over (or when the sound system retires).
//
// Second calling style: 1 done, 0 with the error out; the suspend, stop and release return a
// status and fill a StepResult. The UI sound events may be asked from any thread (they run
// on the engine thread through the draw context and wait); everything else refuses off the
// engine thread (1, or 16).
#pragma once

#include <stdint.h>

#include "audio/engine/bank/sound_timer.h"
#include "audio/game/game_cue.h"
#include "host/common/results.h"

struct GameRenderer;
struct MusicPlayer;
struct SoundMusic;
struct SoundSystem;

enum : uint32_t {
  UI_SOUND_EVENTS = 16,
  UI_MUSIC_THEMES = 10,
  UI_SOUND_BANK_SLOT = 0,
  UI_SOUND_GAIN_BUS = 5,
  UI_TIMER_SLOTS = 3,
  UI_SEQUENCE_TARGET = 0x11000002u,
  UI_MUSIC_TARGET = 0x11000001u,
  UI_SONG_CATEGORIES = 5,
};

// The loading picture's sound as the transition loads and unloads it.
struct UiLoadingPicture {
  int32_t picture;
  int32_t handle;
  uint8_t loaded;
  uint8_t busy;  // the picture reports a load or unload of its own under way
};

struct UiSoundEvents {
  SoundMusic* music;
  SoundSystem* system;
  GameRenderer* renderer;
  int32_t requested_theme;
  int32_t theme_cue;
  uint32_t theme_pending;
  uint32_t mode_step;  // 0 idle, 1 statistics done, 2 applying the link
  uint32_t mode_value;
  uint8_t mode_link;
  int32_t theme_error;
  int32_t reserved_handle;  // -1
  uint8_t transition_held;
  uint8_t pause_owned;
  uint8_t resume_owned;
  uint32_t transition_begin_step;  // 1..7
  uint32_t transition_end_step;    // 0..2
  uint8_t transition_active;
  uint8_t music_kept;
  uint8_t force_release;
  const void* transition_requester;
  int32_t transition_errors[2];
  UiLoadingPicture loading;
  SoundTimerFn timer_callbacks[UI_TIMER_SLOTS];
  CueSlot frontend_cue;
  MusicPlayer* frontend_player;
  uint32_t frontend_player_pending;
  uint32_t cue_stop_step;
  uint32_t cue_finish_pending;
  uint32_t stop_step;  // 0, 6, 1..5
  uint32_t bank_unload_pending;
  uint32_t sequencer_sub_step;  // 0..2
  uint32_t callback_cursor;
  uint32_t stopping;
  uint32_t music_stopped;
  uint32_t suspend_flag;
  uint32_t release_flag;
  int32_t stop_latched_error;
  int32_t stop_second_error;
  int32_t suspend_second_error;
  int32_t release_second_error;
  int32_t suspend_first_error;
  int32_t release_first_error;
  int32_t stop_first_error;
  const void* suspend_requester;
  const void* release_requester;
  // The sound system's words the front end keeps here (the music block's enabled byte and
  // current cue are the system's music words, GameMusicState).
  uint64_t radio_mask;
  int32_t ui_sound_error;   // latched by a failed menu sound, cleared by the front-end start
  uint32_t request_calling;  // the current music request is inside its own suspend or stop
  void* pending_links[2];
};

// Called by the sound system's creation: links and the reserved handle.
void ui_audio_init(UiSoundEvents* ui, SoundSystem* system);

int ui_sound_play(UiSoundEvents* ui, uint32_t event, int32_t* error);
int ui_sound_play_default(UiSoundEvents* ui, int32_t* error);
// The instrument of an event (-1 none).
int32_t ui_sound_instrument(uint32_t event);
// The owner-thread play of an instrument on bank slot 0 under mix bus 5: a status.
int ui_sound_play_owner(UiSoundEvents* ui, uint32_t instrument);

// The cue of a theme (the current cue decides theme 0).
int32_t ui_music_theme_cue(uint32_t theme, int32_t current_cue);
int ui_music_play_theme(UiSoundEvents* ui, int32_t theme, int32_t* error);
int ui_music_cue(UiSoundEvents* ui, int32_t cue, int32_t* started, int32_t* error);
int ui_music_track_cue(UiSoundEvents* ui, int32_t track, int32_t* started, int32_t* error);
int ui_music_allowed(UiSoundEvents* ui, int32_t* error);
int ui_frontend_only(UiSoundEvents* ui, int32_t* error);
int ui_transition_flag_clear(UiSoundEvents* ui, int32_t* error);
int ui_transition_idle(UiSoundEvents* ui, int32_t* error);
int ui_audio_transition_begin(UiSoundEvents* ui, const void* requester, int32_t* error);
int ui_audio_transition_end(UiSoundEvents* ui, const void* requester, StepResult* out);
int ui_music_mode_set(UiSoundEvents* ui, uint32_t mode, uint32_t link, int32_t* done, int32_t* error);
void ui_song_stats_update(SoundSystem* system, uint64_t mask);
int ui_radio_mask_set(UiSoundEvents* ui, uint64_t mask, int32_t* error);
// 0 when the suspend and release may run, else 16 (22 unlinked).
int ui_audio_check(UiSoundEvents* ui);
int ui_audio_cue_stop(UiSoundEvents* ui, int32_t* done);
int ui_audio_stop_step(UiSoundEvents* ui, int32_t* error, int32_t* done);
int ui_audio_suspend(UiSoundEvents* ui, const void* requester, int32_t* flag, StepResult* out);
int ui_audio_release(UiSoundEvents* ui, const void* requester, int32_t* flag, StepResult* out);
int ui_audio_stop(UiSoundEvents* ui, const void* requester, StepResult* out);
// The front-end sound start's clear of the menu sound latch.
void ui_sound_error_clear(UiSoundEvents* ui);
