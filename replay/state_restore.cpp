/*
 * Moves a playing race back to a captured replay state, or to one saved point, over as many calls
 * as the module restore needs. A job first saves an undo (AI record, contact checkpoint, module
 * snapshot), then steps the restore until it reports finished. Finishing a job hands its rebuild
 * to the caller and moves the track cursor, while ending a job runs a small state machine that
 * puts the undo back. The replay token ties these together: it names the job and the stream that
 * may be read at that moment, and job calls check that link before they touch anything. Failures
 * other than retries are latched in the job, after which ending it is the way out.
 */
#include "replay/state_restore.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "replay/contact_block.h"
#include "replay/module_snapshot.h"
#include "replay/replay_manager.h"
#include "replay/replay_token.h"
#include "replay/state_snapshot.h"

namespace {

// These entries answer ZARN_ENOTSUP through the normal error paths, so callers need no null checks
// on the table's functions.
int unbuilt_collect(void*, GameplayContext*, AiRecord*) { return ZARN_ENOTSUP; }
int unbuilt_apply(void*, GameplayContext*, const AiRecord*, uint32_t) { return ZARN_ENOTSUP; }
int unbuilt_grid(void*, GameplayContext*, ReplayRebuild*) { return ZARN_ENOTSUP; }
int unbuilt_capture(void*, GameplayContext*, SnapshotStream*) { return ZARN_ENOTSUP; }
int unbuilt_step(void*, ReplayRestoreContext*, GameplayContext*, void*, void*, void*, ReplayPlaybackToken*,
                 int* done) {
  // Outputs are cleared even on refusal, so a caller that looks at them before the return code
  // sees "not finished".
  if (done) *done = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_cancel(void*, ReplayRestoreContext*, StepResult* result) {
  if (result) *result = {};
  return ZARN_ENOTSUP;
}
int real_capture(void*, GameplayContext* g, SnapshotStream* s) { return module_snapshot_capture(g, s); }
int real_step(void*, ReplayRestoreContext* c, GameplayContext* g, void* playback, void* frame_state,
              void* restore_arg, ReplayPlaybackToken* token, int* done) {
  return replay_restore_step(c, g, playback, frame_state, restore_arg, token, done);
}
int real_cancel(void*, ReplayRestoreContext* c, StepResult* result) { return replay_restore_cancel(c, result); }

// Capture, step and cancel go to the real module calls; the AI and grid entries refuse until
// another table is installed.
const StateRestoreOps kDefault = {nullptr,      unbuilt_collect, unbuilt_apply, unbuilt_grid,
                                  nullptr,      real_capture,    real_step,     real_cancel};
const StateRestoreOps kUnbuilt = {nullptr,      unbuilt_collect, unbuilt_apply, unbuilt_grid,
                                  nullptr,      unbuilt_capture, unbuilt_step,  unbuilt_cancel};
// Shared by every job and read afresh on each call, not stored in the job. Swapping tables while a
// job runs therefore sends its later steps, and its undo, to the new table.
const StateRestoreOps* g_ops = &kDefault;

ReplayManager* manager_of(const GameplayContext* g) {
  if (!g || !g->replay_manager) return nullptr;
  return reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager));
}

