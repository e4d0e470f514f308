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
  MusicRandomChange script_change;  // the course script's playlist step
};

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
// Clears a change record (the owner's end of it).
void music_random_change_clear(MusicRandomChange* change);

// Takes the SoundEngine lock and keeps it (0) while no looping gameplay sound is held;
// otherwise releases it and answers 129 (or the unlock's code). 22 unlinked, 1 off the
// engine thread, 16 not usable.
int game_sound_lock_idle(SoundSystem* system);
// Releases the lock game_sound_lock_idle kept: 22 unlinked, else the unlock's code.
int game_sound_lock_release(SoundSystem* system);
