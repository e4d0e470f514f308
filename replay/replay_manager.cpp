/*
 * Records a race into a ring of snapshot nodes and a track of simulation points, and decides which
 * nodes stay when the ring fills. A recording arrives by one of two paths: replay_manager_step
 * captures whole frames itself, or a running simulation makes points and the replay_capture
 * functions go through begin, commit and frame done for each frame. Both paths share the frame
 * counters, the captured and free lists and a latched error that stops further work until a
 * discard clears it. On the stepped path the n-th captured node belongs to the n-th track segment,
 * so the two are added and removed together. The rider functions put flag bits and marks on nodes,
 * which the dropping code reads to choose what may go. A manager is initialised, opened, started
 * through request, starting and live states, finished, and then restarted or closed.
 */
#include "replay/replay_manager.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "replay/module_snapshot.h"
#include "replay/replay_session.h"
#include "replay/state_snapshot.h"

namespace {

int state_unbuilt_write(void*, GameplayContext*, SnapshotStream*, const TrackPoint*) { return ZARN_ENOTSUP; }
int state_unbuilt_check(void*, GameplayContext*, const SnapshotStream*, const TrackSegment*) { return ZARN_ENOTSUP; }

const ReplayStateSnapshotOps k_state_unbuilt = {nullptr, state_unbuilt_write, state_unbuilt_check};
// One table serves the whole process, not one manager, and it is never null: installing null puts
// the refusing table back, so callers use it without a check.
const ReplayStateSnapshotOps* g_state_ops = &k_state_unbuilt;

bool usable(const ReplayManager* m) { return m != nullptr && m->initialised != 0; }

// A null gameplay passes, so callers that dereference it must test for null themselves. The
// gameplay points at the manager's state member, not at the manager, hence the address compared
// here.
bool own_gameplay(const ReplayManager* m, const GameplayContext* gameplay) {
  return gameplay == nullptr || gameplay->replay_manager == &m->state;
}

// While a point is being built or the track is partly read, segments must not be added or removed,
// so the dropping and commit code refuses on this.
bool track_busy(const ReplayManager* m) { return m->track.building != 0 || m->track.read_pos != 0; }

// Anything running that a restart or close must wait for.
bool busy(const ReplayManager* m) {
  return m->step_open != nullptr || track_busy(m) || m->save_record != nullptr || m->saved_restore != nullptr ||
         m->node_restore != nullptr || m->session != nullptr || m->exit_requested != 0 ||
         m->pending_node != nullptr || m->pending_capture != nullptr || m->claim != nullptr;
}

// Compares addresses only and never reads the node, so a stale or foreign pointer can be tested
// before it is unlinked or followed.
bool on_list(const SnapshotList* list, const SnapshotStream* node) {
  for (const SnapshotStream* s = list->head; s != nullptr; s = s->next) {
    if (s == node) return true;
  }
  return false;
}

// The track segment that belongs to a node: the node at position i of the captured list
// carries segment i while the two counts agree.
const TrackSegment* node_segment(const ReplayManager* m, const SnapshotStream* node, uint32_t* index) {
  // When the counts differ, positions no longer say which segment belongs to which node, so no
  // answer is given. Callers must take null as unknown, not as proof that the node has no segment.
  if (m->track.segment_count == 0 || m->track.segment_count != m->ring.captured.count) return nullptr;
  uint32_t i = 0;
  for (const SnapshotStream* s = m->ring.captured.head; s != nullptr; s = s->next, ++i) {
    if (s == node) {
      if (index != nullptr) *index = i;
      return i < m->track.segment_count ? &m->track.segments[i] : nullptr;
    }
  }
  return nullptr;
}

bool held(const ReplayManager* m, const SnapshotStream* node) {
  return m->holds[0].node == node || m->holds[1].node == node;
}

// False covers both an unchanged layout and a failed lookup; the error itself is not passed on.
bool layout_change_at(const ReplayManager* m, const TrackSegment* segment) {
  uint32_t changed = 0;
  if (track_layout_changed(&m->track, segment->point_index, &changed) != 0) return false;
  return changed != 0;
}

void release_holds(ReplayManager* m) {
  for (ReplayHold& h : m->holds) {
    // The range test keeps the shift valid: a hold has slot -1 from init until the first restart.
    // The flag is cleared through the node pointer, so the nodes must still exist when this runs.
    if (h.node != nullptr && h.slot >= 0 && h.slot < 2) h.node->keyframe &= ~(REPLAY_NODE_HELD << h.slot);
    h.node = nullptr;
  }
}

// A pending capture is newer than the list's tail and joins the list on commit, so flags and marks
// set on it now travel with it. Null means that nothing has been captured yet.
SnapshotStream* newest(const ReplayManager* m) {
  if (m->pending_capture != nullptr) return &m->pending_capture->stream;
  return m->ring.captured.tail;
}

int latch(ReplayManager* m, int rc) {
  // The first failure is kept, since later ones are often its consequences. The code is handed
  // back unchanged so that callers can latch and return in one statement.
  if (rc != 0 && m->error == 0) m->error = rc;
  return rc;
}

// A free slot for a new node, dropping one node when none is free.
int take_slot(ReplayManager* m, SnapshotStream** out) {
  *out = nullptr;
  // Dropping a node puts its slot on the free list, so the pop below finds one. With free slots
  // left nothing is dropped, and a failed drop leaves the output null.
  if (m->ring.free_list.head == nullptr) {
    int rc = replay_manager_drop_one(m);
    if (rc != 0) return rc;
  }
  SnapshotStream* slot = snapshot_list_pop_front(&m->ring.free_list);
  if (slot == nullptr) return ZARN_ENODATA;
  *out = slot;
  return 0;
}

int module_capture(ReplayManager* m, GameplayContext* gameplay, SnapshotStream* stream) {
  // An installed capture function replaces the module snapshot completely; the two are never
  // combined.
  if (m->capture != nullptr) return m->capture(m->capture_context, gameplay, stream);
  return module_snapshot_capture(gameplay, stream);
}

// Fills a free slot with a module snapshot of the gameplay at the current frame and
// appends it; the slot goes back to the free list when the snapshot fails.
int frame_capture(ReplayManager* m, GameplayContext* gameplay, bool keyframe) {
  SnapshotStream* slot = nullptr;
  int rc = take_slot(m, &slot);
  if (rc != 0) return rc;
  // The slot is on neither list while it is filled. This pointer keeps it reachable:
  // replay_manager_discard_capture can return it, and busy() holds off a restart or close
  // meanwhile.
  m->pending_node = slot;
  rc = snapshot_stream_clear(slot);
  if (rc == 0) rc = snapshot_stream_restart(slot);
  if (rc == 0) {
    slot->content = SNAPSHOT_CONTENT_CAPTURE;
    slot->keyframe = keyframe ? (uint32_t)REPLAY_NODE_KEYFRAME : 0u;
    slot->marks[0] = slot->marks[1] = 0;
    rc = module_capture(m, gameplay, slot);
  }
  if (rc != 0) {
    // The slot is emptied before it goes back, so that the next taker does not find half a
    // snapshot in it.
    snapshot_stream_clear(slot);
    snapshot_list_push_back(&m->ring.free_list, slot);
    m->pending_node = nullptr;
    return rc;
  }
  slot->tick = m->frames;
  // Flags and marks were set before the capture, but the capture function is handed the whole
  // stream and may change them. The keyframe bit is therefore put in again, and both marks start
  // from zero.
  slot->keyframe = keyframe ? (slot->keyframe | REPLAY_NODE_KEYFRAME) : slot->keyframe;
  slot->marks[0] = slot->marks[1] = 0;
  snapshot_list_push_back(&m->ring.captured, slot);
  m->pending_node = nullptr;
  return 0;
}

// Whether a keyframe is due at the frame: 34 for the one division that cannot be done.
int keyframe_due(const ReplayManager* m, bool* due) {
  *due = m->frames == 0;
  if (m->keyframe_interval != 0) {
    // INT32_MIN % -1 overflows in C++ and can trap, so this one pair is refused before the
    // remainder is taken.
    if (m->frames == INT32_MIN && m->keyframe_interval == -1) return ZARN_ERANGE;
    if (m->frames % m->keyframe_interval == 0) *due = true;
  }
  return 0;
}

// A finished run still counts as recording while the simulation is in mode 1, which lets its last
// steps be captured.
bool plainly_recording(const ReplayManager* m, const ReplaySimView* sim) {
  return m->state == REPLAY_STATE_LIVE && m->loaded == 0 && m->recording.input_overflow == 0 &&
         (m->run_finished == 0 || sim->mode == 1);
}

// The local slot of a rider: 0 or 1, -1 for a rider that is not local. 34 for a session of
// more than two human riders, 120 without session or rider.
int local_slot(const RaceSession* session, const Rider* rider, int* slot) {
  *slot = -1;
  // Success with slot -1 means a rider that is not local; the rider functions then return 0 and
  // change nothing.
  if (session == nullptr || rider == nullptr) return ZARN_ENODATA;
  if (session->human_count > 2) return ZARN_ERANGE;
  for (int i = 0; i < 2 && i < session->human_count; ++i) {
    if (session->humans[i] == rider) *slot = i;
  }
  return 0;
}

int32_t read_i32(const uint8_t* record, uint32_t offset) {
  int32_t v;
  // The copy allows an offset of any alignment and avoids reading bytes through a pointer of
  // another type.
  memcpy(&v, record + offset, sizeof v);
  return v;
}

float read_f32(const uint8_t* record, uint32_t offset) {
  float v;
  memcpy(&v, record + offset, sizeof v);
  return v;
}

// Gates setting a hold and marking. Clearing and releasing a hold test only loop and exit_after,
// so a hold can still be ended after the run has finished or the input has overflowed.
bool recording_words_clear(const ReplayManager* m) {
  return m->loop == 0 && m->exit_after == 0 && m->recording.input_overflow == 0 && m->run_finished == 0;
}

// Allocates the pending capture for a frame with everything a discard needs to roll the
// recorder back to it, and makes it the pending node.
int pending_open(ReplayManager* m, int32_t frame, uint64_t point_index, const void* source, const TrackPoint* point,
                 bool keyframe, bool rejoin) {
  // Zeroed memory makes node_count start at 0 for the loop below. The manager is not touched until
  // everything has succeeded, so the failure returns only free what was made here.
  ReplayPendingCapture* p = static_cast<ReplayPendingCapture*>(calloc(1, sizeof(ReplayPendingCapture)));
  if (p == nullptr) return ZARN_ENOMEM;
  snapshot_stream_init(&p->stream);
  if (snapshot_stream_alloc(&p->stream, SNAPSHOT_STATE_BYTES) != 0) {
    free(p);
    return ZARN_ENOMEM;
  }
  p->stream.tick = frame;
  p->stream.keyframe = keyframe ? (uint32_t)REPLAY_NODE_KEYFRAME : 0u;
  p->stream.marks[0] = p->stream.marks[1] = 0;
  p->point_index = point_index;
  p->source = source;
  p->epoch = point->epoch;
  p->tick = point->tick;
  p->layout = point->layout;
  p->hold_anchor = m->hold_anchor;
  p->auto_replay = m->auto_replay;
  p->rider_mark_bits[0] = m->rider_mark_bits[0];
  p->rider_mark_bits[1] = m->rider_mark_bits[1];
  p->holds[0] = m->holds[0];
  p->holds[1] = m->holds[1];
  // A rejoin capture stands for a frame that is already counted, so a discard must leave the frame
  // counters and the track points alone.
  p->rejoin = rejoin ? 1 : 0;
  // Flags and marks are saved per node because holds and marks may change older nodes while the
  // capture is pending, and a discard has to undo that too.
  for (SnapshotStream* s = m->ring.captured.head; s != nullptr; s = s->next) {
    if (p->node_count == SNAPSHOT_RING_IN_USE) break;
    p->nodes[p->node_count++] = ReplayNodeState{s, s->keyframe, {s->marks[0], s->marks[1]}};
  }
  // The copy must cover the whole list. A count that disagrees means that the list is longer than
  // the ring in use or that its count is wrong, and a partial copy could not be rolled back.
  if (p->node_count != m->ring.captured.count) {
    snapshot_stream_release(&p->stream);
    free(p);
    return ZARN_EILSEQ;
  }
  m->pending_capture = p;
  m->pending_node = &p->stream;
  return 0;
}

}  // namespace

