// The replay manager: open and restart by rider count, the state words, frame-path
// recording with its drops, the drop choice, holds and marks, the input gate, the node
// select, and the step captures: begin, commit, the run's-end release and the roll-back
// by the discard.
#include "replay/replay_manager.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/sim_capture_builder.h"

namespace {

// Drives a ReplayManager with gtest through its two recording paths, with small doubles in place
// of the real snapshot writers. On the frame path, Rig opens a manager and replay_manager_step
// counts frames and captures streams into the ring through double_capture. On the step path,
// StepRecorder begins a track point, begins a capture, commits the point, then commits the capture
// and finishes the frame; that order matters, because the capture belongs to the point under
// construction. Tests often write state words and counters straight into the manager to reach one
// situation, so they must undo whatever would keep it from closing. Nodes move between the ring's
// free and captured lists, and Rig's destructor checks that the manager can still close.
struct CaptureLog {
  // Gets one entry per capture attempt that was not told to fail. The value is a constant 0, so
  // the size is what tests read: four captures give size 4.
  std::vector<int32_t> frames;
  // A nonzero code is returned before anything is logged or written, so a failing capture leaves
  // the stream as the manager handed it over.
  int fail = 0;
};

// The context is the rig's log, installed as capture_context. The entry is logged before the
// write, so it counts the attempt even if the write itself then fails.
int double_capture(void* context, GameplayContext*, SnapshotStream* stream) {
  CaptureLog* log = static_cast<CaptureLog*>(context);
  if (log->fail != 0) return log->fail;
  const uint8_t bytes[16] = {1, 2, 3, 4};
  log->frames.push_back(0);
  return snapshot_stream_write(stream, bytes, sizeof bytes);
}

struct Rig {
  // Both objects live on the heap and point at each other's parts: the gameplay holds the address
  // of the manager's state word, and the manager holds the address of the log below.
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<ReplayManager> m{new ReplayManager()};
  CaptureLog log;
  // No Rider is ever constructed in these bytes. The two row addresses serve as distinct
  // identities to compare with the session's humans, so a test must not read rider fields through
  // them; the measures travel in a separate record.
  uint8_t rider_bytes[2][8] = {};
  Rider* rider(int i) { return reinterpret_cast<Rider*>(rider_bytes[i]); }

  // Up to two riders the manager is opened and armed; with more it stays initialised but not
  // opened. EXPECT is used because the ASSERT macros return from the function and cannot be used
  // in a constructor.
  explicit Rig(uint32_t riders = 1) {
    EXPECT_EQ(replay_manager_init(m.get()), 0);
    m->capture = double_capture;
    m->capture_context = &log;
    // This link ties the gameplay to the manager. A context without it, such as the plain one in
    // WrongGameplayAndClosedStates, is refused by the step with ZARN_EINVAL.
    gameplay->replay_manager = &m->state;
    RaceSession* s = &gameplay->session;
    s->human_count = (int32_t)riders;
    // The bound of 2 matches the rows of rider_bytes; a larger rider count still goes into
    // human_count but adds no further rider.
    for (uint32_t i = 0; i < riders && i < 2; ++i) s->humans[i] = rider((int)i);
    if (riders <= 2) {
      EXPECT_EQ(replay_manager_open(m.get(), riders), 0);
    }
  }
  // Undoes what a test may have left behind, in the order the manager demands, and then treats a
  // refused close as a test failure. A test that changes borrows must reset them itself, because
  // they are not touched here and would make the close answer ZARN_EBUSY.
  ~Rig() {
    // Open input streams keep the close at ZARN_EBUSY, so they go first.
    for (InputRecordStream*& s : held_streams) input_stream_close(&m->input_records, &s);
    // The point under construction has to be given up before the discard below, which answers
    // ZARN_EBUSY while a point is still being built.
    track_point_abandon(&m->track);
    if (m->pending_capture != nullptr) replay_manager_discard_capture_short(m.get());
    m->error = 0;
    m->claim = nullptr;
    if (replay_manager_close(m.get()) != 0) {
      ADD_FAILURE() << "the manager did not close";
      // The refused close did not finish the teardown, so the ring is released by hand to keep one
      // failure from also leaking its slots.
      snapshot_ring_release(&m->ring);
    }
    track_clear(&m->track);
  }
  const RaceSession* session() const { return &gameplay->session; }
  int step() { return replay_manager_step(m.get(), gameplay.get(), nullptr); }
  // Armed -> start requested -> starting -> live with frame 0 captured.
  void start() {
    // A failing ASSERT in this helper leaves the helper alone, and the calling test runs on. When
    // several failures are reported, the first one is the one to read.
    ASSERT_EQ(replay_manager_end_request(m.get()), 0);
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(m->state, (uint32_t)REPLAY_STATE_STARTING);
    // The second step records frame 0 and leaves the frame count at 1. Tests therefore add one to
    // their step count: start() and 180 steps give 181 frames, the last of them frame 180.
    ASSERT_EQ(step(), 0);
    ASSERT_EQ(m->state, (uint32_t)REPLAY_STATE_LIVE);
  }
  // Walks the captured list from oldest to newest, so a test can compare both the surviving nodes
  // and their order with one vector.
  std::vector<int32_t> ticks() const {
    std::vector<int32_t> out;
    for (SnapshotStream* s = m->ring.captured.head; s != nullptr; s = s->next) out.push_back(s->tick);
    return out;
  }
  InputRecordStream* stream() {
    // The null entry is pushed before the open, so the destructor's loop already covers the stream
    // once it exists. The caller gets the pointer itself rather than a reference into the vector,
    // which may move its elements when it grows.
    held_streams.push_back(nullptr);
    EXPECT_EQ(input_stream_open(&m->input_records, &held_streams.back()), 0);
    return held_streams.back();
  }
  std::vector<InputRecordStream*> held_streams;
};

// Makes a point header in epoch 1 whose clock and step are the same number. Callers raise ticks by
// one for each point, while tick is the race tick and may repeat: two_points puts clocks 1 and 2
// into race tick 3.
TrackPoint point(uint64_t ticks, int32_t tick, uint32_t layout) {
  TrackPoint p = {};
  p.epoch = 1;
  p.ticks = ticks;
  p.step = ticks;
  p.epoch_start_ns = 0;
  p.tick = tick;
  p.layout = layout;
  return p;
}

TEST(ReplayManagerLifecycle, OpenSetsMarksAndThresholdByRiderCount) {
  struct Case {
    uint32_t riders;
    int rc;
    // A single rider gets three marks and a threshold of 3; zero or two riders get no marks and a
    // threshold of 1. The zeros in the refused row are placeholders, since these columns are
    // checked for successful opens alone.
    uint32_t marks, threshold;
  } cases[] = {{0, 0, 0, 1}, {1, 0, 3, 3}, {2, 0, 0, 1}, {3, ZARN_ERANGE, 0, 0}};
  for (const Case& c : cases) {
    ReplayManager m{};
    // Each case gets a fresh manager, so the refused rider count is also followed by a close of a
    // manager that was initialised but not opened.
    ASSERT_EQ(replay_manager_init(&m), 0);
    EXPECT_EQ(m.state, (uint32_t)REPLAY_STATE_NOT_OPENED);
    EXPECT_EQ(replay_manager_open(&m, c.riders), c.rc) << c.riders;
    if (c.rc == 0) {
      EXPECT_EQ(m.state, (uint32_t)REPLAY_STATE_ARMED);
      EXPECT_EQ(m.rider_marks, c.marks) << c.riders;
      EXPECT_EQ(m.hold_threshold, c.threshold) << c.riders;
      EXPECT_EQ(m.ring.free_list.count, 10u);
      EXPECT_EQ(m.holds[0].slot, 0);
      EXPECT_EQ(m.holds[1].slot, 1);
      // Opening twice is refused even with the same rider count, after the first open has filled
      // the free list.
      EXPECT_EQ(replay_manager_open(&m, c.riders), ZARN_EBUSY);
    }
    EXPECT_EQ(replay_manager_close(&m), 0);
    EXPECT_EQ(m.initialised, 0u);
    // The first close cleared initialised, and closing again still reports 0, so teardown code may
    // call it twice.
    EXPECT_EQ(replay_manager_close(&m), 0);
  }
  EXPECT_EQ(replay_manager_open(nullptr, 1), ZARN_EINVAL);
}

// State 10 is the armed state and becomes 11, start requested. In the other fifteen states the
// call still returns 0 and changes nothing, so its return code does not tell whether a start was
// requested.
TEST(ReplayManagerLifecycle, EndRequestMovesOnlyTheArmedState) {
  Rig r;
  for (uint32_t state = 0; state <= 15; ++state) {
    r.m->state = state;
    EXPECT_EQ(replay_manager_end_request(r.m.get()), 0);
    EXPECT_EQ(r.m->state, state == 10 ? 11u : state) << state;
  }
}

TEST(ReplayManagerLifecycle, RestartAcceptsStateSizedSlotsOnly) {
  Rig r;
  SnapshotStream* slot = &r.m->ring.slots[3];
  // The slot is taken off the free list while its buffer is exchanged and then goes back at the
  // tail, which keeps the list's count at ten throughout the restarts.
  snapshot_list_unlink(&r.m->ring.free_list, slot);
  ASSERT_EQ(snapshot_stream_release(slot), 0);
  ASSERT_EQ(snapshot_stream_alloc(slot, SNAPSHOT_STATE_BYTES), 0);
  snapshot_list_push_back(&r.m->ring.free_list, slot);
  r.m->state = REPLAY_STATE_FINISHED;
  EXPECT_EQ(replay_manager_restart(r.m.get(), 1), 0);
  EXPECT_EQ(r.m->state, (uint32_t)REPLAY_STATE_ARMED);
  EXPECT_EQ(r.m->ring.free_list.count, 10u);

  snapshot_list_unlink(&r.m->ring.free_list, slot);
  ASSERT_EQ(snapshot_stream_release(slot), 0);
  // The odd-sized slot is the last of ten on the free list, and the restart is still refused with
  // ZARN_ENODATA. The size check therefore has to look past the head of the list.
  ASSERT_EQ(snapshot_stream_alloc(slot, 4096), 0);
  snapshot_list_push_back(&r.m->ring.free_list, slot);
  EXPECT_EQ(replay_manager_restart(r.m.get(), 1), ZARN_ENODATA);
  // Busy and out-of-range refusals.
  snapshot_list_unlink(&r.m->ring.free_list, slot);
  snapshot_stream_release(slot);
  // With a full ring slot size back in place, the next refusals come from the rider count and the
  // latched error and not from the slot.
  ASSERT_EQ(snapshot_stream_alloc(slot, SNAPSHOT_RING_SLOT_BYTES), 0);
  snapshot_list_push_back(&r.m->ring.free_list, slot);
  EXPECT_EQ(replay_manager_restart(r.m.get(), 3), ZARN_ERANGE);
  r.m->error = ZARN_EIO;
  EXPECT_EQ(replay_manager_restart(r.m.get(), 1), ZARN_EBUSY);
  r.m->error = 0;
  // A restart while closing reports 0 but does not arm the manager, so a caller has to look at the
  // state to know whether the restart happened.
  r.m->state = REPLAY_STATE_CLOSING;
  EXPECT_EQ(replay_manager_restart(r.m.get(), 1), 0);
  EXPECT_EQ(r.m->state, (uint32_t)REPLAY_STATE_CLOSING);
}

// A stop turns a finished replay into state 9, unless loop is set, in which case the state stays.
// A nonzero resume_row makes the request busy even though loop is still set.
TEST(ReplayManagerLifecycle, StopRequestBorrowsAndBusyClose) {
  Rig r;
  r.m->state = REPLAY_STATE_FINISHED;
  EXPECT_EQ(replay_manager_stop_request(r.m.get()), 0);
  EXPECT_EQ(r.m->state, 9u);
  r.m->state = REPLAY_STATE_FINISHED;
  r.m->loop = 1;
  EXPECT_EQ(replay_manager_stop_request(r.m.get()), 0);
  EXPECT_EQ(r.m->state, (uint32_t)REPLAY_STATE_FINISHED);
  r.m->resume_row = 5;
  EXPECT_EQ(replay_manager_stop_request(r.m.get()), ZARN_EBUSY);
  r.m->resume_row = 0;
  r.m->loop = 0;

  // With no borrow outstanding the count is 0, and giving one back is refused instead of wrapping
  // the unsigned counter.
  EXPECT_EQ(replay_manager_unborrow(r.m.get()), ZARN_EINVAL);
  EXPECT_EQ(replay_manager_borrow(r.m.get()), 0);
  EXPECT_EQ(replay_manager_close(r.m.get()), ZARN_EBUSY);
  EXPECT_EQ(replay_manager_unborrow(r.m.get()), 0);
  // One more borrow at UINT32_MAX would wrap to 0 and make a borrowed manager look free, so it is
  // refused with an overflow code. The count is then zeroed by hand, or the rig could not close.
  r.m->borrows = UINT32_MAX;
  EXPECT_EQ(replay_manager_borrow(r.m.get()), ZARN_EOVERFLOW);
  r.m->borrows = 0;
  // A stream still in a slot keeps the manager open.
  r.stream();
  // The refusal leaves the manager usable: the rig's destructor closes the stream first, and its
  // own close is then expected to succeed.
  EXPECT_EQ(replay_manager_close(r.m.get()), ZARN_EBUSY);
}

TEST(ReplayManagerLifecycle, CanStepAndHoldsWorldByState) {
  Rig r;
  struct Case {
    // The two answers are independent. State 12 may not step yet does not hold the world, while 3,
    // 4 and 9 refuse the step and hold it.
    uint32_t state;
    int can_step;
    int holds;
  } cases[] = {{10, 0, 0}, {13, 0, 0}, {14, 0, 0}, {15, 0, 0}, {0, ZARN_ENOTSUP, 0}, {3, ZARN_ENOTSUP, 1},
               {9, ZARN_ENOTSUP, 1}, {4, ZARN_ENOTSUP, 1}, {12, ZARN_ENOTSUP, 0}};
  for (const Case& c : cases) {
    r.m->state = c.state;
    EXPECT_EQ(replay_manager_can_step(r.m.get()), c.can_step) << c.state;
    EXPECT_EQ(replay_manager_holds_world(r.m.get()), c.holds) << c.state;
  }
  r.m->state = 0;
  // State 0 was refused in the table above; with run_finished and loaded both set it may step
  // again.
  r.m->run_finished = r.m->loaded = 1;
  EXPECT_EQ(replay_manager_can_step(r.m.get()), 0);
  r.m->state = 10;
  // A pending command blocks even state 10, which is otherwise free to step. A latched error is
  // then returned with its own code, where the command gives the general ZARN_ENOTSUP.
  r.m->command = 7;
  EXPECT_EQ(replay_manager_can_step(r.m.get()), ZARN_ENOTSUP);
  r.m->command = 0;
  r.m->error = ZARN_EIO;
  EXPECT_EQ(replay_manager_can_step(r.m.get()), ZARN_EIO);
  r.m->error = 0;
  r.m->run_finished = r.m->loaded = 0;
  // Playing holds the world once the recorded edge is reached.
  r.m->state = 1;
  // With ten recorded frames, playback at frame 4 still has input to consume and the world runs.
  // At frame 10 the two counters are equal, nothing is left to play, and the world is held.
  r.m->recorded_frames = 10;
  r.m->playback_frame = 4;
  r.m->playback_advanced = 1;
  EXPECT_EQ(replay_manager_holds_world(r.m.get()), 0);
  r.m->playback_frame = 10;
  EXPECT_EQ(replay_manager_holds_world(r.m.get()), 1);
}

TEST(ReplayManagerRecording, FramePathCapturesEverySixtiethFrameAndDropsExpired) {
  Rig r;
  r.start();
  EXPECT_EQ(r.ticks(), std::vector<int32_t>({0}));
  // The first capture carries the keyframe bit, which is why it outlives the later drops; the
  // capture of frame 180 below has a flag word of 0.
  EXPECT_EQ(r.m->ring.captured.head->keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);
  for (int i = 0; i < 180; ++i) ASSERT_EQ(r.step(), 0) << i;
  EXPECT_EQ(r.m->frames, 181);
  EXPECT_EQ(r.m->recorded_frames, 181);
  // 60 and 120 were dropped at the next capture; 180 is the newest.
  EXPECT_EQ(r.ticks(), std::vector<int32_t>({0, 180}));
  // Frames 0, 60, 120 and 180 were each captured once. The log still counts the two nodes that
  // have since been dropped.
  EXPECT_EQ(r.log.frames.size(), 4u);
  EXPECT_EQ(r.m->ring.captured.tail->keyframe, 0u);
  // A slot is on exactly one of the two lists once a step is over: here 2 captured and 8 free make
  // 10. A lost or doubly linked slot would show in this sum.
  EXPECT_EQ(r.m->ring.captured.count + r.m->ring.free_list.count, 10u);

  // A held node survives the next captures; the hold keeps it past the drop.
  uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
  ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
  // The hold went to the newest node, frame 180. These steps reach frame 300 and capture 240 and
  // 300; 240 has no protection and goes when 300 arrives, while 180 stays.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.ticks(), std::vector<int32_t>({0, 180, 300}));
  EXPECT_EQ(r.m->ring.captured.head->next->keyframe, (uint32_t)REPLAY_NODE_HELD);
}

TEST(ReplayManagerRecording, KeyframeIntervalAndFullStream) {
  Rig r;
  r.start();
  // The interval is set after frame 0 was captured. From there 120 and 240 become keyframes, while
  // 60 and 180 are plain captures that go at the next one.
  r.m->keyframe_interval = 120;
  for (int i = 0; i < 240; ++i) ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.ticks(), std::vector<int32_t>({0, 120, 240}));
  // While a stream is full frames advance and nothing is recorded.
  r.m->recording.input_overflow = 1;
  r.m->recording.overflow_notice = 180;
  // The count is 241 here, so the 70 steps run past frame 300, where a capture would fall due. The
  // unchanged tick list shows that none was taken, and the notice counts down by one a step, from
  // 180 to 110.
  const int32_t frames = r.m->frames, recorded = r.m->recorded_frames;
  for (int i = 0; i < 70; ++i) ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.m->frames, frames + 70);
  EXPECT_EQ(r.m->recorded_frames, recorded);
  EXPECT_EQ(r.m->recording.overflow_notice, 110u);
  EXPECT_EQ(r.ticks(), std::vector<int32_t>({0, 120, 240}));
}

TEST(ReplayManagerRecording, RunEndTakesAFinalKeyframeAndFinishes) {
  Rig r;
  r.start();
  for (int i = 0; i < 75; ++i) ASSERT_EQ(r.step(), 0);
  r.m->run_finished = 1;
  // The frame count is 76, which is not a multiple of 60, yet the end of the run takes a capture
  // there. It is a keyframe, the plain node at 60 is dropped, and the count is not advanced past
  // 76.
  ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.m->state, (uint32_t)REPLAY_STATE_FINISHED);
  EXPECT_EQ(r.ticks(), std::vector<int32_t>({0, 76}));
  EXPECT_EQ(r.m->ring.captured.tail->keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);
  // Finished: the frame step leaves everything alone.
  ASSERT_EQ(r.step(), 0);
  EXPECT_EQ(r.m->frames, 76);
}

TEST(ReplayManagerRecording, FailedSnapshotLatchesAndFreesTheSlot) {
  Rig r;
  r.start();
  // The count is now 60, so the next step is the first one after frame 0 that has to take a
  // capture, and it meets the failure.
  for (int i = 0; i < 59; ++i) ASSERT_EQ(r.step(), 0);
  r.log.fail = ZARN_EIO;
  EXPECT_EQ(r.step(), ZARN_EIO);
  EXPECT_EQ(r.m->error, ZARN_EIO);
  EXPECT_EQ(r.step(), ZARN_EIO);
  EXPECT_EQ(r.m->pending_node, nullptr);
  // The slot taken for the failed capture went back to the free list, so the sum is ten again and
  // nothing stays pending.
  EXPECT_EQ(r.m->ring.captured.count + r.m->ring.free_list.count, 10u);
  int32_t out[2] = {};
  // The discard reports that there was something to undo in the first word and the latched error
  // in the second, and clears the error. Until then the steps keep returning it.
  EXPECT_EQ(replay_manager_discard_capture(r.m.get(), out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], ZARN_EIO);
  EXPECT_EQ(r.m->error, 0);
}

TEST(ReplayManagerRecording, WrongGameplayAndClosedStates) {
  Rig r;
  GameplayContext other{};
  EXPECT_EQ(replay_manager_step(r.m.get(), &other, nullptr), ZARN_EINVAL);
  r.m->state = REPLAY_STATE_CLOSING;
  // While closing, the step is a successful no-op, in contrast to the refusals around it for a
  // foreign context and a manager without initialisation.
  EXPECT_EQ(r.step(), 0);
  ReplayManager fresh{};
  EXPECT_EQ(replay_manager_step(&fresh, nullptr, nullptr), ZARN_EINVAL);
}

// Nodes put straight onto the captured list with the given flag words and contents.
void lay_nodes(ReplayManager* m, const std::vector<std::pair<uint32_t, int32_t>>& nodes) {
  // Takes slots from the head of the free list and gives them ticks 0, 60, 120 and so on, so a
  // node's tick is its index times 60. No track segment is made for them. The ring has ten free
  // slots, so a longer list would run into a null node.
  int32_t tick = 0;
  for (const auto& [flags, content] : nodes) {
    SnapshotStream* s = snapshot_list_pop_front(&m->ring.free_list);
    s->keyframe = flags;
    s->content = content;
    s->tick = tick;
    tick += 60;
    snapshot_list_push_back(&m->ring.captured, s);
  }
}

TEST(ReplayManagerNodes, FindDropSkipsProtectedMiddleNodes) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int32_t>> nodes;
    int rc;
    // The tick of the expected node; -1 marks the refused rows, where it is not compared.
    int32_t chosen;
  } cases[] = {
      {"held and marked", {{1, 0}, {REPLAY_NODE_HELD, 0}, {REPLAY_NODE_MARKED << 1, 0}, {0, 0}}, ZARN_ENOSPC, -1},
      {"state node without segment", {{1, 0}, {0, 1}, {0, 0}}, ZARN_ENOSPC, -1},
      {"keyframe module capture", {{1, 0}, {REPLAY_NODE_HELD, 0}, {1, 0}, {0, 0}}, 0, 120},
      {"oldest and newest never", {{0, 0}, {0, 0}}, ZARN_ENOSPC, -1},
      {"first free middle", {{1, 0}, {0, 0}, {0, 0}, {0, 0}}, 0, 60},
  };
  for (const Case& c : cases) {
    // Each case needs an untouched ring, because the nodes are laid from tick 0 onto an empty
    // captured list and the search also depends on the manager's cursor.
    Rig r;
    lay_nodes(r.m.get(), c.nodes);
    SnapshotStream* out = nullptr;
    // Candidates lie strictly between the oldest and the newest node. Hold and mark bits protect,
    // including a mark bit shifted up by one, and so does replay-state content without a track
    // segment. A keyframe bit alone does not: in the third row node 1 is held, so the keyframe at
    // 2 * 60 = 120 is chosen.
    EXPECT_EQ(replay_manager_find_drop(r.m.get(), &out), c.rc) << c.name;
    if (c.rc == 0) {
      ASSERT_NE(out, nullptr) << c.name;
      EXPECT_EQ(out->tick, c.chosen) << c.name;
    }
    // Restore the ring for the close.
    while (SnapshotStream* s = snapshot_list_pop_front(&r.m->ring.captured)) {
      snapshot_stream_clear(s);
      snapshot_list_push_back(&r.m->ring.free_list, s);
    }
  }
}

TEST(ReplayManagerNodes, DropOneMovesTheCursorAndTheSearchWraps) {
  Rig r;
  lay_nodes(r.m.get(), {{1, 0}, {0, 0}, {0, 0}, {0, 0}});
  // Node 60 goes and the cursor is left on its successor, 120. Leaving it on 60 would point it at
  // a slot that is back on the free list.
  ASSERT_EQ(replay_manager_drop_one(r.m.get()), 0);
  EXPECT_EQ(r.ticks(), std::vector<int32_t>({0, 120, 180}));
  ASSERT_NE(r.m->evict_cursor, nullptr);
  EXPECT_EQ(r.m->evict_cursor->tick, 120);
  // After the cursor only the newest is left, so the search starts over from the head.
  ASSERT_EQ(replay_manager_drop_one(r.m.get()), 0);
  EXPECT_EQ(r.ticks(), std::vector<int32_t>({0, 180}));
  EXPECT_EQ(replay_manager_drop_one(r.m.get()), ZARN_ENOSPC);
  // A cursor that left the list is refused.
  r.m->evict_cursor = &r.m->ring.slots[15];
  SnapshotStream* out = nullptr;
  EXPECT_EQ(replay_manager_find_drop(r.m.get(), &out), ZARN_ENOTSUP);
  r.m->evict_cursor = nullptr;
  // A borrowed node is not dropped.
  SnapshotStream* newest = r.m->ring.captured.tail;
  // A borrow means someone still reads the stream, so the drop is refused and the node stays
  // linked. The count is reset before the ring is put back together.
  newest->borrows = 1;
  EXPECT_EQ(replay_manager_drop_node(r.m.get(), newest), ZARN_EBUSY);
  newest->borrows = 0;
  while (SnapshotStream* s = snapshot_list_pop_front(&r.m->ring.captured)) snapshot_list_push_back(&r.m->ring.free_list, s);
}

// Writes the three measures at their byte offsets and leaves the rest of the record alone. memcpy
// is used because the record is a plain byte array and the offsets need not suit a direct int or
// float store.
void put_measures(uint8_t* record, int32_t first, int32_t second, float f) {
  memcpy(record + REPLAY_MEASURE_FIRST, &first, 4);
  memcpy(record + REPLAY_MEASURE_SECOND, &second, 4);
  memcpy(record + REPLAY_MEASURE_FLOAT, &f, 4);
}

TEST(ReplayManagerHolds, KindZeroReleaseClearsTheNegativeMarkClosestToZero) {
  struct Case {
    int32_t now_second;  // the saved second measure is 100
    int32_t cleared;     // the tick of the node losing its hold bit
  } cases[] = {{103, 60}, {120, 0}, {100, 60}, {110, 60}};  // equal marks: the later node
  // The mark is the saved second measure minus the one at release. For 103 it is -3, closer to
  // zero than the older node's -10, so the held node at 60 is cleared. For 120 it is -20, so the
  // node at 0 loses its bit instead. For 110 both are -10 and the later node is chosen. For 100
  // the difference is 0 and the held node is cleared.
  for (const Case& c : cases) {
    Rig r;
    r.start();
    for (int i = 0; i < 60; ++i) ASSERT_EQ(r.step(), 0);
    // The keyframe at 0 still carries a hold bit from an earlier hold, marked -10.
    SnapshotStream* first = r.m->ring.captured.head;
    first->keyframe |= REPLAY_NODE_HELD;
    // Marks are stored as unsigned words but read as signed numbers, so -10 goes in through a cast
    // and the expectations cast back.
    first->marks[0] = (uint32_t)-10;
    uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
    put_measures(record, 0, 100, 0.0f);
    // The hold falls on the newest captured node, frame 60, and keeps the record passed here as
    // the baseline for the release.
    ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
    SnapshotStream* held = r.m->ring.captured.tail;
    ASSERT_EQ(r.m->holds[0].node, held);
    put_measures(record, 0, c.now_second, 0.0f);
    ASSERT_EQ(replay_player_hold_release(r.m.get(), r.session(), r.rider(0), record, 0, 1.0f), 0);
    // The rider's hold is over whichever node loses its bit. A node can therefore keep the hold
    // bit, and its protection, after no rider points at it any more.
    EXPECT_EQ(r.m->holds[0].node, nullptr);
    SnapshotStream* cleared = c.cleared == 0 ? first : held;
    SnapshotStream* kept = c.cleared == 0 ? held : first;
    EXPECT_EQ(cleared->keyframe & REPLAY_NODE_HELD, 0u) << c.now_second;
    EXPECT_EQ(kept->keyframe & REPLAY_NODE_HELD, (uint32_t)REPLAY_NODE_HELD) << c.now_second;
    // The mark of the zero difference is left unchecked; for the other rows it must be the plain
    // difference, such as 100 - 120 = -20.
    if (c.now_second != 100) {
      EXPECT_EQ((int32_t)held->marks[0], 100 - c.now_second);
    }
  }
}

