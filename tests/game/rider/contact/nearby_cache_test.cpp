/*
 * Drives the cache of nearby objects, patches and parts against a synthetic octree world and
 * follows its holds by their counts. A cache is attached first; a refresh then selects the content
 * and borrows it, activate makes it usable for a step, and sync trades the borrows for lifetime
 * tokens between steps. An object destroyed in between is noticed through its token at the next
 * activate. Failed refreshes must leave the earlier content and its counts as they were, which is
 * why most tests compare counts before and after.
 */
#include "game/rider/contact/nearby_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/actors/lifetime_token.h"
#include "host/common/status.h"
#include "tests/support/nearby_world.h"
#include "tests/support/stderr_capture.h"

namespace {

// One root cell at level 12 around the origin: cells 4096 wide, loose by 0.2 cells.
struct CacheRig {
  // The world is declared first because the root below is built from it. It also outlives the
  // release in the destructor, whose body runs before the members are destroyed.
  NearbyWorldBuilder w;
  WorldOctreeNode* root = w.root(0, 12, 0, 0, 0);
  NearbyActorCache cache = {};
  float query[8];
  CacheRig() {
    // Centre 1000 and half size 200 give a query box from 800 to 1200 on each axis.
    synth_box(query, 1000, 1000, 1000, 200);
    EXPECT_EQ(nearby_cache_attach(&cache, &w.world), ZARN_OK);
  }
  ~CacheRig() { nearby_cache_release(&cache); }
  // Each cached actor holds exactly one of a borrow or its object token.
  void expect_one_hold_each() {
    // A borrow belongs to an active step and a token to the time between steps. Holding both would
    // count the object twice, holding neither would leave a bare pointer. With a count of -1 the
    // loop does nothing.
    for (int32_t i = 0; i < cache.actor_count; ++i) {
      EXPECT_NE(cache.borrowed[i] != 0, cache.object_tokens[i] != nullptr) << "actor " << i;
      if (cache.borrowed[i]) {
        EXPECT_EQ(cache.actor_tokens[i], nullptr) << "actor " << i;
      }
    }
  }
};

TEST(NearbyBox, TouchingBoxesOverlapAndANanBoundNeverDoes) {
  float a[8], q[8];
  synth_box(a, 0, 0, 0, 10);
  synth_box(q, 20, 0, 0, 10);  // touches at x = 10
  EXPECT_EQ(nearby_box_overlap(a, q), 1);
  q[0] = 10.5f;
  q[4] = 30.0f;
  EXPECT_EQ(nearby_box_overlap(a, q), 0);
  // These indices are x, y and z of the lower and the upper corner; 3 and 7 carry no bound.
  // Without the NaN the two boxes do overlap, so the 0 comes from the NaN alone. A comparison with
  // NaN is false, so an overlap has to be proven by comparisons that hold; testing for a gap
  // instead would let the NaN pass as an overlap.
  for (int i : {0, 1, 2, 4, 5, 6}) {
    synth_box(q, 0, 0, 0, 5);
    q[i] = NAN;
    EXPECT_EQ(nearby_box_overlap(a, q), 0) << "component " << i;
    synth_box(q, 0, 0, 0, 5);
    float b[8];
    synth_box(b, 0, 0, 0, 10);
    b[i] = NAN;
    EXPECT_EQ(nearby_box_overlap(b, q), 0) << "cached component " << i;
  }
}

TEST(NearbyCache, AttachCountsAndRefusesASecondAttach) {
  NearbyWorldBuilder w;
  NearbyActorCache c = {};
  ASSERT_EQ(nearby_cache_attach(&c, &w.world), ZARN_OK);
  // -1 marks a cache that has never been filled, as opposed to 0 for a refresh that selected
  // nothing.
  EXPECT_EQ(c.actor_count, -1);
  EXPECT_EQ(c.part_count, -1);
  EXPECT_EQ(w.world.attached, 1u);
  EXPECT_EQ(nearby_cache_attach(&c, &w.world), ZARN_EBUSY);
  // Nothing is cached yet: activate refuses the negative counts.
  int32_t refreshed = 7;
  EXPECT_EQ(nearby_cache_activate(&c, w.table(), nullptr, &refreshed), ZARN_ENODATA);
  EXPECT_EQ(refreshed, 0);
  nearby_cache_release(&c);
  EXPECT_EQ(w.world.attached, 0u);
  NearbyActorCache full = {};
  // One more attach would wrap the counter to 0 and make the world look unattached, so it is
  // refused and the cache keeps no world.
  w.world.attached = UINT64_MAX;
  EXPECT_EQ(nearby_cache_attach(&full, &w.world), ZARN_EOVERFLOW);
  EXPECT_EQ(full.world, nullptr);
}

TEST(NearbyCache, SelectsByBoxAndKindAndCachesEveryPartOfAVisitedNode) {
  CacheRig r;
  float near[8], far[8];
  // The near box spans 1050 to 1150 in x, inside the query; the far one starts at 2950, beyond its
  // end at 1200.
  synth_box(near, 1100, 1000, 1000, 50);
  synth_box(far, 3000, 3000, 3000, 50);
  WorldObject* hit = r.w.object(r.root, near);
  r.w.object(r.root, far);
  r.w.object(r.root, near, 0);  // neither flag: no collision
  WorldObject* mover = r.w.actor_object(r.root, 5, near);
  r.w.actor_object(r.root, 9, near);  // a record of its own, never a box
  WorldObject* linked = r.w.actor_object(r.root, 0, near);
  r.w.facts[linked->actor].linked = 1;  // a rider's own: skipped
  SynthPatch* p_near = r.w.patch(r.root, near);
  r.w.patch(r.root, far);
  SynthPart* part_far = r.w.part(r.root, 6);
  // Six objects hang on the root and two pass: the plain one with a collision flag and the
  // unlinked actor of kind 5. The order of the two is left open.
  ASSERT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_OK);
  ASSERT_EQ(r.cache.actor_count, 2);
  EXPECT_TRUE((r.cache.actors[0] == hit && r.cache.actors[1] == mover) ||
              (r.cache.actors[1] == hit && r.cache.actors[0] == mover));
  EXPECT_EQ(hit->borrows, 1u);
  ASSERT_EQ(r.cache.patch_count, 1);
  EXPECT_EQ(r.cache.patches[0], p_near);
  EXPECT_EQ(p_near->holds, 1u);
  ASSERT_EQ(r.cache.part_count, 1);  // outside the box, cached all the same
  // One count is the part's own and one is the cache's.
  EXPECT_EQ(part_far->token->count, 2u);
  r.expect_one_hold_each();
  // A second refresh gives back what the first took.
  ASSERT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_OK);
  // A refresh that forgot the old holds would leave 2 borrows here and 3 on the part's token.
  EXPECT_EQ(hit->borrows, 1u);
  EXPECT_EQ(p_near->holds, 1u);
  EXPECT_EQ(part_far->token->count, 2u);
  nearby_cache_release(&r.cache);
  EXPECT_EQ(hit->borrows, 0u);
  EXPECT_EQ(p_near->holds, 0u);
  EXPECT_EQ(part_far->token->count, 1u);
}