// Both codes mean "call again later" and are not latched by the step functions, unless
// restore_final says the restore has already failed for good.
bool is_retry(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// The module restore's own failure record was printed: its retry codes are final.
bool restore_final(const ReplayRestoreContext* c) { return c->latched != 0; }

// Keeps the first error but returns the one passed in, so a later failure cannot hide the original
// cause in the job.
int latch(StateRestoreJob* j, int rc) {
  if (rc && !j->error) j->error = rc;
  return rc;
}

// The index counts nodes ahead of s without skip, while seen counts all nodes and bounds the walk;
// limit 0 means no bound. With the list A, P, B and skip = P, B gets index 1, not 2.
bool on_list(const SnapshotList* list, const SnapshotStream* s, uint32_t limit, uint32_t* index,
             const SnapshotStream* skip) {
  uint32_t i = 0, seen = 0;
  for (const SnapshotStream* n = list->head; n && (limit == 0 || seen < limit); n = n->next, ++seen) {
    if (n == s) {
      if (index) *index = i;
      return true;
    }
    if (n != skip) ++i;
  }
  return false;
}

bool token_idle(const ReplayPlaybackToken* t) { return t && !t->uses && !t->job && !t->cancelling; }

// The links a running job relies on: its gameplay's token still names it.
bool links_hold(const StateRestoreJob* j) {
  return j->gameplay && j->token && j->gameplay->replay_token == j->token && j->token->job == j;
}

// The manager comparison comes first for a reason: a job's manager is not null, so a gameplay that
// lost its manager returns true before m->source is read.
bool moved(const StateRestoreJob* j) {
  const ReplayManager* m = manager_of(j->gameplay);
  return m != j->manager || &j->gameplay->session != j->session || m->source != j->source;
}

// Compares contents, so a track position that now holds a different point no longer matches the
// identity kept by the rebuild.
bool same_point(const TrackPoint& a, const TrackPoint& b) {
  if (a.epoch != b.epoch || a.ticks != b.ticks || a.step != b.step || a.epoch_start_ns != b.epoch_start_ns ||
      a.tick != b.tick || a.layout != b.layout)
    return false;
  for (uint32_t i = 0; i < TRACK_SLOTS; ++i)
    if (a.values[i] != b.values[i]) return false;
  return true;
}

void mark_broken(GameplayContext* g, bool broken) { g->snapshot_words.replay_broken = broken ? 1u : 0u; }

}  // namespace

const StateRestoreOps* state_restore_ops_default(void) { return &kDefault; }

const StateRestoreOps* state_restore_ops_unbuilt(void) { return &kUnbuilt; }

// Returns the table that was active so the caller can put it back; null selects the default table.
const StateRestoreOps* state_restore_ops_install(const StateRestoreOps* ops) {
  const StateRestoreOps* before = g_ops;
  g_ops = ops ? ops : &kDefault;
  return before;
}

const StateRestoreOps* state_restore_ops(void) { return g_ops; }

bool state_restore_gameplay_broken(const GameplayContext* g) { return g && g->snapshot_words.replay_broken != 0; }

// ---- the job ------------------------------------------------------------------------------

int state_restore_check_position(const StateRestoreJob* j) {
  if (!j || !j->manager) return ZARN_EINVAL;
  const ReplayManager* m = j->manager;
  const TrackBlock& t = m->track;
  // The cursor must still be where it was when the job began. These cases answer ZARN_EBUSY, while
  // a rebuild that no longer fits the track answers ZARN_NOT_NOW below.
  if (m->step_open || t.building || t.read_pos != j->track_pos) return ZARN_EBUSY;
  const ReplayRebuild* r = j->rebuild;
  // track_pos is 1-based: 3 means points[2], and 0 means none. The range tests stand before the
  // index, so points[] is not read outside the written points. The parent's tick must also still
  // match, which catches a snapshot slot reused for another frame.
  if (!r || r->track_pos == 0 || r->track_pos > t.point_count || t.point_count > t.capacity || !r->view.parent ||
      r->view.parent->tick != r->own.tick || !same_point(t.points[r->track_pos - 1], r->identity))
    return ZARN_NOT_NOW;
  return ZARN_OK;
}

// Fills the undo but cleans up nothing on failure; both callers pass the job to begin_failed,
// which destroys whatever was made.
int state_restore_save_undo(StateRestoreJob* j) {
  if (!j || !j->gameplay || !j->token || !j->manager) return ZARN_EINVAL;
  GameplayContext* g = j->gameplay;
  const StateRestoreOps* o = g_ops;
  int rc = o->ai_collect(o->context, g, &j->undo_ai);
  if (rc == ZARN_OK) rc = snapshot_stream_alloc(&j->undo, SNAPSHOT_STATE_BYTES);
  if (rc != ZARN_OK) return rc;
  j->undo.content = SNAPSHOT_CONTENT_MODULE;
  // From here links_hold can succeed and destroy knows that it must unlink the token.
  j->token->job = j;
  j->token->stream = &j->undo;
  // The checkpoint takes the riders' contacts before the module capture, so the snapshot holds
  // none pending.
  rc = contact_checkpoint_create(&g->session, &j->undo_contacts);
  if (rc == ZARN_OK) rc = o->module_capture(o->context, g, &j->undo);
  if (rc == ZARN_OK) {
    // Checked again after the capture, since the undo is useless if the saved point or the track
    // position changed meanwhile. A saved-point job has no rebuild, so it compares its record and
    // cursor directly.
    if (j->saved) {
      if (j->manager->saved_point_record != j->saved || j->manager->track.read_pos != j->track_pos)
        rc = ZARN_NOT_NOW;
    } else {
      rc = state_restore_check_position(j);
    }
  }
  // The riders' live contacts are in the checkpoint's rows now.
  if (rc == ZARN_OK) rc = contact_checkpoint_detach(j->undo_contacts);
  return rc;
}

// On failure the job stays in the slot with its token link intact, so the caller can try again. A
// null job counts as already destroyed.
int state_restore_destroy(StateRestoreJob** slot) {
  if (!slot) return ZARN_EINVAL;
  StateRestoreJob* j = *slot;
  if (!j) return ZARN_OK;
  contact_checkpoint_destroy(&j->undo_contacts);
  int rc = j->undo.data ? snapshot_stream_release(&j->undo) : ZARN_OK;
  if (rc == ZARN_OK) rc = replay_rebuild_free(&j->rebuild);
  if (rc != ZARN_OK) return rc;
  // A begin that failed before the undo was linked must not clear a token it never took, hence the
  // test that the token names this job.
  if (j->token && j->token->job == j) {
    j->token->job = nullptr;
    j->token->stream = nullptr;
  }
  free(j);
  *slot = nullptr;
  return ZARN_OK;
}

namespace {

// A failed begin: the job goes, or stays with its error latched when it cannot.
int begin_failed(StateRestoreJob** slot, int rc) {
  StateRestoreJob* j = *slot;
  // Latched before the destroy, because a job that cannot be freed stays in the slot and must
  // refuse further steps. The destroy's error is then returned in place of rc.
  latch(j, rc);
  int d = state_restore_destroy(slot);
  return d != ZARN_OK ? d : rc;
}

// What every job call needs: its links, the same session, manager and source.
int job_guard(const StateRestoreJob* j) {
  // A missing or unlinked job is ZARN_EBUSY; a job whose surroundings changed is ZARN_NOT_NOW.
  if (!j || !links_hold(j)) return ZARN_EBUSY;
  if (moved(j)) return ZARN_NOT_NOW;
  return ZARN_OK;
}

}  // namespace

// Checks everything that can refuse before it allocates, so an early error leaves the slot null
// and the game untouched.
int state_restore_begin(StateRestoreJob** slot, GameplayContext* g, SnapshotStream* node, void* frame_state,
                        void* restore_arg, uint64_t now_ns) {
  ReplayManager* m = manager_of(g);
  if (!slot || *slot || !g || !node || !m) return ZARN_EINVAL;
  ReplayPlaybackToken* t = g->replay_token;
  const ReplayRebuild* state = static_cast<const ReplayRebuild*>(m->replay_state);
  if (!replay_is_playing(g) || state_restore_gameplay_broken(g) || !token_idle(t) ||
      replay_restore_active(g, nullptr, nullptr) || g->snapshot_words.state_stream || (state && state->resuming))
    return ZARN_EBUSY;
  if (!m->initialised || m->step_open || m->pending_node || m->pending_capture || m->save_record || m->saved_restore)
    return ZARN_EBUSY;
  uint32_t index = 0;
  // The saved point is no valid target here and is left out of the index, which has to match the
  // node's place among the track's segments.
  if (node == m->saved_point || !on_list(&m->ring.captured, node, 0, &index, m->saved_point)) return ZARN_ENOENT;
  int rc = state_snapshot_check_node(node, &m->track, index);
  if (rc != ZARN_OK) return rc;
  StateRestoreJob* j = static_cast<StateRestoreJob*>(calloc(1, sizeof(StateRestoreJob)));
  if (!j) return ZARN_ENOMEM;
  snapshot_stream_init(&j->undo);
  j->gameplay = g;
  j->manager = m;
  j->session = &g->session;
  j->token = t;
  j->frame_state = frame_state;
  j->restore_arg = restore_arg;
  j->track_pos = m->track.read_pos;
  j->source = m->source;
  *slot = j;
  // The job is already in the slot, so each failure from here on can be cleaned up through
  // begin_failed.
  rc = replay_rebuild_create(&j->rebuild, node, &m->track, now_ns, g_ops->resolver);
  if (rc == ZARN_OK) rc = replay_rebuild_verify(g, j->rebuild);
  if (rc == ZARN_OK) rc = state_restore_save_undo(j);
  if (rc != ZARN_OK) return begin_failed(slot, rc);
  // Saving the undo left the token on the undo stream. It must name the rebuilt stream now, or
  // state_restore_accepts_stream refuses it.
  t->stream = &j->rebuild->own;
  j->state = STATE_JOB_RESTORING;
  return ZARN_OK;
}

