// The replay manager's entries in the product: the players load makes and frees the
// manager behind the context's link, the race flow, course phase, state entries and frame
// step drive its state words through the installed tables, and the simulation staging's
// table records a step into the manager's track.
#include <gtest/gtest.h>

#include <memory>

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
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_manager.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_instance.h"

namespace {

// Holds a gameplay context and the players load that points at it. Construction does not open the
// manager, so a test can first look at the answers given without one, or at a refused open. Tests
// that open it leave the closing to the destructor.
struct Opened {
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  PlayersLoad players{};
  explicit Opened(int32_t humans) {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor or destructor.
    EXPECT_EQ(product_assembly_install(), 0);
    g->session.human_count = humans;
    // The staging test meets this serial again as step_list_session and passes it to step_open and
    // step_close.
    g->session.session_serial = 77;
    players.context = g.get();
  }
  // Abandons a track point still being built and drops the claim before closing, so a test that
  // stopped midway leaves neither behind. The close must then finish in one call: a borrow or a
  // rider's stream still held would give done 0 and fail here.
  ~Opened() {
    if (g->replay_manager != nullptr) {
      ReplayManager* m = manager();
      track_point_abandon(&m->track);
      m->claim = nullptr;
      int32_t done = 0;
      EXPECT_EQ(course_ops()->replay_manager_close(nullptr, &players, &done), 0);
      EXPECT_EQ(done, 1);
    }
  }
  // Passes the return code on, so that callers can test refusals; done is checked only when the
  // open succeeded.
  int open() {
    int32_t done = 0;
    int rc = course_ops()->replay_manager_open(nullptr, &players, &done);
    if (rc == 0) {
      EXPECT_EQ(done, 1);
    }
    return rc;
  }
  // The context keeps the manager as a pointer to its state word. Read directly it gives the
  // state, as the first test does; cast back it gives the whole manager at the same address. It
  // may be called only while the link is not null if the result is to be used.
  ReplayManager* manager() const {
    return reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager));
  }
};

TEST(ProductReplayManager, PlayersLoadOpensAndClosesTheManager) {
  // One human gives marks 3 and threshold 3, two give marks 0 and threshold 1, and three are
  // refused with ZARN_ERANGE while the link stays null.
  struct Case {
    int32_t humans;
    int rc;
    uint32_t marks, threshold;
  } cases[] = {{1, 0, 3, 3}, {2, 0, 0, 1}, {3, ZARN_ERANGE, 0, 0}};
  for (const Case& c : cases) {
    Opened o(c.humans);
    EXPECT_EQ(o.open(), c.rc) << c.humans;
    if (c.rc != 0) {
      EXPECT_EQ(o.g->replay_manager, nullptr);
      continue;
    }
    ASSERT_NE(o.g->replay_manager, nullptr);
    EXPECT_EQ(*o.g->replay_manager, (uint32_t)REPLAY_STATE_ARMED);
    EXPECT_EQ(o.manager()->rider_marks, c.marks);
    EXPECT_EQ(o.manager()->hold_threshold, c.threshold);
    // A second open does not replace a manager that is already there; it is refused as busy.
    EXPECT_EQ(o.open(), ZARN_EBUSY);
    // A borrow keeps it open for another pass.
    ASSERT_EQ(rider_roster_ops()->replay_borrow(nullptr, o.manager()), 0);
    // Starts at 1 so that the 0 below must have been written by the close. A return of 0 with done
    // 0 means the close has to be called again, not that it failed.
    int32_t done = 1;
    EXPECT_EQ(course_ops()->replay_manager_close(nullptr, &o.players, &done), 0);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(rider_roster_ops()->replay_return(nullptr, o.manager()), 0);
    EXPECT_EQ(course_ops()->replay_manager_close(nullptr, &o.players, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(o.g->replay_manager, nullptr);
  }
}

TEST(ProductReplayManager, FlowPhaseAndEntriesDriveTheStateWords) {
  Opened o(1);
  ASSERT_EQ(o.open(), 0);
  ReplayManager* m = o.manager();
  const GameplayNeighbours* n = gameplay_neighbours();
  const RaceFlowOps* flow = n->flow;
  const StateEntryOps* entries = n->states;
  ASSERT_NE(flow, nullptr);
  ASSERT_NE(entries, nullptr);
  // The flow's restart and start at a run's beginning.
  m->state = REPLAY_STATE_FINISHED;
  // Restart value 1 arms a finished manager again; value 3 is out of range and, as the step
  // further down shows, leaves the requested start in place.
  ASSERT_EQ(flow->replay_restart(flow->context, o.g.get(), 1), 0);
  EXPECT_EQ(m->state, (uint32_t)REPLAY_STATE_ARMED);
  // The end request is the call that takes an armed manager to START_REQUESTED; the next frame
  // step takes it on to STARTING.
  ASSERT_EQ(flow->replay_end_request(flow->context, o.g.get()), 0);
  EXPECT_EQ(m->state, (uint32_t)REPLAY_STATE_START_REQUESTED);
  EXPECT_EQ(flow->replay_restart(flow->context, o.g.get(), 3), ZARN_ERANGE);
  // The frame step moves a requested start on.
  ASSERT_EQ(n->ops->replay_step(n->ops->context, o.g.get()), 0);
  EXPECT_EQ(m->state, (uint32_t)REPLAY_STATE_STARTING);
  EXPECT_EQ(n->ops->replay_capture_stopping(n->ops->context, o.g.get()), 0);
  // The course phase's pair over the same manager.
  const CoursePhaseNeighbours* phase = course_phase_neighbours();
  // The manager is in STARTING here, so a restart arms it from that state too and not just from
  // FINISHED.
  ASSERT_EQ(phase->replay_restart(phase->context, o.g.get(), 1), 0);
  EXPECT_EQ(m->state, (uint32_t)REPLAY_STATE_ARMED);
  ASSERT_EQ(phase->replay_end_request(phase->context, o.g.get()), 0);
  EXPECT_EQ(m->state, (uint32_t)REPLAY_STATE_START_REQUESTED);

  // The results words and the stop request of state 13's entry.
  uint32_t results = 9, first = 9;
  // Both words are preset to 9, so the zeros show that the call wrote them.
  ASSERT_EQ(entries->replay_flags(entries->context, o.g.get(), &results, &first), 0);
  EXPECT_EQ(results, 0u);
  EXPECT_EQ(first, 0u);
  ASSERT_EQ(flow->replay_results_flag_set(flow->context, o.g.get()), 0);
  EXPECT_EQ(m->run_finished, 1u);
  // The run ended but its finish is not taken yet.
  ASSERT_EQ(entries->replay_flags(entries->context, o.g.get(), &results, &first), 0);
  EXPECT_EQ(results, 1u);
  EXPECT_EQ(first, 0u);
  m->state = REPLAY_STATE_FINISHED;
  // The first word follows run_finished alone, while the second also needs the state to be
  // FINISHED: the pair goes from 1, 0 to 1, 1 with this change of state.
  ASSERT_EQ(entries->replay_flags(entries->context, o.g.get(), &results, &first), 0);
  EXPECT_EQ(results, 1u);
  EXPECT_EQ(first, 1u);
  ASSERT_EQ(entries->replay_stop_request(entries->context, o.g.get()), 0);
  EXPECT_EQ(m->state, (uint32_t)REPLAY_STATE_PLAY_START);
  int32_t word = -1;
  // The word handed to the sound handler is the manager's state, read as a signed number.
  ASSERT_EQ(script_sound_neighbours()->focus_first_word(nullptr, o.g.get(), &word), 0);
  EXPECT_EQ(word, (int32_t)REPLAY_STATE_PLAY_START);
  // Without a manager the entries leave the flow alone.
  GameplayContext bare{};
  // Restart and step have nothing to do without a manager and return 0, but the word read has no
  // value to give and so returns ZARN_ENODATA.
  EXPECT_EQ(flow->replay_restart(flow->context, &bare, 1), 0);
  EXPECT_EQ(n->ops->replay_step(n->ops->context, &bare), 0);
  EXPECT_EQ(script_sound_neighbours()->focus_first_word(nullptr, &bare, &word), ZARN_ENODATA);
}

TEST(ProductReplayManager, TheStagingRecordsAStepIntoTheTrack) {
  Opened o(2);
  ASSERT_EQ(o.open(), 0);
  ReplayManager* m = o.manager();
  m->state = REPLAY_STATE_LIVE;
  const SimReplayOps* rp = product_sim_neighbours()->replay;
  ASSERT_NE(rp, sim_neighbours_unbuilt()->replay);
  ASSERT_EQ(rp->manager(rp->context, o.g.get()), m);
  SimReplayState st = {};
  ASSERT_EQ(rp->state(rp->context, m, &st), 0);
  // Recording needs three things at once: a live state, an input stream that has not overflowed
  // and a run that is not finished. The two checks below break one condition each and restore it
  // afterwards.
  EXPECT_EQ(st.recording, 1u);
  EXPECT_EQ(st.idle, 1u);
  EXPECT_EQ(st.step_list_session, 77u);
  // A full input stream stops the recording; so does the run's end.
  m->recording.input_overflow = 1;
  ASSERT_EQ(rp->state(rp->context, m, &st), 0);
  EXPECT_EQ(st.recording, 0u);
  m->recording.input_overflow = 0;
  m->run_finished = 1;
  ASSERT_EQ(rp->state(rp->context, m, &st), 0);
  EXPECT_EQ(st.recording, 0u);
  m->run_finished = 0;
  int staging = 0, other = 0;
  // The claim is identified by the owner's address. While staging holds it, another address gets
  // ZARN_EBUSY; the same call with a last argument of 0 gives it back.
  ASSERT_EQ(rp->claim(rp->context, m, &staging, 1), 0);
  EXPECT_EQ(rp->claim(rp->context, m, &other, 1), ZARN_EBUSY);
  const SimStepRecord record = {1, 1, 1, 500, 4, 1 | (2 << 3)};
  uint64_t offset = 0;
  // Opens a point under the session's serial. The offset is the record's 500 plus 11111112, which
  // is 11111612.
  ASSERT_EQ(rp->step_open(rp->context, m, &record, 77, &offset), 0);
  EXPECT_EQ(offset, 500u + 11111112u);
  // The last argument is the same rider index that rider_word takes. Once rider 0 has its word,
  // the check answers ZARN_NOT_NOW for 0 but still 0 for rider 1, so a rider's word is not taken
  // twice within a step.
  EXPECT_EQ(rp->step_check(rp->context, m, &record, 0), 0);
  ASSERT_EQ(rp->rider_word(rp->context, m, 0, 0xAA000), 0);
  EXPECT_EQ(rp->step_check(rp->context, m, &record, 0), ZARN_NOT_NOW);
  EXPECT_EQ(rp->step_check(rp->context, m, &record, 1), 0);
  ASSERT_EQ(rp->rider_word(rp->context, m, 1, 0xBB000), 0);
  // Closing is what turns the open step into a track point: the count becomes 1, and the point
  // holds both riders' words and the record's tick 4.
  ASSERT_EQ(rp->step_close(rp->context, m, 77), 0);
  ASSERT_EQ(m->track.point_count, 1u);
  EXPECT_EQ(m->track.points[0].values[0], 0xAA000u);
  EXPECT_EQ(m->track.points[0].values[1], 0xBB000u);
  EXPECT_EQ(m->track.points[0].tick, 4);
  EXPECT_EQ(m->source, &o.g->session);
  // A dropped step leaves nothing.
  const SimStepRecord next = {1, 2, 2, 500, 4, 1 | (2 << 3)};
  ASSERT_EQ(rp->step_open(rp->context, m, &next, 77, &offset), 0);
  // The drop discards the step opened just before, so the count stays at 1 and no point is left
  // under construction.
  ASSERT_EQ(rp->step_drop(rp->context, m), 0);
  EXPECT_EQ(m->track.point_count, 1u);
  EXPECT_EQ(m->track.building, 0u);
  ASSERT_EQ(rp->claim(rp->context, m, &staging, 0), 0);
  EXPECT_EQ(m->claim, nullptr);
  track_clear(&m->track);
}

TEST(ProductReplayManager, RidersExchangeInputAndClearHolds) {
  Opened o(1);
  ASSERT_EQ(o.open(), 0);
  ReplayManager* m = o.manager();
  const RiderControllerOps* c = rider_controller_ops();
  RiderReplayLink link = {};
  // The link's slots point into the manager itself, so a link must not be used after its manager
  // is closed.
  ASSERT_EQ(c->replay_link(c->context, o.g.get(), &link), 0);
  EXPECT_EQ(link.manager, m);
  EXPECT_EQ(link.slots, &m->input_records);
  EXPECT_EQ(link.state, (int32_t)REPLAY_STATE_ARMED);
  GameplayContext bare{};
  EXPECT_EQ(c->replay_link(c->context, &bare, &link), ZARN_ENODATA);

  InputRecordStream* stream = nullptr;
  ASSERT_EQ(input_stream_open(&m->input_records, &stream), 0);
  uint64_t word = 0x4000;
  int taken = 9;
  m->state = REPLAY_STATE_LIVE;
  // In the live state the exchange appends the caller's word to the stream and reports taken 0,
  // leaving the rider's own input in force.
  ASSERT_EQ(c->input_exchange(c->context, m, stream, &word, &taken), 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(stream->count, 1u);
  uint32_t found = 0;
  // Back to the start of the stream, so the next exchange reads the word recorded above.
  ASSERT_EQ(input_stream_seek(stream, 0, &found), 0);
  m->state = 1;
  // Cleared first, so that 0x4000 afterwards can only have come out of the stream. In state 1 the
  // exchange overwrites the caller's word and reports taken 1.
  word = 0;
  ASSERT_EQ(c->input_exchange(c->context, m, stream, &word, &taken), 0);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(word, 0x4000u);
  m->state = REPLAY_STATE_ARMED;
  // An armed manager reports taken 0 as well, so the rider keeps its own word.
  ASSERT_EQ(c->input_exchange(c->context, m, stream, &word, &taken), 0);
  EXPECT_EQ(taken, 0);
  // The stream goes back before the fixture closes the manager, since an open one would hold up
  // the close.
  input_stream_close(&m->input_records, &stream);

  // The reset's hold clear finds the local rider by its selection.
  std::unique_ptr<Rider> rider(new Rider());
  rider->select.selection = 4;
  o.g->session.humans[0] = rider.get();
  m->state = REPLAY_STATE_LIVE;
  // Moves a node by hand from the free list to the captured list, which gives the hold a node to
  // flag without running a capture. The last two lines of the test reverse the move.
  SnapshotStream* node = snapshot_list_pop_front(&m->ring.free_list);
  snapshot_list_push_back(&m->ring.captured, node);
  uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
  ASSERT_EQ(replay_player_hold_set(m, &o.g->session, rider.get(), record), 0);
  EXPECT_EQ(node->keyframe, (uint32_t)REPLAY_NODE_HELD);
  // Installing null returns the table that was in place, and the second call puts it back. This
  // pair is how the test reads the table; without the second call the entry would stay null for
  // later users.
  const RiderResetOps* reset = rider_reset_ops_install(nullptr);
  rider_reset_ops_install(reset);
  // Selection 3 belongs to no local rider: the call succeeds and the hold stays. Selection 4
  // matches, which clears both the node's flag and the hold's link to the node.
  ASSERT_EQ(reset->replay_hold_clear(reset->context, m, &o.g->session, 3), 0);
  EXPECT_EQ(node->keyframe, (uint32_t)REPLAY_NODE_HELD);
  ASSERT_EQ(reset->replay_hold_clear(reset->context, m, &o.g->session, 4), 0);
  EXPECT_EQ(node->keyframe, 0u);
  EXPECT_EQ(m->holds[0].node, nullptr);
  snapshot_list_unlink(&m->ring.captured, node);
  snapshot_list_push_back(&m->ring.free_list, node);
}

TEST(ProductReplayManager, TracksOpenGivesEachHumanAStreamOfTheManager) {
  Opened o(1);
  int32_t done = 0;
  // A missing manager and, further down, a missing rider give the same ZARN_EINVAL, so the code
  // does not tell the two apart.
  EXPECT_EQ(course_ops()->replay_tracks_open(nullptr, &o.players, &done), ZARN_EINVAL);
  ASSERT_EQ(o.open(), 0);
  ReplayManager* m = o.manager();
  EXPECT_EQ(course_ops()->replay_tracks_open(nullptr, &o.players, &done), ZARN_EINVAL);  // no rider
  std::unique_ptr<Rider> rider(new Rider());
  rider->embedded.kind = RIDER_KIND_HUMAN;
  o.g->session.humans[0] = rider.get();
  ASSERT_EQ(course_ops()->replay_tracks_open(nullptr, &o.players, &done), 0);
  EXPECT_EQ(done, 1);
  ASSERT_NE(rider->driving.input.input_stream, nullptr);
  EXPECT_EQ(m->input_records.slot[0], rider->driving.input.input_stream);
  EXPECT_EQ(rider->driving.input.stream_slots, &m->input_records);
  // Again: the rider keeps its stream.
  ASSERT_EQ(course_ops()->replay_tracks_open(nullptr, &o.players, &done), 0);
  // The second call succeeded without opening another stream, since slot 1 is still empty.
  EXPECT_EQ(m->input_records.slot[1], nullptr);
  // The manager does not close while a rider holds a stream.
  EXPECT_EQ(course_ops()->replay_manager_close(nullptr, &o.players, &done), 0);
  EXPECT_EQ(done, 0);
  // Gives the stream back while the rider still exists; otherwise the fixture's close would again
  // report done 0.
  ASSERT_EQ(rider_input_stream_detach(rider.get()), 0);
}

TEST(ProductReplayManager, ChallengeScriptsRestartAndStartTheRecording) {
  Opened o(1);
  ASSERT_EQ(o.open(), 0);
  // A script finds the manager through a chain: instance, owner, game module, gameplay context,
  // manager link. The test builds each step of it by hand.
  std::unique_ptr<GameModule> module(new GameModule());
  module->gameplay_context = o.g.get();
  ScriptOwnerBinding owner{};
  owner.game_module = module.get();
  std::unique_ptr<ScriptInstance> instance(new ScriptInstance());
  instance->owner = &owner;
  const ScriptChallengeGameOps* c = script_challenge_game();
  o.manager()->state = REPLAY_STATE_FINISHED;
  ASSERT_EQ(c->replay_restart(c->context, instance.get(), 1), 0);
  EXPECT_EQ(o.manager()->state, (uint32_t)REPLAY_STATE_ARMED);
  ASSERT_EQ(c->replay_end_request(c->context, instance.get()), 0);
  EXPECT_EQ(o.manager()->state, (uint32_t)REPLAY_STATE_START_REQUESTED);
  EXPECT_EQ(c->replay_restart(c->context, instance.get(), 3), ZARN_ERANGE);
  instance->owner = nullptr;
  // With the owner gone the chain breaks at its first step, and the script entry reports
  // ZARN_ENODATA rather than passing over it as the race flow does.
  EXPECT_EQ(c->replay_end_request(c->context, instance.get()), ZARN_ENODATA);
}

// A local rider with its trick feedback on a one-rider run, with one captured node.
struct HeldRun {
  // Declared first and so destroyed last: the manager is closed only after the destructor body
  // below has put its node back and after the rider and feedback are gone.
  Opened o{1};
  std::unique_ptr<Rider> rider{new Rider()};
  std::unique_ptr<TrickFeedback> feedback{new TrickFeedback()};
  ReplayManager* m = nullptr;
  SnapshotStream* node = nullptr;
  HeldRun() {
    EXPECT_EQ(o.open(), 0);
    m = o.manager();
    rider->select.selection = 2;
    // The feedback supplies the points and air time that the hold and the score event read.
    rider->attached.trick_feedback = feedback.get();
    rider->links.race_session = &o.g->session;
    o.g->session.humans[0] = rider.get();
    o.g->session.riders[0] = rider.get();
    o.g->session.rider_count = 1;
    o.g->session.context = o.g.get();
    m->state = REPLAY_STATE_LIVE;
    node = snapshot_list_pop_front(&m->ring.free_list);
    node->content = SNAPSHOT_CONTENT_CAPTURE;
    snapshot_list_push_back(&m->ring.captured, node);
  }
  // The tests end with holds still set, so the node returns to the free list and both holds and
  // the anchor are cleared before the fixture closes the manager.
  ~HeldRun() {
    snapshot_list_unlink(&m->ring.captured, node);
    snapshot_list_push_back(&m->ring.free_list, node);
    m->holds[0].node = m->holds[1].node = nullptr;
    m->hold_anchor = nullptr;
  }
};

TEST(ProductReplayManager, TheRidersHoldReleaseAndMarkThroughTheTables) {
  HeldRun run;
  ReplayManager* m = run.m;
  const RiderControlOps* control = rider_control_ops();
  RiderControl c{};
  c.rider = run.rider.get();
  RiderControlContext ctx{};
  ctx.session = &run.o.g->session;
  ctx.replay_manager = m;
  // The frame hands the session over; the score event waits for it.
  EXPECT_EQ(control->replay_score_event(control->context, m, 2, 1), 0);
  const GameplayNeighbours* n = gameplay_neighbours();
  EXPECT_EQ(n->ops->replay_riders_publish(n->ops->context, run.o.g.get(), 7), ZARN_ERANGE);
  ASSERT_EQ(n->ops->replay_riders_publish(n->ops->context, run.o.g.get(), 1), 0);
  EXPECT_EQ(m->race, &run.o.g->session);
  // The launch holds the node with the rider's record: score, height, air time.
  run.feedback->points = 0.125f;
  run.rider->position.bounds.position.v[1] = 2500.75f;
  ASSERT_EQ(control->replay_hold_set(control->context, &c, &ctx), 0);
  EXPECT_EQ(run.node->keyframe, (uint32_t)REPLAY_NODE_HELD);
  ASSERT_EQ(m->holds[0].node, run.node);
  int32_t saved[2] = {};
  float air = -1.0f;
  // The record is a byte array, so its two leading integers and the float are copied out instead
  // of being read through a cast pointer.
  memcpy(saved, m->holds[0].record, sizeof saved);
  memcpy(&air, m->holds[0].record + REPLAY_MEASURE_FLOAT, sizeof air);
  // Points are scaled by 10000, so 0.125 becomes 1250; the height 2500.75 loses its fraction and
  // becomes 2500. The air time is 0 because the feedback was created zeroed.
  EXPECT_EQ(saved[0], 1250);
  EXPECT_EQ(saved[1], 2500);
  EXPECT_EQ(air, 0.0f);
  // A landing after 3.5 s of air on a one-rider run (threshold 3): the measure is in
  // milliseconds, and a single positive mark does not reach the threshold of 3 nodes.
  run.feedback->air_time = 3.5f;
  ASSERT_EQ(control->replay_score_event(control->context, m, 2, 1), 0);
  EXPECT_EQ((int32_t)run.node->marks[0], 3500);
  EXPECT_EQ(run.node->keyframe, 0u);
  // The score event uses the hold up, which is why it is set again before the next event.
  EXPECT_EQ(m->holds[0].node, nullptr);
  // Another selection is not local: nothing changes.
  ASSERT_EQ(control->replay_hold_set(control->context, &c, &ctx), 0);
  EXPECT_EQ(control->replay_score_event(control->context, m, 4, 1), 0);
  EXPECT_EQ(run.node->keyframe, (uint32_t)REPLAY_NODE_HELD);
  // A wipeout (kind 0) that lost height clears the hold on the node.
  run.rider->position.bounds.position.v[1] = 2400.0f;
  ASSERT_EQ(control->replay_score_event(control->context, m, 2, 0), 0);
  // The mark is the height lost since the hold: 2500 saved less 2400 now gives 100, and it
  // replaces the 3500 of the landing.
  EXPECT_EQ((int32_t)run.node->marks[0], 100);
  EXPECT_EQ(run.node->keyframe, 0u);

  // Split markers mark the newest node once per bit; values without a bit mark nothing.
  const CourseTrackingOps* tracking = course_tracking_ops();
  // Split value 3, split value -1 and the unknown selection 5 all return 0, so only the node's
  // unchanged flag shows that they were ignored.
  EXPECT_EQ(tracking->split_record(tracking->context, &run.o.g->session, 2, 3), 0);
  EXPECT_EQ(run.node->keyframe, 0u);
  EXPECT_EQ(tracking->split_record(tracking->context, &run.o.g->session, 2, -1), 0);
  EXPECT_EQ(tracking->split_record(tracking->context, &run.o.g->session, 5, 1), 0);
  EXPECT_EQ(run.node->keyframe, 0u);
  ASSERT_EQ(tracking->split_record(tracking->context, &run.o.g->session, 2, 1), 0);
  EXPECT_EQ(run.node->keyframe, (uint32_t)REPLAY_NODE_MARKED);
  // Split value 1 is kept as bit 1, and 1 << 1 is 2.
  EXPECT_EQ(m->rider_mark_bits[0], 2u);

  // Native 85 holds for the script's player.
  std::unique_ptr<GameModule> module(new GameModule());
  module->gameplay_context = run.o.g.get();
  ScriptOwnerBinding owner{};
  owner.game_module = module.get();
  std::unique_ptr<ScriptInstance> instance(new ScriptInstance());
  instance->owner = &owner;
  const ScriptWorldNativeOps* world = script_world_natives();
  EXPECT_EQ(world->replay_hold(world->context, instance.get(), 3), ZARN_ERANGE);
  ASSERT_EQ(world->replay_hold(world->context, instance.get(), 0), 0);
  // The hold adds its flag to the split's mark instead of replacing it.
  EXPECT_EQ(run.node->keyframe, (uint32_t)(REPLAY_NODE_MARKED | REPLAY_NODE_HELD));
  EXPECT_EQ(m->holds[0].node, run.node);
}

TEST(ProductReplayManager, TheModuleReadsTheManagersWords) {
  // Only the table's address is taken here; its entries are first read after the install below.
  const GameplayModuleNeighbours* table = &product_state()->gameplay_module;
  std::unique_ptr<GameplayModule> module(new GameplayModule());
  GameplayReplayWords w = {};
  ASSERT_EQ(product_assembly_install(), 0);
  // Having no manager is reported twice, by ZARN_ENOTSUP and by present 0.
  EXPECT_EQ(table->replay_words(table->context, module.get(), &w), ZARN_ENOTSUP);
  EXPECT_EQ(w.present, 0u);
  // The players load's manager behind the module's own context.
  PlayersLoad players{};
  // The context is embedded in the module, so this test opens the manager on it directly and must
  // also close it itself at the end.
  players.context = &module->context;
  module->context.session.human_count = 1;
  int32_t done = 0;
  ASSERT_EQ(course_ops()->replay_manager_open(nullptr, &players, &done), 0);
  ReplayManager* m = reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(module->context.replay_manager));
  ASSERT_EQ(table->replay_words(table->context, module.get(), &w), 0);
  EXPECT_EQ(w.present, 1u);
  EXPECT_EQ(w.state, (uint32_t)REPLAY_STATE_ARMED);
  EXPECT_EQ(w.recording, 0u);
  EXPECT_EQ(w.busy, 0u);
  m->state = REPLAY_STATE_LIVE;
  ASSERT_EQ(table->replay_words(table->context, module.get(), &w), 0);
  EXPECT_EQ(w.recording, 1u);
  EXPECT_EQ(w.reported, 0u);
  EXPECT_EQ(w.playback, 0u);
  const TrackPoint p = {1, 1, 1, 0, 0, 1, {}};
  // A point begun but not closed is what makes the manager read as busy; abandoning it below lets
  // the final close start from an idle track.
  ASSERT_EQ(track_point_begin(&m->track, &p), 0);
  ASSERT_EQ(table->replay_words(table->context, module.get(), &w), 0);
  EXPECT_EQ(w.busy, 1u);
  track_point_abandon(&m->track);
  m->run_finished = 1;
  ASSERT_EQ(table->replay_words(table->context, module.get(), &w), 0);
  // The state word is still LIVE, so it is the finished run alone that turns recording off.
  EXPECT_EQ(w.recording, 0u);
  ASSERT_EQ(course_ops()->replay_manager_close(nullptr, &players, &done), 0);
  EXPECT_EQ(done, 1);
}


TEST(ProductReplayManager, TheTickAndTheSplitFrameReadThePlayback) {
  Opened o(1);
  const GameplayNeighbourOps* ops = gameplay_neighbours()->ops;
  const PlayerFrameStageOps* frame = player_frame_stage_ops();
  const void* record = &o;
  uint32_t mode = 9;
  EXPECT_EQ(ops->replay_playback(ops->context, o.g.get()), 0);  // no manager: live
  EXPECT_EQ(frame->replay_rejoin(frame->context, &o.g->session, &record, &mode), ZARN_ENOTSUP);
  ASSERT_EQ(o.open(), 0);
  ReplayManager* m = o.manager();
  // States 1, 2, 3, 4, 7 and 9 count as playing; live, armed, finished and closing do not.
  struct Case {
    uint32_t state;
    int playing;
  } cases[] = {{REPLAY_STATE_LIVE, 0},   {1, 1}, {2, 1}, {3, 1}, {4, 1}, {7, 1}, {9, 1},
               {REPLAY_STATE_ARMED, 0}, {REPLAY_STATE_FINISHED, 0}, {REPLAY_STATE_CLOSING, 0}};
  for (const Case& c : cases) {
    m->state = c.state;
    EXPECT_EQ(ops->replay_playback(ops->context, o.g.get()), c.playing) << c.state;
  }
  int session = 0;
  m->session = &session;  // a session plays even in a live state word
  m->state = REPLAY_STATE_FINISHED;
  EXPECT_EQ(ops->replay_playback(ops->context, o.g.get()), 1);
  // The pointer leads to a local of this test, so it is cleared before the fixture closes the
  // manager.
  m->session = nullptr;
  int rebuild = 0;
  m->replay_state = &rebuild;
  m->state = 4;
  // The rejoin call receives only the session, so this back link is its way to the context and the
  // manager.
  o.g->session.context = o.g.get();
  ASSERT_EQ(frame->replay_rejoin(frame->context, &o.g->session, &record, &mode), 0);
  // The record is the manager's replay_state pointer itself, and the mode is its state word, 4
  // here.
  EXPECT_EQ(record, &rebuild);
  EXPECT_EQ(mode, 4u);
  m->replay_state = nullptr;
  m->state = REPLAY_STATE_ARMED;
}

}  // namespace

namespace {

// While the simulation's start is under way, a manager starting the run's recording waits
// for it (the start takes it live); with the start through and no step of the tick recorded
// yet, the frame is left to the steps.
TEST(ProductReplayManager, TheReplayStageWaitsForTheStartAndTheTicksSteps) {
  Opened o(2);
  ASSERT_EQ(o.open(), 0);
  ReplayManager* m = o.manager();
  // The request and one frame step bring the manager to STARTING, the state in which it has to
  // wait for the simulation.
  ASSERT_EQ(replay_manager_end_request(m), 0);
  ASSERT_EQ(product_replay_frame_step(o.g.get()), 0);
  ASSERT_EQ(m->state, (uint32_t)REPLAY_STATE_STARTING);
  // A start phase other than 0 means the simulation is still starting: the step returns 0, keeps
  // STARTING and latches no error, so it can simply run again next frame.
  o.g->sim.start_phase = 1;
  EXPECT_EQ(product_replay_frame_step(o.g.get()), 0);
  EXPECT_EQ(m->state, (uint32_t)REPLAY_STATE_STARTING);
  EXPECT_EQ(m->error, 0);
  o.g->sim.start_phase = 0;
  o.g->sim.active = 1;
  ASSERT_EQ(replay_manager_begin_check(m, 0, 1), 0);  // no streams opened here
  EXPECT_EQ(product_replay_frame_step(o.g.get()), 0);
  // With no step recorded for the tick, the stage asks for no capture, counts no frame and leaves
  // the captured list empty. Waiting is not an error, so the latch stays 0.
  EXPECT_EQ(o.g->sim.capture_request.present, 0u);
  EXPECT_EQ(m->frames, 0);
  EXPECT_EQ(m->ring.captured.count, 0u);
  EXPECT_EQ(m->error, 0);
  o.g->sim.active = 0;
}

}  // namespace
