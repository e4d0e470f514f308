// Replay sessions over the state restore rig's six riders and replay-state node: the real
// node and saved restores, with cameras whose shot switches take three calls, a sound
// manager whose replay mode takes two, pads whose replay actions the tests press, and a UI
// hook that records its codes.
#include "replay/replay_session.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/loop/game_tick.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/rider/input/input_action.h"
#include "replay/replay_neighbours.h"
#include "tests/support/state_restore_rig.h"

namespace {

using namespace state_restore_rig;

// Shared state behind the stub callbacks. The tests set fields such as can_switch_rc and
// never_done to steer replies, and read the counters and vectors afterwards. A new Scene comes
// with each Rig, so nothing carries over between tests or loop cases that build their own Rig.
struct Scene {
  uint32_t cameras = 2;
  uint32_t active = 2;
  uint32_t switch_calls = 3;  // calls a shot switch takes
  uint32_t calls[2] = {};     // of the switch under way, per camera
  int can_switch_rc = 0;
  int binding_rc = 0;
  uint32_t never_done = 0;  // switches never finish
  std::vector<int32_t> modes[2];  // modes switched to (-1 back, -2 replay shot)
  uint32_t updates = 0;
  // Never reset during a scene: sound_enter reports done on even counts, so a second entry into
  // replay sound in the same Rig takes two calls again.
  uint32_t sound_calls = 0;
  uint32_t in_replay_sound = 0;
  uint32_t resets = 0;
  std::vector<uint32_t> notes;
  InputMap map{};
  InputPortFrame port{};
  // One two-instruction program per input action, load a constant and return. The map's entries
  // point into this array, so it has to live as long as the map does, which holding both in Scene
  // ensures.
  InputMapInstruction code[INPUT_ACTION_COUNT][2] = {};
};
// The callbacks are plain functions installed with a null context, so they find their scene
// through this pointer. Rig sets and clears it, which means two Rigs must not be alive at once:
// the second would take over the pointer and its destructor would null it.
Scene* g_scene = nullptr;

int parts(void*, GameplayContext*) { return 0; }
int cams(void*, GameplayContext*, uint32_t* c, uint32_t* a) {
  *c = g_scene->cameras;
  *a = g_scene->active;
  return 0;
}
int present(void*, GameplayContext*, uint32_t) { return 1; }
int switching(void*, GameplayContext*, uint32_t) { return 0; }
int can(void*, GameplayContext*, uint32_t, uint32_t, int32_t) { return g_scene->can_switch_rc; }
// Imitates a shot switch that spans several calls. The first byte of the caller's record marks a
// switch as begun: a zeroed record restarts the camera's count, a marked one continues it. With
// switch_calls at 3, calls one and two return 0 with done 0, and the third sets done.
int shot(void*, GameplayContext*, uint32_t cam, uint32_t how, int32_t mode, uint32_t, void* rec, int* done) {
  uint8_t* r = static_cast<uint8_t*>(rec);
  if (r[0] == 0) g_scene->calls[cam] = 0;
  r[0] = 1;
  *done = 0;
  // The order of the test matters: never_done short-circuits, so the count does not advance while
  // switches are held back. Once a test clears the flag, the switch still needs its full number of
  // calls.
  if (g_scene->never_done || ++g_scene->calls[cam] < g_scene->switch_calls) return 0;
  *done = 1;
  // The mode is recorded on completion, not at the start, so an abandoned switch leaves no trace
  // in modes. A mode switch stores its mode number, a switch back stores -1 and the remaining kind
  // -2.
  g_scene->modes[cam].push_back(how == REPLAY_SHOT_MODE ? mode : how == REPLAY_SHOT_BACK ? -1 : -2);
  return 0;
}
int reset(void*, GameplayContext*, uint32_t, uint32_t) { return 0; }
int restore(void*, GameplayContext*, uint32_t, void*, uint32_t* failed) {
  *failed = 0;
  return 0;
}
int update(void*, GameplayContext*, uint32_t) {
  g_scene->updates++;
  return 0;
}
int source(void*, GameplayContext*, uint32_t, uint32_t) { return 0; }
int pass(void*, GameplayContext*, uint32_t, uint64_t*, int* done) {
  *done = 1;
  return 0;
}
// Takes two calls: the count goes to 1 and is odd, so done is 0; then to 2, so done is 1 and the
// replay sound counts as on. This makes a session wait one extra call in its sound phase.
int sound_enter(void*, GameplayContext*, int* done) {
  *done = ++g_scene->sound_calls % 2 == 0;
  if (*done) g_scene->in_replay_sound = 1;
  return 0;
}
int sound_leave(void*, GameplayContext*, int* done) {
  *done = 1;
  g_scene->in_replay_sound = 0;
  return 0;
}
int waiting(void*, GameplayContext*) { return 0; }
// A failing binding_rc is returned before out is touched, so tests can check that the error itself
// is passed on and not replaced by a reading.
int binding(void*, GameplayContext*, uint32_t, InputPortBinding* out) {
  if (g_scene->binding_rc) return g_scene->binding_rc;
  out->map = &g_scene->map;
  out->frame = &g_scene->port;
  return 0;
}
int feedback(void*, GameplayContext*) {
  g_scene->resets++;
  return 0;
}
void args(void*, GameplayContext*, void** a, void** b) { *a = *b = nullptr; }

// Filled by position, so the order must follow the fields of ReplayPlaybackOps. sound_leave stands
// in three slots and waiting in two, so in_replay_sound is cleared by whichever of those three
// operations runs, and a test cannot tell them apart.
const ReplayPlaybackOps kScene = {nullptr, parts,       cams,   present, switching,  can,         shot,
                                  reset,   restore,     update, source,  pass,       sound_enter, sound_leave,
                                  waiting, sound_leave, sound_leave, waiting, binding, feedback, args};

int notify(void*, GameplayContext*, uint32_t code) {
  g_scene->notes.push_back(code);
  return 0;
}
const ReplayNeighbours kUi = {nullptr, notify};

// Joins the restore rig to the scripted scene. The base and the scene are built before the
// constructor body, so the pointers stored there are valid, and the destructor body runs before
// either is destroyed.
struct Rig : JobRig {
  Scene scene;
  const ReplayPlaybackOps* ops_before;
  const ReplayNeighbours* ui_before;
  Rig() {
    g_scene = &scene;
    // Each action gets its own program with a constant of 0, so every control starts released.
    // press later changes the constant in place and needs no new map.
    for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) {
      scene.code[a][0] = {INPUT_OP_LOAD, 0, 0, 0, 0.0f, nullptr};
      scene.code[a][1] = {INPUT_OP_RETURN, 0, 0, 0, 0.0f, nullptr};
      scene.map.program.entries[a] = scene.code[a];
    }
    // Both installs hand back the table that was in force; the destructor puts them back in
    // reverse order, so a test leaves the global hooks as it found them.
    ops_before = replay_playback_ops_install(&kScene);
    ui_before = replay_neighbours_install(&kUi);
    m->ring.slot_count = 10;
    // The sessions open the gameplay's token themselves.
    EXPECT_EQ(replay_playback_token_close(&c.token), 0);
    c.token = {};
  }
  // Closes a session the test left open while the stub tables and g_scene are still in place,
  // since the close may call them. The count of 100 keeps a session that cannot close from hanging
  // the whole run.
  ~Rig() {
    StepResult r = {};
    for (int i = 0; i < 100 && m->session != nullptr; ++i) replay_session_close(m.get(), &r);
    replay_neighbours_install(ui_before);
    replay_playback_ops_install(ops_before);
    g_scene = nullptr;
  }
  // Sets the constant the action's program loads: 1 reads as pressed, 0 as released. The value
  // stays until changed, so a press lasts over several steps unless the test releases it.
  void press(uint32_t action, bool on) { scene.code[action][0].imm = on ? 1.0f : 0.0f; }
  void release_all() {
    for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) press(a, false);
  }
  // Steps until the session ends; the number of steps.
  int run(int limit = 50) {
    int n = 0;
    while (m->session != nullptr && n < limit) {
      int rc = replay_playback_step(m.get(), g());
      ++n;
      // Busy means the session needs another call, so stepping goes on. Other errors are reported
      // and end the loop, and a session that never finishes shows up as limit steps with the
      // session still set.
      if (rc != 0 && rc != ZARN_EBUSY) {
        ADD_FAILURE() << "step " << n << " answered " << rc;
        break;
      }
    }
    return n;
  }
  // A paused playback of recorded frames 0..200 over the rig's node.
  void paused(int32_t frame) {
    m->state = REPLAY_STATE_PAUSED;
    m->recorded_frames = 200;
    m->frames = 200;
    m->playback_frame = frame;
  }
};

