/*
 * Runs the script handler set against a real ScriptHost registry, with the camera, anchor, sound
 * clock and head-command calls answered by a table the tests control. The cue tests share one
 * path: a Rig installs the handlers, a Played builds a master blob of one element with an event
 * track, the registry finds and starts the view member for that track set, and stepping the set
 * drives cues into a view row whose channels, weights and flags are then checked. Rows hold plain
 * pointers to the test's views and fades. Track sets therefore have to be closed and fades taken
 * out before the Rig ends, because its destructor expects an uninstall with nothing busy.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "files/archive_index.h"
#include "gfx/draw/draw_context.h"
#include "gfx/renderer/screen_fade_process.h"
#include "host/common/status.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host.h"
#include "tests/support/script_master_writer.h"

namespace {

// The neighbours as a script: binds and anchors are recorded, the clock and the head
// command answer what the test set.
struct Neighbours {
  // One recorded bind call. A null algorithm is an unbind of the view, so the tests read the order
  // of cuts and closings from this list.
  struct Bind {
    ScriptCameraView* view;
    const ScriptAlgorithmMember* algorithm;
  };
  std::vector<Bind> binds;
  // The clock moves when a test writes it and not by itself, so two steps with no write between
  // them look to a row like a stream that stands still.
  int32_t clock_present = 1;
  float clock = 0.0f;
  // The answer to whether a node is the head command's. With 1 the start of a view request adds an
  // anchor; with 0 it adds none.
  int current = 0;
  int anchors_added = 0, anchors_removed = 0;
  // Filled with -1 so that an anchor which was really handed over, whose last component is 1,
  // differs from one that never came.
  float anchor[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  float camera[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Set to 0, this makes the restart of a row with a running request answer ZARN_ENODATA.
  int32_t camera_active = 1;
  ScriptHandlerNeighbours table = {};
  const ScriptHandlerNeighbours* before = nullptr;

  // The table's functions capture nothing, so they can reach the test's state only through the
  // context pointer they are handed back as c.
  static Neighbours* of(void* c) { return (Neighbours*)c; }
  Neighbours() {
    table.context = this;
    table.camera_view_script_bind = [](void* c, ScriptCameraView* v, const ScriptAlgorithmMember* a) {
      of(c)->binds.push_back({v, a});
      return 0;
    };
    table.camera_record_get = [](void* c, GameplayContext*, uint32_t, float position[4], int32_t* active) {
      // The size comes from the member array, four floats. The parameter position is really a
      // pointer, so sizeof on it would give the size of a pointer instead.
      memcpy(position, of(c)->camera, sizeof of(c)->camera);
      *active = of(c)->camera_active;
      return 0;
    };
    // The list handed out is the context pointer itself. That gives the remove function below a
    // known value to compare with, so a row that passes back another list fails the test.
    table.race_view_anchor_add = [](void* c, GameplayContext*, const float anchor[4], void** list) {
      of(c)->anchors_added++;
      memcpy(of(c)->anchor, anchor, sizeof of(c)->anchor);
      *list = c;
      return 0;
    };
    table.race_view_anchor_remove = [](void* c, void* list, const float*) {
      EXPECT_EQ(list, c);
      of(c)->anchors_removed++;
      return 0;
    };
    table.sound_stream_clock_get = [](void* c, AudioServices*, uint32_t, int32_t* present, float* value) {
      *present = of(c)->clock_present;
      *value = of(c)->clock;
      return 0;
    };
    table.node_is_current = [](void* c, ScriptHost*, const ScriptTrackOwner*) { return of(c)->current; };
    before = script_handler_neighbours_install(&table);
  }
  // The table is a member of this object, so leaving it installed would keep a pointer to dead
  // memory. Putting the earlier table back also lets these objects nest, as long as they end in
  // reverse order.
  ~Neighbours() { script_handler_neighbours_install(before); }
};

// An installed handler set over a host whose registry it owns.
struct Rig {
  // Declared first on purpose: it is built before the constructor body installs the handlers and
  // destroyed after the destructor body has uninstalled them, so both run with the scripted table
  // in place.
  Neighbours neighbours;
  ScriptHost host;
  // Only the address matters. It is cast to the loader pointer, without which the install answers
  // ZARN_ENODATA, and in the clock tests to the audio pointer as well.
  uint64_t loader_stand_in = 0;
  ScriptHandlerSet set;
  ScriptFrameContext frame = {};
  Rig() {
    script_host_init(&host);
    host.loader = (ScriptPackageQueue*)&loader_stand_in;
    script_handler_set_init(&set);
    int status = -1;
    EXPECT_EQ(script_handlers_install(&set, &host, &status), 1) << status;
  }
  // Uninstalls only while the registry has an owner. The slot check afterwards runs in either
  // case, so a group left behind fails the very test that left it. A request still running or a
  // fade still set would turn the expected 0 into ZARN_EBUSY.
  ~Rig() {
    StepResult result;
    if (host.registry.owner) {
      EXPECT_EQ(script_handlers_uninstall(&set, &host, &result), 0);
    }
    for (const ScriptHandlerGroup* g : host.registry.slots) EXPECT_EQ(g, nullptr);
  }
  ScriptViewRow* row(uint32_t i) { return &set.rows[i]; }
  // Registered means that the group names a slot, that the slot points back to the group, and that
  // the cursor has reached the capacity. The slot is tested first because -1 would index in front
  // of the array.
  int group_registered(const ScriptHandlerGroup* g) const {
    return g->slot >= 0 && host.registry.slots[g->slot] == g && g->cursor == g->capacity;
  }
};

// One element played from a master blob: its payload and one kind-2 event track.
struct Played {
  // The package and the blob are members so that their bytes live until the destructor body has
  // freed the object and the index built from them.
  std::vector<uint8_t> package = std::vector<uint8_t>(16, 0);
  ArchiveIndex* archive = nullptr;
  std::vector<uint8_t> blob;
  ScriptMasterObject object = {};
  ScriptRecordArena arena = {};
  ScriptTrackSet set = {};
  ScriptTrackOwner owner = {};
  // Builds in order of need: archive index, blob, parsed object, arena, then the track set over
  // the single element. Going by the tests, a cue's first number is its channel, the second its
  // start time, the fourth the algorithm value, the seventh the blend length in frames, and the
  // first byte of the last group its kind.
  Played(std::vector<uint8_t> payload, const std::vector<EventEntryBytes>& cues) {
    EXPECT_EQ(archive_index_build(&archive, package.data(), package.size()), 0);
    MasterElementBytes e;
    e.length = 200;
    e.payload = payload;
    e.tracks.push_back({2, script_event_track_bytes(2, 2, cues)});
    MasterBlobBytes master;
    master.groups.push_back({{e}});
    blob = script_master_blob(master);
    int status = 0;
    EXPECT_EQ(script_master_object_parse(&object, archive, blob.data(), blob.size(), 0, &status), 1) << status;
    EXPECT_EQ(script_arena_create(&arena, &status), 1);
    EXPECT_EQ(script_track_set_init(&set, &arena, &object.groups[0].elements[0], &status), 1) << status;
    // The row is chosen through the owner's player number. The zeroed owner means player 0 and so
    // row 0; a test that wants row 1 sets owner.player before the registry lookup.
    set.owner = &owner;
  }
  // Releases in the reverse order of the constructor. Tests that look at the effects of a close
  // have closed the set already, so this close must also report done on a set that is closed.
  ~Played() {
    StepResult result;
    EXPECT_EQ(script_track_set_close(&set, 0, &result), 0);
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(script_arena_destroy(&arena), 1);
    EXPECT_EQ(script_master_object_free(&object), 1);
    archive_index_release(&archive);
  }
  // Starts the set's players: what they saw at time 0 goes to the running member.
  int start() {
    // The return value of the call is dropped and the status goes back to the test, so 0 here
    // means that no player reported an error.
    int more = 0, status = 0;
    script_track_set_start(&set, &more, &status);
    return status;
  }
  // Steps the set to time t; the status of the step.
  int step(float t) {
    int more = 0, status = 0;
    uint32_t flags = 0;
    // The 1.0f is the frame step, which drives a running fade independently of the time t. A test
    // that needs a larger frame step calls this function directly.
    script_track_set_step(&set, t, 1.0f, &more, &flags, &status);
    return status;
  }
};

// Gives a zeroed view an entry that the install has registered, because adding a view whose entry
// is -1 to a row is refused with ZARN_ENODATA. It has to be called after the Rig is built. Several
// views may share the same entry.
ScriptCameraView camera_view(const Rig& rig) {
  ScriptCameraView v = {};
  v.entry = rig.set.null_member.entry;  // any registered entry
  return v;
}

TEST(ScriptHandlers, InitGivesTheIdleRowsAndInstallRegistersEveryGroup) {
  ScriptHandlerSet set;
  // Fills the set with a pattern first, so that a field the init does not write shows up as 0x5A
  // bytes instead of passing by chance as zero.
  memset(&set, 0x5A, sizeof set);
  script_handler_set_init(&set);
  for (uint32_t r = 0; r < 2; ++r) {
    const ScriptViewRow& row = set.rows[r];
    EXPECT_EQ(row.id, r);
    EXPECT_EQ(row.view.entry, -1);
    // The member list has a fixed layout, the view at index 0 and algorithm i at 1 + i, and the
    // loop below checks that each member is reachable at its place.
    EXPECT_EQ(row.members[0], &row.view);
    for (uint32_t i = 0; i < SCRIPT_VIEW_ALGORITHMS; ++i) {
      EXPECT_EQ(row.algorithms[i].value, SCRIPT_ALGORITHM_NONE);
      EXPECT_EQ(row.algorithms[i].owner, &row.view);
      EXPECT_EQ(row.algorithms[i].member.entry, -1);
      EXPECT_EQ(row.members[1 + i], &row.algorithms[i].member);
    }
    uint32_t bits;
    // Compares the bit pattern and not the float value, since the constant is given as bits;
    // memcpy reads them without breaking the aliasing rules.
    memcpy(&bits, &row.previous_clock, 4);
    EXPECT_EQ(bits, (uint32_t)SCRIPT_CLOCK_UNSET_BITS);
    EXPECT_EQ(row.clock_advanced, 1);
    EXPECT_EQ(row.anchor[3], 1.0f);
    EXPECT_EQ(row.channel[0], -1);
    EXPECT_EQ(row.channel[1], -1);
    EXPECT_EQ(row.group.capacity, SCRIPT_VIEW_ROW_MEMBERS);
    EXPECT_EQ(row.group.slot, -1);
  }
  EXPECT_EQ(set.null_group.kind, (uint32_t)SCRIPT_GROUP_KIND_NULL);
  EXPECT_EQ(set.null_group.direct, 1);
  EXPECT_EQ(set.sound_group.kind, (uint32_t)SCRIPT_GROUP_KIND_SOUND);
  EXPECT_EQ(set.sound_group.capacity, 1u);
  EXPECT_EQ(set.sound_group.slot, -1);
  for (const ScriptSoundSlot& s : set.sound.slots) {
    EXPECT_EQ(s.id, -1);
    EXPECT_EQ(s.instrument, -1);
  }

  Neighbours n;
  ScriptHost host;
  script_host_init(&host);
  int status = -1;
  // The two refused installs come before the good one on the same host, so they also show that a
  // refusal leaves the host usable. Each writes its own reason over the status.
  EXPECT_EQ(script_handlers_install(&set, &host, &status), 0);
  EXPECT_EQ(status, ZARN_ENODATA) << "no package loader yet";
  uint64_t loader = 0;
  host.loader = (ScriptPackageQueue*)&loader;
  ScriptRegistryOwner other = {};
  host.registry.owner = &other;
  EXPECT_EQ(script_handlers_install(&set, &host, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY) << "another owner";
  host.registry.owner = nullptr;
  ASSERT_EQ(script_handlers_install(&set, &host, &status), 1);
  EXPECT_EQ(script_handlers_of(&host.registry), &set);
  EXPECT_EQ(set.rows[0].group.slot, 0);
  EXPECT_EQ(set.rows[1].group.slot, 1);
  EXPECT_EQ(set.null_group.slot, 2);
  EXPECT_EQ(set.sound_group.slot, 3);
  // The sound group takes the last slot and has a capacity of one, so its member's entry comes
  // after those of the groups registered before it.
  EXPECT_EQ(set.sound_member.entry, 21);
  ASSERT_EQ(script_handlers_install(&set, &host, &status), 1) << "installed twice is no change";
  EXPECT_EQ(host.registry.slots[4], nullptr);
  // A group that claims a slot it is not in.
  host.registry.slots[3] = nullptr;
  EXPECT_EQ(script_handlers_install(&set, &host, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY);
  // Puts the group back where it claims to be, so that the uninstall below finds each group in its
  // own slot.
  host.registry.slots[3] = &set.sound_group;
  StepResult result;
  EXPECT_EQ(script_handlers_uninstall(&set, &host, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(host.registry.owner, nullptr);
  EXPECT_EQ(script_handlers_uninstall(&set, &host, &result), ZARN_EINVAL) << "no longer the owner";
}

// Byte i of the payload holds 100 + i, so the value a member takes shows which offset it was read
// from. Type 3 reads byte 28 and gets 128, hence 28 bytes are too few and 29 are enough; types 1
// and 2 read byte 33 and get 133. The largest payload has 40 bytes, so the filler ends at 139 and
// fits a byte.
TEST(ScriptHandlers, AlgorithmMembersTakeRequestsOfTheirRowWithEnoughData) {
  Rig rig;
  struct Case {
    uint32_t type;
    uint32_t bytes;
    uint32_t player;
    bool accepted;
    uint8_t value;  // the byte the value comes from
  };
  const Case cases[] = {
      {3, 28, 0, false, 0}, {3, 29, 0, true, 28}, {0, 33, 0, false, 0}, {2, 34, 0, true, 33},
      {1, 40, 0, true, 33}, {3, 29, 1, true, 28}, {4, 40, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " bytes " << c.bytes << " player " << c.player);
    std::vector<uint8_t> data(c.bytes);
    for (uint32_t i = 0; i < c.bytes; ++i) data[i] = (uint8_t)(100 + i);
    ScriptMasterElement element = {};
    element.payload = data.data();
    element.payload_size = c.bytes;
    ScriptTrackOwner owner = {};
    owner.player = c.player;
    ScriptTrackSet request = {};
    request.active = &element;
    request.owner = &owner;
    ScriptHandlerMember* found = nullptr;
    int status = -1;
    // The lookup returns 1 even when no member accepts the request, so a refusal shows in found
    // being null and not in the return value. Key 7 is the one the start below has to repeat.
    ASSERT_EQ(script_object_registry_find(&rig.host.registry, 7, &request, c.type, &found, &status), 1) << status;
    if (!c.accepted) {
      // Type 4 finds the row's view member instead.
      EXPECT_EQ(found, c.type == 4 ? &rig.row(0)->view : nullptr);
      continue;
    }
    ScriptAlgorithmMember* expected = &rig.row(c.player)->algorithms[0];
    ASSERT_EQ(found, &expected->member);
    ASSERT_EQ(script_object_registry_request_start(&rig.host.registry, found, &request, 7, &status), 1) << status;
    EXPECT_EQ(expected->value, 100 + c.value);
    StepResult result;
    EXPECT_EQ(script_object_registry_request_finish(&rig.host.registry, found, &result), 0);
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(expected->value, SCRIPT_ALGORITHM_NONE) << "the finish gives the member back";
  }
  // A zeroed request has neither element nor owner. The algorithm members need the owner to learn
  // the player and so fail, while the null member accepts the request without looking for one.
  ScriptTrackSet orphan = {};
  int accept = 1, status = 0;
  EXPECT_EQ(script_algorithm_handler_accept(&rig.row(0)->algorithms[0].member, &orphan, 0, &accept, &status), 0);
  EXPECT_EQ(status, ZARN_ENODATA) << "no owner chain";
  EXPECT_EQ(script_null_handler_accept(&rig.set.null_member, &orphan, 6, &accept, &status), 1);
  EXPECT_EQ(accept, 1);
}

// Binding takes a channel and a value: the algorithm member holding that value goes to a view of
// the row that is not busy, and channel[] keeps that view's index, with -1 for none. The value
// SCRIPT_ALGORITHM_NONE closes the channel instead. There are two channels, so channel 2 is
// refused.
TEST(ScriptHandlers, ViewBindPicksTheAlgorithmOfTheValue) {
  Rig rig;
  ScriptViewRow* row = rig.row(0);
  EXPECT_EQ(script_handler_row_view_bind(row, 0, SCRIPT_ALGORITHM_NONE), 0);
  EXPECT_EQ(script_handler_row_view_bind(row, 0, 5), 0) << "no view: nothing";
  EXPECT_TRUE(rig.neighbours.binds.empty());
  EXPECT_EQ(script_handler_row_view_bind(row, 2, 5), ZARN_ENOTSUP);

  ScriptCameraView a = camera_view(rig), b = camera_view(rig);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &a), 0);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &b), 0);
  EXPECT_EQ(a.owner, &row->view);
  EXPECT_EQ(script_handler_row_view_add(&rig.set, 1, &a), ZARN_EINVAL) << "already in a row";
  ScriptCameraView c = camera_view(rig);
  // A row has two places. Adding a third view still answers 0, so a caller learns from the null
  // owner, and not from the result, that the view was not taken.
  EXPECT_EQ(script_handler_row_view_add(&rig.set, 0, &c), 0);
  EXPECT_EQ(c.owner, nullptr) << "both places taken";
  ScriptCameraView unregistered = {};
  unregistered.entry = -1;
  EXPECT_EQ(script_handler_row_view_add(&rig.set, 1, &unregistered), ZARN_ENODATA);

  EXPECT_EQ(script_handler_row_view_bind(row, 0, SCRIPT_ALGORITHM_NONE), 0);
  EXPECT_TRUE(rig.neighbours.binds.empty()) << "value 9 on a channel without an index does nothing";
  // The members are looked up by value and not by position: value 5 must lead to algorithm 3 and
  // value 6 to algorithm 4.
  row->algorithms[3].value = 5;
  row->algorithms[4].value = 6;
  ASSERT_EQ(script_handler_row_view_bind(row, 0, 5), 0);
  ASSERT_EQ(rig.neighbours.binds.size(), 1u);
  EXPECT_EQ(rig.neighbours.binds[0].view, &a);
  EXPECT_EQ(rig.neighbours.binds[0].algorithm, &row->algorithms[3]);
  EXPECT_EQ(row->channel[0], 0);
  EXPECT_EQ(script_handler_row_view_bind(row, 0, 5), 0);
  EXPECT_EQ(rig.neighbours.binds.size(), 1u) << "the current one stays";
  // A busy view is passed over. With a busy, channel 1 has to take b and so index 1; the flag is
  // needed only during the call.
  a.busy = 1;
  ASSERT_EQ(script_handler_row_view_bind(row, 1, 6), 0);
  a.busy = 0;
  EXPECT_EQ(rig.neighbours.binds.back().view, &b) << "the first view is busy";
  EXPECT_EQ(row->channel[1], 1);
  EXPECT_EQ(script_handler_row_view_bind(row, 1, 8), 0);
  EXPECT_EQ(rig.neighbours.binds.size(), 2u) << "no member runs value 8";

  // A view that both channels name cannot leave; its algorithm is unbound first.
  row->channel[1] = 0;
  const size_t binds = rig.neighbours.binds.size();
  EXPECT_EQ(script_handler_row_view_remove(&a), ZARN_ENOTSUP);
  ASSERT_EQ(rig.neighbours.binds.size(), binds + 1);
  EXPECT_EQ(rig.neighbours.binds.back().view, &a);
  EXPECT_EQ(rig.neighbours.binds.back().algorithm, nullptr);
  // Points channel 1 at b again, so that closing the channel unbinds b and not a, which was
  // unbound just above.
  row->channel[1] = 1;
  ASSERT_EQ(script_handler_row_view_bind(row, 1, SCRIPT_ALGORITHM_NONE), 0);
  EXPECT_EQ(rig.neighbours.binds.back().view, &b);
  EXPECT_EQ(rig.neighbours.binds.back().algorithm, nullptr);
  EXPECT_EQ(row->channel[1], -1);
  // A view in use is refused with ZARN_EBUSY. Once the flag is cleared the same call succeeds, and
  // it also resets channel 0, which still named the view's index, and empties the place.
  a.in_use = 1;
  EXPECT_EQ(script_handler_row_view_remove(&a), ZARN_EBUSY);
  a.in_use = 0;
  EXPECT_EQ(script_handler_row_view_remove(&a), 0);
  EXPECT_EQ(row->channel[0], -1);
  EXPECT_EQ(row->views[0], nullptr);
  EXPECT_EQ(script_handler_row_view_remove(&b), 0);
  EXPECT_EQ(script_handler_row_view_remove(&b), ZARN_EINVAL);
}

// A fade set on a row keeps the whole handler set busy. The refused uninstall must be all or
// nothing: the checks after it want every group still in its slot and the owner unchanged.
TEST(ScriptHandlers, UninstallWaitsForARowsFade) {
  Rig rig;
  ScreenFadeProcess fade = {};
  fade.request.word = -1;
  fade.request.kind = SCREEN_FADE_KIND_NONE;
  ScreenFadeProcess other = fade;
  ASSERT_EQ(script_handler_row_fade_set(&rig.set, 1, &fade), 0);
  EXPECT_EQ(script_handler_row_fade_set(&rig.set, 1, &other), ZARN_EBUSY);
  EXPECT_EQ(script_handlers_busy(&rig.set, &rig.host), 1);
  StepResult result;
  EXPECT_EQ(script_handlers_uninstall(&rig.set, &rig.host, &result), ZARN_EBUSY);
  EXPECT_EQ(result.done, 0u);
  for (const ScriptHandlerGroup* g : rig.set.owner.view_rows) EXPECT_TRUE(rig.group_registered(g));
  EXPECT_TRUE(rig.group_registered(&rig.set.null_group));
  EXPECT_TRUE(rig.group_registered(&rig.set.sound_group));
  EXPECT_EQ(rig.host.registry.owner, &rig.set.owner);

  // Through the fade's own table: its removal frees the place.
  ScreenFadeNeighbourOps ops = {};
  // These entries are handed a registry and not a handler set, so they have to find the set
  // through the registry's owner. A registry without one gives them nothing to do, and they answer
  // 0.
  script_handlers_fill_screen_fade(&ops);
  EXPECT_EQ(ops.handler_remove(nullptr, &rig.host.registry, 1, &other), 0);
  EXPECT_EQ(rig.row(1)->fade, &fade) << "another fade does not take it out";
  EXPECT_EQ(ops.handler_remove(nullptr, &rig.host.registry, 1, &fade), 0);
  EXPECT_EQ(rig.row(1)->fade, nullptr);
  EXPECT_EQ(ops.handler_install(nullptr, &rig.host.registry, 0, &other), 0);
  EXPECT_EQ(rig.row(0)->fade, &other);
  // Row 0 still holds the second fade here. Without this call the set would stay busy, and the
  // uninstall in the Rig's destructor would fail.
  EXPECT_EQ(script_handler_row_fade_set(&rig.set, 0, nullptr), 0);
  ScriptObjectRegistry bare;
  script_object_registry_init(&bare);
  EXPECT_EQ(ops.handler_install(nullptr, &bare, 0, &other), 0) << "no handler set: nothing to do";
  EXPECT_EQ(script_handlers_busy(&rig.set, &rig.host), 0);
}

// Both cues are active from time 10, with the clock still at 100. The second cue is therefore held
// through the steps at 10 and 11, and is applied at 12 after the clock has moved to 100.5. Its
// kind is 8, so it closes channel 0 before it binds channel 1: one unbind and one bind, which
// takes the count from 1 to 3.
TEST(ScriptHandlers, ASyncCueWaitsForTheStreamClock) {
  Rig rig;
  rig.host.frame = &rig.frame;
  // The two tests that switch clock sync on give the host a frame with an audio pointer. The
  // scripted clock ignores the pointer; the tests with sync off leave the frame null.
  rig.frame.sound = (AudioServices*)&rig.loader_stand_in;
  ScriptViewRow* row = rig.row(0);
  ScriptCameraView a = camera_view(rig), b = camera_view(rig);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &a), 0);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &b), 0);
  row->algorithms[0].value = 5;
  row->algorithms[1].value = 6;
  // The clock-sync byte set; a plain cut on channel 0, then a synced cut on channel 1.
  Played p({1, 0, 0, 0}, {{0, 0, 100, 5, 0, 0.0f, 0, {0}}, {1, 10, 100, 6, 0, 0.0f, 0, {8}}});
  ScriptHandlerMember* found = nullptr;
  int status = -1;
  // Type 4 asks for the view member. Key 3 is the reservation key, and the start below has to use
  // the same one.
  ASSERT_EQ(script_object_registry_find(&rig.host.registry, 3, &p.set, 4, &found, &status), 1);
  ASSERT_EQ(found, &row->view);
  ASSERT_EQ(script_object_registry_request_start(&rig.host.registry, found, &p.set, 3, &status), 1) << status;

  rig.neighbours.clock = 100.0f;
  ASSERT_EQ(p.start(), 0);
  ASSERT_EQ(rig.neighbours.binds.size(), 1u);
  EXPECT_EQ(rig.neighbours.binds[0].algorithm, &row->algorithms[0]);
  EXPECT_EQ(row->clock_advanced, 0) << "100 after 1e9 is no advance";
  ASSERT_EQ(p.step(10.0f), 0);
  EXPECT_EQ(row->held_cue, 1) << "two nodes active and the clock stood still";
  EXPECT_EQ(rig.neighbours.binds.size(), 1u);
  ASSERT_EQ(p.step(11.0f), 0);
  EXPECT_EQ(row->held_cue, 1) << "still no advance";
  rig.neighbours.clock = 100.5f;
  ASSERT_EQ(p.step(12.0f), 0);
  EXPECT_EQ(row->held_cue, 0);
  ASSERT_EQ(rig.neighbours.binds.size(), 3u);
  EXPECT_EQ(rig.neighbours.binds[1].view, &a) << "a cut of kind 7 or more closes the other channel";
  EXPECT_EQ(rig.neighbours.binds[1].algorithm, nullptr);
  EXPECT_EQ(rig.neighbours.binds[2].algorithm, &row->algorithms[1]);
  EXPECT_EQ(row->channel[0], -1);
  // The first view became free when channel 0 closed, so channel 1 gets index 0 again and not the
  // second view.
  EXPECT_EQ(row->channel[1], 0);
  EXPECT_EQ(row->armed, 0) << "kind 8 stays disarmed";

  StepResult result;
  EXPECT_EQ(script_track_set_close(&p.set, 0, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(rig.neighbours.binds.back().algorithm, nullptr) << "the group's stop unbinds the channel";
  EXPECT_EQ(row->channel[1], -1);
  int32_t slot = rig.row(0)->group.slot;
  for (const ScriptHandlerMember* m : row->members) {
    // Closing the track set gives back the reservation but not the registration: the key returns
    // to -1 while the entry keeps its group slot.
    EXPECT_EQ(rig.host.registry.entries[m->entry].reserved_key, -1);
    EXPECT_EQ(rig.host.registry.entries[m->entry].group_slot, slot);
  }
  script_handler_row_view_remove(&a);
  script_handler_row_view_remove(&b);
  // Taken away before the Rig's teardown, so that the uninstall runs on a host without a frame.
  rig.host.frame = nullptr;
}

// One active node is never held, and the end of the last node closes both channels.
TEST(ScriptHandlers, ASyncCueAloneIsAppliedAtOnce) {
  // The first cue is over at time 5 and the second starts at 10, so the two are never active
  // together. The clock stays at 100 throughout, yet the synced cue is applied at its first step,
  // since holding needs a second active node.
  Rig rig;
  rig.host.frame = &rig.frame;
  rig.frame.sound = (AudioServices*)&rig.loader_stand_in;
  rig.neighbours.clock = 100.0f;
  ScriptViewRow* row = rig.row(0);
  ScriptCameraView a = camera_view(rig);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &a), 0);
  row->algorithms[0].value = 5;
  row->algorithms[1].value = 6;
  Played p({1}, {{0, 0, 5, 5, 0, 0.0f, 0, {0}}, {1, 10, 100, 6, 0, 0.0f, 0, {8}}});
  ScriptHandlerMember* found = nullptr;
  int status = -1;
  ASSERT_EQ(script_object_registry_find(&rig.host.registry, 3, &p.set, 4, &found, &status), 1);
  ASSERT_EQ(script_object_registry_request_start(&rig.host.registry, found, &p.set, 3, &status), 1) << status;
  ASSERT_EQ(p.start(), 0);
  ASSERT_EQ(row->channel[0], 0);
  // At 6 the first cue has ended and the second has not begun. With no active node left, channel 0
  // is closed by a bind with a null algorithm.
  ASSERT_EQ(p.step(6.0f), 0);
  EXPECT_EQ(row->channel[0], -1);
  ASSERT_EQ(rig.neighbours.binds.size(), 2u);
  EXPECT_EQ(rig.neighbours.binds[1].algorithm, nullptr);
  ASSERT_EQ(p.step(10.0f), 0);
  EXPECT_EQ(row->clock_advanced, 0);
  EXPECT_EQ(row->held_cue, 0);
  ASSERT_EQ(rig.neighbours.binds.size(), 3u);
  EXPECT_EQ(rig.neighbours.binds[2].algorithm, &row->algorithms[1]);
  EXPECT_EQ(row->channel[1], 0);
  StepResult result;
  EXPECT_EQ(script_track_set_close(&p.set, 0, &result), 0);
  script_handler_row_view_remove(&a);
  rig.host.frame = nullptr;
}

// Both cues start at 0 and the start applies the cut of the newest node, on channel 1. The test
// then binds channel 0 by hand, so that at time 20, where the second cue ends, both channels are
// open and only the one still named by the first cue may survive.
TEST(ScriptHandlers, AnEndedNodeClosesOnlyTheChannelsNoActiveNodeNames) {
  Rig rig;
  ScriptViewRow* row = rig.row(0);
  ScriptCameraView a = camera_view(rig), b = camera_view(rig);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &a), 0);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &b), 0);
  row->algorithms[0].value = 5;
  row->algorithms[1].value = 6;
  Played p({0}, {{0, 0, 50, 5, 0, 0.0f, 0, {0}}, {1, 0, 20, 6, 0, 0.0f, 0, {0}}});
  ScriptHandlerMember* found = nullptr;
  int status = -1;
  ASSERT_EQ(script_object_registry_find(&rig.host.registry, 3, &p.set, 4, &found, &status), 1);
  ASSERT_EQ(script_object_registry_request_start(&rig.host.registry, found, &p.set, 3, &status), 1) << status;
  ASSERT_EQ(p.start(), 0);
  ASSERT_EQ(row->channel[1], 0) << "the newest node's cut";
  // With the first view marked busy, channel 0 takes index 1. The two channels then show different
  // views, and the unbind at time 20 can be told apart by its view.
  a.busy = 1;
  ASSERT_EQ(script_handler_row_view_bind(row, 0, 5), 0);
  a.busy = 0;
  ASSERT_EQ(row->channel[0], 1);
  const size_t binds = rig.neighbours.binds.size();
  ASSERT_EQ(p.step(20.0f), 0);
  EXPECT_EQ(row->channel[1], -1) << "no active node names channel 1";
  EXPECT_EQ(row->channel[0], 1);
  ASSERT_EQ(rig.neighbours.binds.size(), binds + 1);
  EXPECT_EQ(rig.neighbours.binds.back().view, &a);
  EXPECT_EQ(rig.neighbours.binds.back().algorithm, nullptr);
  StepResult result;
  EXPECT_EQ(script_track_set_close(&p.set, 0, &result), 0);
  script_handler_row_view_remove(&a);
  script_handler_row_view_remove(&b);
}

// The cue blends over 20 frames: the incoming weight is time / 20 and the outgoing one is the
// rest, so time 10 gives 0.5 and 0.5. At 20 the weight is already 1 but the row stays armed; the
// step at 21 holds it at 1 and disarms the row.
TEST(ScriptHandlers, AViewCueBlendsTheTwoViewsOverItsDuration) {
  Rig rig;
  // Makes the node count as the head command's, which is what has the start add an anchor and the
  // close remove it.
  rig.neighbours.current = 1;
  ScriptViewRow* row = rig.row(0);
  ScriptCameraView a = camera_view(rig), b = camera_view(rig);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &a), 0);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &b), 0);
  row->algorithms[0].value = 5;
  row->algorithms[1].value = 6;
  Played p({0}, {{0, 0, 100, 5, 0, 0.0f, 20, {0}}});
  ScriptHandlerMember* found = nullptr;
  int status = -1;
  ASSERT_EQ(script_object_registry_find(&rig.host.registry, 3, &p.set, 4, &found, &status), 1);
  ASSERT_EQ(script_object_registry_request_start(&rig.host.registry, found, &p.set, 3, &status), 1) << status;
  EXPECT_EQ(rig.neighbours.anchors_added, 1) << "the node plays the head command";
  EXPECT_EQ(rig.neighbours.anchor[3], 1.0f);
  EXPECT_EQ(row->anchor_list, &rig.neighbours);
  // Channel 1 shows the second view before the cue starts.
  a.busy = 1;
  // The blend needs a view on the other channel to fade away from. The busy flag on the first view
  // sends this one to index 1 and leaves index 0 for the cue.
  ASSERT_EQ(script_handler_row_view_bind(row, 1, 6), 0);
  a.busy = 0;
  ASSERT_EQ(row->channel[1], 1);

  ASSERT_EQ(p.start(), 0);
  EXPECT_EQ(row->armed, 1);
  EXPECT_EQ(row->channel[0], 0);
  EXPECT_EQ(a.weight, 0.0f);
  EXPECT_EQ(b.weight, 1.0f);
  ASSERT_EQ(p.step(10.0f), 0);
  EXPECT_EQ(a.weight, 0.5f);
  EXPECT_EQ(b.weight, 0.5f);
  EXPECT_EQ(row->armed, 1);
  ASSERT_EQ(p.step(20.0f), 0);
  EXPECT_EQ(a.weight, 1.0f) << "at the end itself";
  EXPECT_EQ(row->armed, 1) << "not passed yet";
  ASSERT_EQ(p.step(21.0f), 0);
  EXPECT_EQ(a.weight, 1.0f);
  EXPECT_EQ(b.weight, 0.0f);
  EXPECT_EQ(row->armed, 0);
  // A value that no blend step of this cue would leave at time 22, so any write to the weight by a
  // disarmed row would show.
  a.weight = 0.25f;
  ASSERT_EQ(p.step(22.0f), 0);
  EXPECT_EQ(a.weight, 0.25f) << "a disarmed row leaves the weights";

  StepResult result;
  EXPECT_EQ(script_track_set_close(&p.set, 0, &result), 0);
  EXPECT_EQ(rig.neighbours.anchors_removed, 1);
  EXPECT_EQ(row->anchor_list, nullptr);
  EXPECT_EQ(row->channel[0], -1);
  EXPECT_EQ(row->channel[1], -1);
  script_handler_row_view_remove(&a);
  script_handler_row_view_remove(&b);
}

// A fade cue (kinds 1..6) goes to the row's fade and shows the other view until its end;
// the row stays armed while the fade runs.
TEST(ScriptHandlers, AFadeCueShowsTheOtherViewUntilItsEnd) {
  // Kind 1 sends the cue to the row's fade. While the 20 frames run, the view on the other channel
  // is shown; after time 20 the weights swap. The row is disarmed only when the fade itself has
  // ended, which is later here because the fade counts frame steps and not track time.
  Rig rig;
  ScriptViewRow* row = rig.row(0);
  ScriptCameraView a = camera_view(rig), b = camera_view(rig);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &a), 0);
  ASSERT_EQ(script_handler_row_view_add(&rig.set, 0, &b), 0);
  row->algorithms[0].value = 5;
  row->algorithms[1].value = 6;
  // A plain fade of 20 frames in, no hold or out, on a process with its overlays and the
  // renderer settings a request needs.
  DrawContext* draw = (DrawContext*)calloc(1, sizeof(DrawContext));
  GameRenderer* renderer = (GameRenderer*)calloc(1, sizeof(GameRenderer));
  RenderSettings* settings = (RenderSettings*)calloc(1, sizeof(RenderSettings));
  ASSERT_TRUE(draw && renderer && settings);
  // The fade gets to the settings from its draw context by way of the renderer, so both links have
  // to be set before the cue starts it.
  draw->renderer = renderer;
  renderer->settings = settings;
  OverlaySlots overlays;
  overlay_slots_init(&overlays, nullptr);
  ScreenFadeProcess fade = {};
  fade.request.word = -1;
  fade.request.kind = SCREEN_FADE_KIND_NONE;
  fade.overlays = &overlays;
  fade.draw = draw;
  fade.texture = -1;
  ASSERT_EQ(script_handler_row_fade_set(&rig.set, 0, &fade), 0);
  Played p({0}, {{0, 0, 100, 5, 0, 0.0f, 20, {1, 0, 0, 0, 0, 0}}});
  ScriptHandlerMember* found = nullptr;
  int status = -1;
  ASSERT_EQ(script_object_registry_find(&rig.host.registry, 3, &p.set, 4, &found, &status), 1);
  ASSERT_EQ(script_object_registry_request_start(&rig.host.registry, found, &p.set, 3, &status), 1) << status;
  ASSERT_EQ(p.start(), 0);
  EXPECT_EQ(row->armed, 1);
  EXPECT_EQ(fade.request.kind, 1u);
  EXPECT_EQ(fade.script.active, 1);
  EXPECT_EQ(a.weight, 1.0f) << "no view on the other channel: the cue's own view shows";
  a.busy = 1;
  ASSERT_EQ(script_handler_row_view_bind(row, 1, 6), 0);
  a.busy = 0;
  ASSERT_EQ(p.step(5.0f), 0);
  EXPECT_EQ(a.weight, 0.0f);
  EXPECT_EQ(b.weight, 1.0f);
  EXPECT_EQ(fade.request.elapsed, 0.016666668f) << "one frame of fade step";
  ASSERT_EQ(p.step(21.0f), 0);
  EXPECT_EQ(a.weight, 1.0f);
  EXPECT_EQ(b.weight, 0.0f);
  EXPECT_EQ(row->armed, 1) << "the fade still runs";
  int more = 0;
  uint32_t flags = 0;
  // Called directly to pass a step of 30 frames. At one sixtieth of a second a frame that adds
  // half a second, well past the third of a second that 20 frames last, so the fade ends in this
  // one step.
  ASSERT_EQ(script_track_set_step(&p.set, 22.0f, 30.0f, &more, &flags, &status), 1) << status;
  EXPECT_EQ(fade.script.active, 0);
  EXPECT_EQ(fade.request.kind, (uint32_t)SCREEN_FADE_KIND_NONE);
  EXPECT_EQ(row->armed, 0) << "the fade ended";

  StepResult result;
  EXPECT_EQ(script_track_set_close(&p.set, 0, &result), 0);
  // The fade comes out of the row first, since the Rig's uninstall would otherwise find it busy.
  // The settings, renderer and draw context it points to are freed after that.
  EXPECT_EQ(script_handler_row_fade_set(&rig.set, 0, nullptr), 0);
  script_handler_row_view_remove(&a);
  script_handler_row_view_remove(&b);
  free(settings);
  free(renderer);
  free(draw);
}

// Sets up one obstacle at a time on row 1: a channel already bound, then an active slot with no
// gameplay context. Each refused start is followed by a finish, so that the next attempt begins
// without the earlier reservation.
TEST(ScriptHandlers, TheViewGroupStartsOnlyOnAnIdleRow) {
  Rig rig;
  ScriptViewRow* row = rig.row(1);
  Played p({0}, {{1, 0, 100, 5, 0, 0.0f, 0, {0}}});
  p.owner.player = 1;
  ScriptHandlerMember* found = nullptr;
  int status = -1;
  ASSERT_EQ(script_object_registry_find(&rig.host.registry, 3, &p.set, 4, &found, &status), 1);
  ASSERT_EQ(found, &row->view);
  row->channel[1] = 0;
  EXPECT_EQ(script_object_registry_request_start(&rig.host.registry, found, &p.set, 3, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP) << "a bound channel";
  row->channel[1] = -1;
  StepResult result;
  EXPECT_EQ(script_object_registry_request_finish(&rig.host.registry, found, &result), 0);
  rig.host.active_slot.store(0);
  EXPECT_EQ(script_object_registry_request_start(&rig.host.registry, found, &p.set, 3, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP) << "a slot runs but no gameplay context";
  EXPECT_EQ(script_object_registry_request_finish(&rig.host.registry, found, &result), 0);
  rig.host.active_slot.store(SCRIPT_HOST_NO_SLOT);
  // Leftovers of an earlier run that the start has to clear. The clock goes back to 1e9, so that
  // the first real sample is smaller and does not count as an advance.
  row->armed = 1;
  row->previous_clock = 3.0f;
  ASSERT_EQ(script_object_registry_request_start(&rig.host.registry, found, &p.set, 3, &status), 1) << status;
  EXPECT_EQ(row->armed, 0);
  EXPECT_EQ(row->previous_clock, 1.0e9f);
  EXPECT_EQ(rig.neighbours.anchors_added, 0) << "not the head command";
  // The start reserves the whole row under key 3, the algorithm members included, and not just the
  // view member that was asked for.
  for (const ScriptHandlerMember* m : row->members) EXPECT_EQ(rig.host.registry.entries[m->entry].reserved_key, 3);
  EXPECT_EQ(script_handlers_busy(&rig.set, &rig.host), 1);
  StepResult uninstall;
  EXPECT_EQ(script_handlers_uninstall(&rig.set, &rig.host, &uninstall), ZARN_EBUSY) << "a request runs";

  // The restart takes the camera's position as the anchor and binds algorithm 0 on
  // channel 0 unless the view member runs a request.
  rig.neighbours.camera[0] = 7.0f;
  rig.neighbours.camera[3] = 1.0f;
  EXPECT_EQ(script_handler_set_frame(&rig.set), 0);
  EXPECT_EQ(row->anchor[0], 7.0f);
  EXPECT_TRUE(rig.neighbours.binds.empty());
  rig.neighbours.camera_active = 0;
  // Row 1 has a request and so needs the camera, which is now inactive. Row 0 answers 0 with the
  // same inactive camera because it has no request.
  EXPECT_EQ(script_handler_row_restart(row), ZARN_ENODATA);
  EXPECT_EQ(script_handler_row_restart(rig.row(0)), 0) << "row 0 has no request";
  EXPECT_EQ(script_track_set_close(&p.set, 0, &result), 0);
  EXPECT_EQ(result.done, 1u);
}

// A frame counts as one sixtieth of a second and a fade ends 0.01 before its full length. With
// 0.04 in and no hold or out, one frame gives 0.0167, below 0.03, and two give 0.0333, above it.
TEST(ScriptHandlers, AScriptedFadeStepsByFramesAndEndsOnce) {
  ScreenFadeProcess fade = {};
  fade.request.word = -1;
  fade.request.kind = SCREEN_FADE_KIND_NONE;
  EXPECT_EQ(screen_fade_script_step(&fade, 1.0f), 0);
  EXPECT_EQ(fade.request.elapsed, 0.0f) << "no request";
  fade.request.kind = 1;
  fade.request.in = 0.04f;
  fade.request.hold = 0.0f;
  fade.request.out = 0.0f;
  fade.script.active = 1;
  EXPECT_EQ(screen_fade_script_step(&fade, 1.0f), 0);
  EXPECT_EQ(fade.request.elapsed, 0.016666668f);
  EXPECT_EQ(fade.request.kind, 1u);
  EXPECT_EQ(screen_fade_script_step(&fade, 1.0f), 0);
  EXPECT_EQ(fade.request.kind, (uint32_t)SCREEN_FADE_KIND_NONE) << "0.0333 is past 0.04 - 0.01";
  EXPECT_EQ(fade.script.active, 0);
  EXPECT_EQ(screen_fade_script_step(&fade, 1.0f), 0);
  EXPECT_EQ(fade.script.active, 0) << "once";
  // A stored error comes back from the step even though the fade has no request any more.
  fade.stored_error = ZARN_ENOTSUP;
  EXPECT_EQ(screen_fade_script_step(&fade, 1.0f), ZARN_ENOTSUP);
}

TEST(ScriptHandlers, AFadesScriptObjectTakesAGroupSlotUntilItUnregisters) {
  ScriptObjectRegistry registry;
  script_object_registry_init(&registry);
  // Copies the default table by value, so that filling in the script entries changes this copy and
  // not the shared one.
  ScreenFadeNeighbourOps ops = *screen_fade_neighbours_unbuilt();
  script_handlers_fill_screen_fade(&ops);
  // One object more than the registry has slots, so that the last one meets a full registry.
  ScreenFadeScriptObject fades[SCRIPT_REGISTRY_SLOTS + 1] = {};
  for (ScreenFadeScriptObject& f : fades) {
    f.id = -1;
    f.kind = 2;
  }
  for (uint32_t i = 0; i < SCRIPT_REGISTRY_SLOTS; ++i) {
    ASSERT_EQ(ops.registry_add(nullptr, &registry, &fades[i]), 0) << i;
    ASSERT_EQ(fades[i].id, (int32_t)i);
    ASSERT_NE(registry.slots[i], nullptr);
    EXPECT_EQ(registry.slots[i]->kind, 2u);
    EXPECT_EQ(registry.slots[i]->slot, (int32_t)i);
  }
  // A full registry refuses and leaves the object as it was.
  ScreenFadeScriptObject& extra = fades[SCRIPT_REGISTRY_SLOTS];
  EXPECT_EQ(ops.registry_add(nullptr, &registry, &extra), ZARN_ENOSPC);
  EXPECT_EQ(extra.id, -1);
  EXPECT_EQ(extra.link[0], nullptr);
  EXPECT_EQ(ops.registry_add(nullptr, &registry, &fades[3]), ZARN_EINVAL);  // already registered
  // Leaving frees the slot for the next fade; a second leave has nothing to do.
  EXPECT_EQ(ops.registry_remove_try(nullptr, &registry, &fades[3]), 0);
  EXPECT_EQ(fades[3].id, -1);
  EXPECT_EQ(registry.slots[3], nullptr);
  EXPECT_EQ(ops.registry_remove_try(nullptr, &registry, &fades[3]), 0);
  ASSERT_EQ(ops.registry_add(nullptr, &registry, &extra), 0);
  // The new object gets the slot that was just freed, the only empty one.
  EXPECT_EQ(extra.id, 3);
  // An object whose slot holds another group is not this registry's.
  ScriptHandlerGroup* own = (ScriptHandlerGroup*)fades[5].link[0];
  // Makes the object claim slot 6 while its group sits in slot 5. The removal has to notice the
  // mismatch and touch neither; the right id is put back so that the last loop can remove it.
  fades[5].id = 6;
  EXPECT_EQ(ops.registry_remove_try(nullptr, &registry, &fades[5]), ZARN_EINVAL);
  fades[5].id = 5;
  EXPECT_EQ(registry.slots[5], own);
  // This loop also reaches fades[3], which has left already. Its id of -1 makes the call a success
  // with nothing to do.
  for (ScreenFadeScriptObject& f : fades) EXPECT_EQ(ops.registry_remove_try(nullptr, &registry, &f), 0);
  for (ScriptHandlerGroup* g : registry.slots) EXPECT_EQ(g, nullptr);
}

}  // namespace