const ReplayStateSnapshotOps* replay_state_snapshot_ops_unbuilt(void) { return &k_state_unbuilt; }

// Returns the table that was in force, so that a caller can put it back later.
const ReplayStateSnapshotOps* replay_state_snapshot_ops_install(const ReplayStateSnapshotOps* ops) {
  const ReplayStateSnapshotOps* before = g_state_ops;
  g_state_ops = ops != nullptr ? ops : &k_state_unbuilt;
  return before;
}

// ---- lifecycle ---------------------------------------------------------------------------

int replay_manager_init(ReplayManager* m) {
  if (m == nullptr) return ZARN_EINVAL;
  // The flag is read before the memset, so the caller must hand in memory whose initialised word
  // is already zero; uninitialised storage could be refused as busy.
  if (m->initialised != 0) return ZARN_EBUSY;
  memset(m, 0, sizeof *m);
  snapshot_ring_init(&m->ring);
  m->state = REPLAY_STATE_NOT_OPENED;
  m->holds[0].slot = m->holds[1].slot = -1;
  input_stream_slots_clear(&m->input_records);
  m->recording.initialised = 1;
  m->initialised = 1;
  return 0;
}

int replay_manager_open(ReplayManager* m, uint32_t riders) {
  if (!usable(m)) return ZARN_EINVAL;
  // Tested before opened is set, so a bad rider count does not use up the one open that a manager
  // gets.
  if (riders > 2) return ZARN_ERANGE;
  // A second open never tries again: it repeats the first open's error, or answers busy when that
  // open succeeded.
  if (m->opened != 0) return m->open_error != 0 ? m->open_error : ZARN_EBUSY;
  m->opened = 1;
  m->keyframe_interval = 0;
  int rc = snapshot_ring_alloc(&m->ring);
  if (rc == 0) {
    m->ready = 1;
    // Set before the restart, which returns 0 without doing anything for a manager that is not
    // opened.
    m->state = REPLAY_STATE_ARMED;
    rc = replay_manager_restart(m, riders);
  }
  if (rc != 0 && m->open_error == 0) m->open_error = rc;
  return rc;
}

int replay_manager_restart(ReplayManager* m, uint32_t riders) {
  if (!usable(m)) return ZARN_EINVAL;
  // A latched error also blocks the restart, and the restart does not clear it;
  // replay_manager_discard_capture does.
  if (busy(m) || m->error != 0) return ZARN_EBUSY;
  if (m->state == REPLAY_STATE_CLOSING || m->state == REPLAY_STATE_NOT_OPENED) return 0;
  if (m->open_error != 0) return m->open_error;
  if (m->ready == 0 || m->ring.slot_count != SNAPSHOT_RING_IN_USE) return ZARN_ENODATA;
  for (uint32_t i = 0; i < SNAPSHOT_RING_IN_USE; ++i) {
    const SnapshotStream& s = m->ring.slots[i];
    // Two sizes are valid because replay_capture_commit moves the pending capture's buffer, of
    // SNAPSHOT_STATE_BYTES, into a slot that began with SNAPSHOT_RING_SLOT_BYTES.
    if (s.data == nullptr || (s.capacity != SNAPSHOT_RING_SLOT_BYTES && s.capacity != SNAPSHOT_STATE_BYTES)) {
      return ZARN_ENODATA;
    }
  }
  if (riders > 2) return ZARN_ERANGE;
  int rc = snapshot_ring_check_idle(&m->ring);
  if (rc != 0) return rc;
  // The replay state, the restore node and the saved point record belong to their own
  // owners, which release them before a restart can pass the busy checks above.
  m->replay_state = nullptr;
  m->restore_node = nullptr;
  m->saved_point_record = nullptr;
  m->saved_point = nullptr;
  track_clear(&m->track);
  m->source = nullptr;
  m->resume_row = 0;
  m->resume_tick = 0;
  m->state = REPLAY_STATE_ARMED;
  m->loaded = m->run_finished = 0;
  m->recording.input_overflow = 0;
  m->recording.overflow_notice = 0;
  m->loop = m->exit_after = m->auto_replay = 0;
  m->step_toggle = m->playback_advanced = m->exit_requested = 0;
  m->frames = m->recorded_frames = 0;
  m->playback_frame = 0;
  m->command = 0;
  m->step_repeat = 10;
  m->holds[0] = ReplayHold{};
  m->holds[1] = ReplayHold{};
  // Each hold learns its local slot number here, and that number is the shift for its flag bit and
  // the index of its mark.
  m->holds[0].slot = 0;
  m->holds[1].slot = 1;
  m->hold_anchor = nullptr;
  m->current_node = nullptr;
  m->evict_cursor = nullptr;
  m->rider_mark_bits[0] = m->rider_mark_bits[1] = 0;
  m->camera_index = m->menu_camera_index = 0;
  for (InputRecordStream* s : m->input_records.slot) {
    // The streams stay attached and are only rewound; begin_check later insists that they are
    // empty.
    if (s != nullptr) input_stream_rewind(s);
  }
  rc = snapshot_ring_reset(&m->ring);
  if (rc != 0) return rc;
  m->ring.slot_size = SNAPSHOT_RING_SLOT_BYTES;
  m->load_state = nullptr;
  // replay_player_mark accepts bits below rider_marks: 0, 1 and 2 for a single rider, none for any
  // other count. begin_check compares this value with its own rider count.
  m->rider_marks = riders == 1 ? 3 : 0;
  m->hold_threshold = riders == 1 ? 3 : 1;
  return 0;
}

int replay_manager_end_request(ReplayManager* m) {
  if (!usable(m)) return ZARN_EINVAL;
  // In other states the request is accepted and ignored. From here the next step moves the state
  // on to starting, and a committed begin_check makes it live.
  if (m->state == REPLAY_STATE_ARMED) m->state = REPLAY_STATE_START_REQUESTED;
  return 0;
}