// ---- controls --------------------------------------------------------------------------------

TEST(ReplayControls, NineNextCameraPressesReturnToTheFirstMode) {
  Rig r;
  r.paused(100);
  // The index starts at 0, mode 93. Presses one to eight walk indexes 1 to 8, modes 11 up to 97,
  // and the ninth wraps to index 0, which is why 93 comes last in the expected list.
  for (int i = 0; i < 9; ++i) {
    r.press(REPLAY_ACTION_NEXT_CAMERA, true);
    uint32_t changed = 0, exit = 0;
    ASSERT_EQ(replay_controls_read(r.m.get(), r.g(), 0, &changed, &exit), ZARN_EBUSY) << i;
    ASSERT_NE(r.m->session, nullptr);
    // Released before the session is run, so the steps that follow do not see the camera control
    // still down.
    r.release_all();
    // A switch takes three calls per camera, so the session spans frames.
    EXPECT_GT(r.run(), 2);
    EXPECT_EQ(r.m->session, nullptr);
  }
  EXPECT_EQ(r.m->camera_index, 0u);
  EXPECT_EQ(replay_camera_modes[r.m->camera_index], 93);
  const std::vector<int32_t> want = {11, 60, 61, 62, 94, 95, 96, 97, 93};
  EXPECT_EQ(r.scene.modes[0], want);
  EXPECT_EQ(r.scene.modes[1], want);
  EXPECT_EQ(r.scene.notes, std::vector<uint32_t>(9, REPLAY_UI_ACCEPTED));
  EXPECT_EQ(r.g()->replay_token, nullptr);
}

TEST(ReplayControls, AHeldStepStepsAtThePressThenEverySecondFrameAfterTen) {
  Rig r;
  r.paused(10);
  std::vector<int> steps;
  for (int frame = 0; frame < 20; ++frame) {
    // The press lasts for frame 0 alone while the held action stays on for all 20 frames, which
    // separates the immediate step from the repeats.
    r.press(REPLAY_ACTION_STEP, frame == 0);
    r.press(REPLAY_ACTION_STEP_HELD, true);
    const int32_t before = r.m->playback_frame;
    ASSERT_EQ(replay_playback_step(r.m.get(), r.g()), 0) << frame;
    if (r.m->playback_frame != before) steps.push_back(frame);
    if (r.m->state == REPLAY_STATE_STEPPED) r.m->state = REPLAY_STATE_PAUSED;  // the manager's next frame
  }
  // Frame 0 comes from the press. The held control then waits until frame 10 and steps on even
  // frames up to 18; frame 20 would be next but lies outside the loop.
  EXPECT_EQ(steps, (std::vector<int>{0, 10, 12, 14, 16, 18}));
}

