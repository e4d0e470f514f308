/*
 * Tests a job that animates waving meshes in a fixed set of slots, from parsing its parameters to
 * tearing the job down. Objects with equal built descriptions in the same world share one slot and
 * one mesh; an update moves the wind and the slot's vertices, and a draw blends the last two
 * vertex sets by the clock. Most tests build a fresh rig whose doubles can refuse a mesh, borrow,
 * draw or release, then check the return code and what the job still holds. Refused releases leave
 * the job in a pending state that blocks other calls until the same operation is retried or
 * cancelled. The last test fills the slots and compares two whole runs by digest.
 */
#include "game/actors/slot_job.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <utility>

#include "game/actors/generic_actor.h"
#include "host/common/status.h"
#include "tests/support/manual_clock.h"
#include "tests/support/slot_job_rig.h"

namespace {

// Sets only the base, leaving the other parameters at their defaults. The grid test that uses it
// reads the mesh straight after the add, with no update in between.
WaveParams still_params() {
  WaveParams p;
  p.base = 1.0f;
  return p;
}

// Searches only the first object_count entries of each slot, so a stale pointer left behind by a
// removal is not reported. UINT32_MAX means the object is in no slot.
uint32_t slot_of(const SlotJob* job, const WorldObject* o) {
  for (uint32_t i = 0; i < WAVE_SLOTS; ++i)
    for (uint64_t k = 0; k < job->slots[i].object_count; ++k)
      if (job->slots[i].objects[k] == o) return i;
  return UINT32_MAX;
}

TEST(WaveDescription, TakesTheParameterWordsAndDividesTheRatesByTheStepRate) {
  WaveParams p = wave_params_lively();
  // The flag words are reduced to 0 or 1: 7, -1 and 2 must all come out as 1. Without that, two
  // records that mean the same would differ in the byte comparison and take separate slots.
  p.attach_last = 7;
  p.pinned = -1;
  p.key = 2;
  p.scroll[1] = -0.6f;
  std::vector<uint8_t> b = p.bytes();
  WaveDescription d;
  ASSERT_EQ(wave_description_build(b.data(), b.size(), 60, &d), 0);
  EXPECT_EQ(d.attach_first, 1);
  EXPECT_EQ(d.attach_last, 1);
  EXPECT_EQ(d.first_row_pinned, 1);
  EXPECT_EQ(d.key_word, 1);
  for (int k = 0; k < 4; ++k) {
    // Rates are given per second and stored per step, so an update can add them without knowing
    // the step rate. Amplitudes and wave numbers are copied unscaled.
    EXPECT_EQ(d.speeds[k], p.speed[k] / 60.0f) << k;
    EXPECT_EQ(d.amplitudes[k], p.amplitude[k]) << k;
    EXPECT_EQ(d.numbers[k], p.number[k]) << k;
  }
  EXPECT_EQ(d.calm[0], 1.0f);
  EXPECT_EQ(d.full[2], -1.0f);
  EXPECT_EQ(d.base_response, 0.25f);
  EXPECT_EQ(d.scroll[0], 0.3f / 60.0f);
  EXPECT_EQ(d.scroll[1], -0.6f / 60.0f);
  // The key is compared byte for byte: two builds are identical, words 0 and 26 on ignored.
  b[0] ^= 0xFF;
  // Words are four bytes wide, so this changes the first byte of word 26, just past the part of
  // the record that is read.
  b[4 * 26] = 9;
  WaveDescription again;
  // Filling the target with a nonzero pattern first shows that the build writes every byte of the
  // description. A padding byte or field left unset would keep 0x77 and break the memcmp, and with
  // it the sharing of slots.
  memset((void*)&again, 0x77, sizeof again);
  ASSERT_EQ(wave_description_build(b.data(), b.size(), 60, &again), 0);
  EXPECT_EQ(memcmp(&d, &again, sizeof d), 0);
  // The step rate is a divisor, so zero and negative rates are refused before anything is scaled
  // by them.
  EXPECT_EQ(wave_description_build(b.data(), b.size(), 0, &again), ZARN_EINVAL);
  EXPECT_EQ(wave_description_build(b.data(), b.size(), -60, &again), ZARN_EINVAL);
  EXPECT_EQ(wave_description_build(nullptr, 224, 60, &again), ZARN_EINVAL);
  // Word 25 is the last one read: a record that ends before it is refused, one that ends
  // with it is enough.
  EXPECT_EQ(wave_description_build(b.data(), WAVE_PARAMETERS_READ - 1, 60, &again), ZARN_EINVAL);
  EXPECT_EQ(wave_description_build(b.data(), WAVE_PARAMETERS_READ, 60, &again), 0);
  EXPECT_EQ(memcmp(&d, &again, sizeof d), 0);
}

TEST(WaveEvaluate, SumsTheFirstWavesAcrossTheColumnsOnTheSineTable) {
  // The table holds 512 steps for a full turn plus another 128. A cosine can then be read a
  // quarter turn after the sine without wrapping the index: sine entry 384 pairs with entry 512.
  std::vector<float> sine(640);
  for (int i = 0; i < 640; ++i) sine[i] = (float)sin(2.0 * M_PI * i / 512.0);
  WaveSlot s = {};
  s.rows = 2;
  s.columns_less_one = 7.0f;
  s.rows_less_one = 1.0f;
  std::vector<float> grid(48, 0.0f);
  // The integer division gives z = 0 for vertices 0 to 7 and z = 10 for 8 to 15, so the z check
  // below can tell the two rows apart.
  for (int i = 0; i < 16; ++i) grid[3 * i + 2] = 10.0f * (i / 8);
  s.grid = grid.data();
  s.description.base_response = 1.0f;  // g = 1 whatever the wind
  s.description.amplitudes[0] = 1.0f;
  s.description.full[0] = 3.0f;
  s.description.calm[0] = 100.0f;  // no weight at g = 1
  // Room for 40 vertices, the five rows of eight columns of the larger mesh, although this slot
  // fills only 16.
  float out[40][3];
  // Wave number 0 and phase 0: every column at angle 0, so each adds cos 0 = 1 to the sum.
  wave_evaluate(&s, 0.0f, 2.0f, sine.data(), out);
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 8; ++k) {
      // x is the full-wind offset 3 plus amplitude times the sine, here 3 + 0. y accumulates along
      // the row: each column adds cos 0 = 1 scaled by the argument 2, so column 0 gives 2 and
      // column 7 gives 16. z passes through from the grid.
      EXPECT_EQ(out[j * 8 + k][0], 3.0f) << k;
      EXPECT_EQ(out[j * 8 + k][1], 2.0f * (k + 1)) << k;
      EXPECT_EQ(out[j * 8 + k][2], 10.0f * j) << k;
    }
  // A quarter phase turns the angle back by a quarter: sin -1, cos (entry 512) 0.
  s.phases[0] = 0.25f;
  wave_evaluate(&s, 0.0f, 2.0f, sine.data(), out);
  for (int k = 0; k < 8; ++k) {
    // The sine is now -1, so x is 3 - 1 = 2. The cosine terms are close to zero but add up across
    // the columns, hence the tolerance on y.
    EXPECT_EQ(out[k][0], 2.0f) << k;
    EXPECT_NEAR(out[k][1], 0.0f, 1e-5f) << k;
  }
}