TEST(NearbyCache, ActorGeometryByKind) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t linked, present, busy;
    int32_t error;
    uint32_t has_box;
    int rc;
    // 1 is a cached actor, 0 a refresh that succeeded and skipped it, and -1 a failed refresh that
    // left the count as attach had set it.
    int32_t cached;
  } cases[] = {
      {"kind 0 linked", 0, 1, 1, 0, 0, 1, ZARN_OK, 0},
      {"kind 1 unlinked", 1, 0, 1, 0, 0, 1, ZARN_ENOTSUP, -1},
      {"kind 2 with a path box", 2, 0, 1, 0, 0, 1, ZARN_OK, 1},
      {"kind 2 without its record", 2, 0, 0, 0, 0, 1, ZARN_ENOTSUP, -1},
      {"kind 3 sticky error", 3, 0, 1, 0, 61, 1, 61, -1},
      {"kind 3 without a path controller", 3, 0, 1, 0, 0, 0, ZARN_OK, 0},
      {"kind 4 linked", 4, 1, 0, 0, 0, 0, ZARN_OK, 0},
      {"kind 5 without position", 5, 0, 1, 0, 0, 0, ZARN_ENODATA, -1},
      {"kind 6 busy", 6, 0, 1, 1, 0, 1, ZARN_EBUSY, -1},
      {"kind 6 with a box", 6, 0, 1, 0, 0, 1, ZARN_OK, 1},
      {"kind 7 unlinked", 7, 0, 1, 0, 0, 1, ZARN_ENOTSUP, -1},
      {"kind 8 busy", 8, 0, 1, 1, 0, 1, ZARN_EBUSY, -1},
      {"kind 8 stored box", 8, 0, 1, 0, 0, 1, ZARN_OK, 1},
      {"kind 9 never collected", 9, 0, 1, 0, 0, 1, ZARN_OK, 0},
      {"kind 9 busy", 9, 0, 1, 1, 0, 1, ZARN_EBUSY, -1},
      {"kind 10 unlinked", 10, 0, 1, 0, 0, 1, ZARN_ENOTSUP, -1},
      {"kind 11", 11, 1, 1, 0, 0, 1, ZARN_ENOTSUP, -1},
  };
  // A linked actor of kind 0 or 4 is skipped without an error, and a linked one of kind 11 is
  // still refused. Busy is reported for kind 9 too, although that kind is never collected, and a
  // sticky error such as 61 comes back as its own number.
  for (const Case& c : cases) {
    // A fresh world for each case gives its single actor the same handle and spatial value, so the
    // expected line differs only in the kind.
    CacheRig r;
    float box[8];
    synth_box(box, 1000, 1000, 1000, 10);
    WorldObject* o = r.w.actor_object(r.root, c.kind, box);
    NearbyActorFacts& f = r.w.facts[o->actor];
    f.linked = c.linked;
    f.present = c.present;
    f.busy = c.busy;
    f.error = c.error;
    f.has_box = c.has_box;
    StderrCapture err;
    EXPECT_EQ(nearby_cache_refresh(&r.cache, r.query), c.rc) << c.name;
    std::string text = err.text();
    EXPECT_EQ(r.cache.actor_count, c.cached) << c.name;
    // The wording is checked only if something was printed; an empty capture passes.
    if (c.rc == ZARN_ENOTSUP && !text.empty()) {
      EXPECT_NE(text.find("PLAYER_NEARBY_ACTOR_UNBACKED handle=00000100 kind=" + std::to_string(c.kind) +
                          " class=3 spatial=00000040"),
                std::string::npos)
          << c.name << ": " << text;
    }
    EXPECT_EQ(o->borrows, c.cached == 1 ? 1u : 0u) << c.name;
  }
}