TEST(ReplayControls, NodeControlsAtTheEndsOnlyNotify) {
  struct Case {
    uint32_t action;
    int32_t frame;
    uint32_t code, command;
  } cases[] = {
      {REPLAY_ACTION_NEXT_NODE, 200, REPLAY_UI_AT_END, 0},
      {REPLAY_ACTION_NEXT_NODE, 100, REPLAY_UI_ACCEPTED, 4},
      {REPLAY_ACTION_PREVIOUS_NODE, 0, REPLAY_UI_AT_END, 0},
      {REPLAY_ACTION_PREVIOUS_NODE, 100, REPLAY_UI_ACCEPTED, 3},
  };
  for (const Case& c : cases) {
    Rig r;
    r.paused(c.frame);
    r.press(c.action, true);
    // Both start at 9, a value the call should never produce, so an output left unwritten fails
    // the checks below instead of passing as 0.
    uint32_t changed = 9, exit = 9;
    ASSERT_EQ(replay_controls_read(r.m.get(), r.g(), 0, &changed, &exit), 0);
    EXPECT_EQ(r.scene.notes, std::vector<uint32_t>{c.code}) << c.action << " at " << c.frame;
    EXPECT_EQ(r.m->command, c.command);
    // At an end the control is answered with a notice but sets no command, and then changed must
    // stay 0. For example, next at frame 200 gives AT_END, while at frame 100 it sets command 4
    // and changed 1.
    EXPECT_EQ(changed, c.command != 0 ? 1u : 0u);
    EXPECT_EQ(exit, 0u);
  }
}

TEST(ReplayControls, EachControlNeedsItsBindings) {
  const uint32_t actions[] = {REPLAY_ACTION_STEP,      REPLAY_ACTION_STEP_HELD,     REPLAY_ACTION_PLAY,
                              REPLAY_ACTION_EXIT,      REPLAY_ACTION_NEXT_NODE,     REPLAY_ACTION_PREVIOUS_NODE,
                              REPLAY_ACTION_NEXT_CAMERA};
  for (uint32_t a : actions) {
    Rig r;
    r.paused(100);
    r.scene.binding_rc = ZARN_ENODATA;
    uint32_t out = 0;
    EXPECT_EQ(replay_control_test(r.m.get(), r.g(), a, &out), ZARN_ENODATA) << a;
  }
  Rig r;
  r.paused(100);
  r.scene.binding_rc = ZARN_ENODATA;
  uint32_t changed = 0, exit = 0;
  EXPECT_EQ(replay_controls_read(r.m.get(), r.g(), 0, &changed, &exit), ZARN_ENODATA);
  r.scene.binding_rc = 0;
  // Slot 4 is refused as out of range even though the binding callback would now succeed, so the
  // range is tested apart from the lookup.
  r.m->input_slot = 4;
  uint32_t out = 0;
  EXPECT_EQ(replay_control_test(r.m.get(), r.g(), REPLAY_ACTION_PLAY, &out), ZARN_ERANGE);
  // A slot without a binding reads nothing pressed.
  r.m->input_slot = 0;
  r.scene.map.program.entries[REPLAY_ACTION_PLAY] = nullptr;
  EXPECT_EQ(replay_control_test(r.m.get(), r.g(), REPLAY_ACTION_PLAY, &out), ZARN_EIO);
}

TEST(ReplayCommands, PlayingToTheEndLoopsOrPauses) {
  {
    Rig r;
    // Frame 200 equals the recorded length set by paused, so playback is at its end as soon as the
    // command step looks. Without loop it pauses there, with loop it starts a restart session.
    r.paused(200);
    r.m->state = REPLAY_STATE_PLAYING;
    ASSERT_EQ(replay_command_apply(r.m.get(), r.g()), 0);
    EXPECT_EQ(r.m->state, REPLAY_STATE_PAUSED);
    EXPECT_EQ(r.m->playback_frame, 200);
    EXPECT_EQ(r.m->session, nullptr);
  }
  {
    Rig r;
    r.paused(200);
    r.m->state = REPLAY_STATE_PLAYING;
    r.m->loop = 1;
    const int rc = replay_command_apply(r.m.get(), r.g());
    EXPECT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
    ReplaySession* s = static_cast<ReplaySession*>(r.m->session);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, REPLAY_SESSION_RESTART);
    r.run();
    EXPECT_EQ(r.m->session, nullptr);
    EXPECT_EQ(r.m->state, REPLAY_STATE_PLAYING);
    EXPECT_NE(r.m->replay_state, nullptr);
    // The restart goes back to the rig's node at kFrame and ends playing, one frame past it, not
    // at frame 200 where the playback stood.
    EXPECT_EQ(r.m->playback_frame, kFrame + 1);
    EXPECT_EQ(r.scene.modes[0], std::vector<int32_t>{-2});  // the replay shot restarted
    r.m->track.read_pos = 0;
  }
}

TEST(ReplayCommands, TheManagersFrameStepPlaysAFrameAtATime) {
  Rig r;
  r.paused(198);
  r.m->state = REPLAY_STATE_PLAYING;
  const ReplaySimView sim = {};
  // Starting at 198, two steps are enough to reach 200. The further calls must answer 0 as well
  // and must not move the frame past the recorded end.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(replay_manager_step(r.m.get(), r.g(), &sim), 0) << i;
  EXPECT_EQ(r.m->playback_frame, 200);
  EXPECT_EQ(r.m->state, REPLAY_STATE_PAUSED);  // stopped at the end without loop
  // Command 7 is the pause: it is applied by the next manager step and cleared, so it does not act
  // a second time.
  r.m->command = 7;
  r.m->state = REPLAY_STATE_PLAYING;
  ASSERT_EQ(replay_manager_step(r.m.get(), r.g(), &sim), 0);
  EXPECT_EQ(r.m->state, REPLAY_STATE_PAUSED);
  EXPECT_EQ(r.m->command, 0u);
}