// Progress is the time since the update measured in steps: 8 ms at 60 steps per second is 0.008 *
// 60 = 0.48, and 20 ms would be 1.2, capped at 1. A zero timestamp, a draw earlier than the update
// or a zero rate gives 1, which selects the current vertices rather than a blend.
TEST(ClockProgress, InterpolatesBetweenUpdatesAndFallsBackToOne) {
  struct Case {
    uint64_t update, draw;
    int32_t rate;
    float want;
  } cases[] = {
      {1000000000ull, 1008000000ull, 60, 0.48f},
      {1000000000ull, 1000000000ull, 60, 0.0f},
      {1000000000ull, 1020000000ull, 60, 1.0f},  // capped
      {1000000000ull, 1005000000ull, 90, 0.45f},
      {0, 1008000000ull, 60, 1.0f},
      {1000000000ull, 0, 60, 1.0f},
      {1008000000ull, 1000000000ull, 60, 1.0f},  // reversed
      {1000000000ull, 1008000000ull, 0, 1.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(clock_progress(c.update, c.draw, c.rate), c.want) << c.draw << " " << c.rate;
}

TEST(SlotJobCreate, InsertsIntoBucketTwoWithAlternatingParitiesAcrossJobs) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  ASSERT_NE(job, nullptr);
  auto& lists = rig.actors.world.neighbours.lists;
  ASSERT_EQ(lists[SLOT_JOB_BUCKET].size(), 1u);
  EXPECT_EQ(lists[SLOT_JOB_BUCKET][0], &job->node);
  for (uint32_t i = 0; i < WAVE_SLOTS; ++i) {
    // Parity decides on which frames a slot uploads its vertices, so alternating it spreads the
    // uploads over two frames.
    EXPECT_EQ(job->slots[i].parity, i & 1u) << i;
    EXPECT_EQ(job->slots[i].world_id, WAVE_WORLD_NONE);
  }
  EXPECT_EQ(job->wind_base, 0.5f);
  EXPECT_EQ(job->wind_delta, 0.25f);
  // A second job continues the toggle: 15 slots left it at 1.
  SlotJob* second = nullptr;
  // The target pointer already holds a job, so creation is refused instead of overwriting it and
  // losing that job.
  EXPECT_EQ(slot_job_create(&rig.gameplay->slot_job, rig.gameplay.get(), &rig.record, &rig.effects), ZARN_EINVAL);
  ASSERT_EQ(slot_job_create(&second, rig.gameplay.get(), &rig.record, &rig.effects), 0);
  EXPECT_EQ(second->slots[0].parity, 1u);
  EXPECT_EQ(second->slots[1].parity, 0u);
  EXPECT_EQ(slot_job_destroy(&second), 0);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(rig.gameplay->slot_job, job);  // another job's release leaves this link alone

  // When the node cannot be inserted, the list's own error comes back and the caller's pointer
  // stays null.
  rig.actors.world.neighbours.insert_error = ZARN_ENOTSUP;
  EXPECT_EQ(slot_job_create(&second, rig.gameplay.get(), &rig.record, &rig.effects), ZARN_ENOTSUP);
  EXPECT_EQ(second, nullptr);
  rig.gameplay->initialised = 0;
  // The insert error is cleared first, so the refusal below can only come from the uninitialised
  // gameplay context.
  rig.actors.world.neighbours.insert_error = 0;
  EXPECT_EQ(slot_job_create(&second, rig.gameplay.get(), &rig.record, &rig.effects), ZARN_EINVAL);
}

// An object joins a slot whose description and world both match, and otherwise takes a free one.
// The out flag tells whether it is animated, and the job holds one borrow on each object it has
// accepted.
TEST(SlotJobAdd, SharesSlotsByDescriptionAndWorldAndRefusesTheSixtyFirst) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WorldObject* a = rig.object();
  WorldObject* b = rig.object();
  WorldObject* c = rig.object();
  int out = 0;
  uint64_t borrows = a->borrows;
  ASSERT_EQ(rig.add(a, wave_params_lively(), &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(a->borrows, borrows + 1);
  ASSERT_EQ(rig.add(b, wave_params_lively(), &out), 0);
  // The new description differs from b's, yet b is refused: an object can be in one slot at a
  // time. The refusal also resets the out flag to 0.
  EXPECT_EQ(rig.add(b, wave_params_lively(2.0f), &out), ZARN_EINVAL);  // already in a slot
  EXPECT_EQ(out, 0);
  ASSERT_EQ(rig.add(c, wave_params_lively(1.0f), &out), 0);
  EXPECT_EQ(slot_of(job, a), 0u);
  EXPECT_EQ(slot_of(job, b), 0u);
  EXPECT_EQ(slot_of(job, c), 1u);
  EXPECT_EQ(rig.mesh.live_meshes(), 2u);
  // The same description in another world gets a slot of its own.
  SlotJobObject other = rig.ref(rig.object());
  other.world_id = 7;
  std::vector<uint8_t> bytes = wave_params_lively().bytes();
  // One byte short of the words that are read is enough to refuse the record, and the flag is
  // cleared. The next call passes the same object with the full record and succeeds, so the
  // refusal left nothing behind.
  EXPECT_EQ(slot_job_object_add(job, &other, bytes.data(), WAVE_PARAMETERS_READ - 1, &out), ZARN_EINVAL);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(slot_job_object_add(job, &other, bytes.data(), bytes.size(), &out), 0);
  EXPECT_EQ(slot_of(job, other.object), 2u);

  // Starts at 2 because a and b are already in slot 0, which brings it to exactly 60 objects.
  for (uint32_t i = 2; i < WAVE_SLOT_OBJECTS; ++i) ASSERT_EQ(rig.add(rig.object(), wave_params_lively(), &out), 0);
  EXPECT_EQ(job->slots[0].object_count, 60u);
  WorldObject* extra = rig.object();
  uint64_t extra_borrows = extra->borrows;
  out = 5;
  // A full matching slot refuses the object even though other slots are still free; no second slot
  // is opened for the same description and world. The flag goes from 5 to 0 and no borrow is
  // taken.
  EXPECT_EQ(rig.add(extra, wave_params_lively(), &out), ZARN_ENOSPC);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(extra->borrows, extra_borrows);
}

// Running out of slots is not an error, unlike running out of room in a matching slot: the call
// returns 0 with the flag at 0 and takes no borrow. A caller must therefore read the flag, not
// just the return code, to know whether the object is animated.
TEST(SlotJobAdd, WithNoMatchAndNoFreeSlotTheObjectStaysUnanimated) {
  SlotJobRig rig;
  int out = 0;
  for (uint32_t i = 0; i < WAVE_SLOTS; ++i) ASSERT_EQ(rig.add(rig.object(), wave_params_lively((float)i), &out), 0);
  WorldObject* o = rig.object();
  uint64_t borrows = o->borrows;
  out = 1;
  EXPECT_EQ(rig.add(o, wave_params_lively(99.0f), &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(o->borrows, borrows);
  EXPECT_EQ(slot_of(rig.job(), o), UINT32_MAX);
  EXPECT_EQ(rig.job()->pending_slot, -1);
}

TEST(SlotJobMesh, TheGridBlendsTheQuadCornersAndTheUploadCarriesColoursAndUvs) {
  SlotJobRig rig;
  WorldObject* o = rig.object(70.0f, 40.0f);
  // One corner each of red, green, blue and grey, so every channel check below depends on a
  // particular corner and a swap of corners or channels would show.
  rig.models.back()->colours = {0x80FF0000u, 0x8000FF00u, 0x800000FFu, 0x80808080u};
  rig.models.back()->seal();
  ASSERT_EQ(rig.add(o, still_params()), 0);
  const WaveSlot& s = rig.job()->slots[0];
  EXPECT_EQ(s.rows, 2u);
  ASSERT_EQ(rig.mesh.meshes.size(), 1u);
  const DoubleMesh& m = *rig.mesh.meshes[0];
  EXPECT_EQ(m.columns, 8u);
  EXPECT_EQ(m.rows, 2u);
  // 2 rows of 8 vertices are 16, times 3 position floats, 4 colour floats and 2 texture
  // coordinates: 48, 64 and 32.
  ASSERT_EQ(m.positions.size(), 48u);
  ASSERT_EQ(m.colours.size(), 64u);
  ASSERT_EQ(m.uvs.size(), 32u);
  // Row 0 runs from corner 0 to corner 1, row 1 from corner 2 to corner 3.
  for (uint32_t k = 0; k < 8; ++k) {
    // The width of 70 is split over the 7 gaps between 8 columns, so the columns stand 10 apart.
    EXPECT_FLOAT_EQ(m.positions[3 * k], 10.0f * k) << k;
    EXPECT_FLOAT_EQ(m.positions[3 * (8 + k) + 1], 40.0f) << k;
    EXPECT_FLOAT_EQ(m.uvs[2 * k], k / 7.0f) << k;
    EXPECT_EQ(m.colours[4 * k], 1.0f);  // the alpha channel is always full
    // A channel byte of 0x80 maps to 1.0, so 0xFF gives 255 / 128, a little under 2. Red fades
    // from that at corner 0 to nothing at corner 1.
    EXPECT_FLOAT_EQ(m.colours[4 * k + 1], 255.0f / 128 * (1 - k / 7.0f)) << k;
    // Blue in row 1 runs from 255 / 128 at corner 2 to the grey corner 3, whose byte 0x80 is 1.0.
    EXPECT_FLOAT_EQ(m.colours[4 * (8 + k) + 3], 255.0f / 128 * (1 - k / 7.0f) + 1.0f * k / 7.0f) << k;
  }
  // Both vertex sets start out equal, so a draw before the first update has the same shape at any
  // blend.
  EXPECT_EQ(memcmp(s.previous, s.current, 48 * 4), 0);
  EXPECT_EQ(s.vertex_count, 16u);
}

// The row count depends on amplitudes 2 and 3. Both below 0.01 give two rows, and the comparison
// is signed, so -3 counts as small. A value of 0.01 gives five rows, and so does NaN, for which
// the small-amplitude comparison is false.
TEST(SlotJobMesh, SmallSecondaryWavesGiveTwoRowsThatTheyNeverMove) {
  SlotJobRig rig;
  WaveParams quiet = wave_params_lively();
  quiet.amplitude[2] = 0.009f;
  quiet.amplitude[3] = -3.0f;
  WaveParams none = quiet;
  none.amplitude[2] = none.amplitude[3] = 0.0f;
  none.key = 1;  // same wave otherwise, its own slot
  WaveParams big = quiet;
  big.amplitude[3] = 0.01f;
  WaveParams unordered = quiet;
  unordered.amplitude[2] = NAN;
  WorldObject* a = rig.object();
  WorldObject* b = rig.object();
  ASSERT_EQ(rig.add(a, quiet), 0);
  ASSERT_EQ(rig.add(b, none), 0);
  ASSERT_EQ(rig.add(rig.object(), big), 0);
  ASSERT_EQ(rig.add(rig.object(), unordered), 0);
  SlotJob* job = rig.job();
  EXPECT_EQ(job->slots[0].rows, 2u);
  EXPECT_EQ(job->slots[1].rows, 2u);
  EXPECT_EQ(job->slots[2].rows, 5u);
  EXPECT_EQ(job->slots[3].rows, 5u);
  EXPECT_EQ(rig.mesh.meshes[2]->rows, 5u);
  // Same phases for both, then the secondary waves must make no difference.
  memcpy(job->slots[1].phases, job->slots[0].phases, sizeof job->slots[0].phases);
  for (int f = 0; f < 50; ++f) {
    ASSERT_EQ(slot_job_update(job), 0);
    rig.tick();
    // Slot 0 has secondary amplitudes of 0.009 and -3 and slot 1 has zeros, yet their 16 vertices
    // of 12 bytes must agree bit for bit. That holds only if a two-row mesh leaves the secondary
    // waves out altogether.
    ASSERT_EQ(memcmp(job->slots[0].current, job->slots[1].current, 16 * 12), 0) << f;
  }
}

TEST(SlotJobMesh, AttachedEdgesAndAPinnedFirstRowStayAtTheirBase) {
  struct Case {
    const char* name;
    int32_t first, last, pinned;
    bool column0_fixed, column7_fixed;
    uint32_t rows;
  } cases[] = {{"free", 0, 0, 0, false, false, 5},
               {"first column", 1, 0, 0, true, false, 5},
               {"last column", 0, 1, 0, false, true, 5},
               // The secondary waves keep moving the last column of a mesh held at both.
               {"both columns", 1, 1, 0, true, true, 2},
               {"pinned row", 0, 0, 1, false, false, 5}};
  for (const Case& c : cases) {
    SlotJobRig rig;
    WaveParams p = wave_params_lively();
    p.attach_first = c.first, p.attach_last = c.last, p.pinned = c.pinned;
    // Zeroing both secondary amplitudes drops the mesh to two rows, which takes away the waves
    // that would still move the last column.
    if (c.rows == 2) p.amplitude[2] = p.amplitude[3] = 0.0f;
    ASSERT_EQ(rig.add(rig.object(), p), 0) << c.name;
    for (int f = 0; f < 7; ++f) ASSERT_EQ(slot_job_update(rig.job()), 0);
    const WaveSlot& s = rig.job()->slots[0];
    ASSERT_EQ(s.rows, c.rows);
    // Compares bits rather than using a tolerance: a held vertex has to be the grid position
    // itself, not a sum that happens to land near it.
    auto at_base = [&](uint32_t j, uint32_t k) {
      uint32_t i = j * 8 + k;
      return memcmp(s.current[i], &s.grid[3 * i], 12) == 0;
    };
    for (uint32_t j = 0; j < c.rows; ++j) {
      bool pinned_row = c.pinned && j == 0;
      EXPECT_EQ(at_base(j, 0), c.column0_fixed || pinned_row) << c.name << " row " << j;
      EXPECT_EQ(at_base(j, 7), c.column7_fixed || pinned_row) << c.name << " row " << j;
      // Column 3 is the control. No edge attachment holds it, so it must have moved in every row
      // except a pinned one, which proves that the seven updates did something.
      EXPECT_EQ(at_base(j, 3), pinned_row) << c.name << " row " << j;
    }
  }
}

// A mesh that cannot be created or filled undoes the whole add: no borrow, no live mesh, no
// pending state and a slot marked free. The update afterwards shows the job is not blocked, and
// the single refusal is spent, so the retry takes slot 0 again.
TEST(SlotJobMesh, ARefusedMeshLeavesTheSlotFreeWithNothingHeld) {
  struct Case {
    const char* name;
    // A pointer to member lets the same loop body arm a different refusal counter for each case.
    uint32_t MeshDouble::*refusal;
    int want;
  } cases[] = {{"create", &MeshDouble::refuse_create, ZARN_EIO}, {"fill", &MeshDouble::refuse_fill, ZARN_EIO}};
  for (const Case& c : cases) {
    SlotJobRig rig;
    WorldObject* o = rig.object();
    uint64_t borrows = o->borrows;
    rig.mesh.*c.refusal = 1;
    int out = 3;
    EXPECT_EQ(rig.add(o, wave_params_lively(), &out), c.want) << c.name;
    EXPECT_EQ(out, 0);
    EXPECT_EQ(o->borrows, borrows);
    EXPECT_EQ(rig.mesh.live_meshes(), 0u) << c.name;
    EXPECT_EQ(rig.job()->pending_slot, -1);
    EXPECT_EQ(rig.job()->slots[0].grid, nullptr);
    EXPECT_EQ(rig.job()->slots[0].world_id, WAVE_WORLD_NONE);
    EXPECT_EQ(slot_job_update(rig.job()), 0) << c.name;
    ASSERT_EQ(rig.add(o, wave_params_lively(), &out), 0);
    EXPECT_EQ(slot_of(rig.job(), o), 0u);
  }
  SlotJobRig rig;
  WorldObject* o = rig.object();
  // With no geometry part to take a quad from, the add fails with a range error and the slot stays
  // free.
  rig.models.back()->geometry.part_count = 0;
  EXPECT_EQ(rig.add(o, wave_params_lively()), ZARN_ERANGE);
  EXPECT_EQ(rig.job()->slots[0].world_id, WAVE_WORLD_NONE);
}

// The mesh is built before the borrow is taken. When the borrow fails and the mesh cannot be
// released either, the slot can be neither used nor freed, so the job records it as pending and
// answers adds, updates and draws with busy until the cancel succeeds.
TEST(SlotJobAdd, ARefusedBorrowWithAHeldMeshStaysPendingUntilCancelled) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WorldObject* o = rig.object();
  WorldObject* other = rig.object();
  o->borrows = UINT64_MAX;  // the borrow is refused
  rig.mesh.refuse_release = 3;
  EXPECT_EQ(rig.add(o, wave_params_lively()), ZARN_EBUSY);
  EXPECT_EQ(job->pending_slot, 0);
  EXPECT_EQ(rig.add(other, wave_params_lively()), ZARN_EBUSY);
  EXPECT_EQ(slot_job_update(job), ZARN_EBUSY);
  SlotJobDrawRequest r = rig.request();
  EXPECT_EQ(slot_job_draw(job, &r), ZARN_EBUSY);
  // Only the object whose add was interrupted may cancel it; any other object gets busy and the
  // pending slot is kept.
  EXPECT_EQ(slot_job_pending_cancel(job, other), ZARN_EBUSY);
  EXPECT_EQ(slot_job_pending_cancel(job, o), ZARN_EBUSY);  // the mesh is still held
  rig.mesh.refuse_release = 0;
  EXPECT_EQ(slot_job_pending_cancel(job, o), 0);
  EXPECT_EQ(job->pending_slot, -1);
  EXPECT_EQ(rig.mesh.live_meshes(), 0u);
  // Cancelling with nothing pending succeeds, so a caller may repeat the call without checking the
  // state first.
  EXPECT_EQ(slot_job_pending_cancel(job, o), 0);
  o->borrows = 0;
  ASSERT_EQ(rig.add(other, wave_params_lively()), 0);
  EXPECT_EQ(slot_of(job, other), 0u);
}

TEST(SlotJobRemove, SwapsInTheLastAndFreesAnEmptiedSlotOnceItsMeshIsReleased) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WorldObject* a = rig.object();
  WorldObject* b = rig.object();
  WorldObject* c = rig.object();
  for (WorldObject* o : {a, b, c}) ASSERT_EQ(rig.add(o, wave_params_lively()), 0);
  uint64_t borrows = a->borrows;
  int out = 0;
  ASSERT_EQ(rig.remove(a, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(a->borrows, borrows - 1);
  // Removing a from a, b, c moves the last entry into its place and leaves c, b. Nothing may rely
  // on the order of objects in a slot, or keep an index across a removal.
  EXPECT_EQ(job->slots[0].objects[0], c);
  EXPECT_EQ(job->slots[0].object_count, 2u);
  ASSERT_EQ(rig.remove(a, &out), 0);
  EXPECT_EQ(out, 0);  // not there any more
  ASSERT_EQ(rig.remove(b, &out), 0);
  // Two refusals: the first is used by the removal of c below and the second by its first retry.
  // The calls for a in between return busy without attempting the release, or the count would run
  // out early.
  rig.mesh.refuse_release = 2;
  EXPECT_EQ(rig.remove(c, &out), ZARN_EBUSY);
  EXPECT_EQ(job->release_slot, 0);
  EXPECT_EQ(job->slots[0].active, 0u);
  // The release blocks the others until the object that started it comes back.
  EXPECT_EQ(rig.add(a, wave_params_lively()), ZARN_EBUSY);
  EXPECT_EQ(slot_job_update(job), ZARN_EBUSY);
  EXPECT_EQ(rig.remove(a, &out), ZARN_EBUSY);
  EXPECT_EQ(rig.remove(c, &out), ZARN_EBUSY);  // still refused
  ASSERT_EQ(rig.remove(c, &out), 0);
  // The flag reports the removal on the call that completes it, not on those that returned busy.
  EXPECT_EQ(out, 1);
  EXPECT_EQ(job->release_slot, -1);
  EXPECT_EQ(rig.mesh.live_meshes(), 0u);
  // The slot is free again for a new description.
  ASSERT_EQ(rig.add(a, wave_params_lively(3.0f), &out), 0);
  EXPECT_EQ(slot_of(job, a), 0u);
  // A job that is restoring refuses removals too. The field is cleared again before the rig tears
  // the job down.
  job->restoring = 1;
  EXPECT_EQ(rig.remove(a, &out), ZARN_EBUSY);
  job->restoring = 0;
}

// The wind runs along a line from wind_base to wind_base + wind_delta while the phase goes from 0
// to 1. At a wrap the old end becomes the new base and a new delta is drawn, so the wind does not
// jump: base 0.5 with delta 0.25 gives 0.625 at phase 0.5, and the next base is 0.75.
TEST(SlotJobWind, StaysWithinItsBoundsAtWholePhasesAndMovesLinearlyBetween) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  GameModule* m = rig.module();
  m->waves.wind_minimum = 0.2f;
  m->waves.wind_maximum = 0.8f;
  m->waves.course_wind_class[3] = 2;
  float last_base = job->wind_base, last_delta = job->wind_delta, last_phase = job->wind_phase;
  uint32_t wraps = 0;
  for (int step = 0; step < 60 * 40; ++step) {
    ASSERT_EQ(slot_job_wind_step(job), 0);
    // The phase only falls when it wraps, so a drop from the previous step marks the start of a
    // new stretch.
    if (job->wind_phase < last_phase) {
      ++wraps;
      EXPECT_EQ(job->wind_base, last_base + last_delta);
      float end = job->wind_base + job->wind_delta;
      EXPECT_GE(end, 0.2f - 1e-6f);
      EXPECT_LE(end, 0.8f + 1e-6f);
      // Course class 2 limits a single change to 0.45, while the bounds on the end point may cut
      // it shorter.
      EXPECT_LE(fabsf(job->wind_delta), 0.45f + 1e-6f);
    }
    EXPECT_NEAR(job->wind, job->wind_base + job->wind_delta * job->wind_phase, 1e-6f);
    EXPECT_GE(job->wind_phase, 0.0f);
    EXPECT_LT(job->wind_phase, 1.0f);
    last_base = job->wind_base;
    last_delta = job->wind_delta;
    last_phase = job->wind_phase;
  }
  // Over 2400 steps this asks for a wrap at least about every 61 steps, leaving room for rounding
  // in the accumulated phase.
  EXPECT_GE(wraps, 39u);
  EXPECT_EQ(job->step_rate, 60);
}

TEST(SlotJobWind, DrawsItsChangesBothWaysWithinTheCourseClassAmplitude) {
  for (uint8_t klass : {0, 1, 9}) {
    SlotJobRig rig;
    SlotJob* job = rig.job();
    rig.module()->waves.course_wind_class[3] = klass;
    float a = klass == 1 ? 0.3f : 0.15f;  // an unknown class moves like class 0
    float last_phase = job->wind_phase, widest = 0.0f;
    uint32_t down = 0, up = 0;
    for (int step = 0; step < 60 * 200; ++step) {
      ASSERT_EQ(slot_job_wind_step(job), 0);
      if (job->wind_phase < last_phase) {
        float d = job->wind_delta;
        // A change that ends exactly on 0 or 1 was probably cut short at the bound, so it says
        // nothing about the range the change was drawn from and is left out of the amplitude
        // checks.
        bool clamped = job->wind_base + d == 0.0f || job->wind_base + d == 1.0f;
        if (!clamped) {
          // The range is half open: -a can be drawn but a cannot.
          EXPECT_LT(d, a) << (int)klass;
          EXPECT_GE(d, -a) << (int)klass;
          widest = fmaxf(widest, fabsf(d));
        }
        down += d < 0.0f;
        up += d > 0.0f;
      }
      last_phase = job->wind_phase;
    }
    EXPECT_GT(down, 20u) << (int)klass;
    EXPECT_GT(up, 20u) << (int)klass;
    // The widest change must come near the limit, more than 0.12 for a = 0.15 or 0.24 for a = 0.3,
    // so a draw from too narrow a range fails even though it stays within bounds.
    EXPECT_GT(widest, a * 0.8f) << (int)klass;
  }
}

// Course, rate and course data are checked before anything is advanced. A refused update therefore
// leaves the wind, its phase, the wave phases and the stored step rate as they were, and a later
// valid update carries on from there.
TEST(SlotJobWind, RefusesBadCoursesAndRatesLeavingWindAndPhasesAlone) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WorldObject* o = rig.object();
  ASSERT_EQ(rig.add(o, wave_params_lively()), 0);
  ASSERT_EQ(slot_job_update(job), 0);
  float wind = job->wind, phase = job->wind_phase, wave = job->slots[0].phases[0];
  struct Case {
    const char* name;
    int32_t course, rate, data_error;
    int want;
  } cases[] = {{"course 23", 23, 60, 0, ZARN_ERANGE},
               {"course -1", -1, 60, 0, ZARN_ERANGE},
               {"rate 0", 3, 0, 0, ZARN_EINVAL},
               {"rate -5", 3, -5, 0, ZARN_EINVAL},
               {"course data", 3, 60, ZARN_ENODATA, ZARN_ENODATA}};
  for (const Case& c : cases) {
    rig.module()->course_id = c.course;
    rig.actors.world.loop->step_rate = c.rate;
    rig.mesh.course_error = c.data_error;
    EXPECT_EQ(slot_job_update(job), c.want) << c.name;
    EXPECT_EQ(job->wind, wind) << c.name;
    EXPECT_EQ(job->wind_phase, phase) << c.name;
    EXPECT_EQ(job->slots[0].phases[0], wave) << c.name;
    EXPECT_EQ(job->step_rate, 60) << c.name;
  }
  // 22 is the last valid course, the counterpart of the refused 23.
  rig.module()->course_id = 22;
  rig.actors.world.loop->step_rate = 60;
  rig.mesh.course_error = 0;
  EXPECT_EQ(slot_job_update(job), 0);
  job->closing = 1;
  EXPECT_EQ(slot_job_wind_step(job), ZARN_EBUSY);
  job->closing = 0;
}

TEST(SlotJobUpdate, UploadsOnItsParityAndScrollsTheTexture) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WaveParams p = wave_params_lively();
  p.scroll[0] = 30.0f;  // half a turn per step
  ASSERT_EQ(rig.add(rig.object(), p), 0);
  WaveParams slow = wave_params_lively(1.0f);
  slow.scroll[0] = 0.06f;  // 0.001 per step
  ASSERT_EQ(rig.add(rig.object(), slow), 0);
  DoubleMesh& even = *rig.mesh.meshes[0];
  DoubleMesh& odd = *rig.mesh.meshes[1];
  std::vector<uint32_t> even_updates, odd_updates;
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(slot_job_update(job), 0);
    even_updates.push_back(even.updates);
    odd_updates.push_back(odd.updates);
    rig.tick();
  }
  // Six frames from an even start: the slot of parity 0 uploads on frames 0, 2 and 4, the one of
  // parity 1 on frames 1, 3 and 5. The vertices are still computed on every frame.
  EXPECT_EQ(even_updates, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(odd_updates, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3}));
  // The last upload was on frame 4, and frame 5 then moved those vertices to previous. 120 floats
  // are 40 vertices of three.
  EXPECT_EQ(0, memcmp(even.positions.data(), job->slots[0].previous, 120 * 4));  // uploaded a frame ago
  EXPECT_EQ(job->slots[0].offsets[0], 0.0f);  // 6 half turns, wrapped
  EXPECT_EQ(job->slots[1].offsets[0], 0.0f);  // both speeds at most 0.001: no scroll
  // The animation switch stops all of it and the update time with it.
  rig.module()->waves.animate = 0;
  float before[40][3];
  memcpy(before, job->slots[0].current, sizeof before);
  ASSERT_EQ(slot_job_update(job), 0);
  // A zero update time makes the clock progress fall back to 1, so while the animation is off a
  // draw shows the frozen current vertices instead of blending.
  EXPECT_EQ(job->update_time, 0u);
  EXPECT_EQ(memcmp(before, job->slots[0].current, sizeof before), 0);
  // A slot whose rows went bad is refused.
  rig.module()->waves.animate = 1;
  job->slots[1].rows = 3;
  EXPECT_EQ(slot_job_update(job), ZARN_EINVAL);
  job->slots[1].rows = 2;
  rig.mesh.refuse_update = 1;
  EXPECT_EQ(slot_job_update(job), ZARN_EIO);
}

