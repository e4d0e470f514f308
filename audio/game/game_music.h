// Gameplay music: which track of the music catalogue plays. The playlist of the current
// music mode enables a set of tracks; the course's category narrows it; a random change
// walks from a random start to the next enabled track of that category. Also the idle test
// that other sound code passes before it touches the engine under its lock.
//
// Engine thread only. Codes: 22 bad arguments, 1 off the engine thread, 16 busy or not the
// usable live record, 114 no track qualifies, 120 missing data or a playlist length that
// does not fit the catalogue, 19 no game module.
#pragma once

#include <stdint.h>

struct AudioServices;
struct SoundSystem;

enum : int32_t {
  MUSIC_TRACK_NONE = -1,
  MUSIC_TRACKS_MAX = 64,
  MUSIC_CATEGORY_COUNT = 5,
  MUSIC_RANDOM_STEPS = 10,  // a draw gives 1..11 steps
  MUSIC_DRAW_MASK = 0x7FFF,
  MUSIC_BYTE_NONE = 23,
};

// One requester's random change of track (phases 0..3); cleared when done.
struct MusicRandomChange {
  uint32_t phase;
  uint32_t steps_left;
  int32_t saved_track;
  int32_t error;  // latched
};

// One requester's music mode or playlist change.
struct MusicModeChange {
  uint32_t phase;
  uint32_t kind;  // 1 music mode, 2 playlist mask
  uint32_t request_started;
  uint32_t quiet;
  int32_t error;
  int32_t second_error;
  uint32_t mode;
  uint64_t mask;
};

// The level music block's song change and its delayed start.
struct LevelMusicBlock {
  MusicRandomChange random_change;  // also the requester identity of the block's requests
  uint32_t change_phase;            // 0..3 of the song change
  uint32_t active;                  // a level music start is running
  int32_t start_phase;
  uint32_t finishing;
  uint32_t finish_phase;
  uint32_t theme;  // for the request, 0 none
  uint32_t clear_override;
  int32_t mode_value;  // the start kind the start began with
  uint32_t request_started;
  int32_t error;         // the start's, latched
  int32_t change_error;  // latched
  int32_t start_kind;    // written by the delayed callback (3 for a song change)
  uint32_t quiet;        // the start's music request reported quiet
  int32_t finish_second;  // the end's second error so far
};

// The delayed start's timer payload.
struct LevelMusicPayload {
  int32_t kind;
  int32_t force;  // exactly 1: start even while a music segment is current
  int32_t spare[2];
};
static_assert(sizeof(LevelMusicPayload) == 16, "the payload fills the timer entry's");

// A mix group's ramp of the group buses' levels, one step a 60 Hz frame.
struct MixGroupRamp {
  float target[11];
  float step[11];
  uint8_t ramping[11];
  uint8_t active;
};

// The music cue director's words: the last region cue pair, the toggle cue and its owner.
struct MusicCueDirector {
  int32_t region_kind;
  int32_t region_cue;
  int32_t cue_error;    // latched failure of the region cue handler
  int32_t special_cue;  // -1 none, 11 finish, 13..17 special regions, 18 results
  int32_t cue_speech_value;
  int32_t toggle_cue;  // 0 none; its stop cue is toggle_cue + 1
  int32_t toggle_confirmed;
  int32_t toggle_owner;     // index of the owning rider in the race session, -1 none
  uint8_t toggle_block[2];  // set by other code: no new toggle cue meanwhile
  uint8_t finish_armed;
};

struct Rider;

// The director's sequences: the results and finish cues, the cue switch of cue 13, the
// cancel and the stop. Each block is cleared when it completes and by the cancel.
struct MusicCueSequences {
  uint32_t results_phase;  // 0..7
  uint32_t results_from_timer;
  uint32_t results_retry;  // the last call stopped for lack of progress, not an error
  int32_t results_error;
  Rider* results_rider;
  MusicRandomChange results_change;
  uint32_t finish_phase;  // 0..4
  uint32_t finish_results_after;
  uint32_t finish_short_event;
  int32_t finish_error;
  Rider* finish_rider;
  uint32_t switch_pending;
  int32_t switch_spare;
  Rider* switch_rider;
  uint32_t cancel_running;
  int32_t cancel_error;
  int32_t results_timers;  // poll timers scheduled; -1 full
  int32_t music_error;     // the director's first failure, latched
  uint32_t stop_phase;     // 0..3
};

