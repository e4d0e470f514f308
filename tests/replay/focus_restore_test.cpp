// The focus stage read back over a real world's object tables: entries and their valid
// mask, the saved point's header checks, the objects borrowed and marked before the old
// ones are given back, a busy object waited for, and the cancel's undo.
#include "replay/focus_restore.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/actors/world_object.h"
#include "game/loop/gameplay_snapshot_words.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/snapshot_stream.h"
#include "tests/support/script_actor_rig.h"

namespace {

struct Stream {
  SnapshotStream s;
  Stream() {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, 8192), 0);
  }
  ~Stream() { snapshot_stream_release(&s); }
  void u32(uint32_t v) {
    uint8_t b[4];
    store_le32(b, v);
    EXPECT_EQ(snapshot_stream_write(&s, b, 4), 0);
  }
  void bytes(std::initializer_list<uint8_t> v) {
    std::vector<uint8_t> b(v);
    EXPECT_EQ(snapshot_stream_write(&s, b.data(), (uint32_t)b.size()), 0);
  }
  void data(uint8_t fill) {
    uint8_t d[FOCUS_DATA_BYTES];
    memset(d, fill, sizeof d);
    EXPECT_EQ(snapshot_stream_write(&s, d, sizeof d), 0);
  }
};

// The state before a restore: a record of two entries and a set holding one borrowed object, with
// record.object_count equal to set.count. The three further objects are there for streams to name.
// rig is the first member, so it is destroyed last, after the destructor body has given the set's
// borrows back.
struct Focus {
  ScriptActorRig rig;
  FocusRecord record = {};
  FocusObjectSet set = {};
  WorldObject* old_object = nullptr;
  WorldObject* old_objects[1] = {};
  uint32_t old_handles[1] = {};
  std::vector<WorldObject*> objects;
  Focus() {
    EXPECT_TRUE(rig.ok);
    set.record = &record;
    record.count = 2;
    record.entries[0].object = rig.object();
    record.entries[1].object = rig.object();
    old_object = rig.object();
    EXPECT_TRUE(world_object_borrow(old_object));
    old_objects[0] = old_object;
    set.objects = old_objects;
    set.handles = old_handles;
    set.count = 1;
    record.object_count = 1;
    for (int i = 0; i < 3; ++i) objects.push_back(rig.object());
  }
  ~Focus() { focus_object_set_release(&set); }
  const ActorSpawnContext* tables() { return &rig.world.context; }
};

TEST(FocusRestore, EntriesAndObjectsReplaceTheSetsOwn) {
  Focus t;
  // 0x200 lies in the 0x300 bits that marking rewrites; the 7 lies outside them and must come
  // through, so 0x207 becomes 0x107.
  t.objects[1]->lit.state = 0x200 | 7;
  Stream s;
  s.u32(0);  // focused on entry 0
  s.data(0x11);
  s.data(0x22);
  s.u32(2);
  s.u32(t.rig.handle_of(t.objects[1]));
  s.u32(t.rig.handle_of(t.objects[2]));
  FocusRestore r = {};
  int done = 0;
  ASSERT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &s.s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(t.record.index, 0);
  EXPECT_EQ(t.record.mode, 1);
  EXPECT_EQ(t.record.entries[1].valid, 1);
  EXPECT_EQ(t.record.entries[1].data[5], 0x22);
  EXPECT_EQ(t.record.object_count, 2u);
  ASSERT_EQ(t.set.count, 2u);
  EXPECT_EQ(t.set.objects[0], t.objects[1]);
  EXPECT_EQ(t.set.handles[1], t.rig.handle_of(t.objects[2]));
  EXPECT_EQ(t.objects[1]->lit.state, 0x100u | 7u);  // 0x300 bits to 0x100, the rest kept
  EXPECT_EQ(t.objects[1]->borrows, 1u);
  EXPECT_EQ(t.old_object->borrows, 0u);  // the old set's borrow given back
  EXPECT_EQ(t.record.busy, 0u);
  EXPECT_EQ(r.started, 0u);
}

TEST(FocusRestore, SavedPointHeaderChecks) {
  struct Case {
    const char* name;
    int32_t index;
    uint8_t count, mask, mode;
    int rc;
  };
  // The record has two entries, so a count of 3 does not match, and mask 5 (binary 101) names
  // entry 2, past the last one. Index 1 with mask 1 is a focus while entry 1 has no data; mask 3
  // gives both.
  const Case cases[] = {
      {"entry 1 being set up, no focus", -1, 2, 1, 4, 0},
      {"count differs", -1, 3, 1, 4, ZARN_EILSEQ},
      {"a mask bit past the count", -1, 2, 5, 4, ZARN_EILSEQ},
      {"a focus with a partial mask", 1, 2, 1, 4, ZARN_EILSEQ},
      {"a focus with the full mask", 1, 2, 3, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Focus t;
    Stream s;
    // With this content the index is followed by count, mask and mode bytes, and just the entries
    // in the mask have a data block. The other tests leave content as the init set it and write
    // both blocks straight after the index.
    s.s.content = SNAPSHOT_CONTENT_MODULE;
    s.u32((uint32_t)c.index);
    s.bytes({c.count, c.mask, c.mode});
    for (uint32_t i = 0; i < 2; ++i)
      if (c.mask & (1u << i)) s.data((uint8_t)(i + 1));
    s.u32(0);
    FocusRestore r = {};
    int done = 0;
    EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &s.s, &done), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(t.record.mode, c.mode);
      EXPECT_EQ(t.record.entries[0].valid, c.mask & 1);
      EXPECT_EQ(t.record.entries[1].valid, (c.mask >> 1) & 1);
      EXPECT_EQ(t.set.count, 0u);
    } else {
      EXPECT_EQ(t.record.entries[0].valid, 0);  // nothing of a refused header applied
      EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &s.s, &done), c.rc);  // latched
      EXPECT_EQ(focus_record_restore_cancel(&r), c.rc);
      EXPECT_EQ(t.set.objects[0], t.old_object);
    }
    EXPECT_EQ(t.record.busy, 0u);
  }
}