// Call repeatedly: ZARN_EBUSY or ZARN_EAGAIN without a latched error means more work remains, and
// done becomes 1 once restored. Further calls then just repeat that answer.
int state_restore_step(StateRestoreJob* j, int* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = job_guard(j);
  if (rc != ZARN_OK) return rc;
  if (j->busy || j->end_state || j->ending) return ZARN_EBUSY;
  if (j->error) return j->error;
  if ((rc = state_restore_check_position(j)) != ZARN_OK) return rc;
  if (j->state != STATE_JOB_RESTORING) {
    if (j->state != STATE_JOB_RESTORED) return ZARN_EINVAL;
    *done = 1;
    return ZARN_OK;
  }
  const StateRestoreOps* o = g_ops;
  int finished = 0;
  // Guards against re-entry: a step or finish made from inside restore_step gets ZARN_EBUSY.
  j->busy = 1;
  rc = o->restore_step(o->context, &j->restore, j->gameplay, j->rebuild, j->frame_state, j->restore_arg, j->token,
                       &finished);
  j->busy = 0;
  j->restore_running = j->restore.stage != 0;
  // Records that the game may have changed. A first step that fails with stage still 0 leaves this
  // clear, and the end then skips the full module restore.
  if (finished || j->restore_running) j->touched = 1;
  if (rc != ZARN_OK) {
    // A retry code is passed on without latching, so the next call continues. Once the restore has
    // latched its own failure, the same code is final.
    if (is_retry(rc) && !restore_final(&j->restore)) return rc;
    return latch(j, rc);
  }
  if (!finished) return ZARN_EBUSY;
  // state_restore_finish needs the contact restore, so a restore that finishes without producing
  // it is an error here.
  if (!j->rebuild->rebuilt || !j->rebuild->contact_restore) return latch(j, ZARN_EILSEQ);
  j->state = STATE_JOB_RESTORED;
  *done = 1;
  return ZARN_OK;
}

int state_restore_error(const StateRestoreJob* j) { return j ? j->error : ZARN_EINVAL; }

// Commits the restore. The checks and releases that can fail come before the manager's cursors
// move, so playback does not advance on a refusal.
int state_restore_finish(StateRestoreJob** slot, ReplayRebuild** out) {
  if (!slot || !*slot || !out || *out) return ZARN_EINVAL;
  StateRestoreJob* j = *slot;
  int rc = job_guard(j);
  if (rc != ZARN_OK) return rc;
  if (j->state != STATE_JOB_RESTORED || j->end_state || j->ending || j->busy || j->restore_running ||
      j->token->uses || j->error)
    return ZARN_EBUSY;
  if ((rc = state_restore_check_position(j)) != ZARN_OK) return rc;
  ReplayRebuild* r = j->rebuild;
  const StateRestoreOps* o = g_ops;
  if ((rc = o->grid_verify(o->context, j->gameplay, r)) != ZARN_OK) return rc;
  if ((rc = contact_restore_clear(r->contact_restore)) != ZARN_OK) return rc;
  if ((rc = contact_restore_close(&r->contact_restore)) != ZARN_OK) return rc;
  // Kept aside before the view is released, because the release gives up the borrow and the
  // snapshot is still needed below.
  SnapshotStream* snap = r->view.parent;
  if ((rc = snapshot_stream_release(&r->view)) != ZARN_OK) return rc;
  r->ai = nullptr;
  r->contacts = nullptr;
  r->ai_len = r->contact_len = 0;
  ReplayManager* m = j->manager;
  // Playback goes on after the snapshot: with track_pos 3 and tick 240, the read cursor becomes 3
  // and the next frame 241.
  m->track.read_pos = r->track_pos;
  m->current_node = snap;
  m->playback_frame = snap->tick + 1;
  *out = r;
  // The caller owns the rebuild now; without this the destroy below would free it.
  j->rebuild = nullptr;
  // The undo is dropped with the job.
  rc = state_restore_destroy(slot);
  return rc;
}

