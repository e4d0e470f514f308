/*
 * Runs replay playback as sessions that are stepped until they finish. A session hangs on the
 * manager, holds the gameplay's playback token and stores a phase; a step that is not ready
 * answers busy, and the next call goes on at that phase. The per-frame step drives the session
 * there is, or else reads the controls and turns the manager's state and command into a frame
 * advance or a new session. A lasting failure is latched in the session, which then stays attached
 * until replay_session_close has undone its work phase by phase. Cameras, sound and input are
 * reached through a replaceable service table, and a manager has one session at a time.
 */
#include "replay/replay_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/input/input_action.h"
#include "host/common/status.h"
#include "replay/replay_manager.h"
#include "replay/replay_neighbours.h"
#include "replay/state_restore.h"
#include "replay/state_snapshot.h"

// The manager's camera_index picks an entry and steps modulo the length of the table, so the order
// here is the order in which the cameras cycle: after the last entry comes 93 again.
const int32_t replay_camera_modes[REPLAY_CAMERA_MODES] = {93, 11, 60, 61, 62, 94, 95, 96, 97};

namespace {

// ---- the unbuilt table ---------------------------------------------------------------------

int u_g(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int u_cameras(void*, GameplayContext*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
// Zero is the answer "no" in the entries that ask a question, such as this one and u_flag; the
// entries that carry out work refuse with ZARN_ENOTSUP.
int u_cam(void*, GameplayContext*, uint32_t) { return 0; }
int u_can(void*, GameplayContext*, uint32_t, uint32_t, int32_t) { return ZARN_ENOTSUP; }
int u_switch(void*, GameplayContext*, uint32_t, uint32_t, int32_t, uint32_t, void*, int*) { return ZARN_ENOTSUP; }
int u_reset(void*, GameplayContext*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int u_restore(void*, GameplayContext*, uint32_t, void*, uint32_t* failed) {
  if (failed) *failed = 0;
  return 0;
}
int u_update(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
int u_source(void*, GameplayContext*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int u_pass(void*, GameplayContext*, uint32_t, uint64_t*, int*) { return ZARN_ENOTSUP; }
int u_done(void*, GameplayContext*, int*) { return ZARN_ENOTSUP; }
int u_flag(void*, GameplayContext*) { return 0; }
int u_binding(void*, GameplayContext*, uint32_t, InputPortBinding*) { return ZARN_ENOTSUP; }
void u_args(void*, GameplayContext*, void** scene, void** sound) {
  *scene = nullptr;
  *sound = nullptr;
}

// Filled by position, so the order must follow the fields of ReplayPlaybackOps. Several neighbours
// share a signature, and swapping two of those would still compile.
const ReplayPlaybackOps k_unbuilt = {nullptr, u_g,       u_cameras, u_cam,   u_cam,  u_can,   u_switch,
                                     u_reset, u_restore, u_update,  u_source, u_pass, u_done,  u_done,
                                     u_flag,  u_done,    u_done,    u_flag,  u_binding, u_g, u_args};
const ReplayPlaybackOps* g_ops = &k_unbuilt;

const ReplayPlaybackOps* ops() { return g_ops; }

// The two codes that mean "call again". Other codes count as lasting failures, which the phase
// runners latch in the session.
bool transient(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

ReplaySession* session_of(const ReplayManager* m) { return static_cast<ReplaySession*>(m->session); }
ReplayRebuild* state_of(const ReplayManager* m) { return static_cast<ReplayRebuild*>(m->replay_state); }

uint32_t race_tick(const GameplayContext* g) { return g->session.tick; }

// The gameplay still holds the session's token and the Source service confirms it.
bool token_confirmed(const ReplaySession* s) {
  const GameplayContext* g = s->gameplay;
  return s->token_held != 0 && g != nullptr && g->replay_token == &s->token && replay_is_playing(g);
}

// The token kind is chosen when the session is created. A session of this form moves the camera
// index after the switch instead of before it, and its close takes a short way out that leaves the
// saved point alone.
bool rebuild_form(const ReplaySession* s) { return s->token_held != 0 && s->token.kind == REPLAY_TOKEN_REBUILD; }

uint32_t camera_count(GameplayContext* g, uint32_t* active) {
  // A failing camera service counts as no cameras, so the loops over cameras do nothing instead of
  // using half-filled numbers.
  uint32_t count = 0, act = 0;
  if (ops()->cameras(ops()->context, g, &count, &act) != 0) count = act = 0;
  if (active) *active = act;
  return count;
}

// Marks the game as not properly put back. A close that finds the mark skips the saved restore and
// the cameras, and rollback_close does not report a recovery while it is set.
void set_fault(GameplayContext* g) { g->snapshot_words.replay_fault = 1; }

// A busy answer of kinds 1 and 4 waits; one phase busy for too long fails the session.
int busy_answer(ReplaySession* s, int rc) {
  // The count belongs to one phase and starts again when the phase changes. At the limit the error
  // is latched but this call still returns the busy code; the next call meets the latched error.
  if (s->busy_phase != s->phase) {
    s->busy_phase = s->phase;
    s->busy_calls = 0;
  }
  if (++s->busy_calls >= REPLAY_SESSION_BUSY_LIMIT && s->error == 0) s->error = ZARN_EBUSY;
  return rc;
}

// Phase numbers start at 1, so 0 matches none of them and the next busy answer starts a fresh
// count.
void progress(ReplaySession* s) {
  s->busy_phase = 0;
  s->busy_calls = 0;
}

// One camera's switch through the session's record; 16 until done.
int camera_switch_step(ReplaySession* s, uint32_t camera, uint32_t how, int32_t mode, uint32_t tick) {
  int done = 0;
  // Set before the call, so that a close arriving between two steps knows that camera_switch
  // describes a half-done switch. A busy answer keeps the record for the next step; success and
  // lasting failure both clear it.
  s->switch_active = 1;
  int rc = ops()->shot_switch(ops()->context, s->gameplay, camera, how, mode, tick, s->camera_switch, &done);
  if (rc != 0) {
    if (!transient(rc)) {
      memset(s->camera_switch, 0, sizeof s->camera_switch);
      s->switch_active = 0;
    }
    return rc;
  }
  if (!done) return ZARN_EBUSY;
  memset(s->camera_switch, 0, sizeof s->camera_switch);
  s->switch_active = 0;
  return 0;
}

// Each camera from camera_pos on switches; 16 until all are done.
int cameras_switch(ReplaySession* s, uint32_t how, int32_t mode, uint32_t tick, uint32_t count) {
  // camera_pos survives a busy return, so cameras already switched are not switched again. It goes
  // back to 0 after the last one, which camera_phases relies on.
  while (s->camera_pos < count) {
    int rc = camera_switch_step(s, s->camera_pos, how, mode, tick);
    if (rc != 0) return rc;
    ++s->camera_pos;
  }
  s->camera_pos = 0;
  return 0;
}

// The position belongs to the service and is kept here between calls. Entering runs the pass with
// mask 1; the stop and the close run it with mask 2.
int course_pass(ReplaySession* s, uint32_t mask) {
  int done = 0;
  int rc = ops()->course_cameras_pass(ops()->context, s->gameplay, mask, &s->course_camera_pos, &done);
  if (rc != 0) return rc;
  if (!done) return ZARN_EBUSY;
  s->course_camera_pos = 0;
  return 0;
}

// Folds the service's done flag into the return code: unfinished work becomes ZARN_EBUSY, so a
// phase has one value to test.
int sound_call(int (*fn)(void*, GameplayContext*, int*), GameplayContext* g) {
  int done = 0;
  int rc = fn(ops()->context, g, &done);
  if (rc != 0) return rc;
  return done ? 0 : ZARN_EBUSY;
}

void restore_args(GameplayContext* g, void** scene, void** sound) { ops()->restore_args(ops()->context, g, scene, sound); }

// Advances the restore of the selected node by one step, with unfinished work answered as busy.
// The scene and sound arguments are fetched anew for each step; the progress lives in the
// session's node_restore.
int node_restore_step(ReplaySession* s, ReplayManager* m) {
  void *scene = nullptr, *sound = nullptr;
  restore_args(s->gameplay, &scene, &sound);
  int done = 0;
  int rc = replay_node_restore_run(&s->node_restore, m, s->gameplay, scene, sound, &done);
  if (rc != 0) return rc;
  return done ? 0 : ZARN_EBUSY;
}

int saved_restore_step(ReplaySession* s, ReplayManager* m) {
  void *scene = nullptr, *sound = nullptr;
  restore_args(s->gameplay, &scene, &sound);
  int done = 0;
  int rc = replay_saved_restore_run(&s->saved_restore, m, s->gameplay, scene, sound, &done);
  if (rc != 0) return rc;
  return done ? 0 : ZARN_EBUSY;
}

bool node_restore_waiting(const ReplaySession* s) {
  const NodeRestore& r = s->node_restore;
  // Without a manager the restore has not begun. Once a job exists the job is asked; before that,
  // the restore's own retry flag tells.
  if (r.manager == nullptr || r.error != 0) return false;
  if (r.job != nullptr) return state_restore_is_waiting(r.job) == 1;
  return r.restore.retry != 0;
}

void notify_node(ReplayManager* m, GameplayContext* g, int finished) {
  if (m->node_callback) m->node_callback(m->node_callback_data, g, m->current_node, finished);
}

bool on_list(const ReplayManager* m, const SnapshotStream* node) {
  for (const SnapshotStream* n = m->ring.captured.head; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

// Called through the playback token: the context registered at creation is the manager, so
// cancelling the token closes whatever session that manager has.
int cancel_handler(void* context, StepResult* out) {
  return replay_session_close(static_cast<ReplayManager*>(context), out);
}

// ---- kind 1 ----------------------------------------------------------------------------------

int enter_phases(ReplayManager* m, ReplaySession* s) {
  GameplayContext* g = s->gameplay;
  // One call runs through as many phases as it can. A phase number is advanced once its work is
  // done, so a call after a busy answer repeats the unfinished phase and nothing before it.
  for (;;) {
    int rc = 0;
    switch (s->phase) {
      case 1:
        // The live game is saved before the playback overwrites it; a loaded replay skips this.
        if (m->loaded == 0) rc = replay_manager_save_point(m, g);
        if (rc != 0) return rc;
        s->phase = 2;
        break;
      case 2:
        m->state = REPLAY_STATE_ENTERING;
        m->command = 0;
        m->loop = 0;
        m->exit_after = (uint8_t)s->instant;
        rc = replay_manager_node_select(m, s->start_node);
        if (rc != 0) return rc;
        s->phase = 3;
        break;
      case 3:
        rc = node_restore_step(s, m);
        if (rc != 0) return rc;
        notify_node(m, g, 1);
        // Read again once the restore is done, since the camera switches of phase 5 have to use
        // the tick the game stands at now.
        s->tick = race_tick(g);
        s->phase = 4;
        progress(s);
        break;
      case 4:
        rc = course_pass(s, 1);
        if (rc != 0) return rc;
        // From here on a close must run the course pass with mask 2 to undo this one.
        s->cameras_saved = 1;
        // An instant entry jumps from phase 4 to 7: it neither switches the cameras nor changes
        // the sound, and it moves the menu's camera index instead.
        if (s->instant) {
          m->menu_camera_index = (m->menu_camera_index + 1) % REPLAY_CAMERA_MODES;
          s->phase = 7;
        } else {
          s->phase = 5;
        }
        progress(s);
        break;
      case 5:
        rc = cameras_switch(s, REPLAY_SHOT_MODE, s->camera_id, s->tick, camera_count(g, nullptr));
        if (rc != 0) return rc;
        s->phase = 6;
        progress(s);
        break;
      case 6:
        if (!s->keep_sound) {
          // Two flags record how far the sound got. Started without quiesced makes the close
          // quiesce everything; quiesced makes it run the leave call instead.
          s->sound_quiesce_started = 1;
          rc = sound_call(ops()->sound_replay_enter, g);
          if (rc != 0) return rc;
          s->sound_quiesced = 1;
        }
        s->phase = 7;
        progress(s);
        break;
      case 7:
        m->state = s->target_state;
        if (s->target_state == REPLAY_STATE_PLAYING && s->keep_sound) m->loop = 1;
        if (s->instant) {
          m->exit_after = 1;
          m->auto_replay = 0;
        }
        return replay_session_destroy(m);
      default:
        return ZARN_EINVAL;
    }
  }
}

int enter_run(ReplayManager* m, ReplaySession* s) {
  int rc = enter_phases(m, s);
  // A session that is no longer on the manager has been freed, so the pointer is compared before s
  // is read.
  if (rc == 0 || m->session != s) return rc;
  // A node restore waiting for the game to settle may take longer than a stuck camera.
  if (transient(rc)) return s->phase == 3 && node_restore_waiting(s) ? rc : busy_answer(s, rc);
  return replay_session_fail(s, rc);
}

// ---- kinds 2 and 3 ---------------------------------------------------------------------------

int seek_phases(ReplayManager* m, ReplaySession* s) {
  GameplayContext* g = s->gameplay;
  for (;;) {
    int rc = 0;
    switch (s->phase) {
      case 20:
        rc = node_restore_step(s, m);
        if (rc != 0) return rc;
        notify_node(m, g, 1);
        // The state tells the direction: command 4 counts as forward, and of the other seeks one
        // that lands on frame 0 counts as back. A restart keeps the state it had.
        if (s->kind == REPLAY_SESSION_SEEK) {
          if (s->seek_command == 4) {
            m->state = REPLAY_STATE_SEEK_FORWARD;
          } else {
            m->state = m->playback_frame == 0 ? REPLAY_STATE_SEEK_BACK : REPLAY_STATE_SEEK_FORWARD;
          }
        }
        s->tick = race_tick(g);
        s->phase = 21;
        break;
      case 21:
        // Camera 0 alone is switched and reset, while phase 23 updates the view of each active
        // camera.
        rc = camera_switch_step(s, 0, REPLAY_SHOT_REPLAY, 0, s->tick);
        if (rc != 0) return rc;
        s->phase = 22;
        break;
      case 22:
        rc = ops()->shot_reset(ops()->context, g, 0, s->tick);
        if (rc != 0) return rc;
        s->phase = 23;
        s->camera_pos = 0;
        break;
      case 23: {
        uint32_t active = 0;
        camera_count(g, &active);
        while (s->camera_pos < active) {
          rc = ops()->view_update(ops()->context, g, s->camera_pos);
          if (rc != 0) return rc;
          ++s->camera_pos;
        }
        s->camera_pos = 0;
        // A single step that wrapped round at the end of a loop still has to end as a step, not as
        // running playback.
        if (s->kind == REPLAY_SESSION_RESTART && s->seek_command == 5) m->state = REPLAY_STATE_STEPPED;
        m->command = 0;
        return replay_session_destroy(m);
      }
      default:
        return ZARN_EINVAL;
    }
  }
}

// ---- kind 4 ----------------------------------------------------------------------------------

int stop_phases(ReplayManager* m, ReplaySession* s) {
  GameplayContext* g = s->gameplay;
  for (;;) {
    int rc = 0;
    switch (s->phase) {
      case 30:
        // With two human riders the anchor stays.
        if (g->session.human_count == 1) m->hold_anchor = nullptr;
        s->phase = 31;
        break;
      case 31:
        if (s->resume_sound) {
          s->sound_quiesce_started = 1;
          rc = sound_call(ops()->sound_replay_leave_step, g);
          if (rc != 0) return rc;
        }
        s->phase = 32;
        progress(s);
        break;
      case 32:
        m->auto_replay = 0;
        m->loop = 0;
        m->exit_after = 0;
        // For a loaded replay the stop ends here: no saved restore runs, no camera is switched
        // back, and the state becomes live.
        if (m->loaded != 0) {
          if (s->reset_rider_view) {
            rc = ops()->rider_feedback_reset(ops()->context, g);
            if (rc != 0) return rc;
          }
          m->state = REPLAY_STATE_LIVE;
          return replay_session_destroy(m);
        }
        // Noted before the restore of phase 33, because the end of phase 35 still has to know
        // whether a saved record was there.
        s->restores_saved = m->saved_point_record != nullptr ? 1u : 0u;
        s->saved_node = s->restores_saved ? nullptr : m->saved_point;
        m->node_callback = nullptr;
        m->node_callback_data = nullptr;
        s->phase = 33;
        break;
      case 33:
        rc = saved_restore_step(s, m);
        if (rc != 0) {
          if (!transient(rc)) {
            fprintf(stderr,
                    "REPLAY_STOP_FAILURE phase=saved_restore error=%d saved_frame=%u recorded=%u saved_stage=%u "
                    "restore_stage=%u\n",
                    rc, m->saved_point != nullptr ? 1u : 0u, m->ring.captured.count != 0 ? 1u : 0u,
                    s->saved_restore.phase, s->saved_restore.restore.stage);
          }
          return rc;
        }
        s->tick = race_tick(g);
        s->phase = 34;
        progress(s);
        break;
      case 34:
        rc = course_pass(s, 2);
        if (rc != 0) return rc;
        s->phase = 35;
        s->camera_pos = 0;
        progress(s);
        break;
      case 35: {
        const uint32_t count = camera_count(g, nullptr);
        while (s->camera_pos < count) {
          // The view source is set once per camera, before its switch begins. A repeated call with
          // a switch under way must not set it again.
          if (!s->switch_active) {
            rc = ops()->view_source_set(ops()->context, g, s->camera_pos, REPLAY_VIEW_SOURCE_SHOT);
            if (rc != 0) return rc;
          }
          rc = camera_switch_step(s, s->camera_pos, REPLAY_SHOT_BACK, 0, s->tick);
          if (rc != 0) return rc;
          ++s->camera_pos;
        }
        s->camera_pos = 0;
        m->camera_index = 0;
        m->state = m->run_finished ? REPLAY_STATE_FINISHED : REPLAY_STATE_LIVE;
        m->current_node = nullptr;
        if (s->reset_rider_view) {
          rc = ops()->rider_feedback_reset(ops()->context, g);
          if (rc != 0) return rc;
          m->state = REPLAY_STATE_LIVE;
          if (!s->restores_saved) return replay_session_destroy(m);
        } else if (!s->restores_saved || m->run_finished) {
          return replay_session_destroy(m);
        }
        // Recording may go on only from the exact point that was restored. If the tick has moved
        // since phase 33, or the manager no longer follows this gameplay's session, the stop fails
        // with a latched error.
        if (race_tick(g) != s->tick || m->source != &g->session) {
          s->error = ZARN_NOT_NOW;
          return ZARN_NOT_NOW;
        }
        const uint32_t tick = race_tick(g);
        const uint64_t rows = m->track.point_count;
        // The resume marks are written once the session is gone. A nonzero resume_row makes
        // replay_playback_enter answer busy, so a failed destroy must not leave one behind.
        rc = replay_session_destroy(m);
        if (rc != 0) return rc;
        m->resume_tick = tick;
        m->resume_row = rows;
        return 0;
      }
      default:
        return ZARN_EINVAL;
    }
  }
}

// Two waits are reported as waiting instead of being counted against the busy limit: the saved
// restore in phase 33 and the sound leaving in phase 31.
bool stop_waiting(const ReplaySession* s) {
  if (s->phase == 33 && replay_saved_restore_waiting(&s->saved_restore) == 1) return true;
  return s->phase == 31 && s->resume_sound &&
         ops()->sound_replay_leave_waiting(ops()->context, s->gameplay) == 1;
}

int stop_session_run(ReplayManager* m, ReplaySession* s, ReplayStopOut* out) {
  // The caller gets 0 with done set at the end, 0 with waiting set during an accepted wait, and a
  // code otherwise. The session pointer is compared first because a finished stop has freed it.
  int rc = stop_phases(m, s);
  if (rc == 0 || m->session != s) {
    if (rc == 0) out->done = 1;
    return rc;
  }
  if (transient(rc)) {
    if (stop_waiting(s)) {
      out->waiting = 1;
      return 0;
    }
    return busy_answer(s, rc);
  }
  return replay_session_fail(s, rc);
}

// ---- kinds 5 and 6 ---------------------------------------------------------------------------

int camera_phases(ReplayManager* m, ReplaySession* s) {
  GameplayContext* g = s->gameplay;
  for (;;) {
    int rc = 0;
    switch (s->phase) {
      case 40:
        rc = replay_ui_notify(g, REPLAY_UI_ACCEPTED);
        if (rc != 0) return replay_session_fail(s, rc);
        // An ordinary session moves the index before the switch. The rebuild form moves it in
        // phase 41, after the cameras have switched, so a failure there leaves the old index.
        if (!rebuild_form(s)) m->camera_index = (m->camera_index + 1) % REPLAY_CAMERA_MODES;
        s->phase = 41;
        s->camera_pos = 0;
        break;
      case 41:
        rc = cameras_switch(s, REPLAY_SHOT_MODE, s->camera_id, s->tick, camera_count(g, nullptr));
        // cameras_switch sets camera_pos back to 0 when it completes, so a nonzero value here
        // means it stopped part way: with two cameras, 1 says that the first has switched and the
        // second has not.
        s->views_handled = s->camera_pos;
        if (rc != 0) return transient(rc) ? rc : replay_session_fail(s, rc);
        if (rebuild_form(s)) m->camera_index = (m->camera_index + 1) % REPLAY_CAMERA_MODES;
        s->phase = 42;
        break;
      case 42: {
        // Copied because destroying the session frees it.
        const uint32_t apply = s->apply_command_after;
        rc = replay_session_destroy(m);
        if (rc != 0) return rc;
        return apply ? replay_command_apply(m, g) : 0;
      }
      default:
        return ZARN_EINVAL;
    }
  }
}

int refresh_run(ReplayManager* m, ReplaySession* s) {
  GameplayContext* g = s->gameplay;
  if (s->phase != 45) return ZARN_EINVAL;
  uint32_t active = 0;
  camera_count(g, &active);
  // With a repeat of 2 and two active cameras this makes four updates. No position is kept, so a
  // call after a transient failure begins again at camera 0.
  for (uint32_t pass = 0; pass < s->repeat; ++pass) {
    for (uint32_t c = 0; c < active; ++c) {
      int rc = ops()->view_update(ops()->context, g, c);
      if (rc != 0) return replay_session_fail(s, rc);
    }
  }
  return replay_session_destroy(m);
}

// The session of this gameplay, not closing, with no latched error: 0; else the answer.
int session_gate(const ReplaySession* s, const GameplayContext* g) {
  // Tested before the latched error: while a close is running the answer is busy, whatever the
  // session has failed with.
  if (s->gameplay != g || s->close_phase != 0 || s->busy) return ZARN_EBUSY;
  return s->error;
}

int start_kind(ReplayManager* m, GameplayContext* g, uint32_t kind, uint32_t phase, ReplaySession** out) {
  int error = 0;
  int rc = replay_session_create(m, g, kind, phase, &error);
  if (rc != 0) return rc;
  *out = session_of(m);
  return 0;
}

// The node at frame: the last node at or below it.
SnapshotStream* node_at(const ReplayManager* m, int32_t frame) {
  // Relies on the list being in rising tick order, as the walk stops at the first later node. With
  // ticks 0, 300 and 600, frame 450 gives the node at 300; a frame before the first node gives
  // null.
  SnapshotStream* found = nullptr;
  for (SnapshotStream* n = m->ring.captured.head; n != nullptr; n = n->next) {
    if (n->tick > frame) break;
    found = n;
  }
  return found;
}

int seek_start(ReplayManager* m, GameplayContext* g, uint32_t kind, uint32_t phase, uint32_t command,
               SnapshotStream* node, uint32_t select) {
  ReplaySession* s = nullptr;
  int rc = start_kind(m, g, kind, phase, &s);
  if (rc != 0) return rc;
  s->seek_command = command;
  // Without a selection the caller enters at phase 21, which skips the node restore and refreshes
  // the cameras alone. A selection that fails leaves the session attached with its error.
  if (select) {
    rc = replay_manager_node_select(m, node);
    if (rc != 0) return replay_session_fail(s, rc);
  }
  return replay_seek_run(m, s);
}

// The step rule of the step controls.
void step_rule(ReplayManager* m) {
  // While the replay runs, the step control pauses it; while paused it asks for one frame, and at
  // the last recorded frame it does nothing.
  if (m->state != REPLAY_STATE_PAUSED) {
    m->command = 7;
  } else if (m->playback_frame != m->recorded_frames) {
    m->command = 5;
  }
}

int camera_session_start(ReplayManager* m, GameplayContext* g) {
  const uint32_t next = (m->camera_index + 1) % REPLAY_CAMERA_MODES;
  // The cameras are asked before a session exists, so a refusal leaves nothing to close and the
  // index unchanged.
  int rc = replay_cameras_check(g, 0, replay_camera_modes[next]);
  if (rc != 0) return rc;
  ReplaySession* s = nullptr;
  rc = start_kind(m, g, REPLAY_SESSION_CAMERA, 40, &s);
  if (rc != 0) return rc;
  s->camera_id = replay_camera_modes[next];
  s->tick = race_tick(g);
  return camera_phases(m, s);
}

// Picks out one failure that can be undone without help: the manager's own entry into looped
// playback whose node restore answered ZARN_NOT_NOW in phase 3. The save point must still be
// there, because the rollback closes the session by restoring it.
bool rollback_case(const ReplayManager* m, const ReplaySession* s) {
  return s->kind == REPLAY_SESSION_ENTER && s->requester == m && s->manager_state == REPLAY_STATE_ENTER_LOOP &&
         s->phase == 3 && s->error == ZARN_NOT_NOW && s->target_state == REPLAY_STATE_PLAYING && s->keep_sound &&
         !s->instant && s->node_restore.job != nullptr && m->saved_point_record != nullptr &&
         m->saved_point != nullptr && m->replay_state == nullptr && m->loaded == 0 && token_confirmed(s);
}

int rollback_close(ReplayManager* m, GameplayContext* g, ReplaySession* s) {
  // Copied first, since a finished close frees the session. In phase 3 the tick is still the one
  // from the session's creation, so it serves as the mark the restored game has to match.
  const uint32_t tick = s->tick;
  const uint32_t state = s->gameplay_state;
  StepResult r = {};
  int rc = replay_session_close(m, &r);
  if (rc != 0) return rc;
  // The rollback mark stays on the session, so the next playback step comes back here and goes on
  // with the close.
  if (!r.done) return ZARN_EBUSY;
  // The close copies the session's own 16385 into its result; only a second failure of
  // the close itself leaves the game unrecovered.
  const bool clean = r.error2 != ZARN_NOT_NOW && g->snapshot_words.replay_fault == 0 && g->replay_token == nullptr &&
                     g->replay_token_held == 0 && m->saved_point_record == nullptr && m->replay_state == nullptr &&
                     m->restore_node == nullptr && m->saved_point == nullptr && m->saved_restore == nullptr &&
                     m->node_restore == nullptr && m->session == nullptr && race_tick(g) == tick &&
                     g->current == state && m->state == REPLAY_STATE_FINISHED;
  if (!clean) return ZARN_NOT_NOW;
  fprintf(stderr, "REPLAY_LOOP_RECOVERED tick=%u state=%d\n", tick, (int)state);
  return 0;
}

int playback_dispatch(ReplayManager* m, GameplayContext* g) {
  int rc = replay_playback_ready(m, g);
  if (rc != 0) return rc;
  ReplaySession* s = session_of(m);
  // Has to come before the gate. A session being rolled back has a latched error and soon a close
  // phase, and the gate would answer with those instead of letting the close go on.
  if (s->rollback_logged) return rollback_close(m, g, s);
  rc = session_gate(s, g);
  if (rc != 0) return rc;
  switch (s->kind) {
    case REPLAY_SESSION_ENTER:
      // A session begun by someone else is left to its owner, who drives it by repeating the call
      // that started it.
      if (s->requester != m) return ZARN_EBUSY;
      return enter_run(m, s);
    case REPLAY_SESSION_STOP: {
      if (s->stop_requester != m) return ZARN_EBUSY;
      ReplayStopOut out = {};
      return stop_session_run(m, s, &out);
    }
    case REPLAY_SESSION_CAMERA:
      return camera_phases(m, s);
    case REPLAY_SESSION_REFRESH:
      return refresh_run(m, s);
    case REPLAY_SESSION_SEEK:
    case REPLAY_SESSION_RESTART:
      return replay_seek_run(m, s);
    default:
      return ZARN_EINVAL;
  }
}

// Step 2 of the playback step: the restart at the end segment of a finished resume.
int end_segment_seek(ReplayManager* m, GameplayContext* g, ReplayRebuild* r) {
  // Returns 1 when a pending command has to be handled first; the caller treats this as "go on",
  // and other values as the final answer. Paused with no command it stays put. Paused with 5 or 6
  // it becomes stepped or playing and carries on to the restart.
  if (r->resuming || g->sim.running) return ZARN_EBUSY;
  if (m->state == REPLAY_STATE_PAUSED) {
    if (m->command == 0) return 0;
    if (m->command == 5 || m->command == 6) {
      m->state = m->command == 5 ? REPLAY_STATE_STEPPED : REPLAY_STATE_PLAYING;
      m->command = 0;
    } else {
      return 1;  // step 3
    }
  } else if (m->command != 0) {
    return 1;
  }
  uint32_t index = 0;
  int rc = track_cursor_find_segment(&m->track, m->playback_frame, &index);
  if (rc != 0) return rc;
  // The end segment was stored as index + 1 when the resume ended. If the playback frame has moved
  // to another segment since, the stored one no longer applies.
  if (index + 1 != r->end_segment) return ZARN_NOT_NOW;
  SnapshotStream* node = m->ring.captured.head;
  // Segments and captures go in step, so the capture is found by counting: index 2 is the third
  // node. It must be a state whose tick is exactly the playback frame.
  for (uint32_t i = 0; i < index && node != nullptr; ++i) node = node->next;
  if (node == nullptr || node->content != SNAPSHOT_CONTENT_STATE || node->tick != m->playback_frame) {
    return ZARN_EILSEQ;
  }
  rc = state_snapshot_check_node(node, &m->track, index);
  if (rc != 0) return rc;
  rc = ops()->shot_can_switch(ops()->context, g, 0, REPLAY_SHOT_REPLAY, 0);
  if (rc != 0) return rc;
  // Restarting with command 0 keeps the seek phases from setting the state, so a single step ends
  // paused and another state is kept.
  if (m->state == REPLAY_STATE_STEPPED) m->state = REPLAY_STATE_PAUSED;
  return seek_start(m, g, REPLAY_SESSION_RESTART, 20, 0, node, 1);
}

int playback_body(ReplayManager* m, GameplayContext* g) {
  // A running session comes first: until it is gone, no state is examined and no control is read
  // here.
  if (m->session != nullptr) return playback_dispatch(m, g);
  ReplayRebuild* r = state_of(m);
  if (r != nullptr && r->end_segment != 0) {
    int rc = end_segment_seek(m, g, r);
    if (rc != 1) return rc;
    // Step 3: pending commands with the end segment.
    switch (m->command) {
      case 5:
        m->command = 0;
        return 0;
      case 6:
      case 7:
        m->command = 0;
        m->state = REPLAY_STATE_PAUSED;
        return 0;
      default:
        break;
    }
  }
  switch (m->state) {
    case REPLAY_STATE_ENTER_PAUSED:
    case REPLAY_STATE_ENTER_LOOP: {
      const bool loop = m->state == REPLAY_STATE_ENTER_LOOP;
      return replay_playback_enter(m, g, m, nullptr, 0, loop ? 1u : 0u,
                                   loop ? REPLAY_STATE_PLAYING : REPLAY_STATE_PAUSED);
    }
    case REPLAY_STATE_TO_LIVE_EDGE:
      // With 600 frames the edge is reached at playback frame 599. Without exit_after the state
      // simply becomes live; otherwise the manager stops its own playback first, over as many
      // calls as that takes.
      if (m->playback_frame >= m->frames - 1) {
        if (!m->exit_after) {
          m->state = REPLAY_STATE_LIVE;
          return 0;
        }
        uint32_t done = 0;
        int rc = replay_playback_stop_self(m, g, &done);
        if (rc != 0) return rc;
        if (!done) return ZARN_EBUSY;
        rc = ops()->rider_feedback_reset(ops()->context, g);
        if (rc != 0) return rc;
        m->state = REPLAY_STATE_LIVE;
        return 0;
      }
      break;
    case REPLAY_STATE_PAUSED: {
      uint32_t held = 0;
      int rc = replay_control_test(m, g, REPLAY_ACTION_STEP_HELD, &held);
      if (rc != 0) return rc;
      // While paused, the controls are read here if the held step action is on, which is what
      // counts its repeat along. Otherwise just the pending command is applied.
      if (held) break;
      return replay_command_apply(m, g);
    }
    default:
      // While the replay plays there is usually no command, and applying command 0 is what moves
      // it on by one frame.
      return replay_command_apply(m, g);
  }
  uint32_t changed = 0, exit = 0;
  int rc = replay_controls_read(m, g, 0, &changed, &exit);
  if (rc != 0) return rc;
  ReplaySession* s = session_of(m);
  if (s != nullptr) {
    s->apply_command_after = 1;
    return ZARN_EBUSY;
  }
  return replay_command_apply(m, g);
}

}  // namespace

const ReplayPlaybackOps* replay_playback_ops_unbuilt(void) { return &k_unbuilt; }

// The former table is returned so that a caller can put it back later. Since null selects the
// unbuilt table, g_ops can be used without a test.
const ReplayPlaybackOps* replay_playback_ops_install(const ReplayPlaybackOps* table) {
  const ReplayPlaybackOps* before = g_ops;
  g_ops = table != nullptr ? table : &k_unbuilt;
  return before;
}

const ReplayPlaybackOps* replay_playback_ops(void) { return g_ops; }

// ---- session life --------------------------------------------------------------------------

int replay_session_create(ReplayManager* m, GameplayContext* g, uint32_t kind, uint32_t phase, int* error) {
  // Nothing is visible on the manager until the end: the memory, the token and its cancel handler
  // come first, and a failure in one of them gives back what was taken before it. m->session is
  // set last, when the session is complete.
  int rc = 0;
  if (m == nullptr || g == nullptr || kind < 1 || kind > 6) {
    rc = ZARN_EINVAL;
  } else if (m->session != nullptr || g->replay_token != nullptr || g->replay_token_held != 0) {
    rc = ZARN_EBUSY;
  }
  ReplaySession* s = nullptr;
  if (rc == 0) {
    s = static_cast<ReplaySession*>(calloc(1, sizeof(ReplaySession)));
    if (s == nullptr) rc = ZARN_ENOMEM;
  }
  if (rc == 0) {
    // A camera or refresh session started while the rebuilt simulation is running gets the rebuild
    // token.
    const bool rebuild = (kind == REPLAY_SESSION_CAMERA || kind == REPLAY_SESSION_REFRESH) && g->sim.running &&
                         m->replay_state != nullptr;
    rc = rebuild ? replay_playback_token_open_rebuild(&s->token, g, s) : replay_playback_token_open(&s->token, g, s);
    if (rc == 0) {
      s->token_held = 1;
      s->token_ref = &s->token;
      s->token.session = s;
      rc = replay_playback_token_set_cancel(&s->token, cancel_handler, m);
      if (rc != 0) {
        // The link to the session goes before the token is closed, because the session is freed
        // right after.
        s->token.session = nullptr;
        replay_playback_token_close(&s->token);
      }
    }
    if (rc != 0) {
      free(s);
      s = nullptr;
    }
  }
  if (error) *error = rc;
  if (rc != 0) return rc;
  s->gameplay = g;
  s->kind = kind;
  s->phase = phase;
  s->tick = race_tick(g);
  s->manager_state = m->state;
  s->gameplay_state = g->current;
  m->session = s;
  return 0;
}

int replay_session_fail(ReplaySession* s, int code) {
  if (s == nullptr) return code;
  // The first error wins. The code is handed back in each case, so callers can return the result
  // directly.
  if (s->error != 0 || code == 0) return code;
  // "Call again" is not a failure as long as neither restore has an error of its own and no sound
  // call is in flight. Otherwise even a transient code is latched, and the session then has to be
  // closed.
  if (transient(code) && s->node_restore.error == 0 && s->saved_restore.error == 0 &&
      ops()->sound_in_flight(ops()->context, s->gameplay) == 0) {
    return code;
  }
  s->error = code;
  return code;
}

// Frees the session without undoing its work; that is the task of replay_session_close. After a 0
// answer the session pointer must not be used again. Without a session it does nothing and
// succeeds.
int replay_session_destroy(ReplayManager* m) {
  if (m == nullptr) return ZARN_EINVAL;
  ReplaySession* s = session_of(m);
  if (s == nullptr) return 0;
  if (s->token_held) {
    // The links are cut before the close, so the token has no session or handler to go back to. If
    // it cannot be closed they are put back, and the session stays attached for another try.
    s->token.session = nullptr;
    s->token.cancel = nullptr;
    int rc = replay_playback_token_close(&s->token);
    if (rc != 0) {
      s->token.session = s;
      s->token.cancel = cancel_handler;
      return rc;
    }
    s->token_held = 0;
  }
  m->session = nullptr;
  free(s);
  return 0;
}

namespace {

int close_cameras(ReplayManager* m, ReplaySession* s) {
  GameplayContext* g = s->gameplay;
  uint32_t count = camera_count(g, nullptr);
  // Counts the cameras that have to go back. An entry that stopped before phase 4 has switched
  // none, and in phases 4 and 5 just those before camera_pos: with two cameras and camera_pos 1,
  // the first alone. Later phases and other kinds cover all of them.
  uint32_t covered = count;
  if (s->kind == REPLAY_SESSION_ENTER) {
    if (s->phase < 4) covered = 0;
    else if (s->phase < 6) covered = s->camera_pos < count ? s->camera_pos : count;
  }
  while (s->close_camera_pos < covered) {
    if (!s->switch_active) {
      int rc = ops()->view_source_set(ops()->context, g, s->close_camera_pos, REPLAY_VIEW_SOURCE_SHOT);
      if (rc != 0) return rc;
    }
    int rc = camera_switch_step(s, s->close_camera_pos, REPLAY_SHOT_BACK, 0, s->tick);
    if (rc != 0) return rc;
    ++s->close_camera_pos;
  }
  (void)m;
  return 0;
}

// The state a full close leaves behind: finished, with no command, loop or exit pending. The short
// close of a rebuild-form session does not come through here.
void reset_to_watching(ReplayManager* m) {
  m->auto_replay = 0;
  m->loop = 0;
  m->exit_after = 0;
  m->camera_index = 0;
  m->command = 0;
  m->exit_requested = 0;
  m->current_node = nullptr;
  m->state = REPLAY_STATE_FINISHED;
}

int close_end(ReplayManager* m, ReplaySession* s, StepResult* out) {
  reset_to_watching(m);
  // The result lives in the session, so it is copied before the destroy. If that fails, busy is
  // lifted again and close_phase stays at 7 for the next call.
  StepResult r = s->result;
  int rc = replay_session_destroy(m);
  if (rc != 0) {
    s->busy = 0;
    return rc;
  }
  r.done = 1;
  *out = r;
  return 0;
}

// A restore's cancel reports the failure the session latched from it: kept once.
void note_error(ReplaySession* s, int rc) {
  // With 5 latched by the session, a restore reporting 5 adds nothing, a later 7 becomes error2,
  // and a third code is dropped.
  if (rc == s->result.error) return;
  if (s->result.error == 0) s->result.error = rc;
  else if (s->result.error2 == 0) s->result.error2 = rc;
}

int close_phases(ReplayManager* m, ReplaySession* s, StepResult* out) {
  GameplayContext* g = s->gameplay;
  // The normal way is 1 to 7: cancel restores and switches, settle the sound, bring back the saved
  // point, then the course cameras and the shot cameras, and end. Phases 8 and 9 clean up after a
  // failed camera switch or a failed saved restore, set the fault and join 7. Lasting failures
  // from phase 4 on thus still lead to an end, while a busy answer keeps the phase for the next
  // call.
  for (;;) {
    int rc = 0;
    switch (s->close_phase) {
      case 1: {
        // The restores are cancelled before the cameras are touched, as they may still be changing
        // the game. A restore that was not begun has no manager.
        if (s->node_restore.manager != nullptr) {
          StepResult r = {};
          rc = replay_node_restore_cancel(&s->node_restore, &r);
          if (rc != 0) return rc;
          if (!r.done) return ZARN_EBUSY;
          if (r.error) note_error(s, r.error);
        }
        if (s->saved_restore.manager != nullptr) {
          StepResult r = {};
          rc = replay_saved_restore_cancel(&s->saved_restore, &r);
          if (rc != 0) return rc;
          if (!r.done) return ZARN_EBUSY;
          if (r.error) note_error(s, r.error);
        }
        uint32_t failed = 0;
        if (s->switch_active) {
          ops()->shot_restore(ops()->context, g, s->camera_pos, s->camera_switch, &failed);
          memset(s->camera_switch, 0, sizeof s->camera_switch);
          s->switch_active = 0;
          if (failed) s->camera_failed = 1;
        }
        const uint32_t count = camera_count(g, nullptr);
        for (uint32_t c = 0; c < count; ++c) {
          // These switches have no record in the session, so the service gets null in place of
          // one.
          if (ops()->camera_switching(ops()->context, g, c) != 1) continue;
          failed = 0;
          ops()->shot_restore(ops()->context, g, c, nullptr, &failed);
          if (failed) s->camera_failed = 1;
        }
        if (s->camera_failed && s->result.error == 0) s->result.error = ZARN_ECANCELED;
        // The rebuild form ends here, without a saved restore. Cameras left in a mixed state
        // cannot be put right by it, so one switched camera out of two counts as a fault.
        if (rebuild_form(s)) {
          const bool partial = s->kind == REPLAY_SESSION_CAMERA && s->views_handled != 0 && s->views_handled < count;
          if (s->camera_failed || partial) {
            set_fault(g);
            if (s->result.error == 0) s->result.error = ZARN_ECANCELED;
          }
          StepResult r = s->result;
          rc = replay_session_destroy(m);
          if (rc != 0) return rc;
          r.done = 1;
          *out = r;
          return 0;
        }
        // A capture that was pending or had failed is dropped before the saved point is brought
        // back.
        if (m->pending_node != nullptr || m->error != 0) {
          int32_t d[2] = {0, 0};
          rc = replay_manager_discard_capture(m, d);
          if (rc != 0) return rc;
        }
        s->close_phase = 2;
        break;
      }
      case 2:
        // The entry had asked the sound to change and never saw it finish, so everything is
        // quiesced instead of taking the ordinary way back.
        if (s->sound_quiesce_started && !s->sound_quiesced) {
          rc = sound_call(ops()->sound_quiesce_all, g);
          if (rc != 0) return rc;
          s->sound_quiesce_started = 0;
        }
        s->close_phase = 3;
        break;
      case 3:
        if (s->sound_quiesced) {
          // sound_phase remembers the outcome of the leave call, 1 for done and 2 for failed.
          // While the fallback of 2 is busy, later calls go straight to it and do not try to leave
          // again.
          if (s->sound_phase < 2) {
            rc = sound_call(ops()->sound_replay_leave, g);
            if (transient(rc)) return rc;
            s->sound_phase = rc != 0 ? 2 : 1;
          }
          if (s->sound_phase == 2) {
            rc = sound_call(ops()->sound_quiesce_all, g);
            if (rc != 0) return rc;
          }
          s->sound_quiesced = 0;
        }
        s->close_phase = 4;
        break;
      case 4:
        // Once a camera could not be restored or the fault is set, the saved point is not brought
        // back: the close marks the fault and ends.
        if (g->snapshot_words.replay_fault || s->camera_failed) {
          set_fault(g);
          s->close_phase = 7;
          break;
        }
        if (m->saved_point != nullptr || m->saved_point_record != nullptr) {
          rc = saved_restore_step(s, m);
          if (transient(rc)) return rc;
          if (rc != 0) {
            note_error(s, rc);
            s->close_phase = 9;
            break;
          }
        }
        // The course and camera phases that follow work with the tick of the restored game.
        s->tick = race_tick(g);
        s->close_phase = 5;
        break;
      case 5:
        if (s->cameras_saved || s->kind == REPLAY_SESSION_STOP) {
          rc = course_pass(s, 2);
          if (transient(rc)) return rc;
          if (rc != 0) {
            note_error(s, rc);
            set_fault(g);
            s->close_phase = 7;
            break;
          }
        }
        s->close_phase = 6;
        break;
      case 6:
        rc = close_cameras(m, s);
        if (transient(rc)) return rc;
        if (rc != 0) {
          note_error(s, rc);
          s->close_phase = 8;
          break;
        }
        s->close_phase = 7;
        break;
      case 7:
        return close_end(m, s, out);
      case 8: {
        // Puts back the camera at which close_cameras stopped; the cameras before it have already
        // been switched.
        uint32_t failed = 0;
        ops()->shot_restore(ops()->context, g, s->close_camera_pos, s->camera_switch, &failed);
        memset(s->camera_switch, 0, sizeof s->camera_switch);
        s->switch_active = 0;
        set_fault(g);
        s->close_phase = 7;
        break;
      }
      case 9:
        if (s->saved_restore.manager != nullptr) {
          StepResult r = {};
          // Whatever error the cancel reports is left out, because phase 4 has already noted why
          // the restore failed.
          rc = replay_saved_restore_cancel(&s->saved_restore, &r);
          if (rc != 0) return rc;
          if (!r.done) return ZARN_EBUSY;
        }
        set_fault(g);
        s->close_phase = 7;
        break;
      default:
        return ZARN_EINVAL;
    }
  }
}

}  // namespace

// Undoes a session in steps. Call it until it answers 0 with done set: a busy answer keeps
// close_phase, and the next call continues there. The result carries the session's own error first
// and a later one from the close second.
int replay_session_close(ReplayManager* m, StepResult* out) {
  if (m == nullptr || out == nullptr) return ZARN_EINVAL;
  ReplaySession* s = session_of(m);
  if (s == nullptr) {
    *out = StepResult{};
    out->done = 1;
    return 0;
  }
  *out = StepResult{};
  if (s->gameplay == nullptr) return ZARN_ENODATA;
  // busy blocks a second entry while a close is on the stack, for instance through the token's
  // cancel handler. A held token must also still be the one the gameplay knows.
  if (s->busy || (s->token_held && !token_confirmed(s))) return ZARN_EBUSY;
  s->busy = 1;
  if (s->close_phase == 0) {
    s->result = StepResult{};
    s->result.error = s->error;
    s->close_phase = 1;
  }
  int rc = close_phases(m, s, out);
  // A finished close has freed s, so the flag is cleared only if the manager still has this
  // session.
  if (m->session == s) s->busy = 0;
  return rc;
}

int replay_session_flow_stop(ReplayManager* m, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  if (m == nullptr) {
    *out = StepResult{};
    out->done = 1;
    return 0;
  }
  return replay_session_close(m, out);
}

// Drops the manager's pending capture and leaves a session as it is. An uninitialised manager
// counts as stopped.
int replay_manager_flow_stop(ReplayManager* m, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = StepResult{};
  if (m == nullptr || m->initialised == 0) {
    out->done = 1;
    return 0;
  }
  int32_t r[2] = {0, 0};
  int rc = replay_manager_discard_capture(m, r);
  if (rc != 0) return rc;
  out->done = 1;
  out->error = r[1];
  return 0;
}

// ---- starting sessions -----------------------------------------------------------------------

int replay_playback_ready(ReplayManager* m, GameplayContext* g) {
  if (m == nullptr || g == nullptr) return ZARN_EINVAL;
  int rc = ops()->parts_present(ops()->context, g);
  if (rc != 0) return rc;
  // A token held by the gameplay has to be confirmed by the service as playing, or the answer is
  // busy.
  if (g->replay_token_held && !replay_is_playing(g)) return ZARN_EBUSY;
  uint32_t count = 0, active = 0;
  rc = ops()->cameras(ops()->context, g, &count, &active);
  if (rc != 0) return rc;
  if (count < 1 || count > 2 || active > count) return ZARN_ENODATA;
  for (uint32_t c = 0; c < count; ++c) {
    if (ops()->camera_present(ops()->context, g, c) != 1) return ZARN_ENODATA;
  }
  if (m->session == nullptr) {
    // A camera that is switching while there is no session belongs to something else, and playback
    // has to wait for it. With a session the switch is normally the session's own.
    for (uint32_t c = 0; c < count; ++c) {
      if (ops()->camera_switching(ops()->context, g, c) == 1) return ZARN_EBUSY;
    }
  }
  return 0;
}

// Asks the cameras in turn and stops at the first refusal. Nothing is switched, so callers use it
// before they create a session.
int replay_cameras_check(GameplayContext* g, uint32_t back, int32_t mode) {
  if (g == nullptr) return ZARN_EINVAL;
  const uint32_t count = camera_count(g, nullptr);
  for (uint32_t c = 0; c < count; ++c) {
    int rc = ops()->shot_can_switch(ops()->context, g, c, back ? REPLAY_SHOT_BACK : REPLAY_SHOT_MODE, mode);
    if (rc != 0) return rc;
  }
  return 0;
}

// Starts the entry on the first call and carries it on when called again with the same arguments.
// Since the session must match in requester, node, target and both flags, a caller has to repeat
// them unchanged until the answer is 0.
int replay_playback_enter(ReplayManager* m, GameplayContext* g, const void* requester, SnapshotStream* node,
                          uint32_t instant, uint32_t keep_sound, uint32_t target) {
  int rc = replay_playback_ready(m, g);
  if (rc != 0) return rc;
  ReplaySession* s = session_of(m);
  // A manager that is closing or not opened has nothing to enter, and this counts as success.
  if (m->state == REPLAY_STATE_CLOSING || m->state == REPLAY_STATE_NOT_OPENED) return s ? ZARN_EBUSY : 0;
  if (s != nullptr) {
    if (s->kind != REPLAY_SESSION_ENTER || s->requester != requester || s->start_node != node ||
        s->instant != instant || s->keep_sound != keep_sound || s->target_state != target) {
      return ZARN_EBUSY;
    }
    if (s->error) return s->error;
    if (s->close_phase != 0 || s->busy) return ZARN_EBUSY;
    return enter_run(m, s);
  }
  // No new entry while an exit is requested or the recording still has to resume from an earlier
  // stop.
  if (m->exit_requested || m->resume_row != 0) return ZARN_EBUSY;
  if (instant > 1 || keep_sound > 1 || (target != 1 && target != 2 && target != 3 && target != 7)) {
    return ZARN_EINVAL;
  }
  if (node != nullptr) {
    if (m->ring.captured.count == 0) return ZARN_ENODATA;
    // The node must be on the captured list itself, as the session keeps the bare pointer across
    // calls. Null is accepted and skips this test.
    if (!on_list(m, node)) return ZARN_EINVAL;
  }
  if (m->camera_index >= REPLAY_CAMERA_MODES) return ZARN_ERANGE;
  const int32_t mode = replay_camera_modes[m->camera_index];
  // An instant entry does not switch the cameras, so they are not asked.
  if (!instant) {
    rc = replay_cameras_check(g, 0, mode);
    if (rc != 0) return rc;
  }
  rc = start_kind(m, g, REPLAY_SESSION_ENTER, 1, &s);
  if (rc != 0) return rc;
  s->requester = requester;
  s->start_node = node;
  s->instant = instant;
  s->keep_sound = keep_sound;
  s->target_state = target;
  s->camera_id = mode;
  return enter_run(m, s);
}

int replay_stop_run(ReplayManager* m, GameplayContext* g, const void* requester, ReplayStopOut* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = ReplayStopOut{};
  int rc = replay_playback_ready(m, g);
  if (rc != 0) {
    // Transient answers come back call after call while something settles, so only lasting
    // failures are written to stderr.
    if (!transient(rc)) {
      uint32_t active = 0;
      const uint32_t count = camera_count(g, &active);
      fprintf(stderr, "REPLAY_STOP_FAILURE phase=ready error=%d cameras=%u active=%u\n", rc, count, active);
    }
    return rc;
  }
  ReplaySession* s = session_of(m);
  if (s == nullptr) {
    if (m->state == REPLAY_STATE_CLOSING || m->state == REPLAY_STATE_NOT_OPENED) {
      out->done = 1;
      return 0;
    }
    // Stopping a loaded replay switches no camera, so there is nothing to ask beforehand.
    if (!m->loaded) {
      rc = replay_cameras_check(g, 1, 0);
      if (rc != 0) {
        if (!transient(rc)) {
          fprintf(stderr, "REPLAY_STOP_FAILURE phase=camera_preflight error=%d cameras=%u\n", rc,
                  camera_count(g, nullptr));
        }
        return rc;
      }
    }
    rc = start_kind(m, g, REPLAY_SESSION_STOP, 30, &s);
    if (rc != 0) return rc;
    s->stop_requester = requester;
    // Decided when the stop begins, because phase 32 clears both loop and exit_after.
    s->resume_sound = !m->loop && !m->exit_after ? 1u : 0u;
    if (requester == m && m->state == REPLAY_STATE_TO_LIVE_EDGE) s->reset_rider_view = 1;
  } else {
    // A repeated call continues the stop just for the requester that began it; another caller gets
    // busy.
    if (s->kind != REPLAY_SESSION_STOP || s->stop_requester != requester) return ZARN_EBUSY;
    rc = session_gate(s, g);
    if (rc != 0) return rc;
  }
  out->stopping = 1;
  rc = stop_session_run(m, s, out);
  if (out->done) out->stopping = 0;
  return rc;
}

int replay_playback_stop(ReplayManager* m, GameplayContext* g, const void* requester, ReplayStopOut* out) {
  if (m == nullptr || g == nullptr || out == nullptr) return ZARN_EINVAL;
  *out = ReplayStopOut{};
  ReplaySession* s = session_of(m);
  const ReplayRebuild* r = state_of(m);
  const bool closing = m->state == REPLAY_STATE_CLOSING || m->state == REPLAY_STATE_NOT_OPENED;
  // Busy while a resume is running, while a node restore runs outside a session, or while the
  // session is another kind or another requester's.
  if ((r != nullptr && r->resuming) || (m->node_restore != nullptr && s == nullptr) ||
      (s != nullptr && (s->kind != REPLAY_SESSION_STOP || s->stop_requester != requester)) || (closing && s)) {
    return ZARN_EBUSY;
  }
  // Without a session or a loop there is no playback to take back, so marking the replay finished
  // is enough.
  if ((s == nullptr && !m->loop) || closing) {
    m->state = REPLAY_STATE_FINISHED;
    out->done = 1;
    return 0;
  }
  int rc = replay_stop_run(m, g, requester, out);
  if (rc != 0) return rc;
  if (out->done) {
    // The stop phases end in live or finished; this caller wants finished in both cases.
    m->state = REPLAY_STATE_FINISHED;
    return 0;
  }
  // An accepted wait answers 0 with done still 0, so the caller has to look at out and not just at
  // the code.
  return out->waiting ? 0 : ZARN_EBUSY;
}

int replay_playback_stop_op(ReplayManager* m, GameplayContext* g, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = StepResult{};
  if (m == nullptr) {
    out->done = 1;
    return 0;
  }
  ReplayStopOut stop = {};
  // The gameplay pointer serves as the requester here, while replay_playback_stop_self uses the
  // manager. A stop begun through one of them is therefore refused to the other.
  int rc = replay_playback_stop(m, g, g, &stop);
  out->done = stop.done;
  return rc;
}

int replay_playback_stop_self(ReplayManager* m, GameplayContext* g, uint32_t* done) {
  if (done == nullptr) return ZARN_EINVAL;
  *done = 0;
  ReplayStopOut out = {};
  int rc = replay_stop_run(m, g, m, &out);
  if (rc != 0) return rc;
  *done = out.done;
  // Unlike replay_playback_stop, a wait is answered as busy here, so a 0 tells the playback step
  // that it may read *done.
  if (out.waiting) return ZARN_EBUSY;
  return 0;
}

namespace {

int status_of(ReplayManager* m, GameplayContext* g, const void* requester, uint32_t kind, StepResult* out) {
  if (m == nullptr || g == nullptr || out == nullptr) return ZARN_EINVAL;
  ReplaySession* s = session_of(m);
  const void* who = s ? (kind == REPLAY_SESSION_STOP ? s->stop_requester : s->requester) : nullptr;
  // Asking about a matching session closes it: each call takes replay_session_close one step on. A
  // missing session, or one of another kind or requester, is reported as done.
  if (s != nullptr && s->kind == kind && who == requester) {
    if (!token_confirmed(s)) return ZARN_EBUSY;
    return replay_session_close(m, out);
  }
  *out = StepResult{};
  out->done = 1;
  return 0;
}

}  // namespace

int replay_playback_status(ReplayManager* m, GameplayContext* g, const void* requester, StepResult* out) {
  return status_of(m, g, requester, REPLAY_SESSION_STOP, out);
}

int replay_playback_enter_status(ReplayManager* m, GameplayContext* g, const void* requester, StepResult* out) {
  return status_of(m, g, requester, REPLAY_SESSION_ENTER, out);
}

int replay_menu_camera_status(ReplayManager* m, GameplayContext* g, StepResult* out) {
  if (m == nullptr || g == nullptr || out == nullptr) return ZARN_EINVAL;
  ReplaySession* s = session_of(m);
  if (s != nullptr) {
    if ((s->kind != REPLAY_SESSION_CAMERA && s->kind != REPLAY_SESSION_REFRESH) || s->gameplay != g) {
      return ZARN_EBUSY;
    }
    return replay_session_close(m, out);
  }
  // An exit that has been requested keeps the menu waiting even without a session.
  if (m->exit_requested) return ZARN_EBUSY;
  *out = StepResult{};
  out->done = 1;
  return 0;
}

int replay_playback_is_entering(const ReplayManager* m, const GameplayContext*, const void* requester) {
  const ReplaySession* s = m ? session_of(m) : nullptr;
  return s && s->kind == REPLAY_SESSION_ENTER && s->requester == requester ? 1 : 0;
}

int replay_playback_is_stopping(const ReplayManager* m, const GameplayContext*, const void* requester) {
  const ReplaySession* s = m ? session_of(m) : nullptr;
  return s && s->kind == REPLAY_SESSION_STOP && s->stop_requester == requester ? 1 : 0;
}

int replay_playback_restore_waiting(const ReplayManager* m, const GameplayContext*, const void* requester) {
  const ReplaySession* s = m ? session_of(m) : nullptr;
  if (!s || s->kind != REPLAY_SESSION_ENTER || s->requester != requester) return 0;
  // The same wait that enter_run leaves out of its busy count: phase 3 with a restore that is
  // waiting for the game. A latched error or a running close ends it.
  return token_confirmed(s) && s->error == 0 && s->close_phase == 0 && s->phase == 3 && node_restore_waiting(s)
             ? 1
             : 0;
}

int replay_camera_refresh(ReplayManager* m, GameplayContext* g) {
  if (m == nullptr || g == nullptr) return ZARN_EINVAL;
  ReplaySession* s = session_of(m);
  if (s == nullptr) {
    // Views need this extra refresh just while the playback is paused.
    if (m->state != REPLAY_STATE_PAUSED) return 0;
    uint32_t a = 0;
    int rc = replay_control_test(m, g, REPLAY_ACTION_NEXT_CAMERA, &a);
    if (rc != 0) return rc;
    uint32_t analog = 0;
    if (m->camera_index == 1) {
      static const uint32_t k_analog[4] = {49, 48, 50, 51};
      InputPortBinding b = {};
      rc = ops()->input_binding(ops()->context, g, m->input_slot, &b);
      if (rc != 0) return rc;
      // One action with a nonzero value is enough, so the scan stops at the first. Without an
      // input map the analog part stays 0.
      for (uint32_t action : k_analog) {
        float v = 0.0f;
        if (b.map != nullptr && input_action_eval(&b.map->program, b.frame, action, &v) == 1 && v != 0.0f) {
          analog = 1;
          break;
        }
      }
    }
    // The camera button together with analog input gives two passes, one of them alone gives one,
    // and neither means that no session is started.
    const uint32_t repeat = analog && a ? 2u : (analog || a ? 1u : 0u);
    if (repeat == 0) return 0;
    rc = start_kind(m, g, REPLAY_SESSION_REFRESH, 45, &s);
    if (rc != 0) return rc;
    s->repeat = repeat;
    return refresh_run(m, s);
  }
  if (s->kind != REPLAY_SESSION_REFRESH) return ZARN_EBUSY;
  int rc = session_gate(s, g);
  if (rc != 0) return rc;
  return refresh_run(m, s);
}

// ---- per frame -----------------------------------------------------------------------------

int replay_seek_run(ReplayManager* m, ReplaySession* s) {
  if (m == nullptr || s == nullptr || session_of(m) != s) return ZARN_EINVAL;
  if (s->kind != REPLAY_SESSION_SEEK && s->kind != REPLAY_SESSION_RESTART) return ZARN_EINVAL;
  if (s->error) return s->error;
  int rc = seek_phases(m, s);
  // On success, or when the manager no longer has this session, s may already be freed and is not
  // read.
  if (rc == 0 || m->session != s) return rc;
  return replay_session_fail(s, rc);
}

int replay_ui_notify(GameplayContext* g, uint32_t code) {
  if (g == nullptr) return ZARN_EINVAL;
  const ReplayNeighbours* n = replay_neighbours();
  return n->ui_replay_notify(n->context, g, code);
}

int replay_control_test(ReplayManager* m, GameplayContext* g, uint32_t action, uint32_t* out) {
  if (m == nullptr || g == nullptr) return ZARN_EINVAL;
  if (m->input_slot > 3) return ZARN_ERANGE;
  InputPortBinding b = {};
  int rc = ops()->input_binding(ops()->context, g, m->input_slot, &b);
  if (rc != 0) return rc;
  // With a null out the call just checks that the input slot has a binding.
  if (out == nullptr) return 0;
  *out = 0;
  // A port without a map answers "not pressed" instead of an error.
  if (b.map == nullptr) return 0;
  return input_action_test(&b.map->program, b.frame, action, out) == 1 ? 0 : ZARN_EIO;
}

int replay_controls_read(ReplayManager* m, GameplayContext* g, uint32_t exit_allowed, uint32_t* changed,
                         uint32_t* exit) {
  if (changed == nullptr || exit == nullptr) return ZARN_EINVAL;
  *changed = 0;
  *exit = 0;
  int rc = replay_playback_ready(m, g);
  if (rc != 0) return rc;
  // The request is sticky: while the manager has it, each call reports the exit again without
  // polling an action.
  if (m->exit_requested) {
    *exit = 1;
    return 0;
  }
  ReplaySession* s = session_of(m);
  if (s != nullptr) {
    if (s->kind != REPLAY_SESSION_CAMERA || s->gameplay != g || s->close_phase != 0) return ZARN_EBUSY;
    if (s->error) return s->error;
    return camera_phases(m, s);
  }
  // Actions are polled in a fixed order, and each group is skipped once an earlier one has set a
  // command, so one call yields at most one. While a command is pending, or the replay loops or is
  // to exit by itself, nothing is polled.
  if (m->command == 0 && !m->loop && !m->exit_after) {
    uint32_t on = 0;
    if ((rc = replay_control_test(m, g, REPLAY_ACTION_STEP, &on)) != 0) return rc;
    if (on) {
      // A press steps at once. If the action is held, step_repeat counts down from 10 and the
      // tenth held call steps; after that step_toggle lets every second call through, so the steps
      // fall on held calls 10, 12 and 14.
      m->step_repeat = 10;
      m->step_toggle = 0;
      step_rule(m);
    } else {
      if ((rc = replay_control_test(m, g, REPLAY_ACTION_STEP_HELD, &on)) != 0) return rc;
      if (on) {
        m->step_toggle ^= 1;
        if (m->step_repeat > 0) {
          if (--m->step_repeat == 0) step_rule(m);
        } else if (!m->step_toggle) {
          step_rule(m);
        }
      }
    }
    if (m->command == 0) {
      if ((rc = replay_control_test(m, g, REPLAY_ACTION_PLAY, &on)) != 0) return rc;
      if (on) {
        if (m->state != REPLAY_STATE_PAUSED) m->command = 7;
        else if (m->playback_frame != m->recorded_frames) m->command = 6;
      }
    }
    if (m->command == 0) {
      if ((rc = replay_control_test(m, g, REPLAY_ACTION_EXIT, &on)) != 0) return rc;
      if (on) {
        if (exit_allowed) {
          m->exit_requested = 1;
          *exit = 1;
          *changed = m->command != 0;
          return 0;
        }
        // Where leaving is not allowed, the exit action pauses a running replay and does nothing
        // to a paused one.
        if (m->state != REPLAY_STATE_PAUSED) m->command = 7;
      }
    }
    if (m->command == 0) {
      if ((rc = replay_control_test(m, g, REPLAY_ACTION_NEXT_NODE, &on)) != 0) return rc;
      if (on) {
        if (m->state == REPLAY_STATE_PAUSED) {
          // At the last recorded frame the user interface is told and no command is set. The
          // previous-node action does the same at frame 0, with the same code.
          const bool at_end = m->playback_frame == m->recorded_frames;
          rc = replay_ui_notify(g, at_end ? REPLAY_UI_AT_END : REPLAY_UI_ACCEPTED);
          if (rc != 0) return rc;
          if (!at_end) m->command = 4;
        } else {
          m->command = 7;
        }
      }
    }
    if (m->command == 0) {
      if ((rc = replay_control_test(m, g, REPLAY_ACTION_PREVIOUS_NODE, &on)) != 0) return rc;
      if (on) {
        if (m->state == REPLAY_STATE_PAUSED) {
          const bool at_start = m->playback_frame == 0;
          rc = replay_ui_notify(g, at_start ? REPLAY_UI_AT_END : REPLAY_UI_ACCEPTED);
          if (rc != 0) return rc;
          if (!at_start) m->command = 3;
        } else {
          m->command = 7;
        }
      }
    }
    if (m->command == 0) {
      if ((rc = replay_control_test(m, g, REPLAY_ACTION_NEXT_CAMERA, &on)) != 0) return rc;
      if (on) {
        // A camera change sets no command. If it needs more than one call, its session stays on
        // the manager and the next call carries it on.
        rc = camera_session_start(m, g);
        if (rc != 0) return rc;
      }
    }
  }
  *changed = m->command != 0 ? 1u : 0u;
  return 0;
}

int replay_command_apply(ReplayManager* m, GameplayContext* g) {
  if (m == nullptr || g == nullptr) return ZARN_EINVAL;
  const uint32_t command = m->command;
  if (command > 8) return ZARN_EINVAL;
  // Commands 1 to 4 pick the first, last, previous and next node and start a seek. 5 steps one
  // frame, 6 toggles between playing and paused, 7 pauses, 0 is the ordinary advance, and 8 is
  // just cleared.
  if (command >= 1 && command <= 4) {
    if (m->ring.captured.count == 0) return ZARN_ENODATA;
    int rc = ops()->shot_can_switch(ops()->context, g, 0, REPLAY_SHOT_REPLAY, 0);
    if (rc != 0) return rc;
    SnapshotStream* target = nullptr;
    SnapshotStream* at = node_at(m, m->playback_frame);
    switch (command) {
      case 1:
        target = m->ring.captured.head;
        break;
      case 2:
        // The frame is meant to lie beyond every tick, so that node_at walks to the end of the
        // list and returns the last node.
        target = node_at(m, 100000000);
        break;
      case 3:
        // With nodes at 0, 300 and 600, frame 450 goes back to 300, the start of the current
        // stretch. Exactly on 300 it goes to 0, or repeated presses would stay at the same node.
        target = at != nullptr ? at : m->ring.captured.head;
        if (at != nullptr &&
            (m->playback_frame == at->tick || (at->next != nullptr && m->playback_frame == at->next->tick)) &&
            at->prev != nullptr) {
          target = at->prev;
        }
        break;
      default:
        // From frame 450 this is the node at 600. Past the last node the target is that last node
        // again, and before the first it is the head.
        target = at == nullptr ? m->ring.captured.head : (at->next != nullptr ? at->next : at);
        // The current node is already the last, so there is nothing to restore: the seek enters at
        // phase 21 and refreshes the cameras.
        if (m->current_node != nullptr && m->current_node->next == nullptr) {
          return seek_start(m, g, REPLAY_SESSION_SEEK, 21, 4, nullptr, 0);
        }
        break;
    }
    return seek_start(m, g, REPLAY_SESSION_SEEK, 20, command, target, 1);
  }
  const ReplayRebuild* r = state_of(m);
  // After a rebuild that has not advanced yet, step and play change just the state. The playback
  // frame stays where it is in this call.
  if (r != nullptr && (command == 5 || command == 6) && m->state == REPLAY_STATE_PAUSED && !r->advanced &&
      m->playback_frame != m->recorded_frames) {
    m->state = command == 5 ? REPLAY_STATE_STEPPED : REPLAY_STATE_PLAYING;
    m->command = 0;
    return 0;
  }
  if (command == 7) {
    m->state = REPLAY_STATE_PAUSED;
  } else if (command == 6) {
    m->state = m->state == REPLAY_STATE_PAUSED ? REPLAY_STATE_PLAYING : REPLAY_STATE_PAUSED;
  } else if (command == 5 || (command == 0 && m->state != REPLAY_STATE_PAUSED)) {
    // The saved point is not a node to play from, so the current node moves to the one before it.
    if (m->current_node != nullptr && m->current_node == m->saved_point) m->current_node = m->current_node->prev;
    if (command == 0) m->playback_advanced = 1;
    if (m->playback_frame < m->recorded_frames) {
      ++m->playback_frame;
      if (command == 5) m->state = REPLAY_STATE_STEPPED;
    } else if (m->loop) {
      int rc = ops()->shot_can_switch(ops()->context, g, 0, REPLAY_SHOT_REPLAY, 0);
      if (rc != 0) return rc;
      // The command is cleared before the restart but handed on to the session, which needs it to
      // end a single step as stepped.
      m->command = 0;
      return seek_start(m, g, REPLAY_SESSION_RESTART, 20, command, m->ring.captured.head, 1);
    } else {
      // At the end without a loop, running playback pauses and a step stays a step.
      m->playback_frame = m->recorded_frames;
      m->state = command == 0 ? REPLAY_STATE_PAUSED : REPLAY_STATE_STEPPED;
    }
  }
  m->command = 0;
  return 0;
}

int replay_playback_step(ReplayManager* m, GameplayContext* g) {
  if (m == nullptr || g == nullptr) return ZARN_EINVAL;
  int rc = playback_body(m, g);
  ReplaySession* s = session_of(m);
  // Tested after the body, when the failed loop entry has latched its error. The mark is set once
  // and ZARN_NOT_NOW is still returned; the next step finds the mark and starts the rollback
  // through playback_dispatch.
  if (rc == ZARN_NOT_NOW && s != nullptr && !s->rollback_logged && rollback_case(m, s)) {
    fprintf(stderr, "REPLAY_LOOP_ROLLBACK seek=%u tick=%u state=%d error=%d\n", s->node_restore.phase, s->tick,
            (int)s->gameplay_state, ZARN_NOT_NOW);
    s->rollback_logged = 1;
  }
  return rc;
}
