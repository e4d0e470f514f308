/*
 * Class records are written from live actors, restored into worlds whose object is still free, and
 * compared byte for byte, first for the impulse prop and then for the basic actor classes. Both
 * kinds start with a 26-byte head (class, flags, id, handle, cooldown, value and two single bytes)
 * and differ in the tail after it. PropWorld supplies the world on both the writing and the
 * restoring side, and mutated derives the broken records from one good one. A restore has a begin
 * and a finish stage that share a progress record; some bad records leave no actor at all, others
 * leave one registered with the error latched in first_error.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/basic_actor.h"
#include "game/actors/class_records.h"
#include "game/actors/impulse_prop.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/impulse_sway_rig.h"

namespace {

// The 26-byte head, one box flag at offset 26, then 18 four-byte words from offset 27: 27 + 72 =
// 99.
const uint32_t kRecordSize = 99;

// A prop with a value of its own in every field the record carries; the rig's first
// object, so every world built this way has the same handle.
struct PropWorld {
  RecordStreamDouble streams;
  ImpulseSwayRig rig;
  WorldObject* o = nullptr;
  WorldObject* spare = nullptr;
  ImpulseProp* p = nullptr;

  // Pass false for the world a record is restored into: the object must have no actor yet, or the
  // restore answers ZARN_EBUSY.
  explicit PropWorld(bool with_prop = true) {
    // This must stay the first object made. The record names its object by handle, and a fresh
    // world resolves that handle to o only if both worlds create their objects in the same order.
    o = rig.object();
    spare = rig.object();
    if (!with_prop) return;
    Actor* a = nullptr;
    ImpulsePropParams q = impulse_params(40.0f, 2.0f, 30.0f, 1.5f, 0.25f, 0.5f);
    EXPECT_EQ(impulse_prop_create(&a, &rig.context, o, &q), 0);
    p = impulse_prop_of(a);
    float* words = reinterpret_cast<float*>(&p->state);
    // Writes the state as 18 consecutive floats, 0.5 up to 17.5, so a word stored at the wrong
    // place shows up as a wrong value. The state has to stay at least 72 bytes of plain floats for
    // this.
    for (int i = 0; i < 18; ++i) words[i] = 0.5f + (float)i;
    p->contact_cooldown = 7;
    p->actor.value = 0.75f;
    p->flag_byte = 0x21;
    p->actor.flags = 0x0A05;
  }
  // Runs for restored actors too, so a restore that failed but stayed registered is also retired
  // before the rig goes.
  ~PropWorld() { rig.retire_everything(); }
};

// The first size bytes of a good record with one field changed: the class (at 0), the
// handle (at 8) or a byte.
std::vector<uint8_t> mutated(const std::vector<uint8_t>& good, size_t size, size_t at, uint32_t value) {
  // The good record must hold at least size bytes, and size must cover the changed field: two
  // bytes at 0, four at 8, one elsewhere. Passing the record's own class at 0 changes nothing,
  // which is how the purely short cases are made.
  std::vector<uint8_t> b(good.begin(), good.begin() + (ptrdiff_t)size);
  if (at == 8)
    store_le32(b.data() + 8, value);
  else if (at == 0)
    store_le16(b.data(), (uint16_t)value);
  else
    b[at] = (uint8_t)value;
  return b;
}

TEST(ImpulseRecord, RoundTripsByteForByteIntoAFreshWorld) {
  std::vector<uint8_t> first;
  {
    PropWorld w;
    // Starts at a value no successful write leaves, so an rc that was never set fails the check.
    int rc = -1;
    first = class_record_of(&w.p->actor, &rc);
    ASSERT_EQ(rc, 0);
  }
  ASSERT_EQ(first.size(), kRecordSize);
  EXPECT_EQ(load_le16(first.data()), IMPULSE_PROP_CLASS);
  EXPECT_EQ(load_le16(first.data() + 2), 0x0A05u);
  EXPECT_EQ(load_le32(first.data() + 16), 7u);
  EXPECT_EQ(load_le32(first.data() + 20), x87_bits32(0.75f));
  EXPECT_EQ(first[24], 0x21);
  EXPECT_EQ(first[25], 0);  // no attachments
  EXPECT_EQ(first[26], 1);  // box valid
  EXPECT_EQ(load_le32(first.data() + 27), x87_bits32(0.5f));
  // Words 11 and 15 held 11.5 and 15.5 in the prop, yet the record carries zero for both. A
  // restored prop therefore matches the record, not every float the first prop had.
  EXPECT_EQ(load_le32(first.data() + 27 + 4 * 11), 0u);
  EXPECT_EQ(load_le32(first.data() + 27 + 4 * 15), 0u);
  EXPECT_EQ(load_le32(first.data() + 27 + 4 * 17), x87_bits32(17.5f));

  const std::vector<uint8_t>& expected = first;
  // The second round restores the same bytes into another new world, so anything carried over from
  // the first would show.
  for (int round = 0; round < 2; ++round) {
    PropWorld fresh(false);
    Actor* back = nullptr;
    // Nonzero beforehand, so the zero expected below has to come from the restore having consumed
    // the whole record.
    size_t left = 1;
    ASSERT_EQ(class_record_restore(IMPULSE_PROP_CLASS, &back, &fresh.rig.context, expected, &left), 0);
    EXPECT_EQ(left, 0u);
    ASSERT_NE(impulse_prop_of(back), nullptr);
    EXPECT_EQ(back->id, load_le32(first.data() + 4));
    EXPECT_EQ(back->bucket, IMPULSE_PROP_BUCKET);
    EXPECT_EQ(fresh.o->actor, back);
    // Writing the restored prop again compares every byte at once, including those not checked one
    // by one above.
    EXPECT_EQ(class_record_of(back), expected);
    fresh.rig.retire_everything();
  }
}

TEST(ImpulseRecord, BadRecords) {
  std::vector<uint8_t> good;
  {
    PropWorld w;
    good = class_record_of(&w.p->actor);
  }
  ASSERT_EQ(good.size(), kRecordSize);
  struct Case {
    const char* what;
    size_t size;
    size_t at;
    uint32_t value;  // a byte at `at`, or the handle when at is 8
    int rc;
    bool registered;  // the prop stays registered for the cleanup
  };
  // The registered column follows how far the restore gets. With 25 bytes the head is incomplete
  // and no actor appears; with 27 the head and box flag are there but no state words, so the prop
  // is already registered when the data runs out. The byte at 25 splits the same way: 2 is refused
  // before registration, 1 only after it.
  const Case cases[] = {
      {"short head", 25, 0, IMPULSE_PROP_CLASS, ZARN_ENODATA, false},
      {"short state", kRecordSize - 1, 0, IMPULSE_PROP_CLASS, ZARN_ENODATA, true},
      {"box flag only", 27, 0, IMPULSE_PROP_CLASS, ZARN_ENODATA, true},
      {"another class", kRecordSize, 0, 13, ZARN_EINVAL, false},
      {"unresolved handle", kRecordSize, 8, 0x7FFF01u, ZARN_ENODEV, false},
      {"attachments (the block unbuilt)", kRecordSize, 25, 1, ZARN_ENOTSUP, true},
      {"attached byte", kRecordSize, 25, 2, ZARN_EINVAL, false},
      {"box flag 2", kRecordSize, 26, 2, ZARN_EINVAL, true},
      {"box flag", kRecordSize, 26, 3, ZARN_EINVAL, true},
  };
  for (const Case& c : cases) {
    PropWorld w(false);
    std::vector<uint8_t> b = mutated(good, c.size, c.at, c.value);
    Actor* a = nullptr;
    EXPECT_EQ(class_record_restore(IMPULSE_PROP_CLASS, &a, &w.rig.context, b), c.rc) << c.what;
    EXPECT_EQ(a != nullptr, c.registered) << c.what;
    if (a) {
      // The caller gets the error twice: as the return code and latched in the actor that was left
      // behind.
      EXPECT_EQ(a->first_error, c.rc) << c.what;
      EXPECT_EQ(w.o->actor, a) << c.what;
    }
  }
  // An object that already has an actor.
  PropWorld w;
  Actor* a = nullptr;
  EXPECT_EQ(class_record_restore(IMPULSE_PROP_CLASS, &a, &w.rig.context, good), ZARN_EBUSY);
  EXPECT_EQ(a, nullptr);
}

TEST(ImpulseRecord, TheStagesRunInOrderAndLatchTheFirstError) {
  PropWorld w(false);
  ActorRestoreProgress progress = {};
  Actor* a = nullptr;
  // A plain int gives the calls a non-null stream address. It holds no record, so every call in
  // this test has to refuse on its other arguments.
  int stream = 0;
  EXPECT_EQ(kind5_restore_finish(nullptr, &stream, &progress), ZARN_EINVAL);
  EXPECT_EQ(progress.error, ZARN_EINVAL);
  // A latched progress record is not fresh.
  EXPECT_EQ(kind5_restore_begin(&a, &w.rig.context, IMPULSE_PROP_BUCKET, &stream, &progress), ZARN_EINVAL);
  // Clearing the record drops the latched error, so the stage alone is the reason for the next
  // refusal.
  progress = {};
  progress.stage = RESTORE_STAGE_FIRST_DONE;
  EXPECT_EQ(kind5_restore_begin(&a, &w.rig.context, IMPULSE_PROP_BUCKET, &stream, &progress), ZARN_EINVAL);
  EXPECT_EQ(a, nullptr);
}

TEST(ImpulseRecord, WritersRefuse) {
  PropWorld w;
  Actor* a = &w.p->actor;
  struct Case {
    const char* what;
    uint32_t* field;
    int rc;
  };
  const Case cases[] = {
      {"box lost", &w.p->box_lost, ZARN_EBUSY},
      {"retiring", &w.p->owner.retiring, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    // Each field is put back after its check, so the next case is refused for its own reason only.
    uint32_t keep = *c.field;
    *c.field = 1;
    int rc = -1;
    class_record_of(a, &rc);
    EXPECT_EQ(rc, c.rc) << c.what;
    *c.field = keep;
  }
  // Any non-null pointer serves here: its presence alone must make the writer refuse. It is
  // cleared again before the next check.
  w.p->transient = reinterpret_cast<ActorController*>(&w);
  int rc = -1;
  class_record_of(a, &rc);
  EXPECT_EQ(rc, ZARN_EBUSY);
  w.p->transient = nullptr;
  // The writer hands back the prop's own update error here, not ZARN_EBUSY.
  w.p->update_error = ZARN_ENOMEM;
  class_record_of(a, &rc);
  EXPECT_EQ(rc, ZARN_ENOMEM);
  w.p->update_error = 0;
  a->klass = 13;
  // The writer is called directly with a class that is not its own; &rc only fills the stream
  // argument.
  EXPECT_EQ(kind5_record_write(a, &rc), ZARN_EINVAL);
  a->klass = IMPULSE_PROP_CLASS;
  // With every field restored the write succeeds, so the refusals left nothing latched in the
  // actor.
  class_record_of(a, &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// One basic actor of the class on the rig's first object with values of its own.
Actor* make_basic(PropWorld& w, uint32_t klass) {
  Actor* a = nullptr;
  EXPECT_EQ(basic_actor_create(&a, &w.rig.context, w.o, 0, 0, klass), 0) << klass;
  // The cast relies on the Actor sitting at the very start of BasicActor.
  BasicActor* b = reinterpret_cast<BasicActor*>(a);
  if (!b) return nullptr;
  b->contact_cooldown = 4;
  b->adopted = 1;
  // Life and end mode reach the record only for the takeover class; the other two classes leave
  // them out.
  b->life = 300;
  b->end_mode = 3;
  a->value = 0.25f;
  a->flags = 0x0A05;
  return a;
}

TEST(BasicActorRecord, EveryClassRoundTripsByteForByte) {
  for (uint32_t klass : {BASIC_CLASS_TAKEOVER, BASIC_CLASS_EMITTER, BASIC_CLASS_PLAIN}) {
    std::vector<uint8_t> first;
    {
      PropWorld w(false);
      int rc = -1;
      first = class_record_of(make_basic(w, klass), &rc);
      ASSERT_EQ(rc, 0) << klass;
    }
    // The takeover tail is two 32-bit words after the head, life at 26 and end mode at 30: 26 + 8
    // = 34.
    ASSERT_EQ(first.size(), klass == BASIC_CLASS_TAKEOVER ? 34u : 26u) << klass;
    EXPECT_EQ(load_le16(first.data()), klass);
    EXPECT_EQ(load_le32(first.data() + 16), 4u);
    EXPECT_EQ(load_le32(first.data() + 20), x87_bits32(0.25f));
    EXPECT_EQ(first[24], 1);
    EXPECT_EQ(first[25], 0);
    if (klass == BASIC_CLASS_TAKEOVER) {
      EXPECT_EQ(load_le32(first.data() + 26), 300u);
      EXPECT_EQ(load_le32(first.data() + 30), 3u);
    }
    PropWorld fresh(false);
    Actor* back = nullptr;
    size_t left = 1;
    ASSERT_EQ(class_record_restore(klass, &back, &fresh.rig.context, first, &left), 0) << klass;
    EXPECT_EQ(left, 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->klass, klass);
    EXPECT_EQ(back->id, load_le32(first.data() + 4));
    EXPECT_EQ(fresh.o->actor, back);
    EXPECT_EQ(class_record_of(back), first) << klass;
    // A restored actor is live whatever flags it was written with.
    PropWorld third(false);
    std::vector<uint8_t> cleared = first;
    // 0x0A05 with bit 0 cleared. The restore sets that bit again and takes the remaining bits from
    // the record.
    store_le16(cleared.data() + 2, 0x0A04);
    back = nullptr;
    ASSERT_EQ(class_record_restore(klass, &back, &third.rig.context, cleared), 0) << klass;
    EXPECT_EQ(back->flags, 0x0A05) << klass;
  }
}

TEST(BasicActorRecord, BadRecordsAndTheFailedRestoreStaysRegistered) {
  std::vector<uint8_t> good;
  {
    PropWorld w(false);
    good = class_record_of(make_basic(w, BASIC_CLASS_TAKEOVER));
  }
  ASSERT_EQ(good.size(), 34u);
  struct Case {
    const char* what;
    size_t size;
    size_t at;
    uint32_t value;
    int rc;
    bool registered;
  };
  // Value 0 at offset 0 keeps the takeover class, so the first two rows fail on length alone. At
  // 30 bytes the head and life are present but end mode is missing, hence the registered actor.
  const Case cases[] = {
      {"short head", 20, 0, 0, ZARN_ENODATA, false},
      {"short words", 30, 0, 0, ZARN_ENODATA, true},
      {"another class", 34, 0, 17, ZARN_EINVAL, false},
      {"unresolved handle", 34, 8, 0x7FFF01u, ZARN_ENODEV, false},
      {"attachments (the block unbuilt)", 34, 25, 1, ZARN_ENOTSUP, true},
  };
  for (const Case& c : cases) {
    PropWorld w(false);
    std::vector<uint8_t> b = mutated(good, c.size, c.at, c.value);
    Actor* a = nullptr;
    EXPECT_EQ(class_record_restore(BASIC_CLASS_TAKEOVER, &a, &w.rig.context, b), c.rc) << c.what;
    EXPECT_EQ(a != nullptr, c.registered) << c.what;
    if (a) {
      EXPECT_EQ(a->first_error, c.rc) << c.what;
    }
  }
  // The stages: finishing needs a finished first stage; a latched record is not fresh.
  PropWorld w(false);
  ActorRestoreProgress progress = {};
  int stream = 0;
  Actor* a = nullptr;
  EXPECT_EQ(basic_actor_restore_finish(nullptr, &stream, &progress), ZARN_EINVAL);
  EXPECT_EQ(progress.error, ZARN_EINVAL);
  EXPECT_EQ(basic_actor_restore_begin(&a, &w.rig.context, BASIC_ACTOR_BUCKET, 0, &stream, &progress), ZARN_EINVAL);
  EXPECT_EQ(a, nullptr);
  // A short head latches 120; the finish that follows is refused and keeps it.
  MemoryStream shortened;
  // Ten bytes end inside the handle at 8 to 11, well short of the head.
  shortened.bytes.assign(good.begin(), good.begin() + 10);
  progress = {};
  EXPECT_EQ(basic_actor_restore_begin(&a, &w.rig.context, BASIC_ACTOR_BUCKET, 0, &shortened, &progress),
            ZARN_ENODATA);
  // The two codes differ: the call itself returns ZARN_EINVAL, while the progress record keeps the
  // earlier ZARN_ENODATA.
  EXPECT_EQ(basic_actor_restore_finish(a, &shortened, &progress), ZARN_EINVAL);
  EXPECT_EQ(progress.error, ZARN_ENODATA);
}

TEST(BasicActorRecord, WritersRefuse) {
  PropWorld w(false);
  Actor* a = make_basic(w, BASIC_CLASS_PLAIN);
  BasicActor* b = reinterpret_cast<BasicActor*>(a);
  int rc = -1;
  EXPECT_EQ(basic_actor_record_write_class0(a, &rc), ZARN_EINVAL);  // class 17 asked as class 0
  b->owner.retiring = 1;
  class_record_of(a, &rc);
  EXPECT_EQ(rc, ZARN_EBUSY);
  b->owner.retiring = 0;
  b->transient = reinterpret_cast<ActorController*>(&w);
  class_record_of(a, &rc);
  EXPECT_EQ(rc, ZARN_EBUSY);
  b->transient = nullptr;
  // The actor serves as its own source, since only a non-null pointer is needed for the refusal.
  b->source = a;  // the actor a takeover replaces is still held
  class_record_of(a, &rc);
  EXPECT_EQ(rc, ZARN_EBUSY);
  b->source = nullptr;
  b->update_error = ZARN_ENOMEM;
  class_record_of(a, &rc);
  EXPECT_EQ(rc, ZARN_ENOMEM);
  b->update_error = 0;
  class_record_of(a, &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace
