/*
 * Writes actors out as byte records, reads the bytes into another world and compares the new
 * record, object state and fields with the old. A record names its object by handle, so the worlds
 * are built by the same steps and a handle from one finds the matching object in the next. Most
 * tests build an actor, take its record, tear that world down and restore into a fresh one; others
 * build the bytes by hand through the 16-byte header encoder. Refusal tests change one condition
 * at a time and undo it before teardown. The class table is shared by the whole process, so a test
 * that fills an entry has to empty it again.
 */
#include "game/actors/class_records.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "game/actors/generic_actor.h"
#include "game/actors/hidden_splines.h"
#include "game/actors/sway_strip.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/impulse_sway_rig.h"
#include "tests/support/slot_job_rig.h"

namespace {

// An unchecked cast: valid for actors that are laid out as a GenericActor, and the caller has to
// rule out null first. The sway strip goes through sway_strip_of instead.
GenericActor* generic(Actor* a) { return reinterpret_cast<GenericActor*>(a); }

// A course with a slot job, two plain objects (a model of three parts in the fixture)
// and two quad objects; every world built this way has the same handles.
struct RecordWorld {
  // Declared ahead of the rig, so it is constructed before it and destroyed after it.
  RecordStreamDouble streams;
  SlotJobRig rig;
  // Owns the floats that parts points into, 16 to a matrix. The model in the fixture holds raw
  // pointers to parts and parents, so none of the three vectors may grow or be reassigned once the
  // constructor has run.
  std::vector<std::vector<float>> matrices;
  std::vector<const float*> parts;
  std::vector<int32_t> parents;
  WorldObject* plain[2] = {};
  WorldObject* quad[2] = {};