TEST(SlotJobDraw, InterpolatesByTheClockBetweenUpdates) {
  ManualClock clock;
  // The scope puts the manual clock in force before the job exists. Both are declared ahead of the
  // rig, so they are destroyed after it and the rig's teardown still runs with the clock in place.
  ManualClockScope scope(&clock);
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WorldObject* o = rig.object();
  ASSERT_EQ(rig.add(o, wave_params_lively()), 0);
  ASSERT_EQ(slot_job_update(job), 0);
  ASSERT_EQ(slot_job_update(job), 0);
  uint64_t at = clock.now();
  EXPECT_EQ(job->update_time, at);
  // 8 ms after the update at 60 steps per second puts the draw at 0.48 of the way from the
  // previous to the current vertices.
  SlotJobDrawRequest r = rig.request(at + 8000000);
  ASSERT_EQ(slot_job_draw(job, &r), 0);
  ASSERT_EQ(rig.mesh.draws.size(), 1u);
  const MeshDrawRecord& d = rig.mesh.draws[0];
  const WaveSlot& s = job->slots[0];
  ASSERT_EQ(s.vertex_count, 40u);
  ASSERT_EQ(d.positions.size(), 120u);
  bool moved = false;
  for (int i = 0; i < 40; ++i)
    for (int a = 0; a < 3; ++a) {
      float want = s.previous[i][a] + (s.current[i][a] - s.previous[i][a]) * 0.48f;
      EXPECT_FLOAT_EQ(d.positions[3 * i + a], want);
      moved |= s.previous[i][a] != s.current[i][a];
    }
  // Guards against an empty check: if previous and current were equal, any blend factor would pass
  // the loop above.
  EXPECT_TRUE(moved);
  EXPECT_EQ(d.texture, &rig.mesh.texture);
  EXPECT_EQ(memcmp(d.transform, o->lit.transform, 64), 0);
  EXPECT_EQ(d.offsets[0], s.offsets[0]);
  EXPECT_EQ(rig.actors.script.blends, (std::vector<int32_t>{5}));
  // The draw has to pop whatever it pushed on the matrix stack, or later draws would inherit its
  // transform.
  EXPECT_EQ(rig.actors.script.stack_depth, 0u);
  // A late draw shows the current vertices.
  r.draw_time = at + 30000000;
  ASSERT_EQ(slot_job_draw(job, &r), 0);
  EXPECT_EQ(memcmp(rig.mesh.draws[1].positions.data(), s.current, 120 * 4), 0);
}

