/*
 * Checks the set that plays the tracks of one master element, using objects parsed from bytes
 * built in memory. Played owns the parsed object and the arena that players are taken from, and a
 * test puts a set over one of its elements, then steps, flushes or starts it. Recorder takes the
 * place of the member that the set delivers to. Each set that was initialised has to be closed
 * before its Played goes out of scope, because the destructor compares the arena's free space with
 * the value noted at the start.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "files/archive_index.h"
#include "host/common/status.h"
#include "script/host/script_track_set.h"
#include "tests/support/script_master_writer.h"

namespace {

// One master object parsed from a blob of one group, with the record arena a node plays from.
struct Played {
  // The package and the blob are members so that their bytes live as long as the index and the
  // object built on them.
  std::vector<uint8_t> package = std::vector<uint8_t>(16, 0);
  ArchiveIndex* archive = nullptr;
  std::vector<uint8_t> blob;
  ScriptMasterObject object = {};
  ScriptRecordArena arena = {};
  uint32_t arena_free = 0;
  explicit Played(const std::vector<MasterElementBytes>& elements) {
    // The checks here and in the destructor are EXPECT, since gtest's ASSERT macros cannot be used
    // in a constructor or destructor.
    EXPECT_EQ(archive_index_build(&archive, package.data(), package.size()), 0);
    MasterBlobBytes spec;
    spec.groups.push_back({elements});
    blob = script_master_blob(spec);
    int status = 0;
    EXPECT_EQ(script_master_object_parse(&object, archive, blob.data(), blob.size(), 0, &status), 1) << status;
    EXPECT_EQ(script_arena_create(&arena, &status), 1);
    arena_free = script_arena_largest_free(&arena);
  }
  ~Played() {
    // This has to be read before the arena is destroyed. A set left open by a test shows up here
    // as a smaller free block.
    EXPECT_EQ(script_arena_largest_free(&arena), arena_free) << "every player and part given back";
    EXPECT_EQ(script_arena_destroy(&arena), 1);
    EXPECT_EQ(script_master_object_free(&object), 1);
    archive_index_release(&archive);
  }
  ScriptMasterElement* element(uint32_t i = 0) { return &object.groups[0].elements[i]; }
};

// One track of each type 0 to 3, so a part's index equals its type. At time 0 the curve gives 1.5,
// the kind-1 record (3 to 9) is not yet active, the kind-2 record (0 to 30) is, and the timed list
// emits the value 5. A step to 4 passes the kind-1 start and the second timed entry together.
MasterElementBytes four_parts() {
  MasterElementBytes e;
  e.length = 40;
  e.tracks.push_back({0, script_curve_track_bytes({{0, 0.0f, 0.0f, 0.0f, 1.5f}, {20, 0.0f, 0.0f, 0.0f, 2.5f}})});
  e.tracks.push_back({1, script_event_track_bytes(1, 1, {{0, 3, 9, 11, 0, 1.0f, 6}})});
  e.tracks.push_back({2, script_event_track_bytes(2, 1, {{0, 0, 30, 22}})});
  e.tracks.push_back({3, script_timed_list_bytes(2, {{0, 5, {}}, {4, 6, {}}})});
  return e;
}

// A member that records what the set delivers to it.
struct Recorder {
  // The member holds pointers to this object and to its ops, so a Recorder must stay where it was
  // built while a set uses it.
  ScriptHandlerMember member = {};
  ScriptHandlerMemberOps ops = {};
  std::vector<uint32_t> updates;  // flags
  std::vector<float> ticks;       // times
  int tick_error = 0;
  Recorder() {
    ops.update = [](ScriptHandlerMember* m, ScriptTrackSet*, float, uint32_t flags, int*) {
      ((Recorder*)m->context)->updates.push_back(flags);
      return 1;
    };
    ops.tick = [](ScriptHandlerMember* m, ScriptTrackSet*, float time, float, uint32_t, int* status) {
      Recorder* r = (Recorder*)m->context;
      r->ticks.push_back(time);
      EXPECT_EQ(m->busy, 1) << "busy while its function runs";
      *status = r->tick_error;
      return r->tick_error ? 0 : 1;
    };
    member.ops = &ops;
    member.entry = -1;
    member.context = this;
  }
};

TEST(ScriptTrackSet, InitPlaysEachTrackAndViewsCopyChecksTheCount) {
  Played p({four_parts()});
  ScriptTrackSet set = {};
  int status = -1;
  ASSERT_EQ(script_track_set_init(&set, &p.arena, p.element(), &status), 1) << status;
  EXPECT_EQ(set.loaded, 1);
  EXPECT_EQ(set.part_count, 4u);
  EXPECT_EQ(set.request_index, -1);
  EXPECT_EQ(set.data, 1);
  // Two tracks already act at frame 0, the timed list and the kind-2 record, so init leaves their
  // flags pending for a later flush.
  EXPECT_EQ(set.pending_flags & SCRIPT_CURSOR_EMITTED, SCRIPT_CURSOR_EMITTED);
  EXPECT_EQ(set.pending_flags & SCRIPT_EVENT_KIND2_STARTED, SCRIPT_EVENT_KIND2_STARTED);
  EXPECT_EQ(script_track_set_init(&set, &p.arena, p.element(), &status), 0) << "an active set is left alone";

  ScriptTrackView views[5];
  // The fill pattern would reveal a partial copy: the count must equal the four parts, and a
  // request for five is refused before anything is written.
  memset(views, 0xA5, sizeof views);
  EXPECT_EQ(script_track_set_views_copy(&set, views, 5), ZARN_EINVAL);
  for (const ScriptTrackView& v : views) EXPECT_EQ(v.type, 0xA5A5A5A5u) << "nothing written";
  EXPECT_EQ(script_track_set_views_copy(&set, nullptr, 1), ZARN_EINVAL);
  ASSERT_EQ(script_track_set_views_copy(&set, views, 4), 0);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(views[i].type, i);
  // A curve view carries the bits of a float in its integer value field, hence the memcpy. In the
  // other three views the field is a count of active or emitted entries.
  float value;
  memcpy(&value, &views[0].value, 4);
  EXPECT_EQ(value, 1.5f);
  EXPECT_EQ(views[1].value, 0u) << "kind-1 record starts at 3";
  EXPECT_EQ(views[2].value, 1u);
  EXPECT_EQ(views[3].value, 1u);
  ASSERT_NE(views[3].pointer, nullptr);
  EXPECT_EQ(((const ScriptTimedEntry* const*)views[3].pointer)[0]->value, 5);
  ScriptTrackView first = {};
  ASSERT_EQ(script_track_set_view_first(&set, &first), 1);
  EXPECT_EQ(first.type, 0u);
  EXPECT_EQ(first.value, views[0].value);

  StepResult result;
  EXPECT_EQ(script_track_set_close(&set, 0, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(set.active, nullptr);
}

TEST(ScriptTrackSet, StepDeliversToTheRunningMember) {
  Played p({four_parts()});
  ScriptTrackSet set = {};
  int status = -1;
  ASSERT_EQ(script_track_set_init(&set, &p.arena, p.element(), &status), 1);
  Recorder r;
  set.member = &r.member;
  int more = 0;
  uint32_t flags = 0;
  // Nothing starts or ends between 0 and 1, so no flags are raised and update is skipped, while
  // tick still runs.
  ASSERT_EQ(script_track_set_step(&set, 1.0f, 1.0f, &more, &flags, &status), 1) << status;
  EXPECT_EQ(flags, 0u);
  EXPECT_TRUE(r.updates.empty()) << "update only with event flags";
  ASSERT_EQ(r.ticks.size(), 1u);
  ASSERT_EQ(script_track_set_step(&set, 4.0f, 3.0f, &more, &flags, &status), 1) << status;
  // Going from 1 to 4 passes the kind-1 start at 3 and the timed entry at 4. Both flags arrive in
  // a single update.
  EXPECT_EQ(flags & SCRIPT_EVENT_KIND1_STARTED, SCRIPT_EVENT_KIND1_STARTED);
  EXPECT_EQ(flags & SCRIPT_CURSOR_EMITTED, SCRIPT_CURSOR_EMITTED);
  ASSERT_EQ(r.updates.size(), 1u);
  EXPECT_EQ(r.updates[0], flags);
  EXPECT_EQ(r.ticks.back(), 4.0f);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(set.busy, 0);
  EXPECT_EQ(r.member.busy, 0);

  // A busy member and a busy owner each refuse the step. Each flag is cleared again before the
  // next case, so that every refusal has one cause.
  r.member.busy = 1;
  EXPECT_EQ(script_track_set_step(&set, 5.0f, 1.0f, &more, &flags, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY);
  r.member.busy = 0;
  ScriptTrackOwner owner = {1, 0, 0};
  set.owner = &owner;
  EXPECT_EQ(script_track_set_step(&set, 5.0f, 1.0f, &more, &flags, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY);
  owner.busy = 0;
  r.ops.tick = nullptr;
  EXPECT_EQ(script_track_set_step(&set, 5.0f, 1.0f, &more, &flags, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP);

  // Flush hands the pending flags over and clears them with the finished byte.
  Recorder r2;
  // A fresh recorder is needed because the tick of the first one was just set to null.
  set.member = &r2.member;
  set.finished = 1;
  set.pending_flags = SCRIPT_CURSOR_EMITTED;
  int finished = 0;
  ASSERT_EQ(script_track_set_flush(&set, &finished, &status), 1) << status;
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(set.finished, 0);
  EXPECT_EQ(set.pending_flags, 0u);
  ASSERT_EQ(r2.updates.size(), 1u);
  EXPECT_EQ(r2.updates[0], SCRIPT_CURSOR_EMITTED);

  // Start rewinds every player and delivers at time 0.
  ASSERT_EQ(script_track_set_start(&set, &more, &status), 1) << status;
  EXPECT_EQ(more, 1);
  EXPECT_EQ(r2.ticks.back(), 0.0f);
  ScriptTrackView views[4];
  ASSERT_EQ(script_track_set_views_copy(&set, views, 4), 0);
  EXPECT_EQ(views[3].value, 1u) << "the frame-0 entry again";

  // Detached first, so the set no longer points at r2 when it closes.
  set.member = nullptr;
  StepResult result;
  EXPECT_EQ(script_track_set_close(&set, 0, &result), 0);
  EXPECT_EQ(result.done, 1u);
}

TEST(ScriptTrackSet, StartOfASetNotLoadedAndTheLatchedError) {
  // Starting a zeroed set succeeds with nothing to play. The -1 values prove that both outputs are
  // written.
  ScriptTrackSet set = {};
  int more = -1, status = -1;
  EXPECT_EQ(script_track_set_start(&set, &more, &status), 1);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(status, 0);

  MasterElementBytes bad = four_parts();
  // The master parser accepts the type 4 track, so the refusal comes from the set's init, after
  // four good parts.
  bad.tracks.push_back({4, {0, 0}});
  Played p({bad});
  ASSERT_EQ(script_track_set_init(&set, &p.arena, p.element(), &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP);
  EXPECT_EQ(set.error, ZARN_ENOTSUP);
  EXPECT_EQ(set.loaded, 0);
  // The partial set gives every player back on close, with the error as its first.
  StepResult result;
  // The close itself succeeds and returns 0. The earlier failure is reported apart from that, in
  // result.error.
  EXPECT_EQ(script_track_set_close(&set, 0, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(result.error, ZARN_ENOTSUP);
}

TEST(ScriptTrackSet, CloseChecksTheOwnerAndSharedTracksSurvive) {
  Played p({four_parts()});
  ScriptTrackSet set = {};
  int status = -1;
  ASSERT_EQ(script_track_set_init(&set, &p.arena, p.element(), &status), 1);
  ScriptTrackOwner owner = {1, 0, 0};
  set.owner = &owner;
  ScriptTrackSet before = set;
  StepResult result;
  EXPECT_EQ(script_track_set_close(&set, 0, &result), ZARN_EBUSY);
  EXPECT_EQ(result.done, 0u);
  EXPECT_EQ(memcmp(&before, &set, sizeof set), 0) << "nothing changes";
  owner.busy = 0;
  // The owned close is the mirror of the plain one: it wants the owner busy, where the plain close
  // refuses a busy owner.
  EXPECT_EQ(script_track_set_close_owned(&set, &result), ZARN_EINVAL) << "the owner flag needs a busy owner";
  EXPECT_EQ(memcmp(&before, &set, sizeof set), 0);
  EXPECT_EQ(script_track_set_close(&set, 0, &result), 0);
  EXPECT_EQ(result.done, 1u);
  // A finished close zeroes the whole set, the owner pointer included, which is why the same
  // variable can be initialised again below.
  ScriptTrackSet zero = {};
  EXPECT_EQ(memcmp(&zero, &set, sizeof set), 0);

  // The master's decoded tracks are still there for the next node.
  ScriptTrack* tracks = p.element()->tracks;
  EXPECT_EQ(((ScriptCurveTrack*)tracks[0].object)->count, 2u);
  EXPECT_EQ(((ScriptTimedList*)tracks[3].object)->count, 2u);
  ASSERT_EQ(script_track_set_init(&set, &p.arena, p.element(), &status), 1) << status;
  EXPECT_EQ(script_track_set_close(&set, 0, &result), 0);

  // An inactive set that still holds parts is inconsistent.
  ScriptTrackSet odd = {};
  odd.part_count = 2;
  EXPECT_EQ(script_track_set_close(&odd, 0, &result), ZARN_EINVAL);
  EXPECT_EQ(script_track_set_close(&odd, 0, nullptr), ZARN_EINVAL);
  // A null set gives EBUSY, not the EINVAL of an inconsistent one.
  EXPECT_EQ(script_track_set_close(nullptr, 0, &result), ZARN_EBUSY);
}

TEST(ScriptTrackSet, CloseFreesATrackThatIsNotShared) {
  Played p({four_parts()});
  ScriptTrackSet set = {};
  int status = -1;
  ASSERT_EQ(script_track_set_init(&set, &p.arena, p.element(), &status), 1);
  // Hand part 3 a list of its own.
  std::vector<uint8_t> bytes = script_timed_list_bytes(1, {{2, 1, {1, 2, 3}}});
  // The list is on the heap because a part whose shared byte is 0 has its track freed by the
  // close.
  ScriptTimedList* own = (ScriptTimedList*)calloc(1, sizeof(ScriptTimedList));
  ASSERT_EQ(script_timed_list_decode(own, bytes.data(), bytes.size(), &status), 1);
  // The old cursor came from the arena and must go back before its list is replaced, or the free
  // space check in Played would fail.
  script_event_cursor_free(&set.parts[3].cursor);
  set.parts[3].timed = own;
  set.parts[3].shared = 0;
  int more = 0;
  uint8_t flags = 0;
  ASSERT_EQ(script_event_cursor_create(&p.arena, own, &set.parts[3].cursor, &more, &flags, &status), 1);
  StepResult result;
  EXPECT_EQ(script_track_set_close(&set, 0, &result), 0);
  EXPECT_EQ(result.done, 1u);  // the sanitizer build reports the list if it stayed
}

}  // namespace