  // The part count can be chosen because a fade record stores one matrix for each part: a record
  // taken from three parts is later offered to a world of four.
  explicit RecordWorld(uint32_t part_count = 3) {
    WorldModel* m = &rig.actors.world.fixture.model;
    // Every matrix is allocated before the loop takes its data pointer; growing the outer vector
    // later could leave parts with stale entries.
    matrices.assign(part_count, std::vector<float>(16, 0.0f));
    for (uint32_t i = 0; i < part_count; ++i) {
      // Indices 0, 5, 10 and 15 are the diagonal, which makes an identity matrix. Element 12 then
      // sets the parts apart, at 0, 10 and 20 for three parts, so swapped matrices would show up
      // in a record.
      for (int k = 0; k < 4; ++k) matrices[i][5 * k] = 1.0f;
      matrices[i][12] = 10.0f * (float)i;
      parts.push_back(matrices[i].data());
    }
    parents.assign(part_count, -1);
    // Both counts start out equal. The fade tests later change them separately, as the writer
    // tells a mismatch between them from a changed part count.
    m->node_count = m->matrix_count = part_count;
    m->parts = parts.data();
    m->parents = parents.data();
    // The order of these four calls decides the handles. Changing it in the constructor moves all
    // worlds alike, but creating objects in a different order in just one of them would make
    // records resolve to the wrong object.
    plain[0] = rig.actors.object();
    plain[1] = rig.actors.object();
    quad[0] = rig.object();
    quad[1] = rig.object();
  }
  const ActorScriptContext* context() { return &rig.actors.context; }
  uint32_t handle(const WorldObject* o) const { return rig.actors.handle_of(o); }
};

// One actor of each class with a fixed record (and the fade), each with values of its own.
Actor* make(RecordWorld& w, uint32_t klass) {
  Actor* a = nullptr;
  WorldObject* o = w.plain[0];
  // Starts as a failure, so a class without a case below yields null and not an actor that was
  // never made.
  int rc = ZARN_EINVAL;
  switch (klass) {
    case GENERIC_CLASS_COUNTER:
      rc = sequence_counter_create(&a, w.context(), o, 5);
      // Message value 3 takes one off the count of 5 and sets bit 3 - 1 = 2 of the step mask, so
      // the record holds 4 and 1 << 2, neither of which is a value straight from creation.
      if (rc == 0) rc = sequence_counter_message(a, 500, 3.0f);
      break;
    case GENERIC_CLASS_PUSH: {
      PushZoneParams p = {1, 2.0f, 0.5f, 36.0f, {0.0f, 1.0f, 0.0f}};
      rc = push_zone_create(&a, w.context(), o, &p);
      break;
    }
    case GENERIC_CLASS_WAVE: {
      // The byte vector is a named local so that the pointer handed to the creation stays valid
      // through the call.
      std::vector<uint8_t> p = wave_params_lively().bytes();
      rc = wave_member_create(&a, w.context(), w.quad[0], p.data(), p.size());
      break;
    }
    case GENERIC_CLASS_BREAK: {
      BreakApartParams p = {};
      p.end_mode = 1;
      p.gravity = 1.0f;
      p.life = 2.0f;
      p.spin = 90.0f;
      p.fade_time = 0.5f;
      p.source = WORLD_HANDLE_SELF;
      p.source_part = -1;
      rc = break_apart_create(&a, w.context(), o, &p, nullptr);
      break;
    }
    case GENERIC_CLASS_MARKER16:
    case GENERIC_CLASS_MARKER19:
      rc = actor_generic_spawn(&a, w.context(), o, klass);
      break;
    case GENERIC_CLASS_FADE: {
      FadeParams p = {7, 3, 2.0f, 5.0f};
      rc = fade_create(&a, w.context(), o, &p);
      // The update runs just after a successful creation, so it is never handed the null slot of a
      // failed one.
      if (rc == 0) rc = fade_update(a);
      break;
    }
    default:
      break;
  }
  // Replaces whatever flags the creation set. The round trip looks for this exact word at offset 2
  // of the record.
  if (rc == 0 && a) a->flags = 0x0A05;
  return rc == 0 ? a : nullptr;
}

// The classes that the round trip runs through. The sway strip is absent because it needs another
// rig and has a test of its own.
const uint32_t kClasses[] = {GENERIC_CLASS_COUNTER, GENERIC_CLASS_PUSH,     GENERIC_CLASS_WAVE,
                             GENERIC_CLASS_BREAK,   GENERIC_CLASS_MARKER16, GENERIC_CLASS_MARKER19,
                             GENERIC_CLASS_FADE};

TEST(ClassRecordHeader, LayoutAndTheStateRule) {
  // Each field has a distinct pattern, so a wrong width, order or byte order shows. Id 0x01020304
  // must come out as 4, 3, 2, 1 at offset 4, after two bytes each for class and flags; the handle
  // follows at 8 and the state at 12.
  ActorRecordHeader h = {22, 0x8001, 0x01020304, 0x00000A00, 0xFFFF0301};
  uint8_t b[ACTOR_RECORD_HEADER_SIZE];
  actor_record_header_encode(&h, b);
  const uint8_t expected[16] = {22, 0, 1, 0x80, 4, 3, 2, 1, 0, 0x0A, 0, 0, 1, 3, 0xFF, 0xFF};
  EXPECT_EQ(memcmp(b, expected, 16), 0);
  ActorRecordHeader back;
  actor_record_header_decode(b, &back);
  EXPECT_EQ(memcmp(&back, &h, sizeof h), 0);
  // The first argument is the recorded word, the second the live one. The upper half ABCD and bits
  // 8 and 9, here clear, come from the live word and the rest from the record, so FFFF turns into
  // FCFF.
  EXPECT_EQ(actor_record_state_merge(0x1234FFFFu, 0xABCD0000u), 0xABCDFCFFu);
  // The opposite case: bits 8 and 9 are set in the live word alone and must survive a recorded
  // word of zero.
  EXPECT_EQ(actor_record_state_merge(0x00000000u, 0x00000300u), 0x00000300u);
}

TEST(ClassRecordSize, ByClassAndKind) {
  struct Case {
    uint32_t klass, kind, bucket;
    int rc;
    uint32_t size;
  } cases[] = {
      {0, 6, 1, 0, 0},     {13, 6, 1, 0, 0},   {14, 5, 1, 0, 0},   {22, 7, 1, 0, 0},     {20, 0, 1, 0, 0},
      {7, 7, 1, 0, 24},    {8, 7, 1, 0, 64},   {9, 9, 1, 0, 52},   {10, 7, 1, 0, 16},    {16, 7, 1, 0, 16},
      {19, 7, 1, 0, 16},   {11, 7, 1, 0, 28},  {18, 10, 1, 0, 520}, {7, 6, 1, ZARN_ENOTSUP, 0},
      {12, 7, 1, ZARN_ENOTSUP, 0}, {6, 7, 1, ZARN_ENOTSUP, 0},
  };
  // A size of 0 with result 0 differs from a refusal. Class 22, the fade, answers 0 although its
  // record takes 236 bytes for three parts, since its length depends on the model. Class 7 is
  // sized 24 under kind 7 but refused under kind 6.
  for (const Case& c : cases) {
    Actor a = {};
    a.klass = (uint16_t)c.klass;
    a.kind = c.kind;
    a.bucket = (uint16_t)c.bucket;
    a.kind_object = &a;  // a payload for whichever kind it is
    a.object = (WorldObject*)(void*)&a;
    // Starts at a value no row expects, which proves that the call writes the size even when it
    // refuses, where it must be 0.
    uint32_t size = 99;
    EXPECT_EQ(actor_record_size(&a, &size), c.rc) << c.klass;
    EXPECT_EQ(size, c.size) << c.klass;
    // An unknown kind is refused for every row, including the classes that answered 0 with success
    // above.
    a.kind = 99;
    EXPECT_EQ(actor_record_size(&a, &size), ZARN_ENOTSUP) << c.klass;
  }
}

TEST(ClassRecordSize, TheInventoryCheckTakesBoundMarkersOfBucket8Only) {
  RecordWorld w;
  Actor* marker = nullptr;
  ASSERT_EQ(actor_generic_spawn(&marker, w.context(), w.plain[0], GENERIC_CLASS_MARKER), 0);
  uint32_t size = 7;
  EXPECT_EQ(actor_record_size_check(marker, &size), 0);
  EXPECT_EQ(size, 0u);
  Actor* counter = make(w, GENERIC_CLASS_COUNTER);
  ASSERT_EQ(counter, nullptr);  // the object already has its marker
  Actor* other = nullptr;
  ASSERT_EQ(sequence_counter_create(&other, w.context(), w.plain[1], 1), 0);
  EXPECT_EQ(actor_record_size_check(other, &size), 0);
  EXPECT_EQ(size, 24u);
  marker->klass = GENERIC_CLASS_MARKER16;  // any other class of bucket 8
  EXPECT_EQ(actor_record_size_check(marker, &size), ZARN_ENOTSUP);
  // The class is put back before the teardown, so the marker is taken down as the class it was
  // created with.
  marker->klass = GENERIC_CLASS_MARKER;
  w.rig.teardown();
}

TEST(ClassRecords, EveryClassRoundTripsIntoAFreshWorld) {
  for (uint32_t klass : kClasses) {
    std::vector<uint8_t> first;
    {
      RecordWorld w;
      Actor* a = make(w, klass);
      ASSERT_NE(a, nullptr) << klass;
      int rc = -1;
      first = class_record_of(a, &rc);
      ASSERT_EQ(rc, 0) << klass;
      w.rig.teardown();
    }
    // Guards the header reads below, which would run past the end of a shorter vector.
    ASSERT_GE(first.size(), 16u) << klass;
    EXPECT_EQ(load_le16(first.data()), klass);
    EXPECT_EQ(load_le16(first.data() + 2), 0x0A05u);
    RecordWorld fresh;
    Actor* back = nullptr;
    // Set to 1 so that the later 0 must come from the restore, which shows that the reader
    // consumed the whole record.
    size_t left = 1;
    ASSERT_EQ(class_record_restore(klass, &back, fresh.context(), first, &left), 0) << klass;
    EXPECT_EQ(left, 0u) << klass;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->id, load_le32(first.data() + 4)) << klass;
    EXPECT_EQ(back->bucket, 1u);
    int rc = -1;
    std::vector<uint8_t> again = class_record_of(back, &rc);
    EXPECT_EQ(rc, 0) << klass;
    // The second record must equal the first byte for byte, except for a break-apart: its life at
    // offset 16 is rewritten to -1 on restore, so the expectation is patched there.
    std::vector<uint8_t> expected = first;
    if (klass == GENERIC_CLASS_BREAK) store_le32(expected.data() + 16, x87_bits32(-1.0f));  // no parts come back
    EXPECT_EQ(again, expected) << klass;
    fresh.rig.teardown();
    // Restoring the second record must change nothing more. This holds for the break-apart too,
    // whose life is -1 by now, so no patch is needed.
    RecordWorld third;
    back = nullptr;
    ASSERT_EQ(class_record_restore(klass, &back, third.context(), again), 0) << klass;
    EXPECT_EQ(class_record_of(back), again) << klass;
    third.rig.teardown();
  }
}