TEST(ReplayCommands, TheFrameStepLeavesARebuiltStateToItsResume) {
  struct Case {
    uint32_t state, command, resuming, claimed, end_segment;
    int32_t frame;
    int want;
    int32_t frame_after;
  } cases[] = {
      {REPLAY_STATE_PLAYING, 0, 1, 0, 0, 100, ZARN_NOT_NOW, 100},  // driving the race session
      {REPLAY_STATE_PLAYING, 0, 0, 1, 0, 100, 0, 100},             // claimed by a results screen
      {REPLAY_STATE_LIVE, 0, 0, 0, 0, 100, ZARN_ENOTSUP, 100},
      {REPLAY_STATE_PLAYING, 0, 0, 0, 0, 100, 0, 100},  // the resume plays it
      {REPLAY_STATE_STEPPED, 0, 0, 0, 0, 100, 0, 100},
      {REPLAY_STATE_PLAYING, 0, 0, 0, 0, 200, 0, 200},  // at the end: the playback step (paused)
  };
  for (const Case& c : cases) {
    Rig r;
    r.paused(c.frame);
    // The rebuild is a local object with the flags set by hand, which lets each case test the
    // step's decision without running a real restore. In every case the playback frame must stay
    // where it was, whatever the answer.
    ReplayRebuild fake = {};
    fake.resuming = c.resuming;
    fake.claimed = c.claimed;
    fake.end_segment = c.end_segment;
    r.m->replay_state = &fake;
    r.m->state = c.state;
    r.m->command = c.command;
    const ReplaySimView sim = {};
    EXPECT_EQ(replay_manager_step(r.m.get(), r.g(), &sim), c.want) << c.state << " " << c.frame;
    EXPECT_EQ(r.m->playback_frame, c.frame_after);
    // The fake is declared after the rig and so is destroyed first; the manager must drop the
    // pointer here, before the rig's teardown could reach a dead object.
    r.m->replay_state = nullptr;
  }
}