// Can be resumed: end_state survives between calls, so the caller repeats the call while out->done
// is 0. UNDO leads to SNAPSHOT if the game was touched, otherwise to REAPPLY; SNAPSHOT leads to
// REAPPLY, or on failure to CANCEL_UNDO; the last two lead to CLOSED.
int state_restore_end(StateRestoreJob** slot, StepResult* out) {
  if (!slot || !out) return ZARN_EINVAL;
  StateRestoreJob* j = *slot;
  if (!j) {
    *out = {};
    out->done = 1;
    return ZARN_OK;
  }
  int rc = job_guard(j);
  if (rc != ZARN_OK) return rc;
  if (j->ending) return ZARN_EBUSY;
  // Blocks nested calls; every return that leaves the job alive clears it again, or the end could
  // not be resumed.
  j->ending = 1;
  GameplayContext* g = j->gameplay;
  const StateRestoreOps* o = g_ops;
  if (j->end_state == STATE_END_NONE) {
    // An applied saved-point job has already succeeded and only its cleanup is left, so undoing it
    // would throw the restore away.
    j->end_state = j->saved && j->state == STATE_JOB_APPLIED ? STATE_END_CLOSED : STATE_END_UNDO;
    j->record.error = j->error;
  }
  while (j->end_state != STATE_END_CLOSED) {
    if (j->end_state == STATE_END_UNDO) {
      // Committed contacts go back to the lists the riders had.
      if (j->rebuild && j->rebuild->contact_restore) {
        rc = contact_restore_close(&j->rebuild->contact_restore);
        if (rc != ZARN_OK && !j->record.error) j->record.error = rc;
      }
      // A half-done forward restore must be cancelled completely before the same restore context
      // can play the undo.
      if (j->restore.stage != 0) {
        StepResult r = {};
        rc = o->restore_cancel(o->context, &j->restore, &r);
        if (r.error && !j->record.error) j->record.error = r.error;
        if (r.error2 && !j->record.error2) j->record.error2 = r.error2;
        if (!r.done) {
          j->ending = 0;
          *out = j->record;
          out->done = 0;
          return rc ? rc : ZARN_EBUSY;
        }
      }
      j->restore_running = 0;
      j->token->stream = &j->undo;
      // Zero is the state from calloc: setup never got as far as restoring.
      if (j->state == 0)
        j->end_state = STATE_END_CLOSED;
      else
        j->end_state = j->touched ? STATE_END_SNAPSHOT : STATE_END_REAPPLY;
    } else if (j->end_state == STATE_END_SNAPSHOT) {
      int finished = 0;
      // Rewound only before the first step. A resumed undo must keep its read position.
      if (j->restore.stage == 0) snapshot_stream_rewind_read(&j->undo);
      rc = o->restore_step(o->context, &j->restore, g, &j->undo, j->frame_state, j->restore_arg, j->token,
                           &finished);
      if (finished) {
        j->end_state = STATE_END_REAPPLY;
      } else if ((rc == ZARN_OK || is_retry(rc)) && !restore_final(&j->restore)) {
        // Leaves end_state at SNAPSHOT, so the next call steps the same restore again.
        j->ending = 0;
        *out = j->record;
        out->done = 0;
        return ZARN_EBUSY;
      } else {
        // The undo itself failed, leaving the game between two states. The mark makes
        // state_restore_begin and saved_point_capture refuse this gameplay.
        mark_broken(g, true);
        if (!j->record.error2) j->record.error2 = rc ? rc : ZARN_EIO;
        j->end_state = STATE_END_CANCEL_UNDO;
      }
    } else if (j->end_state == STATE_END_CANCEL_UNDO) {
      if (j->restore.stage != 0) {
        StepResult r = {};
        rc = o->restore_cancel(o->context, &j->restore, &r);
        if (!r.done) {
          j->ending = 0;
          *out = j->record;
          out->done = 0;
          return rc ? rc : ZARN_EBUSY;
        }
      }
      j->end_state = STATE_END_CLOSED;
    } else if (j->end_state == STATE_END_REAPPLY) {
      // AI and contacts are kept outside the module snapshot, so they go back last, on top of the
      // restored state.
      rc = o->ai_apply(o->context, g, &j->undo_ai, 1);
      if (rc == ZARN_OK) rc = contact_checkpoint_apply(j->undo_contacts);
      // A retry repeats both calls next time, including an AI apply that already succeeded.
      if (is_retry(rc)) {
        j->ending = 0;
        *out = j->record;
        out->done = 0;
        return rc;
      }
      if (rc == ZARN_OK) {
        mark_broken(g, false);
      } else {
        mark_broken(g, true);
        if (!j->record.error2) j->record.error2 = rc;
      }
      j->end_state = STATE_END_CLOSED;
    } else {
      j->end_state = STATE_END_CLOSED;
    }
  }
  // Copied out because a successful destroy frees the job that holds it.
  StepResult record = j->record;
  rc = state_restore_destroy(slot);
  if (rc != ZARN_OK) {
    j->ending = 0;
    *out = record;
    out->done = 0;
    return rc;
  }
  *out = record;
  out->done = 1;
  // Reports only error2, the trouble met while undoing. A job that failed but was undone properly
  // returns 0, with its original cause in out->error.
  return record.error2;
}