// A fixed record is bytes handed to its reader, so it reads from a stream in any mode;
// the fade reader takes the stream itself and asks for a memory stream.
TEST(ClassRecords, FixedRecordsReadFromAnyStreamTheFadeOnlyFromMemory) {
  for (uint32_t klass : {GENERIC_CLASS_PUSH, GENERIC_CLASS_MARKER16, GENERIC_CLASS_FADE}) {
    std::vector<uint8_t> bytes;
    {
      RecordWorld w;
      bytes = class_record_of(make(w, klass));
      w.rig.teardown();
    }
    ASSERT_FALSE(bytes.empty()) << klass;
    RecordWorld fresh;
    MemoryStream s;
    s.bytes = bytes;
    // Mode 1 is not a memory stream. The bytes are the same as in a restore that works, so the
    // mode alone decides the fade's refusal.
    s.mode = 1;
    Actor* back = nullptr;
    int rc = actor_record_read(klass, &back, fresh.context(), 1, &s);
    if (klass == GENERIC_CLASS_FADE) {
      EXPECT_EQ(rc, ZARN_EINVAL);
      EXPECT_EQ(back, nullptr);
      EXPECT_EQ(s.read_at, 0u) << "nothing is read";
    } else {
      EXPECT_EQ(rc, 0) << klass;
      ASSERT_NE(back, nullptr) << klass;
      EXPECT_EQ(s.read_at, bytes.size()) << klass;
      EXPECT_EQ(class_record_of(back), bytes) << klass;
    }
    fresh.rig.teardown();
  }
}