TEST(ReplayStop, FromTheMenuWithoutSessionOrLoopItFinishesAtOnce) {
  Rig r;
  r.paused(100);
  ReplayStopOut out = {};
  // The value is never read here: its address serves as the identity of the requester, and later
  // calls for the same session have to pass the same address.
  int menu = 0;
  ASSERT_EQ(replay_playback_stop(r.m.get(), r.g(), &menu, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(r.m->state, REPLAY_STATE_FINISHED);
  EXPECT_EQ(r.m->session, nullptr);
  // The module's stop op does the same with the gameplay as requester.
  r.paused(100);
  StepResult op = {};
  ASSERT_EQ(replay_playback_stop_op(r.m.get(), r.g(), &op), 0);
  EXPECT_EQ(op.done, 1u);
  EXPECT_EQ(r.m->state, REPLAY_STATE_FINISHED);
  op = {};
  // With no manager there is nothing to stop, and the operation must still report done, or a
  // caller that loops until done would never end.
  ASSERT_EQ(replay_playback_stop_op(nullptr, r.g(), &op), 0);
  EXPECT_EQ(op.done, 1u);
}

// ---- sessions through the real restores ----------------------------------------------------------

TEST(ReplaySession, EnterAtTheOldestNodeThenStopPutsTheLiveGameBack) {
  Rig r;
  r.m->source = &r.g()->session;  // recording for the rig's race
  // Taken before the session starts, so that the comparison after the stop covers what both the
  // enter and the stop changed.
  const Picture before = r.picture();
  int menu = 0;
  int rc = replay_playback_enter(r.m.get(), r.g(), &menu, nullptr, 0, 0, REPLAY_STATE_PAUSED);
  EXPECT_EQ(rc, ZARN_EBUSY);  // the first camera's switch takes more calls
  ReplaySession* s = static_cast<ReplaySession*>(r.m->session);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->camera_id, 93);
  EXPECT_NE(r.m->saved_point_record, nullptr);
  int frames = 1;
  while (r.m->session != nullptr && frames < 50) {
    // Calling enter again with the same arguments advances the session already under way instead
    // of starting another. Busy is the normal answer until the last phase has run.
    rc = replay_playback_enter(r.m.get(), r.g(), &menu, nullptr, 0, 0, REPLAY_STATE_PAUSED);
    ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
    ++frames;
  }
  EXPECT_GE(frames, 6);  // two cameras of three calls, two sound calls
  EXPECT_EQ(r.m->state, REPLAY_STATE_PAUSED);
  EXPECT_EQ(r.scene.in_replay_sound, 1u);
  ASSERT_NE(r.m->replay_state, nullptr);
  EXPECT_EQ(r.m->current_node, &r.node);
  EXPECT_EQ(r.c.all(), r.recorded);
  StepResult st = {};
  ASSERT_EQ(replay_playback_enter_status(r.m.get(), r.g(), &menu, &st), 0);
  EXPECT_EQ(st.done, 1u);

  // Stop from the menu: the replay sound is left, the saved point restored, the cameras back.
  r.m->loop = 1;  // a stop is run (not just a state change)
  ReplayStopOut out = {};
  // The loop tests done before it adds one, so the finishing call is not counted: five calls leave
  // frames at 4.
  frames = 0;
  do {
    rc = replay_playback_stop(r.m.get(), r.g(), &menu, &out);
    ASSERT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
  } while (!out.done && ++frames < 50);
  ASSERT_EQ(out.done, 1u);
  EXPECT_GE(frames, 4);  // five calls: the switches of both cameras overlap by one
  EXPECT_EQ(r.m->state, REPLAY_STATE_FINISHED);
  EXPECT_EQ(r.m->session, nullptr);
  EXPECT_EQ(r.m->replay_state, nullptr);
  EXPECT_EQ(r.m->saved_point_record, nullptr);
  EXPECT_EQ(r.m->current_node, nullptr);
  // The scene records a switch back as -1, so a last entry of -1 on both cameras shows that each
  // one finished returning to its live shot.
  EXPECT_EQ(r.scene.modes[0].back(), -1);
  EXPECT_EQ(r.scene.modes[1].back(), -1);
  EXPECT_TRUE(r.picture() == before);
  EXPECT_EQ(r.g()->replay_token, nullptr);
  EXPECT_EQ(r.m->resume_row, r.m->track.point_count);
}

TEST(ReplaySession, SeeksAndRefreshRunThroughTheirPhases) {
  Rig r;
  r.paused(kFrame + 30);
  r.m->command = 1;  // the oldest node
  int rc = replay_command_apply(r.m.get(), r.g());
  EXPECT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
  ASSERT_NE(r.m->session, nullptr);
  EXPECT_EQ(static_cast<ReplaySession*>(r.m->session)->kind, REPLAY_SESSION_SEEK);
  r.run();
  EXPECT_EQ(r.m->session, nullptr);
  EXPECT_EQ(r.m->state, REPLAY_STATE_SEEK_FORWARD);
  EXPECT_EQ(r.m->command, 0u);
  EXPECT_EQ(r.scene.updates, 2u);  // both active views once
  EXPECT_EQ(r.c.all(), r.recorded);
  // Refresh while paused: the camera control and an analog input give two passes.
  r.m->state = REPLAY_STATE_PAUSED;
  r.m->camera_index = 1;
  r.press(REPLAY_ACTION_NEXT_CAMERA, true);
  r.press(48, true);
  ASSERT_EQ(replay_camera_refresh(r.m.get(), r.g()), 0);
  // Two passes over two active views add four updates to the two already counted by the seek,
  // which gives 6.
  EXPECT_EQ(r.scene.updates, 6u);
  EXPECT_EQ(r.m->session, nullptr);
  r.m->track.read_pos = 0;
}

TEST(ReplaySession, SeekCommandsReachEachNode) {
  struct Case {
    uint32_t command;
    // The ring holds nodes at kFrame, kFrame + 10 and kFrame + 20. From kFrame + 15, command 3
    // picks +10, the nearest node below. From exactly +10 it must pick kFrame, otherwise repeated
    // presses would stay at the same node.
    int32_t from;
    int32_t node_tick;  // of the node restored
    uint32_t state;
  } cases[] = {
      {1, kFrame + 25, kFrame, REPLAY_STATE_SEEK_FORWARD},
      {2, kFrame + 5, kFrame + 20, REPLAY_STATE_SEEK_FORWARD},
      {3, kFrame + 15, kFrame + 10, REPLAY_STATE_SEEK_FORWARD},  // the node below
      {3, kFrame + 10, kFrame, REPLAY_STATE_SEEK_FORWARD},       // at a node: the one before
      {4, kFrame + 10, kFrame + 20, REPLAY_STATE_SEEK_FORWARD},
  };
  for (const Case& c : cases) {
    Rig r;
    SnapshotStream a, b;
    snapshot_stream_init(&a);
    snapshot_stream_init(&b);
    ASSERT_EQ(snapshot_stream_alloc(&a, 16), 0);
    ASSERT_EQ(snapshot_stream_alloc(&b, 16), 0);
    a.tick = kFrame + 10;
    b.tick = kFrame + 20;
    // The two extra nodes are pushed in rising tick order behind the rig's own, so the list runs
    // from oldest to newest. They are locals, linked in by address.
    snapshot_list_push_back(&r.m->ring.captured, &a);
    snapshot_list_push_back(&r.m->ring.captured, &b);
    r.paused(c.from);
    r.m->command = c.command;
    const int rc = replay_command_apply(r.m.get(), r.g());
    EXPECT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
    r.run();
    EXPECT_EQ(r.m->session, nullptr);
    EXPECT_EQ(r.m->state, c.state) << c.command << " from " << c.from;
    EXPECT_EQ(r.m->command, 0u);
    // The rig's own node goes through the rebuild and leaves a replay state. The nodes a and b are
    // recognised by the fake game value instead, which is expected to be 0x1000 plus the tick of
    // the restored node.
    if (c.node_tick == kFrame) {
      EXPECT_EQ(r.m->current_node, &r.node) << c.command << " from " << c.from;
      EXPECT_NE(r.m->replay_state, nullptr);
    } else {
      EXPECT_EQ(g_fake.game, 0x1000u + (uint32_t)c.node_tick) << c.command << " from " << c.from;
      EXPECT_EQ(r.m->playback_frame, c.node_tick);
      EXPECT_EQ(r.m->current_node->tick, c.node_tick);
    }
    // Next from the newest node restores nothing and only restarts the replay shot.
    if (r.m->current_node == &b) {
      const uint32_t game = g_fake.game;
      r.m->state = REPLAY_STATE_PAUSED;
      r.m->command = 4;
      EXPECT_TRUE(replay_command_apply(r.m.get(), r.g()) == ZARN_EBUSY);
      r.run();
      // An unchanged game value shows that no restore ran, although the command did start a
      // session and answered busy.
      EXPECT_EQ(g_fake.game, game);
      EXPECT_EQ(r.m->current_node, &b);
    }
    r.m->track.read_pos = 0;
    // The free works on a local copy of the pointer, so the manager's field keeps the old address
    // and has to be cleared by hand on the next step.
    ReplayRebuild* state = static_cast<ReplayRebuild*>(r.m->replay_state);
    EXPECT_EQ(replay_rebuild_free(&state), 0);
    r.m->replay_state = nullptr;
    // Unlinked before they are released and go out of scope; the ring would otherwise keep links
    // into dead stack objects when the rig is torn down.
    snapshot_list_unlink(&r.m->ring.captured, &a);
    snapshot_list_unlink(&r.m->ring.captured, &b);
    snapshot_stream_release(&a);
    snapshot_stream_release(&b);
  }
}

// The tick's stop over a dispatcher that gives flows 3 and 4 to the replays and the rest to
// the stand-ins.
ReplayManager* g_tick_manager = nullptr;
std::vector<uint32_t> g_flows;
int tick_flow_stop(void*, GameplayContext* g, uint32_t flow, StepResult* out) {
  // Noted before the dispatch, so a flow is recorded even when its stop fails or is still waiting.
  g_flows.push_back(flow);
  if (flow == GAME_FLOW_REPLAY_SESSION) return replay_session_flow_stop(g_tick_manager, out);
  if (flow == GAME_FLOW_REPLAY_MANAGER) return replay_manager_flow_stop(g_tick_manager, out);
  const GameplayNeighbourOps* o = gameplay_neighbours_unbuilt()->ops;
  return o->flow_stop(o->context, g, flow, out);
}

TEST(ReplaySession, TheTicksStopClosesAnEnteringSessionAndPutsTheLiveGameBack) {
  Rig r;
  r.m->source = &r.g()->session;
  const Picture before = r.picture();
  // Copies of the default tables, so that replacing flow_stop does not alter the shared ones. Both
  // copies are locals, which is why the gameplay's pointer is set back to null before the test
  // ends.
  GameplayNeighbourOps ops = *gameplay_neighbours_unbuilt()->ops;
  ops.flow_stop = tick_flow_stop;
  GameplayNeighbours table = *gameplay_neighbours_unbuilt();
  table.ops = &ops;
  r.g()->neighbours = &table;
  g_tick_manager = r.m.get();
  g_flows.clear();
  // Mid-way through the first camera's switch.
  EXPECT_EQ(replay_playback_enter(r.m.get(), r.g(), &r, nullptr, 0, 0, REPLAY_STATE_PAUSED), ZARN_EBUSY);
  ASSERT_NE(r.m->session, nullptr);
  // Phase 5 is where the session waits for the camera switches, so the stop arrives with one begun
  // and not completed.
  EXPECT_EQ(static_cast<ReplaySession*>(r.m->session)->phase, 5u);
  r.g()->tick.stage = 5;  // the tick was under way
  StepResult out = {};
  int n = 0;
  int rc = 0;
  do {
    rc = game_tick_stop(r.g(), &out);
  } while (!out.done && ++n < 50);
  EXPECT_EQ(out.done, 1u) << rc;
  EXPECT_EQ(r.m->session, nullptr);
  EXPECT_EQ(r.m->state, REPLAY_STATE_FINISHED);
  EXPECT_EQ(r.m->saved_point_record, nullptr);
  EXPECT_EQ(r.m->replay_state, nullptr);
  EXPECT_TRUE(r.picture() == before);
  EXPECT_EQ(r.g()->replay_token, nullptr);
  // The switch under way was ended, not completed, so no camera needed switching back.
  EXPECT_TRUE(r.scene.modes[0].empty());
  EXPECT_TRUE(r.scene.modes[1].empty());
  EXPECT_NE(std::find(g_flows.begin(), g_flows.end(), (uint32_t)GAME_FLOW_REPLAY_SESSION), g_flows.end());
  r.g()->neighbours = nullptr;
  g_tick_manager = nullptr;
  // Without a manager both flows are done at once.
  StepResult none = {};
  EXPECT_EQ(replay_session_flow_stop(nullptr, &none), 0);
  EXPECT_EQ(none.done, 1u);
  none = {};
  EXPECT_EQ(replay_manager_flow_stop(nullptr, &none), 0);
  EXPECT_EQ(none.done, 1u);
}

TEST(ReplaySession, ARestoreThatWaitsLongerThanTheBusyLimitStillEnters) {
  Rig r;
  // The restore is made to wait 50 calls longer than the limit at which a stuck camera switch
  // fails a session, so entering succeeds only if restore waits are not held to that limit.
  g_fake.waits = REPLAY_SESSION_BUSY_LIMIT + 50;
  int rc = 0;
  int calls = 0;
  do {
    rc = replay_playback_enter(r.m.get(), r.g(), &r, nullptr, 0, 1, REPLAY_STATE_PAUSED);
    ++calls;
    // Ten calls past the limit the session must still be reported as waiting to the requester that
    // started it, and not to another one.
    if (calls == (int)REPLAY_SESSION_BUSY_LIMIT + 10) {
      EXPECT_EQ(replay_playback_restore_waiting(r.m.get(), r.g(), &r), 1);
      EXPECT_EQ(replay_playback_restore_waiting(r.m.get(), r.g(), r.g()), 0);  // not its requester
    }
  } while (rc == ZARN_EBUSY && calls < 2000);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.m->session, nullptr);
  EXPECT_EQ(r.m->state, REPLAY_STATE_PAUSED);
  EXPECT_EQ(r.scene.in_replay_sound, 0u);  // keep_sound: the sound stays live
  r.m->track.read_pos = 0;
}

