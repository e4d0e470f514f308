/*
 * Checks how handler groups take slots and entries in a ScriptObjectRegistry, and how requests
 * from track sets start and finish on their members. A group is added, find picks an idle member
 * that accepts the request's type, request_start ties the track set to it, and finishing the
 * request or removing the group undoes the tie. Two return conventions meet here: add, find and
 * request_start return 1 for success and give the error in status, while remove and request_finish
 * return 0 or an error code and report completion in done.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/common/status.h"
#include "script/host/script_registry.h"

namespace {

// A group of members whose functions count their calls; members accept requests of one type.
struct Group {
  ScriptHandlerGroup group = {};
  ScriptHandlerGroupOps ops = {};
  ScriptHandlerMemberOps member_ops = {};
  // Members are allocated one by one so their addresses stay fixed. The pointers array is what the
  // registry reads through group.members, so an element replaced there is seen by a later add.
  std::vector<std::unique_ptr<ScriptHandlerMember>> members;
  std::vector<ScriptHandlerMember*> pointers;
  uint32_t accept_type = 1;
  int starts = 0, stops = 0, finishes = 0, member_starts = 0, member_finishes = 0;
  std::vector<int32_t> keys;

  // The group and its members hold pointers into this object, so it must not be copied or moved
  // after construction; a vector of groups has to hold them through unique_ptr.
  explicit Group(uint32_t count, bool with_finish = false) {
    ops.start = [](ScriptHandlerGroup* g, ScriptTrackSet*, int32_t key, int*) {
      Group* self = (Group*)g->context;
      self->starts++;
      self->keys.push_back(key);
      return 1;
    };
    ops.stop = [](ScriptHandlerGroup* g, ScriptTrackSet*, int32_t, int*) {
      ((Group*)g->context)->stops++;
      return 1;
    };
    // When a finish callback exists the registry is expected to call it in place of stop, and it
    // reports its own completion through done.
    if (with_finish) {
      ops.finish = [](ScriptHandlerGroup* g, ScriptTrackSet*, int32_t, StepResult* r) {
        ((Group*)g->context)->finishes++;
        r->done = 1;
        return 1;
      };
    }
    member_ops.accept = [](ScriptHandlerMember* m, ScriptTrackSet*, uint32_t type, int* accept, int*) {
      *accept = type == ((Group*)m->context)->accept_type;
      return 1;
    };
    member_ops.start = [](ScriptHandlerMember* m, ScriptTrackSet*, int*) {
      ((Group*)m->context)->member_starts++;
      return 1;
    };
    member_ops.finish = [](ScriptHandlerMember* m, StepResult*) {
      ((Group*)m->context)->member_finishes++;
      return 1;
    };
    for (uint32_t i = 0; i < count; ++i) {
      members.push_back(std::make_unique<ScriptHandlerMember>());
      members.back()->ops = &member_ops;
      // An entry of -1 marks a member without a registry entry, as slot -1 below marks a group
      // that is not registered.
      members.back()->entry = -1;
      members.back()->context = this;
      pointers.push_back(members.back().get());
    }
    // Taken after the loop, since push_back can move the vector's storage.
    group.members = pointers.data();
    group.capacity = count;
    group.slot = -1;
    group.ops = &ops;
    group.context = this;
  }
};

struct Registry {
  ScriptObjectRegistry registry;
  Registry() { script_object_registry_init(&registry); }
  int add(Group* g, int* status) {
    int32_t slot = -1;
    return script_object_registry_add(&registry, &g->group, &slot, status);
  }
};

// An add that runs out of entries keeps what it already has: the group holds its slot, cursor
// names the first member without an entry, and the next add goes on from there.
TEST(ScriptObjectRegistry, TwentySlotsAndThirtyEntriesAndAddResumesAtTheCursor) {
  Registry r;
  std::vector<std::unique_ptr<Group>> groups;
  int status = -1;
  // With one member each, 20 groups fill all 20 slots but only 20 of the 30 entries, so the next
  // add fails for lack of a slot.
  for (int i = 0; i < 20; ++i) {
    groups.push_back(std::make_unique<Group>(1));
    ASSERT_EQ(r.add(groups.back().get(), &status), 1) << i;
    EXPECT_EQ(groups.back()->group.slot, i);
  }
  Group extra(1);
  EXPECT_EQ(r.add(&extra, &status), 0);
  EXPECT_EQ(status, ZARN_ENOSPC);
  EXPECT_EQ(extra.group.slot, -1);
  // The slots are still full here, so ZARN_EBUSY shows that a group already registered is detected
  // before a free slot is looked for.
  EXPECT_EQ(r.add(groups[3].get(), &status), 0) << "registered already";
  EXPECT_EQ(status, ZARN_EBUSY);

  // 20 entries used: a group of 12 gets 10 of them, then 28.
  StepResult result;
  // This leaves entries 0 to 18 in use and 19 to 29 free. Members 0 to 10 of the large group take
  // those 11, and member 11 stays at -1.
  ASSERT_EQ(script_object_registry_remove(&r.registry, 19, &result), 0);
  ASSERT_EQ(result.done, 1u);
  Group big(12);
  EXPECT_EQ(r.add(&big, &status), 0);
  EXPECT_EQ(status, ZARN_ENOSPC);
  EXPECT_EQ(big.group.cursor, 11u);
  EXPECT_EQ(big.group.slot, 19);
  EXPECT_EQ(big.members[10]->entry, 29);
  EXPECT_EQ(big.members[11]->entry, -1);
  // Frees entry 0, the one entry the retry still needs: cursor goes from 11 to 12, the group's
  // capacity, and the add is complete.
  ASSERT_EQ(script_object_registry_remove(&r.registry, 0, &result), 0);
  ASSERT_EQ(r.add(&big, &status), 1) << status;
  EXPECT_EQ(big.members[11]->entry, 0) << "the freed entry";
  EXPECT_EQ(big.group.cursor, 12u);

  // A member already held by an entry is refused.
  Group twice(1);
  twice.pointers[0] = big.pointers[0];
  // The 18 single groups left and the 12 members of the large one fill all 30 entries. Removing
  // slot 1 frees one, so only the shared member can be the reason for the refusal below.
  ASSERT_EQ(script_object_registry_remove(&r.registry, 1, &result), 0);
  EXPECT_EQ(r.add(&twice, &status), 0);
  EXPECT_EQ(status, ZARN_EBUSY);
}

// A free slot counts as removed already, so a repeated removal does no harm. Index 20 is one past
// the last slot and is an error instead.
TEST(ScriptObjectRegistry, RemovingAFreeSlotIsDoneAtOnce) {
  Registry r;
  StepResult result;
  EXPECT_EQ(script_object_registry_remove(&r.registry, 7, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(script_object_registry_remove(&r.registry, 20, &result), ZARN_EINVAL);
  int done = 0, status = -1;
  EXPECT_EQ(script_object_registry_remove_try(&r.registry, 3, &done, &status), 1);
  EXPECT_EQ(done, 1);
}

// Members run requests, but the group's start and its stop or finish belong to a key. Keys 5, 5
// and 6 on three members give three member starts and two group starts, and the closing callback
// for key 5 waits until its last member is finished.
TEST(ScriptObjectRegistry, OneKeyRunsTheGroupStartAndFinishOnce) {
  for (bool with_finish : {false, true}) {
    Registry r;
    Group g(3, with_finish);
    int status = -1;
    ASSERT_EQ(r.add(&g, &status), 1);
    ScriptTrackSet a = {}, b = {}, c = {};
    ScriptHandlerMember* found = nullptr;
    ASSERT_EQ(script_object_registry_find(&r.registry, 5, &a, 1, &found, &status), 1);
    ASSERT_EQ(found, g.pointers[0]);
    ASSERT_EQ(script_object_registry_request_start(&r.registry, found, &a, 5, &status), 1) << status;
    EXPECT_EQ(a.member, found);
    // The first find only picked member 0; request_start made it busy, so this find has to move on
    // to member 1.
    ASSERT_EQ(script_object_registry_find(&r.registry, 5, &b, 1, &found, &status), 1);
    ASSERT_EQ(found, g.pointers[1]) << "the running member is not idle";
    ASSERT_EQ(script_object_registry_request_start(&r.registry, found, &b, 5, &status), 1) << status;
    EXPECT_EQ(g.starts, 1) << "one key, one group start";
    // Counts keys in use, not members: it is 1 with two members on key 5, and 1 again after key 5
    // has ended while key 6 still runs.
    EXPECT_EQ(g.group.active_requests, 1u);
    EXPECT_EQ(script_object_registry_key_in_use(&r.registry, 0, 5, g.pointers[0]), 1);
    ASSERT_EQ(script_object_registry_request_start(&r.registry, g.pointers[2], &c, 6, &status), 1);
    EXPECT_EQ(g.starts, 2);
    EXPECT_EQ(g.member_starts, 3);

    StepResult result;
    EXPECT_EQ(script_object_registry_request_finish(&r.registry, g.pointers[0], &result), 0);
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(g.stops + g.finishes, 0) << "another member still runs key 5";
    EXPECT_EQ(a.member, nullptr);
    EXPECT_EQ(script_object_registry_request_finish(&r.registry, g.pointers[1], &result), 0);
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(with_finish ? g.finishes : g.stops, 1);
    EXPECT_EQ(with_finish ? g.stops : g.finishes, 0);
    EXPECT_EQ(g.group.active_requests, 1u);
    EXPECT_EQ(g.member_finishes, 2);
    EXPECT_EQ(r.registry.entries[0].state, (int32_t)SCRIPT_ENTRY_IDLE);

    // Removing the group finishes the request still running.
    EXPECT_EQ(script_object_registry_remove(&r.registry, 0, &result), 0);
    EXPECT_EQ(result.done, 1u);
    EXPECT_EQ(with_finish ? g.finishes : g.stops, 2);
    EXPECT_EQ(c.member, nullptr);
    EXPECT_EQ(g.pointers[2]->entry, -1);
    EXPECT_EQ(r.registry.slots[0], nullptr);
  }
}

// A search can come back empty in two ways. Returning 1 with a null member means that no member
// fits; returning 0 means that the type cannot be searched, for example because its owner or group
// is not there yet.
TEST(ScriptObjectRegistry, FindChecksTheOwnerGroupsByType) {
  Registry r;
  Group rows0(1), rows1(1), null_group(1), sound(1);
  int status = -1;
  ScriptTrackSet request = {};
  ScriptHandlerMember* found = nullptr;
  EXPECT_EQ(script_object_registry_find(&r.registry, 1, &request, 4, &found, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP) << "type 4 needs the owner";
  EXPECT_EQ(script_object_registry_find(&r.registry, 1, &request, 3, &found, &status), 1);
  EXPECT_EQ(found, nullptr);
  // Naming a group in the owner is not enough: types 2 and 6 are refused below until the groups
  // they need have also been added to the registry.
  ScriptRegistryOwner owner = {{&rows0.group, &rows1.group}, &null_group.group, &sound.group};
  r.registry.owner = &owner;
  EXPECT_EQ(script_object_registry_find(&r.registry, 1, &request, 2, &found, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP);
  ASSERT_EQ(r.add(&rows0, &status), 1);
  ASSERT_EQ(r.add(&rows1, &status), 1);
  // The first rows group still accepts only type 1, so a search for type 2 has to pass over it and
  // reach this one.
  rows1.accept_type = 2;
  EXPECT_EQ(script_object_registry_find(&r.registry, 1, &request, 2, &found, &status), 1);
  EXPECT_EQ(found, rows1.pointers[0]);
  EXPECT_EQ(script_object_registry_find(&r.registry, 1, &request, 6, &found, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP);
  ASSERT_EQ(r.add(&null_group, &status), 1);
  null_group.accept_type = 6;
  EXPECT_EQ(script_object_registry_find(&r.registry, 1, &request, 6, &found, &status), 1);
  EXPECT_EQ(found, null_group.pointers[0]);
  EXPECT_EQ(script_object_registry_find(&r.registry, 1, &request, 7, &found, &status), 0);
  rows0.pointers[0]->held = 1;
  EXPECT_EQ(script_object_registry_find(&r.registry, 1, &request, 1, &found, &status), 1);
  EXPECT_EQ(found, nullptr) << "a held member is no candidate";
  rows0.pointers[0]->held = 0;
  StepResult result;
  // Slots 0 to 2 hold rows0, rows1 and null_group in the order they were added; sound was never
  // added.
  for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(script_object_registry_remove(&r.registry, s, &result), 0);
}

// request_start stores the registry in the track set. Through that link, closing the set finishes
// the request without the caller naming the member.
TEST(ScriptObjectRegistry, ClosingATrackSetFinishesItsRequest) {
  Registry r;
  Group g(1);
  int status = -1;
  ASSERT_EQ(r.add(&g, &status), 1);
  ScriptTrackOwner owner = {};
  ScriptTrackSet set = {};
  set.active = &set;  // a set without parts
  set.loaded = 1;
  set.owner = &owner;
  ASSERT_EQ(script_object_registry_request_start(&r.registry, g.pointers[0], &set, 9, &status), 1);
  EXPECT_EQ(set.registry, &r.registry);
  // Kind 4 groups need an owner that allows them.
  StepResult result;
  EXPECT_EQ(script_track_set_close(&set, 0, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(g.stops, 1);
  EXPECT_EQ(g.pointers[0]->request, nullptr);
  EXPECT_EQ(r.registry.entries[0].state, (int32_t)SCRIPT_ENTRY_IDLE);

  // The group is idle but still registered when its kind changes. The owned kind asks two things
  // of the set's owner: allows_owned to start a request and busy to finish it through
  // request_finish_owned. Each call is tried without its flag first and then with it.
  g.group.kind = SCRIPT_GROUP_KIND_OWNED;
  ScriptTrackSet owned = {};
  owned.owner = &owner;
  EXPECT_EQ(script_object_registry_request_start(&r.registry, g.pointers[0], &owned, 1, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  owner.allows_owned = 1;
  EXPECT_EQ(script_object_registry_request_start(&r.registry, g.pointers[0], &owned, 1, &status), 1);
  EXPECT_EQ(script_object_registry_request_finish_owned(&r.registry, g.pointers[0], &result), ZARN_EINVAL)
      << "the owner must be busy";
  owner.busy = 1;
  EXPECT_EQ(script_object_registry_request_finish_owned(&r.registry, g.pointers[0], &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(script_object_registry_remove(&r.registry, 0, &result), 0);
}

}  // namespace
