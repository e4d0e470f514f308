// The module snapshot over a gameplay whose game module, slot job, avalanche system and
// focus set are real and whose other owners' parts are doubles writing the sizes those
// parts have: the preconditions in their order, the stage order and the split point of the
// state form, the module and focus stages, the failure record, and the format-1 copy.
#include "replay/module_snapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/slot_job.h"
#include "game/avalanche/avalanche.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/record/rider_record.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "replay/replay_streams.h"
#include "replay/replay_token.h"
#include "replay/snapshot_stream.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/crowd3d.h"
#include "files/saves/save_neighbours.h"

namespace {

// Each double part writes its size of bytes, a recognisable fill, or fails when asked.
struct Parts {
  // -1 matches no stage, so by default every double writes its bytes.
  int fail_stage = -1;
  int fail_code = 0;
  uint8_t fill = 0;
  std::vector<uint32_t> order;
};
// The part functions are plain function pointers and ignore their first argument, so they reach
// their settings through this pointer. Each Rig sets it and clears it at the end, which allows one
// live Rig at a time.
Parts* g_parts = nullptr;

int part(uint32_t stage, uint32_t size, SnapshotStream* s) {
  // The stage is noted before the failure test, so a failing stage is the last entry in the order.
  g_parts->order.push_back(stage);
  if ((int)stage == g_parts->fail_stage) return g_parts->fail_code;
  // The fill depends on the stage, so neighbouring parts differ in the stream and a swapped order
  // would change the bytes.
  std::vector<uint8_t> bytes(size, (uint8_t)(g_parts->fill + stage));
  return snapshot_stream_write(s, bytes.data(), size);
}

// The doubles cover the parts of other owners. The module, avalanche and focus stages have no
// entry here; they run for real and do not appear in the recorded order.
ModuleSnapshotParts double_parts() {
  ModuleSnapshotParts t = {};
  t.process = [](void*, GameplayContext*, SnapshotStream* s) { return part(MODULE_STAGE_PROCESS, 32, s); };
  t.services = [](void*, GameplayContext*, SnapshotStream* s) { return part(MODULE_STAGE_SERVICES, 4, s); };
  t.players = [](void*, GameplayContext*, SnapshotStream* s) { return part(MODULE_STAGE_PLAYERS, 36, s); };
  t.wscript = [](void*, GameplayContext*, SnapshotStream* s) { return part(MODULE_STAGE_WSCRIPT, 20, s); };
  t.crowd2d = [](void*, GameplayContext*, SnapshotStream* s) { return part(MODULE_STAGE_CROWD2D, 512, s); };
  t.crowd3d = [](void*, GameplayContext*, SnapshotStream* s) { return part(MODULE_STAGE_CROWD3D, 5 * 12, s); };
  t.effect_groups = [](void*, GameplayContext*, SnapshotStream* s) {
    return part(MODULE_STAGE_EFFECT_GROUPS, 4 * 8, s);
  };
  t.bucket1 = [](void*, GameplayContext*, SnapshotStream* s) { return part(MODULE_STAGE_BUCKET1, 24, s); };
  t.bucket8 = [](void*, GameplayContext*, SnapshotStream* s) { return part(MODULE_STAGE_BUCKET8, 8, s); };
  return t;
}

struct Stream {
  SnapshotStream s;
  explicit Stream(uint32_t size = 65536, uint32_t format = SNAPSHOT_FORMAT_CURRENT) {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
    // Set after the allocation, so a legacy stream is allocated under the format that init gave
    // it. The destructor likewise returns to the current format before the release.
    s.format = format;
  }
  ~Stream() {
    s.format = SNAPSHOT_FORMAT_CURRENT;
    snapshot_stream_release(&s);
  }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.data, s.data + s.used); }
};

// Module stage size with every slot empty.
constexpr uint32_t kModuleStage = MODULE_SLOT_RECORDS * MODULE_SLOT_RECORD_SIZE + MODULE_RECORD_SIZE;

// A gameplay that passes the preconditions of a capture. Three process-wide tables and g_parts are
// swapped in the constructor and put back in the destructor, so a Rig must not be copied or
// overlap another. Cases break one condition each from this state.
struct Rig {
  Parts parts;
  ModuleSnapshotParts table = double_parts();
  const ModuleSnapshotParts* before = nullptr;
  ActorRecordStreamOps streams = {};
  const ActorRecordStreamOps* streams_before = nullptr;
  ControllerNeighbourOps controller = {};
  const ControllerNeighbourOps* controller_before = nullptr;
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  ModuleLinks links = {};
  GameDataService data = {};
  NativeActor* actor = nullptr;
  HostContext host = {};
  SlotJob job = {};
  // Only an address: the slot job needs a non-null draw_record to pass the module stage, as the
  // case that clears it shows.
  const WorldConstants* constants = reinterpret_cast<const WorldConstants*>(&job);
  FocusObjectSet set = {};
  WorldObject* objects[3] = {};
  uint32_t handles[3] = {0x101, 0x202, 0x303};
  // Distinct non-null addresses for owners whose parts are doubles. A test that calls the real
  // writers must replace or clear them first, because those would read an int as a crowd.
  int dummy[8] = {};

