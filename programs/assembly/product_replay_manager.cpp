// The replay manager in the product: the simulation staging's recording of each step into
// the manager's track with the step captures (begun as a step opens its point, committed
// with the frame counted before the next tick's first point, released when the run ends)
// and the start that takes a starting manager live, the players load's open and close of
// the manager, the game tick's
// frame step, the race flow's and the state entries' restart, start, finish and stop, the
// course phase's restart and start, the roster's borrow, the script sound's state word, the
// riders' stream link, input exchange and hold clear on reset, their hold on a jump's
// launch with its release on the landing or wipeout, split marks and native 85's hold, the
// session's riders and the module's replay words, and the challenge scripts' restart and
// start.
//
// The context holds only a link to the manager's state word, which is its first field: the
// manager is reached through that link, and the players load makes and frees it.
#include <stdlib.h>
#include <string.h>

#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_step.h"
#include "game/loop/state_entry_neighbours.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_load.h"
#include "replay/replay_manager.h"
#include "replay/replay_session.h"
#include "replay/replay_save.h"
#include "replay/state_snapshot.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_instance.h"

namespace {

ReplayManager* manager_of(const GameplayContext* gameplay) {
  if (gameplay == nullptr || gameplay->replay_manager == nullptr) return nullptr;
  return reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(gameplay->replay_manager));
}

// What the frame step and the step's captures read of the gameplay's simulation: step mode
// runs once its start is through, and every step may carry the frame's capture request.
ReplaySimView sim_view(GameplayContext* gameplay) {
  ReplaySimView v = {};
  const SimStepBlock& b = gameplay->sim;
  const RaceSession& s = gameplay->session;
  v.attached = b.active != 0 || b.start_phase != 0 ? 1u : 0u;
  v.running = b.active != 0 && b.start_phase == 0 ? 1u : 0u;
  v.step_open = v.running;
  v.request = &gameplay->sim.capture_request;
  v.race_tick = (int32_t)s.tick;
  v.tick_count = s.sim.committed_steps;
  v.epoch = s.epoch;
  const SimNeighbours* n = gameplay->sim_ops;
  if (n != nullptr && n->world != nullptr) {
    SimWorldState ws = {};
    ActorRegistry* reg = n->world->registry(n->world->context, gameplay);
    if (reg != nullptr && n->world->state(n->world->context, reg, &ws) == 0) v.step = ws.count;
  }
  const ReplayManager* m = manager_of(gameplay);
  if (m != nullptr) {
    const TrackBlock& t = m->track;
    uint64_t i = t.point_count;
    while (i > 0 && t.points[i - 1].tick == v.race_tick && t.points[i - 1].epoch == v.epoch) --i;
    v.points_this_tick = t.point_count - i;
  }
  return v;
}

// ---- the simulation staging ----------------------------------------------------------------

ReplayManager* sim_manager(void*, GameplayContext* gameplay) { return manager_of(gameplay); }

int sim_state(void*, ReplayManager* m, SimReplayState* out) {
  if (m == nullptr || out == nullptr) return ZARN_EINVAL;
  *out = SimReplayState{};
  out->initialised = m->initialised;
  out->state = m->state;
  out->recording = m->state == REPLAY_STATE_LIVE && m->loaded == 0 && m->run_finished == 0 &&
                           m->recording.input_overflow == 0
                       ? 1u
                       : 0u;
  out->claimed = m->claim != nullptr ? 1u : 0u;
  // A step capture stays pending across the steps of its frame, which go on recording; a
  // node being filled any other way holds the steps back.
  const bool step_capture = m->pending_capture != nullptr && m->pending_node == &m->pending_capture->stream;
  out->checkpoint_pending = m->pending_node != nullptr && !step_capture ? 1u : 0u;
  out->idle = m->step_open == nullptr && m->track.building == 0 && m->track.read_pos == 0 &&
                      (m->pending_node == nullptr || step_capture) && m->session == nullptr &&
                      m->save_record == nullptr
                  ? 1u
                  : 0u;
  out->can_step = m->initialised != 0 ? replay_manager_can_step(m) : ZARN_EINVAL;
  const RaceSession* owner = static_cast<const RaceSession*>(m->source);
  if (owner == nullptr) owner = m->race;
  out->step_list_session = owner != nullptr ? owner->session_serial : 0;
  out->queues_empty = m->track.value_mask == 0 ? 1u : 0u;
  out->checkpoints = m->ring.captured.count;
  return 0;
}

