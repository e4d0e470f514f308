/*
 * Exercises a spline carried by an actor's object: attaching takes the spline's segments out of
 * the octree and puts one widened box in their place, and releasing reverses this. The fixture
 * supplies an owner and a spline of three segments, and the tests reach the carried node through
 * the owner's attachment list. Switches in the rig's neighbours make inserts, removes or moves
 * fail, to show what a node keeps for a later retry. A node also holds counts on the spline, the
 * object and the owner, so it has to be released before they go.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/basic_actor.h"
#include "game/actors/carried_spline.h"
#include "host/common/status.h"
#include "tests/support/controller_doubles.h"

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kAlongX[3] = {100, 0, 0};

struct Carried : ::testing::Test {
  ControllerRig rig;
  ControllerKinds kinds;
  OwnerActor* owner = nullptr;
  uint32_t spline = 0;
  void SetUp() override {
    controller_kinds_install(&kinds);
    owner = rig.add(6);
    spline = rig.add_spline(3, kOrigin, kAlongX);
    // Attaching requires segments that are in the octree; one marked 0 counts as carried elsewhere
    // and stops it.
    for (auto& n : rig.splines[0]->nodes) n->in_octree = 1;
    // Queries reach the contact test only if their mask shares a bit with these flags.
    rig.splines[0]->spline.contact_flags = 0x4;
  }
  void TearDown() override {
    // Carried nodes go before the rig, as they hold counts on its objects. Each is unlinked first,
    // because the release clears the pointer and its next could not be read afterwards. The
    // switches are turned on again since a test may stop with one off, and a refused release would
    // keep the node.
    if (owner->owner.attachments)
      while (CarriedSpline* n = owner->owner.attachments->splines) {
        owner->owner.attachments->splines = n->next;
        rig.neighbours.insert_ok = rig.neighbours.remove_ok = true;
        spline_carry_release(&n);
      }
    rig.release_all();
    controller_kinds_uninstall(&kinds);
  }
  WorldObject* object() { return actor_object(&owner->actor); }
  // Null both when the owner has no attachment set and when the set's list is empty.
  CarriedSpline* head() { return owner->owner.attachments ? owner->owner.attachments->splines : nullptr; }
  int attach(int32_t part = -1) {
    SplineAttachArgs args = {WORLD_HANDLE_SELF, spline, part};
    return spline_attach_command(&rig.context, object(), &args);
  }
  CourseSpline& course() { return rig.splines[0]->spline; }
};

TEST_F(Carried, AttachTakesTheSegmentsOutAndStandsInForThem) {
  uint32_t inserts = rig.neighbours.inserts, removes = rig.neighbours.removes;
  ASSERT_EQ(attach(), 0);
  CarriedSpline* n = head();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->registered, 1u);
  EXPECT_EQ(n->taken, 3u);
  EXPECT_EQ(rig.neighbours.inserts - inserts, 1u);
  EXPECT_EQ(rig.neighbours.removes - removes, 3u);
  EXPECT_EQ(rig.octree.changes, 4u);
  for (auto& s : rig.splines[0]->nodes) EXPECT_EQ(s->in_octree, 0u);
  // The box is the object's bounds widened by 100 on each side: element 0 is the lower x, element
  // 6 the upper z.
  EXPECT_EQ(n->box[0], object()->bounds[0] - 100.0f);
  EXPECT_EQ(n->box[6], object()->bounds[6] + 100.0f);
  EXPECT_EQ(course().refs, 2u);
  EXPECT_EQ(course().uses, 1u);
  EXPECT_EQ(object()->borrows, 1u);
  EXPECT_EQ(owner->lifetime.count, 2u);
  // The same spline again: the first result and no second node.
  ASSERT_EQ(attach(), 0);
  EXPECT_EQ(head(), n);
  EXPECT_EQ(n->next, nullptr);
  // Detach puts everything back.
  owner->owner.attachments->splines = nullptr;
  ASSERT_EQ(spline_carry_release(&n), 0);
  EXPECT_EQ(n, nullptr);
  for (auto& s : rig.splines[0]->nodes) EXPECT_EQ(s->in_octree, 1u);
  EXPECT_EQ(course().refs, 1u);
  EXPECT_EQ(course().uses, 0u);
  EXPECT_EQ(object()->borrows, 0u);
  EXPECT_EQ(owner->lifetime.count, 1u);
}

TEST_F(Carried, ASegmentAlreadyOutFailsAndTheOnesBeforeStayOutUntilDetach) {
  // Segments are taken in order: 0 goes out, 1 fails and 2 is never reached, which leaves taken at
  // 1. The node stays listed with its error, so that the detach knows what to put back.
  rig.splines[0]->nodes[1]->in_octree = 0;  // carried elsewhere
  EXPECT_EQ(attach(), ZARN_EBUSY);
  CarriedSpline* n = head();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->error, ZARN_EBUSY);
  EXPECT_EQ(n->taken, 1u);
  EXPECT_EQ(rig.splines[0]->nodes[0]->in_octree, 0u);
  EXPECT_EQ(rig.splines[0]->nodes[2]->in_octree, 1u);
  EXPECT_EQ(attach(), ZARN_EBUSY);  // the stored result again
  MemoryStream s;
  EXPECT_EQ(spline_carry_save(n, &rig.context, &s), ZARN_EBUSY);
  // The detach is resumable: a refused insert keeps the segment out until the next call.
  owner->owner.attachments->splines = nullptr;
  rig.neighbours.insert_ok = false;
  EXPECT_EQ(spline_carry_release(&n), ZARN_ENOMEM);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->registered, 0u);
  rig.neighbours.insert_ok = true;
  ASSERT_EQ(spline_carry_release(&n), 0);
  EXPECT_EQ(rig.splines[0]->nodes[0]->in_octree, 1u);
  EXPECT_EQ(rig.splines[0]->nodes[1]->in_octree, 0u);  // not ours
}

TEST_F(Carried, ReleasingTheListKeepsANodeItCouldNotReleaseUntilTheNextCall) {
  ASSERT_EQ(attach(), 0);
  CarriedSpline* n = head();
  ASSERT_NE(n, nullptr);
  rig.neighbours.remove_ok = false;
  EXPECT_EQ(spline_carry_release_all(&owner->owner.attachments->splines), ZARN_EIO);
  EXPECT_EQ(head(), n) << "the node stays listed for the retry";
  rig.neighbours.remove_ok = true;
  ASSERT_EQ(spline_carry_release_all(&owner->owner.attachments->splines), 0);
  EXPECT_EQ(head(), nullptr);
  for (auto& seg : rig.splines[0]->nodes) EXPECT_EQ(seg->in_octree, 1u);
  EXPECT_EQ(spline_carry_release_all(nullptr), ZARN_EINVAL);
}

// At an owner's retirement the set goes only once its splines are back.
TEST_F(Carried, RetiringTheAttachmentsKeepsTheSetUntilItsSplinesAreReleased) {
  ASSERT_EQ(attach(), 0);
  ActorAttachments* set = owner->owner.attachments;
  ASSERT_NE(set, nullptr);
  rig.neighbours.remove_ok = false;
  EXPECT_EQ(actor_attachments_retire(&owner->owner.attachments), ZARN_EIO);
  EXPECT_EQ(owner->owner.attachments, set);
  EXPECT_NE(head(), nullptr);
  rig.neighbours.remove_ok = true;
  ASSERT_EQ(actor_attachments_retire(&owner->owner.attachments), 0);
  EXPECT_EQ(owner->owner.attachments, nullptr);
  for (auto& seg : rig.splines[0]->nodes) EXPECT_EQ(seg->in_octree, 1u);
  // A null set is a valid, finished state here, unlike the null list pointer that
  // spline_carry_release_all refuses.
  EXPECT_EQ(actor_attachments_retire(&owner->owner.attachments), 0);  // nothing left
}

TEST_F(Carried, QueriesFollowThePartSinceTheAttachment) {
  ASSERT_EQ(attach(), 0);
  CarriedSpline* n = head();
  int query = 0, contact = 0;
  // 0x3 and the spline's 0x4 have no common bit, so the query succeeds without a contact test.
  ASSERT_EQ(spline_carry_query(n, &query, 0x3, &contact), 0);
  EXPECT_EQ(rig.doubles.contact_tests, 0u);  // no shared bit: nothing computed
  object()->lit.transform[12] += 10.0f;
  ASSERT_EQ(spline_carry_query(n, &query, 0x4, &contact), 0);
  EXPECT_EQ(rig.doubles.contact_tests, 1u);
  // The matrix holds the movement since the attachment, not the object's place in the world: a
  // shift of 10 gives exactly 10 in x, with the rotation still identity.
  EXPECT_EQ(rig.doubles.contact_matrix[12], 10.0f);
  EXPECT_EQ(rig.doubles.contact_matrix[0], 1.0f);
  n->error = ZARN_EIO;
  EXPECT_EQ(spline_carry_query(n, &query, 0x4, &contact), ZARN_EIO);
  n->error = 0;
  // A node carries a pointer to itself, and a query refuses one where it does not match. It is set
  // back below for the release.
  n->self = nullptr;
  EXPECT_EQ(spline_carry_query(n, &query, 0x4, &contact), ZARN_ENOTSUP);
  n->self = n;
}

TEST_F(Carried, MovesCountOnlyChangedBoxes) {
  ASSERT_EQ(attach(), 0);
  CarriedSpline* n = head();
  uint32_t changes = rig.octree.changes;
  ASSERT_EQ(spline_carry_move(n, nullptr), 0);
  ASSERT_EQ(spline_carry_move(n, object()->bounds), 0);
  EXPECT_EQ(rig.octree.changes, changes);
  float moved[8];
  memcpy(moved, object()->bounds, 32);
  moved[0] += 5.0f;
  ASSERT_EQ(spline_carry_move(n, moved), 0);
  EXPECT_EQ(rig.octree.changes, changes + 1);
  // The new bounds are widened afresh: the lower x becomes the moved value minus 100.
  EXPECT_EQ(n->box[0], moved[0] - 100.0f);
  rig.neighbours.move_ok = false;
  rig.neighbours.move_drops = true;
  // The bounds equal those of the last call, yet the refusal still comes through: an unchanged box
  // is handed to the octree too and just not counted as a change.
  EXPECT_EQ(spline_carry_move(n, moved), ZARN_ENOMEM);
  EXPECT_EQ(n->registered, 0u);
  // A node dropped from the octree can no longer be moved. Its mark is restored by hand below, for
  // the teardown.
  EXPECT_EQ(spline_carry_move(n, moved), ZARN_EINVAL);
  rig.neighbours.move_ok = true;
  n->registered = 1;
}

TEST_F(Carried, AttachRefusals) {
  // A spline handle of WORLD_HANDLE_SELF names no spline; the command succeeds and attaches
  // nothing.
  SplineAttachArgs none = {WORLD_HANDLE_SELF, WORLD_HANDLE_SELF, -1};
  EXPECT_EQ(spline_attach_command(&rig.context, object(), &none), 0);
  SplineAttachArgs missing = {40 << 8, spline, -1};
  EXPECT_EQ(spline_attach_command(&rig.context, object(), &missing), ZARN_ENODATA);
  SplineAttachArgs no_spline = {WORLD_HANDLE_SELF, 9 << 8, -1};
  EXPECT_EQ(spline_attach_command(&rig.context, object(), &no_spline), ZARN_ENODATA);
  EXPECT_EQ(attach(5), ZARN_ERANGE);  // beyond the model's parts
  EXPECT_EQ(head(), nullptr);
  // A retiring owner is refused, and an owner with a stored error hands back that same error. Both
  // are cleared again so that the next check meets one cause.
  owner->owner.retiring = 1;
  EXPECT_EQ(attach(), ZARN_EBUSY);
  owner->owner.retiring = 0;
  owner->owner.error = ZARN_EIO;
  EXPECT_EQ(attach(), ZARN_EIO);
  owner->owner.error = 0;
  // One more reference would wrap the count to 0, so the attach reports an overflow instead.
  course().refs = UINT64_MAX;
  EXPECT_EQ(attach(), ZARN_EOVERFLOW);
  course().refs = 1;
  OwnerActor* other = rig.add(4);
  SplineAttachArgs kind4 = {WORLD_HANDLE_SELF, spline, -1};
  EXPECT_EQ(spline_attach_command(&rig.context, actor_object(&other->actor), &kind4), ZARN_EINVAL);
}

TEST_F(Carried, TheRecordRoundTrips) {
  ASSERT_EQ(attach(), 0);
  CarriedSpline* n = head();
  float moved[8];
  memcpy(moved, object()->bounds, 32);
  // Moves the carried box but not the object's own bounds. A box computed anew would start at y -
  // 100, the saved one at y - 103.
  moved[1] -= 3.0f;
  ASSERT_EQ(spline_carry_move(n, moved), 0);
  MemoryStream s;
  ASSERT_EQ(spline_carry_save(n, &rig.context, &s), 0);
  ASSERT_EQ(s.bytes.size(), 52u);
  owner->owner.attachments->splines = nullptr;
  // Released before the restore, which takes the segments out of the octree again and needs to
  // find them there.
  ASSERT_EQ(spline_carry_release(&n), 0);
  MemoryStream in;
  in.bytes = s.bytes;
  CarriedSpline* back = nullptr;
  ASSERT_EQ(spline_carry_restore(&back, &rig.context, &owner->actor, &in), 0);
  EXPECT_EQ(back->box[1], moved[1] - 100.0f);  // the saved box, not widened again
  MemoryStream again;
  ASSERT_EQ(spline_carry_save(back, &rig.context, &again), 0);
  EXPECT_EQ(again.bytes, s.bytes);
  // A restored node is not in the owner's list here, so TearDown would not find it.
  ASSERT_EQ(spline_carry_release(&back), 0);
  OwnerActor* stranger = rig.add(6);
  // Rewinds to the same bytes, which are now refused because the actor is not the one they were
  // saved from.
  in.read_at = 0;
  EXPECT_EQ(spline_carry_restore(&back, &rig.context, &stranger->actor, &in), ZARN_ENOTSUP);
  EXPECT_EQ(back, nullptr);
}

}  // namespace