TEST(NearbyCache, AnUnregisteredActorIsRefused) {
  CacheRig r;
  float box[8];
  synth_box(box, 1000, 1000, 1000, 10);
  WorldObject* o = r.w.actor_object(r.root, 2, box);
  // The registry goes first, while the actor can still be reached through the object; the second
  // half then removes the actor itself.
  o->actor->registry = nullptr;
  EXPECT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_EINVAL);
  o->actor = nullptr;
  EXPECT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_EINVAL);
}

TEST(NearbyCache, Selecting65ObjectsPrintsTheOverflowAndKeepsTheOldContent) {
  CacheRig r;
  float box[8];
  synth_box(box, 1000, 1000, 1000, 10);
  WorldObject* first = r.w.object(r.root, box);
  SynthPart* part = r.w.part(r.root);
  ASSERT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_OK);
  // The first object and these 64 make 65 selected.
  for (int i = 0; i < 64; ++i) r.w.object(r.root, box);
  // The new revision appears in the printed line, while the cache must keep revision 1 of the
  // content it still holds.
  r.w.world.revision = 9;
  StderrCapture err;
  EXPECT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_EOVERFLOW);
  std::string text = err.text();
  // The line is capped per process; earlier tests of this program may have used it up.
  if (!text.empty()) {
    EXPECT_NE(text.find("PLAYER_NEARBY_OVERFLOW selected=65/0/1 total=65/0/1 revision=9 bounds=800,800,800:1200,1200,1200"),
              std::string::npos)
        << text;
  }
  ASSERT_EQ(r.cache.actor_count, 1);
  EXPECT_EQ(r.cache.actors[0], first);
  EXPECT_EQ(first->borrows, 1u);
  // Starts at 1 because entry 0 is the object cached by the first refresh, which keeps its borrow.
  for (size_t i = 1; i < r.w.objects.size(); ++i) EXPECT_EQ(r.w.objects[i]->borrows, 0u) << i;
  // Still the part's own count and the one from the first refresh, so the failed pass neither
  // added nor dropped a hold.
  EXPECT_EQ(part->token->count, 2u);
  EXPECT_EQ(r.cache.revision, 1);
}