int replay_manager_stop_request(ReplayManager* m) {
  if (!usable(m)) return ZARN_EINVAL;
  if (m->session != nullptr || m->exit_requested != 0 || m->resume_row != 0) return ZARN_EBUSY;
  // While looping, the request succeeds but playback is left as it is.
  if (m->loop == 0) m->state = REPLAY_STATE_PLAY_START;
  return 0;
}

int replay_manager_close(ReplayManager* m) {
  if (m == nullptr) return ZARN_EINVAL;
  // Closing a manager that was never initialised, or one already closed, succeeds and does
  // nothing.
  if (m->initialised == 0) return 0;
  if (busy(m) || m->node_callback != nullptr || m->borrows != 0 || m->error != 0) return ZARN_EBUSY;
  if (input_stream_slots_busy(&m->input_records) != 0) return ZARN_EBUSY;
  m->replay_state = nullptr;
  // Must come before the ring is released, because it writes to the held nodes, which live in the
  // ring.
  release_holds(m);
  int rc = snapshot_ring_release(&m->ring);
  // On failure the manager stays initialised, so the close can be called again.
  if (rc != 0) return rc;
  m->load_state = nullptr;
  track_clear(&m->track);
  m->saved_point = nullptr;
  m->current_node = nullptr;
  m->hold_anchor = nullptr;
  m->initialised = 0;
  m->source = nullptr;
  m->resume_row = 0;
  m->resume_tick = 0;
  m->state = REPLAY_STATE_CLOSING;
  return 0;
}

