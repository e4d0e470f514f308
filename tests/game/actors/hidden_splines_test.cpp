/*
 * Checks how a hidden spline set takes the nodes of splines out of the octree, keeps each hidden
 * spline in one of 128 entries, and puts the nodes back. The tests drive it through a rig whose
 * octree double counts calls and can be told to fail, so an interrupted switch can be stopped at a
 * known node and continued. The set itself is a registered actor: it has to be created first, it
 * answers busy while a restore is unfinished, and it shows what it hid when it retires. The record
 * tests write the set as 520 bytes, retire it, and read the bytes back into a new set that must
 * hide the same splines in the same entries.
 */
#include "game/actors/hidden_splines.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "game/loop/game_module.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/script_actor_rig.h"

namespace {

// A registry with kind 10 over the scripted octree, and straight splines in table 0 whose
// nodes start in the octree.
struct HiddenRig {
  ScriptActorRig r;
  // The operations that were installed for this kind before the rig, put back by the destructor so
  // that the next test finds the table as it was.
  const ActorKindOps* before = nullptr;
  // Its address is the set's holder: create fills it and a finished retire sets it back to null.
  HiddenSplineSet* set = nullptr;

  HiddenRig() { before = actor_kind_ops_install(HIDDEN_SPLINE_KIND, hidden_spline_kind_ops()); }
  ~HiddenRig() {
    // The set retires while its kind's operations are still installed. The registry and the
    // splines belong to r, which is destroyed only after this body, so the nodes can still be
    // shown here.
    if (set) hidden_spline_set_retire(set);
    actor_kind_ops_install(HIDDEN_SPLINE_KIND, before);
  }
  uint32_t spline(uint32_t nodes = 3) {
    const float start[3] = {0, 0, 0}, step[3] = {10, 0, 0};
    uint32_t h = r.world.add_spline(nodes, start, step);
    // The marks are written directly instead of through the octree, so the double's insert and
    // remove counters start at 0 and count only what the code under test does.
    for (SplineNode* n = of(h)->first; n; n = n->next) n->in_octree = 1;
    return h;
  }
  CourseSpline* of(uint32_t handle) { return world_handle_spline(&r.world.context, handle); }
  WorldOctreeRecord* octree() { return &r.world.octree; }
  int create() { return hidden_spline_set_create(&set, &r.registry); }
  // A switch takes the handle and the resolved spline separately. The entry keeps both, which lets
  // a test pass a handle that differs from the one the spline was made under.
  int hide(uint32_t h) { return hidden_spline_switch(set, h, of(h), octree(), HIDDEN_SPLINE_HIDE); }
  int show(uint32_t h) { return hidden_spline_switch(set, h, of(h), octree(), HIDDEN_SPLINE_SHOW); }
  // Adds up the nodes' own marks, 0 or 1 apiece. This is a second witness beside the double's call
  // counters, which tell how often the octree was asked.
  uint32_t in_octree(uint32_t h) {
    uint32_t n = 0;
    for (SplineNode* s = of(h)->first; s; s = s->next) n += s->in_octree;
    return n;
  }
  ActorWorldDouble& octree_double() { return r.world.neighbours; }
  std::vector<uint8_t> record(int* rc = nullptr) {
    std::vector<uint8_t> out(HIDDEN_SPLINE_RECORD_SIZE);
    uint64_t size = 0;
    int c = hidden_spline_set_replay_write(set, out.data(), out.size(), &size);
    if (rc) *rc = c;
    // The vector is cut to the size the writer reported, so whole records can be compared with ==.
    out.resize(size);
    return out;
  }
  int read(const std::vector<uint8_t>& rec, HiddenSplineSet** holder, uint64_t* consumed) {
    return hidden_spline_set_replay_read(holder, &r.registry, &r.world.context, HIDDEN_SPLINE_BUCKET, rec.data(),
                                         rec.size(), consumed);
  }
};

TEST(HiddenSplines, HideTakesEveryNodeOutAndShowPutsThemBack) {
  HiddenRig g;
  ASSERT_TRUE(g.r.ok);
  ASSERT_EQ(g.create(), ZARN_OK);
  HiddenSplineSet* first = g.set;
  ASSERT_EQ(g.create(), ZARN_OK);  // a set already held stays
  EXPECT_EQ(g.set, first);
  // Still one live actor, so the second create did not register another.
  EXPECT_EQ(g.r.live(1), 1u);
  EXPECT_EQ(g.set->actor.klass, HIDDEN_SPLINE_CLASS);
  EXPECT_EQ(hidden_spline_set_of(&g.set->actor), g.set);

  uint32_t h = g.spline(3), other = g.spline(2);
  CourseSpline* s = g.of(h);
  ASSERT_EQ(g.hide(h), ZARN_OK);
  EXPECT_EQ(g.in_octree(h), 0u);
  EXPECT_EQ(g.octree_double().removes, 3u);
  // The octree's change count goes up once per removed node, not once per spline.
  EXPECT_EQ(g.octree()->changes, 3u);
  EXPECT_EQ(s->hidden, 1u);
  // One reference was there from the start, and the entry holds the second for as long as the
  // spline is hidden.
  EXPECT_EQ(s->refs, 2u);
  EXPECT_EQ(g.set->entries[0].spline, s);
  // Idle together with a spline pointer means the hide is complete; a free entry has a null
  // spline.
  EXPECT_EQ(g.set->entries[0].state, HIDDEN_SPLINE_IDLE);

  // A repeated hide and a show of a visible spline change nothing.
  EXPECT_EQ(g.hide(h), ZARN_OK);
  EXPECT_EQ(g.show(other), ZARN_OK);
  EXPECT_EQ(g.octree_double().removes, 3u);
  EXPECT_EQ(g.octree_double().inserts, 0u);
  EXPECT_EQ(g.octree()->changes, 3u);
  EXPECT_EQ(s->refs, 2u);
  EXPECT_EQ(g.of(other)->hidden, 0u);
  EXPECT_EQ(g.in_octree(other), 2u);
  // Neither the repeated hide nor the show of a visible spline took a second entry.
  EXPECT_EQ(g.set->entries[1].spline, nullptr);

  // Even a node put back by someone else stays: the spline is hidden already.
  g.of(h)->first->in_octree = 1;
  EXPECT_EQ(g.hide(h), ZARN_OK);
  EXPECT_EQ(g.octree_double().removes, 3u);
  EXPECT_EQ(g.of(h)->first->in_octree, 1u);
  // and is not inserted twice by the show
  ASSERT_EQ(g.show(h), ZARN_OK);
  EXPECT_EQ(g.in_octree(h), 3u);
  // Three nodes are in the octree after two inserts, because the node marked by hand was skipped.
  EXPECT_EQ(g.octree_double().inserts, 2u);
  EXPECT_EQ(s->hidden, 0u);
  EXPECT_EQ(s->refs, 1u);
  // A finished show drops the entry's reference and frees the entry.
  EXPECT_EQ(g.set->entries[0].spline, nullptr);
  EXPECT_EQ(g.show(h), ZARN_OK);
  EXPECT_EQ(g.octree_double().inserts, 2u);

  EXPECT_EQ(hidden_spline_switch(nullptr, h, s, g.octree(), 0), ZARN_EINVAL);
  // Only 0 and 1 are switches here, and any other value is an error. The native below lets the
  // same value 2 pass as nothing to do.
  EXPECT_EQ(hidden_spline_switch(g.set, h, s, g.octree(), 2), ZARN_EINVAL);
}

TEST(HiddenSplines, AFailedOctreeCallResumesWhereItStopped) {
  HiddenRig g;
  ASSERT_EQ(g.create(), ZARN_OK);
  uint32_t h = g.spline(4);
  g.of(h)->first->in_octree = 0;  // not in the octree: nothing to take out
  g.octree_double().remove_ok = false;
  EXPECT_EQ(g.hide(h), ZARN_EIO);  // at the second node
  EXPECT_EQ(g.set->entries[0].state, HIDDEN_SPLINE_HIDING);
  // The cursor is the index of the node to try next. Node 0 was skipped because it was not in the
  // octree, and node 1 failed, so the cursor stays at 1.
  EXPECT_EQ(g.set->entries[0].cursor, 1u);
  EXPECT_EQ(g.set->entries[0].removing, 0);
  EXPECT_EQ(g.show(h), ZARN_EBUSY);  // the opposite switch waits
  uint8_t out[520];
  uint64_t size = 0;
  // The record has four bytes per entry, just the handle, so it has no place for a cursor and a
  // half-done switch cannot be written.
  EXPECT_EQ(hidden_spline_set_replay_write(g.set, out, sizeof out, &size), ZARN_EBUSY);
  g.octree_double().remove_ok = true;
  // Cleared so that the count below covers only the continued hide.
  g.octree_double().removes = 0;
  ASSERT_EQ(g.hide(h), ZARN_OK);
  EXPECT_EQ(g.octree_double().removes, 3u);  // the second node again, then the third and fourth
  EXPECT_EQ(g.in_octree(h), 0u);
  // The cursor is back at the start, ready for the show to walk the nodes from the first one.
  EXPECT_EQ(g.set->entries[0].cursor, 0u);

  g.octree_double().insert_ok = false;
  // A failed insert is reported as out of memory, a failed removal as an I/O error. From here the
  // entry is showing, so now it is the hide that must wait.
  EXPECT_EQ(g.show(h), ZARN_ENOMEM);
  EXPECT_EQ(g.hide(h), ZARN_EBUSY);
  g.octree_double().insert_ok = true;
  g.octree_double().inserts = 0;
  ASSERT_EQ(g.show(h), ZARN_OK);
  // Four inserts although only three nodes were removed: a show puts every node in and does not
  // remember that the first one was out before the hide.
  EXPECT_EQ(g.octree_double().inserts, 4u);
  EXPECT_EQ(g.in_octree(h), 4u);
  EXPECT_EQ(g.of(h)->refs, 1u);

  // A node missing when the nodes go back: 120, and the show waits to be continued.
  ASSERT_EQ(g.hide(h), ZARN_OK);
  // The count now promises five nodes while four are linked, so the walk runs out before the count
  // is reached.
  g.of(h)->node_count = 5;
  EXPECT_EQ(g.show(h), ZARN_ENODATA);
  EXPECT_EQ(g.set->entries[0].state, HIDDEN_SPLINE_SHOWING);
  // Nodes 0 to 3 are back in the octree and index 4 is the one that was not found.
  EXPECT_EQ(g.set->entries[0].cursor, 4u);
  // The hidden mark and the reference stay until the whole show is done.
  EXPECT_EQ(g.of(h)->hidden, 1u);
  g.of(h)->node_count = 4;
  // With the count corrected, the show goes on from cursor 4, finds nothing left to insert and
  // finishes.
  ASSERT_EQ(g.show(h), ZARN_OK);
  EXPECT_EQ(g.of(h)->hidden, 0u);
  EXPECT_EQ(g.of(h)->refs, 1u);
}

TEST(HiddenSplines, ASplineThatCannotBeHiddenIsLeftAlone) {
  // spoil changes one thing about an otherwise good spline; null_spline passes no spline at all,
  // as for a handle that resolves to nothing.
  struct Case {
    const char* name;
    std::function<void(CourseSpline*)> spoil;
    int code;
    bool null_spline;
  };
  // The answers fall into three groups. A spline that is missing, not ready or busy has no data
  // yet; one already hidden by someone else or with an incomplete chain is not supported; and a
  // reference count of 0 or at its maximum cannot take one more, since UINT64_MAX + 1 would wrap
  // to 0.
  const Case cases[] = {
      {"not ready", [](CourseSpline* s) { s->ready = 0; }, ZARN_ENODATA, false},
      {"busy 0", [](CourseSpline* s) { s->busy[0] = 1; }, ZARN_ENODATA, false},
      {"busy 1", [](CourseSpline* s) { s->busy[1] = 1; }, ZARN_ENODATA, false},
      {"missing", [](CourseSpline*) {}, ZARN_ENODATA, true},
      {"hidden elsewhere", [](CourseSpline* s) { s->hidden = 1; }, ZARN_ENOTSUP, false},
      {"node missing", [](CourseSpline* s) { s->node_count = 4; }, ZARN_ENOTSUP, false},
      {"node not ready", [](CourseSpline* s) { s->first->next->next->ready = 0; }, ZARN_ENOTSUP, false},
      {"no reference", [](CourseSpline* s) { s->refs = 0; }, ZARN_EOVERFLOW, false},
      {"references full", [](CourseSpline* s) { s->refs = UINT64_MAX; }, ZARN_EOVERFLOW, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HiddenRig g;
    ASSERT_EQ(g.create(), ZARN_OK);
    uint32_t h = g.spline(3);
    CourseSpline* s = g.of(h);
    c.spoil(s);
    // Read after the spoiling, because some cases change these very fields.
    uint64_t refs = s->refs;
    uint32_t hidden = s->hidden;
    EXPECT_EQ(hidden_spline_switch(g.set, h, c.null_spline ? nullptr : s, g.octree(), 0), c.code);
    EXPECT_EQ(s->refs, refs);
    EXPECT_EQ(s->hidden, hidden);
    // No node was taken out, even where the unready node is the last of three. The whole chain is
    // therefore checked before the first removal.
    EXPECT_EQ(g.in_octree(h), 3u);
    EXPECT_EQ(g.set->entries[0].spline, nullptr);
    s->node_count = 3;  // the fixture's own release walks its nodes
  }
  HiddenRig g;
  ASSERT_EQ(g.create(), ZARN_OK);
  uint32_t h = g.spline(1);
  // A missing octree gets the same answer as a missing spline.
  EXPECT_EQ(hidden_spline_switch(g.set, h, g.of(h), nullptr, 0), ZARN_ENODATA);
}

TEST(HiddenSplines, The129thHideIsRefusedAndChangesNothing) {
  HiddenRig g;
  ASSERT_EQ(g.create(), ZARN_OK);
  std::vector<uint32_t> handles;
  // The loop runs to and including HIDDEN_SPLINE_ENTRIES, which makes one spline more than the
  // table can hold.
  for (uint32_t i = 0; i <= HIDDEN_SPLINE_ENTRIES; ++i) handles.push_back(g.spline(1));
  for (uint32_t i = 0; i < HIDDEN_SPLINE_ENTRIES; ++i) ASSERT_EQ(g.hide(handles[i]), ZARN_OK) << i;
  uint32_t last = handles.back();
  // A full table is noticed before the spline is touched, as the unchanged mark, count and node
  // below show.
  EXPECT_EQ(g.hide(last), ZARN_ENOSPC);
  EXPECT_EQ(g.of(last)->hidden, 0u);
  EXPECT_EQ(g.of(last)->refs, 1u);
  EXPECT_EQ(g.in_octree(last), 1u);
  // A freed entry is taken by the next hide.
  ASSERT_EQ(g.show(handles[5]), ZARN_OK);
  ASSERT_EQ(g.hide(last), ZARN_OK);
  // Entry 5 was the only free one, so the new handle must land there and the other entries keep
  // their places.
  EXPECT_EQ(g.set->entries[5].handle, last);
}

TEST(HiddenSplines, ShowTagShowsOnlyThatTableAndFinishesARunningHide) {
  HiddenRig g;
  ASSERT_EQ(g.create(), ZARN_OK);
  // These handles have a low byte of 0, the byte that names the table, so a table number can be
  // put in with a plain or.
  uint32_t a = g.spline(2), b = g.spline(2), c = g.spline(2), d = g.spline(2);
  // The same splines under handles of tables 2, 1 and 0x81 (slots 1, 2 and 3).
  uint32_t hb = b | 2, hc = c | 1, hd = d | 0x81;
  ASSERT_EQ(g.hide(a), ZARN_OK);
  // The changed handle goes into the entry while the spline is still looked up through b, so only
  // the entry's tag differs.
  ASSERT_EQ(hidden_spline_switch(g.set, hb, g.of(b), g.octree(), 0), ZARN_OK);
  // c's hide stops at its second node: the first was not in the octree.
  g.of(c)->first->in_octree = 0;
  g.octree_double().remove_ok = false;
  EXPECT_EQ(hidden_spline_switch(g.set, hc, g.of(c), g.octree(), 0), ZARN_EIO);
  // a and b took entries 0 and 1, so c's unfinished hide is in entry 2.
  ASSERT_EQ(g.set->entries[2].cursor, 1u);
  g.octree_double().remove_ok = true;
  // An unfinished hide holds up only its own spline; another one can still be hidden in the same
  // set.
  ASSERT_EQ(hidden_spline_switch(g.set, hd, g.of(d), g.octree(), 0), ZARN_OK);

  ASSERT_EQ(hidden_splines_show_tag(g.set, 2), ZARN_OK);
  EXPECT_EQ(g.of(b)->hidden, 0u);
  EXPECT_EQ(g.in_octree(b), 2u);
  EXPECT_EQ(g.of(a)->hidden, 1u);
  // c counts as hidden although its hide stopped halfway, so the mark is set before the nodes are
  // gone.
  EXPECT_EQ(g.of(c)->hidden, 1u);
  ASSERT_EQ(hidden_splines_show_tag(g.set, 1), ZARN_OK);
  EXPECT_EQ(g.of(c)->hidden, 0u);
  // The running hide is completed first and then undone, which also brings in the first node that
  // was out at the start.
  EXPECT_EQ(g.in_octree(c), 2u);
  EXPECT_EQ(g.of(c)->refs, 1u);
  EXPECT_EQ(g.set->entries[2].spline, nullptr);
  EXPECT_EQ(g.set->entries[0].spline, g.of(a));
  EXPECT_EQ(g.of(d)->hidden, 1u);  // tag 0x81 is not tag 1
  EXPECT_EQ(hidden_splines_show_tag(nullptr, 0), ZARN_EINVAL);
}

TEST(HiddenSplines, RetireShowsEverySplineAndLeavesTheRegistry) {
  HiddenRig g;
  ASSERT_EQ(g.create(), ZARN_OK);
  uint32_t a = g.spline(2), b = g.spline(3);
  ASSERT_EQ(g.hide(a), ZARN_OK);
  ASSERT_EQ(g.hide(b), ZARN_OK);
  // Stands in for a holder that does not point back at the set. Retiring checks this link, so it
  // cannot clear a pointer that belongs to something else.
  HiddenSplineSet* other = nullptr;
  HiddenSplineSet* set = g.set;
  set->holder = &other;  // no longer its holder's set
  EXPECT_EQ(hidden_spline_set_retire(set), ZARN_EINVAL);
  set->holder = &g.set;

  // A failed show keeps the set; the next retire finishes it.
  g.octree_double().insert_ok = false;
  // Starts at 1 so that the failed retire has to write the 0 itself.
  int done = 1;
  // The general retire call reaches the set through its actor and passes on the error of the
  // insert that failed.
  EXPECT_EQ(actor_retire_now(&set->actor, &done), ZARN_ENOMEM);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(g.set, set);
  g.octree_double().insert_ok = true;
  ASSERT_EQ(actor_retire_now(&set->actor, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  // The holder is cleared, and with it the rig's destructor has nothing left to retire.
  EXPECT_EQ(g.set, nullptr);
  EXPECT_EQ(g.r.live(1), 0u);
  EXPECT_EQ(g.in_octree(a), 2u);
  EXPECT_EQ(g.in_octree(b), 3u);
  EXPECT_EQ(g.of(a)->refs, 1u);
  EXPECT_EQ(g.of(b)->hidden, 0u);
}

TEST(HiddenSplines, NativeCreatesTheSetAndSkipsWhatItIgnores) {
  HiddenRig g;
  uint32_t h = g.spline(2);
  ActorSpawnContext* ctx = &g.r.world.context;
  // All bits set is the value that stands for no handle; the record uses the same value for an
  // empty entry.
  EXPECT_EQ(hidden_spline_native(&g.set, &g.r.registry, ctx, 0xFFFFFFFFu, 0), ZARN_OK);
  EXPECT_EQ(hidden_spline_native(&g.set, &g.r.registry, ctx, h, 2), ZARN_OK);
  // Both calls were answered before a set was made, so ignored arguments do not register an actor.
  EXPECT_EQ(g.set, nullptr);
  // A registry that cannot take the set: its answer, and no set.
  g.r.registry.closing = 1;
  EXPECT_EQ(hidden_spline_native(&g.set, &g.r.registry, ctx, h, 0), ZARN_EBUSY);
  g.r.registry.closing = 0;
  EXPECT_EQ(g.set, nullptr);
  EXPECT_EQ(g.of(h)->hidden, 0u);
  // The first request that has something to do creates the set and then hides the spline in it.
  ASSERT_EQ(hidden_spline_native(&g.set, &g.r.registry, ctx, h, 0), ZARN_OK);
  ASSERT_NE(g.set, nullptr);
  EXPECT_EQ(g.of(h)->hidden, 1u);
  // An unknown handle resolves to no spline.
  EXPECT_EQ(hidden_spline_native(&g.set, &g.r.registry, ctx, 0x7700, 0), ZARN_ENODATA);
  ASSERT_EQ(hidden_spline_native(&g.set, &g.r.registry, ctx, h, 1), ZARN_OK);
  EXPECT_EQ(g.of(h)->hidden, 0u);
  // The later calls, the failed one included, used the set that was already there.
  EXPECT_EQ(g.r.live(1), 1u);
}

// ---- replay record ----

TEST(HiddenSplineRecord, EntriesRestoreIntoTheirOwnSlotsByteForByte) {
  HiddenRig g;
  ASSERT_EQ(g.create(), ZARN_OK);
  std::vector<uint32_t> h;
  for (int i = 0; i < 8; ++i) h.push_back(g.spline(2));
  for (int i = 0; i < 8; ++i) ASSERT_EQ(g.hide(h[i]), ZARN_OK);
  // Leaves only entries 3 and 7 in use, with gaps before and between them, so a reader that packed
  // the entries together would be noticed.
  for (int i : {0, 1, 2, 4, 5, 6}) ASSERT_EQ(g.show(h[i]), ZARN_OK);
  // A pattern with bits set in both bytes, so swapped or lost flag bytes show up in the
  // comparison.
  g.set->actor.flags = 0x8421;
  uint32_t id = g.set->actor.id;
  int rc = 0;
  std::vector<uint8_t> rec = g.record(&rc);
  ASSERT_EQ(rc, ZARN_OK);
  // Two bytes of class, two of flags, four of id and 128 handles of four bytes: 8 + 512 = 520.
  ASSERT_EQ(rec.size(), 520u);
  EXPECT_EQ(load_le16(rec.data()), 18u);
  EXPECT_EQ(load_le16(rec.data() + 2), 0x8421u);
  EXPECT_EQ(load_le32(rec.data() + 4), id);
  for (uint32_t i = 0; i < 128; ++i)
    EXPECT_EQ(load_le32(rec.data() + 8 + 4 * i), i == 3 ? h[3] : i == 7 ? h[7] : 0xFFFFFFFFu) << i;

  // Retiring makes both splines visible again, which the reader needs: it refuses a spline that is
  // already hidden.
  ASSERT_EQ(hidden_spline_set_retire(g.set), ZARN_OK);
  ASSERT_EQ(g.of(h[3])->hidden, 0u);
  uint64_t consumed = 0;
  ASSERT_EQ(g.read(rec, &g.set, &consumed), ZARN_OK);
  EXPECT_EQ(consumed, 520u);
  ASSERT_NE(g.set, nullptr);
  EXPECT_EQ(g.set->restoring, 0);
  // The new set takes the id from the record instead of getting a fresh one.
  EXPECT_EQ(g.set->actor.id, id);
  EXPECT_EQ(g.set->actor.flags, 0x8421u);
  EXPECT_EQ(g.set->entries[3].spline, g.of(h[3]));
  EXPECT_EQ(g.set->entries[7].spline, g.of(h[7]));
  EXPECT_EQ(g.set->entries[0].spline, nullptr);
  EXPECT_EQ(g.in_octree(h[3]), 0u);
  EXPECT_EQ(g.in_octree(h[7]), 0u);
  EXPECT_EQ(g.of(h[7])->hidden, 1u);
  EXPECT_EQ(g.r.live(1), 1u);
  EXPECT_EQ(g.record(), rec);
  // A longer buffer gives the record's own size as consumed.
  ASSERT_EQ(hidden_spline_set_retire(g.set), ZARN_OK);
  std::vector<uint8_t> longer = rec;
  // The 80 extra bytes are no part of the record. They must be neither read nor counted as
  // consumed.
  longer.resize(600, 0xAB);
  ASSERT_EQ(g.read(longer, &g.set, &consumed), ZARN_OK);
  EXPECT_EQ(consumed, 520u);
}

TEST(HiddenSplineRecord, TheWriterRefusesWhatItCannotRecord) {
  HiddenRig g;
  ASSERT_EQ(g.create(), ZARN_OK);
  std::vector<uint8_t> out(520);
  // Not 0 at the start, so the refusal has to clear it.
  uint64_t size = 7;
  EXPECT_EQ(hidden_spline_set_replay_write(g.set, out.data(), 519, &size), ZARN_EINVAL);
  EXPECT_EQ(size, 0u);
  g.set->actor.klass = 17;
  EXPECT_EQ(hidden_spline_set_replay_write(g.set, out.data(), 520, &size), ZARN_EINVAL);
  g.set->actor.klass = 18;
  g.set->restoring = 1;
  EXPECT_EQ(hidden_spline_set_replay_write(g.set, out.data(), 520, &size), ZARN_EBUSY);
  g.set->restoring = 0;
  // It has the right class but never went through create, so only the missing registration can be
  // the reason for the refusal.
  HiddenSplineSet loose = {};
  loose.actor.klass = 18;
  EXPECT_EQ(hidden_spline_set_replay_write(&loose, out.data(), 520, &size), ZARN_EINVAL);  // not registered
  // With the changed fields put back the same set is written without complaint, so the refusals
  // above came from those fields alone.
  ASSERT_EQ(hidden_spline_set_replay_write(g.set, out.data(), 520, &size), ZARN_OK);
  EXPECT_EQ(size, 520u);
}

TEST(HiddenSplineRecord, ABadRecordCreatesNothing) {
  struct Case {
    const char* name;
    std::function<void(HiddenRig&, std::vector<uint8_t>&, uint32_t a, uint32_t b)> spoil;
    int code;
  };
  // Some cases damage the record and others the world it is read into. Entry n lies at byte 8 + 4
  // * n, so entry 9 is at 44 and entry 100 at 408.
  const Case cases[] = {
      {"short", [](HiddenRig&, std::vector<uint8_t>& r, uint32_t, uint32_t) { r.resize(519); }, ZARN_EINVAL},
      {"empty", [](HiddenRig&, std::vector<uint8_t>& r, uint32_t, uint32_t) { r.resize(0); }, ZARN_EINVAL},
      {"class", [](HiddenRig&, std::vector<uint8_t>& r, uint32_t, uint32_t) { store_le16(r.data(), 10); },
       ZARN_EINVAL},
      {"table busy", [](HiddenRig& g, std::vector<uint8_t>&, uint32_t, uint32_t) { g.r.world.table.busy = 1; },
       ZARN_EBUSY},
      {"unknown handle",
       [](HiddenRig&, std::vector<uint8_t>& r, uint32_t, uint32_t) { store_le32(r.data() + 8 + 4 * 9, 0x4000); },
       ZARN_ENODATA},
      {"unknown table",
       [](HiddenRig&, std::vector<uint8_t>& r, uint32_t, uint32_t) { store_le32(r.data() + 8 + 4 * 9, 0x0007); },
       ZARN_ENODATA},
      {"busy spline", [](HiddenRig& g, std::vector<uint8_t>&, uint32_t, uint32_t b) { g.of(b)->busy[1] = 1; },
       ZARN_ENODATA},
      {"named twice",
       [](HiddenRig&, std::vector<uint8_t>& r, uint32_t a, uint32_t) { store_le32(r.data() + 8 + 4 * 100, a); },
       ZARN_ENOTSUP},
      {"named in the next entry",
       [](HiddenRig&, std::vector<uint8_t>& r, uint32_t, uint32_t b) { store_le32(r.data() + 8 + 4 * 8, b); },
       ZARN_ENOTSUP},
      {"named again through the global table",
       [](HiddenRig& g, std::vector<uint8_t>& r, uint32_t, uint32_t b) {
         // The low byte 0xFF looks the slot up in the context's special table, here the same table
         // again. The two handles differ but reach one spline, so duplicates have to be found by
         // spline and not by handle.
         g.r.world.context.special = &g.r.world.table;
         store_le32(r.data() + 8 + 4 * 8, b | 0xFF);
       },
       ZARN_ENOTSUP},
      {"hidden already", [](HiddenRig& g, std::vector<uint8_t>&, uint32_t, uint32_t b) { g.of(b)->hidden = 1; },
       ZARN_ENOTSUP},
      {"node not ready",
       [](HiddenRig& g, std::vector<uint8_t>&, uint32_t, uint32_t b) { g.of(b)->first->next->ready = 0; },
       ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HiddenRig g;
    uint32_t a = g.spline(2), b = g.spline(2);
    // Filling with 0xFF makes all 128 entries empty at once; only the fields written below differ.
    std::vector<uint8_t> rec(520, 0xFF);
    store_le16(rec.data(), 18);
    store_le32(rec.data() + 4, 40);
    store_le32(rec.data() + 8 + 4 * 3, a);
    store_le32(rec.data() + 8 + 4 * 7, b);
    c.spoil(g, rec, a, b);
    // One case hides b itself, so the expected value is read after the spoiling.
    uint32_t hidden_b = g.of(b)->hidden;
    uint64_t consumed = 9;
    EXPECT_EQ(g.read(rec, &g.set, &consumed), c.code);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(g.set, nullptr);
    EXPECT_EQ(g.r.live(1), 0u);
    EXPECT_EQ(g.of(a)->hidden, 0u);
    EXPECT_EQ(g.of(a)->refs, 1u);
    EXPECT_EQ(g.of(b)->hidden, hidden_b);
    // a comes first in the record and is sound in each case, yet it keeps its nodes. The reader
    // looks at the whole record before it hides anything.
    EXPECT_EQ(g.in_octree(a), 2u);
    EXPECT_EQ(g.octree_double().removes, 0u);
  }
  HiddenRig g;
  ASSERT_EQ(g.create(), ZARN_OK);
  std::vector<uint8_t> rec(520, 0xFF);
  store_le16(rec.data(), 18);
  uint64_t consumed = 0;
  EXPECT_EQ(g.read(rec, &g.set, &consumed), ZARN_EINVAL);  // the slot is taken
  EXPECT_EQ(hidden_spline_set_replay_read(&g.set, &g.r.registry, &g.r.world.context, 1, nullptr, 520, &consumed),
            ZARN_EINVAL);
}

TEST(HiddenSplineRecord, AFailedRestoreStaysRegisteredAndContinues) {
  HiddenRig g;
  uint32_t a = g.spline(2), b = g.spline(3);
  std::vector<uint8_t> rec(520, 0xFF);
  store_le16(rec.data(), 18);
  store_le32(rec.data() + 4, 61);
  store_le32(rec.data() + 8 + 4 * 2, a);
  store_le32(rec.data() + 8 + 4 * 5, b);
  // The first removal, of a's first node, fails.
  g.octree_double().remove_ok = false;
  uint64_t consumed = 0;
  EXPECT_EQ(g.read(rec, &g.set, &consumed), ZARN_EIO);
  // Unlike a bad record, a restore that fails at an octree call leaves its set behind, because the
  // set is registered before the first removal and must be able to undo what it did.
  ASSERT_NE(g.set, nullptr);
  EXPECT_EQ(g.r.live(1), 1u);
  EXPECT_EQ(g.set->actor.first_error, ZARN_EIO);
  EXPECT_EQ(g.set->restoring, 1);
  // Entries 0 and 1 are empty, so the restore stands at entry 2, the one that holds a.
  EXPECT_EQ(g.set->restore_cursor, 2u);
  EXPECT_EQ(g.set->entries[2].state, HIDDEN_SPLINE_HIDING);
  EXPECT_EQ(g.show(a), ZARN_EBUSY);
  uint32_t c = g.spline(1);
  // While a restore is open the whole set is busy, even for a spline the record does not name. A
  // new hide could otherwise take an entry the record still needs.
  EXPECT_EQ(g.hide(c), ZARN_EBUSY);
  EXPECT_EQ(g.of(c)->hidden, 0u);
  EXPECT_EQ(hidden_splines_show_tag(g.set, 0), ZARN_EBUSY);
  std::vector<uint8_t> out(520);
  uint64_t size = 0;
  EXPECT_EQ(hidden_spline_set_replay_write(g.set, out.data(), 520, &size), ZARN_EBUSY);

  // A later failure of the continued restore leaves the first error latched.
  g.octree_double().remove_ok = true;
  // b passed the check when the record was read, but it is checked again when its turn comes. a is
  // completed first, which moves the cursor from 2 to 5.
  g.of(b)->busy[0] = 1;
  EXPECT_EQ(hidden_spline_set_restore_continue(g.set), ZARN_ENODATA);
  EXPECT_EQ(g.set->restore_cursor, 5u);
  EXPECT_EQ(g.set->actor.first_error, ZARN_EIO);
  g.of(b)->busy[0] = 0;
  ASSERT_EQ(hidden_spline_set_restore_continue(g.set), ZARN_OK);
  EXPECT_EQ(g.set->restoring, 0);
  EXPECT_EQ(g.set->entries[2].spline, g.of(a));
  EXPECT_EQ(g.set->entries[5].spline, g.of(b));
  EXPECT_EQ(g.in_octree(a), 0u);
  EXPECT_EQ(g.in_octree(b), 0u);
  EXPECT_EQ(g.set->actor.first_error, ZARN_EIO);  // the first error stays for the cleanup
  ASSERT_EQ(hidden_spline_set_replay_write(g.set, out.data(), 520, &size), ZARN_OK);
  // Flags, id and both entries match the bytes that were read; the latched error is not part of
  // the record.
  EXPECT_EQ(out, rec);
}

TEST(HiddenSplineRecord, RetiringAStuckRestoreShowsWhatItHid) {
  HiddenRig g;
  uint32_t a = g.spline(2), b = g.spline(2);
  std::vector<uint8_t> rec(520, 0xFF);
  store_le16(rec.data(), 18);
  store_le32(rec.data() + 8, a);
  store_le32(rec.data() + 12, b);
  // Takes one node of b out beforehand. If the retire wrongly showed b as well, the count at the
  // end would be 2 and not 1.
  g.of(b)->first->next->in_octree = 0;
  uint64_t consumed = 0;
  g.octree_double().remove_ok = false;
  ASSERT_EQ(g.read(rec, &g.set, &consumed), ZARN_EIO);
  g.octree_double().remove_ok = true;
  // A set can retire in the middle of its restore: the entry of a is finished and shown, and b,
  // which the restore never reached, is left alone.
  ASSERT_EQ(hidden_spline_set_retire(g.set), ZARN_OK);
  EXPECT_EQ(g.set, nullptr);
  EXPECT_EQ(g.r.live(1), 0u);
  EXPECT_EQ(g.of(a)->hidden, 0u);
  EXPECT_EQ(g.of(a)->refs, 1u);
  EXPECT_EQ(g.in_octree(a), 2u);
  EXPECT_EQ(g.of(b)->hidden, 0u);
  EXPECT_EQ(g.in_octree(b), 1u);  // never hidden
}

TEST(HiddenSplineRecord, TheClassTableRestoresTheModulesSet) {
  RecordStreamDouble streams;
  HiddenRig g;
  // This set is held by the module and not by g.set, so the rig's destructor does not retire it
  // and the test has to do so itself.
  HiddenSplineSet** held = &g.r.world.module->hidden_splines;
  uint32_t a = g.spline(2), b = g.spline(2);
  ASSERT_EQ(hidden_spline_native(held, &g.r.registry, &g.r.world.context, a, 0), ZARN_OK);
  ASSERT_EQ(hidden_spline_native(held, &g.r.registry, &g.r.world.context, b, 0), ZARN_OK);
  // Leaves entry 0 free and b in entry 1, so the restore must respect the gap.
  ASSERT_EQ(hidden_spline_switch(*held, a, g.of(a), g.octree(), 1), ZARN_OK);
  int rc = 0;
  std::vector<uint8_t> bytes = class_record_of(&(*held)->actor, &rc);
  ASSERT_EQ(rc, ZARN_OK);
  ASSERT_EQ(bytes.size(), 520u);
  EXPECT_EQ(load_le32(bytes.data() + 12), b);  // entry 1
  ASSERT_EQ(hidden_spline_set_retire(*held), ZARN_OK);

  Actor* slot = nullptr;
  std::vector<uint8_t> wrong = bytes;
  store_le16(wrong.data(), 17);
  EXPECT_EQ(class_record_restore(HIDDEN_SPLINE_CLASS, &slot, &g.r.context, wrong), ZARN_EINVAL);
  // Neither the caller's slot nor the module's pointer is filled for a record of the wrong class.
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(*held, nullptr);
  size_t left = 0;
  ASSERT_EQ(class_record_restore(HIDDEN_SPLINE_CLASS, &slot, &g.r.context, bytes, &left), ZARN_OK);
  EXPECT_EQ(left, 0u);
  ASSERT_NE(*held, nullptr);
  // The slot receives the actor inside the set that the module now holds, so both lead to the same
  // object.
  EXPECT_EQ(slot, &(*held)->actor);
  EXPECT_EQ((*held)->entries[1].spline, g.of(b));
  EXPECT_EQ(g.in_octree(b), 0u);
  EXPECT_EQ(class_record_of(slot), bytes);
  // The module's set is taken: a second record is refused and the first stays.
  Actor* again = nullptr;
  EXPECT_EQ(class_record_restore(HIDDEN_SPLINE_CLASS, &again, &g.r.context, bytes), ZARN_EINVAL);
  EXPECT_EQ(again, nullptr);
  ASSERT_EQ(hidden_spline_set_retire(*held), ZARN_OK);
  EXPECT_EQ(g.in_octree(b), 2u);
  // A restore that fails once registered still hands its actor over for the cleanup.
  g.octree_double().remove_ok = false;
  // Cleared because it still points at the actor that was just retired.
  slot = nullptr;
  EXPECT_EQ(class_record_restore(HIDDEN_SPLINE_CLASS, &slot, &g.r.context, bytes), ZARN_EIO);
  ASSERT_NE(*held, nullptr);
  EXPECT_EQ(slot, &(*held)->actor);
  EXPECT_EQ(slot->first_error, ZARN_EIO);
  g.octree_double().remove_ok = true;
  ASSERT_EQ(hidden_spline_set_retire(*held), ZARN_OK);
}

}  // namespace