TEST(ClassRecords, FieldsTheRecordsKeep) {
  RecordWorld w;
  Actor* counter = make(w, GENERIC_CLASS_COUNTER);
  ASSERT_NE(counter, nullptr);
  std::vector<uint8_t> b = class_record_of(counter);
  ASSERT_EQ(b.size(), 24u);
  EXPECT_EQ(load_le32(b.data() + 16), 4u);      // one step taken off 5
  EXPECT_EQ(load_le32(b.data() + 20), 1u << 2);  // step 3
  w.rig.teardown();

  RecordWorld fresh;
  Actor* back = nullptr;
  ASSERT_EQ(class_record_restore(GENERIC_CLASS_COUNTER, &back, fresh.context(), b), 0);
  EXPECT_EQ(generic(back)->count, 4);
  EXPECT_EQ(generic(back)->step_mask, 1u << 2);
  // The counter holds the context's script instance again; a marker holds none.
  EXPECT_EQ(generic(back)->script_instance, fresh.context()->script_instance);
  EXPECT_NE(generic(back)->script_instance, nullptr);
  // A bare header is a complete marker record. It goes on plain[1] because the counter restored
  // above already holds plain[0].
  std::vector<uint8_t> marker(16, 0);
  ActorRecordHeader mh = {GENERIC_CLASS_MARKER16, 0, 902, fresh.handle(fresh.plain[1]), 0};
  actor_record_header_encode(&mh, marker.data());
  Actor* mark = nullptr;
  ASSERT_EQ(class_record_restore(GENERIC_CLASS_MARKER16, &mark, fresh.context(), marker), 0);
  EXPECT_EQ(generic(mark)->script_instance, nullptr);
  // The marker is retired here to free plain[1], which the break-apart record below names as its
  // object; with the marker still there that restore would be refused.
  Actor* mark_slot = mark;
  ASSERT_EQ(generic_actor_retire(&mark_slot), 0);

  // A push zone carries its three reserved words through.
  std::vector<uint8_t> push(64, 0);
  ActorRecordHeader ph = {GENERIC_CLASS_PUSH, 0, 901, fresh.handle(fresh.quad[0]), fresh.quad[0]->lit.state};
  actor_record_header_encode(&ph, push.data());
  // Bytes 52 to 63 are the last three words of the 64-byte record. Each gets its own offset as its
  // value, so a dropped or shifted byte is visible, while the parameters before them stay zero.
  for (size_t i = 52; i < 64; ++i) push[i] = (uint8_t)i;
  Actor* zone = nullptr;
  ASSERT_EQ(class_record_restore(GENERIC_CLASS_PUSH, &zone, fresh.context(), push), 0);
  store_le32(push.data() + 12, fresh.quad[0]->lit.state);  // it joined the registry's set
  EXPECT_EQ(class_record_of(zone), push);

  // A break-apart comes back without parts and with life -1 whatever its record says.
  Actor* piece = nullptr;
  std::vector<uint8_t> br(28, 0);
  ActorRecordHeader h = {GENERIC_CLASS_BREAK, 1, 900, fresh.handle(fresh.plain[1]), fresh.plain[1]->lit.state};
  actor_record_header_encode(&h, br.data());
  // A life of 5 is written on purpose, to be overruled on restore. Offsets 20 and 24, the spin
  // step and the fade time, have to come through unchanged.
  store_le32(br.data() + 16, x87_bits32(5.0f));
  store_le32(br.data() + 20, x87_bits32(0.25f));
  store_le32(br.data() + 24, x87_bits32(0.75f));
  ASSERT_EQ(class_record_restore(GENERIC_CLASS_BREAK, &piece, fresh.context(), br), 0);
  EXPECT_EQ(generic(piece)->life, -1.0f);
  EXPECT_EQ(generic(piece)->part_count, 0u);
  EXPECT_EQ(generic(piece)->spin_step, 0.25f);
  EXPECT_EQ(generic(piece)->fade_time, 0.75f);
  EXPECT_EQ(piece->id, 900u);
  // With a life of -1 an update succeeds and counts nothing down, so a restored piece can be
  // stepped like any other actor.
  EXPECT_EQ(break_apart_update(piece), 0);
  EXPECT_EQ(generic(piece)->life, -1.0f);
  fresh.rig.teardown();
}

TEST(ClassRecords, TheStateWordKeepsTheLiveBits8And9AndUpperHalf) {
  RecordWorld w;
  WorldObject* o = w.plain[0];
  // Live and recorded words disagree on purpose: bit 9 against bit 8, and 1234 against FFFF in the
  // upper half. For a live word of 0x123402xx the merge gives 0x123402FE.
  world_object_state_set(o, 0x12340200u | (o->lit.state & 0xFFu));
  // Read back after the set and before the restore, because the restore overwrites the word that
  // the expectation is computed from.
  uint32_t live = o->lit.state;
  std::vector<uint8_t> b(16, 0);
  ActorRecordHeader h = {GENERIC_CLASS_MARKER16, 0, 77, w.handle(o), 0xFFFF01FEu};
  actor_record_header_encode(&h, b.data());
  Actor* a = nullptr;
  ASSERT_EQ(class_record_restore(GENERIC_CLASS_MARKER16, &a, w.context(), b), 0);
  EXPECT_EQ(o->lit.state, actor_record_state_merge(0xFFFF01FEu, live));
  w.rig.teardown();
}

