/*
 * Chooses gameplay tracks by moving a cyclic cursor, current_track, over the catalogue until it
 * meets a track enabled in song_mask and, when filtered, fitting the course's category.
 * music_song_stats_update derives that mask and the category counts from a playlist, so it must
 * run before a walk can succeed. Mode and playlist changes rebuild them, then decide whether the
 * playing music needs a restart through music_request_poll_block. Random, mode and playlist
 * changes keep their phase and latched error in the caller's record, which must be passed again
 * with the same arguments until done is 1.
 */
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"

#include "audio/engine/mix_buses.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "host/common/status.h"

namespace {

// The refusals every selection entry shares.
int music_gate(SoundSystem* s) {
  if (!s || !s->services || !s->services->owner_context) return ZARN_EINVAL;
  // The thread test precedes sound_system_usable, so a call off the owner thread is refused before
  // the record's state is examined.
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  return ZARN_OK;
}

uint64_t track_count(const SoundSystem* s) { return s->music.library.song_count; }

}  // namespace

void game_music_words_init(SoundSystem* s) {
  if (!s) return;
  GameMusicState* m = &s->music_state;
  // Zero is a valid track index, so a zero-filled record needs its none words set once; ready
  // keeps later calls from wiping the current selection.
  if (!m->ready) {
    m->current_track = MUSIC_TRACK_NONE;
    m->last_track = MUSIC_TRACK_NONE;
    m->music_last_cue = -1;
    m->music_byte_override = MUSIC_BYTE_NONE;
    m->theme_id = -1;
    m->cues.special_cue = -1;
    m->cues.toggle_owner = -1;
    m->ready = 1;
  }
}

GameMusicState* game_music_state(SoundSystem* s) {
  if (!s) return nullptr;
  game_music_words_init(s);
  return &s->music_state;
}

void music_song_stats_update(SoundSystem* s, uint64_t mask) {
  if (!s) return;
  SoundConfig& c = s->config;
  c.song_mask = 0;
  c.playlist_song_count = 0;
  for (uint32_t& n : c.category_counts) n = 0;
  const MusicLibrary& lib = s->music.library;
  // Playlist masks address the ADDTOFE tracks only; a count past the table reads nothing more.
  uint32_t n = lib.frontend_song_count;
  if (n > MUSIC_SONGS_MAX) n = MUSIC_SONGS_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t bit = 1ull << i;
    if (!(mask & bit)) continue;
    c.song_mask |= bit;
    ++c.playlist_song_count;
    // A song can belong to several categories and counts in each, so these counts may add up to
    // more than playlist_song_count.
    for (uint32_t k = 0; k < MUSIC_CATEGORY_COUNT; ++k)
      if (lib.songs[i].category[k]) ++c.category_counts[k];
  }
}

int course_music_category(SoundSystem* s, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!s || !s->services) return ZARN_EINVAL;
  GameModule* module = game_module_current_get();
  if (!module) return ZARN_ENODEV;
  int32_t present = 0;
  GameDataService* gd = s->services->game_data;
  if (!gd) return ZARN_ENODATA;
  int rc = game_data_has_section(gd, 0, &present);
  if (rc != 0) return rc;
  if (!present || !module->event_mode) return ZARN_ENODATA;
  const int32_t m = module->event_mode->event_number;
  const uint32_t c = module->event_mode->course_index;
  // The order of the tests decides overlaps. Event 10 on course 3 gives 0 because the course test
  // comes first; event 10 on course 12 gives 1, while event 2 on course 12 gives 3.
  if (m >= 6 && m <= 8) *out = 0;
  else if (c < 5) *out = 0;
  else if ((m >= 9 && m <= 11) || c <= 7) *out = 1;
  else if (c <= 10) *out = 2;
  else if (c <= 13) *out = 3;
  else *out = 4;
  return ZARN_OK;
}