int sim_claim(void*, ReplayManager* m, const void* staging, uint32_t claim) {
  if (m == nullptr || staging == nullptr || m->initialised == 0) return ZARN_EINVAL;
  if (claim != 0) {
    if (m->claim != nullptr && m->claim != staging) return ZARN_EBUSY;
    m->claim = staging;
  } else if (m->claim == staging) {
    m->claim = nullptr;
  }
  return 0;
}

TrackPoint step_point(const SimStepRecord* r) {
  TrackPoint p = {};
  p.epoch = r->generation;
  p.ticks = r->step_index;
  p.step = r->world_tick;
  p.epoch_start_ns = r->clock_offset;
  p.tick = (int32_t)r->race_tick;
  p.layout = (uint32_t)r->player_bits;
  return p;
}

int sim_step_open(void*, ReplayManager* m, const SimStepRecord* record, uint64_t, uint64_t* deadline_offset) {
  if (m == nullptr || record == nullptr || deadline_offset == nullptr || m->initialised == 0) return ZARN_EINVAL;
  if (m->step_open != nullptr) return ZARN_EBUSY;
  const TrackPoint p = step_point(record);
  uint64_t offset = 0;
  int rc = track_point_time(&p, &offset);
  if (rc != 0) return rc;
  rc = track_point_begin(&m->track, &p);
  if (rc != 0) return rc;
  if (m->source == nullptr) m->source = m->race;
  *deadline_offset = offset;
  return 0;
}

int sim_step_check(void*, ReplayManager* m, const SimStepRecord* record, uint32_t read_mask) {
  if (m == nullptr || record == nullptr) return ZARN_EINVAL;
  const TrackPoint p = step_point(record);
  const TrackPoint& b = m->track.build;
  if (m->track.building == 0 || m->track.value_mask != read_mask || b.epoch != p.epoch || b.ticks != p.ticks ||
      b.step != p.step || b.epoch_start_ns != p.epoch_start_ns || b.tick != p.tick || b.layout != p.layout) {
    return ZARN_NOT_NOW;
  }
  return 0;
}

int sim_rider_word(void*, ReplayManager* m, uint32_t position, uint64_t word) {
  if (m == nullptr) return ZARN_EINVAL;
  return track_point_set_value(&m->track, position, word);
}

int sim_step_close(void*, ReplayManager* m, uint64_t) {
  if (m == nullptr) return ZARN_EINVAL;
  return track_point_commit(&m->track);
}

int sim_step_drop(void*, ReplayManager* m) {
  if (m == nullptr) return ZARN_EINVAL;
  return track_point_abandon(&m->track);
}

// The segment's staging record: the riders of the capture point in frame order. The input
// channels' own captures need a paused clock, which a running step does not have.
SimStepCapture* point_staging(const TrackPoint& p) {
  SimStepCapture* c = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
  if (c == nullptr) return nullptr;
  c->version = SIM_CAPTURE_VERSION;
  for (uint32_t i = 0; i < SIM_CAPTURE_MAX_PLAYERS; ++i) {
    const uint32_t code = (p.layout >> (3 * i)) & 7u;
    if (code == 0) break;
    SimCapturePlayer& pl = c->players[c->player_count++];
    pl.selection = (int32_t)code - 1;
    pl.channel = SIM_CHANNEL_NONE;
    pl.port = -1;
  }
  return c;
}