TEST(ClassRecords, WaveMemberFindsItsSlotOnlyWhenTheRestoredSlotsHoldIt) {
  std::vector<uint8_t> b;
  {
    RecordWorld w;
    Actor* a = make(w, GENERIC_CLASS_WAVE);
    ASSERT_NE(a, nullptr);
    b = class_record_of(a);
    w.rig.teardown();
  }
  RecordWorld fresh;
  Actor* a = nullptr;
  // A creation that fails gives its membership back.
  uint64_t borrows = fresh.quad[0]->borrows;
  // A borrow count at its maximum makes the creation fail late enough to test the undo: the job
  // must be back at no members. The true count is put back before the next attempt.
  fresh.quad[0]->borrows = UINT64_MAX;
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_WAVE, &a, fresh.context(), b), ZARN_EBUSY);
  fresh.quad[0]->borrows = borrows;
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(fresh.rig.job()->members, 0u);
  ASSERT_EQ(class_record_restore(GENERIC_CLASS_WAVE, &a, fresh.context(), b), 0);
  // Without a matching slot in the job the restore still succeeds and the actor still counts as a
  // member; in_slot just stays 0. Once the same parameters have been added for quad[0], the same
  // bytes come back with in_slot 1.
  EXPECT_EQ(generic(a)->in_slot, 0u);
  EXPECT_EQ(fresh.rig.job()->members, 1u);
  EXPECT_EQ(generic_actor_retire(&a), 0);
  EXPECT_EQ(fresh.rig.job()->members, 0u);
  ASSERT_EQ(fresh.rig.add(fresh.quad[0], wave_params_lively()), 0);
  ASSERT_EQ(class_record_restore(GENERIC_CLASS_WAVE, &a, fresh.context(), b), 0);
  EXPECT_EQ(generic(a)->in_slot, 1u);
  // A restoring or closing job refuses members with 16.
  Actor* other = nullptr;
  fresh.rig.job()->restoring = 1;
  // Flipping the low bit gives the record another id, and the handle moves to the unused quad[1].
  // Neither the living actor nor its object can then cause the refusal, which leaves the restoring
  // flag.
  b[4] ^= 1;
  store_le32(b.data() + 8, fresh.handle(fresh.quad[1]));
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_WAVE, &other, fresh.context(), b), ZARN_EBUSY);
  fresh.rig.job()->restoring = 0;
  fresh.rig.teardown();
}