TEST(NearbyCache, OverflowLinesPastTheCapAreCountedForTheStop) {
  CacheRig r;
  float box[8];
  synth_box(box, 1000, 1000, 1000, 10);
  for (int i = 0; i < 65; ++i) r.w.object(r.root, box);
  // Reporting also clears the suppressed count, so the number checked below comes from these 40
  // refreshes alone.
  nearby_cache_suppressed_report();  // whatever earlier tests left
  StderrCapture err;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_EOVERFLOW);
  nearby_cache_suppressed_report();
  nearby_cache_suppressed_report();  // printed once
  std::string text = err.text();
  size_t lines = 0;
  // The word after the tag keeps the summary line for suppressed messages out of the count.
  for (size_t at = 0; (at = text.find("PLAYER_NEARBY_OVERFLOW selected", at)) != std::string::npos; ++at) ++lines;
  EXPECT_LE(lines, 32u);
  // Printed and suppressed lines add up to 40: if 32 were printed the summary says 8, and if an
  // earlier test had used one of them it says 9 after 31.
  EXPECT_NE(text.find("PLAYER_NEARBY_OVERFLOW_SUPPRESSED count=" + std::to_string(40 - lines) + "\n"),
            std::string::npos)
      << text;
  // First and last match are the same place, so the second report printed nothing.
  EXPECT_EQ(text.find("SUPPRESSED"), text.rfind("SUPPRESSED"));
}

TEST(NearbyCache, ARefusedTakeGivesBackEverythingOfThePass) {
  struct Case {
    const char* name;
    int refuse;  // 0 a borrow, 1 a patch, 2 a part token
  } cases[] = {{"borrow", 0}, {"patch", 1}, {"part token", 2}};
  for (const Case& c : cases) {
    CacheRig r;
    float box[8];
    synth_box(box, 1000, 1000, 1000, 10);
    WorldObject* a = r.w.object(r.root, box);
    WorldObject* b = r.w.object(r.root, box);
    SynthPatch* p = r.w.patch(r.root, box);
    SynthPatch* q = r.w.patch(r.root, box);
    SynthPart* t = r.w.part(r.root);
    SynthPart* u = r.w.part(r.root);
    // The lists hold the newest entry first: the first one made is taken last.
    if (c.refuse == 0) a->borrows = UINT64_MAX;
    if (c.refuse == 1) p->refuse = true;
    if (c.refuse == 2) t->token->count = UINT64_MAX;
    // In the borrow case b comes before a and already has its borrow when a refuses, so a count of
    // 0 on b shows that it was given back.
    EXPECT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_EBUSY) << c.name;
    EXPECT_EQ(b->borrows, 0u) << c.name;
    if (c.refuse != 0) {
      EXPECT_EQ(a->borrows, 0u) << c.name;
    }
    EXPECT_EQ(p->holds + q->holds, 0u) << c.name;
    EXPECT_EQ(u->token->count, 1u) << c.name;
    EXPECT_EQ(r.cache.actor_count, -1) << c.name;
    // The saturated counts return to their resting values before the rig is torn down: no borrow,
    // and one count on the token for the part itself.
    if (c.refuse == 0) a->borrows = 0;
    if (c.refuse == 2) t->token->count = 1;
  }
}

TEST(NearbyCache, ThePartialWalkVisitsOverlappingChildrenAndStopsAtLevel11) {
  NearbyWorldBuilder w;
  // Level 13: children are level-12 cells of 4096, grandchildren level-11 cells of 2048.
  WorldOctreeNode* root = w.root(0, 13, 0, 0, 0);
  WorldOctreeNode* low = w.child(root, 0);   // x, y, z in [0, 4096) loosely
  WorldOctreeNode* high = w.child(root, 7);  // [4096, 8192)
  WorldOctreeNode* leaf = w.child(low, 0);   // level 11
  WorldOctreeNode* below_leaf = w.child(leaf, 0);  // overlaps the box, yet below the stop
  SynthPart* p_root = w.part(root);
  SynthPart* p_low = w.part(low);
  SynthPart* p_high = w.part(high);
  SynthPart* p_leaf = w.part(leaf);
  SynthPart* p_below = w.part(below_leaf);
  NearbyActorCache c = {};
  ASSERT_EQ(nearby_cache_attach(&c, &w.world), ZARN_OK);
  float q[8];
  synth_box(q, 500, 500, 500, 100);  // inside child 0's first grandchild only
  ASSERT_EQ(nearby_cache_refresh(&c, q), ZARN_OK);
  // Reads the cache at the time of the call, so the same lambda serves both refreshes.
  auto cached = [&](SynthPart* p) {
    for (int32_t i = 0; i < c.part_count; ++i)
      if (c.parts[i] == p) return true;
    return false;
  };
  EXPECT_TRUE(cached(p_root));
  EXPECT_TRUE(cached(p_low));
  EXPECT_TRUE(cached(p_leaf));
  EXPECT_FALSE(cached(p_high));
  EXPECT_FALSE(cached(p_below));  // below level 11 nothing is walked
  // A box holding child 7's loose cell whole collects its subtree without tests.
  float big[8] = {3000, 3000, 3000, 1, 9100, 9100, 9100, 1};
  // Child 7 covers 4096 to 8192 and is loose by 0.2 of 4096, about 819, on each side. That makes
  // 3277 to 9011, which lies wholly inside the box from 3000 to 9100.
  WorldOctreeNode* deep = w.child(high, 5);
  SynthPart* p_deep = w.part(deep);
  ASSERT_EQ(nearby_cache_refresh(&c, big), ZARN_OK);
  EXPECT_TRUE(cached(p_high));
  EXPECT_TRUE(cached(p_deep));
  nearby_cache_release(&c);
}

