/*
 * Takes a world holder through its life in gtest cases: opened, bound to a region, given its maps,
 * loaded with a streamed world, borrowed, and closed in steps until the result says done. The
 * steps must come in that order, and the refusal tests pin the codes for calls made too early or
 * twice. HolderRig owns the holder and its surroundings, and its streamer double has fields that
 * decide how loads, polls and closes answer. Most tests bring the rig up, change one condition,
 * check the returned code together with the StepResult, and then finish the close so the holder is
 * down before the rig frees it.
 */
#include "game/world/world_holder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "tests/support/course_streamer_double.h"
#include "tests/support/stderr_capture.h"

namespace {

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

// A holder opened over zeroed render settings (no renderer: the attach runs directly),
// bound to a region table, with its maps attached and its streamed world loaded.
struct HolderRig {
  CourseStreamerDouble streamer{{"ARA1", "TRANSP"}, 3};
  RenderSettings settings{};
  RegionTable region{};
  float region_data = 0;
  uint8_t files_word = 0;
  // Heap memory, because a record release frees the holder it took over. Zeroed, because all
  // zeroes is the state of a holder that is not open.
  WorldHolder* holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));  // a module record may take it over
  void* map_tables[2] = {};
  uint32_t map_releases = 0;
  int map_release_code = 0;
  // The rig travels as the context pointer because a lambda used as a plain function pointer
  // cannot capture; the stored this also means a rig must stay at its address. The call is counted
  // before the code is looked at, so failed releases count as well.
  WorldMapsOps maps_ops{this, [](void* c, void** t) {
                          HolderRig* r = (HolderRig*)c;
                          r->map_releases++;
                          // A failing release leaves the table pointer in place, so a later close
                          // step still finds it and can try again.
                          if (r->map_release_code) return r->map_release_code;
                          *t = nullptr;
                          return 0;
                        }};
  // The install takes no holder, so the table is shared by all of them and the old one must be put
  // back. Rigs nest: a second rig in the same test is destroyed first and restores the first rig's
  // table.
  const WorldMapsOps* previous_maps = world_maps_ops_install(&maps_ops);

  HolderRig() { region_table_init(&region, nullptr); }
  ~HolderRig() {
    world_maps_ops_install(previous_maps);
    free(holder);
  }

  // Only the address of one byte, enough to pass as a non-null service. A test that made the
  // holder really use its files would need a proper one.
  FileService* files() { return (FileService*)&files_word; }
  int open() { return world_holder_open(holder, &settings, files(), 0, nullptr, nullptr, &region); }
  // ASSERT_ macros return from the function they stand in, so this must return void, and a failure
  // here ends up() but not the test that called it.
  void up() {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(world_holder_bind_region(holder, &region, &region_data), 0);
    ASSERT_EQ(world_holder_attach_maps(holder), 0);
    // Gives the close a map table to release. Without a non-null entry the release callback would
    // have nothing to do, and the tests that count or fail it rely on it.
    holder->maps.tables[3] = &map_tables[0];
    void* values[1] = {&map_tables[1]};
    ASSERT_EQ(world_holder_load_sound(holder, values, 1, "data/worlds/x", 60), 0);
  }
  // Steps the close until it is done or stops changing; returns the last code.
  int close(StepResult* r, int tries = 8) {
    int rc = 0;
    for (int i = 0; i < tries; i++) {
      rc = world_close(holder, r);
      // The flag ends the loop, not a zero code: a finished close can still return a latched
      // error, as the parent and spatial test shows with done 1 and ZARN_EIO.
      if (r->done) break;
    }
    return rc;
  }
};

bool all_zero(const WorldHolder& h) {
  // Static storage is zeroed including its padding, so the memcmp demands that every byte of the
  // holder was cleared, not just its fields.
  static const WorldHolder zero{};
  return memcmp(&h, &zero, sizeof h) == 0;
}