// For kind 1 the first measure is tried before the float. It counts once it has moved by 1000 or
// more since the hold, and then the movement itself is the mark.
TEST(ReplayManagerHolds, KindOneMeasuresAndThreshold) {
  Rig r;
  r.start();
  uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
  put_measures(record, 50, 0, 0.0f);
  ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
  SnapshotStream* node = r.m->ring.captured.tail;
  // The first measure moved by less than 1000: the float measure at the threshold counts.
  put_measures(record, 500, 0, 1.5f);
  ASSERT_EQ(replay_player_hold_release(r.m.get(), r.session(), r.rider(0), record, 1, 1.5f), 0);
  // The first measure moved by 500 - 50 = 450, too little, and the float 1.5 equals the threshold
  // passed in, which is enough. The mark is the float times 1000.
  EXPECT_EQ((int32_t)node->marks[0], 1500);
  // One positive mark is below the one-rider threshold of 3: the held node loses the bit.
  EXPECT_EQ(node->keyframe & REPLAY_NODE_HELD, 0u);

  put_measures(record, 50, 0, 0.0f);
  // The node lost its hold bit in the release but is still the newest capture, so the new hold
  // lands on it again and the next release overwrites its mark.
  ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
  put_measures(record, 1050, 0, 0.0f);
  ASSERT_EQ(replay_player_hold_release(r.m.get(), r.session(), r.rider(0), record, 1, 1.0f), 0);
  // 1050 - 50 is exactly 1000, so the limit is inclusive. The float is 0.0 and below its
  // threshold, which shows that the mark came from the first measure.
  EXPECT_EQ((int32_t)node->marks[0], 1000);
}

TEST(ReplayManagerHolds, KindOneKeepsTheHeldNodeBelowTheThreshold) {
  for (uint32_t threshold : {3u, 1u}) {
    Rig r;
    r.start();
    for (int i = 0; i < 60; ++i) ASSERT_EQ(r.step(), 0);
    // Opening for one rider gave a threshold of 3; it is overwritten so that the same two marks
    // can be tried on either side of it.
    r.m->hold_threshold = threshold;
    SnapshotStream* first = r.m->ring.captured.head;
    first->keyframe |= REPLAY_NODE_HELD;
    // A smaller positive mark than the 1500 the held node is about to get, so which node has the
    // smallest mark is beyond doubt.
    first->marks[0] = 500;
    uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
    put_measures(record, 0, 0, 0.0f);
    ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
    SnapshotStream* held = r.m->ring.captured.tail;
    // A held rider asks again: the hold stays on its node.
    ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
    EXPECT_EQ(r.m->holds[0].node, held);
    put_measures(record, 0, 0, 1.5f);
    ASSERT_EQ(replay_player_hold_release(r.m.get(), r.session(), r.rider(0), record, 1, 1.0f), 0);
    EXPECT_EQ((int32_t)held->marks[0], 1500);
    // Two positive marks: below a threshold of 3 the held node goes; at 1 the smallest.
    SnapshotStream* cleared = threshold == 3 ? held : first;
    SnapshotStream* kept = threshold == 3 ? first : held;
    EXPECT_EQ(cleared->keyframe & REPLAY_NODE_HELD, 0u) << threshold;
    EXPECT_NE(kept->keyframe & REPLAY_NODE_HELD, 0u) << threshold;
  }
}

TEST(ReplayManagerNodes, DroppingANodeForgetsTheLinksToIt) {
  Rig r;
  lay_nodes(r.m.get(), {{1, 0}, {0, 0}, {0, 0}});
  SnapshotStream* middle = r.m->ring.captured.head->next;
  // Three separate fields refer to a node by pointer. If one of them survived the drop, it would
  // soon refer to whatever capture reuses the slot.
  r.m->hold_anchor = r.m->current_node = r.m->restore_node = middle;
  ASSERT_EQ(replay_manager_drop_node(r.m.get(), middle), 0);
  EXPECT_EQ(r.m->hold_anchor, nullptr);
  EXPECT_EQ(r.m->current_node, nullptr);
  EXPECT_EQ(r.m->restore_node, nullptr);
  // A dropped node goes to the tail of the free list, so the slots that were already free are used
  // before it.
  EXPECT_EQ(r.m->ring.free_list.tail, middle);
  // The second drop finds the node outside the captured list and refuses, which keeps it from
  // being linked into the free list twice.
  EXPECT_EQ(replay_manager_drop_node(r.m.get(), middle), ZARN_EINVAL);
  while (SnapshotStream* s = snapshot_list_pop_front(&r.m->ring.captured)) snapshot_list_push_back(&r.m->ring.free_list, s);
}

TEST(ReplayManagerHolds, GatesOnStateRiderAndCounts) {
  Rig r;
  uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
  // Armed: no effect.
  EXPECT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
  EXPECT_EQ(r.m->holds[0].node, nullptr);
  // In this state a hold is allowed, but nothing has been captured, so there is no node to hold.
  // That is an error, unlike the armed state, where the request is ignored.
  r.m->state = 0;
  EXPECT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), ZARN_ENODATA);
  // The end request moves the armed state alone, so without this line start() would fail.
  r.m->state = 10;
  r.start();
  // A rider that is not local is ignored; a missing one is 120; three humans 34.
  EXPECT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(1), record), 0);
  EXPECT_EQ(r.m->holds[1].node, nullptr);
  EXPECT_EQ(replay_player_hold_set(r.m.get(), r.session(), nullptr, record), ZARN_ENODATA);
  // The session's own human count is checked at each call, not just the count given at open. It is
  // put back at once for the cases that follow.
  r.gameplay->session.human_count = 3;
  EXPECT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), ZARN_ERANGE);
  r.gameplay->session.human_count = 1;
  ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
  // The hold bit is added to the flag word and the keyframe bit stays, so the release can take the
  // one away without losing the other.
  EXPECT_EQ(r.m->ring.captured.tail->keyframe, (uint32_t)(REPLAY_NODE_KEYFRAME | REPLAY_NODE_HELD));
  // A rider that holds a node keeps it when asked again after a newer capture.
  SnapshotStream* held = r.m->ring.captured.tail;
  for (int i = 0; i < 60; ++i) ASSERT_EQ(r.step(), 0);
  ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
  EXPECT_EQ(r.m->holds[0].node, held);
  EXPECT_EQ(r.m->ring.captured.tail->keyframe, 0u);
  // A clear ends the hold by taking off the bit alone: the node returns to a plain keyframe, and
  // no record is passed from which a mark could be scored.
  ASSERT_EQ(replay_player_hold_clear(r.m.get(), r.session(), r.rider(0)), 0);
  EXPECT_EQ(held->keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);

  // Marks: below rider_marks, once per bit.
  EXPECT_EQ(replay_player_mark(r.m.get(), r.session(), r.rider(0), 3), ZARN_ERANGE);
  EXPECT_EQ(replay_player_mark(r.m.get(), r.session(), r.rider(0), 1), 0);
  EXPECT_EQ(r.m->rider_mark_bits[0], 2u);
  EXPECT_NE(r.m->ring.captured.tail->keyframe & REPLAY_NODE_MARKED, 0u);
  // After the run a mark is accepted but ignored: the call returns 0 and the rider's word keeps
  // the value 2.
  r.m->run_finished = 1;
  EXPECT_EQ(replay_player_mark(r.m.get(), r.session(), r.rider(0), 0), 0);
  EXPECT_EQ(r.m->rider_mark_bits[0], 2u);
  r.m->run_finished = 0;
}

TEST(ReplayManagerInput, GateRecordsLiveAndReplaysTheSameWords) {
  Rig r(2);
  InputRecordStream* s = r.stream();
  // The low twelve bits are clear because the stream uses them for its repeat count. The list has
  // a run of two equal words and, at the end, a word seen before but not directly before it, so
  // both merging and starting a new entry are covered.
  uint64_t words[] = {0x1000, 0x1000, 0x7000, 0xABC000, 0x1000};
  r.m->state = 0;
  for (uint64_t w : words) {
    // Both flags start at 9 so that a gate which left one of them unwritten would be caught.
    uint32_t flags[2] = {9, 9};
    ASSERT_EQ(replay_input_gate(r.m.get(), s, &w, flags), 0);
    EXPECT_EQ(flags[0], 0u);
    EXPECT_EQ(flags[1], 1u);
  }
  // In these three states the gate writes the recorded word into the caller's variable, sets the
  // first flag and clears the second, the reverse of recording. Each state starts again from frame
  // 0.
  for (uint32_t state : {1u, 2u, 4u}) {
    uint32_t found = 0;
    ASSERT_EQ(input_stream_seek(s, 0, &found), 0);
    ASSERT_EQ(found, 1u);
    r.m->state = state;
    for (uint64_t w : words) {
      uint64_t got = 0;
      uint32_t flags[2] = {};
      ASSERT_EQ(replay_input_gate(r.m.get(), s, &got, flags), 0);
      EXPECT_EQ(got, w) << state;
      EXPECT_EQ(flags[0], 1u);
      EXPECT_EQ(flags[1], 0u);
    }
    // Five words were recorded, so this sixth read finds the stream at its end. That is no error:
    // the call returns 0 and the cleared first flag tells that no word was delivered.
    uint64_t got = 0;
    uint32_t flags[2] = {};
    ASSERT_EQ(replay_input_gate(r.m.get(), s, &got, flags), 0);
    EXPECT_EQ(flags[0], 0u);
  }
  struct Case {
    // States 13, 3 and 9 set both flags, while the other four pass input through with the second
    // flag alone. The stream is given in each case, so the result depends on the state.
    uint32_t state;
    uint32_t frozen, live;
  } cases[] = {{10, 0, 1}, {11, 0, 1}, {12, 0, 1}, {14, 0, 1}, {13, 1, 1}, {3, 1, 1}, {9, 1, 1}};
  for (const Case& c : cases) {
    r.m->state = c.state;
    uint64_t w = 0x5000;
    uint32_t flags[2] = {};
    ASSERT_EQ(replay_input_gate(r.m.get(), s, &w, flags), 0);
    EXPECT_EQ(flags[0], c.frozen) << c.state;
    EXPECT_EQ(flags[1], c.live) << c.state;
  }
  uint32_t flags[2] = {};
  uint64_t w = 0;
  r.m->state = 0;
  // Without a stream there is nothing to record into, and the input still passes as live.
  ASSERT_EQ(replay_input_gate(r.m.get(), nullptr, &w, flags), 0);
  EXPECT_EQ(flags[0], 0u);
  EXPECT_EQ(flags[1], 1u);
  // Points in the track mean the simulation records.
  r.m->track.point_count = 1;
  EXPECT_EQ(replay_input_gate(r.m.get(), s, &w, flags), ZARN_ENOTSUP);
  r.m->state = 1;
  EXPECT_EQ(replay_input_gate(r.m.get(), s, &w, flags), ZARN_ENOTSUP);
  // The count was set without any point behind it, so it is taken back before the rig tears down
  // the track.
  r.m->track.point_count = 0;
}

