/*
 * Captures a saved point of the live game and takes the game back either to a recorded node or to
 * that saved point. Both restores are resumable: the caller repeats run with the same record until
 * done is 1, and the record's phase remembers where to go on. While one is under way it holds a
 * borrow on its stream, a playback token and a slot in the manager, and its finish gives these
 * back. Cancel, also reachable through a token opened here, undoes an unfinished restore and may
 * itself need repeating.
 */
#include "replay/node_restore.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "replay/module_snapshot.h"
#include "replay/state_restore.h"
#include "replay/state_snapshot.h"

namespace {

int module_step(ReplayRestoreContext* c, GameplayContext* g, SnapshotStream* node, void* scene, void* sound,
                ReplayPlaybackToken* token, int* done) {
  const StateRestoreOps* o = state_restore_ops();
  return o->restore_step(o->context, c, g, node, scene, sound, token, done);
}

int module_cancel(ReplayRestoreContext* c, StepResult* result) {
  const StateRestoreOps* o = state_restore_ops();
  return o->restore_cancel(o->context, c, result);
}

// These two codes mean "call again": callers return them without latching, so the phase stays
// where it is, unless the restore underneath has already recorded an error of its own.
bool is_retry(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// The link has to hold in both directions, gameplay to token and token to gameplay, with the held
// flag set. A null token gives false.
bool confirmed(const GameplayContext* g, const ReplayPlaybackToken* t) {
  return t && g->replay_token == t && g->replay_token_held && t->gameplay == g;
}

// Keeps the first error but returns the current one: with 5 stored, a later 16 is returned and 5
// stays. Zero changes nothing.
int latch(int32_t* error, int rc) {
  if (rc && !*error) *error = rc;
  return rc;
}

// Each field keeps its first non-zero value on its own, so repeated cancel attempts can't
// overwrite an earlier error. The done flag is not merged; callers test it on the step's own
// result.
void fill(StepResult* into, const StepResult& from) {
  if (!into->error) into->error = from.error;
  if (!into->error2) into->error2 = from.error2;
}

// The gameplay's own token when it holds one (confirmed and free), else one opened here
// whose cancel runs the restore's cancel.
int take_token(GameplayContext* g, ReplayPlaybackToken* own, ReplayPlaybackToken** token, uint32_t* opened,
               ReplayTokenCancelFn cancel, void* context) {
  if (g->replay_token) {
    // A borrowed token must have no uses and no job. The opened flag stays 0 for it, so finish
    // leaves closing it to its owner.
    if (!confirmed(g, g->replay_token) || g->replay_token->uses || g->replay_token->job) return ZARN_EBUSY;
    *token = g->replay_token;
    return ZARN_OK;
  }
  int rc = replay_playback_token_open(own, g, context);
  if (rc != ZARN_OK) return rc;
  rc = replay_playback_token_set_cancel(own, cancel, context);
  if (rc != ZARN_OK) {
    // Without its cancel callback the token must not stay open, since the caller wipes the record
    // that contains it.
    replay_playback_token_close(own);
    return rc;
  }
  *token = own;
  *opened = 1;
  return ZARN_OK;
}

int node_cancel_callback(void* context, StepResult* out) {
  return replay_node_restore_cancel(static_cast<NodeRestore*>(context), out);
}

int saved_cancel_callback(void* context, StepResult* out) {
  return replay_saved_restore_cancel(static_cast<SavedRestore*>(context), out);
}

// Compares addresses only and never reads through s, so membership can be settled before the
// stream itself is touched.
bool on_captured(const ReplayManager* m, const SnapshotStream* s) {
  for (const SnapshotStream* n = m->ring.captured.head; n; n = n->next)
    if (n == s) return true;
  return false;
}

}  // namespace

// ---- the saved point ----------------------------------------------------------------------

int replay_manager_save_point(ReplayManager* m, GameplayContext* g) {
  if (!m || !g || !g->session.initialised || g->replay_manager != &m->state) return ZARN_EINVAL;
  if (g->sim.active || g->sim.start_phase) return ZARN_EBUSY;
  // A second save keeps the existing point and reports success; it does not capture again.
  if (m->saved_point) return ZARN_OK;
  if (m->saved_restore || m->node_restore || m->pending_node || m->error ||
      (g->replay_token && !g->replay_token_held) || state_restore_gameplay_broken(g))
    return ZARN_EBUSY;
  if (!m->ready) return ZARN_ENODATA;
  // When the track has points the saved point is captured there, and no ring slot is used.
  if (m->track.point_count) return saved_point_capture(g);
  if (!m->ring.free_list.head) {
    int rc = replay_manager_drop_one(m);
    if (rc != ZARN_OK) return rc;
  }
  SnapshotStream* slot = snapshot_list_pop_front(&m->ring.free_list);
  if (!slot) return ZARN_ENODATA;
  // The slot is on neither list while it is being filled. This pointer keeps track of it, and
  // makes another save attempt answer busy.
  m->pending_node = slot;
  int rc = snapshot_stream_clear(slot);
  if (rc == ZARN_OK) rc = snapshot_stream_restart(slot);
  if (rc == ZARN_OK) {
    slot->keyframe = REPLAY_NODE_KEYFRAME;
    rc = m->capture ? m->capture(m->capture_context, g, slot) : module_snapshot_capture(g, slot);
  }
  m->pending_node = nullptr;
  if (rc != ZARN_OK) {
    // A failed capture goes back to the free list cleared. The error is kept on the manager, where
    // the check above refuses further saves while it stands.
    snapshot_stream_clear(slot);
    snapshot_list_push_back(&m->ring.free_list, slot);
    if (!m->error) m->error = rc;
    return rc;
  }
  slot->tick = m->frames;
  // The saved point sits in the captured list like a recorded node, which is why node_start has to
  // step past it.
  snapshot_list_push_back(&m->ring.captured, slot);
  m->saved_point = slot;
  return ZARN_OK;
}

// ---- the node restore ---------------------------------------------------------------------

int replay_node_restore_finish(NodeRestore* r) {
  // Every release clears its own mark as soon as it succeeds, so after a failure the call can be
  // repeated and goes on with what is left. The token is part of the record, so the wipe comes
  // last.
  if (!r) return ZARN_EINVAL;
  int rc = replay_rebuild_free(&r->old_state);
  if (rc != ZARN_OK) return rc;
  if (r->borrowed) {
    if (!r->node || r->node->borrows == 0) return ZARN_EINVAL;
    r->node->borrows--;
    r->borrowed = 0;
  }
  if (r->token_opened) {
    if ((rc = replay_playback_token_close(&r->own_token)) != ZARN_OK) return rc;
    r->token_opened = 0;
  }
  ReplayManager* m = r->manager;
  if (m) {
    // Cleared only if it still names this node; a target set in the meantime is kept.
    if (m->restore_node == r->node) m->restore_node = nullptr;
    if (m->node_restore == r) m->node_restore = nullptr;
  }
  memset((void*)r, 0, sizeof *r);
  return ZARN_OK;
}

namespace {

int node_start(NodeRestore* r, ReplayManager* m, GameplayContext* g) {
  if (m->node_restore || m->saved_restore) return ZARN_EBUSY;
  if (!m->ring.captured.head) return ZARN_ENODATA;
  // An explicit target wins; otherwise the node is looked up from playback_frame and refused if it
  // lies later than that frame.
  SnapshotStream* node = m->restore_node;
  if (!node) {
    node = snapshot_list_find_tick(&m->ring.captured.head, m->playback_frame);
    if (!node || node->tick > m->playback_frame) return ZARN_ENODATA;
  }
  // The saved point is the live game, not a recorded moment: the node before it.
  if (node == m->saved_point) node = node->prev;
  // Null here also covers a saved point that has no node before it.
  if (!node) return ZARN_ENODATA;
  if (node->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_ENOTSUP;
  // One more borrow would wrap the count to 0 and make a node in use look free.
  if (node->borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  // Nothing in the manager or on the node has changed yet, so a failure only has to wipe the
  // record.
  int rc = take_token(g, &r->own_token, &r->token, &r->token_opened, node_cancel_callback, r);
  if (rc != ZARN_OK) {
    memset((void*)r, 0, sizeof *r);
    return rc;
  }
  r->manager = m;
  r->gameplay = g;
  r->node = node;
  r->borrowed = 1;
  node->borrows++;
  m->node_restore = r;
  // State content needs a rebuild job. Other content is restored directly, and playback_frame
  // first moves to the node's own tick: asked for 130 with a node at 120, the inputs are then
  // sought to 120.
  if (node->content == SNAPSHOT_CONTENT_STATE) {
    m->restore_node = node;
    r->phase = NODE_RESTORE_JOB_BEGIN;
  } else {
    m->current_node = node;
    m->playback_frame = node->tick;
    r->phase = NODE_RESTORE_INPUTS;
  }
  return ZARN_OK;
}

}  // namespace

int replay_node_restore_run(NodeRestore* r, ReplayManager* m, GameplayContext* g, void* scene, void* sound,
                            int* done) {
  if (!r || !m || !g || !done) return ZARN_EINVAL;
  *done = 0;
  if (r->phase != NODE_RESTORE_START) {
    // A resumed call must name the same manager, gameplay and node as the first, and the token
    // must still be confirmed.
    const SnapshotStream* want = m->restore_node ? m->restore_node : m->current_node;
    if (r->manager != m || r->gameplay != g || r->node != want || m->node_restore != r || !confirmed(g, r->token))
      return ZARN_EBUSY;
  }
  if (r->closing) return ZARN_EBUSY;
  if (r->error) return r->error;
  int rc = ZARN_OK;
  // A phase that completes runs straight on into the next within the same call; the loop is left
  // only by a return.
  for (;;) {
    switch (r->phase) {
      case NODE_RESTORE_START:
        if ((rc = node_start(r, m, g)) != ZARN_OK) return rc;
        break;
      case NODE_RESTORE_INPUTS:
        for (; r->stream_pos < 2; ++r->stream_pos) {
          InputRecordStream* s = m->input_records.slot[r->stream_pos];
          if (!s) continue;
          uint32_t found = 0;
          // The seek takes an unsigned frame, so a negative one becomes 0; a plain cast would turn
          // -1 into 4294967295.
          rc = input_stream_seek(s, m->playback_frame < 0 ? 0u : (uint32_t)m->playback_frame, &found);
          if (rc != ZARN_OK) return latch(&r->error, rc);
        }
        r->phase = NODE_RESTORE_MODULE;
        break;
      case NODE_RESTORE_MODULE: {
        int finished = 0;
        rc = module_step(&r->restore, g, r->node, scene, sound, r->token, &finished);
        r->restore_failed = r->restore.latched != 0;
        if (rc != ZARN_OK) {
          // A retry code counts only while the restore has latched nothing; otherwise repeating
          // would never get further, so the code is latched here too.
          if (is_retry(rc) && !r->restore_failed) return rc;
          return latch(&r->error, rc);
        }
        // Success without completion is reported as busy, so the caller knows to call again.
        if (!finished) return ZARN_EBUSY;
        r->phase = NODE_RESTORE_FINISH;
        break;
      }
      case NODE_RESTORE_JOB_BEGIN: {
        uint64_t now = 0;
        rc = monotonic_now_ns(&now);
        if (rc == ZARN_OK) rc = state_restore_begin(&r->job, g, r->node, scene, sound, now);
        if (rc != ZARN_OK) return latch(&r->error, rc);
        r->phase = NODE_RESTORE_JOB_STEP;
        break;
      }
      case NODE_RESTORE_JOB_STEP: {
        int finished = 0;
        rc = state_restore_step(r->job, &finished);
        if (rc != ZARN_OK) {
          if (is_retry(rc) && state_restore_error(r->job) == ZARN_OK) return rc;
          return latch(&r->error, rc);
        }
        if (!finished) return ZARN_EBUSY;
        r->phase = NODE_RESTORE_JOB_FINISH;
        break;
      }
      case NODE_RESTORE_JOB_FINISH: {
        ReplayRebuild* rebuilt = nullptr;
        rc = state_restore_finish(&r->job, &rebuilt);
        if (rc != ZARN_OK) return latch(&r->error, rc);
        // The old state moves into the record before the new one takes its place. The manager
        // never points at freed memory, and a failed free can be retried from the finish phase.
        r->old_state = static_cast<ReplayRebuild*>(m->replay_state);
        m->replay_state = rebuilt;
        m->playback_advanced = 0;
        r->phase = NODE_RESTORE_FINISH;
        break;
      }
      case NODE_RESTORE_FINISH:
        // Not latched: the phase stays, and the next run retries only the releases still open.
        rc = replay_node_restore_finish(r);
        if (rc != ZARN_OK) return rc;
        *done = 1;
        return ZARN_OK;
      default:
        return latch(&r->error, ZARN_EINVAL);
    }
  }
}

// May take several calls. The cancelling flag blocks a nested call and is dropped on each early
// return, while closing stays set so that run can't resume a half-undone restore.
int replay_node_restore_cancel(NodeRestore* r, StepResult* out) {
  if (!r || !out || !r->manager) return ZARN_EINVAL;
  if (!confirmed(r->gameplay, r->token) || r->cancelling) return ZARN_EBUSY;
  r->cancelling = 1;
  if (!r->closing) {
    r->closing = 1;
    // Reset on the first attempt only; later attempts add to the same result.
    r->result = {};
    r->result.error = r->error;
  }
  if (r->job) {
    StepResult ended = {};
    int rc = state_restore_end(&r->job, &ended);
    fill(&r->result, ended);
    if (!ended.done) {
      r->cancelling = 0;
      return rc ? rc : ZARN_EBUSY;
    }
  }
  // A non-zero stage means the direct restore has begun and has something to undo.
  if (r->restore.stage != 0) {
    StepResult undone = {};
    int rc = module_cancel(&r->restore, &undone);
    fill(&r->result, undone);
    if (!undone.done) {
      r->cancelling = 0;
      return rc ? rc : ZARN_EBUSY;
    }
  }
  // Copied out first because a successful finish wipes the record, result included.
  StepResult result = r->result;
  int rc = replay_node_restore_finish(r);
  if (rc != ZARN_OK) {
    r->cancelling = 0;
    return rc;
  }
  *out = result;
  out->done = 1;
  return ZARN_OK;
}

// ---- the saved restore --------------------------------------------------------------------

int replay_saved_restore_finish(SavedRestore* r, int* done) {
  if (!r || !done) return ZARN_EINVAL;
  *done = 0;
  ReplayManager* m = r->manager;
  if (!m) return ZARN_EINVAL;
  int rc = ZARN_OK;
  if (r->phase == SAVED_RESTORE_RELEASING) {
    if (m->saved_point != r->node) return ZARN_EINVAL;
    if (r->borrowed) {
      if (r->node->borrows == 0) return ZARN_EINVAL;
      // A count of 1 is this restore's own borrow. At 2 someone else still reads the stream, so
      // the point stays and the call can be repeated.
      if (r->node->borrows > 1) return ZARN_EBUSY;
      r->node->borrows = 0;
      r->borrowed = 0;
    }
    // A point held in a record also takes the playback state with it and rewinds the track; one in
    // the ring is just dropped as a node.
    if (m->saved_point_record) {
      ReplayRebuild* state = static_cast<ReplayRebuild*>(m->replay_state);
      if ((rc = replay_rebuild_free(&state)) != ZARN_OK) return rc;
      m->replay_state = nullptr;
      if ((rc = saved_point_free(m)) != ZARN_OK) return rc;
      m->track.read_pos = 0;
      m->restore_node = nullptr;
      m->current_node = nullptr;
    } else {
      if ((rc = replay_manager_drop_node(m, r->node)) != ZARN_OK) return rc;
      m->saved_point = nullptr;
    }
    r->phase = SAVED_RESTORE_CLOSING;
  }
  if (r->phase != SAVED_RESTORE_CLOSING) return ZARN_EINVAL;
  if (r->token_opened) {
    if ((rc = replay_playback_token_close(&r->own_token)) != ZARN_OK) return rc;
    r->token_opened = 0;
  }
  if (m->saved_restore == r) m->saved_restore = nullptr;
  memset((void*)r, 0, sizeof *r);
  *done = 1;
  return ZARN_OK;
}

int replay_saved_restore_run(SavedRestore* r, ReplayManager* m, GameplayContext* g, void* scene, void* sound,
                             int* done) {
  if (!r || !m || !g || !done || !g->session.initialised || g->replay_manager != &m->state) return ZARN_EINVAL;
  *done = 0;
  if (r->phase != SAVED_RESTORE_START) {
    if (!confirmed(g, r->token)) return ZARN_EBUSY;
    // Once closing is reached the saved point is already gone, so comparing the node against it
    // would refuse a valid retry.
    if (r->phase <= SAVED_RESTORE_RELEASING && (r->manager != m || r->gameplay != g || r->node != m->saved_point))
      return ZARN_EBUSY;
  }
  if (r->closing) return ZARN_EBUSY;
  if (r->error) return r->error;
  int rc = ZARN_OK;
  if (r->phase == SAVED_RESTORE_START) {
    if (m->saved_restore) return ZARN_EBUSY;
    // With no saved point there is nothing to go back to, and that counts as done.
    if (!m->saved_point) {
      *done = 1;
      return ZARN_OK;
    }
    if (g->replay_token && !g->replay_token_held) return ZARN_EBUSY;
    SnapshotStream* node = m->saved_point;
    const SavedPointRecord* p = static_cast<const SavedPointRecord*>(m->saved_point_record);
    // The pointer must be the record's own stream or be found on the captured list before its
    // fields are read.
    if (p ? node != &p->stream : !on_captured(m, node)) return ZARN_ENODATA;
    if (node->borrows == UINT32_MAX) return ZARN_EOVERFLOW;
    rc = take_token(g, &r->own_token, &r->token, &r->token_opened, saved_cancel_callback, r);
    if (rc != ZARN_OK) {
      memset((void*)r, 0, sizeof *r);
      return rc;
    }
    r->manager = m;
    r->gameplay = g;
    r->node = node;
    r->phase = SAVED_RESTORE_RESTORING;
    r->borrowed = 1;
    node->borrows++;
    m->saved_restore = r;
  }
  if (r->phase == SAVED_RESTORE_RESTORING) {
    int finished = 0;
    if (m->saved_point_record) {
      rc = saved_point_restore(&r->job, g, scene, sound, &finished);
    } else {
      rc = module_step(&r->restore, g, r->node, scene, sound, r->token, &finished);
      r->restore_failed = r->restore.latched != 0;
    }
    if (rc != ZARN_OK) {
      if (is_retry(rc) && !r->restore_failed && (!r->job || state_restore_error(r->job) == ZARN_OK)) return rc;
      return latch(&r->error, rc);
    }
    if (!finished) return ZARN_EBUSY;
    // Runs while the node is still borrowed and its contents stand. The phase moves on right
    // after, so a retried release does not call it again.
    if (r->callback) r->callback(r->callback_data, g, r->node, 2);
    r->phase = SAVED_RESTORE_RELEASING;
  }
  rc = replay_saved_restore_finish(r, done);
  return rc;
}

// Before releasing, cancel undoes the restore and leaves the saved point in place for another try.
// From releasing on the game is already restored, so cancel can only complete the release, and the
// point is given up.
int replay_saved_restore_cancel(SavedRestore* r, StepResult* out) {
  if (!r || !out || !r->manager) return ZARN_EINVAL;
  if (!confirmed(r->gameplay, r->token) || r->cancelling) return ZARN_EBUSY;
  r->cancelling = 1;
  if (!r->closing) {
    r->closing = 1;
    r->result = {};
    r->result.error = r->error;
  }
  int rc = ZARN_OK;
  if (r->phase < SAVED_RESTORE_RELEASING) {
    if (r->job) {
      StepResult ended = {};
      rc = state_restore_end(&r->job, &ended);
      fill(&r->result, ended);
      if (!ended.done) {
        r->cancelling = 0;
        return rc ? rc : ZARN_EBUSY;
      }
    }
    if (r->restore.stage != 0) {
      StepResult undone = {};
      rc = module_cancel(&r->restore, &undone);
      fill(&r->result, undone);
      if (!undone.done) {
        r->cancelling = 0;
        return rc ? rc : ZARN_EBUSY;
      }
    }
    if (r->borrowed) {
      if (r->node->borrows == 0) {
        r->cancelling = 0;
        return ZARN_EINVAL;
      }
      // Only this restore's borrow is returned; other holders keep theirs, and the point is not
      // dropped.
      r->node->borrows--;
      r->borrowed = 0;
    }
    if (r->token_opened) {
      if ((rc = replay_playback_token_close(&r->own_token)) != ZARN_OK) {
        r->cancelling = 0;
        return rc;
      }
      r->token_opened = 0;
    }
    if (r->manager->saved_restore == r) r->manager->saved_restore = nullptr;
    StepResult result = r->result;
    memset((void*)r, 0, sizeof *r);
    *out = result;
    out->done = 1;
    return ZARN_OK;
  }
  StepResult result = r->result;
  int finished = 0;
  rc = replay_saved_restore_finish(r, &finished);
  if (rc != ZARN_OK) {
    r->cancelling = 0;
    return rc;
  }
  *out = result;
  out->done = 1;
  return ZARN_OK;
}

// Answers 1 only for a registered restore still in its restoring phase, with no error and no
// cancel begun; the job, or else the direct restore, then says whether it is waiting.
int replay_saved_restore_waiting(const SavedRestore* r) {
  if (!r || !r->manager || !r->gameplay) return 0;
  if (r->manager->saved_restore != r || !confirmed(r->gameplay, r->token) || r->phase != SAVED_RESTORE_RESTORING ||
      r->error || r->cancelling || r->closing)
    return 0;
  if (r->job) return state_restore_is_waiting(r->job);
  return replay_restore_waiting(&r->restore) ? 1 : 0;
}

// True for the saved point's stream and for any stream whose parent chain ends at it, but only
// from restoring through releasing.
int replay_saved_restore_owns_stream(const ReplayManager* m, const SnapshotStream* s) {
  if (!m || !s || !m->saved_point || !m->saved_restore) return 0;
  const SavedRestore* r = static_cast<const SavedRestore*>(m->saved_restore);
  if (r->node != m->saved_point || r->phase < SAVED_RESTORE_RESTORING || r->phase > SAVED_RESTORE_RELEASING) return 0;
  while (s->parent) s = s->parent;
  return s == m->saved_point ? 1 : 0;
}