// Says whether a restore may read this stream now. The token must name it, and it must be the
// rebuilt stream, the saved point or the undo, each only in its own phase of the job.
int state_restore_accepts_stream(const GameplayContext* g, const SnapshotStream* s) {
  if (!g || !s || !g->replay_token) return 0;
  const ReplayPlaybackToken* t = g->replay_token;
  const StateRestoreJob* j = static_cast<const StateRestoreJob*>(t->job);
  if (!j || j->gameplay != g || j->token != t || moved(j)) return 0;
  const SnapshotStream* linked = t->stream;
  if (!linked || linked != s || linked->data != s->data || linked->used != s->used) return 0;
  const ReplayManager* m = j->manager;
  if (s->content == SNAPSHOT_CONTENT_REBUILT && j->rebuild && s == &j->rebuild->own) {
    if (j->end_state || j->ending || state_restore_check_position(j) != ZARN_OK) return 0;
    const SnapshotStream* snap = j->rebuild->view.parent;
    // The source snapshot must still be captured; if its slot has left the list, the rebuilt data
    // no longer stands for a known frame.
    return snap && snap->content == SNAPSHOT_CONTENT_STATE && snap != m->saved_point &&
                   on_list(&m->ring.captured, snap, 16, nullptr, nullptr)
               ? 1
               : 0;
  }
  if (s->content != SNAPSHOT_CONTENT_MODULE) return 0;
  if (j->saved && s == &j->saved->stream)
    return m->saved_point_record == j->saved && m->saved_point == s && m->saved_restore && j->state ==
           STATE_JOB_RESTORING && !j->end_state ? 1 : 0;
  // The undo is readable only while the end is playing it back, not during the forward restore.
  return s == &j->undo && j->end_state == STATE_END_SNAPSHOT && j->touched ? 1 : 0;
}

int state_restore_is_waiting(const StateRestoreJob* j) {
  if (!j || !j->token) return 0;
  return j->state == STATE_JOB_RESTORING && !j->end_state && !j->ending && !j->error && j->token->job == j &&
                 replay_restore_waiting(&j->restore)
             ? 1
             : 0;
}

// ---- the saved point ----------------------------------------------------------------------