TEST(ReplayManagerInput, FullStreamSetsRecordingFull) {
  Rig r;
  InputRecordStream* s = r.stream();
  r.m->state = 0;
  for (uint32_t i = 0; i < INPUT_STREAM_ENTRIES; ++i) {
    // Each word differs from the one before it, so no two merge and each uses up one entry. The
    // shift keeps the repeat bits clear.
    uint64_t w = (uint64_t)(i + 1) << 12;
    uint32_t flags[2] = {};
    ASSERT_EQ(replay_input_gate(r.m.get(), s, &w, flags), 0);
  }
  EXPECT_EQ(r.m->recording.input_overflow, 0u);
  uint64_t w = 0x123456000;
  uint32_t flags[2] = {};
  // The first word that does not fit is not reported as an error. It sets the overflow flag and
  // starts the notice countdown, and from the next call on the gate raises both flags.
  ASSERT_EQ(replay_input_gate(r.m.get(), s, &w, flags), 0);
  EXPECT_EQ(r.m->recording.input_overflow, 1u);
  EXPECT_EQ(r.m->recording.overflow_notice, (uint32_t)REPLAY_FULL_COUNTDOWN);
  ASSERT_EQ(replay_input_gate(r.m.get(), s, &w, flags), 0);
  EXPECT_EQ(flags[0], 1u);
  EXPECT_EQ(flags[1], 1u);
  InputRecordStream* got = nullptr;
  // Index 1 is valid even with one rider and gives a null stream with a return of 0, so callers
  // have to check the pointer; index 2 is out of range.
  EXPECT_EQ(replay_manager_input_record_get(r.m.get(), r.session(), 0, &got), 0);
  EXPECT_EQ(got, s);
  EXPECT_EQ(replay_manager_input_record_get(r.m.get(), r.session(), 1, &got), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(replay_manager_input_record_get(r.m.get(), r.session(), 2, &got), ZARN_ERANGE);
}

TEST(ReplayManagerCapture, BeginRefusalsAndTheLayoutRules) {
  Rig r;
  r.m->state = 0;
  // INT_MIN frames with an interval of -1 cannot be divided.
  r.m->frames = r.m->recorded_frames = INT32_MIN;
  r.m->keyframe_interval = -1;
  TrackPoint p = point(1, 5, 1);
  ASSERT_EQ(track_point_begin(&r.m->track, &p), 0);
  EXPECT_EQ(replay_capture_begin(r.m.get(), r.session()), ZARN_ERANGE);
  EXPECT_EQ(r.m->pending_capture, nullptr);
  r.m->keyframe_interval = 0;
  // A frame count of INT32_MAX has no successor, so it is refused before the interval matters.
  // Lowering frames alone then makes the two counters differ, which is refused as a matter of
  // timing and not of range.
  r.m->frames = r.m->recorded_frames = INT32_MAX;
  EXPECT_EQ(replay_capture_begin(r.m.get(), r.session()), ZARN_ERANGE);
  r.m->frames = 1;
  EXPECT_EQ(replay_capture_begin(r.m.get(), r.session()), ZARN_NOT_NOW);
  r.m->recorded_frames = 1;
  // The first point is always due.
  ASSERT_EQ(replay_capture_begin(r.m.get(), r.session()), 0);
  ASSERT_NE(r.m->pending_capture, nullptr);
  EXPECT_EQ(r.m->pending_capture->stream.capacity, (uint64_t)SNAPSHOT_STATE_BYTES);
  // The stream belongs to the pending capture and not to the ring; a ring slot is needed when the
  // capture is committed.
  EXPECT_EQ(r.m->pending_node, &r.m->pending_capture->stream);
  // Begun again for the same point: it matches; for another source it does not.
  EXPECT_EQ(replay_capture_begin(r.m.get(), r.session()), 0);
  EXPECT_EQ(replay_capture_begin(r.m.get(), nullptr), ZARN_NOT_NOW);
  // Not while the point is still being built.
  EXPECT_EQ(replay_manager_discard_capture_short(r.m.get()), ZARN_EBUSY);
  track_point_abandon(&r.m->track);
  ASSERT_EQ(replay_manager_discard_capture_short(r.m.get()), 0);
  EXPECT_EQ(r.m->pending_capture, nullptr);
  ASSERT_EQ(track_point_begin(&r.m->track, &p), 0);

  // A layout change within one race tick is a bad layout.
  r.m->frames = r.m->recorded_frames = 1;
  ASSERT_EQ(track_point_set_value(&r.m->track, 0, 7), 0);
  ASSERT_EQ(track_point_commit(&r.m->track), 0);
  // The layout word 1 | (2 << 3) is 17 against the earlier 1. The race tick is still 5, so one
  // tick would contain two layouts, which the begin refuses with ZARN_EILSEQ.
  TrackPoint q = point(2, 5, 1 | (2 << 3));
  ASSERT_EQ(track_point_begin(&r.m->track, &q), 0);
  EXPECT_EQ(replay_capture_begin(r.m.get(), r.session()), ZARN_EILSEQ);
  track_point_abandon(&r.m->track);
  // The next tick with the same layout and frame not a multiple of 60: nothing is due.
  TrackPoint n = point(2, 6, 1);
  ASSERT_EQ(track_point_begin(&r.m->track, &n), 0);
  EXPECT_EQ(replay_capture_begin(r.m.get(), r.session()), 0);
  EXPECT_EQ(r.m->pending_capture, nullptr);
  track_point_abandon(&r.m->track);
  // A layout change at a new tick is due and a keyframe.
  TrackPoint l = point(2, 6, 1 | (2 << 3));
  ASSERT_EQ(track_point_begin(&r.m->track, &l), 0);
  // Frame 1 is off the 60-frame beat, and with layout 1 nothing was due for this same tick, so the
  // layout change alone makes this capture due.
  ASSERT_EQ(replay_capture_begin(r.m.get(), r.session()), 0);
  ASSERT_NE(r.m->pending_capture, nullptr);
  EXPECT_EQ(r.m->pending_capture->stream.keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);
  track_point_abandon(&r.m->track);
}

// A state snapshot double: writes a few bytes or fails with the code asked for.
int g_state_write_rc = 0;
// A requested failure returns before any byte is written; otherwise eight bytes go into the
// stream, enough to make it non-empty.
int state_write(void*, GameplayContext*, SnapshotStream* stream, const TrackPoint*) {
  if (g_state_write_rc != 0) return g_state_write_rc;
  const uint8_t bytes[8] = {9};
  return snapshot_stream_write(stream, bytes, sizeof bytes);
}
int state_check(void*, GameplayContext*, const SnapshotStream*, const TrackSegment*) { return 0; }

TEST(ReplayManagerCapture, FailedCommitLeavesThePendingCaptureForAnExactDiscard) {
  Rig r;
  r.m->state = 0;
  r.m->frames = r.m->recorded_frames = 0;
  const void* source = r.session();
  TrackPoint p = point(1, 0, 1);
  ASSERT_EQ(track_point_begin(&r.m->track, &p), 0);
  uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
  // One recognisable byte in the record, so that a discard which forgot to restore the rider's
  // saved record would show in the memcmp at the end.
  record[20] = 0x5A;
  // A plain copy that shares the ring and track pointers, so it is good for comparing fields and
  // must not be closed. It is taken before the point is committed, which makes its point count the
  // one the discard has to return to.
  const ReplayManager before = *r.m;
  ASSERT_EQ(replay_capture_begin(r.m.get(), source), 0);
  ASSERT_NE(r.m->pending_capture, nullptr);
  EXPECT_EQ(r.m->pending_capture->stream.keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);
  r.m->source = source;
  // During the step the rider holds and marks the pending capture.
  ASSERT_EQ(replay_player_hold_set(r.m.get(), r.session(), r.rider(0), record), 0);
  // While a capture is pending, a hold takes the pending stream and not a node of the captured
  // list. The discard then has to undo a reference to a stream that is about to go away.
  EXPECT_EQ(r.m->holds[0].node, &r.m->pending_capture->stream);
  ASSERT_EQ(replay_player_mark(r.m.get(), r.session(), r.rider(0), 1), 0);
  ASSERT_EQ(track_point_set_value(&r.m->track, 0, 3), 0);
  ASSERT_EQ(track_point_commit(&r.m->track), 0);
  // The replay-state snapshot is not in this build: the commit refuses and the capture stays.
  EXPECT_EQ(replay_capture_commit(r.m.get(), r.gameplay.get(), nullptr, 0, 0, nullptr, nullptr), ZARN_ENOTSUP);
  EXPECT_NE(r.m->pending_capture, nullptr);
  // Through a double, a failing write leaves it too.
  const ReplayStateSnapshotOps ops = {nullptr, state_write, state_check};
  replay_state_snapshot_ops_install(&ops);
  g_state_write_rc = ZARN_ENOSPC;
  EXPECT_EQ(replay_capture_commit(r.m.get(), r.gameplay.get(), nullptr, 0, 0, nullptr, nullptr), ZARN_ENOSPC);
  g_state_write_rc = 0;
  // The ops table is a local of this test and its installation is global, so it is uninstalled
  // before later tests can commit through it.
  replay_state_snapshot_ops_install(nullptr);
  EXPECT_NE(r.m->pending_capture, nullptr);
  // Neither failed commit took a slot from the ring.
  EXPECT_EQ(r.m->ring.free_list.count, 10u);
  // Moves the counters on as a finished frame would, so that the discard has something to roll
  // back: they must return to 0.
  r.m->frames = r.m->recorded_frames = 1;

  int32_t out[2] = {};
  ASSERT_EQ(replay_manager_discard_capture(r.m.get(), out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(r.m->pending_capture, nullptr);
  EXPECT_EQ(r.m->pending_node, nullptr);
  EXPECT_EQ(r.m->frames, before.frames);
  EXPECT_EQ(r.m->recorded_frames, before.recorded_frames);
  EXPECT_EQ(r.m->track.point_count, before.track.point_count);
  EXPECT_EQ(r.m->source, nullptr);  // the capture's point was the track's first
  EXPECT_EQ(r.m->hold_anchor, before.hold_anchor);
  EXPECT_EQ(r.m->auto_replay, before.auto_replay);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.m->rider_mark_bits[i], before.rider_mark_bits[i]);
    EXPECT_EQ(r.m->holds[i].node, before.holds[i].node);
    EXPECT_EQ(r.m->holds[i].slot, before.holds[i].slot);
    EXPECT_EQ(memcmp(r.m->holds[i].record, before.holds[i].record, REPLAY_RIDER_RECORD_SIZE), 0);
  }
  EXPECT_EQ(r.m->error, 0);
}

// A live manager whose track holds two points of race tick 3 recorded by the rig's session.
void two_points(Rig& r) {
  // State 0 is the live state. The points are committed without a capture, so the track has two
  // points and no segment, which the recording check later relies on.
  r.m->state = 0;
  r.m->source = r.session();
  for (uint64_t i = 1; i <= 2; ++i) {
    TrackPoint p = point(i, 3, 1);
    ASSERT_EQ(track_point_begin(&r.m->track, &p), 0);
    ASSERT_EQ(track_point_set_value(&r.m->track, 0, i), 0);
    ASSERT_EQ(track_point_commit(&r.m->track), 0);
  }
}

TEST(ReplayManagerCapture, StepCheckAndFrameDoneFollowTheTrack) {
  Rig r;
  two_points(r);
  // The request is for frame 0 with a point count of 2, matching the two points laid down.
  ReplayCaptureRequest request = {1, 0, 0, 2};
  ReplaySimView sim = {};
  sim.attached = sim.running = 1;
  sim.request = &request;
  // The view describes the track's second point: race tick 3, clock and step 2, epoch 1. Each
  // field that a case below changes breaks one of these matches.
  sim.race_tick = 3;
  sim.tick_count = 2;
  sim.epoch = 1;
  sim.step = 2;
  sim.points_this_tick = 2;
  EXPECT_EQ(replay_manager_check_step(r.m.get(), r.gameplay.get(), &sim), 0);
  struct Case {
    const char* name;
    // Each case changes exactly one thing, in the view or in the manager, so the code it expects
    // belongs to that mismatch. The lambdas capture nothing and therefore convert to plain
    // function pointers.
    void (*change)(ReplaySimView*, ReplayManager*);
    int rc;
  } checks[] = {
      {"no points this tick", [](ReplaySimView* v, ReplayManager*) { v->points_this_tick = 0; }, ZARN_ENOTSUP},
      {"another clock", [](ReplaySimView* v, ReplayManager*) { v->tick_count = 3; }, ZARN_NOT_NOW},
      {"another epoch", [](ReplaySimView* v, ReplayManager*) { v->epoch = 2; }, ZARN_NOT_NOW},
      {"frames apart", [](ReplaySimView*, ReplayManager* m) { m->recorded_frames = 5; }, ZARN_NOT_NOW},
      {"another source", [](ReplaySimView*, ReplayManager* m) { m->source = m; }, ZARN_ENOTSUP},
      {"a command pending", [](ReplaySimView*, ReplayManager* m) { m->command = 2; }, ZARN_ENOTSUP},
      {"three points claimed", [](ReplaySimView* v, ReplayManager*) { v->points_this_tick = 3; }, ZARN_NOT_NOW},
  };
  for (const Case& c : checks) {
    ReplaySimView v = sim;
    const ReplayManager saved = *r.m;
    c.change(&v, r.m.get());
    EXPECT_EQ(replay_manager_check_step(r.m.get(), r.gameplay.get(), &v), c.rc) << c.name;
    // The view is copied afresh for each case but the manager is shared, so the fields that the
    // cases touch are put back one by one. A new case that changes another manager field needs its
    // own line here.
    r.m->recorded_frames = saved.recorded_frames;
    r.m->source = saved.source;
    r.m->command = saved.command;
  }
  // The frame is done once the race tick moved past the last point.
  EXPECT_EQ(replay_capture_frame_done(r.m.get(), r.gameplay.get(), &sim), ZARN_NOT_NOW);
  // The race tick has to be past the last point's 3 before the frame counts as done. The request's
  // point count must also agree with the track: 1 is refused and 2 fits.
  sim.race_tick = 4;
  request.point_count = 1;
  EXPECT_EQ(replay_capture_frame_done(r.m.get(), r.gameplay.get(), &sim), ZARN_NOT_NOW);
  request.point_count = 2;
  r.m->run_finished = 1;
  EXPECT_EQ(replay_capture_frame_done(r.m.get(), r.gameplay.get(), &sim), ZARN_NOT_NOW);
  // With the run finished, the frame is accepted in mode 1, while mode 0 was refused just before.
  sim.mode = 1;
  ASSERT_EQ(replay_capture_frame_done(r.m.get(), r.gameplay.get(), &sim), 0);
  EXPECT_EQ(r.m->frames, 1);
  EXPECT_EQ(r.m->recorded_frames, 1);
  // The same request does not finish a second frame, so the counters cannot be advanced twice for
  // one tick.
  EXPECT_EQ(replay_capture_frame_done(r.m.get(), r.gameplay.get(), &sim), ZARN_NOT_NOW);
  track_clear(&r.m->track);
}

TEST(ReplayManagerCapture, CheckRecordingByStateAndTrack) {
  Rig r;
  two_points(r);
  ReplaySimView sim = {};
  sim.attached = sim.running = 1;
  sim.race_tick = 3;
  sim.tick_count = 2;
  sim.epoch = 1;
  sim.step = 2;
  sim.points_this_tick = 2;
  // Points in this tick: the step check answers.
  EXPECT_EQ(replay_manager_check_recording(r.m.get(), r.gameplay.get(), &sim), 0);
  // A different mode, a full input stream and an outstanding request are each refused alone; every
  // change is taken back before the next one.
  sim.mode = 1;
  EXPECT_EQ(replay_manager_check_recording(r.m.get(), r.gameplay.get(), &sim), ZARN_ENOTSUP);
  sim.mode = 0;
  r.m->recording.input_overflow = 1;
  EXPECT_EQ(replay_manager_check_recording(r.m.get(), r.gameplay.get(), &sim), ZARN_ENOTSUP);
  r.m->recording.input_overflow = 0;
  ReplayCaptureRequest request = {1, 0, 0, 2};
  sim.request = &request;
  EXPECT_EQ(replay_manager_check_recording(r.m.get(), r.gameplay.get(), &sim), ZARN_ENOTSUP);
  sim.request = nullptr;
  // Between ticks the whole track is validated: without a segment it cannot be.
  sim.points_this_tick = 0;
  // One finished frame with no points in the current tick leads to the validation of the track,
  // which has points but no segment and answers ZARN_ENODATA. Without a source the check stops
  // earlier, with ZARN_NOT_NOW.
  r.m->frames = r.m->recorded_frames = 1;
  EXPECT_EQ(replay_manager_check_recording(r.m.get(), r.gameplay.get(), &sim), ZARN_ENODATA);
  r.m->source = nullptr;
  EXPECT_EQ(replay_manager_check_recording(r.m.get(), r.gameplay.get(), &sim), ZARN_NOT_NOW);
  track_clear(&r.m->track);
}

TEST(ReplayManagerCapture, BeginCheckWantsAnUntouchedManager) {
  Rig r(1);
  // The rig is merely armed here. The check is refused until the end request and one step have
  // brought the manager to the starting state.
  EXPECT_EQ(replay_manager_begin_check(r.m.get(), 1, 1), ZARN_ENOTSUP);
  ASSERT_EQ(replay_manager_end_request(r.m.get()), 0);
  ASSERT_EQ(r.step(), 0);
  // An input stream has to be open before recording can begin; the stream opened next removes this
  // refusal.
  EXPECT_EQ(replay_manager_begin_check(r.m.get(), 1, 0), ZARN_ENODATA);
  r.stream();
  // A leftover mark counts as a touched manager, which the check refuses until the word is zero
  // again.
  r.m->rider_mark_bits[0] = 1;
  EXPECT_EQ(replay_manager_begin_check(r.m.get(), 1, 0), ZARN_NOT_NOW);
  r.m->rider_mark_bits[0] = 0;
  EXPECT_EQ(replay_manager_begin_check(r.m.get(), 1, 0), 0);
  EXPECT_EQ(r.m->state, (uint32_t)REPLAY_STATE_STARTING);
  // With a last argument of 0 the call above checked and left the state at starting; with 1 the
  // same conditions also move the manager to live.
  EXPECT_EQ(replay_manager_begin_check(r.m.get(), 1, 1), 0);
  EXPECT_EQ(r.m->state, (uint32_t)REPLAY_STATE_LIVE);
}

// A recording by step captures: one point per race tick (the tick is the frame), the
// capture begun with the point, committed when the tick's request asks for it and the
// frame done after it, through a state snapshot double.
struct StepRecorder {
  // Declared first, so it is destroyed last: the recorder's destructor uninstalls the snapshot
  // double before the rig closes the manager.
  Rig r;
  SimCapturePtr staging = sim_capture_make(1, 0, 0);
  SimCapturePtr staging2 = sim_capture_make(2, 0, 0);
  ReplayCaptureRequest request{};
  ReplaySimView sim{};
  // The clock of the last point opened. open() raises it even when it fails or the point is later
  // discarded, so a test that repeats a point has to lower it first.
  uint64_t ticks = 0;
  int commit_rc = 0;
  const ReplayStateSnapshotOps ops = {nullptr, state_write, state_check};
  StepRecorder() : r(1) {
    replay_state_snapshot_ops_install(&ops);
    // Goes straight to live without the frame path's start, so the ring is empty and frame 0 is
    // captured by the first tick().
    r.m->state = REPLAY_STATE_LIVE;
    r.m->source = r.session();
    sim.attached = sim.running = 1;
    sim.request = &request;
  }
  ~StepRecorder() { replay_state_snapshot_ops_install(nullptr); }
  // Opens the tick's point (without committing it) and begins the capture.
  int open(uint32_t layout) {
    // The point must be begun before the capture, which attaches to it, and the values are filled
    // in before the commit. The first failure stops the chain, and whatever was begun by then
    // stays for the test to inspect or discard.
    TrackPoint p = point(++ticks, r.m->frames, layout);
    int rc = track_point_begin(&r.m->track, &p);
    if (rc == 0) rc = replay_capture_begin(r.m.get(), r.session());
    for (uint32_t slot = 0; rc == 0 && slot < track_layout_count(layout); ++slot) {
      rc = track_point_set_value(&r.m->track, slot, ticks + slot);
    }
    if (rc == 0) rc = track_point_commit(&r.m->track);
    return rc;
  }
  // Needs at least one committed point, since it reads the last one. The capture is timed one unit
  // after that point and the grid carries the point's identity, so both belong to it. A null
  // staging record is passed on to provoke the refusal.
  int commit(const SimStepCapture* with) {
    const TrackPoint& last = r.m->track.points[r.m->track.point_count - 1];
    uint64_t at = 0;
    track_point_time(&last, &at);
    ActorGrid grid = {};
    grid.identity = track_point_identity(&last);
    return replay_capture_commit(r.m.get(), r.gameplay.get(), &sim, at + 1, ticks, with, &grid);
  }
  int tick(uint32_t layout = 1) {
    int rc = open(layout);
    if (rc != 0) return rc;
    // Built after open(), because whether a capture is due and how many points there are is known
    // only then. The frame is the current count, before frame_done raises it.
    request = ReplayCaptureRequest{1, r.m->pending_capture != nullptr ? 1u : 0u, r.m->frames, r.m->track.point_count};
    if (r.m->pending_capture != nullptr) {
      // The staging record has to match the layout's count, so a count of 2 takes the second one.
      rc = commit(track_layout_count(layout) == 2 ? staging2.get() : staging.get());
      if (rc != 0) return rc;
    }
    // The frame is refused as unfinished while the race tick still equals the last point's, so the
    // tick moves on first.
    sim.race_tick = r.m->frames + 1;
    return replay_capture_frame_done(r.m.get(), r.gameplay.get(), &sim);
  }
  // The counterpart of Rig::ticks() for the track. In these recordings each captured node has a
  // segment with the same frame, so the two lists should agree.
  std::vector<int32_t> segment_frames() const {
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < r.m->track.segment_count; ++i) out.push_back(r.m->track.segments[i].frame);
    return out;
  }
};