int replay_manager_borrow(ReplayManager* m) {
  if (!usable(m)) return ZARN_EINVAL;
  // A count that wrapped to 0 would let the manager close under its borrowers.
  if (m->borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  ++m->borrows;
  return 0;
}

int replay_manager_unborrow(ReplayManager* m) {
  if (!usable(m)) return ZARN_EINVAL;
  if (m->borrows == 0) return ZARN_EINVAL;
  --m->borrows;
  return 0;
}

// ---- per frame -----------------------------------------------------------------------------

int replay_manager_can_step(const ReplayManager* m) {
  if (!usable(m)) return ZARN_EINVAL;
  if (m->error != 0) return m->error;
  if (m->replay_state != nullptr || m->restore_node != nullptr || m->pending_node != nullptr ||
      m->saved_restore != nullptr || m->node_restore != nullptr || m->session != nullptr ||
      m->exit_requested != 0 || m->save_record != nullptr || m->command == 7) {
    return ZARN_ENOTSUP;
  }
  switch (m->state) {
    case REPLAY_STATE_ARMED:
    case REPLAY_STATE_FINISHED:
    case REPLAY_STATE_CLOSING:
    case REPLAY_STATE_NOT_OPENED:
      return 0;
    case REPLAY_STATE_LIVE:
      // A live manager qualifies only as a loaded run that has ended and has no saved point
      // waiting.
      return m->run_finished != 0 && m->loaded != 0 && m->saved_point == nullptr ? 0 : ZARN_ENOTSUP;
    default:
      return ZARN_ENOTSUP;
  }
}

// A yes or no answer, not a status: an unusable manager gives 0, which means that it holds
// nothing.
int replay_manager_holds_world(const ReplayManager* m) {
  if (!usable(m)) return 0;
  if (m->resume_row != 0) return 1;
  // A replay state that drives the race session is resumed by its own owner; until that
  // exists every replay state in use holds the world.
  if (m->replay_state != nullptr) return 1;
  switch (m->state) {
    case 3:
    case 5:
    case 6:
    case 8:
    case 9:
      return 1;
    case 1:
    case 7:
      // The world is released only for a frame in which playback moved and more is left. With 600
      // recorded frames, frame 599 with the advance flag set gives 0, while frame 600, or no
      // advance, gives 1.
      return m->playback_frame >= m->recorded_frames || m->playback_advanced == 0 ? 1 : 0;
    case 4:
      return m->playback_frame >= m->recorded_frames ? 1 : 0;
    default:
      return 0;
  }
}

// The recording end when the run is over on the frame path: the last frame becomes a
// keyframe node and the run can be watched.
static int final_capture(ReplayManager* m, GameplayContext* gameplay, const RaceSession* session) {
  if (session != nullptr && session->human_count == 1) m->hold_anchor = nullptr;
  // Holds and the single rider's anchor go first because both keep nodes alive; once they are
  // gone, drop_expired can free those nodes before the last capture needs a slot.
  release_holds(m);
  int rc = replay_manager_drop_expired(m);
  if (rc == 0) rc = frame_capture(m, gameplay, true);
  if (rc != 0) return latch(m, rc);
  m->state = REPLAY_STATE_FINISHED;
  return 0;
}

// Runs one frame of the state machine: first the checks against an attached simulation, then
// playback, then recording. Not-now and busy answers are part of normal use, while recording
// errors that must stop the recorder are latched.
int replay_manager_step(ReplayManager* m, GameplayContext* gameplay, const ReplaySimView* sim) {
  if (!usable(m)) return ZARN_EINVAL;
  if (!own_gameplay(m, gameplay)) return ZARN_EINVAL;
  if (m->state == REPLAY_STATE_CLOSING || m->state == REPLAY_STATE_NOT_OPENED) return 0;
  static const ReplaySimView k_detached = {};
  // Without a view, an all-zero one stands in, so the code below can read mode, running and
  // request without testing the pointer again.
  if (sim == nullptr) sim = &k_detached;
  if (sim->attached != 0) {
    if (plainly_recording(m, sim)) {
      // A step recorded in this race tick must be the track's tail.
      if (sim->points_this_tick != 0) {
        int rc = replay_manager_check_step(m, gameplay, sim);
        if (rc != 0) return rc;
      }
      if (sim->request != nullptr && sim->request->present != 0) {
        // The frame's request was already made, so a repeated call only confirms it. If the point
        // count or frame has moved since, the request is stale and the answer is not now.
        return sim->request->point_count == m->track.point_count && sim->request->frame == m->frames
                   ? 0
                   : ZARN_NOT_NOW;
      }
    } else if (m->state == REPLAY_STATE_LIVE && m->run_finished != 0 && sim->mode == 2) {
      return replay_manager_finish(m, gameplay, sim);
    } else {
      int rc = replay_manager_can_step(m);
      if (rc != 0) return rc;
    }
  }
  if (m->replay_state != nullptr && m->session == nullptr) {
    const ReplayRebuild* r = static_cast<const ReplayRebuild*>(m->replay_state);
    if (r->resuming) return ZARN_NOT_NOW;  // the resume's own step runs it
    if (r->claimed) return 0;
    if (m->state == REPLAY_STATE_LIVE || m->state == REPLAY_STATE_START_REQUESTED ||
        m->state == REPLAY_STATE_STARTING) {
      return ZARN_ENOTSUP;
    }
    // Playing on from a rebuilt state is the resume's until it names where it ended.
    if ((m->state == 1 || m->state == 2 || m->state == 4) && r->end_segment == 0 &&
        m->playback_frame != m->recorded_frames && (m->command < 1 || m->command > 4)) {
      return 0;
    }
  }
  if (m->error != 0) return m->error;
  // A pending node lets the step continue only when it belongs to a pending capture of a running
  // simulation, with a gameplay given and a state word of 0. A slot left from a frame capture
  // stops the step.
  if (m->pending_node != nullptr &&
      (gameplay == nullptr || m->pending_capture == nullptr || sim->running == 0 || m->state != 0)) {
    return ZARN_EBUSY;
  }
  if ((m->node_restore != nullptr && m->session == nullptr) || m->exit_requested != 0) return ZARN_EBUSY;
  bool playback = false;
  if (m->session == nullptr) {
    if (m->recording.overflow_notice > 0) --m->recording.overflow_notice;
    // Cleared at the start of each step without a session, since replay_manager_holds_world reads
    // it as whether this frame moved.
    m->playback_advanced = 0;
    if (m->command == 7) {
      m->state = 3;
      playback = true;
    } else {
      if (m->state != 3 && m->state != 4) m->step_toggle = 0;
      switch (m->state) {
        case 1:
        case 2:
        case 3:
        case 8:
        case 9:
          playback = true;
          break;
        case 4:
        case 5:
        case 6:
        case 7:
          // These states last one step: they settle in state 3 now, and playback itself runs on
          // the next call.
          m->state = 3;
          return 0;
        case REPLAY_STATE_ARMED:
        case REPLAY_STATE_FINISHED:
          return 0;
        case REPLAY_STATE_START_REQUESTED:
          m->state = REPLAY_STATE_STARTING;
          return 0;
        // Live and starting match no case and fall through to the recording code below.
        default:
          break;
      }
    }
  } else {
    playback = true;
  }
  if (playback) {
    int rc = replay_playback_step(m, gameplay);
    if (rc != 0) return rc;
    if (m->session != nullptr) return ZARN_EBUSY;
    // Playback can hand the manager back to live, in which case this same step goes on to record.
    // In every other state the frame ends here.
    if (m->state != REPLAY_STATE_LIVE) return 0;
  }
  if (m->replay_state != nullptr) return ZARN_ENOTSUP;
  if (m->state != REPLAY_STATE_LIVE && m->state != REPLAY_STATE_STARTING) return ZARN_EINVAL;
  if (gameplay == nullptr) return ZARN_ENODATA;
  if (m->resume_row != 0) return m->state == REPLAY_STATE_STARTING || sim->running != 0 ? ZARN_NOT_NOW : 0;
  const RaceSession* session = &gameplay->session;
  // A track without segments carries no step capture, so its nodes are the frame path's.
  if (m->track.segment_count == 0 || sim->running != 0) {
    // On this path a starting manager becomes live without begin_check.
    m->state = REPLAY_STATE_LIVE;
    if (m->saved_point != nullptr) return ZARN_EBUSY;
    if (m->run_finished != 0 && sim->mode != 1) {
      // A loaded run has nothing left to record, so only a run recorded here gets its final
      // capture.
      if (m->loaded != 0) return 0;
      return final_capture(m, gameplay, session);
    }
    if (m->auto_replay == 0 || sim->running != 0) {
      if (m->recording.input_overflow == 0) {
        // A simulation whose steps carry no capture request of their own leaves the frame
        // to its steps.
        if (sim->running != 0 && sim->request == nullptr) return 0;
        if (sim->running != 0) {
          uint32_t changed = 0;
          // The lookup needs a last point; before the first one, no change is assumed and the
          // frame number alone decides.
          if (m->track.point_count != 0) {
            int rc = track_layout_changed(&m->track, m->track.point_count - 1, &changed);
            if (rc != 0) return latch(m, rc);
          }
          bool due = changed != 0 || m->frames % REPLAY_CAPTURE_INTERVAL == 0;
          // The step made its capture, or made none, before this frame asked. A due frame without
          // a capture, or a capture on a frame that is not due, means that the two sides disagree,
          // and the recorder stops on it.
          if (due != (m->pending_capture != nullptr)) return latch(m, ZARN_NOT_NOW);
          // Not latched: a step that is still to open, or a request not yet consumed, leaves the
          // recorder as it was for another call.
          if (sim->step_open == 0 || sim->request->present != 0) return ZARN_EBUSY;
          *sim->request = ReplayCaptureRequest{1, due ? 1u : 0u, m->frames, m->track.point_count};
          // The frame counters stay put here; replay_capture_frame_done raises them once the
          // simulation has finished the frame.
          return 0;
        }
        if (m->frames == INT32_MAX) return latch(m, ZARN_ERANGE);
        if (m->frames % REPLAY_CAPTURE_INTERVAL == 0) {
          int rc = replay_manager_drop_expired(m);
          if (rc != 0) return latch(m, rc);
          bool key = false;
          rc = keyframe_due(m, &key);
          if (rc != 0) return latch(m, rc);
          rc = frame_capture(m, gameplay, key);
          if (rc != 0) return latch(m, rc);
        }
        // Only frames with recorded input count. After an input overflow frames keeps rising and
        // this stops, so the two counters differ and the checks that need them equal refuse from
        // then on.
        ++m->recorded_frames;
      }
      // Signed overflow is undefined, so the counter stops at the limit instead of wrapping.
      if (m->frames == INT32_MAX) return latch(m, ZARN_ERANGE);
      ++m->frames;
      return 0;
    }
    return replay_playback_enter(m, gameplay, m, m->hold_anchor, 1, 0, REPLAY_STATE_TO_LIVE_EDGE);
  }
  if (m->state == REPLAY_STATE_STARTING) return ZARN_ENOTSUP;
  // The simulation has stopped after a stepped run, so its last node already exists and the run is
  // finished without taking another capture.
  if (m->run_finished != 0 && m->loaded == 0 && m->saved_point == nullptr && m->step_open == nullptr &&
      m->pending_capture == nullptr) {
    return replay_manager_finish(m, gameplay, sim);
  }
  // An automatic replay over a stepped run starts at its anchor, a replay-state node.
  if (m->auto_replay != 0 && m->hold_anchor != nullptr && m->hold_anchor->content == SNAPSHOT_CONTENT_STATE &&
      m->run_finished == 0 && m->loaded == 0 && m->saved_point == nullptr && m->step_open == nullptr &&
      m->pending_capture == nullptr) {
    return replay_playback_enter(m, gameplay, m, m->hold_anchor, 1, 0, REPLAY_STATE_TO_LIVE_EDGE);
  }
  return ZARN_ENOTSUP;
}

// Rolls the recorder back to before the pending capture and clears the latched error. With out
// given, out[0] is set to 1 and out[1] receives the error that was cleared; with nothing pending
// it still clears the error.
int replay_manager_discard_capture(ReplayManager* m, int32_t out[2]) {
  if (out != nullptr) out[0] = out[1] = 0;
  if (!usable(m)) return ZARN_EINVAL;
  ReplayPendingCapture* p = m->pending_capture;
  if (p != nullptr) {
    if (m->step_open != nullptr || m->track.building != 0) return ZARN_EBUSY;
    // More points at the capture's start than the track has now would make the rollback lengthen
    // the track, so it is refused.
    if (m->pending_node != &p->stream || p->point_index > m->track.point_count) return ZARN_NOT_NOW;
    // The clear wipes the stream's tick, which is the frame the recorder goes back to.
    const int32_t frame = p->stream.tick;
    snapshot_stream_clear(&p->stream);
    // For example, a capture begun at frame 120 and point 480, with the track now at 486 points,
    // sets both counters back to 120 and the point count to 480.
    if (p->rejoin == 0) {
      m->frames = frame;
      m->recorded_frames = frame;
      m->track.point_count = p->point_index;
      // With no points left the track belongs to no race, and begin_check expects a null source.
      if (p->point_index == 0) m->source = nullptr;
    }
    m->hold_anchor = p->hold_anchor;
    m->auto_replay = p->auto_replay;
    m->rider_mark_bits[0] = p->rider_mark_bits[0];
    m->rider_mark_bits[1] = p->rider_mark_bits[1];
    m->holds[0] = p->holds[0];
    m->holds[1] = p->holds[1];
    for (uint32_t i = 0; i < p->node_count; ++i) {
      SnapshotStream* n = p->nodes[i].node;
      n->keyframe = p->nodes[i].keyframe;
      n->marks[0] = p->nodes[i].marks[0];
      n->marks[1] = p->nodes[i].marks[1];
    }
    // The restored holds and anchor never point at the capture itself: it did not exist
    // before it was begun.
    snapshot_stream_release(&p->stream);
    free(p);
    m->pending_capture = nullptr;
    m->pending_node = nullptr;
  } else if (m->pending_node != nullptr) {
    // This is a slot from the frame path: it has no saved state to restore, so it is emptied and
    // made free again.
    snapshot_stream_clear(m->pending_node);
    snapshot_list_push_back(&m->ring.free_list, m->pending_node);
    m->pending_node = nullptr;
  }
  if (out != nullptr) {
    out[0] = 1;
    out[1] = m->error;
  }
  // A restart and a close both refuse while an error is latched, so clearing it here is what lets
  // them go ahead.
  m->error = 0;
  return 0;
}

int replay_manager_discard_capture_short(ReplayManager* m) { return replay_manager_discard_capture(m, nullptr); }

// ---- simulation-step captures --------------------------------------------------------------

int replay_capture_begin(ReplayManager* m, const void* source) {
  if (!usable(m)) return ZARN_EINVAL;
  if (m->ready == 0) return ZARN_EINVAL;
  const TrackBlock* t = &m->track;
  if (t->building == 0 || t->value_mask != 0 || t->read_pos != 0 || t->point_count >= TRACK_POINT_LIMIT ||
      m->step_open != nullptr || m->error != 0 || m->ring.slot_count != SNAPSHOT_RING_IN_USE ||
      m->ring.captured.count != t->segment_count || m->frames != m->recorded_frames) {
    return ZARN_NOT_NOW;
  }
  // Leaves room for the one increment in replay_capture_frame_done and for tick + 1 in the commit.
  if (m->frames > INT32_MAX - 1) return ZARN_ERANGE;
  const TrackPoint* point = &t->build;
  // Several points can fall into one frame, so a second call for the same tick, layout, source and
  // frame accepts the capture already open; a capture of another step is refused.
  if (m->pending_capture != nullptr) {
    const ReplayPendingCapture* p = m->pending_capture;
    return p->epoch == point->epoch && p->layout == point->layout && p->tick == point->tick &&
                   p->source == source && p->stream.tick == m->frames
               ? 0
               : ZARN_NOT_NOW;
  }
  if (m->pending_node != nullptr) return ZARN_EBUSY;
  bool changed = false;
  bool due = t->point_count == 0;
  if (!due) {
    const TrackPoint* last = &t->points[t->point_count - 1];
    if (last->epoch != point->epoch || last->layout != point->layout) {
      // Same epoch and same tick means that only the layout differs, and a layout may not change
      // inside one tick.
      if (last->epoch == point->epoch && last->tick == point->tick) return ZARN_EILSEQ;
      due = changed = true;
    }
  }
  if (m->frames % REPLAY_CAPTURE_INTERVAL == 0) due = true;
  if (!due) return 0;
  bool key = false;
  int rc = keyframe_due(m, &key);
  if (rc != 0) return rc;
  // A capture due to a changed epoch or layout becomes a keyframe even when the keyframe interval
  // does not ask for one.
  return pending_open(m, m->frames, t->point_count, source, point, key || changed, false);
}

// The run's end releases the step: the capture that stands for its last frame must be
// pending, or the last segment must already be that frame; otherwise a rejoin capture is
// made at the first point of the current race tick.
int replay_capture_release(ReplayManager* m, GameplayContext* gameplay, const ReplaySimView* sim) {
  if (!usable(m) || gameplay == nullptr || !own_gameplay(m, gameplay)) return ZARN_EINVAL;
  const uint32_t mode = sim != nullptr ? sim->mode : 0;
  // The two ways in differ: mode 1 needs a finished run with 5 as the current gameplay state, the
  // others need 5 as the pending one.
  if (mode == 1) {
    if (m->run_finished == 0 || gameplay->current != 5) return ZARN_NOT_NOW;
  } else if (gameplay->pending != 5) {
    return ZARN_EINVAL;
  }
  const TrackBlock* t = &m->track;
  ReplayCaptureRequest* request = sim != nullptr ? sim->request : nullptr;
  if (m->state != REPLAY_STATE_LIVE || request == nullptr || request->present == 0 || m->step_open != nullptr ||
      t->building != 0 || track_busy(m) || t->point_count == 0 || t->segment_count > TRACK_SEGMENT_LIMIT ||
      m->source != &gameplay->session || m->frames != m->recorded_frames) {
    return ZARN_NOT_NOW;
  }
  if (m->pending_capture == nullptr && m->pending_node == nullptr) {
    const TrackSegment* last = t->segment_count != 0 ? &t->segments[t->segment_count - 1] : nullptr;
    // The last segment already sits on the last point, so no new capture is needed. With 960
    // points, a segment at point 959 and frame 240 is right when the counter stands at 241.
    if (last != nullptr && last->point_index + 1 == t->point_count) {
      return (int64_t)m->frames == (int64_t)last->frame + 1 ? 0 : ZARN_NOT_NOW;
    }
    if (m->frames <= 0) return ZARN_NOT_NOW;
    // Steps back over the points that share the tail's epoch and tick. If points 956 to 959 share
    // them, the capture starts at 956.
    uint64_t first = t->point_count - 1;
    const TrackPoint* tail = &t->points[first];
    while (first > 0 && t->points[first - 1].epoch == tail->epoch && t->points[first - 1].tick == tail->tick) --first;
    // The frame was already counted, so the capture stands for the one before the counter: with
    // frames at 241 it is frame 240.
    int rc = pending_open(m, m->frames - 1, first, m->source, tail, true, true);
    if (rc != 0) return rc;
    request->due = 1;
    request->frame = m->frames - 1;
  }
  if (m->pending_capture == nullptr || m->pending_node != &m->pending_capture->stream ||
      (int64_t)request->frame != (int64_t)m->frames - 1) {
    return ZARN_NOT_NOW;
  }
  // A capture opened earlier for an ordinary due frame may lack this flag; as the run's last one
  // it must have it, or drop_expired could remove it.
  m->pending_capture->stream.keyframe |= REPLAY_NODE_KEYFRAME;
  return 0;
}

// Turns the pending capture into a node and a segment in four stages: check everything, write the
// state, try the result on a copy of the track, then change the real ring and track. Failures in
// the first three leave the recorded nodes and segments alone.
int replay_capture_commit(ReplayManager* m, GameplayContext* gameplay, const ReplaySimView* sim, uint64_t time_ns,
                          uint64_t row, const SimStepCapture* staging, const ActorGrid* grid) {
  if (!usable(m) || !own_gameplay(m, gameplay)) return ZARN_EINVAL;
  ReplayPendingCapture* p = m->pending_capture;
  if (m->ready == 0 || m->ring.slot_count != SNAPSHOT_RING_IN_USE || m->step_open != nullptr || p == nullptr ||
      m->pending_node != &p->stream || m->save_record != nullptr || m->saved_point != nullptr ||
      m->node_restore != nullptr || m->session != nullptr || m->error != 0) {
    return ZARN_EBUSY;
  }
  int rc = snapshot_ring_check_idle(&m->ring);
  if (rc != 0) return rc;
  TrackBlock* t = &m->track;
  if (t->point_count == 0) return ZARN_NOT_NOW;
  if (t->segment_count != m->ring.captured.count ||
      m->ring.captured.count + m->ring.free_list.count != SNAPSHOT_RING_IN_USE) {
    return ZARN_NOT_NOW;
  }
  if (track_busy(m)) return ZARN_EBUSY;
  // Every node must still agree with its segment; those without a flag word and without
  // protection may go. When none may and no slot is free, one is chosen now.
  SnapshotStream* nodes[SNAPSHOT_RING_IN_USE] = {};
  bool drop[SNAPSHOT_RING_IN_USE] = {};
  uint32_t n = 0;
  bool droppable = false;
  for (SnapshotStream* s = m->ring.captured.head; s != nullptr && n < SNAPSHOT_RING_IN_USE; s = s->next, ++n) {
    rc = g_state_ops->check_node(g_state_ops->context, gameplay, s, &t->segments[n]);
    if (rc != 0) return rc;
    nodes[n] = s;
    drop[n] = s->keyframe == 0 && replay_manager_node_protected(m, s) == 0;
    droppable = droppable || drop[n];
  }
  SnapshotStream* chosen = nullptr;
  if (!droppable && m->ring.free_list.head == nullptr) {
    rc = replay_manager_find_drop(m, &chosen);
    if (rc != 0) return rc;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // A chosen node exists only when no node was droppable by itself, so this marks that one and
    // no other.
    if (chosen != nullptr) drop[i] = nodes[i] == chosen;
    // Tested for all nodes before anything changes, because drop_node refuses these and would
    // otherwise stop the commit halfway.
    if (drop[i] && (nodes[i]->borrows != 0 || nodes[i]->parent != nullptr)) return ZARN_EBUSY;
  }
  uint32_t changed = 0;
  rc = track_layout_changed(t, t->point_count - 1, &changed);
  if (rc != 0) return rc;
  const bool stopping = (sim != nullptr && sim->mode == 1) || (gameplay != nullptr && gameplay->pending == 5);
  // A capture is accepted for a layout change, a frame on the interval or a run that is stopping;
  // otherwise it should not exist.
  if (changed == 0 && p->stream.tick % REPLAY_CAPTURE_INTERVAL != 0 && !stopping) return ZARN_ERANGE;
  const TrackPoint* last = &t->points[t->point_count - 1];
  // The state is written for the track's last point, so the capture must come from that point's
  // tick, layout and source.
  if (p->point_index >= t->point_count || p->source != m->source || p->epoch != last->epoch ||
      p->tick != last->tick || p->layout != last->layout) {
    return ZARN_NOT_NOW;
  }
  rc = snapshot_stream_restart(&p->stream);
  if (rc != 0) return rc;
  // The content kind is set to the state kind only after a successful write, so a failed one never
  // leaves a stream that passes for a full state.
  p->stream.content = 0;
  rc = g_state_ops->write(g_state_ops->context, gameplay, &p->stream, last);
  if (rc != 0) return rc;
  p->stream.content = SNAPSHOT_CONTENT_STATE;
  // The segment joins a working copy of the kept segments first: nothing is dropped until
  // the copy with the new segment validates, so a failure leaves every node in place.
  TrackBlock work = *t;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Closes the gaps and keeps the order: of segments 0 to 3 with 1 dropped, 0, 2 and 3 move to
    // places 0 to 2 and the new one takes place 3.
    if (!drop[i]) work.segments[kept++] = t->segments[i];
  }
  // The copy began with all the old segments, so the places behind the kept ones still hold
  // duplicates and are wiped.
  for (uint32_t i = kept; i < TRACK_SEGMENT_LIMIT; ++i) work.segments[i] = TrackSegment{};
  work.segment_count = kept;
  rc = track_segment_add(&work, p->stream.tick, time_ns, row, staging, grid);
  if (rc != 0) return rc;
  // The working copy shares its block pointers with the real track. Only this segment's two blocks
  // are new, so only they are freed on a failure, and they pass to the track on success.
  TrackSegment added = work.segments[kept];
  // The capture's frame is part of the track even before its frame is counted done.
  const int32_t covered = m->recorded_frames > p->stream.tick ? m->recorded_frames : p->stream.tick + 1;
  rc = track_validate(&work, covered);
  if (rc != 0) {
    work.segments[kept] = TrackSegment{};
    work.segment_count = kept;
    free(added.step_block);
    free(added.grid_block);
    return rc;
  }
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    if (!drop[i]) continue;
    // Read before the drop, which moves the node to the free list and changes its links.
    SnapshotStream* next = nodes[i]->next;
    // Each drop takes the node and its segment together, so the counts stay equal and the next
    // node still finds its own segment.
    rc = replay_manager_drop_node(m, nodes[i]);
    if (rc == 0 && nodes[i] == chosen) m->evict_cursor = next;
  }
  SnapshotStream* slot = rc == 0 ? snapshot_list_pop_front(&m->ring.free_list) : nullptr;
  if (rc == 0 && slot == nullptr) rc = ZARN_ENODATA;
  if (rc == 0 && t->segment_count >= TRACK_SEGMENT_LIMIT) rc = ZARN_ENOSPC;
  if (rc != 0) {
    free(added.step_block);
    free(added.grid_block);
    if (slot != nullptr) snapshot_list_push_back(&m->ring.free_list, slot);
    // Nodes may already be gone by now, so unlike the failures above this one is latched.
    return latch(m, rc);
  }
  t->segments[t->segment_count++] = added;
  // The slot gives up its own buffer and takes over the pending one without a copy. Its links are
  // saved first because the assignment overwrites them with those of the pending stream.
  snapshot_stream_release(slot);
  SnapshotStream* next = slot->next;
  SnapshotStream* prev = slot->prev;
  *slot = p->stream;
  slot->next = next;
  slot->prev = prev;
  // Riders may have taken hold of the capture while it was pending; its address dies with the free
  // below, so their pointers move to the slot.
  for (ReplayHold& h : m->holds) {
    if (h.node == &p->stream) h.node = slot;
  }
  if (m->hold_anchor == &p->stream) m->hold_anchor = slot;
  // Only the container is freed. The buffer now belongs to the slot, so releasing the stream here
  // would free data still in use.
  free(p);
  m->pending_capture = nullptr;
  m->pending_node = nullptr;
  // This brings the captured count level with the segment count again, which the pairing of nodes
  // and segments depends on.
  snapshot_list_push_back(&m->ring.captured, slot);
  return 0;
}