int saved_point_free(ReplayManager* m) {
  if (!m) return ZARN_EINVAL;
  SavedPointRecord* p = static_cast<SavedPointRecord*>(m->saved_point_record);
  if (!p) return ZARN_OK;
  // A borrowed view still reads this buffer, so the record cannot go yet.
  if (p->stream.borrows) return ZARN_EBUSY;
  if (m->saved_point && m->saved_point != &p->stream) return ZARN_NOT_NOW;
  // The release can fail, so it comes before the contacts and the manager's pointers are dropped;
  // on failure the record is still whole.
  int rc = p->stream.data ? snapshot_stream_release(&p->stream) : ZARN_OK;
  if (rc != ZARN_OK) return rc;
  contact_checkpoint_destroy(&p->contacts);
  m->saved_point = nullptr;
  m->saved_point_record = nullptr;
  // current_node may point inside the record about to be freed.
  if (m->current_node == &p->stream) m->current_node = nullptr;
  free(p);
  return ZARN_OK;
}

int saved_point_capture(GameplayContext* g) {
  ReplayManager* m = manager_of(g);
  if (!g || !m || !g->session.initialised || !g->course) return ZARN_EINVAL;
  const ReplayPlaybackToken* t = g->replay_token;
  if (!replay_is_playing(g) || !t || t->uses || t->job || t->stream || state_restore_gameplay_broken(g) ||
      g->sim.active || g->sim.start_phase)
    return ZARN_EBUSY;
  // Allowed only with the track cursor at 0 and nothing pending or already saved, so a manager
  // holds at most one saved point.
  if (m->step_open || m->pending_node || m->pending_capture || m->saved_point || m->saved_restore ||
      m->node_restore || m->replay_state || m->saved_point_record || m->save_record || m->track.read_pos != 0 ||
      m->track.building)
    return ZARN_EBUSY;
  int rc = track_validate(&m->track, m->frames);
  uint32_t count = 0;
  for (SnapshotStream* n = m->ring.captured.head; rc == ZARN_OK && n; n = n->next, ++count)
    rc = state_snapshot_check_node(n, &m->track, count);
  if (rc != ZARN_OK) return rc;
  // Captured nodes and track segments must pair up one to one: 3 nodes against 4 segments fails,
  // even if each node checks out.
  if (count != m->track.segment_count) return ZARN_EILSEQ;
  SavedPointRecord* p = static_cast<SavedPointRecord*>(calloc(1, sizeof(SavedPointRecord)));
  if (!p) return ZARN_ENOMEM;
  snapshot_stream_init(&p->stream);
  // Attached before the steps that can fail so saved_point_free can find it. saved_point itself
  // stays null until the capture is complete.
  m->saved_point_record = p;
  p->session = &g->session;
  p->source = m->source;
  p->tick = g->session.tick;
  const StateRestoreOps* o = g_ops;
  rc = snapshot_stream_alloc(&p->stream, SNAPSHOT_STATE_BYTES);
  if (rc == ZARN_OK) {
    p->stream.content = SNAPSHOT_CONTENT_MODULE;
    p->stream.keyframe = REPLAY_NODE_KEYFRAME;
    rc = o->ai_collect(o->context, g, &p->ai);
  }
  // The riders' lists move into the checkpoint, so the snapshot sees no pending contacts.
  if (rc == ZARN_OK) rc = contact_checkpoint_create(&g->session, &p->contacts);
  if (rc == ZARN_OK) rc = o->module_capture(o->context, g, &p->stream);
  // Runs even when the capture failed, because the checkpoint already holds the riders' lists; the
  // earlier error still wins.
  if (p->contacts && p->contacts->restore) {
    const int kept = contact_checkpoint_keep(p->contacts);
    if (rc == ZARN_OK) rc = kept;
  }
  if (rc == ZARN_OK) {
    // The stream carries the replay's frame count as its tick, while p->tick keeps the session's
    // tick, which the restore compares later.
    p->stream.tick = m->frames;
    m->saved_point = &p->stream;
    return ZARN_OK;
  }
  const int freed = saved_point_free(m);
  if (freed == ZARN_OK) return rc;
  // The record could not be freed and stays attached, so the capture's own error is kept in the
  // manager and the free's error is returned.
  if (!m->error) m->error = rc;
  return freed;
}