int music_track_next(SoundSystem* s, int32_t filter, int32_t category) {
  if (!s) return ZARN_EINVAL;
  if (filter && (category < 0 || category >= MUSIC_CATEGORY_COUNT)) return ZARN_EINVAL;
  GameMusicState* m = game_music_state(s);
  const uint64_t count = track_count(s);
  if (count == 0 || count > MUSIC_TRACKS_MAX) return ZARN_ELOOP;
  const SoundConfig& c = s->config;
  const MusicLibrary& lib = s->music.library;
  // An empty category would leave nothing to play: every enabled track passes then.
  const bool any = !filter || c.category_counts[category] == 0;
  // From a start inside the catalogue, count steps end on the starting track itself. A lone
  // enabled track is therefore found again and returned as success, and a failed walk leaves the
  // cursor where it was.
  for (uint64_t step = 0; step < count; ++step) {
    const int64_t next = (int64_t)m->current_track + 1;
    // With 10 tracks, 9 wraps to 0 and -1 (no track) also leads to 0. A cursor below -1 or past
    // the end restarts at 0.
    m->current_track = next < (int64_t)count && m->current_track >= -1 ? (int32_t)next : 0;
    const uint32_t i = (uint32_t)m->current_track;
    // The count check above keeps i below 64, which this shift needs.
    if (!(c.song_mask & (1ull << i))) continue;
    if (any || lib.songs[i].category[category]) return ZARN_OK;
  }
  return ZARN_ELOOP;
}

void music_random_change_clear(MusicRandomChange* change) {
  if (change) *change = {};
}

int music_random_change(SoundSystem* s, MusicRandomChange* r, int32_t* done) {
  if (done) *done = 0;
  if (!s || !r || !done) return ZARN_EINVAL;
  int rc = music_gate(s);
  if (rc != 0) return rc;
  GameRandom* random = s->services->random;
  if (!random) return ZARN_EINVAL;
  if (r->error) return r->error;
  GameMusicState* m = game_music_state(s);
  const uint64_t frontend = s->music.library.frontend_song_count;
  if (r->phase == 0) {
    r->saved_track = m->last_track;
    const uint64_t draw = random_next(random) & MUSIC_DRAW_MASK;
    // Scales the draw to a starting position: with 20 front-end songs, a draw of 16383 gives
    // 327660 / 32767 = 9. The walk always moves on at least one step from here.
    m->current_track = (int32_t)(draw * frontend / MUSIC_DRAW_MASK);
    r->phase = 1;
  }
  if (r->phase == 1) {
    const uint32_t draw = random_next(random) & MUSIC_DRAW_MASK;
    r->steps_left = draw * MUSIC_RANDOM_STEPS / MUSIC_DRAW_MASK + 1;
    r->phase = 2;
  }
  if (r->phase == 2) {
    // Each step lands on an enabled track of the course's category, so the steps count qualifying
    // tracks, not catalogue entries.
    while (r->steps_left > 0) {
      int32_t category = 0;
      rc = course_music_category(s, &category);
      if (rc == 0) rc = music_track_next(s, 1, category);
      if (rc != 0) return r->error = rc;
      --r->steps_left;
    }
    r->phase = 3;
  }
  // Avoids repeating the track that last started as level music by taking one more step.
  if (m->current_track == r->saved_track) {
    int32_t category = 0;
    rc = course_music_category(s, &category);
    if (rc == 0) rc = music_track_next(s, 1, category);
    // If the category holds only that track, the filtered step returns to it, so the filter is
    // dropped. It still repeats when it is the only enabled track.
    if (rc == 0 && m->current_track == r->saved_track) rc = music_track_next(s, 0, 0);
    if (rc != 0) return r->error = rc;
  }
  music_random_change_clear(r);
  *done = 1;
  return ZARN_OK;
}

// ---- the idle lock ---------------------------------------------------------------------------

namespace {

bool cue_held(const CueSlot& c) { return c.hold_count > 0 || c.stop_pending != 0; }

}  // namespace