// Before a step opens its point: the frame that asked for its capture is done. Its pending
// capture becomes the node of the track's last point, then the frame is counted.
int sim_capture_commit(void*, ReplayManager* m, GameplayContext* gameplay) {
  if (m == nullptr || gameplay == nullptr) return ZARN_EINVAL;
  SimCaptureRequest* request = &gameplay->sim.capture_request;
  if (request->present == 0) return 0;
  const ReplaySimView v = sim_view(gameplay);
  if (m->pending_capture != nullptr) {
    if (m->track.point_count == 0) return ZARN_NOT_NOW;
    const TrackPoint& last = m->track.points[m->track.point_count - 1];
    uint64_t at = 0;
    int rc = track_point_time(&last, &at);
    if (rc != 0) return rc;
    SimStepCapture* staging = point_staging(last);
    if (staging == nullptr) return ZARN_ENOMEM;
    ActorGrid grid = {};
    grid.identity = track_point_identity(&last);
    rc = replay_capture_commit(m, gameplay, &v, at, m->track.point_count, staging, &grid);
    sim_packet_staging_clear(staging);
    free(staging);
    if (rc != 0) return rc;
  }
  int rc = replay_capture_frame_done(m, gameplay, &v);
  if (rc != 0) return rc;
  *request = SimCaptureRequest{};
  return 0;
}

// The release of a run that ends: the frame the last steps recorded is counted (its own
// capture committed first), then the release names the last frame's capture, a rejoin
// capture at the first point of its tick unless the last segment is already that frame,
// and the capture is committed.
int sim_capture_release(void* context, ReplayManager* m, GameplayContext* gameplay) {
  if (m == nullptr || gameplay == nullptr) return ZARN_EINVAL;
  SimCaptureRequest* request = &gameplay->sim.capture_request;
  if (request->present == 0) return 0;
  if (request->frame == m->frames) {
    const SimCaptureRequest asked = *request;
    int rc = sim_capture_commit(context, m, gameplay);
    if (rc != 0) return rc;
    *request = asked;
  }
  const ReplaySimView v = sim_view(gameplay);
  int rc = replay_capture_release(m, gameplay, &v);
  if (rc == 0 && m->pending_capture != nullptr) {
    const TrackPoint& last = m->track.points[m->track.point_count - 1];
    uint64_t at = 0;
    rc = track_point_time(&last, &at);
    SimStepCapture* staging = rc == 0 ? point_staging(last) : nullptr;
    if (rc == 0 && staging == nullptr) rc = ZARN_ENOMEM;
    if (rc == 0) {
      ActorGrid grid = {};
      grid.identity = track_point_identity(&last);
      rc = replay_capture_commit(m, gameplay, &v, at, m->track.point_count, staging, &grid);
    }
    if (staging != nullptr) {
      sim_packet_staging_clear(staging);
      free(staging);
    }
  }
  if (rc != 0) return rc;
  *request = SimCaptureRequest{};
  return 0;
}

// Once the step's point is open: the capture of its frame, when one is due.
int sim_capture_begin(void*, ReplayManager* m, GameplayContext* gameplay) {
  if (m == nullptr || gameplay == nullptr) return ZARN_EINVAL;
  return replay_capture_begin(m, m->source);
}

int sim_start_check(void*, ReplayManager* m, uint32_t riders, uint32_t commit) {
  if (m == nullptr) return ZARN_EINVAL;
  return replay_manager_begin_check(m, riders, commit != 0 ? 1 : 0);
}

const SimReplayOps k_sim_replay = {nullptr,           sim_manager,       sim_state,      sim_claim,
                                   sim_step_open,     sim_step_check,    sim_rider_word, sim_step_close,
                                   sim_step_drop,     sim_capture_commit, sim_capture_begin, sim_start_check,
                                   sim_capture_release};

// ---- the players load ----------------------------------------------------------------------

int manager_open(void*, PlayersLoad* players, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (players == nullptr || done == nullptr || players->context == nullptr) return ZARN_EINVAL;
  GameplayContext* g = players->context;
  if (g->replay_manager != nullptr) return ZARN_EBUSY;
  if (g->session.human_count < 0) return ZARN_ERANGE;
  ReplayManager* m = static_cast<ReplayManager*>(calloc(1, sizeof(ReplayManager)));
  if (m == nullptr) return ZARN_ENOMEM;
  int rc = replay_manager_init(m);
  if (rc == 0) rc = replay_manager_open(m, (uint32_t)g->session.human_count);
  if (rc != 0) {
    snapshot_ring_release(&m->ring);
    free(m);
    return rc;
  }
  m->race = &g->session;
  g->replay_manager = &m->state;
  *done = 1;
  return 0;
}