TEST(ReplayManagerCapture, StepCapturesKeepTheKeyframesAndTheNewest) {
  StepRecorder rec;
  // Frames 0 to 249 give captures at 0, 60, 120, 180 and 240. The three in the middle are plain
  // and go when the next one is committed, and their segments go with them.
  for (int i = 0; i < 250; ++i) ASSERT_EQ(rec.tick(), 0) << i;
  EXPECT_EQ(rec.r.ticks(), (std::vector<int32_t>{0, 240}));
  EXPECT_EQ(rec.segment_frames(), (std::vector<int32_t>{0, 240}));
  ASSERT_NE(rec.r.m->ring.captured.head, nullptr);
  EXPECT_EQ(rec.r.m->ring.captured.head->keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);
  EXPECT_EQ(rec.r.m->ring.captured.head->content, (uint32_t)SNAPSHOT_CONTENT_STATE);
  EXPECT_EQ(rec.r.m->ring.captured.head->capacity, (uint64_t)SNAPSHOT_STATE_BYTES);
  EXPECT_EQ(rec.r.m->frames, 250);
  EXPECT_EQ(track_validate(&rec.r.m->track, rec.r.m->recorded_frames), 0);
  // A layout change takes a keyframe at once, which its segment then protects.
  ASSERT_EQ(rec.tick(1 | (2 << 3)), 0);
  EXPECT_EQ(rec.r.ticks(), (std::vector<int32_t>{0, 250}));
  EXPECT_EQ(rec.r.m->ring.captured.tail->keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);
  for (int i = 0; i < 60; ++i) ASSERT_EQ(rec.tick(1 | (2 << 3)), 0) << i;
  EXPECT_EQ(rec.r.ticks(), (std::vector<int32_t>{0, 250, 300}));
  EXPECT_EQ(track_validate(&rec.r.m->track, rec.r.m->recorded_frames), 0);
  track_clear(&rec.r.m->track);
}