// Hidden objects and a switched-off draw are successes with nothing drawn, while real failures
// return their own code. A sticky script error wins over the error of the draw itself: the same
// refusal gives 42 instead of ZARN_EIO.
TEST(SlotJobDraw, SkipsHiddenObjectsAndReportsEachFailure) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  ASSERT_EQ(rig.add(rig.object(), wave_params_lively()), 0);
  ASSERT_EQ(rig.add(rig.object(), wave_params_lively()), 0);
  SlotJobDrawRequest r = rig.request();
  ScriptHostDouble& host = rig.actors.script;
  struct Case {
    const char* name;
    std::function<void()> set;
    int want;
    size_t draws;
  } cases[] = {
      {"both", [] {}, 0, 2},
      {"section hidden", [&] { host.section_shown = 0; }, 0, 0},
      {"out of view", [&] { host.in_view = 0; }, 0, 0},
      {"switch off", [&] { rig.module()->waves.draw = 0; }, 0, 0},
      {"stack full", [&] { host.stack_max = 0; }, ZARN_EBUSY, 0},
      {"model not loaded", [&] { rig.mesh.texture_error = ZARN_ENODATA; }, ZARN_ENODATA, 0},
      {"shared mesh not ready", [&] { rig.mesh.texture_error = ZARN_EBUSY; }, ZARN_EBUSY, 0},
      {"draw refused", [&] { rig.mesh.refuse_draw = 1; }, ZARN_EIO, 0},
      {"draw refused, sticky", [&] { rig.mesh.refuse_draw = 1, host.sticky = 42; }, 42, 0},
      {"another draw context", [&] { r.draw_context = &rig.effects; }, ZARN_ENODATA, 0},
      {"too many vertices", [&] { job->slots[0].vertex_count = 41; }, ZARN_ERANGE, 0},
  };
  for (const Case& c : cases) {
    rig.mesh.draws.clear();
    c.set();
    EXPECT_EQ(slot_job_draw(job, &r), c.want) << c.name;
    EXPECT_EQ(rig.mesh.draws.size(), c.draws) << c.name;
    // Checked for every case, since a failure after the push must still pop the stack.
    EXPECT_EQ(host.stack_depth, 0u) << c.name;
    host.section_shown = host.in_view = 1;
    host.stack_max = 8;
    host.sticky = 0;
    rig.mesh.texture_error = 0;
    rig.mesh.refuse_draw = 0;
    rig.module()->waves.draw = 1;
    // The request is rebuilt and the vertex count restored after each case, so no case sees the
    // changes of the one before.
    r = rig.request();
    job->slots[0].vertex_count = 40;
  }
}