// Counts the frame once its request has been served. The view must show the race tick just past
// the track's last point: a point at tick 599 goes with race tick 600.
int replay_capture_frame_done(ReplayManager* m, GameplayContext* gameplay, const ReplaySimView* sim) {
  if (!usable(m) || !own_gameplay(m, gameplay)) return ZARN_EINVAL;
  const TrackBlock* t = &m->track;
  if (sim == nullptr || sim->running == 0 || sim->request == nullptr || sim->request->present == 0 ||
      sim->request->point_count != t->point_count || t->point_count == 0 ||
      (int64_t)t->points[t->point_count - 1].tick + 1 != (int64_t)sim->race_tick || track_busy(m) ||
      m->step_open != nullptr || m->state != REPLAY_STATE_LIVE || m->frames != m->recorded_frames ||
      m->frames != sim->request->frame || (m->run_finished != 0) != (sim->mode == 1)) {
    return ZARN_NOT_NOW;
  }
  if (m->frames == INT32_MAX) return ZARN_ERANGE;
  // Both counters rise together, and the stepped path refuses to work if they ever differ.
  ++m->frames;
  ++m->recorded_frames;
  return 0;
}

// Changes nothing. Not supported means that the manager is not in a plain recording condition; not
// now means that it is, but its track or counters disagree with the simulation's.
int replay_manager_check_step(ReplayManager* m, GameplayContext* gameplay, const ReplaySimView* sim) {
  if (!usable(m) || !own_gameplay(m, gameplay)) return ZARN_EINVAL;
  if (sim == nullptr || sim->attached == 0 || sim->running == 0 || sim->points_this_tick == 0) return ZARN_ENOTSUP;
  if (gameplay == nullptr || m->source != &gameplay->session) return ZARN_ENOTSUP;
  if (m->replay_state != nullptr || m->restore_node != nullptr || m->step_open != nullptr ||
      (m->pending_node != nullptr && m->pending_capture == nullptr) || m->save_record != nullptr ||
      m->load_state != nullptr || m->saved_restore != nullptr || m->node_restore != nullptr ||
      m->session != nullptr || m->saved_point != nullptr || m->command != 0 ||
      (m->auto_replay != 0 && m->hold_anchor == nullptr) || m->exit_requested != 0 || track_busy(m)) {
    return ZARN_ENOTSUP;
  }
  const TrackBlock* t = &m->track;
  if (t->point_count == 0 || m->ring.captured.count != t->segment_count) return ZARN_ENOTSUP;
  const TrackPoint* last = &t->points[t->point_count - 1];
  if (last->ticks != sim->tick_count || last->epoch != sim->epoch || m->frames > INT32_MAX - 1 ||
      m->frames != m->recorded_frames) {
    return ZARN_NOT_NOW;
  }
  return track_tail_check(t, sim->epoch, sim->race_tick, sim->tick_count, sim->step, sim->points_this_tick);
}