TEST(FocusRestore, BusyObjectsAreWaitedForAndTheCancelUndoes) {
  Focus t;
  Stream s;
  s.u32((uint32_t)-1);
  s.data(1);
  s.data(2);
  s.u32(3);
  for (WorldObject* o : t.objects) s.u32(t.rig.handle_of(o));
  t.objects[0]->lit.state = 0x200;
  t.objects[1]->retired = 1;  // cannot be borrowed now
  FocusRestore r = {};
  int done = 0;
  // A busy object does not end the restore: objects[0] comes first in the stream and is already
  // borrowed and marked, the record is held busy, and the same r can go on from there.
  EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &s.s, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(r.taken, 1u);
  EXPECT_EQ(t.record.busy, 1u);
  EXPECT_EQ(t.objects[0]->lit.state, 0x100u);
  // Another stream is refused while this restore is under way.
  Stream other;
  // other is empty, so ZARN_EBUSY rather than a short read shows that r is held to the stream it
  // began with.
  EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &other.s, &done), ZARN_EBUSY);
  // Undoes the one object taken: its state goes back from 0x100 to 0x200 and its borrow is
  // dropped. The old object still has its own borrow, since old ones are given back after the new
  // ones are all held.
  EXPECT_EQ(focus_record_restore_cancel(&r), 0);
  EXPECT_EQ(t.objects[0]->lit.state, 0x200u);
  EXPECT_EQ(t.objects[0]->borrows, 0u);
  EXPECT_EQ(t.record.busy, 0u);
  EXPECT_EQ(t.set.objects[0], t.old_object);
  EXPECT_EQ(t.old_object->borrows, 1u);

  // Run again, the object freed between calls: done.
  s.s.read_pos = s.s.data;
  // The stream was set back to its start because this begins a new restore. The call after this
  // one goes on with the same r and no rewind, once objects[1] can be borrowed.
  EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &s.s, &done), ZARN_EBUSY);
  t.objects[1]->retired = 0;
  ASSERT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &s.s, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(t.set.count, 3u);
  EXPECT_EQ(t.set.objects[1], t.objects[1]);
}

TEST(FocusRestore, Refusals) {
  Focus t;
  FocusRestore r = {};
  int done = 0;
  Stream unresolved;
  unresolved.u32((uint32_t)-1);
  unresolved.data(1);
  unresolved.data(2);
  unresolved.u32(2);
  // The first handle resolves and is borrowed; 0x7F01 names nothing and stops the step. The borrow
  // stays until the cancel, which undoes it and still returns the error.
  unresolved.u32(t.rig.handle_of(t.objects[0]));
  unresolved.u32(0x7F01);
  EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &unresolved.s, &done), ZARN_ENODATA);
  EXPECT_EQ(t.objects[0]->borrows, 1u);
  EXPECT_EQ(focus_record_restore_cancel(&r), ZARN_ENODATA);
  EXPECT_EQ(t.objects[0]->borrows, 0u);

  Stream many;
  many.u32((uint32_t)-1);
  many.data(1);
  many.data(2);
  // No handles follow, so ZARN_ERANGE can come from the count alone.
  many.u32(513);
  EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &many.s, &done), ZARN_ERANGE);
  // A refusal stays latched in r, so it is cancelled here or the next checks would meet this code
  // again.
  focus_record_restore_cancel(&r);

  // These checks come ahead of the stream's count of 513, or they would give ZARN_ERANGE. A busy
  // set is refused without latching: the next call gets a different code with no cancel between.
  t.set.busy = 1;
  EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &many.s, &done), ZARN_EBUSY);
  t.set.busy = 0;
  t.record.object_count = 2;  // more than the set holds
  EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &many.s, &done), ZARN_ENODATA);
  t.record.object_count = 1;
  t.record.entries[1].object = nullptr;
  EXPECT_EQ(focus_record_restore_step(&r, &t.record, &t.set, t.tables(), &many.s, &done), ZARN_ENODATA);
  focus_record_restore_cancel(&r);
  FocusRecord stranger = {};
  EXPECT_EQ(focus_record_restore_step(&r, &stranger, &t.set, t.tables(), &many.s, &done), ZARN_EINVAL);
  EXPECT_EQ(t.record.busy, 0u);
}

}  // namespace