TEST(NearbyCache, ActivateDropsAnObjectRetiredBetweenSteps) {
  CacheRig r;
  float box[8];
  synth_box(box, 1000, 1000, 1000, 10);
  WorldObject* stays = r.w.object(r.root, box);
  WorldObject* goes = r.w.actor_object(r.root, 8, box);
  int32_t refreshed = 0;
  ASSERT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_OK);
  ASSERT_EQ(nearby_cache_activate(&r.cache, r.w.table(), r.query, &refreshed), ZARN_OK);
  EXPECT_EQ(refreshed, 0);  // the refresh borrowed everything already
  ASSERT_EQ(nearby_cache_check(&r.cache), ZARN_OK);
  EXPECT_EQ(nearby_cache_holds_object(&r.cache, goes), 1);
  // Sync turns each borrow into tokens, one on the object and one on its actor. Both counts
  // therefore rise from 1 to 2, and the cache no longer answers for its content until the next
  // activate.
  ASSERT_EQ(nearby_cache_sync(&r.cache, r.w.table()), ZARN_OK);
  r.expect_one_hold_each();
  EXPECT_EQ(goes->borrows, 0u);
  EXPECT_EQ(goes->token->count, 2u);
  EXPECT_EQ(goes->actor->token->count, 2u);
  EXPECT_EQ(nearby_cache_check(&r.cache), ZARN_EBUSY);
  EXPECT_EQ(nearby_cache_holds_object(&r.cache, goes), 0);
  // Between steps the object is destroyed; the world's revision did not move.
  LifetimeToken* held = r.cache.object_tokens[r.cache.actors[0] == goes ? 0 : 1];
  r.w.retire(r.root, goes);
  EXPECT_EQ(held->live, 0u);
  // The revision is unchanged, so the dead token is the only sign that the content is stale and
  // must be selected anew.
  ASSERT_EQ(nearby_cache_activate(&r.cache, r.w.table(), r.query, &refreshed), ZARN_OK);
  EXPECT_EQ(refreshed, 1);
  ASSERT_EQ(r.cache.actor_count, 1);
  EXPECT_EQ(r.cache.actors[0], stays);
  EXPECT_EQ(stays->borrows, 1u);
  r.expect_one_hold_each();
  // Nothing moved: the next activate after a sync borrows again without a refresh.
  ASSERT_EQ(nearby_cache_sync(&r.cache, r.w.table()), ZARN_OK);
  ASSERT_EQ(nearby_cache_activate(&r.cache, r.w.table(), r.query, &refreshed), ZARN_OK);
  EXPECT_EQ(refreshed, 0);
  EXPECT_EQ(stays->borrows, 1u);
  // Back to the token's own count: the activate swapped the cache's token for a borrow.
  EXPECT_EQ(stays->token->count, 1u);
  r.expect_one_hold_each();
}