int replay_manager_check_recording(ReplayManager* m, GameplayContext* gameplay, const ReplaySimView* sim) {
  if (!usable(m) || !own_gameplay(m, gameplay)) return ZARN_EINVAL;
  if (m->ready == 0 || m->state != REPLAY_STATE_LIVE || m->loaded != 0 || m->run_finished != 0 ||
      m->recording.input_overflow != 0 || m->error != 0 || m->resume_row != 0 || sim == nullptr ||
      sim->attached == 0 || sim->running == 0 || sim->mode != 0 ||
      (sim->request != nullptr && sim->request->present != 0)) {
    return ZARN_ENOTSUP;
  }
  // With points in this tick only the track's tail is checked; between ticks the whole track is
  // validated below.
  if (sim->points_this_tick != 0) return replay_manager_check_step(m, gameplay, sim);
  if (m->pending_capture != nullptr || m->pending_node != nullptr || m->save_record != nullptr ||
      m->load_state != nullptr || m->saved_point != nullptr || m->saved_restore != nullptr ||
      m->node_restore != nullptr || m->session != nullptr || m->replay_state != nullptr ||
      m->restore_node != nullptr || gameplay == nullptr || m->source != &gameplay->session) {
    return ZARN_NOT_NOW;
  }
  if (m->frames != m->recorded_frames || m->track.read_pos != 0 ||
      m->ring.captured.count != m->track.segment_count) {
    return ZARN_NOT_NOW;
  }
  return track_validate(&m->track, m->frames);
}

// Checks that a restart left nothing behind and, with commit set, goes live. Without commit it is
// a dry check and changes no state.
int replay_manager_begin_check(ReplayManager* m, uint32_t riders, int commit) {
  if (!usable(m)) return ZARN_EINVAL;
  if (m->state != REPLAY_STATE_STARTING || m->loaded != 0 || m->run_finished != 0 || m->loop != 0 ||
      m->exit_after != 0) {
    return ZARN_ENOTSUP;
  }
  if (busy(m)) return ZARN_EBUSY;
  uint32_t streams = 0;
  for (InputRecordStream* s : m->input_records.slot) streams += s != nullptr ? 1 : 0;
  // Every rider needs a stream to record into, so fewer attached streams than riders is refused.
  if (streams < riders) return ZARN_ENODATA;
  bool left = m->error != 0 || m->recording.input_overflow != 0 || m->auto_replay != 0 ||
              m->ring.captured.count != 0 || m->ring.free_list.count != SNAPSHOT_RING_IN_USE ||
              m->holds[0].node != nullptr || m->holds[1].node != nullptr || m->hold_anchor != nullptr ||
              m->track.point_count != 0 || m->track.segment_count != 0 || m->saved_point != nullptr ||
              m->saved_point_record != nullptr || m->source != nullptr || m->frames != 0 ||
              m->recorded_frames != 0 || m->rider_mark_bits[0] != 0 || m->rider_mark_bits[1] != 0 ||
              m->rider_marks != (riders == 1 ? 3u : 0u);
  for (uint32_t i = 0; i < SNAPSHOT_RING_IN_USE; ++i) {
    // A slot that took over a stepped capture's buffer has another capacity and counts as a
    // leftover too.
    if (m->ring.slots[i].capacity != SNAPSHOT_RING_SLOT_BYTES) left = true;
  }
  for (InputRecordStream* s : m->input_records.slot) {
    if (s != nullptr && s->count != 0) left = true;
  }
  if (left) return ZARN_NOT_NOW;
  if (commit != 0) m->state = REPLAY_STATE_LIVE;
  return 0;
}