TEST(ClassRecords, BadRecords) {
  std::vector<uint8_t> good;
  {
    RecordWorld w;
    good = class_record_of(make(w, GENERIC_CLASS_PUSH));
    w.rig.teardown();
  }
  ASSERT_EQ(good.size(), 64u);
  // Each edit gets a fresh world, its own copy of the good record and the class to ask for, and
  // spoils one of them. The slot must stay null in every case.
  struct Case {
    const char* name;
    std::function<void(RecordWorld&, std::vector<uint8_t>&, uint32_t&)> edit;
    int want;
  } cases[] = {
      {"short", [](RecordWorld&, std::vector<uint8_t>& b, uint32_t&) { b.resize(63); }, ZARN_ENODATA},
      {"another class", [](RecordWorld&, std::vector<uint8_t>& b, uint32_t&) { b[0] = 7; }, ZARN_EINVAL},
      {"unresolved handle", [](RecordWorld&, std::vector<uint8_t>& b, uint32_t&) { store_le32(b.data() + 8, 0x6300); },
       ZARN_ENODEV},
      {"object with an actor",
       [](RecordWorld& w, std::vector<uint8_t>&, uint32_t&) {
         Actor* m = nullptr;
         actor_generic_spawn(&m, w.context(), w.plain[0], GENERIC_CLASS_MARKER16);
       },
       ZARN_EBUSY},
      {"retired object", [](RecordWorld& w, std::vector<uint8_t>&, uint32_t&) { w.plain[0]->retired = 1; },
       ZARN_EBUSY},
      {"busy table", [](RecordWorld& w, std::vector<uint8_t>&, uint32_t&) { w.rig.actors.world.table.busy = 1; },
       ZARN_ENODATA},
      {"a context without its module",
       [](RecordWorld& w, std::vector<uint8_t>&, uint32_t&) { w.rig.actors.world.context.module = nullptr; },
       ZARN_ENODATA},
      {"a context without tables",
       [](RecordWorld& w, std::vector<uint8_t>&, uint32_t&) { w.rig.actors.world.context.tables = nullptr; },
       ZARN_ENODATA},
      {"a class without a reader", [](RecordWorld&, std::vector<uint8_t>&, uint32_t& k) { k = 12; }, ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    RecordWorld w;
    std::vector<uint8_t> b = good;
    uint32_t klass = GENERIC_CLASS_PUSH;
    c.edit(w, b, klass);
    Actor* a = nullptr;
    EXPECT_EQ(class_record_restore(klass, &a, w.context(), b), c.want) << c.name;
    EXPECT_EQ(a, nullptr) << c.name;
    // Undoes every edit a case may have made to the world, whichever one ran, so that the teardown
    // works on a usable object, table and context.
    w.plain[0]->retired = 0;
    w.rig.actors.world.table.busy = 0;
    w.rig.actors.world.context.module = w.rig.actors.world.module.get();
    w.rig.actors.world.context.tables = &w.rig.actors.world.table;
    w.rig.teardown();
  }
  // The markers answer 16 for a busy table or another bucket.
  RecordWorld w;
  std::vector<uint8_t> m(16, 0);
  ActorRecordHeader h = {GENERIC_CLASS_MARKER19, 0, 5, w.handle(w.plain[1]), 0};
  actor_record_header_encode(&h, m.data());
  Actor* a = nullptr;
  uint32_t used = 9;
  // The record itself is good, so bucket 2 is the sole reason for the refusal. The 9 in used must
  // also be cleared to 0, since nothing was consumed.
  EXPECT_EQ(generic_record_read(&a, w.context(), 2, m.data(), 16, &used), ZARN_EBUSY);
  EXPECT_EQ(used, 0u);
  w.rig.actors.world.table.busy = 1;
  EXPECT_EQ(generic_record_read(&a, w.context(), 1, m.data(), 16, &used), ZARN_EBUSY);
  w.rig.actors.world.table.busy = 0;
  EXPECT_EQ(generic_record_read(&a, w.context(), 1, m.data(), 15, &used), ZARN_ENODATA);
  // The class table asks for one marker class: a record of the other is refused whole.
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_MARKER16, &a, w.context(), m), ZARN_EINVAL);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(w.plain[1]->actor, nullptr);
  // The bytes refused as a MARKER16 are accepted here, because this reader takes the class from
  // the record and not from its caller.
  EXPECT_EQ(generic_record_read(&a, w.context(), 1, m.data(), 16, &used), 0);
  EXPECT_EQ(used, 16u);
  w.rig.teardown();
}