TEST(WorldHolderClose, AZeroedHolderIsDoneAtOnce) {
  WorldHolder h{};
  // Starts from sevens so that the values checked below must have been written by the close.
  StepResult r{7, 7, 7, 7};
  EXPECT_EQ(world_close(&h, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0);
  EXPECT_TRUE(all_zero(h));
  EXPECT_EQ(world_close(nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(world_close(&h, nullptr), ZARN_EINVAL);
}

TEST(WorldHolderClose, AFullRunTakesEverythingDownAndZeroesTheHolder) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  // Open publishes the holder's own octree through the settings. The close has to withdraw that
  // pointer, or the settings would point into a cleared holder.
  EXPECT_EQ(rig.settings.world_octree, &h->octree);
  EXPECT_EQ(h->octree.caches, WORLD_HOLDER_CACHES);
  // The region's list links a node embedded in the holder, so the close must unlink it before the
  // holder is zeroed.
  EXPECT_EQ(rig.region.subscribers.head, &h->region_node.link);
  EXPECT_EQ(rig.streamer.world.script_link, &h->stream.modules);
  EXPECT_EQ(h->stream.modules.item_count, 3u);
  EXPECT_EQ(h->stream.light_grid.count, 3u);
  EXPECT_EQ(world_holder_sound_update(h, 1, 2), 0);
  EXPECT_EQ(rig.streamer.updates, 1u);

  // The course still using the world holds the close.
  int dummy_course;
  // Any non-null address will do. The check comes before the close commits itself, so closing
  // stays false and the holder remains usable.
  h->course = &dummy_course;
  StepResult r;
  EXPECT_EQ(world_close(h, &r), ZARN_EBUSY);
  EXPECT_FALSE(h->closing);
  h->course = nullptr;

  rig.streamer.close_after = 1;  // the streamed world takes two steps
  rig.streamer.close_error2 = 0;
  // From this step on the close is committed: maps, region subscription and caches are already
  // gone while the streamed world still runs, and only further close calls lead out of this state.
  EXPECT_EQ(world_close(h, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_TRUE(h->closing);
  EXPECT_EQ(rig.map_releases, 1u);  // the maps went first
  EXPECT_EQ(rig.region.subscribers.head, nullptr);
  EXPECT_EQ(h->octree.caches, 0u);
  EXPECT_EQ(world_close(h, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.settings.world_octree, nullptr);
  EXPECT_TRUE(all_zero(*h));
}

TEST(WorldHolderClose, ABorrowerHoldsTheCloseWithItsRecordCapped) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  ASSERT_EQ(world_holder_borrow(h, WORLD_BORROW_SKY), 0);
  // The count of dropped records outlives a single holder, so the test measures a difference from
  // here rather than assuming zero.
  const uint64_t dropped_before = world_close_suppressed_pending();
  StderrCapture cap;
  StepResult r;
  for (int i = 0; i < 40; i++) ASSERT_EQ(world_close(h, &r), ZARN_EBUSY);
  std::string text = cap.text();
  const size_t lines = count_of(text, "WORLD_CLOSE_FAILURE stage=borrowers");
  EXPECT_LE(lines, 32u);
  // Each refused close is either written or counted as dropped. If 32 of the 40 were written, the
  // pending count must have grown by 8.
  EXPECT_EQ(lines + (world_close_suppressed_pending() - dropped_before), 40u);
  EXPECT_NE(text.find("frame=0 tail=0 effects=0 actors=0 player=0 avalanche=0 contact=0 view=0 setting=0 trigger=0 "
                      "sky=1 course=0\n"),
            std::string::npos);
  // Not closing: borrowing still works.
  EXPECT_FALSE(h->closing);
  EXPECT_EQ(world_holder_borrow_player(h), 0);
  EXPECT_EQ(world_holder_return_player(h), 0);
  EXPECT_EQ(world_holder_return(h, WORLD_BORROW_SKY), 0);
  // The completed close reports what the cap dropped, once.
  StderrCapture done_cap;
  EXPECT_EQ(rig.close(&r), 0);
  ASSERT_EQ(r.done, 1u);
  std::string done_text = done_cap.text();
  EXPECT_EQ(count_of(done_text, "WORLD_CLOSE_SUPPRESSED count="), 1u);
  // Reporting the dropped records also resets the count, so the next completed close does not
  // report them again.
  EXPECT_EQ(world_close_suppressed_pending(), 0u);
}

TEST(WorldHolderClose, EveryCounterHoldsTheClose) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  StepResult r;
  StderrCapture quiet;  // the records are the borrowers test's
  // WORLD_BORROWERS is one past the last borrower, so the loop also covers a new enumerator placed
  // before it.
  for (uint32_t w = 0; w < WORLD_BORROWERS; w++) {
    ASSERT_EQ(world_holder_borrow(h, (WorldBorrower)w), 0) << w;
    EXPECT_EQ(world_close(h, &r), ZARN_EBUSY) << w;
    EXPECT_EQ(r.done, 0u);
    EXPECT_FALSE(h->closing) << w;
    ASSERT_EQ(world_holder_return(h, (WorldBorrower)w), 0) << w;
  }
  quiet.text();
  EXPECT_EQ(rig.close(&r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(WorldHolderClose, AFailingMapsStageLeavesTheHolderClosing) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  // The maps stage comes after the close has committed, unlike the borrower check. A refusal here
  // therefore leaves closing set, new borrows get ZARN_EBUSY, and the holder cannot be opened
  // again.
  h->maps_busy = 1;
  StepResult r;
  StderrCapture cap;
  EXPECT_EQ(world_close(h, &r), ZARN_EBUSY);
  EXPECT_TRUE(h->closing);
  EXPECT_EQ(world_holder_borrow_player(h), ZARN_EBUSY);
  EXPECT_EQ(world_holder_borrow_avalanche(h), ZARN_EBUSY);
  EXPECT_EQ(world_holder_open(h, &rig.settings, rig.files(), 0, nullptr, nullptr, &rig.region), ZARN_EINVAL);
  h->maps_busy = 0;
  // With the busy flag gone the stage reaches the release callback, whose code comes back
  // unchanged: the first record shows 16 for busy, the second 5 for this one.
  rig.map_release_code = ZARN_EIO;
  EXPECT_EQ(world_close(h, &r), ZARN_EIO);
  std::string text = cap.text();
  EXPECT_NE(text.find("WORLD_CLOSE_FAILURE stage=maps error=16\n"), std::string::npos);
  EXPECT_NE(text.find("WORLD_CLOSE_FAILURE stage=maps error=5\n"), std::string::npos);
  rig.map_release_code = 0;
  // The maps error is not latched. Once the release works, the same close runs to its end with
  // code 0.
  EXPECT_EQ(rig.close(&r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(WorldHolderCounters, LimitsOfEveryCounter) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  for (uint32_t w = 0; w < WORLD_BORROWERS; w++) {
    WorldBorrower which = (WorldBorrower)w;
    // Direct access to the counter lets the test put it at its limit without making 4294967295
    // borrows.
    uint32_t* c = world_holder_counter(h, which);
    ASSERT_NE(c, nullptr);
    // A return at zero is refused; counting down would wrap to UINT32_MAX and hold the close.
    EXPECT_EQ(world_holder_return(h, which), ZARN_EINVAL) << w;
    *c = UINT32_MAX;
    EXPECT_EQ(world_holder_borrow(h, which), ZARN_EOVERFLOW) << w;
    EXPECT_EQ(*c, UINT32_MAX);
    *c = 0;
    // The counter was put back to 0 just before, since a value left at the limit would block the
    // close at the end of the test.
    EXPECT_EQ(world_holder_borrow(h, which), 0) << w;
    EXPECT_EQ(*c, 1u);
    EXPECT_EQ(world_holder_return(h, which), 0) << w;
  }
  EXPECT_EQ(world_holder_counter(h, WORLD_BORROWERS), nullptr);
  // Not bound, not open.
  WorldHolder closed{};
  // A holder that is not open answers ZARN_EINVAL, while one that is closing answers ZARN_EBUSY.
  EXPECT_EQ(world_holder_borrow_player(&closed), ZARN_EINVAL);
  EXPECT_EQ(world_holder_borrow_player(nullptr), ZARN_EINVAL);
  StepResult r;
  EXPECT_EQ(rig.close(&r), 0);
}

TEST(WorldHolderClose, ParentAndSpatialStages) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  StepResult r;
  // A streamed world still working (11) ends the step silently.
  rig.streamer.close_after = 2;
  rig.streamer.close_code = ZARN_EAGAIN;
  StderrCapture cap;
  EXPECT_EQ(world_close(h, &r), ZARN_EAGAIN);
  EXPECT_EQ(count_of(cap.text(), "stage=parent"), 0u);
  // Still working is no error to the caller, so 11 with nothing recorded is reported as 0.
  EXPECT_EQ(world_close_report_code(ZARN_EAGAIN, &r), 0);
  // A latched second error is the finished close's answer.
  rig.streamer.close_code = 0;
  rig.streamer.close_error2 = ZARN_EIO;
  EXPECT_EQ(world_close(h, &r), ZARN_EBUSY);  // not done without a code: 16
  EXPECT_EQ(r.error2, ZARN_EIO);
  // A recorded second error outranks the busy code: 16 goes in and 5 comes out.
  EXPECT_EQ(world_close_report_code(ZARN_EBUSY, &r), ZARN_EIO);
  // Clearing it in the double does not clear it in the holder: the later steps still return
  // ZARN_EIO in error2, and the last one returns it as its code.
  rig.streamer.close_error2 = 0;
  // The octree still holds a node: spatial refuses with 16 until it is empty.
  WorldOctreeNode* node = (WorldOctreeNode*)calloc(1, sizeof(WorldOctreeNode));
  OctreeLink link{};
  // One linked object makes the node count as occupied. The node count is set by hand too, so that
  // it agrees with the root. The test does not free the node itself but leaves it to the close.
  node->head[0] = &link;
  h->octree.roots[0].node = node;
  h->octree.nodes = 1;
  EXPECT_EQ(world_close(h, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.error2, ZARN_EIO);
  node->head[0] = nullptr;
  EXPECT_EQ(world_close(h, &r), ZARN_EIO);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error2, ZARN_EIO);
  EXPECT_EQ(world_close_report_code(ZARN_EIO, &r), ZARN_EIO);
}

TEST(WorldHolderClose, ReportCodes) {
  struct Case {
    int rc;
    StepResult r;
    int want;
  } cases[] = {
      {0, {1, 5, 7, 0}, 5},       {0, {0, 0, 7, 0}, 7},        {16, {1, 0, 0, 0}, 16},
      {ZARN_EAGAIN, {0, 0, 0, 0}, 0}, {12, {0, 0, 0, 0}, 12}, {0, {0, 0, 0, 0}, ZARN_EBUSY},
  };
  // With code 0 and both 5 and 7 recorded, 5 wins; with 7 alone, 7 is the answer. Code 0 with
  // nothing done and nothing recorded becomes 16, so an unfinished close is not taken for a
  // success. Codes 12 and 16 pass through when no error is recorded.
  for (const Case& c : cases) EXPECT_EQ(world_close_report_code(c.rc, &c.r), c.want);
}

TEST(WorldHolderLights, TheSameTableTwiceTakesOneReference) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  WorldLights lights{};
  EXPECT_EQ(world_holder_attach_lights(h, &lights), ZARN_ENODATA);
  lights.table.loaded = 1;
  EXPECT_EQ(world_holder_attach_lights(h, &lights), 0);
  // Attaching the same table again succeeds without counting. The close gives back one reference,
  // so a second count would leave users at 1 for good.
  EXPECT_EQ(world_holder_attach_lights(h, &lights), 0);
  EXPECT_EQ(lights.users, 1u);
  EXPECT_EQ(rig.region.lights, &lights.table);
  WorldLights other{};
  other.table.loaded = 1;
  // A different table is refused before its count is touched, so the caller has nothing to undo.
  EXPECT_EQ(world_holder_attach_lights(h, &other), ZARN_EBUSY);
  EXPECT_EQ(other.users, 0u);
  StepResult r;
  EXPECT_EQ(rig.close(&r), 0);
  EXPECT_EQ(lights.users, 0u);
  // The region pointed into the caller's lights object, so the close has to clear that pointer
  // along with the reference.
  EXPECT_EQ(rig.region.lights, nullptr);
  // A table at its full count is refused.
  HolderRig again;
  again.up();
  lights.users = UINT32_MAX;
  EXPECT_EQ(world_holder_attach_lights(again.holder, &lights), ZARN_EOVERFLOW);
  EXPECT_EQ(again.region.lights, nullptr);
  EXPECT_EQ(again.close(&r), 0);
}

TEST(WorldHolderOpen, RefusalsChangeNothing) {
  HolderRig rig;
  WorldOctree taken{};
  // The settings already name an octree, and open must not replace one that belongs to somebody
  // else.
  rig.settings.world_octree = &taken;
  EXPECT_EQ(rig.open(), ZARN_EINVAL);
  EXPECT_FALSE(rig.holder->open);
  rig.settings.world_octree = nullptr;
  EXPECT_EQ(world_holder_open(rig.holder, nullptr, rig.files(), 0, nullptr, nullptr, &rig.region), ZARN_EINVAL);
  EXPECT_EQ(world_holder_open(rig.holder, &rig.settings, rig.files(), 0, nullptr, nullptr, nullptr), ZARN_EINVAL);
  EXPECT_EQ(world_holder_bind(rig.holder, &rig.region), ZARN_EINVAL);  // not open
  ASSERT_EQ(rig.open(), 0);
  EXPECT_EQ(rig.open(), ZARN_EINVAL);
  EXPECT_EQ(world_holder_attach_maps(rig.holder), ZARN_EINVAL);  // not bound
  EXPECT_EQ(world_holder_load_sound(rig.holder, nullptr, 0, "x", 1), ZARN_EINVAL);
  ASSERT_EQ(world_holder_bind(rig.holder, &rig.region), 0);
  EXPECT_EQ(world_holder_bind(rig.holder, &rig.region), ZARN_EBUSY);
  // The streaming views are not set up before the load.
  EXPECT_EQ(world_holder_sound_update(rig.holder, 0, 0), ZARN_EINVAL);
  // A load before the maps are attached is refused.
  EXPECT_EQ(world_holder_load_sound(rig.holder, nullptr, 0, "x", 1), ZARN_EINVAL);
  ASSERT_EQ(world_holder_attach_maps(rig.holder), 0);
  EXPECT_EQ(world_holder_attach_maps(rig.holder), ZARN_EINVAL);
  EXPECT_EQ(world_holder_load_sound(rig.holder, nullptr, 2, "x", 1), ZARN_EINVAL);
  void* null_value[1] = {nullptr};
  EXPECT_EQ(world_holder_load_sound(rig.holder, null_value, 1, "x", 1), ZARN_EINVAL);
  // None of the refused calls reached the streamer, and none was latched, or the load below would
  // not get its own chance to fail.
  EXPECT_EQ(rig.streamer.loads, 0u);
  // A failed load is latched.
  rig.streamer.load_code = ZARN_ENOMEM;
  EXPECT_EQ(world_holder_load_sound(rig.holder, nullptr, 0, "x", 1), ZARN_ENOMEM);
  rig.streamer.load_code = 0;
  // The double would now succeed, but the stored code is returned without another load, which is
  // why loads stays at 1. Only a close gets rid of the error.
  EXPECT_EQ(world_holder_load_sound(rig.holder, nullptr, 0, "x", 1), ZARN_ENOMEM);
  EXPECT_EQ(rig.streamer.loads, 1u);
  // Its close then reports the load error as its first error.
  StepResult r;
  EXPECT_EQ(rig.close(&r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENOMEM);
}

TEST(WorldHolderOpen, BorrowsWaitForTheRegionBind) {
  HolderRig rig;
  ASSERT_EQ(rig.open(), 0);
  EXPECT_EQ(world_holder_borrow(rig.holder, WORLD_BORROW_EFFECTS), ZARN_EINVAL);
  EXPECT_EQ(world_holder_borrow_player(rig.holder), ZARN_EINVAL);
  EXPECT_EQ(rig.holder->effects, 0u);
  ASSERT_EQ(world_holder_bind_region(rig.holder, &rig.region, &rig.region_data), 0);
  EXPECT_EQ(world_holder_borrow(rig.holder, WORLD_BORROW_EFFECTS), 0);
  EXPECT_EQ(world_holder_return(rig.holder, WORLD_BORROW_EFFECTS), 0);
  StepResult r;
  // The close also works from a holder that never got maps or a streamed world.
  EXPECT_EQ(rig.close(&r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(WorldHolderOpen, ALoadAgainstAnotherOctreeIsBusy) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  WorldOctree other{};
  WorldOctreeCache caches[WORLD_HOLDER_CACHES] = {};
  EXPECT_EQ(world_stream_load(&h->stream, h, &other, caches, nullptr, 0, "data/worlds/x", 60), ZARN_EBUSY);
  EXPECT_EQ(h->stream.bound_octree, &h->octree);
  // Refusing the foreign octree is not recorded as a load error, so the world already loaded stays
  // usable.
  EXPECT_EQ(h->stream.load_error, 0);
  StepResult r;
  EXPECT_EQ(rig.close(&r), 0);
  EXPECT_EQ(r.done, 1u);
}

// A reload first polls the load before it; one still running answers its own code and is not
// the load's error, so the next call goes on.
TEST(WorldHolderOpen, APollNotDoneIsNotLatched) {
  HolderRig rig;
  rig.up();
  WorldHolder* h = rig.holder;
  // Counted from the polls already made by up(), so it is the next poll that answers unfinished.
  rig.streamer.poll_after = rig.streamer.poll_calls + 1;
  rig.streamer.poll_code = ZARN_ENOMEM;
  EXPECT_EQ(world_holder_load_sound(h, nullptr, 0, "data/worlds/x", 60), ZARN_ENOMEM);
  EXPECT_EQ(h->stream.load_error, 0);
  const uint32_t loads = rig.streamer.loads;
  // Only the unfinished poll's code is ruled out here; that the load really went on is shown by
  // the load count.
  EXPECT_NE(world_holder_load_sound(h, nullptr, 0, "data/worlds/x", 60), ZARN_ENOMEM);
  EXPECT_EQ(rig.streamer.loads, loads + 1);  // the finished poll let the load go on
  StepResult r;
  EXPECT_EQ(rig.close(&r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(WorldHolderOpen, AFullOctreeLeavesACacheUnmadeAndTheBindSays12) {
  HolderRig rig;
  ASSERT_EQ(rig.open(), 0);
  // Leaves room for three more caches. The bind makes three, the count reaches UINT64_MAX, and the
  // next one is refused rather than wrapping the count to 0.
  rig.holder->octree.caches = UINT64_MAX - 3;
  EXPECT_EQ(world_holder_bind(rig.holder, &rig.region), ZARN_ENOMEM);
  // ZARN_ENOMEM does not mean unbound here: the bind stays in force, and the holder must still be
  // closed.
  EXPECT_TRUE(rig.holder->bound);
  EXPECT_EQ(rig.holder->octree.caches, UINT64_MAX);
  StepResult r;
  EXPECT_EQ(rig.close(&r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(WorldHolderRecord, TheModulesRecordHoldsOneHolder) {
  alignas(16) uint8_t record[256] = {};
  EXPECT_EQ(world_holder_record_init(record, 4), ZARN_EINVAL);
  EXPECT_EQ(world_holder_record_init(nullptr, 256), ZARN_EINVAL);
  ASSERT_EQ(world_holder_record_init(record, sizeof record), 0);
  EXPECT_EQ(world_holder_of_record(record), nullptr) << "the creation makes nothing";
  ASSERT_EQ(world_holder_record_make(record), 0);
  WorldHolder* h = world_holder_of_record(record);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(all_zero(*h));
  EXPECT_EQ(world_holder_record_make(record), ZARN_EBUSY);
  // Initialising an occupied record is refused, since clearing it would lose the only pointer to
  // its holder.
  EXPECT_EQ(world_holder_record_init(record, sizeof record), ZARN_EBUSY);
  EXPECT_EQ(world_holder_of_record(record), h);
  world_holder_record_release(record);
  EXPECT_EQ(world_holder_of_record(record), nullptr);
  world_holder_record_release(record);  // nothing left: nothing done
}

TEST(WorldHolderRecord, AnOpenHolderIsClosedFirstAndKeptWhileBorrowed) {
  HolderRig rig;
  rig.up();
  alignas(16) uint8_t record[256] = {};
  WorldHolder* h = rig.holder;
  // The record keeps the holder's pointer in its first bytes, so this copy stands in for
  // world_holder_record_make. Rig and record now share one holder, and only one of them may free
  // it.
  memcpy(record, &h, sizeof h);
  ASSERT_EQ(world_holder_borrow_player(h), 0);
  {
    StderrCapture quiet;
    world_holder_record_release(record);
  }
  EXPECT_EQ(world_holder_of_record(record), h) << "borrowed: kept";
  EXPECT_EQ(world_holder_return_player(h), 0);
  world_holder_record_release(record);
  EXPECT_EQ(world_holder_of_record(record), nullptr);
  EXPECT_EQ(rig.settings.world_octree, nullptr) << "closed before it was freed";
  // Without this the rig's destructor would free the holder a second time; free on null does
  // nothing.
  rig.holder = nullptr;  // freed with the record
}

TEST(WorldHolderRecord, FillsTheGameModulesWorldTable) {
  GameWorldOps ops{};
  world_holder_fill_game_world(&ops);
  ASSERT_NE(ops.world_holder_defaults_init, nullptr);
  ASSERT_NE(ops.world_holder_release, nullptr);
  alignas(16) uint8_t record[256] = {};
  // Both table entries are called with a null context, so they must work from the record alone.
  EXPECT_EQ(ops.world_holder_defaults_init(nullptr, record, sizeof record), 0);
  ASSERT_EQ(world_holder_record_make(record), 0);
  ops.world_holder_release(nullptr, record);
  EXPECT_EQ(world_holder_of_record(record), nullptr);
}

}  // namespace
