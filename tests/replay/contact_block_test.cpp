// The riders' contact block: the SPMI layout and its refusals, the capture over a session
// of two humans and four computer riders with full queues, the two-step restore with its
// undo, and the checkpoint that keeps, detaches and applies.
#include "replay/contact_block.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/race_session.h"
#include "game/world/world_data_block.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "replay/replay_token.h"
#include "tests/support/contact_session.h"
#include "tests/support/nearby_world.h"
#include "tests/support/step_session.h"

namespace {

ContactCapture empty_capture(uint32_t selection) {
  ContactCapture c = {};
  c.selection = selection;
  return c;
}

// A minimal valid row. World reference and part index stay 0, and the two belong together: a part
// index needs a world reference.
ContactRow row(uint64_t tick) {
  ContactRow r = {};
  r.tick = tick;
  r.object_id = 0x101;
  r.words[0] = 7;
  return r;
}

// The contact step is passed apart from the identity and is stored in its own field at offset 56.
// No row's tick may lie beyond it.
std::vector<uint8_t> encoded(const std::vector<ContactCapture>& caps, const CaptureIdentity& id, uint64_t step) {
  uint8_t* b = nullptr;
  size_t n = 0;
  EXPECT_EQ(contact_block_encode(caps.data(), (uint32_t)caps.size(), step, &id, &b, &n), 0);
  std::vector<uint8_t> out(b, b + n);
  free(b);
  return out;
}

// Returns only the result code and drops the step and count that the validator reports.
int validate(const std::vector<uint8_t>& b, const CaptureIdentity& id) {
  uint64_t step = 0;
  uint32_t count = 0;
  return contact_block_validate(b.data(), b.size(), &id, &step, &count, nullptr);
}

TEST(ContactBlock, LayoutAndRefusals) {
  const CaptureIdentity id = {3, 9, 12, 500, 4, 1u | (2u << 3)};
  std::vector<ContactCapture> caps = {empty_capture(0), empty_capture(1)};
  // Two queued contacts and a current one make three rows for this rider.
  caps[1].queued = 2;
  caps[1].current = 1;
  // A rider's ticks must be above 0, rise strictly and not pass the contact step. Here 5, 6 and 8
  // do so with a step of 8, which shows that the last tick may equal the step.
  caps[1].rows[0] = row(5);
  caps[1].rows[1] = row(6);
  caps[1].rows[2] = row(8);
  caps[1].rows[2].world_ref = 2;
  caps[1].rows[2].part_index = 3;
  const std::vector<uint8_t> good = encoded(caps, id, 8);
  ASSERT_EQ(good.size(), 64u + 2 * 12 + 3 * 168);  // the rider without contacts: 12 bytes
  EXPECT_EQ(memcmp(good.data(), "SPMI", 4), 0);
  // The first rider has no rows, so its record is just the 12 bytes from 64, and the second starts
  // at 76 with selection, queued count and current flag.
  EXPECT_EQ(load_le32(good.data() + 76), 1u);  // the second record's selection
  uint64_t step = 0;
  uint32_t count = 0;
  ASSERT_EQ(contact_block_validate(good.data(), good.size(), &id, &step, &count, nullptr), 0);
  EXPECT_EQ(step, 8u);
  EXPECT_EQ(count, 2u);
  // The rows start after the header and both rider records, at 88, 256 and 424, and the last one
  // ends at 592, the block's length.
  const size_t row0 = 64 + 12 + 12, row1 = row0 + 168, row2 = row1 + 168;
  struct Edit {
    const char* name;
    // Gets the vector itself rather than its data, because some edits change the length. The
    // offset matters only to the edits that change a row; the others pass 0.
    void (*apply)(std::vector<uint8_t>*, size_t);
    size_t at;
  } edits[] = {
      {"equal ticks", [](std::vector<uint8_t>* b, size_t at) { store_le64(b->data() + at, 5); }, row1},
      {"first tick zero", [](std::vector<uint8_t>* b, size_t at) { store_le64(b->data() + at, 0); }, row0},
      {"tick beyond the step", [](std::vector<uint8_t>* b, size_t at) { store_le64(b->data() + at, 9); }, row2},
      {"state 2", [](std::vector<uint8_t>* b, size_t at) { store_le32(b->data() + at + 8, 2); }, row0},
      {"part without a world reference", [](std::vector<uint8_t>* b, size_t at) { store_le32(b->data() + at + 16, 0); },
       row2},
      {"trailing byte", [](std::vector<uint8_t>* b, size_t) { b->push_back(0); }, 0},
      {"short row", [](std::vector<uint8_t>* b, size_t) { b->pop_back(); }, 0},
      {"magic", [](std::vector<uint8_t>* b, size_t) { (*b)[3] = 'J'; }, 0},
      {"version", [](std::vector<uint8_t>* b, size_t) { store_le32(b->data() + 4, 2); }, 0},
      {"reserved", [](std::vector<uint8_t>* b, size_t) { store_le32(b->data() + 12, 1); }, 0},
      {"rider count", [](std::vector<uint8_t>* b, size_t) { store_le32(b->data() + 8, 7); }, 0},
      {"contact step zero", [](std::vector<uint8_t>* b, size_t) { store_le64(b->data() + 56, 0); }, 0},
      {"another identity", [](std::vector<uint8_t>* b, size_t) { store_le64(b->data() + 40, 501); }, 0},
      {"riders out of layout order",
       [](std::vector<uint8_t>* b, size_t) {
         // Both selections remain valid and distinct, so what is broken is their order, which must
         // follow the codes in the identity's layout.
         store_le32(b->data() + 64, 1);
         store_le32(b->data() + 76, 0);
       },
       0},
      {"selection twice", [](std::vector<uint8_t>* b, size_t) { store_le32(b->data() + 64, 1); }, 0},
      {"selection above 5", [](std::vector<uint8_t>* b, size_t) { store_le32(b->data() + 64, 6); }, 0},
      {"current flag 2", [](std::vector<uint8_t>* b, size_t) { store_le32(b->data() + 84, 2); }, 0},
      {"more rows than bytes", [](std::vector<uint8_t>* b, size_t) { store_le32(b->data() + 80, 64); }, 0},
      {"counts beyond 64", [](std::vector<uint8_t>* b, size_t) { store_le32(b->data() + 80, 65); }, 0},
  };
  for (const Edit& e : edits) {
    // Every edit works on its own copy of the valid block.
    std::vector<uint8_t> b = good;
    e.apply(&b, e.at);
    EXPECT_EQ(validate(b, id), ZARN_EILSEQ) << e.name;
  }
  CaptureIdentity zero = id;
  zero.ticks = 0;
  EXPECT_EQ(validate(good, zero), ZARN_EILSEQ);
  CaptureIdentity late = id;
  late.epoch_start_ns = UINT64_MAX - 5;
  EXPECT_EQ(validate(good, late), ZARN_EILSEQ);
  // Fewer than the 64 header bytes count as a bad argument, ZARN_EINVAL, while a block that ends
  // inside a row gives ZARN_EILSEQ.
  EXPECT_EQ(validate(std::vector<uint8_t>(good.begin(), good.begin() + 63), id), ZARN_EINVAL);
  // With a stream, world reference 2 must name a type-3 block there.
  SnapshotStream s;
  snapshot_stream_init(&s);
  ASSERT_EQ(snapshot_stream_alloc(&s, 16), 0);
  EXPECT_EQ(contact_block_check(good.data(), good.size(), &id, nullptr), ZARN_EINVAL);
  // The block is well formed, but the stream holds no worlds yet, so reference 2 leads nowhere.
  EXPECT_EQ(contact_block_check(good.data(), good.size(), &id, &s), ZARN_ENODATA);
  snapshot_stream_release(&s);
  // The encoder's own bounds: 64 queued and a current contact, or a row that holds a link.
  std::vector<ContactCapture> full = {empty_capture(0)};
  // A rider may have 64 rows in all, so a full queue fits only without a current contact; together
  // they would make 65.
  full[0].queued = 64;
  full[0].current = 1;
  uint8_t* out = nullptr;
  size_t n = 0;
  EXPECT_EQ(contact_block_encode(full.data(), 1, 8, &id, &out, &n), ZARN_ERANGE);
  // The address itself does not matter. A link is a pointer, and the encoder refuses a row with
  // any link set instead of dropping it.
  caps[1].rows[0].links[3] = &n;
  EXPECT_EQ(contact_block_encode(caps.data(), 2, 8, &id, &out, &n), ZARN_EINVAL);
  // Neither failure handed out a buffer, so there is nothing to free.
  EXPECT_EQ(out, nullptr);
}

TEST(ContactBlock, CaptureRestoreAndUndoOverSixRiders) {
  ContactSession c;
  for (int i = 0; i < 6; ++i) c.fill(i, 64);
  const auto before = c.all();
  ASSERT_EQ(before[5].size(), 64u);
  uint8_t* bytes = nullptr;
  size_t length = 0;
  ASSERT_EQ(contact_block_capture(c.rig.s, &c.id, &c.stream, &bytes, &length), 0);
  std::vector<uint8_t> block(bytes, bytes + length);
  free(bytes);
  // This is the largest queue load: 64 + 72 + 384 * 168 = 64648 bytes.
  ASSERT_EQ(length, 64u + 6 * 12 + 6 * 64 * 168);
  EXPECT_EQ(c.stream.worlds.count, 2u);
  // The rows name worlds by their reference into the stream that the capture filled, so the check
  // and the restore need that same stream.
  ASSERT_EQ(contact_block_check(block.data(), block.size(), &c.id, &c.stream), 0);
  // The rebuild: the riders now hold other contacts, and the session another step.
  for (int i = 0; i < 6; ++i) rider_contact_clear(c.list(i));
  // Only rider 0 holds contacts now, so the state before the restore differs from the captured one
  // for every rider.
  c.fill(0, 3, 10);
  const auto other = c.all();
  // Both serials move away from 1000, so the test can see the commit set them and the close put
  // them back.
  c.rig.s->physics.serial = c.rig.s->physics.last_finished_serial = 1200;
  ContactRestore* r = nullptr;
  // A restore is prepared only while a replay plays, so the same call succeeds after c.play().
  EXPECT_EQ(contact_restore_prepare(c.rig.s, &c.id, &c.stream, block.data(), block.size(), &r), ZARN_EBUSY);
  c.play();
  ASSERT_EQ(contact_restore_prepare(c.rig.s, &c.id, &c.stream, block.data(), block.size(), &r), 0);
  EXPECT_EQ(c.all(), other);  // prepared: the riders are untouched
  // The commit exchanges the riders' lists with the prepared ones. The earlier contacts stay in
  // the restore's work lists, which is what makes the undo possible.
  ASSERT_EQ(contact_restore_commit(r), 0);
  EXPECT_EQ(c.all(), before);
  EXPECT_EQ(c.rig.s->physics.serial, 1000u);
  EXPECT_EQ(c.rig.s->physics.last_finished_serial, 1000u);
  // A commit is accepted once per restore.
  EXPECT_EQ(contact_restore_commit(r), ZARN_EINVAL);
  // Closing the unfinished restore gives every rider its earlier list and step back.
  ASSERT_EQ(contact_restore_close(&r), 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(c.all(), other);
  EXPECT_EQ(c.rig.s->physics.serial, 1200u);
  EXPECT_EQ(c.rig.s->physics.last_finished_serial, 1200u);
  // Commit and clear: the restored lists stay, the earlier ones are freed.
  ASSERT_EQ(contact_restore_prepare(c.rig.s, &c.id, &c.stream, block.data(), block.size(), &r), 0);
  ASSERT_EQ(contact_restore_commit(r), 0);
  // Clear gives up the undo by emptying the work lists that hold the earlier contacts. It has to
  // come before the close, which would otherwise swap them back as above.
  ASSERT_EQ(contact_restore_clear(r), 0);
  EXPECT_EQ(r->work[0].count, 0u);
  ASSERT_EQ(contact_restore_close(&r), 0);
  EXPECT_EQ(c.all(), before);
  EXPECT_EQ(c.rig.s->physics.last_finished_serial, 1000u);
  EXPECT_EQ(c.objects[0]->borrows, 48u);  // one borrow per restored contact, the others given back
}

TEST(ContactBlock, ACommitWhoseSwapFailsSwapsTheOthersBack) {
  ContactSession c;
  for (int i = 0; i < 6; ++i) c.fill(i, 4);
  uint8_t* bytes = nullptr;
  size_t length = 0;
  ASSERT_EQ(contact_block_capture(c.rig.s, &c.id, &c.stream, &bytes, &length), 0);
  std::vector<uint8_t> block(bytes, bytes + length);
  free(bytes);
  for (int i = 0; i < 6; ++i) rider_contact_clear(c.list(i));
  // Rider 2 gets a contact of its own, so a swap left in place would show in c.all().
  c.fill(2, 1, 7);
  const auto other = c.all();
  c.play();
  ContactRestore* r = nullptr;
  ASSERT_EQ(contact_restore_prepare(c.rig.s, &c.id, &c.stream, block.data(), block.size(), &r), 0);
  // A list with an open step cannot be swapped, so the commit fails for one of the six riders and
  // has to put back those it already swapped.
  r->work[3].step_open = 1;
  EXPECT_EQ(contact_restore_commit(r), ZARN_EBUSY);
  EXPECT_EQ(c.all(), other);
  // The restore counts as not committed, so the close below has nothing to undo.
  EXPECT_EQ(r->committed, 0u);
  r->work[3].step_open = 0;
  ASSERT_EQ(contact_restore_close(&r), 0);
  EXPECT_EQ(c.all(), other);
  // A block of another layout, or another rider at a position, is refused.
  std::swap(c.riders[0]->select.selection, c.riders[1]->select.selection);
  EXPECT_EQ(contact_restore_prepare(c.rig.s, &c.id, &c.stream, block.data(), block.size(), &r), ZARN_NOT_NOW);
  std::swap(c.riders[0]->select.selection, c.riders[1]->select.selection);
  // A contact whose object left the world.
  WorldObject* third = c.objects[3];
  // Prepare looks up each contact's object by its handle. An empty place fails there, before any
  // rider's list is touched, and no restore is handed out.
  c.objects[3] = nullptr;
  EXPECT_EQ(contact_restore_prepare(c.rig.s, &c.id, &c.stream, block.data(), block.size(), &r), ZARN_NOT_NOW);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(c.all(), other);
  // A handle that names an object whose own handle is another.
  c.objects[3] = c.objects[2];
  // The lookup now finds an object, but its own handle names another place. Prepare must compare
  // the two, or the contact would be tied to the wrong object.
  EXPECT_EQ(contact_restore_prepare(c.rig.s, &c.id, &c.stream, block.data(), block.size(), &r), ZARN_NOT_NOW);
  c.objects[3] = third;
  // With everything back in place the same block is accepted, and closing without a commit leaves
  // the riders as they were.
  ASSERT_EQ(contact_restore_prepare(c.rig.s, &c.id, &c.stream, block.data(), block.size(), &r), 0);
  ASSERT_EQ(contact_restore_close(&r), 0);
  EXPECT_EQ(c.all(), other);
}

TEST(ContactBlock, CaptureRules) {
  ContactSession c;
  c.fill(1, 2);
  // A current contact in state 2 is not captured; one in state 1 is.
  CollisionHit h = {};
  h.object = c.objects[0];
  RiderContactResponse resp = {};
  ContactStamp st = {c.rig.s, 900, 0, 0};
  // Puts a contact straight into rider 0's current place with tick 900, the tick that its captured
  // row must carry.
  ASSERT_EQ(rider_contact_restore(c.list(0), &h, &resp, &st, 1, 1), 0);
  c.list(0)->current.phase = RIDER_CONTACT_FINISHED;
  ContactCapture caps[6];
  ASSERT_EQ(contact_capture_gather(c.rig.s, c.riders, 6, &c.stream, caps), 0);
  EXPECT_EQ(caps[0].current, 0u);
  EXPECT_EQ(caps[1].queued, 2u);
  // The first contact refers to the first world and its part 0, the second to no world. Part index
  // 0 is therefore valid with or without a reference.
  EXPECT_EQ(caps[1].rows[0].world_ref, 1u);
  EXPECT_EQ(caps[1].rows[0].part_index, 0u);
  EXPECT_EQ(caps[1].rows[1].world_ref, 0u);
  c.list(0)->current.phase = RIDER_CONTACT_HANDED;
  ASSERT_EQ(contact_capture_gather(c.rig.s, c.riders, 6, &c.stream, caps), 0);
  EXPECT_EQ(caps[0].current, 1u);
  // With nothing queued, the current contact takes row 0.
  EXPECT_EQ(caps[0].rows[0].tick, 900u);
  EXPECT_EQ(caps[0].rows[0].state, 1u);
  // An object whose handle leads elsewhere, or a reserved link.
  const std::vector<WorldObject*> kept = c.objects;
  // The contact's handle now finds another object. A capture that accepted this would write a
  // handle that restores to the wrong object.
  c.objects[0] = c.objects[1];
  EXPECT_EQ(contact_capture_gather(c.rig.s, c.riders, 6, &c.stream, caps), ZARN_NOT_NOW);
  c.objects = kept;
  // The patch is a pointer that the row cannot carry, so a contact that has one is refused as
  // unsupported.
  c.list(0)->current.hit.patch = &h;
  EXPECT_EQ(contact_capture_gather(c.rig.s, c.riders, 6, &c.stream, caps), ZARN_ENOTSUP);
  c.list(0)->current.hit.patch = nullptr;
  // Empties rider 0, so that only rider 1's two contacts count in the capture at the end.
  rider_contact_clear(c.list(0));
  // The session must stand at the identity's step.
  uint8_t* out = nullptr;
  size_t n = 0;
  CaptureIdentity id = c.id;
  // A step that differs from the session's gives ZARN_EBUSY, here through the identity and below
  // through the session's last finished tick. A layout that differs gives ZARN_NOT_NOW.
  id.ticks = 51;
  EXPECT_EQ(contact_block_capture(c.rig.s, &id, &c.stream, &out, &n), ZARN_EBUSY);
  id = c.id;
  id.layout = 1;
  EXPECT_EQ(contact_block_capture(c.rig.s, &id, &c.stream, &out, &n), ZARN_NOT_NOW);
  c.rig.s->physics.last_finished_tick += 1;
  EXPECT_EQ(contact_block_capture(c.rig.s, &c.id, &c.stream, &out, &n), ZARN_EBUSY);
  c.rig.s->physics.last_finished_tick -= 1;
  EXPECT_EQ(contact_block_capture(c.rig.s, &c.id, nullptr, &out, &n), ZARN_EINVAL);
  ASSERT_EQ(contact_block_capture(c.rig.s, &c.id, &c.stream, &out, &n), 0);
  // Riders without contacts still take their 12 bytes: 64 + 72 + 336 = 472.
  EXPECT_EQ(n, 64u + 6 * 12 + 2 * 168);
  free(out);
}

TEST(ContactBlock, ACheckpointKeepsDetachesAndApplies) {
  ContactSession c;
  // The riders get 5 to 10 contacts, so lists returned to the wrong rider would not compare equal.
  for (int i = 0; i < 6; ++i) c.fill(i, 5 + (uint32_t)i);
  const auto before = c.all();
  ContactCheckpoint* cp = nullptr;
  EXPECT_EQ(contact_checkpoint_create(c.rig.s, &cp), ZARN_EBUSY);  // no replay plays
  c.play();
  ASSERT_EQ(contact_checkpoint_create(c.rig.s, &cp), 0);
  EXPECT_EQ(c.list(5)->count, 0u);  // the lists are held by the checkpoint's restore
  // Keep hands the lists back to the riders and is accepted once. Destroying the checkpoint
  // afterwards leaves those lists alone.
  ASSERT_EQ(contact_checkpoint_keep(cp), 0);
  EXPECT_EQ(c.all(), before);
  EXPECT_EQ(contact_checkpoint_keep(cp), ZARN_EINVAL);
  contact_checkpoint_destroy(&cp);
  EXPECT_EQ(cp, nullptr);
  EXPECT_EQ(c.all(), before);
  // Detached: the riders' contacts are freed; applied, they come back from the rows.
  ASSERT_EQ(contact_checkpoint_create(c.rig.s, &cp), 0);
  EXPECT_EQ(contact_checkpoint_apply(cp), ZARN_EINVAL);  // not armed
  // Detach is the other way to arm a checkpoint: it drops the restore with the held lists, and
  // only the copied rows remain.
  ASSERT_EQ(contact_checkpoint_detach(cp), 0);
  EXPECT_EQ(cp->restore, nullptr);
  EXPECT_EQ(c.list(2)->count, 0u);
  // The rows borrow no objects, so a detached checkpoint keeps none of them in use.
  EXPECT_EQ(c.objects[0]->borrows, 0u);
  c.fill(4, 2, 50);  // whatever the riders hold meanwhile is replaced
  ASSERT_EQ(contact_checkpoint_apply(cp), 0);
  EXPECT_EQ(c.all(), before);
  EXPECT_EQ(contact_checkpoint_apply(cp), ZARN_EINVAL);  // once
  contact_checkpoint_destroy(&cp);
  // Another session's checkpoint is not applied.
  ASSERT_EQ(contact_checkpoint_create(c.rig.s, &cp), 0);
  ASSERT_EQ(contact_checkpoint_detach(cp), 0);
  // The session is still at the same address, so the serial is what tells the checkpoint that it
  // belongs to another one.
  c.rig.s->session_serial += 1;
  EXPECT_EQ(contact_checkpoint_apply(cp), ZARN_NOT_NOW);
  contact_checkpoint_destroy(&cp);
}

TEST(ContactBlock, AKeptCheckpointIsAppliedLater) {
  ContactSession c;
  for (int i = 0; i < 6; ++i) c.fill(i, 2 + (uint32_t)i);
  const auto before = c.all();
  c.play();
  ContactCheckpoint* cp = nullptr;
  ASSERT_EQ(contact_checkpoint_create(c.rig.s, &cp), 0);
  // Keep arms the checkpoint just as detach does, but the riders go on with their own lists until
  // the apply.
  ASSERT_EQ(contact_checkpoint_keep(cp), 0);
  EXPECT_EQ(c.all(), before);
  for (int i = 0; i < 6; ++i) rider_contact_clear(c.list(i));
  // Rider 1 held 2 + 1 = 3 contacts before and holds three again, so its count alone would not
  // show whether the apply replaced them.
  c.fill(1, 3, 70);  // the race went on
  ASSERT_EQ(contact_checkpoint_apply(cp), 0);
  EXPECT_EQ(c.all(), before);
  contact_checkpoint_destroy(&cp);
}

}  // namespace