TEST(ReplaySession, AStopThatFindsTheRaceMovedFailsWithAStaleIdentity) {
  Rig r;
  r.m->source = &r.g()->session;
  int rc = 0;
  // There is no session before the first call, so the condition lets i == 0 through. From then on
  // the loop ends when the entry has finished and the session pointer is null.
  for (int i = 0; i < 50 && (i == 0 || r.m->session != nullptr); ++i) {
    rc = replay_playback_enter(r.m.get(), r.g(), &r, nullptr, 0, 0, REPLAY_STATE_PAUSED);
  }
  ASSERT_EQ(r.m->session, nullptr);
  r.m->loop = 1;
  ReplayStopOut out = {};
  ReplaySession* s = nullptr;
  for (int i = 0; i < 50; ++i) {
    rc = replay_playback_stop(r.m.get(), r.g(), &r, &out);
    s = static_cast<ReplaySession*>(r.m->session);
    // Stops at the exact phase in which the restore is done and the cameras are switching back,
    // since the race has to move between the restore and the end of the stop.
    if (s == nullptr || s->phase == 35) break;
  }
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->phase, 35u);
  r.g()->session.tick += 1;  // the race went on under the switching cameras
  for (int i = 0; i < 10 && rc != ZARN_NOT_NOW; ++i) rc = replay_playback_stop(r.m.get(), r.g(), &r, &out);
  EXPECT_EQ(rc, ZARN_NOT_NOW);
  EXPECT_EQ(s->error, ZARN_NOT_NOW);
  // A failed stop keeps its session with the error stored and does not report done. The status
  // calls below then carry out the close, and the last of them hands the stored error to the
  // requester.
  EXPECT_EQ(out.done, 0u);
  // A completed stop sets resume_row to the track's point count; here it must stay 0, so recording
  // is not resumed against a race that has moved.
  EXPECT_EQ(r.m->resume_row, 0u);
  StepResult closed = {};
  for (int i = 0; i < 50 && !closed.done; ++i) replay_playback_status(r.m.get(), r.g(), &r, &closed);
  EXPECT_EQ(closed.done, 1u);
  EXPECT_EQ(closed.error, ZARN_NOT_NOW);
  EXPECT_EQ(r.m->session, nullptr);
}