// The selection words of the sound system. Lives zero-filled inside the record; the first
// use sets the words that stand for none.
struct GameMusicState {
  uint32_t ready;
  int32_t current_track;  // -1 after a failed title lookup
  int32_t last_track;     // the track that last started as level music, -1 none
  int32_t music_last_cue; // -1 none
  uint8_t music_plays;
  uint8_t level_music_wanted;
  int32_t music_byte_override;  // 23 none
  int32_t theme_id;             // the current player's theme: 1..4, 101..103, 201, 301, 401; -1 none
  uint8_t speed_loop_previous;  // the speed loop played in the previous frame
  MusicRandomChange script_change;  // the course script's playlist step
  LevelMusicBlock level;
  MixGroupRamp ramp;
  MusicCueDirector cues;
  MusicCueSequences seq;
  uint8_t ambient_playing;  // the ambient music plays (the front-end sound start reads it)
  uint8_t ambient_marker;   // the current player plays an ambient theme
  // The character tune has just finished: music may start during a replay. Set by the
  // character tune's block, which stands here until it exists.
  uint8_t char_tune_done;
  int32_t announced_value;  // the announcement value of the track that last started
};

// Sets the state's none words (no track, no cue, no override, no theme) unless they are
// already set; nothing for null.
void game_music_words_init(SoundSystem* system);
// The state of a record (its none words set on first use); null for null.
GameMusicState* game_music_state(SoundSystem* system);

// song_mask, playlist_song_count and category_counts from a mask over the ADDTOFE tracks.
void music_song_stats_update(SoundSystem* system, uint64_t mask);
// 0..4 from the current game module's event number and course index: 19 without module,
// 120 without game data section 0 or event mode.
int course_music_category(SoundSystem* system, int32_t* out);
// Moves current_track to the next enabled track (of the category when filtered): 114 when
// the catalogue is empty or beyond 64 tracks, or after track_count steps without a match.
int music_track_next(SoundSystem* system, int32_t filter, int32_t category);
// Resumable random change on the caller's record; *done 1 when it has ended (the record is
// cleared). The record's latched error is returned until it is cleared.
int music_random_change(SoundSystem* system, MusicRandomChange* change, int32_t* done);
// The music mode change (kind 1) and the playlist change (kind 2), resumable on the caller's
// record; *done 1 when over (the record cleared). A change to the mode in force is done at
// once. 22, 1 and 16 as the random change; 16 for a record busy with another kind, mode or
// mask; 120 for a front-end track count beyond 64 or the catalogue, missing options or
// game module. The restart of the playing music goes through the music request, which is
// not built yet: a change that needs one answers 129 (latched).
int music_mode_change(SoundSystem* system, MusicModeChange* change, uint32_t mode, int32_t* done);
int music_playlist_set(SoundSystem* system, MusicModeChange* change, uint64_t mask, int32_t* done);
// Clears a change record (the owner's end of it).
void music_random_change_clear(MusicRandomChange* change);

// Takes the SoundEngine lock and keeps it (0) while no looping gameplay sound is held (the
// speed loop being started or faded, a held cue, the menu music);
// otherwise releases it and answers 129 (or the unlock's code). 22 unlinked, 1 off the
// engine thread, 16 not usable.
int game_sound_lock_idle(SoundSystem* system);
// Releases the lock game_sound_lock_idle kept: 22 unlinked, else the unlock's code.
int game_sound_lock_release(SoundSystem* system);

// ---- level music and music cues --------------------------------------------------------------

enum : int32_t {
  MUSIC_CUE_NOTHING = 20,
  MUSIC_CUE_SONG_FIRST = 21,
  MUSIC_CUE_SONG_LAST = 25,
  MUSIC_SONG_FADE_MS = 1000,
  MUSIC_SONG_RESTART_MS = 3000,
  MUSIC_SONG_RESTART_KIND = 3,
};

struct SoundTimerEntry;
struct SoundTimerResult;
struct StepResult;

// A cue of the course script: 20 nothing, 21..25 a song change (random track, fade, the
// delayed restart), any other to the player. 22 unlinked, 1 off the engine thread, 16 not
// usable or (song change) while the block's end, a start or a music request runs; the song
// change's latched error; the player's error (5 without one).
int game_music_cue(SoundSystem* system, int32_t cue);
// Puts level_music_timer with {kind, force} into the timer table; *scheduled 1 when an entry
// was free.
int level_music_schedule(SoundSystem* system, int32_t delay_ms, int32_t kind, int32_t force, int32_t* scheduled);
// The delayed start (argument: the sound system). Waits while a music segment is current
// unless forced; then asks for the level music with the payload's kind.
void level_music_timer(SoundTimerResult* result, void* system, SoundTimerEntry* entry);
// Cancels every entry of level_music_timer for this system.
int level_music_timer_cancel(SoundSystem* system, int32_t* done);
// "LEVEL_MUSIC_TIMER_FAILURE" lines past the cap: the one-line report, and the test hook.
void level_music_timer_failures_report(void);
void level_music_timer_failures_reset(void);