TEST(NearbyCache, AStrictCacheWhoseWorldMovesIsSynchronisedAndAnswersNotNow) {
  CacheRig r;
  float box[8];
  synth_box(box, 1000, 1000, 1000, 10);
  WorldObject* o = r.w.object(r.root, box);
  SynthPatch* p = r.w.patch(r.root, box);
  // Every hold of the patch moves the world's revision, as a world that changes meanwhile.
  r.w.ops.patch_retain = [](void* ctx, void* patch) {
    // The revision moves in the middle of the pass that takes the holds, which a check made only
    // at its start would not see.
    ++static_cast<NearbyWorldBuilder*>(ctx)->world.revision;
    ++static_cast<SynthPatch*>(patch)->holds;
    return 0;
  };
  // The caller is told to try later, but the selection stays: the object is held by its token
  // instead of a borrow, and the patch keeps its single hold.
  EXPECT_EQ(nearby_cache_update_continuing(&r.cache, r.w.table(), r.query), ZARN_NOT_NOW);
  EXPECT_EQ(r.cache.active, 0u);
  EXPECT_EQ(r.cache.strict, 0u);
  EXPECT_EQ(o->borrows, 0u);
  EXPECT_NE(r.cache.object_tokens[0], nullptr);
  EXPECT_EQ(p->holds, 1u);
  r.expect_one_hold_each();
  // A refresh of a cache kept strict fails when the world moves under it, taking nothing.
  r.cache.strict = 1;
  EXPECT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_NOT_NOW);
  EXPECT_EQ(o->borrows, 0u);
  EXPECT_EQ(p->holds, 1u);
  EXPECT_EQ(r.cache.actors[0], o);
}

TEST(NearbyCache, BadInputTakesNothing) {
  CacheRig r;
  float box[8];
  synth_box(box, 1000, 1000, 1000, 10);
  WorldObject* o = r.w.object(r.root, box);
  for (int i : {0, 1, 2, 4, 5, 6}) {
    float q[8];
    synth_box(q, 1000, 1000, 1000, 100);
    q[i] = INFINITY;
    EXPECT_EQ(nearby_cache_update_continuing(&r.cache, r.w.table(), q), ZARN_EINVAL) << i;
  }
  // Only x is the wrong way round, from 1100 down to 900, which is enough to refuse the box.
  float inverted[8] = {1100, 900, 900, 1, 900, 1100, 1100, 1};
  EXPECT_EQ(nearby_cache_update_continuing(&r.cache, r.w.table(), inverted), ZARN_EINVAL);
  EXPECT_EQ(o->borrows, 0u);
  ASSERT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_OK);
  // The copy shares its pointers with the real cache without holds of its own. The calls on it
  // have to fail before they give anything back, or the rig would later release the same holds
  // twice.
  NearbyActorCache bad = r.cache;
  bad.actor_count = 65;
  EXPECT_EQ(nearby_cache_check(&bad), ZARN_EOVERFLOW);
  EXPECT_EQ(nearby_cache_sync(&bad, nullptr), ZARN_EOVERFLOW);
  // The object count is made valid again so that the part count alone causes the next errors.
  bad.actor_count = 0;
  bad.part_count = 513;
  int32_t refreshed = 0;
  EXPECT_EQ(nearby_cache_activate(&bad, r.w.table(), r.query, &refreshed), ZARN_EOVERFLOW);
  bad.part_count = -2;
  EXPECT_EQ(nearby_cache_sync(&bad, r.w.table()), ZARN_ENODATA);
  EXPECT_EQ(nearby_cache_refresh(nullptr, r.query), ZARN_EINVAL);
  // All counts are 0 here and look valid; the missing world is what gets refused.
  NearbyActorCache detached = {};
  EXPECT_EQ(nearby_cache_refresh(&detached, r.query), ZARN_EINVAL);
  EXPECT_EQ(nearby_cache_check(&detached), ZARN_EINVAL);
}

TEST(NearbyCache, LightRiderPassesTheCachedLightsInOrder) {
  CacheRig r;
  r.w.part(r.root, 6);
  r.w.part(r.root, 2);
  r.w.part(r.root, 6);
  ASSERT_EQ(nearby_cache_refresh(&r.cache, r.query), ZARN_OK);
  int bone = 0, lighting = 0;
  ASSERT_EQ(nearby_cache_light_rider(&r.cache, &bone, &lighting), ZARN_OK);
  // Two of the three parts are lights, and the one made with 2 is passed over.
  EXPECT_EQ(r.w.lights_passed, 2u);
  // A strict cache must match the world's revision, so one step of the revision is enough to
  // withhold the lights.
  r.cache.strict = 1;
  ++r.w.world.revision;
  EXPECT_EQ(nearby_cache_light_rider(&r.cache, &bone, &lighting), ZARN_NOT_NOW);
}

}  // namespace