int game_sound_lock_idle(SoundSystem* s) {
  int rc = music_gate(s);
  if (rc != 0) return rc;
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return ZARN_EINVAL;
  rc = sound_engine_lock(engine);
  // From here the lock is held; the success return keeps it, and the caller must then call
  // game_sound_lock_release.
  if (rc != 0) return rc;
  // A looping sound still held would be cut off by whatever the caller does under the lock.
  const bool held = s->gameplay.speed_loop_active != 0 || cue_held(s->main_cue) || cue_held(s->timed_cue) ||
                    s->cues.loop_held != 0 || s->menu_music_handle >= 0;
  if (!held) return ZARN_OK;
  rc = sound_engine_unlock(engine);
  return rc != 0 ? rc : ZARN_ENOTSUP;
}

int game_sound_lock_release(SoundSystem* s) {
  if (!s || !s->host_owner.engine) return ZARN_EINVAL;
  return sound_engine_unlock(s->host_owner.engine);
}

// ---- mode and playlist changes ---------------------------------------------------------------

namespace {

int change_error(const MusicModeChange* c) { return c->error ? c->error : c->second_error; }

int recount(SoundSystem* s, uint64_t mask) {
  const uint64_t frontend = s->music.library.frontend_song_count;
  // Checked before the statistics are touched, so a refusal leaves the previous mask and counts in
  // force.
  if (frontend > MUSIC_TRACKS_MAX || frontend > s->music.library.song_count) return ZARN_ENODATA;
  music_song_stats_update(s, mask);
  return ZARN_OK;
}

bool theme_is_peak(int32_t t) { return t >= 1 && t <= 3; }
bool theme_is_ambient(int32_t t) { return t >= 101 && t <= 103; }

// The playing track has left the radio playlist (or plays the front end's music).
bool off_playlist(SoundSystem* s, const GameMusicState* m) {
  // Themes 1 to 3 never count as off the playlist, whatever track is current.
  if (theme_is_peak(m->theme_id)) return false;
  const int32_t track = m->current_track;
  // The range tests come first because they guard the shift. Theme 301 counts as off even when its
  // track is enabled.
  return track >= MUSIC_TRACKS_MAX || track < 0 || !(s->config.song_mask & (1ull << track)) ||
         m->theme_id == 301;
}

int latch(MusicModeChange* c, int rc) {
  // The first failure stays in the record, while the caller receives the current one.
  if (!c->error) c->error = rc;
  return rc;
}

}  // namespace