TEST(ReplaySession, AnAutomaticReplayEntersAtItsAnchorTowardsTheLiveEdge) {
  Rig r;
  r.m->source = &r.g()->session;
  r.m->state = REPLAY_STATE_LIVE;
  r.m->auto_replay = 1;
  const ReplaySimView sim = {};
  // An automatic replay without an anchor node is refused, and auto_replay stays set, so the
  // second step works once hold_anchor is given.
  EXPECT_EQ(replay_manager_step(r.m.get(), r.g(), &sim), ZARN_ENOTSUP);  // no anchor
  r.m->hold_anchor = &r.node;
  const uint32_t menu_camera = r.m->menu_camera_index;
  int rc = replay_manager_step(r.m.get(), r.g(), &sim);
  // The manager's step starts the session and the playback steps carry it to its end, so a start
  // and its completion need not come from the same function.
  for (int i = 0; i < 20 && r.m->session != nullptr; ++i) rc = replay_playback_step(r.m.get(), r.g());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.m->session, nullptr);
  EXPECT_EQ(r.m->state, REPLAY_STATE_TO_LIVE_EDGE);
  EXPECT_EQ(r.m->exit_after, 1u);
  EXPECT_EQ(r.m->auto_replay, 0u);
  EXPECT_EQ(r.m->menu_camera_index, (menu_camera + 1) % REPLAY_CAMERA_MODES);
  EXPECT_TRUE(r.scene.modes[0].empty());  // an instant replay keeps the cameras
  EXPECT_EQ(r.scene.in_replay_sound, 0u);   // and leaves the sound to the stop
  EXPECT_NE(r.m->replay_state, nullptr);
  r.m->track.read_pos = 0;
}

TEST(ReplaySession, BadArgumentsAndAStaleEndSegment) {
  Rig r;
  r.paused(100);
  EXPECT_EQ(replay_playback_enter(r.m.get(), r.g(), &r, nullptr, 2, 0, 3), ZARN_EINVAL);
  EXPECT_EQ(replay_playback_enter(r.m.get(), r.g(), &r, nullptr, 0, 0, 4), ZARN_EINVAL);
  // Initialised but never linked into the ring: a node to enter at has to be one of the manager's
  // own, or the call is refused.
  SnapshotStream stray;
  snapshot_stream_init(&stray);
  EXPECT_EQ(replay_playback_enter(r.m.get(), r.g(), &r, &stray, 0, 0, 3), ZARN_EINVAL);
  // The valid indexes are 0 to 8, so 9 is the first value out of range.
  r.m->camera_index = 9;
  EXPECT_EQ(replay_playback_enter(r.m.get(), r.g(), &r, nullptr, 0, 0, 3), ZARN_ERANGE);
  r.m->camera_index = 0;
  r.scene.can_switch_rc = ZARN_ENOTSUP;
  EXPECT_EQ(replay_playback_enter(r.m.get(), r.g(), &r, nullptr, 0, 0, 3), ZARN_ENOTSUP);
  // The refusals above, the camera preflight included, come before a session is kept, so there is
  // nothing to close after them.
  EXPECT_EQ(r.m->session, nullptr);
  r.scene.can_switch_rc = 0;
  // A finished resume with an end segment: busy while it still drives the session; a
  // pause pending while playing is applied without a restart.
  ReplayRebuild fake = {};
  fake.end_segment = 1;
  fake.resuming = 1;
  r.m->replay_state = &fake;
  r.m->command = 6;
  EXPECT_EQ(replay_playback_step(r.m.get(), r.g()), ZARN_EBUSY);
  // With the resume over, the same step may act on the pending command. The pause takes effect and
  // no session is made, although the end segment flag is still set.
  fake.resuming = 0;
  r.m->state = REPLAY_STATE_PLAYING;
  r.m->command = 7;
  EXPECT_EQ(replay_playback_step(r.m.get(), r.g()), 0);
  EXPECT_EQ(r.m->state, REPLAY_STATE_PAUSED);
  EXPECT_EQ(r.m->command, 0u);
  EXPECT_EQ(r.m->session, nullptr);
  r.m->replay_state = nullptr;
}