// The stepped run's ending. Where final_capture takes a new snapshot, this checks the node already
// committed for the last frame and turns it into the final keyframe.
int replay_manager_finish(ReplayManager* m, GameplayContext* gameplay, const ReplaySimView* sim) {
  if (!usable(m) || !own_gameplay(m, gameplay)) return ZARN_EINVAL;
  if (m->error != 0) return m->error;
  if (m->state != REPLAY_STATE_LIVE || m->run_finished == 0 || m->loaded != 0 || m->saved_point != nullptr ||
      m->pending_capture != nullptr || m->pending_node != nullptr || m->save_record != nullptr ||
      m->session != nullptr || m->step_open != nullptr) {
    return ZARN_EBUSY;
  }
  int rc = track_validate(&m->track, m->recorded_frames);
  if (rc != 0) return rc;
  const TrackBlock* t = &m->track;
  SnapshotStream* last = m->ring.captured.tail;
  if (last == nullptr || t->read_pos != 0) return ZARN_NOT_NOW;
  bool second = sim != nullptr && sim->mode == 2;
  // Outside mode 2 the last segment must sit on the very last point: with 960 points its index
  // must be 959, or the run would end after its last state.
  if (!second && t->point_count != t->segments[t->segment_count - 1].point_index + 1) return ZARN_NOT_NOW;
  if (m->frames != m->recorded_frames || m->ring.captured.count != t->segment_count) return ZARN_NOT_NOW;
  rc = g_state_ops->check_node(g_state_ops->context, gameplay, last, &t->segments[t->segment_count - 1]);
  if (rc != 0) return rc;
  if (gameplay != nullptr && gameplay->session.human_count == 1) m->hold_anchor = nullptr;
  release_holds(m);
  // Set before drop_expired runs, which could otherwise remove the last node, now that holds and
  // anchor no longer keep it.
  last->keyframe |= REPLAY_NODE_KEYFRAME;
  rc = replay_manager_drop_expired(m);
  if (rc != 0) return latch(m, rc);
  m->state = REPLAY_STATE_FINISHED;
  return 0;
}

// ---- nodes ---------------------------------------------------------------------------------

int replay_manager_node_protected(const ReplayManager* m, const SnapshotStream* node) {
  // Protection is for replay-state nodes. A module snapshot answers 0 here and is kept by its flag
  // word alone.
  if (m == nullptr || node == nullptr || node->content != SNAPSHOT_CONTENT_STATE) return 0;
  if (node == m->hold_anchor || held(m, node)) return 1;
  uint32_t index = 0;
  const TrackSegment* segment = node_segment(m, node, &index);
  if (segment == nullptr) return 1;  // a replay-state node without its segment is kept
  return index == 0 || layout_change_at(m, segment) ? 1 : 0;
}

int replay_manager_drop_node(ReplayManager* m, SnapshotStream* node) {
  if (!usable(m) || node == nullptr) return ZARN_EINVAL;
  if (!on_list(&m->ring.captured, node)) return ZARN_EINVAL;
  if (node->borrows != 0 || node->parent != nullptr || m->step_open != nullptr || track_busy(m)) return ZARN_EBUSY;
  // Looked up and removed while the node is still listed; after an unlink the counts would differ
  // and the segment could no longer be found.
  const TrackSegment* segment = node_segment(m, node, nullptr);
  if (segment != nullptr) {
    int rc = track_segment_remove(&m->track, segment->frame);
    if (rc != 0) return rc;
  }
  int rc = snapshot_stream_clear(node);
  if (rc != 0) return rc;
  // The slot will be reused for another frame, so pointers that name it as a chosen node are
  // cleared.
  if (m->restore_node == node) m->restore_node = nullptr;
  if (m->hold_anchor == node) m->hold_anchor = nullptr;
  if (m->current_node == node) m->current_node = nullptr;
  if (m->evict_cursor == node) m->evict_cursor = nullptr;
  snapshot_list_unlink(&m->ring.captured, node);
  snapshot_list_push_back(&m->ring.free_list, node);
  return 0;
}

// Removes nodes that have no flag and no protection. The frame path calls it before each capture,
// so an ordinary snapshot lasts until the next one, while keyframes, held and marked nodes stay.
int replay_manager_drop_expired(ReplayManager* m) {
  if (!usable(m)) return ZARN_EINVAL;
  SnapshotStream* s = m->ring.captured.head;
  while (s != nullptr) {
    SnapshotStream* next = s->next;
    if (s->keyframe == 0 && replay_manager_node_protected(m, s) == 0) {
      int rc = replay_manager_drop_node(m, s);
      if (rc != 0) return rc;
    }
    s = next;
  }
  return 0;
}

static bool droppable_middle(const ReplayManager* m, const SnapshotStream* s) {
  // The first and the last node are never offered, so the recording keeps both of its ends.
  if (s == m->ring.captured.head || s == m->ring.captured.tail) return false;
  // Compared as a number, not as a mask: a flag word above this value keeps the node whichever
  // bits make it up.
  if (s->keyframe > REPLAY_NODE_PROTECTING) return false;
  if (s->content != SNAPSHOT_CONTENT_STATE) return true;
  return replay_manager_node_protected(m, s) == 0;
}

int replay_manager_find_drop(ReplayManager* m, SnapshotStream** out) {
  if (out != nullptr) *out = nullptr;
  if (!usable(m) || out == nullptr) return ZARN_EINVAL;
  SnapshotStream* start = m->ring.captured.head;
  if (m->evict_cursor != nullptr) {
    if (!on_list(&m->ring.captured, m->evict_cursor)) return ZARN_ENOTSUP;
    // The search starts behind the cursor and wraps round. With A B C D E and the cursor at B it
    // tries C, D and E, then A and B. A cursor on the tail gives a null start, and the second loop
    // covers the whole list.
    start = m->evict_cursor->next;
  }
  for (SnapshotStream* s = start; s != nullptr; s = s->next) {
    if (droppable_middle(m, s)) {
      *out = s;
      return 0;
    }
  }
  for (SnapshotStream* s = m->ring.captured.head; s != start && s != nullptr; s = s->next) {
    if (droppable_middle(m, s)) {
      *out = s;
      return 0;
    }
  }
  return ZARN_ENOSPC;
}

int replay_manager_drop_one(ReplayManager* m) {
  SnapshotStream* node = nullptr;
  int rc = replay_manager_find_drop(m, &node);
  if (rc != 0) return rc;
  SnapshotStream* next = node->next;
  rc = replay_manager_drop_node(m, node);
  if (rc != 0) return rc;
  // Since the search starts behind the cursor, the dropped node's neighbour is passed over next
  // time. Dropping B from A B C D E puts the cursor on C and the next search begins at D, which
  // spreads the gaps.
  m->evict_cursor = next;
  return 0;
}

// ---- riders --------------------------------------------------------------------------------

int replay_player_hold_set(ReplayManager* m, const RaceSession* session, const Rider* rider,
                           const uint8_t record[REPLAY_RIDER_RECORD_SIZE]) {
  if (!usable(m)) return ZARN_EINVAL;
  int slot = -1;
  int rc = local_slot(session, rider, &slot);
  if (rc != 0) return rc;
  if (slot < 0) return 0;
  if (m->state != REPLAY_STATE_LIVE || !recording_words_clear(m)) return 0;
  if (record == nullptr) return ZARN_EINVAL;
  ReplayHold* h = &m->holds[slot];
  // A hold already in place stands: its node and saved record are what the release will measure
  // against, so a second call must not move them.
  if (h->node != nullptr) return 0;
  SnapshotStream* node = newest(m);
  if (node == nullptr) return ZARN_ENODATA;
  if (h->slot != 0 && h->slot != 1) return ZARN_ENODATA;
  // The flag and the mark use the hold's own slot number, so two riders can hold the same node
  // without disturbing each other.
  node->keyframe |= REPLAY_NODE_HELD << h->slot;
  node->marks[h->slot] = 0;
  h->node = node;
  memcpy(h->record, record, REPLAY_RIDER_RECORD_SIZE);
  return 0;
}

int replay_player_hold_clear(ReplayManager* m, const RaceSession* session, const Rider* rider) {
  if (!usable(m)) return ZARN_EINVAL;
  int slot = -1;
  int rc = local_slot(session, rider, &slot);
  if (rc != 0) return rc;
  if (slot < 0) return 0;
  if (m->state != REPLAY_STATE_LIVE || m->loop != 0 || m->exit_after != 0) return 0;
  ReplayHold* h = &m->holds[slot];
  if (h->node != nullptr && h->slot >= 0 && h->slot < 2) h->node->keyframe &= ~(REPLAY_NODE_HELD << h->slot);
  h->node = nullptr;
  if (session->human_count == 1) m->hold_anchor = nullptr;
  return 0;
}

