#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/chain_actor.h"
#include "host/common/status.h"
#include "tests/support/chain_rig.h"
#include "tests/support/step_digest.h"

namespace {

const uint32_t kChains = 6;
const uint32_t kSteps = 60;
const uint32_t kSaveAt = 25;

uint32_t variant_of(uint32_t j) { return j % 2 ? CHAIN_HANGING : CHAIN_ANCHORED; }
uint32_t count_of(uint32_t j) { return 3 + (j * 2) % 6; }

// The same objects in the same table slots in every world: each chain's nodes, then its
// own object. With spawn the chains are made over them.
std::vector<WorldObject*> build(ChainRig& r, bool spawn, bool* ok) {
  std::vector<WorldObject*> owns;
  for (uint32_t j = 0; j < kChains; ++j) {
    std::vector<WorldObject*> nodes;
    for (uint32_t i = 0; i < count_of(j); ++i)
      nodes.push_back(r.object_at(1000.0f * (float)j + 90.0f * (float)i, 13.0f * (float)i, 400.0f - 70.0f * (float)i));
    WorldObject* own = r.object_at(0, 0, 0);
    owns.push_back(own);
    if (!spawn) continue;
    ChainSpawnParams p = r.params(nodes, 6.0f + (float)j, 0.25f, 0.5f + 0.125f * (float)j);
    Actor* slot = nullptr;
    int created = 0;
    *ok = *ok && chain_spawn(&slot, &created, &r.rig.context, own, variant_of(j), &p) == ZARN_OK && created;
  }
  return owns;
}

// One step: a contact on every chain, the motion read at it, then the step; the digest of
// every node, impulse, curve and box and of each motion read.
uint64_t step(const std::vector<WorldObject*>& owns, uint32_t s, bool* ok) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t j = 0; j < kChains; ++j) {
    Actor* a = owns[j]->actor;
    ChainActor* ch = chain_of(a);
    if (!ch) {
      *ok = false;
      return 0;
    }
    ControllerContact c = {};
    c.segment = (int32_t)((s + j) % (ch->count - 1));
    c.parameter = (float)((s * 3 + j) % 8) * 0.125f;
    for (int k = 0; k < 3; ++k) c.point[k] = ch->nodes[c.segment].position[k] + 10.0f * (float)(k + 1);
    c.point[3] = 1.0f;
    const float impulse[4] = {(float)(s % 7) * 40.0f - 100.0f, 30.0f, (float)(j % 3) * -60.0f, 0.0f};
    *ok = *ok && chain_contact_apply(a, &c, impulse, s % 3 ? 1.0f : 1.5f) == ZARN_OK;
    *ok = *ok && chain_motion_get(a, &c) == ZARN_OK;
    *ok = *ok && chain_update(a, 1.0f / 60.0f) == ZARN_OK;
    h = fnv(h, c.velocity, 12);
    h = fnv(h, ch->nodes, sizeof(ChainNode) * ch->count);
    h = fnv(h, ch->impulses, 16 * ch->count);
    h = fnv(h, ch->curves, sizeof(ChainSegmentCurve) * (ch->count - 1));
    h = fnv(h, ch->bounds, sizeof ch->bounds);
  }
  return h;
}

// The run without a restore, and one written at kSaveAt and read into a fresh world that
// carries on: from there on every step's digest is the same.
TEST(ChainSession, ARestoredWorldContinuesWithTheSameDigests) {
  std::vector<uint64_t> live;
  {
    ChainRig r;
    bool ok = true;
    std::vector<WorldObject*> owns = build(r, true, &ok);
    for (uint32_t s = 0; s < kSteps && ok; ++s) live.push_back(step(owns, s, &ok));
    ASSERT_TRUE(ok);
  }
  MemoryStream saved;
  {
    ChainRig r;
    bool ok = true;
    std::vector<WorldObject*> owns = build(r, true, &ok);
    for (uint32_t s = 0; s < kSaveAt && ok; ++s) ASSERT_EQ(step(owns, s, &ok), live[s]) << s;
    for (WorldObject* o : owns) ASSERT_EQ(chain_replay_write(o->actor, &saved), ZARN_OK);
    ASSERT_TRUE(ok);
  }
  ChainRig fresh;
  bool ok = true;
  std::vector<WorldObject*> owns = build(fresh, false, &ok);
  for (uint32_t j = 0; j < kChains; ++j) {
    Actor* slot = nullptr;
    ASSERT_EQ(chain_replay_read(&slot, &fresh.rig.context, CHAIN_BUCKET, &saved), ZARN_OK) << j;
    EXPECT_EQ(owns[j]->actor, slot);
  }
  EXPECT_EQ(saved.read_at, saved.bytes.size());
  for (uint32_t s = kSaveAt; s < kSteps; ++s) {
    ASSERT_EQ(step(owns, s, &ok), live[s]) << "step " << s;
    ASSERT_TRUE(ok) << s;
  }
  EXPECT_NE(live[kSaveAt], live.back());
}

}  // namespace