int manager_close(void*, PlayersLoad* players, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (players == nullptr || done == nullptr || players->context == nullptr) return ZARN_EINVAL;
  GameplayContext* g = players->context;
  ReplayManager* m = manager_of(g);
  if (m != nullptr) {
    // A loaded replay's state and a save record left by a failed save end with the
    // manager; the close would wait on the save record for ever.
    int rc = replay_load_state_release(m);
    if (rc == 0) {
      StepResult released = {};
      rc = replay_save_release(m, &released);
    }
    if (rc == ZARN_EBUSY) return 0;
    if (rc != 0) return rc;
    rc = replay_manager_close(m);
    if (rc == ZARN_EBUSY) return 0;  // a step, restore or borrow still stands: next pass
    if (rc != 0) return rc;
    g->replay_manager = nullptr;
    free(m);
  }
  *done = 1;
  return 0;
}

// Every human rider records into a stream of the manager's slot pair; a rider that took its
// stream when its controller was installed keeps it.
int tracks_open(void*, PlayersLoad* players, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (players == nullptr || done == nullptr || players->context == nullptr) return ZARN_EINVAL;
  GameplayContext* g = players->context;
  ReplayManager* m = manager_of(g);
  if (m == nullptr || g->session.human_count < 0 || g->session.human_count > 2) return ZARN_EINVAL;
  for (int32_t i = 0; i < g->session.human_count; ++i) {
    Rider* r = g->session.humans[i];
    if (r == nullptr) return ZARN_EINVAL;
    if (r->driving.input.input_stream != nullptr) continue;
    int rc = rider_input_stream_attach(r, &m->input_records);
    if (rc != 0) return rc;
  }
  *done = 1;
  return 0;
}

// ---- the game tick, race flow and state entries ----------------------------------------------

int tick_step(void*, GameplayContext* gameplay) {
  ReplayManager* m = manager_of(gameplay);
  if (m == nullptr) return 0;
  const ReplaySimView v = sim_view(gameplay);
  // A manager starting the run's recording goes live with the simulation's start.
  if (v.attached != 0 && v.running == 0 && m->state == REPLAY_STATE_STARTING) return 0;
  // The frame asks for its capture once the steps of its race tick have recorded.
  if (v.running != 0 && m->state == REPLAY_STATE_LIVE && v.points_this_tick == 0 && v.request->present == 0) {
    return 0;
  }
  return replay_manager_step(m, gameplay, &v);
}

int capture_stopping(void*, GameplayContext* gameplay) {
  const ReplayManager* m = manager_of(gameplay);
  return m != nullptr && m->pending_capture != nullptr ? 1 : 0;
}

int restart(void*, GameplayContext* gameplay, int32_t riders) {
  ReplayManager* m = manager_of(gameplay);
  if (m == nullptr) return 0;
  if (riders < 0) return ZARN_ERANGE;
  return replay_manager_restart(m, (uint32_t)riders);
}

int end_request(void*, GameplayContext* gameplay) {
  ReplayManager* m = manager_of(gameplay);
  return m != nullptr ? replay_manager_end_request(m) : 0;
}

int results_flag_set(void*, GameplayContext* gameplay) {
  ReplayManager* m = manager_of(gameplay);
  if (m == nullptr) return 0;
  if (m->initialised == 0) return ZARN_EINVAL;
  m->run_finished = 1;
  return 0;
}

int flags(void*, GameplayContext* gameplay, uint32_t* results, uint32_t* first_results) {
  if (results == nullptr || first_results == nullptr) return ZARN_EINVAL;
  const ReplayManager* m = manager_of(gameplay);
  *results = m != nullptr && m->run_finished != 0 ? 1u : 0u;
  *first_results = m != nullptr && m->state == REPLAY_STATE_FINISHED ? 1u : 0u;
  return 0;
}

// A track without segments is finished by the frame step's final capture.
int finish_checkpoint(void*, GameplayContext* gameplay) {
  ReplayManager* m = manager_of(gameplay);
  if (m == nullptr || m->track.segment_count == 0) return 0;
  ReplaySimView v = sim_view(gameplay);
  return replay_manager_finish(m, gameplay, &v);
}

int stop_request(void*, GameplayContext* gameplay) {
  ReplayManager* m = manager_of(gameplay);
  return m != nullptr ? replay_manager_stop_request(m) : 0;
}