TEST(ClassRecords, WritersRefuse) {
  RecordWorld w;
  Actor* push = make(w, GENERIC_CLASS_PUSH);
  ASSERT_NE(push, nullptr);
  uint8_t buffer[ACTOR_RECORD_BUFFER_SIZE];
  uint32_t size = 1;
  // One byte less than the 64 a push zone needs. The size must go to 0, so a caller cannot mistake
  // an old value for written bytes.
  EXPECT_EQ(push_zone_record_write(push, buffer, 63, &size), ZARN_EINVAL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(generic_record_write(push, buffer, sizeof buffer, &size), ZARN_EINVAL);  // another class
  EXPECT_EQ(break_apart_record_write(push, buffer, sizeof buffer, &size), ZARN_EINVAL);
  // A busy table makes this writer answer ZARN_ENODATA; the fade at the end of the test answers
  // ZARN_EBUSY for the same condition.
  w.rig.actors.world.table.busy = 1;
  EXPECT_EQ(push_zone_record_write(push, buffer, sizeof buffer, &size), ZARN_ENODATA);
  w.rig.actors.world.table.busy = 0;
  // An error stored in the actor is returned unchanged as the writer's own result, and no record
  // is made until it is cleared.
  generic(push)->error = ZARN_EDOM;
  EXPECT_EQ(push_zone_record_write(push, buffer, sizeof buffer, &size), ZARN_EDOM);
  generic(push)->error = 0;
  w.plain[0]->retired = 1;
  EXPECT_EQ(push_zone_record_write(push, buffer, sizeof buffer, &size), ZARN_ENODATA);
  w.plain[0]->retired = 0;
  // A kind-7 actor is its own kind object: one whose slot names something else is refused.
  void** kind_slot = &push->kind_object;
  void* own = *kind_slot;
  *kind_slot = w.plain[1];
  EXPECT_EQ(push_zone_record_write(push, buffer, sizeof buffer, &size), ZARN_EINVAL);
  *kind_slot = own;
  // Records go only to memory streams.
  MemoryStream s;
  s.mode = 1;
  EXPECT_EQ(actor_record_write(push, &s), ZARN_EINVAL);
  EXPECT_TRUE(s.bytes.empty());
  // In mode 2 the write goes ahead, so the stream's own error is what comes back.
  s.mode = 2;
  s.write_error = ZARN_ENOSPC;
  EXPECT_EQ(actor_record_write(push, &s), ZARN_ENOSPC);
  w.rig.teardown();
  // The fade writer asks for the mode itself when it is called directly.
  RecordWorld f;
  Actor* fade = make(f, GENERIC_CLASS_FADE);
  ASSERT_NE(fade, nullptr);
  MemoryStream other;
  other.mode = 1;
  EXPECT_EQ(fade_record_write(fade, &other), ZARN_EINVAL);
  EXPECT_TRUE(other.bytes.empty());
  f.rig.actors.world.table.busy = 1;
  int rc = 0;
  EXPECT_TRUE(class_record_of(fade, &rc).empty());
  EXPECT_EQ(rc, ZARN_EBUSY);
  f.rig.actors.world.table.busy = 0;
  f.rig.teardown();
}

TEST(FadeRecord, APartCountThatChangedGives120) {
  std::vector<uint8_t> b;
  {
    RecordWorld w;
    Actor* a = make(w, GENERIC_CLASS_FADE);
    ASSERT_NE(a, nullptr);
    b = class_record_of(a);
    // 44 bytes come before the matrices, the last four of them the part count at offset 40. Three
    // matrices of 16 floats at 4 bytes each bring it to 236.
    EXPECT_EQ(b.size(), 44u + 3u * 64u);
    EXPECT_EQ(load_le32(b.data() + 40), 3u);
    // The writer checks the model too.
    w.rig.actors.world.fixture.model.node_count = 2;
    int rc = 0;
    EXPECT_TRUE(class_record_of(a, &rc).empty());
    EXPECT_EQ(rc, ZARN_ENODATA);
    w.rig.actors.world.fixture.model.node_count = 4;  // more nodes than matrices
    class_record_of(a, &rc);
    EXPECT_EQ(rc, ZARN_EINVAL);
    // Both counts agree at 4, yet the fade was made over 3 parts. The parts array still holds
    // three pointers, so a writer that trusted the model's count would read past its end.
    w.rig.actors.world.fixture.model.matrix_count = 4;  // a model that grew a part
    class_record_of(a, &rc);
    EXPECT_EQ(rc, ZARN_ENODATA);
    // The counts go back to the three parts that exist before the teardown uses the model.
    w.rig.actors.world.fixture.model.matrix_count = 3;
    w.rig.actors.world.fixture.model.node_count = 3;
    w.rig.teardown();
  }
  RecordWorld four(4);
  Actor* a = nullptr;
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_FADE, &a, four.context(), b), ZARN_ENODATA);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(four.plain[0]->actor, nullptr);
  four.rig.teardown();
  // A record cut inside its matrices leaves nothing behind.
  RecordWorld three;
  // 235 of 236 bytes: the header and the part count are whole and the last matrix is one byte
  // short, so the failure comes late and the object must still end up without an actor.
  std::vector<uint8_t> cut(b.begin(), b.end() - 1);
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_FADE, &a, three.context(), cut), ZARN_ENODATA);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(three.plain[0]->actor, nullptr);
  three.rig.teardown();
}

TEST(FadeRecord, TheStateOnlySwitchRestoresOnlyTheObjectsState) {
  std::vector<uint8_t> b;
  {
    RecordWorld w;
    b = class_record_of(make(w, GENERIC_CLASS_FADE));
    w.rig.teardown();
  }
  // Bit 0 is flipped so that the recorded word differs from the one the fade was saved with.
  uint32_t recorded = load_le32(b.data() + 12) ^ 0x00000001u;
  store_le32(b.data() + 12, recorded);
  RecordWorld w;
  // Spatially registered: the unbinding keeps bits 8 and 9.
  world_object_state_set(w.plain[0], w.plain[0]->lit.state | 0x300u);
  uint32_t live = w.plain[0]->lit.state;
  Actor* a = nullptr;
  size_t left = 0;
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_FADE, &a, w.context(), b, &left, 1), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(w.plain[0]->actor, nullptr);
  EXPECT_EQ(w.rig.actors.live(1), 0u);
  // Under the switch just the 16-byte header is read; the fade's own fields and its matrices stay
  // in the stream.
  EXPECT_EQ(left, b.size() - 16);
  // The recorded word is set, then the object is restored as unbound, as no actor holds it:
  // its low half comes back from its base flags, bits 8 and 9 stay.
  uint32_t set = actor_record_state_merge(recorded, live);
  EXPECT_EQ(w.plain[0]->lit.state, world_object_state_compute(set, 0xFFFF0300u));
  EXPECT_EQ(w.plain[0]->published_state, w.plain[0]->lit.state);
  // An object that has an actor is left alone.
  Actor* m = nullptr;
  ASSERT_EQ(actor_generic_spawn(&m, w.context(), w.plain[0], GENERIC_CLASS_MARKER16), 0);
  // Taken after the marker was bound, as binding may itself change the word. The refused restore
  // must leave it as it is here.
  uint32_t held = w.plain[0]->lit.state;
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_FADE, &a, w.context(), b, nullptr, 1), ZARN_EBUSY);
  EXPECT_EQ(w.plain[0]->lit.state, held);
  // Under the switch a foreign class is a bad layout and a self handle is missing.
  b[0] = 7;
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_FADE, &a, w.context(), b, nullptr, 1), ZARN_EILSEQ);
  // The true class is put back first, otherwise the class check would answer before the handle is
  // looked at.
  b[0] = 22;
  store_le32(b.data() + 8, WORLD_HANDLE_SELF);
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_FADE, &a, w.context(), b, nullptr, 1), ZARN_ENODATA);
  w.rig.teardown();
}