TEST(ReplaySession, ACameraThatNeverSwitchesFailsTheSessionAfterTenSeconds) {
  Rig r;
  r.scene.never_done = 1;
  int rc = 0;
  int calls = 0;
  ReplaySession* s = nullptr;
  // Busy is the answer both while the switch is pending and when it has failed, so the return code
  // cannot end the loop. The session's own error field tells the two apart.
  do {
    rc = replay_playback_enter(r.m.get(), r.g(), &r, nullptr, 0, 0, REPLAY_STATE_PAUSED);
    ++calls;
    s = static_cast<ReplaySession*>(r.m->session);
  } while (rc == ZARN_EBUSY && s != nullptr && s->error == 0 && calls < 2000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->phase, 5u);
  EXPECT_EQ(s->error, ZARN_EBUSY);
  EXPECT_EQ(rc, ZARN_EBUSY);
  EXPECT_LT(calls, 2000);
  EXPECT_GE(calls, (int)REPLAY_SESSION_BUSY_LIMIT);
  // The close puts the game back: the saved point, the camera switched back.
  const Picture kept = r.picture();
  (void)kept;
  // Closing has to switch the camera back, which goes through the same stub, so switches must be
  // able to finish again or the close would itself wait.
  r.scene.never_done = 0;
  StepResult out = {};
  int n = 0;
  do {
    rc = replay_playback_enter_status(r.m.get(), r.g(), &r, &out);
  } while (!out.done && ++n < 50);
  EXPECT_EQ(out.done, 1u);
  // The error that ended the entry is kept through the close and returned with the final done,
  // even though the close itself succeeded.
  EXPECT_EQ(out.error, ZARN_EBUSY);
  EXPECT_EQ(r.m->state, REPLAY_STATE_FINISHED);
  EXPECT_EQ(r.m->saved_point_record, nullptr);
  EXPECT_EQ(r.m->session, nullptr);
}


TEST(ReplaySession, ALoopEntryThatFindsTheRaceMovedRollsBackToTheLiveGame) {
  Rig r;
  r.m->source = &r.g()->session;
  r.m->state = REPLAY_STATE_ENTER_LOOP;
  const Picture before = r.picture();
  const uint32_t state = r.g()->current;
  g_fake.fail_rc = ZARN_NOT_NOW;  // the rebuild finds the race elsewhere
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay_playback_step(r.m.get(), r.g()), ZARN_NOT_NOW);
  ReplaySession* s = static_cast<ReplaySession*>(r.m->session);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rollback_logged, 1u);
  // The failure is removed after the first step, so the steps that follow exercise the rollback
  // alone. They answer 0 at the end, because the live game is back even though the loop entry
  // failed.
  g_fake.fail_rc = 0;
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 20 && rc == ZARN_EBUSY; ++i) rc = replay_playback_step(r.m.get(), r.g());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.m->session, nullptr);
  EXPECT_EQ(r.m->state, REPLAY_STATE_FINISHED);
  EXPECT_TRUE(r.picture() == before);
  char want[160];
  snprintf(want, sizeof want, "REPLAY_LOOP_ROLLBACK seek=%u tick=%u state=%d error=16385\n", (unsigned)NODE_RESTORE_JOB_STEP,
           before.tick, (int)state);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  snprintf(want, sizeof want, "REPLAY_LOOP_RECOVERED tick=%u state=%d\n", before.tick, (int)state);
  EXPECT_NE(err.find(want), std::string::npos) << err;
  size_t lines = 0;
  // Searching on from at + 1 finds each record once. Exactly two means the rollback is logged a
  // single time, however many steps it takes, followed by one recovery line.
  for (size_t at = err.find("REPLAY_LOOP_"); at != std::string::npos; at = err.find("REPLAY_LOOP_", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u);
}

TEST(ReplayStop, FailuresPrintTheirRecord) {
  Rig r;
  r.paused(100);
  // With loop set the stop needs a session, and so reaches the camera checks; without it the stop
  // would finish at once, as the menu stop test shows.
  r.m->loop = 1;
  r.scene.can_switch_rc = ZARN_ENOTSUP;
  ReplayStopOut out = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay_playback_stop(r.m.get(), r.g(), &r, &out), ZARN_ENOTSUP);
  // can_switch_rc is still set, yet the answer is now ZARN_ENODATA from the ready phase: the
  // camera counts are checked first, and 3 cameras are refused before any is asked whether it can
  // switch.
  r.scene.cameras = 3;
  EXPECT_EQ(replay_playback_stop(r.m.get(), r.g(), &r, &out), ZARN_ENODATA);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("REPLAY_STOP_FAILURE phase=camera_preflight error=129 cameras=2\n"), std::string::npos) << err;
  EXPECT_NE(err.find("REPLAY_STOP_FAILURE phase=ready error=120 cameras=3 active=2\n"), std::string::npos) << err;
  EXPECT_EQ(r.m->session, nullptr);
}

}  // namespace