// ---- roster and script sound --------------------------------------------------------------

RiderRosterOps g_roster;

int roster_borrow(void*, void* manager) {
  return manager != nullptr ? replay_manager_borrow(static_cast<ReplayManager*>(manager)) : ZARN_EINVAL;
}
int roster_return(void*, void* manager) {
  return manager != nullptr ? replay_manager_unborrow(static_cast<ReplayManager*>(manager)) : ZARN_EINVAL;
}

int focus_first_word(void*, GameplayContext* gameplay, int32_t* word) {
  if (word == nullptr) return ZARN_EINVAL;
  const ReplayManager* m = manager_of(gameplay);
  if (m == nullptr) return ZARN_ENODATA;
  *word = (int32_t)m->state;
  return 0;
}

// ---- the challenge scripts --------------------------------------------------------------

ScriptChallengeGameOps g_challenge;

GameplayContext* instance_gameplay(const ScriptInstance* in) {
  const GameModule* m = in != nullptr && in->owner != nullptr ? static_cast<GameModule*>(in->owner->game_module)
                                                              : nullptr;
  return m != nullptr ? m->gameplay_context : nullptr;
}

int challenge_restart(void*, ScriptInstance* in, uint32_t riders) {
  GameplayContext* g = instance_gameplay(in);
  if (g == nullptr) return ZARN_ENODATA;
  if (riders > 2) return ZARN_ERANGE;
  return restart(nullptr, g, (int32_t)riders);
}

int challenge_end_request(void*, ScriptInstance* in) {
  GameplayContext* g = instance_gameplay(in);
  return g != nullptr ? end_request(nullptr, g) : ZARN_ENODATA;
}

// ---- the riders ----------------------------------------------------------------------------

RiderControllerOps g_controller;
RiderResetOps g_reset;

int replay_link(void*, GameplayContext* gameplay, RiderReplayLink* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = RiderReplayLink{};
  ReplayManager* m = manager_of(gameplay);
  if (m == nullptr) return ZARN_ENODATA;
  *out = RiderReplayLink{m, &m->input_records, (int32_t)m->state};
  return 0;
}

// The gate's live answer 0 means the word is the recorded one (or none during playback):
// the rider takes it instead of its pad.
int input_exchange(void*, void* manager, InputRecordStream* stream, uint64_t* word, int* taken) {
  if (taken != nullptr) *taken = 0;
  if (manager == nullptr || taken == nullptr) return ZARN_EINVAL;
  uint32_t flags[2] = {};
  int rc = replay_input_gate(static_cast<ReplayManager*>(manager), stream, word, flags);
  if (rc != 0) return rc;
  *taken = flags[1] == 0 ? 1 : 0;
  return 0;
}

int hold_clear(void*, void* manager, void* session, int32_t selection) {
  if (manager == nullptr || session == nullptr) return ZARN_EINVAL;
  const RaceSession* s = static_cast<const RaceSession*>(session);
  for (int32_t i = 0; i < s->human_count && i < 2; ++i) {
    const Rider* r = s->humans[i];
    if (r != nullptr && r->select.selection == selection) {
      return replay_player_hold_clear(static_cast<ReplayManager*>(manager), s, r);
    }
  }
  return 0;  // not a local rider
}

// ---- the riders' holds and marks ----------------------------------------------------------

// The 188-byte record a hold keeps of its rider: the run's score in points, the rider's
// height in course units and the trick feedback's air time in seconds, little-endian at
// the offsets the manager reads; the rest is zero.
void hold_record(const Rider* r, uint8_t out[REPLAY_RIDER_RECORD_SIZE]) {
  memset(out, 0, REPLAY_RIDER_RECORD_SIZE);
  const TrickFeedback* f = static_cast<const TrickFeedback*>(r->attached.trick_feedback);
  int32_t score = 0;
  float air = 0.0f;
  if (f != nullptr) {
    score = (int32_t)x87_f32_to_int(x87_store_f32(x87_mul_f32(x87_load_f32(f->points), 10000.0f)));
    air = f->air_time;
  }
  const int32_t height = (int32_t)x87_f32_to_int(r->position.bounds.position.v[1]);
  memcpy(out + REPLAY_MEASURE_FIRST, &score, sizeof score);
  memcpy(out + REPLAY_MEASURE_SECOND, &height, sizeof height);
  memcpy(out + REPLAY_MEASURE_FLOAT, &air, sizeof air);
}

