/*
 * Runs one movie per game module through open, start, per-frame step and draw, and a teardown that
 * may take several calls. The record hangs on module->movie, and the player, sound and UI work
 * goes through the operation tables of scene_neighbours(). Open creates the player; update starts
 * it, pushes a mix state and attaches the audio, answering ZARN_EBUSY until the attach is done.
 * Stop and retire undo those parts and keep their progress in the record, so a repeated call
 * resumes where the last one ended. Failures collect in two latched error slots that the final
 * result hands out.
 */
#include "scene/frame/game_movie.h"

#include <stdlib.h>

#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "scene/effects/scene_neighbours.h"

namespace {

// Keeps the earliest nonzero error: after 5, a later 16 changes nothing. Only the reset in finish
// empties the slot.
void latch_first(GameMovie* m, int32_t e) {
  if (e != 0 && m->first_error == 0) m->first_error = e;
}
void latch_second(GameMovie* m, int32_t e) {
  if (e != 0 && m->second_error == 0) m->second_error = e;
}

// The refusals every operation shares.
int common_checks(GameModule* module, const GameMovieLinks* links) {
  if (!module || !links || !links->ready) return ZARN_EINVAL;
  if (!links->engine_thread) return ZARN_EPERM;
  return ZARN_OK;
}

// A nonzero stop_stage counts as not idle, so a stop that has closed the player but still has work
// left is resumed and not taken for finished.
bool idle(const GameMovie* m) {
  return !m->player && !m->playing && !m->starting && m->stop_stage == 0 && !m->audio_attached;
}

void report(const GameMovie* m, StepResult* out) {
  out->error = m->first_error;
  out->error2 = m->second_error;
}

// Finishing a stop or a retirement: the fields go back to idle and the result carries the
// latched errors once.
int finish(GameMovie* m, StepResult* out) {
  // The report must come before the reset, which wipes both error slots. The return is ZARN_OK
  // even when errors were latched; callers see those in the result and its clean flag.
  report(m, out);
  out->done = 1;
  out->clean = m->first_error == 0 && m->second_error == 0 ? 1u : 0u;
  *m = GameMovie{};
  return ZARN_OK;
}

// Pops the movie's mix state, which must still be the top one.
int mix_pop(GameModule* module, const GameMovie* m) {
  const uint32_t d = module->mix_depth;
  if (d < 1 || d > GAME_MODULE_MIX_DEPTH) return ZARN_ERANGE;
  // If something else was pushed above the movie, the depths differ and nothing is changed. Pushed
  // from depth 2, the movie sits at 3; at depth 4 this answers busy, and back at 3 the pop
  // restores the value of the state in slot 2.
  if ((int32_t)d != m->mix_depth || module->mix_states[d] != GAME_MOVIE_MIX_STATE) return ZARN_EBUSY;
  const uint32_t below = module->mix_states[d - 1];
  if (below >= GAME_MODULE_MIX_STATES) return ZARN_ERANGE;
  module->mix_depth = d - 1;
  module->mix_current = module->mix_values[below];
  return ZARN_OK;
}

int mix_push(GameModule* module) {
  const uint32_t d = module->mix_depth;
  // The new state goes into slot d + 1, so the depth may be at most one below the limit before the
  // push.
  if (d > GAME_MODULE_MIX_DEPTH - 1) return ZARN_ERANGE;
  module->mix_states[d + 1] = GAME_MOVIE_MIX_STATE;
  module->mix_depth = d + 1;
  module->mix_current = module->mix_values[GAME_MOVIE_MIX_STATE];
  return ZARN_OK;
}

// Closes the player; its second error is the stop's first. 0 once closed.
int close_player(GameMovie* m, StepResult* out) {
  const SceneUiOps* ui = scene_neighbours()->ui;
  StepResult r = {};
  const int rc = ui->movie_close(ui->context, &m->player, &r);
  latch_first(m, r.error2);
  // The done flag decides, not rc: until it is set the player pointer stays, so the next call
  // closes the same player again.
  if (!r.done) {
    report(m, out);
    return rc != ZARN_OK ? rc : ZARN_EBUSY;
  }
  m->player = nullptr;
  return ZARN_OK;
}

}  // namespace

GameMovie* game_movie_of(GameModule* module, int make) {
  if (!module) return nullptr;
  // The zeroed record is already the idle state, so it needs no further setup.
  if (!module->movie && make) module->movie = calloc(1, sizeof(GameMovie));
  return (GameMovie*)module->movie;
}

int game_movie_free(GameModule* module) {
  if (!module) return ZARN_EINVAL;
  GameMovie* m = game_movie_of(module, 0);
  if (!m) return ZARN_OK;
  if (!idle(m)) return ZARN_EBUSY;
  free(m);
  module->movie = nullptr;
  return ZARN_OK;
}

int game_module_movie_playing(GameModule* module) {
  const GameMovie* m = game_movie_of(module, 0);
  return m && m->playing ? 1 : 0;
}