TEST(SlotJobDraw, AnObjectOfASlotWithoutMeshIsDrawnAsAWorldObject) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  ASSERT_EQ(rig.add(rig.object(), wave_params_lively()), 0);
  // The slot's pointer is set aside and put back at the end, so the teardown can still release the
  // mesh.
  void* mesh = job->slots[0].mesh;
  job->slots[0].mesh = nullptr;
  SlotJobDrawRequest r = rig.request();
  ASSERT_EQ(slot_job_draw(job, &r), 0);
  EXPECT_EQ(rig.actors.world.neighbours.draws, 1u);
  EXPECT_TRUE(rig.mesh.draws.empty());
  rig.actors.world.neighbours.draw_ok = false;
  EXPECT_EQ(slot_job_draw(job, &r), ZARN_EIO);
  job->slots[0].mesh = mesh;
}

// The progress value is the slot to continue from and belongs to the caller. A held mesh stops the
// clear at that slot with busy, and a later call with the same variable goes on from there without
// touching the slots already done.
TEST(SlotJobClear, ResumesAtASlotWhoseMeshIsHeldAndLeavesEverySlotReusable) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  std::vector<WorldObject*> objects;
  for (int i = 0; i < 4; ++i) {
    objects.push_back(rig.object());
    ASSERT_EQ(rig.add(objects.back(), wave_params_lively((float)i)), 0);
  }
  std::vector<uint64_t> borrows;
  for (WorldObject* o : objects) borrows.push_back(o->borrows);
  uint32_t progress = 0;
  int out = 1;
  rig.mesh.held = job->slots[2].mesh;
  EXPECT_EQ(slot_job_clear(job, &progress, &out), ZARN_EBUSY);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(progress, 2u);
  EXPECT_EQ(objects[0]->borrows, borrows[0] - 1);
  // The borrow of the object in the stuck slot has not been given back yet, so a repeated call
  // cannot return it twice.
  EXPECT_EQ(objects[2]->borrows, borrows[2]);
  EXPECT_EQ(rig.mesh.live_meshes(), 2u);
  EXPECT_EQ(slot_job_clear(job, &progress, &out), ZARN_EBUSY);
  rig.mesh.held = nullptr;
  ASSERT_EQ(slot_job_clear(job, &progress, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(progress, WAVE_SLOTS);
  // One borrow each after three calls shows that resuming neither skipped an object nor released
  // one again.
  for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(objects[i]->borrows, borrows[i] - 1) << i;
  EXPECT_EQ(rig.mesh.live_meshes(), 0u);
  for (uint32_t i = 0; i < WAVE_SLOTS; ++i) {
    int joined = 0;
    ASSERT_EQ(rig.add(rig.object(), wave_params_lively(20.0f + i), &joined), 0);
    EXPECT_EQ(joined, 1) << i;
  }
  // The finished value 15 is the largest progress in range, so 16 is refused.
  progress = 16;
  EXPECT_EQ(slot_job_clear(job, &progress, &out), ZARN_EINVAL);
  progress = 0;
  job->restoring = 1;
  EXPECT_EQ(slot_job_clear(job, &progress, &out), ZARN_EBUSY);
  job->restoring = 0;
}

// A removal interrupted by its mesh leaves a release pending. Clearing that slot completes the
// work, so it must reset release_slot as well; otherwise updates would stay busy waiting for a
// release that has already happened.
TEST(SlotJobClear, DropsThePendingReleaseOfAClearedSlot) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WorldObject* o = rig.object();
  ASSERT_EQ(rig.add(o, wave_params_lively()), 0);
  rig.mesh.refuse_release = 1;
  EXPECT_EQ(rig.remove(o), ZARN_EBUSY);
  uint32_t progress = 0;
  int out = 0;
  ASSERT_EQ(slot_job_clear(job, &progress, &out), 0);
  EXPECT_EQ(job->release_slot, -1);
  EXPECT_EQ(slot_job_update(job), 0);
  EXPECT_EQ(rig.mesh.live_meshes(), 0u);
}