// The theme a course music byte picks: 3 above 21 or negative, 1 for the bits of 0x64923,
// 2 for those of 0x18924C, else 3.
uint32_t music_theme_of_byte(int32_t b);
// Resumable start of the level music that the delayed callback asked for; *done 1 when
// over. 22 unlinked, 1 off the engine thread, 16 not usable, finishing, or while a music
// request or a song change runs; 129 while a gameplay cue is held. The music request that
// plays the chosen theme is not built yet: a start that reaches it answers 129 (latched).
int level_music_start(SoundSystem* system, int32_t* done);
// Resumable end of the block: the delayed starts cancelled, the block cleared. Always
// completes; its failures are in the result.
int level_music_finish(SoundSystem* system, StepResult* out);

// Sends a cue to the player: 120 without game module; 0 accepted, 16 not accepted, else the
// player's error (5 without one). With remember an accepted cue becomes music_last_cue and
// the last cue is not sent again. Cues 10, 11 and 18 without a theme end the music: cue 8
// first when the speed loop played in the previous frame.
int music_cue_send(SoundSystem* system, int32_t cue, int32_t remember);

// ---- mix groups ------------------------------------------------------------------------------

enum : int32_t {
  MIX_GROUP_LAST = 24,
  MIX_GROUP_RAMP_HZ = 60,
};

// Applies mix.inf group 0..24 to the nine group buses (1, 2, 3, 4, 6, 7, 8, 9, 10): a given
// level / 100, else the bus's current group level. A TIME above 0 ramps over that many
// seconds; 0 or less applies at once. A negative index counts as 0; the index in force
// does nothing; an index above 24 is stored and fails with 34. 22 unlinked, 1 off the
// engine thread, else the mix buses' error.
int sound_mix_group_apply(SoundSystem* system, int32_t index);
// One frame of a running group ramp: each ramping bus steps towards its target and stops
// on it. Nothing while none runs.
int sound_mix_group_ramp_step(SoundSystem* system);

// ---- the music cue director ------------------------------------------------------------------

struct Rider;
struct StepResult;

// A course region's music instruction: kind -1 leave, 0 plain cue, 1 toggle start, 2 toggle
// keep.
struct MusicCuePair {
  int32_t kind;
  int32_t cue;
};

// The rider gameplay music and speech follow: 120 without game module, gameplay context or
// race session, else the pick's code.
int sound_focus_rider_get(SoundSystem* system, Rider** out);
// The toggle cues of kind 1 (start) and 2 (keep) for a rider; the release by its owner.
int music_toggle_cue(SoundSystem* system, Rider* rider, int32_t kind, int32_t cue);
int music_toggle_release(SoundSystem* system, Rider* rider, int32_t* released);
// A region's cue pair for a rider (music modes other than 2). Cue 0 of kind 0 starts the
// race music (a music request of kind 2 for the requester) while no music plays.
int music_region_cue(SoundSystem* system, Rider* rider, const MusicCuePair* pair, const void* requester,
                     int32_t* is_current, StepResult* result, int32_t* done);
// The same in the ambient music mode: cues 31 and 32 ask for the ambient region music
// (kind 6, variant 1 or 2) unless its theme already plays; 33 and leaving do nothing.
int music_region_cue_ambient(SoundSystem* system, Rider* rider, const MusicCuePair* pair, const void* requester,
                             int32_t* is_current, StepResult* result, int32_t* done);
// The special region cues 13..17 (speech triggers; cue 13 switches the music). *done 1 when over.
int music_special_cue(SoundSystem* system, Rider* rider, int32_t cue, int32_t* done);
// The finish line's cue sequence; *done 1 when over.
int music_finish_cue(SoundSystem* system, Rider* rider, int32_t* done);
// The results cue sequence; *finished 1 when it ran to its end (a poll timer waits while the
// results speaker speaks, done but not finished).
int music_results_cue(SoundSystem* system, int32_t from_timer, int32_t* done, int32_t* finished);
// The 100 ms poll of a results cue that waited (argument: the sound system).
void music_results_poll_callback(SoundTimerResult* result, void* system, SoundTimerEntry* entry);
// Cancels the poll timers and clears the sequences; *done 1 when over, *first the first
// latched error of the director.
int music_cue_cancel(SoundSystem* system, int32_t* first, int32_t* done);
// *idle 1 when no sequence, timer callback or announcement runs; latched errors first.
int music_cues_idle(SoundSystem* system, int32_t* idle);
// The level music timers, the announcement timers and the cue sequences cancelled; 16 unless
// idle. *done 1 when over.
int music_cues_stop(SoundSystem* system, int32_t* done);

// The region's mix group when the rider is the sound focus rider and the word names one.
int music_region_mix_apply(SoundSystem* system, Rider* rider, int32_t mix_word);