  Rig() {
    g_parts = &parts;
    before = module_snapshot_parts_install(&table);
    streams = *actor_record_stream_ops_unbuilt();
    replay_streams_fill_actor_records(&streams);
    streams_before = actor_record_stream_ops_install(&streams);
    controller = *controller_neighbours_unbuilt();
    replay_streams_fill_controller(&controller);
    controller_before = controller_neighbours_install(&controller);
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error)) << error;
    // The host context is built on an actor created here, on the thread that runs the test.
    // Without a host the write answers ZARN_EPERM.
    host_context_init(&host, actor);
    EXPECT_EQ(gameplay_context_setup(g), 0);
    module->host = &host;
    module->links = &links;
    links.services.game_data = &data;
    ((AvalancheSystem*)(void*)module->avalanche)->initialised = 1;
    g->module = module.get();
    g->world_holder_link = &dummy[0];
    g->session_link = &g->session;
    g->course = &dummy[1];
    g->crowd2d = &dummy[2];
    g->crowd3d = &dummy[3];
    g->effect_groups = &dummy[4];
    g->snapshot_words.script_state = &dummy[5];
    g->snapshot_words.focus_objects = &set;
    job.context = g;
    job.module = module.get();
    job.draw_record = &constants;
    job.pending_slot = -1;
    job.release_slot = -1;
    g->slot_job = &job;
    // Ties the object set to this session's focus record; a set that names another record is
    // refused with ZARN_EINVAL.
    set.record = &g->session.focus;
    set.objects = objects;
    set.handles = handles;
  }
  ~Rig() {
    module_snapshot_parts_install(before);
    actor_record_stream_ops_install(streams_before);
    controller_neighbours_install(controller_before);
    int error = 0;
    native_actor_destroy(&actor, &error);
    free(g);
    g_parts = nullptr;
  }
  // Sets the object count in both the set and the record, since a record that counts more objects
  // than the set is refused. n may be at most 3, the size of the arrays.
  void focus_objects(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) objects[i] = reinterpret_cast<WorldObject*>(&dummy[6]);
    set.count = n;
    g->session.focus.object_count = n;
  }
};

// Runs one capture and returns what it printed to stderr, with the result code in rc. An empty
// string means that the snapshot reported no failure.
std::string captured_failure(Rig& rig, SnapshotStream* s, int* rc) {
  testing::internal::CaptureStderr();
  *rc = module_snapshot_capture(rig.g, s);
  return testing::internal::GetCapturedStderr();
}

TEST(ModuleSnapshot, FullFormRunsTheStagesInOrderAndRepeatsByteForByte) {
  Rig rig;
  rig.focus_objects(2);
  Stream s;
  ASSERT_EQ(module_snapshot_capture(rig.g, &s.s), 0);
  const std::vector<uint32_t> want = {MODULE_STAGE_PROCESS, MODULE_STAGE_SERVICES, MODULE_STAGE_PLAYERS,
                                      MODULE_STAGE_WSCRIPT, MODULE_STAGE_CROWD2D,  MODULE_STAGE_CROWD3D,
                                      MODULE_STAGE_EFFECT_GROUPS, MODULE_STAGE_BUCKET1, MODULE_STAGE_BUCKET8};
  // 16 bytes: the index, the object count and two handles. The entry count is not written in this
  // content, so with no entries the object count follows the index directly.
  EXPECT_EQ(rig.parts.order, want);
  // process, services, module, players, avalanche, wscript, crowds, groups, buckets, focus
  const uint32_t focus = 4 + 4 + 2 * 4;
  // The sum follows the stream's order and places the real stages among the doubles: the module
  // stage after services, the avalanche after players, the focus last. No slot has handles, so
  // kModuleStage is exact.
  ASSERT_EQ(s.s.used, 32u + 4 + kModuleStage + 36 + AVALANCHE_REPLAY_BYTES + 20 + 512 + 60 + 32 + 24 + 8 + focus);
  // The module record follows the process and services parts and the 15 slot records.
  const uint8_t* record = s.s.data + 36 + MODULE_SLOT_RECORDS * MODULE_SLOT_RECORD_SIZE;
  EXPECT_EQ(load_le32(record + 16), rig.g->successor[1].kind);
  EXPECT_EQ(load_le32(record + 22), 4u);    // the flow phase's initial value
  EXPECT_EQ(load_le32(record + 114), 23u);  // the game-state-14 word's
  EXPECT_EQ(load_le32(record + 118), 10u);
  // The avalanche bytes: every run slot empty.
  const uint8_t* avalanche = record + MODULE_RECORD_SIZE + 36;
  EXPECT_EQ(load_le32(avalanche), 0xFFFFFFFFu);
  // The focus record ends the stream: index, count, the handles.
  const uint8_t* tail = s.s.data + s.s.used - focus;
  EXPECT_EQ(load_le32(tail + 4), 2u);
  EXPECT_EQ(load_le32(tail + 12), 0x202u);

  // The rewind stage empties the stream first, so a second capture is the same bytes.
  const std::vector<uint8_t> first = s.bytes();
  ASSERT_EQ(module_snapshot_capture(rig.g, &s.s), 0);
  EXPECT_EQ(s.bytes(), first);
  // A changed flow word shows.
  rig.g->snapshot_words.flow.ui_flow_count = 9;
  ASSERT_EQ(module_snapshot_capture(rig.g, &s.s), 0);
  EXPECT_NE(s.bytes(), first);
}