// Joined members and a running restore hold off the release, and so does a mesh in use. Once a
// destroy has begun, closing stays set even if it returns busy: adds and new members are refused,
// and the caller repeats the destroy until it succeeds.
TEST(SlotJobRelease, WaitsForMembersPendingWorkAndHeldMeshes) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WorldObject* o = rig.object();
  ASSERT_EQ(rig.add(o, wave_params_lively()), 0);
  uint64_t borrows = o->borrows;
  int done = 1;
  ASSERT_EQ(slot_job_member_join(job), 0);
  EXPECT_EQ(slot_job_release(job, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(slot_job_member_leave(job), 0);
  // A leave without a matching join is refused, which keeps the unsigned member count from
  // wrapping below zero.
  EXPECT_EQ(slot_job_member_leave(job), ZARN_EINVAL);
  job->restoring = 1;
  EXPECT_EQ(slot_job_release(job, &done), ZARN_EBUSY);
  job->restoring = 0;
  rig.mesh.held = job->slots[0].mesh;
  EXPECT_EQ(slot_job_destroy(&rig.gameplay->slot_job), ZARN_EBUSY);
  EXPECT_EQ(job->closing, 1u);
  EXPECT_EQ(rig.add(rig.object(), wave_params_lively()), ZARN_EINVAL);  // closing
  EXPECT_EQ(slot_job_member_join(job), ZARN_ENODATA);
  rig.mesh.held = nullptr;
  ASSERT_EQ(slot_job_destroy(&rig.gameplay->slot_job), 0);
  EXPECT_EQ(rig.gameplay->slot_job, nullptr);
  EXPECT_EQ(o->borrows, borrows - 1);
  EXPECT_EQ(rig.mesh.live_meshes(), 0u);
  EXPECT_TRUE(rig.actors.world.neighbours.lists[SLOT_JOB_BUCKET].empty());
}

// The walk knows only the node and its table of operations, so each operation has to find the job
// from the node. Update and both retire calls work with null arguments here, while draw needs the
// context and view setup the job was made with.
TEST(SlotJobNode, TheEffectWalkReachesUpdateDrawAndRelease) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  ASSERT_EQ(rig.add(rig.object(), wave_params_lively()), 0);
  const EffectNodeOps* ops = job->node.ops;
  EXPECT_EQ(effect_result_error(ops->update(&job->node, nullptr)), 0);
  EXPECT_NE(job->wind_phase, 0.0f);
  EffectDrawArgs d{};
  d.draw_context = reinterpret_cast<DrawContext*>(&rig.draw_context);
  d.view_setup = &rig.effects;
  EXPECT_EQ(effect_result_error(ops->draw(&job->node, &d)), 0);
  EXPECT_EQ(rig.mesh.draws.size(), 1u);
  EXPECT_TRUE(effect_result_done(ops->retire_prepare(&job->node, nullptr)));
  EXPECT_TRUE(effect_result_done(ops->retire_finish(&job->node, nullptr)));
  EXPECT_EQ(ops->step(&job->node), 0u);
  rig.remove(rig.objects[0]);
  EffectResult r = ops->release(&job->node);
  EXPECT_TRUE(effect_result_done(r));
  EXPECT_EQ(effect_result_error(r), 0);
  EXPECT_EQ(rig.gameplay->slot_job, nullptr);
}