// The local rider of a selection, or null for a rider that is not local.
const Rider* local_rider(const RaceSession* s, int32_t selection) {
  for (int32_t i = 0; i < s->human_count && i < 2; ++i) {
    const Rider* r = s->humans[i];
    if (r != nullptr && r->select.selection == selection) return r;
  }
  return nullptr;
}


RiderControlOps g_control;

// A jump's launch holds the newest capture for the rider.
int control_hold_set(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr) return ZARN_EINVAL;
  if (ctx->replay_manager == nullptr || ctx->session == nullptr) return ZARN_ENODATA;
  uint8_t record[REPLAY_RIDER_RECORD_SIZE];
  hold_record(c->rider, record);
  return replay_player_hold_set(static_cast<ReplayManager*>(ctx->replay_manager), ctx->session, c->rider, record);
}

// A landing (kind 1) or a wipeout (kind 0) resolves the rider's hold with its record now.
int control_score_event(void*, void* manager, int32_t selection, int32_t kind) {
  if (manager == nullptr) return ZARN_EINVAL;
  ReplayManager* m = static_cast<ReplayManager*>(manager);
  const RaceSession* s = m->race;
  if (s == nullptr) return 0;  // not yet recording for a session
  const Rider* r = local_rider(s, selection);
  if (r == nullptr) return 0;
  uint8_t record[REPLAY_RIDER_RECORD_SIZE];
  hold_record(r, record);
  return replay_player_hold_release(m, s, r, record, kind, (float)m->hold_threshold);
}


// A split marker marks the newest capture for the rider; a marker value the run has no mark
// bit for marks nothing.
int tracking_split_record(void*, RaceSession* session, int32_t selection, int32_t value) {
  if (session == nullptr) return ZARN_EINVAL;
  ReplayManager* m = manager_of(session->context);
  if (m == nullptr) return 0;
  const Rider* r = local_rider(session, selection);
  if (r == nullptr || value < 0 || (uint32_t)value >= m->rider_marks) return 0;
  return replay_player_mark(m, session, r, (uint32_t)value);
}


// Native 85: hold the newest capture for the script's player.
int script_replay_hold(void*, ScriptInstance* in, uint32_t player) {
  GameplayContext* g = instance_gameplay(in);
  if (g == nullptr) return ZARN_ENODATA;
  ReplayManager* m = manager_of(g);
  if (m == nullptr) return 0;
  if (player >= RACE_MAX_RIDERS || g->session.riders[player] == nullptr) return ZARN_ERANGE;
  const Rider* r = g->session.riders[player];
  uint8_t record[REPLAY_RIDER_RECORD_SIZE];
  hold_record(r, record);
  return replay_player_hold_set(m, &g->session, r, record);
}

// ---- the frame's neighbours ---------------------------------------------------------------

// The session hands its riders over once both exist: the manager records for it from then.
int riders_publish(void*, GameplayContext* gameplay, uint32_t riders) {
  ReplayManager* m = manager_of(gameplay);
  if (m == nullptr) return 0;
  if (m->initialised == 0) return ZARN_EINVAL;
  if (riders > RACE_MAX_RIDERS) return ZARN_ERANGE;
  m->race = &gameplay->session;
  return 0;
}

// What the module's timing and rejoin read of the manager. The playback words stay 0 until
// replay sessions exist.
int module_replay_words(void*, GameplayModule* module, GameplayReplayWords* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = GameplayReplayWords{};
  if (module == nullptr) return ZARN_EINVAL;
  const ReplayManager* m = manager_of(&module->context);
  if (m == nullptr) return ZARN_ENOTSUP;
  out->present = 1;
  out->state = m->state;
  out->recording = m->state == REPLAY_STATE_LIVE && m->loaded == 0 && m->run_finished == 0 &&
                           m->recording.input_overflow == 0
                       ? 1u
                       : 0u;
  out->reported = m->source != nullptr || m->track.point_count != 0 ? 1u : 0u;
  out->busy = m->step_open != nullptr || m->track.building != 0 || m->track.read_pos != 0 ||
                      m->pending_node != nullptr || m->session != nullptr || m->save_record != nullptr ||
                      m->saved_restore != nullptr || m->node_restore != nullptr
                  ? 1u
                  : 0u;
  return 0;
}