int music_mode_change(SoundSystem* s, MusicModeChange* c, uint32_t mode, int32_t* done) {
  if (done) *done = 0;
  if (!s || !c || !done) return ZARN_EINVAL;
  c->quiet = 0;
  int rc = music_gate(s);
  if (rc != 0) return rc;
  if (!s->services->random) return ZARN_EINVAL;
  if (change_error(c)) return change_error(c);
  GameMusicState* m = game_music_state(s);
  if (c->phase == 0) {
    if (mode == s->mix.game_sound_mode) {
      *done = 1;
      return ZARN_OK;
    }
    c->kind = 1;
    c->mode = mode;
    // Stored before the later phases, so a failure there leaves the new mode in force. Resumed
    // calls skip the comparison above, which would otherwise report them as done.
    s->mix.game_sound_mode = mode;
    c->phase = 1;
  } else if (c->kind != 1 || c->mode != mode) {
    return ZARN_EBUSY;
  }
  if (c->phase == 1) {
    // Mode 2 and modes above 3 keep the existing song mask.
    if (mode == 0) rc = recount(s, s->config.enabled_songs);
    else if (mode == 1 || mode == 3) rc = recount(s, s->menu_music.radio_mask);
    if (rc != 0) return latch(c, rc);
    c->phase = 2;
  }
  if (c->phase == 2) {
    if (mode <= 3) {
      uint32_t link = 0;
      // Mode 2 always passes link 0 and needs no options; the other modes up to 3 take bit 17 of
      // the first options word, so 0x20000 gives 1.
      if (mode != 2) {
        GameOptions* options = nullptr;
        int error = 0;
        if (!s->services->game_data) return latch(c, ZARN_ENODATA);
        if (!game_data_get_options(s->services->game_data, &options, &error)) return latch(c, error ? error : ZARN_EIO);
        if (!options) return latch(c, ZARN_ENODATA);
        link = (options->words[0] >> 17) & 1u;
      }
      rc = sound_mix_link_bus2(&s->mix, link);
      if (rc != 0) return latch(c, rc);
    }
    c->phase = 3;
  }
  if (c->phase == 3) {
    GameModule* module = game_module_current_get();
    if (!module) return latch(c, ZARN_ENODATA);
    // Mode 0 restarts only a playing ambient theme. Mode 2 restarts anything not ambient,
    // including silence, since t is then -1. Modes 1 and 3 restart playing music that left a
    // non-empty radio playlist.
    bool restart = false;
    if (module->gameplay_context && mode <= 3) {
      const int32_t t = m->music_plays ? m->theme_id : -1;
      if (mode == 0) restart = m->music_plays && theme_is_ambient(t);
      else if (mode == 2) restart = !theme_is_ambient(t);
      else restart = s->menu_music.radio_mask != 0 && m->music_plays && off_playlist(s, m);
    }
    if (!restart) {
      *c = {};
      *done = 1;
      return ZARN_OK;
    }
    c->phase = 4;
  }
  int32_t over = 0;
  // Busy is not latched here: the record stays in phase 4, and the next call with the same mode
  // resumes at this poll.
  rc = music_request_poll_block(s, c, mode == 2 ? 2 : 1, 0, 0, &over);
  if (rc != 0 || !over) return rc != 0 ? rc : ZARN_EBUSY;
  // The script sound sequences keep their music index and end cue above this layer; they
  // read the restart from the theme now in force.
  *c = {};
  *done = 1;
  return ZARN_OK;
}

int music_playlist_set(SoundSystem* s, MusicModeChange* c, uint64_t mask, int32_t* done) {
  if (done) *done = 0;
  if (!s || !c || !done) return ZARN_EINVAL;
  c->quiet = 0;
  int rc = music_gate(s);
  if (rc != 0) return rc;
  if (!s->services->random) return ZARN_EINVAL;
  if (change_error(c)) return change_error(c);
  GameMusicState* m = game_music_state(s);
  if (c->phase == 0) {
    c->kind = 2;
    c->mask = mask;
    c->phase = 1;
  } else if (c->kind != 2 || c->mask != mask) {
    return ZARN_EBUSY;
  }
  const uint32_t mode = s->mix.game_sound_mode;
  const bool radio = mode == 1 || mode == 3;
  if (c->phase == 1) {
    if (mask != s->menu_music.radio_mask) {
      // The mask is stored in any mode, but statistics are rebuilt only in modes 1 and 3.
      // Otherwise it takes effect when music_mode_change enters one of those.
      s->menu_music.radio_mask = mask;
      if (radio) {
        rc = recount(s, mask);
        if (rc != 0) return latch(c, rc);
      }
    }
    c->phase = 2;
  }
  if (c->phase == 2) {
    bool restart = false;
    if (radio) {
      GameModule* module = game_module_current_get();
      if (!module) return latch(c, ZARN_ENODATA);
      // Also evaluated when the mask was unchanged, so setting the same playlist again can still
      // restart music that is off it.
      restart = module->gameplay_context && m->music_plays && off_playlist(s, m);
    }
    if (!restart) {
      *c = {};
      *done = 1;
      return ZARN_OK;
    }
    c->phase = 3;
  }
  int32_t over = 0;
  rc = music_request_poll_block(s, c, 1, 0, 0, &over);
  if (rc != 0 || !over) return rc != 0 ? rc : ZARN_EBUSY;
  *c = {};
  *done = 1;
  return ZARN_OK;
}
