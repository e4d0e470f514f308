/*
 * Settles how a resumed replay ends and who holds its rebuild record. Setting the end stores the
 * mode on the manager's replay state, notes the segment to rebuild next where one applies, and
 * pauses the playback unless it may run on. The claim functions link that same record to a
 * caller's slot, judging by its claimed, resuming and done flags whether the slot may take, keep
 * or drop it.
 */
#include "replay/replay_resume.h"

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "replay/replay_manager.h"
#include "replay/replay_session.h"
#include "replay/state_snapshot.h"

namespace {

ReplayManager* manager_of(GameplayContext* g) {
  return g != nullptr && g->replay_manager != nullptr
             ? reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager))
             : nullptr;
}

}  // namespace

int replay_resume_set_end(GameplayContext* g, uint32_t mode) {
  if (g == nullptr || mode < REPLAY_END_CONTINUE || mode > REPLAY_END_GAP) return ZARN_EINVAL;
  ReplayManager* m = manager_of(g);
  if (m == nullptr || m->replay_state == nullptr) return ZARN_ENODATA;
  ReplayRebuild* r = static_cast<ReplayRebuild*>(m->replay_state);
  r->end_mode = mode;
  if (mode == REPLAY_END_EPOCH || mode == REPLAY_END_LAYOUT) {
    uint32_t index = 0;
    int rc = track_cursor_find_segment(&m->track, m->playback_frame, &index);
    if (rc == 0) {
      // Stored one above the index, so 0 can mean that no segment is waiting: a frame in segment 2
      // gives 3. This path leaves the playback state alone, while a ZARN_ENODATA answer falls
      // through to the pause.
      r->end_segment = index + 1;
      return 0;
    }
    if (rc != ZARN_ENODATA) return rc;
  }
  if (mode == REPLAY_END_TRACK) {
    const bool live_edge_exit = m->state == REPLAY_STATE_TO_LIVE_EDGE && m->playback_frame == m->recorded_frames &&
                                m->recorded_frames == m->frames && m->exit_after && m->saved_point_record != nullptr &&
                                !m->loaded && !m->run_finished;
    const bool looping = m->state == REPLAY_STATE_PLAYING && m->loop;
    if (live_edge_exit || looping) return 0;
  }
  m->state = REPLAY_STATE_PAUSED;
  return 0;
}

int replay_resume_claim(GameplayContext* g, ReplayRebuild** slot) {
  if (g == nullptr || slot == nullptr) return ZARN_EINVAL;
  ReplayManager* m = manager_of(g);
  if (m == nullptr) return ZARN_ENODATA;
  ReplayRebuild* r = static_cast<ReplayRebuild*>(m->replay_state);
  if (*slot != nullptr) {
    if (*slot != r || !r->claimed) return ZARN_NOT_NOW;
    if (!r->resuming) {
      if (!r->done || r->reached || g->sim.active) return ZARN_NOT_NOW;
      *slot = nullptr;
      return 0;
    }
    return 0;
  }
  if (r == nullptr) return ZARN_NOT_NOW;
  if (r->claimed) return ZARN_EBUSY;
  if (!r->resuming || m->session != nullptr || m->command != 0 || r->done || m->track.read_pos != r->track_pos) {
    return ZARN_NOT_NOW;
  }
  r->claimed = 1;
  *slot = r;
  return 0;
}

int replay_resume_unclaim(GameplayContext* g, ReplayRebuild** slot) {
  if (g == nullptr || slot == nullptr) return ZARN_EINVAL;
  ReplayRebuild* held = *slot;
  *slot = nullptr;
  ReplayManager* m = manager_of(g);
  // The pointer is compared with the manager's current record before it is read, so a slot whose
  // record has been replaced is emptied without touching the old one.
  if (held != nullptr && m != nullptr && m->replay_state == held && held->resuming && !held->done) held->claimed = 0;
  return 0;
}