// The first call creates the job and later calls continue it, with the same frame_state and
// restore_arg each time.
int saved_point_restore(StateRestoreJob** slot, GameplayContext* g, void* frame_state, void* restore_arg,
                        int* done) {
  if (!slot || !g || !done) return ZARN_EINVAL;
  ReplayManager* m = manager_of(g);
  StateRestoreJob* j = *slot;
  if (!j) {
    *done = 0;
    if (!m) return ZARN_EINVAL;
    SavedPointRecord* p = static_cast<SavedPointRecord*>(m->saved_point_record);
    // Exactly one view must be borrowing the saved stream, and the record must come from this
    // session and source.
    if (!p || m->saved_point != &p->stream || !m->saved_restore || p->stream.borrows != 1 ||
        p->session != &g->session || p->source != m->source)
      return ZARN_NOT_NOW;
    ReplayPlaybackToken* t = g->replay_token;
    if (!token_idle(t) || m->node_restore || m->step_open || m->track.building ||
        (m->replay_state && static_cast<const ReplayRebuild*>(m->replay_state)->resuming) ||
        replay_restore_active(g, nullptr, nullptr))
      return ZARN_EBUSY;
    const StateRestoreOps* o = g_ops;
    // Asked before a job exists, so a refusal needs no undo.
    int rc = o->ai_apply(o->context, g, &p->ai, 0);
    if (rc != ZARN_OK) return rc;
    j = static_cast<StateRestoreJob*>(calloc(1, sizeof(StateRestoreJob)));
    if (!j) return ZARN_ENOMEM;
    snapshot_stream_init(&j->undo);
    j->gameplay = g;
    j->manager = m;
    j->session = &g->session;
    j->token = t;
    j->frame_state = frame_state;
    j->restore_arg = restore_arg;
    j->saved = p;
    j->track_pos = m->track.read_pos;
    j->source = m->source;
    *slot = j;
    rc = state_restore_save_undo(j);
    if (rc != ZARN_OK) return begin_failed(slot, rc);
    t->stream = &p->stream;
    j->state = STATE_JOB_RESTORING;
  }
  *done = 0;
  int rc = job_guard(j);
  if (rc != ZARN_OK) return rc;
  SavedPointRecord* p = j->saved;
  // Different arguments or a replaced record would mix two restores, so the mismatch is latched
  // and the job can only be ended. The stream is compared only while restoring.
  if (!p || j->gameplay != g || j->frame_state != frame_state || j->restore_arg != restore_arg ||
      m->saved_point_record != p || (j->state == STATE_JOB_RESTORING && j->token->stream != &p->stream))
    return latch(j, ZARN_NOT_NOW);
  if (j->busy || j->end_state || j->ending) return ZARN_EBUSY;
  if (j->error) return j->error;
  const StateRestoreOps* o = g_ops;
  if (j->state == STATE_JOB_RESTORING) {
    int finished = 0;
    j->busy = 1;
    rc = o->restore_step(o->context, &j->restore, g, &p->stream, frame_state, restore_arg, j->token, &finished);
    j->busy = 0;
    j->restore_running = j->restore.stage != 0;
    if (finished || j->restore_running) j->touched = 1;
    if (rc != ZARN_OK) {
      if (is_retry(rc) && !restore_final(&j->restore)) return rc;
      return latch(j, rc);
    }
    if (!finished) return ZARN_EBUSY;
    j->state = STATE_JOB_RESTORED;
  }
  // Not an else: the call that finishes the restore goes on to apply AI and contacts at once.
  if (j->state == STATE_JOB_RESTORED) {
    // The restored session must be at the tick recorded at capture, or the AI and contact records
    // would belong to another frame.
    if (g->session.tick != p->tick) return latch(j, ZARN_NOT_NOW);
    // Unlike in state_restore_end, retry codes are latched here too, so any failure leads to the
    // undo.
    if ((rc = o->ai_apply(o->context, g, &p->ai, 1)) != ZARN_OK) return latch(j, rc);
    if ((rc = contact_checkpoint_apply(p->contacts)) != ZARN_OK) return latch(j, rc);
    // Set before the destroy: if that fails, the next call only repeats the destroy, and ending
    // the job will not undo the finished restore.
    j->state = STATE_JOB_APPLIED;
  }
  // Frees the job and its undo but not the saved point, which stays with the manager.
  if ((rc = state_restore_destroy(slot)) != ZARN_OK) return rc;
  *done = 1;
  return ZARN_OK;
}