TEST(ReplayManagerCapture, AFullRingOfKeyframesDropsTheChosenNode) {
  StepRecorder rec;
  rec.r.m->keyframe_interval = 60;
  // The loop includes 540, so ten captures are taken, from 0 to 540. At an interval of 60 each is
  // a keyframe, none expires, and the last slot is used up.
  for (int i = 0; i <= 540; ++i) ASSERT_EQ(rec.tick(), 0) << i;
  ASSERT_EQ(rec.r.m->ring.captured.count, 10u);
  ASSERT_EQ(rec.r.m->ring.free_list.count, 0u);
  // The capture at frame 600 finds no free slot and has to drop a node. A keyframe does expire
  // under this pressure: 60 goes and the cursor moves to 120.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(rec.tick(), 0) << i;
  // Neither the oldest nor the newest goes: the first middle node does.
  EXPECT_EQ(rec.r.ticks(), (std::vector<int32_t>{0, 120, 180, 240, 300, 360, 420, 480, 540, 600}));
  EXPECT_EQ(rec.segment_frames(), rec.r.ticks());
  ASSERT_NE(rec.r.m->evict_cursor, nullptr);
  EXPECT_EQ(rec.r.m->evict_cursor->tick, 120);
  EXPECT_EQ(track_validate(&rec.r.m->track, rec.r.m->recorded_frames), 0);
  // Every middle node held or marked: nothing can go, and the capture stays pending.
  for (SnapshotStream* s = rec.r.m->ring.captured.head; s != nullptr; s = s->next) s->keyframe |= REPLAY_NODE_MARKED;
  for (int i = 0; i < 59; ++i) ASSERT_EQ(rec.tick(), 0) << i;
  // Frame 660 is opened without tick(), which would return the failure before the test could look
  // at the pending capture.
  ASSERT_EQ(rec.open(1), 0);
  ASSERT_NE(rec.r.m->pending_capture, nullptr);
  EXPECT_EQ(rec.commit(rec.staging.get()), ZARN_ENOSPC);
  EXPECT_NE(rec.r.m->pending_capture, nullptr);
  EXPECT_EQ(rec.r.m->ring.captured.count, 10u);
  EXPECT_EQ(replay_manager_discard_capture_short(rec.r.m.get()), 0);
  // The discard takes back the point and the capture but not the frames completed before them.
  EXPECT_EQ(rec.r.m->frames, 660);
  track_clear(&rec.r.m->track);
}