int game_module_movie_open(GameModule* module, const GameMovieLinks* links, const char* path) {
  int rc = common_checks(module, links);
  if (rc != ZARN_OK) return rc;
  if (!path || !path[0] || !links->draw_context || !links->sound || !links->files) return ZARN_EINVAL;
  GameMovie* m = game_movie_of(module, 0);
  if (m && (m->player || m->retiring || !idle(m))) return ZARN_EBUSY;
  const SceneNeighbours* n = scene_neighbours();
  if (n->sound->movie_stream(n->sound->context, links->sound) != ZARN_OK) return ZARN_ENODATA;
  if (!m && !(m = game_movie_of(module, 1))) return ZARN_ENOMEM;
  if ((rc = n->ui->movie_create(n->ui->context, &m->player, links->sound, links->files, links->draw_context)) != ZARN_OK) {
    // Clearing the pointer leaves the record idle, so a later open can reuse it.
    m->player = nullptr;
    return rc;
  }
  // If this fails, the created player stays in the record and further opens answer busy until a
  // stop or retire closes it.
  return n->ui->movie_open(n->ui->context, m->player, path, links->sound);
}

int game_module_movie_pump(GameModule* module, const GameMovieLinks* links) {
  const int rc = common_checks(module, links);
  if (rc != ZARN_OK) return rc;
  GameMovie* m = game_movie_of(module, 0);
  if (!m || !m->player) return ZARN_ENODATA;
  if (m->retiring) return ZARN_EBUSY;
  const SceneUiOps* ui = scene_neighbours()->ui;
  return ui->movie_pump(ui->context, m->player);
}

int game_module_movie_update(GameModule* module, const GameMovieLinks* links) {
  int rc = common_checks(module, links);
  if (rc != ZARN_OK) return rc;
  GameMovie* m = game_movie_of(module, 0);
  // Cleared on every call, so the flag speaks only for the latest update and is 0 again once the
  // start is over.
  if (m) m->audio_clean = 0;
  if (!m || !m->player || !links->sound) return ZARN_ENODATA;
  if (m->retiring) return ZARN_EBUSY;
  // A latched error ends the updates: each later one returns it before touching the player or the
  // sound, until a stop or retire resets the record.
  if (m->first_error) return m->first_error;
  if (m->second_error) return m->second_error;
  const SceneNeighbours* n = scene_neighbours();
  if (!m->playing && !m->starting) {
    if ((rc = n->ui->movie_start(n->ui->context, m->player)) != ZARN_OK) return rc;
    if ((rc = mix_push(module)) != ZARN_OK) return rc;
    // The depth after the push is remembered so that mix_pop can tell whether the movie's state is
    // still on top.
    m->mix_depth = (int32_t)module->mix_depth;
    m->playing = 1;
    m->starting = 1;
  } else if (m->playing && !m->starting) {
    return ZARN_OK;
  }
  uint32_t owned = 0;
  StepResult r = {};
  rc = n->sound->movie_attach(n->sound->context, links->sound, m->player, 1, &owned, &r);
  // Recorded even when the attach is not done or has failed, because teardown must then give the
  // audio back.
  if (owned) m->audio_attached = 1;
  latch_first(m, r.error);
  latch_second(m, r.error2);
  m->audio_clean = owned && r.clean && !m->first_error && !m->second_error ? 1 : 0;
  const int32_t latched = m->first_error ? m->first_error : m->second_error;
  if (r.done) {
    m->starting = 0;
    return rc != ZARN_OK ? rc : latched;
  }
  if (rc != ZARN_OK) return rc;
  // The attach is still under way: starting stays set, so the next update skips the start and the
  // mix push and only repeats the attach.
  return latched ? latched : ZARN_EBUSY;
}

int game_module_movie_step(GameModule* module, const GameMovieLinks* links) {
  int rc = common_checks(module, links);
  if (rc != ZARN_OK) return rc;
  GameMovie* m = game_movie_of(module, 0);
  if (!m || !m->player || !m->playing || m->pause_count > 0) return ZARN_OK;
  const SceneUiOps* ui = scene_neighbours()->ui;
  rc = ui->movie_update(ui->context, m->player);
  if (rc == ZARN_OK) m->frame_ready = 1;
  return rc;
}

int game_module_movie_draw(GameModule* module, const GameMovieLinks* links) {
  int rc = common_checks(module, links);
  if (rc != ZARN_OK) return rc;
  GameMovie* m = game_movie_of(module, 0);
  if (!m || !m->player || !m->playing) return ZARN_OK;
  if (!links->render_module) return ZARN_EINVAL;
  const SceneUiOps* ui = scene_neighbours()->ui;
  // A frame with nothing new keeps the player paused on its last picture.
  const uint8_t paused = m->frame_ready ? 0 : 1;
  if (paused != m->player_paused) {
    if ((rc = ui->movie_set_paused(ui->context, m->player, paused)) != ZARN_OK) return rc;
    m->player_paused = paused;
  }
  if ((rc = ui->movie_draw(ui->context, m->player, links->render_module)) != ZARN_OK) return rc;
  m->frame_ready = 0;
  return ZARN_OK;
}