TEST(ModuleSnapshot, StateFormSkipsTheActorsAndReportsTheSplitLength) {
  Rig rig;
  Stream s;
  GameplaySnapshotWords& w = rig.g->snapshot_words;
  uint32_t length = 0;
  // Not the claimed stream: nothing is written.
  EXPECT_EQ(module_snapshot_write_state(rig.g, &s.s, &length), ZARN_EBUSY);
  EXPECT_EQ(s.s.used, 0u);
  EXPECT_EQ(module_snapshot_write_state(rig.g, &s.s, nullptr), ZARN_EINVAL);
  // The state form wants its conditions one after another: the claimed stream, both packets bound
  // and ready, then the session step. The call below still answers busy because only the step is
  // missing.
  w.state_stream = &s.s;
  w.session_packet = w.world_packet = &w.packet;
  w.packet.ready[0] = w.packet.ready[1] = 1;
  EXPECT_EQ(module_snapshot_write_state(rig.g, &s.s, &length), ZARN_EBUSY);  // the step is not ready
  w.session_step_ready = 1;
  const uint8_t lead[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(snapshot_stream_write(&s.s, lead, sizeof lead), 0);  // the ZARNST01 record's head
  ASSERT_EQ(module_snapshot_write_state(rig.g, &s.s, &length), 0);
  // The length is counted from the start of the stream, lead included, and ends after the effect
  // groups. The two buckets, 24 and 8 bytes in the full form, are absent.
  EXPECT_EQ(length, 5u + 32 + 4 + kModuleStage + 36 + AVALANCHE_REPLAY_BYTES + 20 + 512 + 60 + 32);
  // An empty focus record is written behind the split point, so the stream is longer than the
  // reported length.
  EXPECT_EQ(s.s.used, length + MODULE_FOCUS_EMPTY_SIZE);
  EXPECT_EQ(rig.parts.order.back(), (uint32_t)MODULE_STAGE_EFFECT_GROUPS);
  EXPECT_EQ(s.s.data[0], 1);  // the state form appends
}

TEST(ModuleSnapshot, PreconditionsRefuseBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    void (*set)(Rig&, SnapshotStream*);
    bool with_length;
    int rc;
  };
  const Case cases[] = {
      {"content 1", [](Rig&, SnapshotStream* s) { s->content = SNAPSHOT_CONTENT_STATE; }, false, ZARN_EINVAL},
      {"content 2", [](Rig&, SnapshotStream* s) { s->content = SNAPSHOT_CONTENT_REBUILT; }, false, ZARN_EINVAL},
      {"format 1 before the form",
       [](Rig&, SnapshotStream* s) {
         // Content 3 with a length is busy under the current format, as the next case shows.
         // Getting ZARN_EINVAL here means that the format is judged before the form.
         s->format = SNAPSHOT_FORMAT_LEGACY;
         s->content = SNAPSHOT_CONTENT_MODULE;
       },
       true, ZARN_EINVAL},
      {"content 3 with a length", [](Rig&, SnapshotStream* s) { s->content = SNAPSHOT_CONTENT_MODULE; }, true,
       ZARN_EBUSY},
      {"content 3 without a replay", [](Rig&, SnapshotStream* s) { s->content = SNAPSHOT_CONTENT_MODULE; }, false,
       ZARN_EBUSY},
      {"no crowd2d", [](Rig& r, SnapshotStream*) { r.g->crowd2d = nullptr; }, false, ZARN_EINVAL},
      {"no game data", [](Rig& r, SnapshotStream*) { r.links.services.game_data = nullptr; }, false, ZARN_EINVAL},
      {"a claimed stream", [](Rig& r, SnapshotStream* s) { r.g->snapshot_words.state_stream = s; }, false,
       ZARN_EBUSY},
      {"a prepared step", [](Rig& r, SnapshotStream*) { r.g->session.physics.record = &r.dummy[7]; }, false,
       ZARN_EBUSY},
      {"registry in replay mode", [](Rig& r, SnapshotStream*) { r.g->snapshot_words.registry_rate = 90; }, false,
       ZARN_EBUSY},
      {"packet bound",
       [](Rig& r, SnapshotStream*) { r.g->snapshot_words.session_packet = &r.g->snapshot_words.packet; }, false,
       ZARN_EBUSY},
      {"off the owner", [](Rig& r, SnapshotStream*) { r.module->host = nullptr; }, false, ZARN_EPERM},
      {"restore pending", [](Rig& r, SnapshotStream*) { r.g->replay_restore_pending = 1; }, false,
       ZARN_ENOTRECOVERABLE},
      {"deferred", [](Rig& r, SnapshotStream*) { r.g->snapshot_words.deferred[1] = 1; }, false, ZARN_EBUSY},
      {"session busy", [](Rig& r, SnapshotStream*) { r.g->session.busy_words[0] = 1; }, false, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    Stream s;
    // The full form empties the stream as its first stage. These three bytes would vanish if a
    // refusal came after that rewind, so finding them again proves that the preconditions ran
    // first.
    const uint8_t lead[3] = {7, 7, 7};
    ASSERT_EQ(snapshot_stream_write(&s.s, lead, sizeof lead), 0);
    c.set(rig, &s.s);
    uint32_t length = 0;
    testing::internal::CaptureStderr();
    // The length pointer selects the form: null asks for the full form, a pointer for the state
    // form.
    EXPECT_EQ(module_snapshot_write(rig.g, &s.s, c.with_length ? &length : nullptr), c.rc);
    // A refused precondition is silent. The failure line belongs to stages that have started.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.s.used, 3u);
    EXPECT_TRUE(rig.parts.order.empty());
  }
}

TEST(ModuleSnapshot, AFailingStagePrintsOneLineWithItsNameAndReturnsItsCode) {
  const uint32_t stages[] = {MODULE_STAGE_PROCESS, MODULE_STAGE_SERVICES, MODULE_STAGE_PLAYERS,
                             MODULE_STAGE_WSCRIPT, MODULE_STAGE_CROWD2D,  MODULE_STAGE_CROWD3D,
                             MODULE_STAGE_EFFECT_GROUPS, MODULE_STAGE_BUCKET1, MODULE_STAGE_BUCKET8};
  for (uint32_t stage : stages) {
    SCOPED_TRACE(module_snapshot_stage_name(stage));
    Rig rig;
    // Each number differs from its neighbours in the line, 6, 2 and 4, so a field printed in the
    // wrong place would not match.
    rig.g->session.rider_count = 6;
    rig.g->session.human_count = 2;
    rig.g->session.opponent_count = 4;
    rig.g->current = 5;
    // The line carries both words: state=5 is the current state and current=0 is this validity
    // flag.
    rig.g->state_valid = 0;
    Stream s;
    rig.parts.fail_stage = (int)stage;
    rig.parts.fail_code = ZARN_EOVERFLOW;
    int rc = 0;
    std::string err = captured_failure(rig, &s.s, &rc);
    EXPECT_EQ(rc, ZARN_EOVERFLOW);
    // bytes is the length of the stream when the stage failed. Earlier stages' output stays in it,
    // so the count is 0 only when the first stage fails. The error appears as a bare number, 132
    // for ZARN_EOVERFLOW.
    const std::string head = std::string("REPLAY_SNAPSHOT_FAILURE stage=") + module_snapshot_stage_name(stage) +
                             " error=132 bytes=" + std::to_string(s.s.used) + " encoding=2 state=5 current=0 ";
    // rfind with position 0 matches at the very start or not at all, so nothing may be printed
    // ahead of the line.
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_NE(err.find(" players=6 human=2 computer=4 computer_actor=0 focus_count=0 focus_objects=0\n"),
              std::string::npos)
        << err;
    // The first newline is also the last character, which makes it exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1);
    EXPECT_EQ(rig.parts.order.back(), stage);  // nothing after the failing stage ran
    // Busy is no failure: no line, the code comes back.
    rig.parts.fail_code = ZARN_EBUSY;
    err = captured_failure(rig, &s.s, &rc);
    EXPECT_EQ(rc, ZARN_EBUSY);
    EXPECT_EQ(err, "");
  }
  // The stages of this library fail the same way: the module stage on a full stream, the
  // avalanche on an uninitialised system, the focus on an empty object slot.
  struct Own {
    const char* stage;
    void (*set)(Rig&);
    int rc;
  };
  const Own own[] = {
      {"module", [](Rig& r) { r.job.slots[3].object_count = 61; }, ZARN_ERANGE},
      {"avalanche", [](Rig& r) { ((AvalancheSystem*)(void*)r.module->avalanche)->initialised = 0; }, ZARN_EINVAL},
      {"focus",
       [](Rig& r) {
         // Both counts are 2, so they agree; the refusal comes from the second slot, which is
         // counted but holds no object.
         r.focus_objects(2);
         r.objects[1] = nullptr;
       },
       ZARN_ENODATA},
      {"module", [](Rig& r) { r.g->snapshot_words.ui.errors[2] = 77; }, 77},
      {"module", [](Rig& r) { r.g->slot_job = nullptr; }, ZARN_EINVAL},
      {"module", [](Rig& r) { r.job.draw_record = nullptr; }, ZARN_EINVAL},
  };
  for (const Own& o : own) {
    SCOPED_TRACE(o.stage);
    Rig rig;
    o.set(rig);
    Stream s;
    int rc = 0;
    std::string err = captured_failure(rig, &s.s, &rc);
    EXPECT_EQ(rc, o.rc);
    EXPECT_EQ(err.rfind(std::string("REPLAY_SNAPSHOT_FAILURE stage=") + o.stage + " error=" + std::to_string(o.rc),
                        0),
              0u)
        << err;
  }
  // A stream too small for the stages: 28 from the stage that runs out.
  Rig rig;
  // The process and services parts take 36 of the 100 bytes. The 64 left cannot hold the module
  // stage, so that stage is the one named.
  Stream small(100);
  int rc = 0;
  std::string err = captured_failure(rig, &small.s, &rc);
  EXPECT_EQ(rc, 28);
  EXPECT_EQ(err.rfind("REPLAY_SNAPSHOT_FAILURE stage=module error=28", 0), 0u) << err;
}

TEST(ModuleSnapshot, ContentThreeWhileAReplayPlaysCarriesTheFocusHeader) {
  Rig rig;
  int parent = 0;
  NativeActorFrame frame = {};
  rig.g->source_parent = &parent;
  rig.g->source_actor = rig.actor;
  // Content 3 needs a replay that is playing. That takes the source actor with a frame pushed for
  // the same parent, and an open playback token for this gameplay; the check below confirms it
  // before the capture relies on it.
  ASSERT_EQ(native_actor_frame_push(rig.actor, &frame, &parent), 0);
  rig.g->source_frame = &frame;
  ReplayPlaybackToken token = {};
  int owner = 0;
  ASSERT_EQ(replay_playback_token_open(&token, rig.g, &owner), 0);
  ASSERT_TRUE(replay_is_playing(rig.g));
  Stream s;
  s.s.content = SNAPSHOT_CONTENT_MODULE;
  FocusRecord& f = rig.g->session.focus;
  // With no focused entry, index -1, content 3 may carry an entry that is not valid yet. The same
  // entry under index 0 is refused.
  f.index = -1;
  f.count = 2;
  f.mode = 3;
  f.entries[0] = {reinterpret_cast<WorldObject*>(&rig.dummy[6]), {1}, 1};
  f.entries[1] = {reinterpret_cast<WorldObject*>(&rig.dummy[6]), {2}, 0};  // being set up
  int rc = module_snapshot_capture(rig.g, &s.s);
  EXPECT_EQ(rc, 0);
  // 27 bytes: the index, three header bytes, 16 for the one valid entry and 4 for an object count
  // of 0.
  const uint8_t* tail = s.s.data + s.s.used - (4 + 3 + 16 + 4);
  EXPECT_EQ(load_le32(tail), 0xFFFFFFFFu);
  // The count covers both entries while the byte after it is a mask of the valid ones, binary 01
  // here. A reader has to go by the mask to know how many data blocks follow, one and not two.
  EXPECT_EQ(tail[4], 2);
  EXPECT_EQ(tail[5], 1);  // only entry 0 is valid
  EXPECT_EQ(tail[6], 3);
  EXPECT_EQ(tail[7], 1);  // entry 0's data
  // A restore running under the token holds the snapshot off.
  token.uses = 1;
  EXPECT_EQ(module_snapshot_capture(rig.g, &s.s), ZARN_EBUSY);
  // The use is given back before the token is closed, and the frame is popped before the rig
  // destroys its actor.
  token.uses = 0;
  ASSERT_EQ(replay_playback_token_close(&token), 0);
  native_actor_frame_pop(&frame);
}

TEST(ModuleSnapshot, FocusRecordRules) {
  Rig rig;
  FocusRecord& f = rig.g->session.focus;
  struct Case {
    const char* name;
    int32_t content;
    void (*set)(Rig&, FocusRecord&);
    int rc;
    // The length expected in the stream. It is 0 for each refusal, so the rules are checked before
    // the first byte is written.
    uint32_t bytes;
  };
  const Case cases[] = {
      {"empty", SNAPSHOT_CONTENT_CAPTURE, [](Rig&, FocusRecord&) {}, 0, 8},
      {"empty module", SNAPSHOT_CONTENT_MODULE, [](Rig&, FocusRecord&) {}, 0, 11},
      {"invalid entry outside content 3", SNAPSHOT_CONTENT_CAPTURE,
       [](Rig& r, FocusRecord& f) {
         f.index = -1;
         f.count = 1;
         f.entries[0] = {reinterpret_cast<WorldObject*>(&r.dummy[6]), {}, 0};
       },
       ZARN_ENODATA, 0},
      {"invalid entry with a focus", SNAPSHOT_CONTENT_MODULE,
       [](Rig& r, FocusRecord& f) {
         f.index = 0;
         f.count = 1;
         f.entries[0] = {reinterpret_cast<WorldObject*>(&r.dummy[6]), {}, 0};
       },
       ZARN_ENODATA, 0},
      {"entry without object", SNAPSHOT_CONTENT_CAPTURE,
       [](Rig&, FocusRecord& f) {
         // The entry is marked valid but has no object, which is refused whatever its flag says.
         f.count = 1;
         f.entries[0].valid = 1;
       },
       ZARN_ENODATA, 0},
      {"six entries", SNAPSHOT_CONTENT_CAPTURE,
       [](Rig& r, FocusRecord& f) {
         f.count = 6;
         // Six entries are the limit: 4 bytes of index, 96 of entry data and 4 of object count,
         // 104 in all.
         for (uint32_t i = 0; i < 6; ++i) f.entries[i] = {reinterpret_cast<WorldObject*>(&r.dummy[6]), {}, 1};
       },
       0, 4 + 6 * 16 + 4},
      {"seven entries", SNAPSHOT_CONTENT_CAPTURE,
       [](Rig& r, FocusRecord& f) {
         f.count = 7;
         // Past the six entries the count itself is refused, whatever lies beyond them.
         for (uint32_t i = 0; i < 6; ++i) f.entries[i] = {reinterpret_cast<WorldObject*>(&r.dummy[6]), {}, 1};
       },
       ZARN_ENODATA, 0},
      {"more objects than the set", SNAPSHOT_CONTENT_CAPTURE, [](Rig&, FocusRecord& f) { f.object_count = 1; },
       ZARN_ENODATA, 0},
      {"over 512 objects", SNAPSHOT_CONTENT_CAPTURE,
       [](Rig& r, FocusRecord& f) {
         // Both counts are 513, so they agree and only the limit can refuse them. The rig's arrays
         // hold 3 elements, so the limit must be tested before any object is looked at.
         r.set.count = 513;
         f.object_count = 513;
       },
       ZARN_ENODATA, 0},
      {"a set without array", SNAPSHOT_CONTENT_CAPTURE,
       [](Rig& r, FocusRecord&) {
         r.set.count = 1;
         r.set.objects = nullptr;
       },
       ZARN_ENODATA, 0},
      {"busy record", SNAPSHOT_CONTENT_CAPTURE, [](Rig&, FocusRecord& f) { f.busy = 1; }, ZARN_EBUSY, 0},
      {"busy set", SNAPSHOT_CONTENT_CAPTURE, [](Rig& r, FocusRecord&) { r.set.busy = 1; }, ZARN_EBUSY, 0},
      {"another record's set", SNAPSHOT_CONTENT_CAPTURE, [](Rig& r, FocusRecord&) { r.set.record = nullptr; },
       ZARN_EINVAL, 0},
      {"one valid entry and an object", SNAPSHOT_CONTENT_CAPTURE,
       [](Rig& r, FocusRecord& f) {
         // 28 bytes: the index, one entry of 16, the object count and one handle.
         f.index = 0;
         f.count = 1;
         f.entries[0] = {reinterpret_cast<WorldObject*>(&r.dummy[6]), {9}, 1};
         r.focus_objects(1);
       },
       0, 4 + 16 + 4 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f = FocusRecord{};
    // All cases share one rig, so the record and the set are rebuilt each time. Otherwise a busy
    // flag or a null array would leak into the next case.
    rig.set = FocusObjectSet{rig.objects, rig.handles, 0, &f, 0, 0};
    c.set(rig, f);
    Stream s;
    s.s.content = c.content;
    // Calls the stage directly, without the snapshot's preconditions, which is why content 3 works
    // here with no replay playing.
    EXPECT_EQ(focus_record_write(&f, &rig.set, &s.s), c.rc);
    EXPECT_EQ(s.s.used, c.bytes);
  }
}

TEST(ModuleSnapshot, ModuleRecordRoundTripsEveryField) {
  Rig rig;
  GameplayContext* g = rig.g;
  g->current = 5;
  g->previous = 3;
  g->pending = 0x01020304;
  g->pending_arg = 0xA0B0C0D0;
  g->one_skip = 1;
  g->mode_completion = {1, 33};
  g->snapshot_words.flow.flow_flag[1] = 0xEE;
  g->snapshot_words.flow.ui_flow_byte = 0x55;
  g->snapshot_words.flow.state14_skip = 1;
  g->state13.sub_state = 3;
  g->transport.target = 6;
  // Every successor gets its own value, so the offset at which it turns up names it: 102 at byte
  // 27 is state 2 and 114 at byte 101 is state 14.
  for (uint32_t i = 0; i < GAMEPLAY_STATES; ++i) g->successor[i].kind = 100 + i;
  Stream s;
  ASSERT_EQ(module_record_transfer(g, &s.s, 0), 0);
  ASSERT_EQ(s.s.used, MODULE_RECORD_SIZE);
  const uint8_t* b = s.s.data;
  EXPECT_EQ(load_le32(b + 8), 0x01020304u);
  EXPECT_EQ(b[21], 0xEE);
  EXPECT_EQ(b[26], 1);
  // The record is packed without padding, so words sit at odd offsets such as 27, 47 and 101 and
  // have to be read byte by byte.
  EXPECT_EQ(load_le32(b + 27), 102u);
  EXPECT_EQ(load_le32(b + 47), 33u);
  EXPECT_EQ(b[75], 0x55);
  EXPECT_EQ(load_le32(b + 92), 3u);
  EXPECT_EQ(load_le32(b + 101), 114u);
  EXPECT_EQ(b[113], 1);
  EXPECT_EQ(load_le32(b + 114), 6u);
  EXPECT_EQ(load_le32(b + 118), 115u);
  // Read back into a fresh gameplay and written again: the same bytes.
  const std::vector<uint8_t> first = s.bytes();
  GameplayContext* other = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  // The other context starts zeroed, so whatever is not carried shows as 0 afterwards, as the
  // successor of state 10 does.
  ASSERT_EQ(module_record_transfer(other, &s.s, 1), 0);
  EXPECT_EQ(other->successor[10].kind, 0u);  // not carried
  EXPECT_EQ(other->successor[15].kind, 115u);
  Stream again;
  ASSERT_EQ(module_record_transfer(other, &again.s, 0), 0);
  EXPECT_EQ(again.bytes(), first);
  // A short stream answers the stream's error and changes nothing.
  other->current = 99;
  // The first read used up the stream. The record is not applied piecemeal: with the bytes
  // missing, the marker 99 stays.
  EXPECT_EQ(module_record_transfer(other, &s.s, 1), ZARN_ENODATA);  // s is read already
  EXPECT_EQ(other->current, 99u);
  free(other);
  Stream legacy(256, SNAPSHOT_FORMAT_LEGACY);
  // The record on its own answers ZARN_EINVAL to a legacy stream; the whole module stage answers
  // ZARN_ENOTSUP to one.
  EXPECT_EQ(module_record_transfer(g, &legacy.s, 0), ZARN_EINVAL);
}

TEST(ModuleSnapshot, ModuleStageRefusals) {
  struct Case {
    const char* name;
    void (*set)(Rig&);
    int own;  // the stream is the claimed one
    int rc;
  };
  const Case cases[] = {
      {"restoring", [](Rig& r) { r.g->snapshot_words.restore[0] = 1; }, 0, ZARN_EBUSY},
      {"restore cancelled", [](Rig& r) { r.g->snapshot_words.restore[1] = 1; }, 0, ZARN_EBUSY},
      {"module busy", [](Rig& r) { r.module->busy = &r.dummy[0]; }, 0, ZARN_EBUSY},
      {"transition", [](Rig& r) { r.g->pending = 4; }, 0, ZARN_EBUSY},
      {"ui not idle", [](Rig& r) { r.g->snapshot_words.ui.state[1] = 17; }, 0, ZARN_EBUSY},
      {"ui idle values", [](Rig& r) {
         GameplayUiFlow& u = r.g->snapshot_words.ui;
         // Words 0, 1 and 3 make the ui idle at 3, 18 and 6. Word 2 is 7 here and the stage still
         // passes, so its value does not count.
         u.state[0] = 3, u.state[1] = 18, u.state[2] = 7, u.state[3] = 6;
       }, 0, 0},
      {"event start not ready", [](Rig& r) {
         r.g->snapshot_words.event_start.present = 1;
         r.g->snapshot_words.event_start.state = 24;
       }, 0, ZARN_EBUSY},
      {"event start latched", [](Rig& r) {
         GameplayEventStart& e = r.g->snapshot_words.event_start;
         // Ready in every respect, but the last field carries an error. A latched error is
         // returned as it stands, 61, in place of a busy or a success.
         e = {1, GAMEPLAY_EVENT_START_READY, 1, {}, 61};
       }, 0, 61},
      {"hold 15 at sub-state 3", [](Rig& r) {
         r.g->snapshot_words.hold15_held = 1;
         r.g->snapshot_words.hold15_sub_state = 3;
       }, 0, ZARN_EBUSY},
      {"hold 15 at sub-state 8", [](Rig& r) {
         r.g->snapshot_words.hold15_held = 1;
         r.g->snapshot_words.hold15_sub_state = 8;
       }, 0, 0},
      {"replay hold", [](Rig& r) { r.g->replay_hold[0] = 1; }, 0, ZARN_EBUSY},
      {"racing without the race hold", [](Rig& r) {
         r.g->state_valid = 1;
         r.g->current = 5;
       }, 0, ZARN_ENOTSUP},
      {"racing with the race hold", [](Rig& r) {
         r.g->state_valid = 1;
         r.g->current = 5;
         // Held, at sub-state 5 and with its borrow, which is what racing requires. The following
         // case puts 12 in the error field and gets it back, even though the gameplay is not in
         // state 5 there.
         r.g->snapshot_words.race_hold = {1, 5, 1, 0, 0, nullptr};
       }, 0, 0},
      {"race hold latched", [](Rig& r) { r.g->snapshot_words.race_hold = {1, 5, 1, 12, 0, nullptr}; }, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.set(rig);
    Stream s;
    if (c.own) rig.g->snapshot_words.state_stream = &s.s;
    EXPECT_EQ(module_stage_write(rig.g, &s.s), c.rc);
    // A stage that is refused adds nothing; one that passes with empty slots has the fixed size.
    EXPECT_EQ(s.s.used, c.rc == 0 ? kModuleStage : 0u);
  }
  Rig rig;
  // A rider with pending contacts holds off every stream but the claimed state stream.
  Rider* rider = static_cast<Rider*>(calloc(1, sizeof(Rider)));
  rig.g->session.riders[3] = rider;
  // An open contact step is enough to make the rider pending. The same gameplay is refused for the
  // plain stream and accepted once the other stream is claimed.
  rider_contact_list(rider)->step_open = 1;
  Stream plain, own;
  EXPECT_EQ(module_stage_write(rig.g, &plain.s), ZARN_EBUSY);
  rig.g->snapshot_words.state_stream = &own.s;
  EXPECT_EQ(module_stage_write(rig.g, &own.s), 0);
  rig.g->snapshot_words.state_stream = nullptr;
  // Taken out of the session before the rider is freed, so the rig does not keep a pointer to
  // freed memory.
  rig.g->session.riders[3] = nullptr;
  free(rider);
  Stream legacy(4096, SNAPSHOT_FORMAT_LEGACY);
  EXPECT_EQ(module_stage_write(rig.g, &legacy.s), ZARN_ENOTSUP);
  EXPECT_EQ(module_stage_write(rig.g, nullptr), ZARN_EINVAL);
}

// A format-1 module stage: 15 slot records with n handles each, then the module record.
std::vector<uint8_t> legacy_stage(const uint32_t counts[MODULE_SLOT_RECORDS]) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < MODULE_SLOT_RECORDS; ++i) {
    // The slot index fills the record and a running pattern fills the module record, so a byte
    // copied to the wrong place shows in the comparison.
    std::vector<uint8_t> head(MODULE_SLOT_RECORD_SIZE, (uint8_t)i);
    store_le32(head.data() + 92, counts[i]);
    out.insert(out.end(), head.begin(), head.end());
    // The cap lies above the 61 used by the tests. All 61 handles are therefore present, and the
    // refusal comes from the bound and not from a lack of bytes.
    for (uint32_t k = 0; k < counts[i] && k < 64; ++k) {
      uint8_t h[4];
      store_le32(h, 0x1000 + k);
      out.insert(out.end(), h, h + 4);
    }
  }
  for (uint32_t i = 0; i < MODULE_RECORD_SIZE; ++i) out.push_back((uint8_t)(0xA0 + i));
  return out;
}

TEST(ModuleSnapshot, FormatOneCopyChecksTheSlotsAndCopiesTheSpan) {
  Rig rig;
  // The remaining slots are 0. One slot at the limit of 60 and one with 2 add 62 handles, 248
  // bytes, to the empty stage.
  uint32_t counts[MODULE_SLOT_RECORDS] = {0, 60, 2};
  const std::vector<uint8_t> stage = legacy_stage(counts);
  Stream src(65536);
  const uint8_t lead[2] = {0xEE, 0xEE};
  ASSERT_EQ(snapshot_stream_write(&src.s, lead, 2), 0);
  ASSERT_EQ(snapshot_stream_write(&src.s, stage.data(), (uint32_t)stage.size()), 0);
  ASSERT_EQ(snapshot_stream_write(&src.s, lead, 1), 0);
  uint8_t skip[2];
  // Moves the read position past the lead, so the copy must start there and not at the start of
  // the buffer. The single byte behind the stage must stay unread.
  ASSERT_EQ(snapshot_stream_read(&src.s, skip, 2), 0);
  // Switched only after the writes, which were made under the current format; the copy accepts its
  // source as legacy only.
  src.s.format = SNAPSHOT_FORMAT_LEGACY;
  Stream dst;
  ASSERT_EQ(module_stage_copy_format1(rig.g, &src.s, &dst.s), 0);
  EXPECT_EQ(dst.bytes(), stage);
  uint32_t left = 0;
  ASSERT_EQ(snapshot_stream_remaining(&src.s, &left), 0);
  EXPECT_EQ(left, 1u);

  struct Case {
    const char* name;
    uint32_t slot, n;
    int cut;  // bytes taken off the end
    int rc;
  };
  const Case cases[] = {
      {"61 objects", 4, 61, 0, ZARN_ERANGE},
      {"a short record", 0, 0, 1, ZARN_ENODATA},
      {"short handles", 14, 3, MODULE_RECORD_SIZE + 1, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t n[MODULE_SLOT_RECORDS] = {};
    n[c.slot] = c.n;
    std::vector<uint8_t> bad = legacy_stage(n);
    // The last case cuts the whole module record plus one byte. That byte belongs to the third
    // handle of slot 14, the last slot, so the data ends inside the handles.
    bad.resize(bad.size() - c.cut);
    Stream in(65536);
    ASSERT_EQ(snapshot_stream_write(&in.s, bad.data(), (uint32_t)bad.size()), 0);
    in.s.format = SNAPSHOT_FORMAT_LEGACY;
    Stream out;
    ASSERT_EQ(snapshot_stream_write(&out.s, lead, 2), 0);
    EXPECT_EQ(module_stage_copy_format1(rig.g, &in.s, &out.s), c.rc);
    EXPECT_EQ(out.s.used, 2u);  // the destination is unchanged
    // The copy checks the whole span before it writes, and on a refusal neither stream has moved.
    EXPECT_EQ(in.s.read_pos, in.s.data);
  }
  // Both streams must be of their formats and differ.
  Stream same;
  EXPECT_EQ(module_stage_copy_format1(rig.g, &same.s, &same.s), ZARN_EINVAL);
  Stream current;
  EXPECT_EQ(module_stage_copy_format1(rig.g, &current.s, &dst.s), ZARN_EINVAL);
}

TEST(ModuleSnapshot, DefaultPartsReachTheLandedOwners) {
  const ModuleSnapshotParts* d = module_snapshot_parts_default();
  // No Rig is alive yet, so the installed table must be the default one. A rig in an earlier test
  // that failed to put it back would show here.
  EXPECT_EQ(module_snapshot_parts(), d);
  for (auto fn : {d->bucket1, d->bucket8}) EXPECT_EQ(fn(nullptr, nullptr, nullptr), ZARN_ENOTSUP);
  // The crowds and effect groups are the scene's own writers: no gameplay, or a gameplay
  // without them, is a bad argument and writes nothing.
  {
    Rig bare;
    // The rig fills these with the addresses of plain ints. The real writers would take those for
    // crowds, so they are cleared before the calls.
    bare.g->crowd2d = bare.g->crowd3d = bare.g->effect_groups = nullptr;
    Stream s;
    for (auto fn : {d->crowd2d, d->crowd3d, d->effect_groups}) {
      EXPECT_EQ(fn(nullptr, nullptr, &s.s), ZARN_EINVAL);
      EXPECT_EQ(fn(nullptr, bare.g, &s.s), ZARN_EINVAL);
    }
    EXPECT_EQ(s.s.used, 0u);
  }
  // The players part is the session's: an empty roster writes its header and stops at the
  // blend sets without their owner.
  Rig rig;
  int course = 0;
  rig.g->course = &course;
  ASSERT_EQ(race_session_init(&rig.g->session, rig.g), 0);
  Stream s;
  EXPECT_EQ(d->players(nullptr, rig.g, &s.s), ZARN_ENODATA);
  // A part that fails midway leaves what it wrote: the 36 bytes of the header are in the stream
  // although the call returned an error.
  EXPECT_EQ(s.s.used, 36u);
  EXPECT_EQ(race_session_release(&rig.g->session), 0);
  EXPECT_EQ(module_snapshot_stage_name(MODULE_STAGE_AVALANCHE_BYTES), std::string("avalanche_bytes"));
  // The count is one past the last stage and has no name, so callers that print a name must expect
  // null.
  EXPECT_EQ(module_snapshot_stage_name(MODULE_STAGE_COUNT), nullptr);
}

// The scene writes its images through the save neighbours' stream entries.
struct SceneStreams {
  // Starts as a copy of the installed table, so only the write entry changes. The table is a
  // member, which is why the destructor must install the earlier one before the member goes.
  SaveNeighbours table = *save_neighbours();
  const SaveNeighbours* before;
  SceneStreams() {
    table.snapshot_stream_write = [](SnapshotStream* s, const void* b, uint64_t n) {
      // The scene passes a 64-bit length and the stream takes 32 bits; the images written here are
      // far below that.
      return snapshot_stream_write(s, b, (uint32_t)n);
    };
    before = save_neighbours_install(&table);
  }
  ~SceneStreams() { save_neighbours_install(before); }
};

TEST(ModuleSnapshot, TheCrowdStagesWriteTheScenesImagesAndPassItsBusyBack) {
  const ModuleSnapshotParts* d = module_snapshot_parts_default();
  SceneStreams streams;
  Rig rig;
  auto c2 = std::make_unique<Crowd2d>();
  auto c3 = std::make_unique<Crowd3d>();
  c2->open = 1;
  // Every third member is free with handle -1. Member 7 therefore reads back as 0x107 and member
  // 9, a multiple of 3, as 0xffffffff.
  for (uint32_t i = 0; i < CROWD2D_MEMBERS; ++i) c2->members[i].handle = i % 3 ? (int32_t)(0x100 + i) : -1;
  for (Crowd3dGroup& g : c3->groups) g.kind = -1;
  rig.g->crowd2d = c2.get();
  rig.g->crowd3d = c3.get();
  Stream s;
  ASSERT_EQ(d->crowd2d(nullptr, rig.g, &s.s), 0);
  ASSERT_EQ(s.s.used, (uint32_t)CROWD2D_SNAPSHOT_BYTES);
  EXPECT_EQ(load_le32(s.s.data + 4 * 7), 0x107u);
  EXPECT_EQ(load_le32(s.s.data + 4 * 9), 0xffffffffu);
  ASSERT_EQ(d->crowd3d(nullptr, rig.g, &s.s), 0);  // five free groups: their kinds only
  // A free group contributes its 4-byte kind and nothing else, so the last word of the stream is
  // the -1 of the last group.
  EXPECT_EQ(s.s.used, (uint32_t)CROWD2D_SNAPSHOT_BYTES + 4 * CROWD3D_GROUPS);
  EXPECT_EQ(load_le32(s.s.data + s.s.used - 4), 0xffffffffu);
  // Busy owners answer 16 and add nothing; a latched crowd error is returned as it stands.
  const uint32_t used = s.s.used;
  c2->busy = 1;
  EXPECT_EQ(d->crowd2d(nullptr, rig.g, &s.s), ZARN_EBUSY);
  c3->state = 2;
  EXPECT_EQ(d->crowd3d(nullptr, rig.g, &s.s), ZARN_EBUSY);
  // Back to rest before the error is set, so the answer that follows comes from the error and not
  // from the busy state.
  c3->state = 0;
  c3->error = ZARN_EIO;
  EXPECT_EQ(d->crowd3d(nullptr, rig.g, &s.s), ZARN_EIO);
  EXPECT_EQ(s.s.used, used);
  c2->open = 0;
  // Cleared as well, so that the closed crowd is the one reason left for the refusal.
  c2->busy = 0;
  EXPECT_EQ(d->crowd2d(nullptr, rig.g, &s.s), ZARN_EINVAL);  // a closed crowd
}

}  // namespace