// Ends a rider's hold. It compares the given record with the one saved by replay_player_hold_set,
// stores the difference as the node's mark and then clears one held flag; for a single rider it
// may also ask for an automatic replay.
int replay_player_hold_release(ReplayManager* m, const RaceSession* session, const Rider* rider,
                               const uint8_t state[REPLAY_RIDER_RECORD_SIZE], int32_t kind, float threshold) {
  if (!usable(m)) return ZARN_EINVAL;
  int slot = -1;
  int rc = local_slot(session, rider, &slot);
  if (rc != 0) return rc;
  if (slot < 0) return 0;
  if (m->state != REPLAY_STATE_LIVE || m->loop != 0 || m->exit_after != 0) return 0;
  if (state == nullptr) return ZARN_EINVAL;
  ReplayHold* h = &m->holds[slot];
  const int32_t first = read_i32(state, REPLAY_MEASURE_FIRST);
  const int32_t second = read_i32(state, REPLAY_MEASURE_SECOND);
  if (h->node != nullptr && h->slot >= 0 && h->slot < 2) {
    const uint32_t bit = REPLAY_NODE_HELD << h->slot;
    const int32_t saved_first = read_i32(h->record, REPLAY_MEASURE_FIRST);
    const int32_t saved_second = read_i32(h->record, REPLAY_MEASURE_SECOND);
    bool found = false;
    int64_t measure = 0;
    if (kind != 0) {
      // Widened to 64 bits because the difference of two 32-bit values can overflow. With 4000
      // saved and 5400 now, the measure is 1400; with 4400 the change is under 1000 and the float
      // is tried instead.
      const int64_t diff = (int64_t)first - saved_first;
      if (diff >= 1000 || diff <= -1000) {
        measure = diff;
        found = true;
      } else {
        const float f = read_f32(state, REPLAY_MEASURE_FLOAT);
        const int c = x87_compare_f32(f, threshold);
        // Only greater and equal pass, so an unordered comparison, as with a NaN, gives no
        // measure.
        if (c == X87_GREATER || c == X87_EQUAL) {
          // The product is rounded to a 32-bit float before it becomes an integer, so 1.5 gives
          // 1500.
          measure = x87_f32_to_int(x87_store_f32(x87_mul_f32(x87_load_f32(f), 1000.0f)));
          found = true;
        }
      }
    }
    if (!found && saved_second != second) {
      // Saved minus current, the reverse of the order used above: a value that rises from 3 to 5
      // gives -2.
      measure = (int64_t)saved_second - second;
      found = true;
    }
    SnapshotStream* clear_on = h->node;
    if (found) {
      // The mark has 32 bits, so a wider difference is clamped rather than cut, which could flip
      // its sign.
      if (measure > INT32_MAX) measure = INT32_MAX;
      if (measure < INT32_MIN) measure = INT32_MIN;
      h->node->marks[h->slot] = (uint32_t)(int32_t)measure;
      const bool negative = kind == 0;
      SnapshotStream* order[SNAPSHOT_RING_SLOTS + 1];
      uint32_t n = 0;
      for (SnapshotStream* s = m->ring.captured.head; s != nullptr && n < SNAPSHOT_RING_SLOTS; s = s->next) {
        order[n++] = s;
      }
      // The pending capture is newer than every listed node, so it comes last; the array has one
      // extra place for it.
      if (m->pending_capture != nullptr) order[n++] = &m->pending_capture->stream;
      uint32_t count = 0;
      SnapshotStream* best = nullptr;
      for (uint32_t i = 0; i < n; ++i) {
        SnapshotStream* s = order[i];
        if ((s->keyframe & bit) == 0) continue;
        const int32_t mark = (int32_t)s->marks[h->slot];
        const bool right = negative ? mark < 0 : mark > 0;
        if (!right) continue;
        ++count;
        if ((s->keyframe & (REPLAY_NODE_MARKED | (REPLAY_NODE_MARKED << 1))) != 0 && s != h->node) continue;
        if (best == nullptr) {
          best = s;
        } else {
          const int32_t b = (int32_t)best->marks[h->slot];
          // Prefers the mark nearest to zero, and the later node when two are equal: of 1400 and
          // 1200 it takes 1200, of -3 and -1 it takes -1.
          if (negative ? mark >= b : mark <= b) best = s;
        }
      }
      const uint32_t needed = negative ? 1 : m->hold_threshold;
      if (count >= needed && best != nullptr) clear_on = best;
    }
    clear_on->keyframe &= ~bit;
    h->node = nullptr;
  }
  if (m->hold_anchor != nullptr && session->human_count == 1) {
    const int32_t value = kind == 0 ? second : first;
    // At 999 the anchor is given up; from 1000 on it stays, and the flag makes a later step enter
    // playback at that anchor.
    if (value < 1000) {
      m->hold_anchor = nullptr;
    } else if (m->exit_after == 0) {
      m->auto_replay = 1;
    }
  }
  return 0;
}

int replay_player_mark(ReplayManager* m, const RaceSession* session, const Rider* rider, uint32_t bit) {
  if (!usable(m)) return ZARN_EINVAL;
  int slot = -1;
  int rc = local_slot(session, rider, &slot);
  if (rc != 0) return rc;
  if (slot < 0) return 0;
  if (m->state != REPLAY_STATE_LIVE || !recording_words_clear(m)) return 0;
  // Also keeps the shift below in range, as a restart sets rider_marks to 3 or 0.
  if (bit >= m->rider_marks) return ZARN_ERANGE;
  // Each bit counts once per rider and run; a repeat succeeds without marking another node.
  if ((m->rider_mark_bits[slot] & (1u << bit)) != 0) return 0;
  SnapshotStream* node = newest(m);
  if (node == nullptr) return ZARN_ENODATA;
  node->keyframe |= REPLAY_NODE_MARKED << slot;
  // For slot 1 and bit 2 the node gets REPLAY_NODE_MARKED << 1 and the rider's word gains 4. The
  // node records only that the rider marked it, not which bit it was.
  m->rider_mark_bits[slot] |= 1u << bit;
  return 0;
}

// Routes one rider's input word through the recorder. Live recording appends it and answers flags
// 0, 1; playback replaces it from the stream and answers with the produced flag and 0; where the
// recorder does neither, the word stays as it was.
int replay_input_gate(ReplayManager* m, InputRecordStream* stream, uint64_t* value, uint32_t flags[2]) {
  if (flags != nullptr) flags[0] = flags[1] = 0;
  if (!usable(m) || value == nullptr || flags == nullptr) return ZARN_EINVAL;
  if (stream == nullptr) {
    flags[1] = 1;
    return 0;
  }
  switch (m->state) {
    case REPLAY_STATE_ARMED:
    case REPLAY_STATE_START_REQUESTED:
    case REPLAY_STATE_STARTING:
    case REPLAY_STATE_CLOSING:
      flags[1] = 1;
      return 0;
    case 1:
    case 2:
    case 4: {
      // Replaying from input streams is for runs recorded on the frame path; a run with track
      // points or a replay state does not take its input here.
      if (m->replay_state != nullptr || m->restore_node != nullptr || m->track.point_count != 0) return ZARN_ENOTSUP;
      uint32_t produced = 0;
      uint64_t word = 0;
      int rc = input_stream_next(stream, &word, &produced);
      if (rc != 0) return rc;
      // The repeat count rides in bits no packed layout uses; the rider reads the word.
      *value = word & ~(uint64_t)INPUT_STREAM_REPEAT_MAX;
      flags[0] = produced;
      return 0;
    }
    case REPLAY_STATE_LIVE:
      if (m->run_finished == 0 && m->loaded == 0 && m->recording.input_overflow == 0) {
        if (m->step_open != nullptr || m->track.point_count != 0) return ZARN_ENOTSUP;
        int rc = input_stream_append(stream, &m->recording, value);
        if (rc != 0) return rc;
        flags[1] = 1;
        return 0;
      }
      break;
    default:
      break;
  }
  // Reached by the remaining states, and by a live manager whose run is finished, loaded or out of
  // input space. The word is neither recorded nor replaced.
  flags[0] = flags[1] = 1;
  return 0;
}

int replay_manager_input_record_get(ReplayManager* m, const RaceSession* session, uint32_t index,
                                    InputRecordStream** out) {
  if (out != nullptr) *out = nullptr;
  if (!usable(m) || out == nullptr) return ZARN_EINVAL;
  if (session == nullptr) return ZARN_ENODATA;
  if (index >= 2) return ZARN_ERANGE;
  // An index past the session's riders is not an error: the call succeeds and the output stays
  // null.
  if ((int32_t)index >= session->human_count) return 0;
  *out = m->input_records.slot[index];
  return 0;
}

int replay_manager_node_select(ReplayManager* m, SnapshotStream* node) {
  if (!usable(m)) return ZARN_EINVAL;
  if (m->ring.captured.head == nullptr) return ZARN_ENODATA;
  // Null selects the oldest captured node.
  if (node == nullptr) node = m->ring.captured.head;
  if (!on_list(&m->ring.captured, node)) return ZARN_EINVAL;
  if (node->content == SNAPSHOT_CONTENT_STATE) {
    if (m->node_restore != nullptr || m->step_open != nullptr || track_busy(m)) return ZARN_EBUSY;
    // A replay-state node is only noted for a later restore; the playback frame and the input
    // streams are not moved here.
    m->restore_node = node;
    return 0;
  }
  if (m->replay_state != nullptr || m->restore_node != nullptr) return ZARN_ENOTSUP;
  m->current_node = node;
  m->playback_frame = node->tick;
  m->playback_advanced = 0;
  // The recorded inputs follow the node; a frame beyond a stream leaves it at its end.
  for (InputRecordStream* s : m->input_records.slot) {
    if (s == nullptr) continue;
    uint32_t found = 0;
    // A negative tick would turn into a huge position when made unsigned, so it seeks to the start
    // instead.
    int rc = input_stream_seek(s, node->tick < 0 ? 0u : (uint32_t)node->tick, &found);
    if (rc != 0) return rc;
  }
  return 0;
}
