/*
 * Drives a rider's contact list through its whole life: a hit is set as the current record, closed
 * with its step, queued by the next open and handed to a receiver. Records are also restored
 * straight into the queue or the current slot, as a replay does. What a record holds is read from
 * the object's borrow count and the token counts, so most tests end by checking that these fall
 * back. Refusals are told apart by status code, and the tests check that a refused call leaves the
 * list as it was.
 */
#include "game/rider/contact/rider_contact.h"

#include <gtest/gtest.h>

#include <functional>

#include "game/actors/lifetime_token.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/sim_neighbours.h"
#include "host/common/status.h"
#include "tests/support/nearby_world.h"
#include "tests/support/step_session.h"

namespace {

// Two humans of a session over the synthetic world; contacts go to the course script of
// objects without an actor and to the actor of the others.
struct ContactRig {
  // Members are initialised in declaration order: the root is made by the builder above it, and
  // each list is looked up from a rider that was added before it.
  NearbyWorldBuilder w;
  WorldOctreeNode* root = w.root(0, 12, 0, 0, 0);
  StepSession rig;
  Rider* r0 = rig.add_human();
  Rider* r1 = rig.add_human();
  RiderContactList* l0 = rider_contact_list(r0);
  RiderContactList* l1 = rider_contact_list(r1);
  int script_host = 0;
  RiderContactResponse response = {};
  ContactRig() {
    rig.context->script_host = reinterpret_cast<ScriptHost*>(&script_host);
    rig.context->course = const_cast<void*>(w.table());
  }
  // The body runs before any member is destroyed, so contacts a test leaves behind give back their
  // borrows while the riders and objects still exist.
  ~ContactRig() {
    rider_contact_clear(l0);
    rider_contact_clear(l1);
  }
  // Without an actor the contact carries no tokens, so tests that count token references ask for
  // one.
  WorldObject* object(bool with_actor = false) {
    float box[8];
    synth_box(box, 0, 0, 0, 1);
    return with_actor ? w.actor_object(root, 8, box) : w.object(root, box);
  }
  CollisionHit hit(WorldObject* o) {
    CollisionHit h = {};
    h.object = o;
    h.point[0] = 1.0f;
    return h;
  }
  RiderStepContext step() { return rig.context_of_step(); }
  // The order is the rider's position among the session's humans, 0 for r0 and 1 for r1; the
  // hand-over check refuses a record whose order is not its rider's.
  ContactStamp stamp(uint64_t serial, int32_t order) { return {rig.s, serial, order, 0}; }
};

// Delivery returns the borrow at once, but the finished record keeps its references to the
// object's and the actor's tokens. A second impact on the same object carries these over, and one
// on another object drops them.
TEST(RiderContact, TwoImpactsOnOneObjectKeepItsTokens) {
  ContactRig c;
  WorldObject* o = c.object(true);
  CollisionHit h = c.hit(o);
  ASSERT_EQ(rider_contact_set(c.l0, &h, &c.response), ZARN_OK);
  EXPECT_EQ(o->borrows, 1u);
  RiderStepContext ctx = c.step();
  ASSERT_EQ(rider_contact_deliver_all(c.r0, &ctx), ZARN_OK);
  ASSERT_EQ(c.w.delivered.size(), 1u);
  EXPECT_EQ(c.w.delivered[0], o);  // the actor's receiver
  EXPECT_EQ(c.l0->current.phase, (uint32_t)RIDER_CONTACT_FINISHED);
  EXPECT_EQ(o->borrows, 0u);
  LifetimeToken* token = o->token;
  LifetimeToken* actor_token = o->actor->token;
  // One of the two references is the record's own: the count falls to 1 when the contact on the
  // other object replaces the record.
  EXPECT_EQ(token->count, 2u);
  EXPECT_EQ(actor_token->count, 2u);
  h.point[0] = 2.0f;
  ASSERT_EQ(rider_contact_set(c.l0, &h, &c.response), ZARN_OK);
  // Same pointers and still a count of 2: taking the references again would show 3, and losing
  // them 1.
  EXPECT_EQ(c.l0->current.object_token, token);
  EXPECT_EQ(c.l0->current.actor_token, actor_token);
  EXPECT_EQ(token->count, 2u);
  EXPECT_EQ(actor_token->count, 2u);
  EXPECT_EQ(o->borrows, 1u);
  EXPECT_EQ(c.l0->current.hit.point[0], 2.0f);
  // Another object carries no tokens over.
  WorldObject* other = c.object();
  CollisionHit h2 = c.hit(other);
  ASSERT_EQ(rider_contact_set(c.l0, &h2, &c.response), ZARN_OK);
  EXPECT_EQ(c.l0->current.object_token, nullptr);
  EXPECT_EQ(token->count, 1u);
  EXPECT_EQ(o->borrows, 0u);
  EXPECT_EQ(rider_contact_holds_object(c.l0, other), 1);
  EXPECT_EQ(rider_contact_holds_object(c.l0, o), 0);
}

// Open stamps the current record, set fills it, close makes it ready, and the next open moves it
// to the queue. That move can fail when 64 records wait already, and then the ready contact has to
// stay where it is.
TEST(RiderContact, AStepQueuesTheLastStepsContactAndA65thIsRefused) {
  ContactRig c;
  c.rig.frame_begin();
  // A step must be running, or step_open answers ZARN_EBUSY.
  ASSERT_EQ(c.rig.prepare_running(), ZARN_OK);
  uint64_t serial = c.rig.s->physics.serial;
  WorldObject* o = c.object();
  CollisionHit h = c.hit(o);
  ASSERT_EQ(rider_contact_step_open(c.l1, c.rig.s, serial, 1), ZARN_OK);
  // The stamp is written by the open, before there is any hit.
  EXPECT_EQ(c.l1->current.stamp.order, 1);
  ASSERT_EQ(rider_contact_set(c.l1, &h, &c.response), ZARN_OK);
  EXPECT_EQ(c.l1->current.stamp.serial, serial);
  ASSERT_EQ(rider_contact_step_close(c.l1), ZARN_OK);
  EXPECT_EQ(rider_contact_pending(c.l1), 1);
  // The next step's open queues it.
  ASSERT_EQ(rider_contact_step_open(c.l1, c.rig.s, serial, 1), ZARN_OK);
  EXPECT_EQ(c.l1->count, 1u);
  EXPECT_EQ(c.l1->head->hit.object, o);
  EXPECT_EQ(c.l1->current.hit.object, nullptr);
  // The record moves with its borrow; a copy holding its own would make this 2.
  EXPECT_EQ(o->borrows, 1u);
  // A list of another rider's position is refused.
  EXPECT_EQ(rider_contact_step_open(c.l1, c.rig.s, serial, 0), ZARN_EBUSY);
  EXPECT_EQ(rider_contact_step_open(c.l1, c.rig.s, serial + 1, 1), ZARN_EBUSY);
  // The step opened before the two refusals can still be closed, so neither of them ended it.
  ASSERT_EQ(rider_contact_step_close(c.l1), ZARN_OK);
  // Fill the queue to 64, then a ready live contact cannot be queued.
  for (int i = 1; i < 64; ++i) {
    ContactStamp st = c.stamp(serial, 1);
    ASSERT_EQ(rider_contact_restore(c.l1, &h, &c.response, &st, 0, 0), ZARN_OK) << i;
  }
  ASSERT_EQ(c.l1->count, 64u);
  ContactStamp st = c.stamp(serial, 1);
  EXPECT_EQ(rider_contact_restore(c.l1, &h, &c.response, &st, 0, 0), ZARN_EBUSY);
  // Setting the flag by hand lets set and close act as inside a step without another open.
  c.l1->step_open = 1;
  ASSERT_EQ(rider_contact_set(c.l1, &h, &c.response), ZARN_OK);
  ASSERT_EQ(rider_contact_step_close(c.l1), ZARN_OK);
  // The end pointers are kept to show that the refused open neither dropped the oldest record nor
  // linked a new one.
  RiderContact* head = c.l1->head;
  RiderContact* tail = c.l1->tail;
  EXPECT_EQ(rider_contact_step_open(c.l1, c.rig.s, serial, 1), ZARN_ENOBUFS);
  EXPECT_EQ(c.l1->count, 64u);
  EXPECT_EQ(c.l1->head, head);
  EXPECT_EQ(c.l1->tail, tail);
  EXPECT_EQ(c.l1->current.hit.object, o);
  EXPECT_EQ(c.l1->ready, 1u);
  EXPECT_EQ(c.l1->step_open, 0u);
  // 64 queued records and the current one each hold a borrow on the same object.
  EXPECT_EQ(o->borrows, 65u);
  rider_contact_clear(c.l1);
  EXPECT_EQ(o->borrows, 0u);
}

// A contact set outside a step has no session in its stamp, and deliver_all passes it on directly.
// A stamped one makes deliver_all answer ZARN_EBUSY and goes out through deliver_stamped, which
// needs a halted session and the matching stamp.
TEST(RiderContact, AnUnstampedContactIsDeliveredAtOnceAndAStampedOneWaits) {
  ContactRig c;
  WorldObject* o = c.object();
  CollisionHit h = c.hit(o);
  ASSERT_EQ(rider_contact_set(c.l0, &h, &c.response), ZARN_OK);
  ContactStamp oldest;
  // 9 is neither answer, so a call that leaves the flag unwritten is noticed.
  uint32_t has = 9;
  ASSERT_EQ(rider_contact_oldest_stamp(c.l0, &oldest, &has), ZARN_OK);
  EXPECT_EQ(has, 1u);
  // A waiting contact is reported even when unstamped; the null session tells the two kinds apart,
  // not the flag.
  EXPECT_EQ(oldest.session, nullptr);
  RiderStepContext ctx = c.step();
  ASSERT_EQ(rider_contact_deliver_all(c.r0, &ctx), ZARN_OK);
  EXPECT_EQ(c.w.delivered.size(), 1u);
  EXPECT_EQ(c.w.delivered[0], nullptr);  // the course script's receiver
  EXPECT_EQ(rider_contact_pending(c.l0), 0);
  // A stamped oldest contact waits for the ordered resolution.
  rider_contact_clear(c.l0);
  ContactStamp st = c.stamp(2, 0);
  // The last argument puts the record in the current slot instead of the queue.
  ASSERT_EQ(rider_contact_restore(c.l0, &h, &c.response, &st, 0, 1), ZARN_OK);
  EXPECT_EQ(rider_contact_deliver_all(c.r0, &ctx), ZARN_EBUSY);
  EXPECT_EQ(c.w.delivered.size(), 1u);
  // The ordered resolution delivers exactly that stamp once the session is halted.
  EXPECT_EQ(rider_contact_deliver_stamped(c.r0, &ctx, &st), ZARN_EBUSY);
  c.rig.s->physics.halted = 1;
  // Same serial but position 1 instead of 0: both parts of the stamp have to agree.
  ContactStamp wrong = c.stamp(2, 1);
  EXPECT_EQ(rider_contact_deliver_stamped(c.r0, &ctx, &wrong), ZARN_NOT_NOW);
  ASSERT_EQ(rider_contact_deliver_stamped(c.r0, &ctx, &st), ZARN_OK);
  EXPECT_EQ(c.w.delivered.size(), 2u);
  EXPECT_EQ(c.l0->current.phase, (uint32_t)RIDER_CONTACT_FINISHED);
}

// The error stays with the record at the head. The second object is not delivered, and a further
// deliver_all returns the stored 61 without calling the receiver again, hence one delivery after
// two calls.
TEST(RiderContact, AReceiverFailureIsTheRecordsAndTheQueueStops) {
  ContactRig c;
  WorldObject* a = c.object();
  WorldObject* b = c.object();
  CollisionHit ha = c.hit(a), hb = c.hit(b);
  // Two unstamped queued records, built as a replay restores them.
  ContactStamp st = c.stamp(1, 0);
  ASSERT_EQ(rider_contact_restore(c.l0, &ha, &c.response, &st, 0, 0), ZARN_OK);
  ASSERT_EQ(rider_contact_restore(c.l0, &hb, &c.response, &st, 0, 0), ZARN_OK);
  // Restore rejects a zero serial, so the records go in with a valid stamp that is emptied
  // afterwards; otherwise deliver_all would hold them back as stamped.
  c.l0->head->stamp = {};
  c.l0->tail->stamp = {};
  c.w.deliver_rc = 61;
  RiderStepContext ctx = c.step();
  EXPECT_EQ(rider_contact_deliver_all(c.r0, &ctx), 61);
  EXPECT_EQ(c.w.delivered.size(), 1u);
  EXPECT_EQ(c.l0->count, 2u);
  EXPECT_EQ(c.l0->head->error, 61);
  EXPECT_EQ(c.l0->current.error, 0);  // not latched in the list
  EXPECT_EQ(rider_contact_deliver_all(c.r0, &ctx), 61);
  EXPECT_EQ(c.w.delivered.size(), 1u);
}

// A receiver may ask for a reset of the very list that is delivering to it. A plain clear is
// refused then, while the reset is noted in clear_requested and carried out after the receiver
// returns. The record is gone by that time, so its result is kept in the emptied current record's
// error.
TEST(RiderContact, AResetDuringADeliveryClearsAfterItAndLatchesTheOutcome) {
  struct Case {
    const char* name;
    int deliver_rc;
    int rc;
  } cases[] = {{"delivery succeeds", 0, 0}, {"delivery fails", 61, 61}};
  for (const Case& k : cases) {
    ContactRig c;
    WorldObject* o = c.object();
    CollisionHit h = c.hit(o);
    ASSERT_EQ(rider_contact_set(c.l0, &h, &c.response), ZARN_OK);
    c.w.deliver_rc = k.deliver_rc;
    RiderContactList* list = c.l0;
    // The list pointer is captured by value, and the rider it belongs to lives until the end of
    // the loop pass.
    c.w.on_deliver = [list] {
      EXPECT_EQ(rider_contact_clear(list), ZARN_EBUSY);
      EXPECT_EQ(rider_contact_reset_keep_step(list), ZARN_OK);
      EXPECT_EQ(list->clear_requested, 1u);
    };
    RiderStepContext ctx = c.step();
    EXPECT_EQ(rider_contact_deliver_all(c.r0, &ctx), k.rc) << k.name;
    EXPECT_EQ(c.l0->clear_requested, 0u) << k.name;
    EXPECT_EQ(c.l0->current.hit.object, nullptr) << k.name;
    EXPECT_EQ(c.l0->current.error, k.rc) << k.name;
    EXPECT_EQ(o->borrows, 0u) << k.name;
  }
}

// The check passes for an empty session and for queues whose serials rise, belong to finished
// steps and carry the rider's own position. Bad records give ZARN_NOT_NOW, a rider listed twice
// ZARN_EEXIST, and a session or list still in use ZARN_EBUSY.
TEST(RiderContact, TheHandOverCheck) {
  ContactRig c;
  EXPECT_EQ(rider_contact_check_all(c.rig.s), ZARN_OK);
  WorldObject* o = c.object();
  CollisionHit h = c.hit(o);
  // Queued records of rider 0 with serials 2, then 3.
  ContactStamp s2 = c.stamp(2, 0), s3 = c.stamp(3, 0);
  ASSERT_EQ(rider_contact_restore(c.l0, &h, &c.response, &s2, 0, 0), ZARN_OK);
  ASSERT_EQ(rider_contact_restore(c.l0, &h, &c.response, &s3, 0, 0), ZARN_OK);
  EXPECT_EQ(rider_contact_check_all(c.rig.s), ZARN_OK);
  struct Case {
    const char* name;
    std::function<void(ContactRig*)> move;
    int rc;
  } cases[] = {
      {"a rider listed twice", [](ContactRig* r) { r->rig.s->humans[1] = r->r0; }, ZARN_EEXIST},
      {"a serial that does not increase", [](ContactRig* r) { r->l0->tail->stamp.serial = 2; }, ZARN_NOT_NOW},
      {"a serial not finished yet", [](ContactRig* r) { r->l0->tail->stamp.serial = 4; }, ZARN_NOT_NOW},
      {"another position", [](ContactRig* r) { r->l0->head->stamp.order = 1; }, ZARN_NOT_NOW},
      {"a retired object", [](ContactRig* r) { r->l0->head->hit.object->retired = 1; }, ZARN_NOT_NOW},
      {"a count that lies", [](ContactRig* r) { r->l0->count = 3; }, ZARN_NOT_NOW},
      {"a step under way", [](ContactRig* r) { ++r->rig.s->physics.serial; }, ZARN_EBUSY},
      {"halted", [](ContactRig* r) { r->rig.s->physics.halted = 1; }, ZARN_EBUSY},
      {"a frame active", [](ContactRig* r) { r->rig.s->player_frame.active = 1; }, ZARN_EBUSY},
      {"a delivery runs", [](ContactRig* r) { r->l0->busy = 1; }, ZARN_EBUSY},
      {"a live current contact not closed", [](ContactRig* r) {
         // Dropping the flag without step_close leaves a live contact that was never made ready.
         r->l0->step_open = 1;
         CollisionHit h2 = r->hit(r->object());
         rider_contact_set(r->l0, &h2, &r->response);
         r->l0->step_open = 0;
       }, ZARN_EBUSY},
      {"a pending rider outside the frame order", [](ContactRig* r) {
         // Rider 1 leaves the frame order but its list still has a contact, which a walk over the
         // listed humans alone would not notice.
         r->rig.s->human_count = 1;
         r->rig.s->humans[1] = nullptr;
         CollisionHit h2 = r->hit(r->object());
         rider_contact_set(r->l1, &h2, &r->response);
       }, ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    // The moves damage the session as well as the list, so every case starts from a new rig.
    ContactRig r;
    WorldObject* ob = r.object();
    CollisionHit hh = r.hit(ob);
    ContactStamp a = r.stamp(2, 0), b = r.stamp(3, 0);
    ASSERT_EQ(rider_contact_restore(r.l0, &hh, &r.response, &a, 0, 0), ZARN_OK);
    ASSERT_EQ(rider_contact_restore(r.l0, &hh, &r.response, &b, 0, 0), ZARN_OK);
    k.move(&r);
    EXPECT_EQ(rider_contact_check_all(r.rig.s), k.rc) << k.name;
    // A busy list refuses to be cleared and a count of 3 does not fit two records, so both are put
    // right before the rig's destructor clears the list.
    r.l0->busy = 0;
    r.l0->count = 2;
  }
  // The table is copied first, so filling it does not change the shared unbuilt one.
  SimRiderOps ops = *sim_neighbours_unbuilt()->riders;
  rider_contact_sim_fill(&ops);
  EXPECT_EQ(ops.rider_contact_check_all(nullptr, c.rig.s), ZARN_OK);
}

// Index 0 up to count - 1 reads the queue and index count reads the current record. With one
// queued record, index 1 is ZARN_ENOENT until a current one is live, and index 2 is ZARN_ERANGE
// either way.
TEST(RiderContact, RecordAtRestoreAndSwapRoundTrip) {
  ContactRig c;
  WorldObject* a = c.object();
  WorldObject* b = c.object(true);
  CollisionHit ha = c.hit(a), hb = c.hit(b);
  ContactStamp s1 = c.stamp(1, 0), s2 = c.stamp(2, 0);
  // The 1 after the stamp is the phase, which comes back unchanged below.
  ASSERT_EQ(rider_contact_restore(c.l0, &ha, &c.response, &s1, 1, 0), ZARN_OK);
  RiderContact out;
  EXPECT_EQ(rider_contact_at(c.l0, 1, &out), ZARN_ENOENT);  // count, current not live
  EXPECT_EQ(rider_contact_at(c.l0, 2, &out), ZARN_ERANGE);
  ASSERT_EQ(rider_contact_restore(c.l0, &hb, &c.response, &s2, 0, 1), ZARN_OK);
  ASSERT_EQ(rider_contact_at(c.l0, 0, &out), ZARN_OK);
  EXPECT_EQ(out.hit.object, a);
  EXPECT_EQ(out.phase, 1u);
  EXPECT_EQ(out.stamp.serial, 1u);
  ASSERT_EQ(rider_contact_at(c.l0, 1, &out), ZARN_OK);  // the live current one
  EXPECT_EQ(out.hit.object, b);
  EXPECT_EQ(out.stamp.serial, 2u);
  EXPECT_EQ(rider_contact_at(c.l0, 2, &out), ZARN_ERANGE);
  EXPECT_EQ(c.l0->ready, 1u);
  // The current record changes lists along with the queue, so index 1 of the other list now finds
  // it.
  ASSERT_EQ(rider_contact_list_swap(c.l0, c.l1), ZARN_OK);
  EXPECT_EQ(c.l0->count, 0u);
  EXPECT_EQ(rider_contact_at(c.l1, 1, &out), ZARN_OK);
  EXPECT_EQ(out.hit.object, b);
  EXPECT_EQ(rider_contact_holds_object(c.l1, a), 1);
  EXPECT_EQ(rider_contact_holds_object(c.l0, a), 0);
  ASSERT_EQ(rider_contact_list_swap(c.l0, c.l1), ZARN_OK);
  ASSERT_EQ(rider_contact_at(c.l0, 0, &out), ZARN_OK);
  EXPECT_EQ(out.hit.object, a);
  EXPECT_EQ(rider_contact_list_swap(c.l0, c.l0), ZARN_EINVAL);
  c.l1->busy = 1;
  EXPECT_EQ(rider_contact_list_swap(c.l0, c.l1), ZARN_EBUSY);
  // Left busy, the list would refuse the clear in the rig's destructor.
  c.l1->busy = 0;
  // A restore while the current record holds an object is refused.
  EXPECT_EQ(rider_contact_restore(c.l0, &ha, &c.response, &s1, 0, 0), ZARN_EBUSY);
}

TEST(RiderContact, BadInputTakesAndKeepsNothing) {
  ContactRig c;
  WorldObject* o = c.object();
  SynthBlock block;
  CollisionHit h = c.hit(o);
  CollisionHit none = c.hit(nullptr);
  EXPECT_EQ(rider_contact_set(c.l0, &none, &c.response), ZARN_EINVAL);
  // The mesh entry and its block go together: both or neither, the entry at the exact start of one
  // of the block's entries, and the block of type 3.
  struct Case {
    const char* name;
    void* entry;
    bool with_block;
    uint32_t type;
    int rc;
  } cases[] = {
      {"a block without its entry", nullptr, true, 3, ZARN_EINVAL},
      {"an entry without its block", block.entries[0], false, 3, ZARN_EINVAL},
      {"an entry outside the table", reinterpret_cast<uint8_t*>(&block.entries) + sizeof block.entries, true, 3, ZARN_EINVAL},
      {"an entry inside another entry", block.entries[1] + 4, true, 3, ZARN_EINVAL},
      {"a table of another type", block.entries[1], true, 2, ZARN_EINVAL},
      {"a type-3 entry", block.entries[3], true, 3, ZARN_OK},
  };
  for (const Case& k : cases) {
    rider_contact_clear(c.l0);
    block.type = k.type;
    h.mesh_record = k.entry;
    h.mesh_list = k.with_block ? &block : nullptr;
    EXPECT_EQ(rider_contact_set(c.l0, &h, &c.response), k.rc) << k.name;
    // An accepted contact holds the block once and borrows the object once; a refused one leaves
    // both counts at 0.
    EXPECT_EQ(block.holds, k.rc == 0 ? 1u : 0u) << k.name;
    EXPECT_EQ(o->borrows, k.rc == 0 ? 1u : 0u) << k.name;
  }
  // The block is declared after the rig and destroyed before it, so the contact must let go of it
  // here and not in the rig's destructor.
  rider_contact_clear(c.l0);
  EXPECT_EQ(block.holds, 0u);
  // A refused borrow gives the block back.
  o->borrows = UINT64_MAX;
  EXPECT_EQ(rider_contact_set(c.l0, &h, &c.response), ZARN_EBUSY);
  EXPECT_EQ(block.holds, 0u);
  o->borrows = 0;
  // A position of 6 and a serial of 0 are out of range for restore and for step_open alike.
  ContactStamp st = c.stamp(1, 6);
  EXPECT_EQ(rider_contact_restore(c.l0, &h, &c.response, &st, 0, 0), ZARN_EINVAL);
  st = c.stamp(0, 0);
  EXPECT_EQ(rider_contact_restore(c.l0, &h, &c.response, &st, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(rider_contact_step_open(c.l0, c.rig.s, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(rider_contact_step_open(c.l0, c.rig.s, 1, 6), ZARN_EINVAL);
  EXPECT_EQ(rider_contact_step_open(c.l0, c.rig.s, 1, 0), ZARN_EBUSY);  // no step runs
  EXPECT_EQ(c.l0->count, 0u);
  EXPECT_EQ(o->borrows, 0u);
}

}  // namespace