int game_module_movie_pause(GameModule* module, const GameMovieLinks* links, int32_t flag) {
  const int rc = common_checks(module, links);
  if (rc != ZARN_OK) return rc;
  GameMovie* m = game_movie_of(module, 0);
  if (!m || !m->playing) return ZARN_OK;
  if (flag) {
    // Pauses nest: two need two releases before step advances again, and surplus releases are
    // ignored.
    m->pause_count++;
  } else if (m->pause_count > 0) {
    m->pause_count--;
  }
  return ZARN_OK;
}

int game_module_movie_stop(GameModule* module, const GameMovieLinks* links, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  int rc = common_checks(module, links);
  if (rc != ZARN_OK) return rc;
  GameMovie* m = game_movie_of(module, 0);
  if (!m || idle(m)) {
    out->done = 1;
    out->clean = 1;
    return ZARN_OK;
  }
  // Once a retire has begun, only retire may finish the teardown.
  if (m->retiring == 2) return ZARN_EBUSY;
  m->retiring = 1;
  if (m->player && m->stop_stage == 0 && (rc = close_player(m, out)) != ZARN_OK) return rc;
  // Stages: 1 the player is closed, 2 the mix state is popped, 3 the audio detach did not go
  // cleanly. Each guard below skips work that an earlier call completed, so the mix is popped only
  // once.
  if (m->stop_stage == 0) m->stop_stage = 1;
  if (m->playing && m->stop_stage <= 1) {
    if ((rc = mix_pop(module, m)) != ZARN_OK) {
      report(m, out);
      return rc;
    }
    m->stop_stage = 2;
  }
  if (m->audio_attached) {
    const SceneSoundOps* sound = scene_neighbours()->sound;
    StepResult r = {};
    uint32_t owned = 0;
    rc = m->stop_stage == 3 ? sound->movie_release(sound->context, links->sound, &r)
                            : sound->movie_attach(sound->context, links->sound, m->player, 0, &owned, &r);
    latch_second(m, r.error);
    latch_second(m, r.error2);
    // Busy and again only mean another call is needed, so they are not latched as failures.
    if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN) latch_second(m, rc);
    // Any answer but a plain success, busy included, makes the next call use movie_release in
    // place of the detach.
    if (rc != ZARN_OK || r.error || r.error2) m->stop_stage = 3;
    if (!r.done) {
      report(m, out);
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    m->audio_attached = 0;
  }
  return finish(m, out);
}

int game_module_movie_stop_poll(GameModule* module, const GameMovieLinks* links) {
  StepResult r = {};
  const int rc = game_module_movie_stop(module, links, &r);
  if (rc != ZARN_OK) return rc;
  // The done flag is turned into a return code: busy while work remains, then the first slot's
  // error, or 0 if there was none.
  return r.done ? r.error : ZARN_EBUSY;
}

int game_module_movie_retire(GameModule* module, const GameMovieLinks* links, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  int rc = common_checks(module, links);
  if (rc != ZARN_OK) return rc;
  GameMovie* m = game_movie_of(module, 0);
  if (!m || idle(m)) {
    out->done = 1;
    out->clean = 1;
    return ZARN_OK;
  }
  // Also takes over a half-finished stop: a player already closed or a mix state already popped is
  // skipped below. Unlike stop, it releases the audio before closing the player.
  m->retiring = 2;
  if (m->retire_step == 0) {
    if (m->audio_attached) {
      const SceneSoundOps* sound = scene_neighbours()->sound;
      StepResult r = {};
      rc = sound->movie_release(sound->context, links->sound, &r);
      // Once a stop has passed the mix stage, audio errors go to the second slot, as they do in
      // stop itself.
      if (m->stop_stage < 2) {
        latch_first(m, r.error);
      } else {
        latch_second(m, r.error);
      }
      latch_second(m, r.error2);
      if (!r.done) {
        report(m, out);
        out->clean = r.clean;
        return rc != ZARN_OK ? rc : ZARN_EBUSY;
      }
      m->audio_attached = 0;
    }
    m->retire_step = 1;
  }
  if (m->retire_step == 1) {
    if (m->player && (rc = close_player(m, out)) != ZARN_OK) return rc;
    m->retire_step = 2;
  }
  if (m->retire_step == 2) {
    if (m->playing && m->stop_stage <= 1) {
      if ((rc = mix_pop(module, m)) != ZARN_OK) {
        report(m, out);
        return rc;
      }
      m->stop_stage = 2;
    }
    m->retire_step = 3;
  }
  // The module closes: its record goes with the movie.
  finish(m, out);
  // Freed only after finish has copied the errors out. An idle record returns earlier and stays
  // allocated for game_movie_free.
  free(m);
  module->movie = nullptr;
  return ZARN_OK;
}