// The fault this guards: a commit that dropped the expired nodes before its segment was
// accepted lost them when the segment then failed.
TEST(ReplayManagerCapture, AFailedCommitKeepsEveryNodeAndTheDiscardRestoresThem) {
  StepRecorder rec;
  // These are frames 0 to 119, so the next capture falls due at frame 120. Committing it would
  // normally expire the plain node at 60, which makes that node the one to watch.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(rec.tick(), 0) << i;
  ASSERT_EQ(rec.r.ticks(), (std::vector<int32_t>{0, 60}));
  uint8_t record[REPLAY_RIDER_RECORD_SIZE] = {};
  record[4] = 7;
  ASSERT_EQ(rec.open(1), 0);
  ASSERT_NE(rec.r.m->pending_capture, nullptr);
  const ReplayManager before = *rec.r.m;
  // Counted after open() committed its point, so a full roll-back has to end at one less than
  // this.
  const uint64_t points = rec.r.m->track.point_count;
  std::vector<uint32_t> flags, marks;
  for (SnapshotStream* s = rec.r.m->ring.captured.head; s != nullptr; s = s->next) {
    flags.push_back(s->keyframe);
    marks.push_back(s->marks[0]);
  }
  // During the step the rider holds the pending capture and marks it.
  ASSERT_EQ(replay_player_hold_set(rec.r.m.get(), rec.r.session(), rec.r.rider(0), record), 0);
  ASSERT_EQ(replay_player_mark(rec.r.m.get(), rec.r.session(), rec.r.rider(0), 2), 0);
  // An older node is changed during the step as well. The discard has to restore the marks of
  // nodes already captured, and not just drop the pending one.
  rec.r.m->ring.captured.head->marks[0] = 99;
  // A capture without its staging record cannot become a segment.
  EXPECT_EQ(rec.commit(nullptr), ZARN_EINVAL);
  EXPECT_EQ(rec.r.ticks(), (std::vector<int32_t>{0, 60}));
  EXPECT_EQ(rec.r.m->track.segment_count, 2u);
  EXPECT_EQ(rec.r.m->error, 0);
  ASSERT_NE(rec.r.m->pending_capture, nullptr);
  int32_t out[2] = {};
  ASSERT_EQ(replay_manager_discard_capture(rec.r.m.get(), out), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(rec.r.m->frames, 120);
  EXPECT_EQ(rec.r.m->recorded_frames, 120);
  EXPECT_EQ(rec.r.m->track.point_count, points - 1);
  EXPECT_EQ(rec.r.m->source, before.source);
  EXPECT_EQ(rec.r.m->hold_anchor, before.hold_anchor);
  EXPECT_EQ(rec.r.m->auto_replay, before.auto_replay);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rec.r.m->rider_mark_bits[i], before.rider_mark_bits[i]);
    EXPECT_EQ(rec.r.m->holds[i].node, before.holds[i].node);
    EXPECT_EQ(memcmp(rec.r.m->holds[i].record, before.holds[i].record, REPLAY_RIDER_RECORD_SIZE), 0);
  }
  uint32_t i = 0;
  for (SnapshotStream* s = rec.r.m->ring.captured.head; s != nullptr; s = s->next, ++i) {
    EXPECT_EQ(s->keyframe, flags[i]) << i;
    EXPECT_EQ(s->marks[0], marks[i]) << i;
  }
  EXPECT_EQ(rec.r.m->pending_capture, nullptr);
  EXPECT_EQ(rec.r.m->pending_node, nullptr);
  // The track takes the point again and the capture commits.
  --rec.ticks;
  ASSERT_EQ(rec.tick(), 0);
  EXPECT_EQ(rec.r.ticks(), (std::vector<int32_t>{0, 120}));
  track_clear(&rec.r.m->track);
}

TEST(ReplayManagerCapture, ReleaseAtTheRunsEnd) {
  StepRecorder rec;
  // Frames 0 to 60 leave the counters at 61 with nodes 0 and 60, so the last committed point
  // already has its own segment.
  for (int i = 0; i < 61; ++i) ASSERT_EQ(rec.tick(), 0) << i;
  GameplayContext* g = rec.r.gameplay.get();
  // Outside the run's end the release does not fit.
  EXPECT_EQ(replay_capture_release(rec.r.m.get(), g, &rec.sim), ZARN_EINVAL);
  // The release wants both the mode and run_finished: with the mode alone it answers ZARN_NOT_NOW.
  rec.sim.mode = 1;
  EXPECT_EQ(replay_capture_release(rec.r.m.get(), g, &rec.sim), ZARN_NOT_NOW);
  rec.r.m->run_finished = 1;
  g->current = 5;
  // Frame 60's segment is the last point and frame 61 follows it: nothing to add.
  EXPECT_EQ(replay_capture_release(rec.r.m.get(), g, &rec.sim), 0);
  EXPECT_EQ(rec.r.m->pending_capture, nullptr);
  // The other accepted combination: mode 0 with the value in pending instead of current.
  rec.sim.mode = 0;
  g->current = 0;
  g->pending = 5;
  EXPECT_EQ(replay_capture_release(rec.r.m.get(), g, &rec.sim), 0);
  TrackBlock& t = rec.r.m->track;
  // At 62 frames the track should have a point in frame 61, but its last one is in frame 60, so
  // the release refuses.
  rec.r.m->frames = rec.r.m->recorded_frames = 62;
  EXPECT_EQ(replay_capture_release(rec.r.m.get(), g, &rec.sim), ZARN_NOT_NOW);
  rec.r.m->frames = rec.r.m->recorded_frames = 61;
  // Two further points in frame 61: a rejoin capture at its first point.
  for (int k = 0; k < 2; ++k) {
    // Both points share race tick 61 and have clocks 62 and 63. No capture is begun with them,
    // which leaves the end of the track without a segment of its own.
    TrackPoint p = point(++rec.ticks, 61, 1);
    ASSERT_EQ(track_point_begin(&t, &p), 0);
    ASSERT_EQ(track_point_set_value(&t, 0, rec.ticks), 0);
    ASSERT_EQ(track_point_commit(&t), 0);
  }
  rec.r.m->frames = rec.r.m->recorded_frames = 62;
  rec.request = ReplayCaptureRequest{1, 0, 61, t.point_count};
  ASSERT_EQ(replay_capture_release(rec.r.m.get(), g, &rec.sim), 0);
  ReplayPendingCapture* p = rec.r.m->pending_capture;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->rejoin, 1u);
  EXPECT_EQ(p->stream.tick, 61);
  // The capture starts at the first of the two points, two before the end of the count, and not at
  // the last one.
  EXPECT_EQ(p->point_index, t.point_count - 2);
  EXPECT_EQ(p->stream.keyframe, (uint32_t)REPLAY_NODE_KEYFRAME);
  EXPECT_EQ(rec.request.frame, 61);
  // The request was passed in with due at 0. The release writes into it through the view's
  // pointer, so that the commit that follows is asked for.
  EXPECT_EQ(rec.request.due, 1u);
  // Released again it is the same capture; the commit then lands it off the 60-frame beat.
  ASSERT_EQ(replay_capture_release(rec.r.m.get(), g, &rec.sim), 0);
  EXPECT_EQ(rec.r.m->pending_capture, p);
  ASSERT_EQ(rec.commit(rec.staging.get()), 0);
  // The rejoin node at 61 is a keyframe, and its commit expires the plain node at 60 just as a
  // regular capture would.
  EXPECT_EQ(rec.r.ticks(), (std::vector<int32_t>{0, 61}));
  EXPECT_EQ(track_validate(&t, rec.r.m->recorded_frames), 0);
  track_clear(&t);
}

TEST(ReplayManagerNodes, NodeSelectMovesThePlaybackPositionAndTheInputs) {
  Rig r;
  // Null stands for the oldest node, and before the start there is none, so this is a lack of data
  // and not a bad argument.
  EXPECT_EQ(replay_manager_node_select(r.m.get(), nullptr), ZARN_ENODATA);
  r.start();
  for (int i = 0; i < 61; ++i) ASSERT_EQ(r.step(), 0);
  r.m->ring.captured.head->keyframe = REPLAY_NODE_KEYFRAME | REPLAY_NODE_HELD;  // keep frame 0 and 60
  ASSERT_EQ(r.ticks(), (std::vector<int32_t>{0, 60}));
  InputRecordStream* stream = r.stream();
  for (uint64_t i = 0; i < 100; ++i) {
    // Each word is held for ten frames, so the word for frame i is i / 10 and selecting frame 60
    // must land on 6. The words are appended to the stream directly, apart from the frames the
    // manager counted.
    uint64_t word = (i / 10) << 12;
    ASSERT_EQ(input_stream_append(stream, &r.m->recording, &word), 0);
  }
  SnapshotStream* second = r.m->ring.captured.tail;
  // Selecting a node moves the playback frame and also seeks the open input streams to that frame.
  // If the streams stayed behind, playback would start from this node with the input of other
  // frames.
  ASSERT_EQ(replay_manager_node_select(r.m.get(), second), 0);
  EXPECT_EQ(r.m->current_node, second);
  EXPECT_EQ(r.m->playback_frame, 60);
  // Frames 60..69 carry the seventh word, frame 70 the eighth.
  for (uint64_t expect : {6ull, 6ull, 6ull, 6ull, 6ull, 6ull, 6ull, 6ull, 6ull, 6ull, 7ull}) {
    uint64_t word = 0;
    uint32_t taken = 0;
    ASSERT_EQ(input_stream_next(stream, &word, &taken), 0);
    EXPECT_EQ(taken, 1u);
    // The low bits of the delivered word carry the repeat count, so they are masked off before the
    // comparison.
    EXPECT_EQ(word & ~(uint64_t)INPUT_STREAM_REPEAT_MAX, expect << 12);
  }
  // Null is the oldest; a node of another list is refused.
  ASSERT_EQ(replay_manager_node_select(r.m.get(), nullptr), 0);
  EXPECT_EQ(r.m->playback_frame, 0);
  // The head of the free list is a real slot of the same ring, so it is the list it belongs to
  // that makes the manager refuse it.
  EXPECT_EQ(replay_manager_node_select(r.m.get(), r.m->ring.free_list.head), ZARN_EINVAL);
  // A replay-state node becomes the restore node, and then no other node is selectable.
  second->content = SNAPSHOT_CONTENT_STATE;
  // A replay-state node is not applied at once but remembered as the restore node. While one is
  // waiting, even the null selection is refused, so a second choice cannot replace it.
  ASSERT_EQ(replay_manager_node_select(r.m.get(), second), 0);
  EXPECT_EQ(r.m->restore_node, second);
  EXPECT_EQ(replay_manager_node_select(r.m.get(), nullptr), ZARN_ENOTSUP);
  // The restore node and the content word were test settings and are put back before the rig
  // closes the manager.
  r.m->restore_node = nullptr;
  second->content = SNAPSHOT_CONTENT_CAPTURE;
  r.m->ring.captured.head->keyframe = REPLAY_NODE_KEYFRAME;
}

}  // namespace