// 1 while the manager plays a recorded run back (a playback state or a session): the tick
// then leaves the live course script and input alone. The playback itself is the manager's
// frame step; answering here by running it again would move the playback twice a tick.
int playback_running(void*, GameplayContext* gameplay) {
  const ReplayManager* m = manager_of(gameplay);
  if (m == nullptr) return 0;
  if (m->session != nullptr) return 1;
  return m->state >= REPLAY_STATE_PLAYING && m->state <= REPLAY_STATE_ENTER_LOOP ? 1 : 0;
}

// The split frame's rejoin test: the replay state's rebuild is the rejoin record and the
// manager's state word the mode.
int frame_rejoin(void*, RaceSession* session, const void** record, uint32_t* mode) {
  if (session == nullptr || record == nullptr || mode == nullptr) return ZARN_EINVAL;
  *record = nullptr;
  *mode = 0;
  const ReplayManager* m = manager_of(session->context);
  if (m == nullptr) return ZARN_ENOTSUP;
  *record = m->replay_state;
  *mode = m->state;
  return 0;
}

PlayerFrameStageOps g_frame_stages;

}  // namespace

const SimReplayOps* product_replay_sim_ops(void) { return &k_sim_replay; }

int product_replay_frame_step(GameplayContext* gameplay) { return tick_step(nullptr, gameplay); }

void product_replay_manager_install(ProductState* p) {
  p->course.replay_manager_open = manager_open;
  p->course.replay_manager_close = manager_close;
  p->course.replay_tracks_open = tracks_open;
  course_ops_install(&p->course);
  p->gameplay_ops.replay_step = tick_step;
  p->gameplay_ops.replay_capture_stopping = capture_stopping;
  p->race_flow.replay_end_request = end_request;
  p->race_flow.replay_restart = restart;
  p->race_flow.replay_results_flag_set = results_flag_set;
  p->state_entry.replay_flags = flags;
  p->state_entry.replay_finish_checkpoint = finish_checkpoint;
  p->state_entry.replay_stop_request = stop_request;
  p->course_phase.replay_restart = restart;
  p->course_phase.replay_end_request = end_request;
  course_phase_neighbours_install(&p->course_phase);
  g_roster = *rider_roster_ops();
  g_roster.replay_borrow = roster_borrow;
  g_roster.replay_return = roster_return;
  rider_roster_ops_install(&g_roster);
  p->script_sound.focus_first_word = focus_first_word;
  g_controller = *rider_controller_ops();
  g_controller.replay_link = replay_link;
  g_controller.input_exchange = input_exchange;
  rider_controller_ops_install(&g_controller);
  g_challenge = *script_challenge_game();
  g_challenge.replay_restart = challenge_restart;
  g_challenge.replay_end_request = challenge_end_request;
  script_challenge_game_install(&g_challenge);
  const RiderResetOps* reset = rider_reset_ops_install(nullptr);
  g_reset = *reset;
  g_reset.replay_hold_clear = hold_clear;
  rider_reset_ops_install(&g_reset);
  p->gameplay_ops.replay_riders_publish = riders_publish;
  p->gameplay_ops.replay_playback = playback_running;
  g_frame_stages = *player_frame_stage_ops();
  g_frame_stages.replay_rejoin = frame_rejoin;
  player_frame_stage_ops_install(&g_frame_stages);
  p->gameplay_module.replay_words = module_replay_words;
  // The riders' control table in use is a copy made by a later install.
  g_control = *rider_control_ops();
  g_control.replay_hold_set = control_hold_set;
  g_control.replay_score_event = control_score_event;
  rider_control_ops_install(&g_control);
  p->course_tracking.split_record = tracking_split_record;
  course_tracking_ops_install(&p->course_tracking);
  p->script_world.replay_hold = script_replay_hold;
  script_world_natives_install(&p->script_world);
  // The step commit turns its capture into a replay-state snapshot and checks every node
  // against its segment.
  replay_state_snapshot_ops_install(state_snapshot_manager_ops());
}