// Release is given only the node, yet the local pointer becomes null: the job remembers the
// address of the pointer passed to its creation. That pointer must therefore stay valid until the
// job is released. The gameplay link is cleared too, because it names this job.
TEST(SlotJobRelease, ClearsTheGameplayContextLinkToThisJob) {
  SlotJobRig rig(false);
  SlotJob* local = nullptr;
  ASSERT_EQ(slot_job_create(&local, rig.gameplay.get(), &rig.record, &rig.effects), 0);
  rig.gameplay->slot_job = local;
  EffectResult r = local->node.ops->release(&local->node);
  EXPECT_TRUE(effect_result_done(r));
  EXPECT_EQ(local, nullptr);
  EXPECT_EQ(rig.gameplay->slot_job, nullptr);
}

// Creating the actor both counts it as a member and adds its object to a slot, so the job cannot
// be released under it. Retiring undoes both, and on busy it keeps the actor and its pointer so
// that the caller can retry.
TEST(WaveMember, JoinsTheCourseSlotJobAndLeavesItWhenRetired) {
  SlotJobRig rig;
  SlotJob* job = rig.job();
  WorldObject* o = rig.object();
  std::vector<uint8_t> params = wave_params_lively().bytes();
  Actor* a = nullptr;
  ASSERT_EQ(wave_member_create(&a, &rig.actors.context, o, params.data(), params.size()), 0);
  EXPECT_EQ(a->klass, GENERIC_CLASS_WAVE);
  EXPECT_EQ(reinterpret_cast<GenericActor*>(a)->in_slot, 1u);
  EXPECT_EQ(job->members, 1u);
  EXPECT_EQ(slot_of(job, o), 0u);
  int done = 0;
  EXPECT_EQ(slot_job_release(job, &done), ZARN_EBUSY);
  rig.mesh.refuse_release = 1;
  EXPECT_EQ(generic_actor_retire(&a), ZARN_EBUSY);  // the emptied slot's mesh is held
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(generic_actor_retire(&a), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(job->members, 0u);
  EXPECT_EQ(job->slots[0].object_count, 0u);
  EXPECT_EQ(rig.mesh.live_meshes(), 0u);
  // A creation refused after the job counted the member gives the count back.
  rig.actors.script.borrow_error = ZARN_EBUSY;
  EXPECT_EQ(wave_member_create(&a, &rig.actors.context, o, params.data(), params.size()), ZARN_EBUSY);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(job->members, 0u);
}

// A member accepts the job only if its draw record and gameplay context match and it can take one
// more member. A mismatch, a closing job or a full count is reported as no data, but a restoring
// job as busy, since that state can pass.
TEST(WaveMember, NeedsTheJobOfItsOwnCourse) {
  struct Case {
    const char* name;
    std::function<void(SlotJobRig&)> set;
    int want;
  } cases[] = {
      {"no job", [](SlotJobRig& r) { r.gameplay->slot_job = nullptr; }, ZARN_ENODATA},
      {"another draw record",
       [](SlotJobRig& r) {
         // Static, because the rig keeps its address after the lambda has returned.
         static WorldConstants other;
         r.record = &other;
       },
       ZARN_ENODATA},
      {"another gameplay context", [](SlotJobRig& r) { r.job()->context = nullptr; }, ZARN_ENODATA},
      {"closing", [](SlotJobRig& r) { r.job()->closing = 1; }, ZARN_ENODATA},
      {"members full", [](SlotJobRig& r) { r.job()->members = UINT64_MAX; }, ZARN_ENODATA},
      {"restoring", [](SlotJobRig& r) { r.job()->restoring = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SlotJobRig rig;
    // Kept in a local because one case clears the rig's link to the job, and the link is put back
    // from here.
    SlotJob* job = rig.job();
    WorldObject* o = rig.object();
    std::vector<uint8_t> params = wave_params_lively().bytes();
    c.set(rig);
    Actor* a = nullptr;
    EXPECT_EQ(wave_member_create(&a, &rig.actors.context, o, params.data(), params.size()), c.want) << c.name;
    EXPECT_EQ(a, nullptr) << c.name;
    EXPECT_EQ(o->actor, nullptr) << c.name;
    // Put the rig back so its teardown frees the job.
    rig.gameplay->slot_job = job;
    rig.record = &rig.actors.world.constants;
    job->context = rig.gameplay.get();
    job->closing = 0;
    job->members = 0;
  }
}

// Every value the animation keeps, folded into one word.
uint64_t animation_digest(const SlotJob* job) {
  // Each byte is xored in and the result multiplied, so the digest depends on the order of the
  // bytes as well as their values. Float bits are hashed directly, which makes even a difference
  // in the last bit visible.
  uint64_t h = 1469598103934665603ull;
  auto fold = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
  };
  // Reads 16 bytes starting at wind, so it also covers the fields laid out right behind it.
  // Reordering those fields changes what the digest sees.
  fold(&job->wind, 16);
  for (const WaveSlot& s : job->slots) {
    fold(s.phases, sizeof s.phases);
    fold(s.offsets, sizeof s.offsets);
    // Folds the whole array, including entries a two-row slot does not use, so those must be the
    // same in every run as well.
    fold(s.current, sizeof s.current);
  }
  return h;
}

// The digests after frames - 1 and after frames updates.
std::pair<uint64_t, uint64_t> run_full_slots(uint32_t frames) {
  // Fills 15 slots with 60 objects each, 900 in all, mixing attached, pinned and two-row meshes. A
  // failure returns a pair of zeros, which the caller checks for.
  SlotJobRig rig;
  SlotJob* job = rig.job();
  for (uint32_t slot = 0; slot < WAVE_SLOTS; ++slot) {
    WaveParams p = wave_params_lively((float)slot);
    p.attach_last = slot % 3 == 1;
    p.pinned = slot % 2;
    if (slot % 4 == 3) p.amplitude[2] = p.amplitude[3] = 0.0f;  // two rows
    for (uint32_t i = 0; i < WAVE_SLOT_OBJECTS; ++i) {
      int out = 0;
      // A zero flag counts as a failure too: the add can succeed without animating the object, and
      // the slots would then not be full.
      if (rig.add(rig.object(40.0f + slot, 30.0f), p, &out) != 0 || !out) return {};
    }
  }
  uint64_t before = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    if (f + 1 == frames) before = animation_digest(job);
    if (slot_job_update(job) != 0) return {};
    rig.tick();
  }
  for (const WaveSlot& s : job->slots) {
    if (s.object_count != WAVE_SLOT_OBJECTS) return {};
    for (uint32_t i = 0; i < s.vertex_count; ++i)
      for (int a = 0; a < 3; ++a)
        if (!isfinite(s.current[i][a])) return {};
  }
  return {before, animation_digest(job)};
}

TEST(SlotJobSession, FifteenFullSlotsRepeatBitForBitOverSixHundredFrames) {
  std::pair<uint64_t, uint64_t> first = run_full_slots(600);
  // Rules out the failure value; without this, two failed runs would compare equal and pass.
  ASSERT_NE(first.second, 0u);
  EXPECT_NE(first.first, first.second);  // the last frame still moved something
  EXPECT_EQ(run_full_slots(600), first);
}

}  // namespace