TEST(SwayRecord, RoundTripsWithItsCreationHandleAndSpring) {
  std::vector<uint8_t> first;
  {
    RecordStreamDouble streams;
    ImpulseSwayRig rig;
    WorldObject* o = rig.strip_object();
    Actor* a = nullptr;
    SwayStripSetup setup = {-1, 1, 1.5f, 0xABCDu};
    ASSERT_EQ(sway_strip_create(&a, &rig.context, o, rig.handle_of(o), &setup), 0);
    SwayStrip* s = sway_strip_of(a);
    // Set directly on the strip, so the record must carry these current values and not those the
    // creation gave. The spring's third value, 3, is looked for at offset 44.
    s->sway = 0.125f;
    s->spring = {0.5f, -0.05f, 3, 4};
    a->flags = 0x0102;
    int rc = -1;
    first = class_record_of(a, &rc);
    ASSERT_EQ(rc, 0);
    rig.retire_everything();
  }
  ASSERT_EQ(first.size(), 52u);
  EXPECT_EQ(load_le32(first.data() + 16), 0xFFFFFFFFu);
  EXPECT_EQ(load_le32(first.data() + 44), 3u);
  RecordStreamDouble streams;
  ImpulseSwayRig rig;
  // The object must exist before the restore, and be made by the same call as in the first rig,
  // for the recorded handle to resolve to it.
  rig.strip_object();
  Actor* back = nullptr;
  uint32_t used = 9;
  // Bucket 2 is refused and leaves the slot null; the same bytes are accepted by the restore
  // below.
  EXPECT_EQ(sway_record_read(&back, &rig.context, 2, first.data(), 52, &used), ZARN_EBUSY);
  EXPECT_EQ(back, nullptr);
  ASSERT_EQ(class_record_restore(SWAY_STRIP_CLASS, &back, &rig.context, first), 0);
  EXPECT_EQ(class_record_of(back), first);
  rig.retire_everything();
}

TEST(ClassRecordTable, AClassEntryCanBeFilledAndRestored) {
  // Static because the table takes plain function pointers, and a lambda converts to one only
  // without captures. They are cleared on entry so that a repeated run in the same process counts
  // from zero.
  static int writes = 0, reads = 0;
  writes = reads = 0;
  ActorRecordClassOps ops = {
      HIDDEN_SPLINE_RECORD_SIZE,
      [](Actor*, uint8_t* b, uint32_t, uint32_t* out) {
        ++writes;
        memset(b, 0x5A, HIDDEN_SPLINE_RECORD_SIZE);
        *out = HIDDEN_SPLINE_RECORD_SIZE;
        return 0;
      },
      [](Actor**, const ActorScriptContext*, uint32_t, const uint8_t* r, uint32_t, uint32_t* used) {
        ++reads;
        *used = r[0] == 0x5A ? HIDDEN_SPLINE_RECORD_SIZE : 100u;
        return 0;
      },
      nullptr, nullptr};
  RecordWorld w;
  EXPECT_EQ(actor_record_class(12), nullptr);
  // Installing returns the previous entry, null here. The table keeps the address of the local
  // ops, so the entry has to be removed before this test returns.
  EXPECT_EQ(actor_record_class_install(12, &ops), nullptr);
  Actor a = {};
  a.klass = 12;
  std::vector<uint8_t> b = class_record_of(&a);
  EXPECT_EQ(b.size(), 520u);
  EXPECT_EQ(writes, 1);
  Actor* slot = nullptr;
  EXPECT_EQ(class_record_restore(12, &slot, w.context(), b), 0);
  b[0] = 1;  // a reader that leaves bytes unread
  // The reader reports 100 of 520 bytes used. Its result is 0, but the partial read turns the
  // restore into ZARN_EIO.
  EXPECT_EQ(class_record_restore(12, &slot, w.context(), b), ZARN_EIO);
  EXPECT_EQ(reads, 2);
  // Removal hands back the pointer that was installed. Other tests here expect class 12 to be
  // unsupported, so a leftover entry would break them.
  EXPECT_EQ(actor_record_class_install(12, nullptr), &ops);
  EXPECT_EQ(actor_record_class(12), nullptr);
  // A short stream answers the stream's 120.
  EXPECT_EQ(class_record_restore(GENERIC_CLASS_BREAK, &slot, w.context(), {1, 2}), ZARN_ENODATA);
  w.rig.teardown();
}

}  // namespace
