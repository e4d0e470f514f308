/*
 * Drives emitters, trails, draw preparation and emitter sets through their public calls, then
 * reads their fields directly to check what the calls left behind. Set-up turns a definition's
 * life into a ring of points at 60 per second, emission writes down that ring, and drawing turns
 * the emitter's frame and layer into render state. Trails and sets build on the same emitter and
 * reach it through a replaceable table of operations, which some cases swap to force a refusal.
 * Return conventions differ: emitter create, set-up and emit give 1 for success and 0 for refusal,
 * while trail and draw calls give 0 for success and an error number such as 22.
 */
#include "scene/effects/particle_emitter.h"

#include <gtest/gtest.h>
#include <string.h>

#include <limits>

#include "game/loop/game_random.h"
#include "gfx/draw/draw_state.h"
#include "host/float/x87.h"
#include "tests/support/draw_rig.h"

namespace {

const float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The fourth float matters: when set-up fills a new ring it becomes the visibility mark of the
// points. With 0 here, a fresh ring counts no visible point, so later counts come from emissions
// alone.
const float kHere[4] = {1.0f, 2.0f, 3.0f, 0.0f};

// One built-in definition, copied out of an opened library and then shaped by the case.
struct Fixture {
  EmitterDefinitionLibrary library = {};
  EmitterDefinition definition = {};
  RenderStateRecord state = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, {1, 2, 3, 4}};
  GameRandom random = {};
  ParticleEmitter* e = nullptr;
  Fixture() {
    EXPECT_EQ(emitter_definition_library_open(&library), 1);
    // Copied by value, so a case can change life, frames or count without altering the library's
    // own entry.
    definition = *emitter_definition_get(&library, 0);
    // A single frame means set-up takes no random number for the starting frame.
    definition.frame_count = 1;
    // 0.25 seconds at 60 points per second gives the ring of 15 points that the cases below count
    // on; the last index is therefore 14.
    definition.stop_time = 0.25f;
    random_seed(&random, 77);
    EXPECT_EQ(particle_emitter_create(&e), 1);
  }
  ~Fixture() {
    // Release returns 0 on success, unlike create, which returns 1. The emitter goes before the
    // library whose definition shaped it.
    EXPECT_EQ(particle_emitter_release(&e), 0);
    emitter_definition_library_close(&library);
  }
  int setup(uint32_t phase = 0, const float* position = kHere) {
    return particle_emitter_setup(e, &definition, phase, kMatrix, position, &state, &random);
  }
};

// Compares the whole generator state, so an extra or missing draw shows up even if the drawn value
// is never used.
bool same_random(const GameRandom& a, const GameRandom& b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(ParticleEmitter, CreationValues) {
  ParticleEmitter* e = nullptr;
  ASSERT_EQ(particle_emitter_create(&e), 1);
  EXPECT_EQ(e->ops, particle_emitter_plain_ops());
  // A count of -1 marks an emitter that has no ring length yet.
  EXPECT_EQ(e->count, -1);
  EXPECT_EQ(e->enabled, 1);
  EXPECT_EQ(e->draw_flag, 0);
  EXPECT_EQ(e->state.random_index, 0);
  EXPECT_EQ(e->render_state.state, 0u);
  EXPECT_EQ(e->render_state.textures[0], -1);
  EXPECT_EQ(e->render_state.textures[3], -1);
  EXPECT_EQ(particle_emitter_create(&e), 0);  // occupied
  EXPECT_EQ(particle_emitter_create(nullptr), 0);
  EXPECT_EQ(particle_emitter_release(&e), 0);
  EXPECT_EQ(e, nullptr);
  // Releasing an empty slot succeeds, so a second release of the same slot does no harm; a null
  // slot address is the error, with 22.
  EXPECT_EQ(particle_emitter_release(&e), 0);
  EXPECT_EQ(particle_emitter_release(nullptr), 22);
}

TEST(ParticleEmitter, RingLengthFromTheLife) {
  // A positive fixed life wins over base and range: 0.25 * 60 = 15 although both others are 9.
  // With a fixed life of -1 the life is base plus half the range: (1.0 + 0.25) * 60 = 75. The ring
  // may hold at most 65536 points.
  struct Case {
    const char* name;
    float fixed, base, range;
    int32_t count;  // -1: refused
  } cases[] = {
      {"fixed 0.25", 0.25f, 9.0f, 9.0f, 15},
      {"base and range", -1.0f, 1.0f, 0.5f, 75},
      {"the largest ring", 65536.0f / 60.0f, 0, 0, 65536},
      {"just above the largest ring", 65537.0f / 60.0f, 0, 0, -1},
      {"a million seconds", 1.0e6f, 0, 0, -1},
      {"NaN", -1.0f, std::numeric_limits<float>::quiet_NaN(), 0, -1},
      {"infinite", std::numeric_limits<float>::infinity(), 0, 0, -1},
      {"negative mean", -1.0f, -2.0f, 0, -1},
      {"zero", 0.0f, 0, 0, -1},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.definition.stop_time = c.fixed;
    f.definition.lifetime_mean = c.base;
    f.definition.lifetime_range = c.range;
    EXPECT_EQ(f.setup(), c.count > 0 ? 1 : 0) << c.name;
    if (c.count > 0) {
      EXPECT_EQ(f.e->count, c.count) << c.name;
      EXPECT_EQ(f.e->capacity, (uint64_t)c.count) << c.name;
      EXPECT_EQ(f.e->started, 1) << c.name;
    } else {
      // A refused first set-up leaves no ring behind, and emission refuses as well instead of
      // writing through a null pointer.
      EXPECT_EQ(f.e->started, 0) << c.name;
      EXPECT_EQ(f.e->positions, nullptr) << c.name;
      EXPECT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 1.0f), 0) << c.name;
    }
  }
}

// The two kinds of refusal differ. A life that is valid but too long leaves the earlier ring in
// use, while a life that is not a number makes the emitter unusable until a good set-up.
TEST(ParticleEmitter, AnOversizedLifeLeavesAGoodEmitterAsItWas) {
  Fixture f;
  ASSERT_EQ(f.setup(), 1);
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 1.0f), 1);
  // A million seconds would need 60 million points, far above the limit of 65536.
  f.definition.stop_time = 1.0e6f;
  EXPECT_EQ(f.setup(), 0);
  EXPECT_EQ(f.e->count, 15);
  // The point emitted before the refused set-up is still counted, so neither the ring nor its
  // marks were reset.
  EXPECT_EQ(f.e->visible_count, 1);
  EXPECT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 1.0f), 1);
  // A bad life makes it unusable; a good one brings it back.
  f.definition.stop_time = -1.0f;
  f.definition.lifetime_mean = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(f.setup(), 0);
  EXPECT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 1.0f), 0);
  f.definition.stop_time = 0.5f;
  EXPECT_EQ(f.setup(), 1);
  EXPECT_EQ(f.e->count, 30);
  EXPECT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 1.0f), 1);
}

// Set-up compares ring lengths. If the length is unchanged, the points, write index and visible
// count survive and the last position moves; if it changes, the ring is made anew, filled with the
// new position and written from index 0.
TEST(ParticleEmitter, TheSameLifeKeepsTheRingANewOneRefillsIt) {
  Fixture f;
  ASSERT_EQ(f.setup(), 1);
  const float p[4] = {7, 8, 9, 1};
  ASSERT_EQ(particle_emitter_emit(f.e, p, p, 1, 0.0f), 1);
  const float(*ring)[4] = f.e->positions;
  const float elsewhere[4] = {-5, -5, -5, 1};
  ASSERT_EQ(f.setup(0, elsewhere), 1);
  EXPECT_EQ(f.e->positions, ring);
  // The old point still holds 7, not the -5 passed to the second set-up, which shows that the ring
  // was not refilled.
  EXPECT_EQ(f.e->positions[0][0], 7.0f);
  EXPECT_EQ(f.e->write_index, 14);
  EXPECT_EQ(f.e->visible_count, 1);
  EXPECT_EQ(f.e->last_position[0], -5.0f);
  f.definition.stop_time = 0.5f;
  ASSERT_EQ(f.setup(0, elsewhere), 1);
  EXPECT_EQ(f.e->count, 30);
  EXPECT_EQ(f.e->write_index, 0);
  // Every point now carries the vector's fourth float as its mark, and the count agrees.
  EXPECT_EQ(f.e->visible_count, 30);
  // An invisible point replaces the visible one at index 0, so the count goes from 30 to 29.
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 0, 0.0f), 1);
  EXPECT_EQ(f.e->visible_count, 29);
  // Starts at 1 because the emission above has just overwritten point 0.
  for (int32_t i = 1; i < 30; ++i) {
    EXPECT_EQ(memcmp(f.e->positions[i], elsewhere, 16), 0) << i;
    EXPECT_EQ(f.e->velocities[i][3], 1.0f) << i;  // the vector's fourth float
  }
}

// The order of the draws is part of the contract: frame first, then phase. Swapping them, or
// drawing when a value is not needed, would shift every later number taken from the shared random
// source.
TEST(ParticleEmitter, SetUpDrawsTheFrameThenThePhaseAndNothingElse) {
  struct Case {
    const char* name;
    int32_t frame_count;
    uint32_t phase;
    bool draws_frame, draws_phase;
  } cases[] = {
      {"two frames, random phase", 2, PARTICLE_PHASE_RANDOM, true, true},
      {"two frames, phase 0", 2, 0, true, false},
      {"one frame, random phase", 1, PARTICLE_PHASE_RANDOM, false, true},
      {"one frame, phase 0", 1, 0, false, false},
      {"one frame, phase 1234", 1, 1234, false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.definition.frame_count = c.frame_count;
    // Taken before set-up, so the copy can replay the expected draws and must end in the same
    // state as the real source.
    GameRandom reference = f.random;
    ASSERT_EQ(f.setup(c.phase), 1) << c.name;
    float frame = 0.0f;
    if (c.draws_frame) {
      const uint32_t r = random_next(&reference);
      // The low 23 bits become the fraction of a float in [1, 2); subtracting 1 and scaling gives
      // a frame in [0, frame_count). With low bits 0x400000 the float is 1.5, so two frames give
      // 0.5 * 2 = 1.0.
      frame = (x87_from_bits32((r & 0x7FFFFFu) | 0x3F800000u) - 1.0f) * (float)c.frame_count;
    }
    // A random phase keeps 15 bits, 0 to 32767, the same range in which the spin angle wraps. A
    // given phase is stored as it is, without a draw.
    const int32_t phase = c.draws_phase ? (int32_t)(random_next(&reference) & 0x7FFFu) : (int32_t)c.phase;
    EXPECT_TRUE(same_random(f.random, reference)) << c.name;
    EXPECT_EQ(f.e->frame, frame) << c.name;
    EXPECT_EQ(f.e->state.random_index, phase) << c.name;
  }
}

TEST(ParticleEmitter, SetUpCopiesTheDefinitionAndForcesTwoStateFields) {
  Fixture f;
  f.definition.frame_rate = 0.5f;
  f.definition.blend_index = 3;
  f.definition.texture_selector = 12;
  f.definition.count = 4;
  ASSERT_EQ(f.setup(), 1);
  EXPECT_EQ(f.e->frame_rate, 0.5f);
  EXPECT_EQ(f.e->layer_index, 3);
  EXPECT_EQ(f.e->first_texture, 12);
  // The total is ring length times the definition's count: 15 * 4 = 60.
  EXPECT_EQ(f.e->state.count, 15u * 4u);
  EXPECT_EQ(f.e->spin_mode, f.definition.lifetime_range * 0.5f + f.definition.lifetime_mean + 0.25f);
  EXPECT_EQ(f.e->render_state.state, 0xFFFFFFFFu);
  // The source state is all ones, so a change to a neighbouring bit would show. Bits 15 to 17 are
  // cleared and set to 4, giving 0xFFFE7FFF.
  EXPECT_EQ(f.e->render_state.blend, (0xFFFFFFFFu & ~(7u << 15)) | (4u << 15));
  // The 21 bits from 5 to 25 are replaced by 0x100000, giving 0xFE00001F. The field ends just
  // below bit 26, where draw preparation later writes the pass.
  EXPECT_EQ(f.e->render_state.control, (0xFFFFFFFFu & ~(0x1FFFFFu << 5)) | (0x100000u << 5));
  EXPECT_EQ(f.e->render_state.textures[3], 4);
  // The last velocity starts as the position vector rather than as zero.
  EXPECT_EQ(memcmp(f.e->last_velocity, kHere, 16), 0);
  const float* refused[] = {nullptr};
  (void)refused;
  // A null definition, random source or matrix is refused with 0.
  EXPECT_EQ(particle_emitter_setup(f.e, nullptr, 0, kMatrix, kHere, &f.state, &f.random), 0);
  EXPECT_EQ(particle_emitter_setup(f.e, &f.definition, 0, kMatrix, kHere, &f.state, nullptr), 0);
  EXPECT_EQ(particle_emitter_setup(f.e, &f.definition, 0, nullptr, kHere, &f.state, &f.random), 0);
}

// The write index starts at 0, wraps to 14 after the first point and then counts down. The visible
// count is kept up to date by taking off the mark of the overwritten point and adding that of the
// new one, without a scan of the ring.
TEST(ParticleEmitter, EmissionRunsDownTheRingAndCountsVisiblePoints) {
  Fixture f;
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 1.0f), 0);  // never set up
  ASSERT_EQ(f.setup(), 1);
  const float v[4] = {4, 5, 6, 9};
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, v, 1, 0.0f), 1);
  EXPECT_EQ(f.e->write_index, 14);
  EXPECT_EQ(f.e->visible_count, 1);
  EXPECT_EQ(f.e->positions[0][3], 0.0f);
  EXPECT_EQ(f.e->velocities[0][0], 4.0f);
  // The fourth float of the stored velocity is the visible flag, not the caller's value, which was
  // 9.
  EXPECT_EQ(f.e->velocities[0][3], 1.0f);
  // Around the ring to point 0 again: a visible point over a visible one keeps the count,
  // an invisible one lowers it.
  for (int i = 0; i < 14; ++i) ASSERT_EQ(particle_emitter_emit(f.e, nullptr, nullptr, 0, 0.0f), 1);
  EXPECT_EQ(f.e->write_index, 0);
  EXPECT_EQ(f.e->visible_count, 1);
  EXPECT_EQ(f.e->velocities[14][0], 4.0f);  // a null velocity repeats the last one
  EXPECT_EQ(f.e->velocities[14][3], 0.0f);
  ASSERT_EQ(particle_emitter_emit(f.e, nullptr, nullptr, 1, 0.0f), 1);
  EXPECT_EQ(f.e->visible_count, 1);
  // These land on the fourteen invisible points, raising the count from 1 to 15, the full ring.
  for (int i = 0; i < 14; ++i) ASSERT_EQ(particle_emitter_emit(f.e, nullptr, nullptr, 1, 0.0f), 1);
  EXPECT_EQ(f.e->visible_count, 15);
  // Index 0 is reached again and its visible point gives way to an invisible one: 15 - 1 = 14.
  ASSERT_EQ(particle_emitter_emit(f.e, nullptr, nullptr, 0, 0.0f), 1);
  EXPECT_EQ(f.e->visible_count, 14);
}

TEST(ParticleEmitter, FramesAdvanceAndWrap) {
  Fixture f;
  f.definition.frame_count = 1;
  ASSERT_EQ(f.setup(), 1);
  // Set after set-up, so that set-up sees one frame and does not pick a random start.
  f.e->frame_count = 4;
  f.e->frame_rate = 0.5f;
  f.e->frame = 0.0f;
  // The frame moves by rate times elapsed time: 0.5 * 2.0 = 1.0.
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 2.0f), 1);
  EXPECT_EQ(f.e->frame, 1.0f);
  f.e->frame = 2.5f;
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 1.0f), 1);
  EXPECT_EQ(f.e->frame, 3.0f);
  f.e->frame = 3.5f;
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 1.0f), 1);
  // 3.5 + 0.5 reaches the frame count of 4 exactly, and that already wraps to 0, so the frame
  // stays below the count.
  EXPECT_EQ(f.e->frame, 0.0f);
}

// The spin angle is a 15-bit value kept in the random_index field. It moves once per emission, not
// with elapsed time: the emissions here pass 0.0 and it still changes.
TEST(ParticleEmitter, SpinAdvancesOnlyForANegativeSpinMode) {
  Fixture f;
  f.definition.count = 3;
  ASSERT_EQ(f.setup(100), 1);  // spin mode positive: life fixed 0.25
  EXPECT_EQ(f.e->state.random_index, 100);
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 0.0f), 1);
  EXPECT_EQ(f.e->state.random_index, 100);
  f.e->spin_mode = -1.0f;
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 0.0f), 1);
  // With a count of 3 the step is 27, taken off the angle.
  EXPECT_EQ(f.e->state.random_index, 100 - 27);
  f.e->state.random_index = 10;
  ASSERT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 0.0f), 1);
  // 10 - 27 is -17, which wraps to 32751 in 15 bits rather than going negative.
  EXPECT_EQ(f.e->state.random_index, (10 - 27) & 0x7FFF);
  int32_t w = 0x7FFF;
  angle15_add(&w, 2);
  // 32767 + 2 is 32769, and keeping 15 bits leaves 1.
  EXPECT_EQ(w, 1);
}

// Being disabled is not a failure: emission returns 1 and leaves the emitter's bytes untouched,
// its frame, index and last position included. A null emitter is what returns 0.
TEST(ParticleEmitter, ADisabledEmitterAcceptsAndChangesNothing) {
  Fixture f;
  ASSERT_EQ(f.setup(), 1);
  f.e->enabled = 0;
  const ParticleEmitter before = *f.e;
  EXPECT_EQ(particle_emitter_emit(f.e, kHere, kHere, 1, 3.0f), 1);
  EXPECT_EQ(memcmp(&before, f.e, sizeof before), 0);
  EXPECT_EQ(particle_emitter_emit(nullptr, kHere, kHere, 1, 3.0f), 0);
}

TEST(ParticleEmitter, BuiltInPointOperations) {
  ParticleEmitter* e = nullptr;
  ASSERT_EQ(particle_emitter_create(&e), 1);
  // The count is set by hand because these operations are called directly, without the checks of
  // set-up. At 16 bytes a point, 0x10000000 points would take 2^32 bytes, and the allocation
  // refuses them.
  struct Case {
    int32_t count;
    int ok;
  } cases[] = {{0, 0}, {-1, 0}, {1, 1}, {0x10000000, 0}};
  for (const Case& c : cases) {
    e->count = c.count;
    EXPECT_EQ(particle_emitter_alloc_points_builtin(e), c.ok) << c.count;
    if (c.ok) {
      // Allocating over an existing ring is refused, so the old pointer is not lost; the ring has
      // to be freed first.
      EXPECT_EQ(particle_emitter_alloc_points_builtin(e), 0);  // still allocated
      particle_emitter_free_points(e);
      EXPECT_EQ(e->positions, nullptr);
      EXPECT_EQ(e->capacity, 0u);
    }
  }
  e->count = 0;
  // With a count of zero there is nothing to fill, so a missing ring is accepted. With a count of
  // 2 the same missing ring is a failure.
  EXPECT_EQ(particle_emitter_reset_points(e, kHere), 1);
  e->count = 2;
  EXPECT_EQ(particle_emitter_reset_points(e, kHere), 0);  // no ring
  EXPECT_EQ(particle_emitter_release(&e), 0);
}

// ---- Trails ----

TEST(ParticleTrail, ColoursFollowTheRing) {
  // A trail owns an emitter that carries the trail's operations and a pointer back to the trail.
  // Through these, setting up, resetting or releasing the emitter also handles the colour ring,
  // which shares the emitter's length and write index.
  Fixture f;
  ParticleTrail* t = nullptr;
  ASSERT_EQ(particle_trail_new(&t), 0);
  EXPECT_EQ(particle_trail_new(&t), 22);
  EXPECT_EQ(t->emitter->ops, particle_trail_ops());
  EXPECT_EQ(t->emitter->trail, t);
  const float c[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  EXPECT_EQ(particle_trail_emit(t, kHere, kHere, c, 1, 0.0f), 22);  // not set up
  // Set-up is called on the emitter alone, yet the colours exist afterwards, because its
  // operations are those of the trail.
  ASSERT_EQ(particle_emitter_setup(t->emitter, &f.definition, 0, kMatrix, kHere, &f.state, &f.random), 1);
  ASSERT_NE(t->colours, nullptr);
  EXPECT_EQ(t->colours[3][0], 0.0f);
  ASSERT_EQ(particle_trail_emit(t, kHere, kHere, c, 1, 0.0f), 0);
  EXPECT_EQ(memcmp(t->colours[0], c, 16), 0);
  ASSERT_EQ(particle_trail_emit(t, kHere, kHere, nullptr, 1, 0.0f), 0);
  // The first emission wrote index 0 and the second wrapped to 14, so the repeated colour is found
  // there.
  EXPECT_EQ(memcmp(t->colours[14], c, 16), 0);  // the last colour again
  EXPECT_EQ(particle_emitter_reset_points(t->emitter, kHere), 1);
  // Resetting the points clears the colours to zero as well.
  EXPECT_EQ(t->colours[0][0], 0.0f);
  EXPECT_EQ(t->colours[14][0], 0.0f);
  t->emitter->enabled = 0;
  t->emitter->write_index = 0;
  EXPECT_EQ(particle_trail_emit(t, kHere, kHere, c, 1, 0.0f), 0);
  // A new ring length moves the colour ring with it.
  t->emitter->enabled = 1;
  f.definition.stop_time = 1.0f;
  ASSERT_EQ(particle_emitter_setup(t->emitter, &f.definition, 0, kMatrix, kHere, &f.state, &f.random), 1);
  EXPECT_EQ(t->emitter->count, 60);
  // Points the next write at the last of the 60 entries, an index the earlier ring of 15 did not
  // have.
  t->emitter->write_index = 59;
  EXPECT_EQ(particle_trail_emit(t, kHere, kHere, c, 1, 0.0f), 0);
  EXPECT_EQ(memcmp(t->colours[59], c, 16), 0);
  EXPECT_EQ(particle_trail_delete(&t), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(particle_trail_delete(&t), 0);
  EXPECT_EQ(particle_trail_delete(nullptr), 22);
}

// A trail can also live in the caller's own storage. It is then ended by releasing its emitter,
// which clears the trail's emitter and colour pointers but leaves the trail itself to the caller.
TEST(ParticleTrail, CreateRefusesAUsedTrail) {
  ParticleTrail t = {};
  ASSERT_EQ(particle_trail_create_phase0(&t), 0);
  EXPECT_EQ(t.emitter->state.random_index, 0);
  EXPECT_EQ(particle_trail_create(&t), 22);
  EXPECT_EQ(particle_trail_create(nullptr), 22);
  EXPECT_EQ(particle_trail_emit(nullptr, kHere, kHere, nullptr, 1, 0.0f), 22);
  EXPECT_EQ(particle_emitter_release(&t.emitter), 0);
  EXPECT_EQ(t.emitter, nullptr);
  EXPECT_EQ(t.colours, nullptr);
}

// A release op that refuses until allowed, counting its calls.
int g_refusals = 0;
// Counts the releases that went through; refused calls do not add to it.
int g_releases = 0;
int refusing_release(ParticleEmitter** slot) {
  if (g_refusals > 0) {
    --g_refusals;
    // Leaves the slot untouched. As particle_emitter_release also returns 0 on success, the
    // pointer still in the slot is what tells a refusal apart.
    return 0;
  }
  ++g_releases;
  return particle_emitter_release_default(slot);
}
// The other operations are null, so an emitter given this table is good for nothing but release.
const ParticleEmitterOps kRefusing = {refusing_release, nullptr, nullptr, nullptr};

TEST(ParticleTrail, DeleteKeepsATrailWhoseEmitterRefuses) {
  ParticleTrail* t = nullptr;
  ASSERT_EQ(particle_trail_new(&t), 0);
  t->emitter->ops = &kRefusing;
  g_refusals = 1;
  g_releases = 0;
  // 16 reports an emitter that would not go. The trail stays allocated and its pointer valid, so
  // the caller can try again.
  EXPECT_EQ(particle_trail_delete(&t), 16);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(particle_trail_delete(&t), 0);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(g_releases, 1);
}

// ---- Draw preparation and the trail draw ----

void selector_set(int8_t* table, uint32_t index, int32_t selector) { memcpy(table + 4 * index, &selector, 4); }

TEST(ParticleDraw, PrepareWritesLayerPassAndSelector) {
  DrawRig rig;
  ASSERT_NE(rig.d->effect_textures, nullptr);
  // Table index is first_texture plus the frame without its fraction: 40 + 2 = 42 for frame 2.7.
  // The entry for 43 is negative, which means nothing to draw.
  selector_set(rig.d->effect_textures, 42, 300);
  selector_set(rig.d->effect_textures, 43, -1);
  ParticleEmitter* e = nullptr;
  ASSERT_EQ(particle_emitter_create(&e), 1);
  e->visible_count = 1;
  e->first_texture = 40;
  e->frame = 2.7f;
  e->layer_index = 1;
  const uint32_t values[2] = {0, 0x33};
  const ParticleLayerTable layers = {values, 2};
  int drawn = -1;
  ASSERT_EQ(particle_emitter_draw_prepare(e, 7, rig.d, &layers, &drawn), 0);
  EXPECT_EQ(drawn, 1);
  // The layer value 0x33 is cut to its low five bits, 0x13, and stored from bit 2 of the blend
  // word.
  EXPECT_EQ(e->render_state.blend >> 2 & 0x1Fu, 0x13u);
  // The pass takes the top six bits of the control word.
  EXPECT_EQ(e->render_state.control >> 26, 7u);
  EXPECT_EQ(e->render_state.textures[0], 300);
  EXPECT_EQ(rig.d->sticky_error, 0);
  // Nothing to draw: a negative selector, no visible point, a disabled emitter.
  e->first_texture = 41;
  // 41 + 2 = 43 finds the negative selector. The call still succeeds and reports through drawn
  // that the caller should skip the draw.
  EXPECT_EQ(particle_emitter_draw_prepare(e, 7, rig.d, &layers, &drawn), 0);
  EXPECT_EQ(drawn, 0);
  e->first_texture = 40;
  e->visible_count = 0;
  drawn = 1;
  EXPECT_EQ(particle_emitter_draw_prepare(e, 7, rig.d, &layers, &drawn), 0);
  EXPECT_EQ(drawn, 0);
  e->visible_count = 1;
  e->enabled = 0;
  EXPECT_EQ(particle_emitter_draw_prepare(e, 7, rig.d, &layers, &drawn), 0);
  EXPECT_EQ(drawn, 0);
  e->enabled = 1;
  EXPECT_EQ(rig.d->sticky_error, 0);
  // A null result pointer is a caller's mistake: it returns 22 but does not latch an error in the
  // context, unlike the failed lookups below.
  EXPECT_EQ(particle_emitter_draw_prepare(e, 7, rig.d, nullptr, nullptr), 22);
  EXPECT_EQ(rig.d->sticky_error, 0);
  // Misses that latch the context's failure.
  struct Case {
    const char* name;
    int32_t first;
    int32_t layer;
    bool table;
    bool layers;
  } misses[] = {{"index 81", 79, 1, true, true},
                {"layer past the table", 40, 2, true, true},
                {"no layer table", 40, 1, true, false},
                {"no effect texture table", 40, 1, false, true}};
  for (const Case& c : misses) {
    // A new rig for each miss, because the error latches and would otherwise hide whether the next
    // case raised its own.
    DrawRig r;
    selector_set(r.d->effect_textures, 42, 300);
    e->first_texture = c.first;
    e->layer_index = c.layer;
    // Kept so that the rig gets its table back before it is torn down.
    int8_t* table = r.d->effect_textures;
    if (!c.table) r.d->effect_textures = nullptr;
    // Starts as 1, so the failing call itself has to write the 0 checked below.
    drawn = 1;
    EXPECT_EQ(particle_emitter_draw_prepare(e, 7, r.d, c.layers ? &layers : nullptr, &drawn), 22) << c.name;
    EXPECT_EQ(drawn, 0) << c.name;
    EXPECT_NE(r.d->sticky_error, 0) << c.name;
    r.d->effect_textures = table;
  }
  // Index 80 is the last one allowed.
  {
    DrawRig r;
    selector_set(r.d->effect_textures, 80, 5);
    // 78 + 2 = 80, one below the 81 refused above.
    e->first_texture = 78;
    e->layer_index = 0;
    EXPECT_EQ(particle_emitter_draw_prepare(e, 7, r.d, &layers, &drawn), 0);
    EXPECT_EQ(drawn, 1);
  }
  EXPECT_EQ(particle_emitter_release(&e), 0);
}

TEST(ParticleDraw, TrailDrawRefusesAFullStackAndADetachedContext) {
  DrawRig rig;
  selector_set(rig.d->effect_textures, 5, 9);
  ParticleTrail t = {};
  ASSERT_EQ(particle_trail_create(&t), 0);
  // The trail is never set up; a visible count and a texture with a valid selector are enough to
  // get as far as the draw.
  t.emitter->visible_count = 1;
  t.emitter->first_texture = 5;
  const uint32_t values[1] = {2};
  const ParticleLayerTable layers = {values, 1};
  DrawCommandList list = {};
  EXPECT_EQ(particle_trail_draw(&t, 7, rig.d, nullptr, &layers), 22);
  EXPECT_EQ(particle_trail_draw(nullptr, 7, rig.d, &list, &layers), 22);
  t.emitter->visible_count = 0;
  EXPECT_EQ(particle_trail_draw(&t, 7, rig.d, &list, &layers), 0);  // nothing to draw
  t.emitter->visible_count = 1;
  // Fill the render-state stack.
  int pushed = 0;
  while (draw_context_state_can_push(rig.d) && draw_context_state_push(rig.d) == 0) ++pushed;
  // The draw needs one push of its own, so a full stack makes it fail and latch the context's
  // error.
  EXPECT_EQ(particle_trail_draw(&t, 7, rig.d, &list, &layers), 22);
  EXPECT_NE(rig.d->sticky_error, 0);
  // Takes off as many states as were pushed, so the stack is balanced when the rig goes away.
  for (int i = 0; i < pushed; ++i) draw_context_state_pop(rig.d);
  {
    DrawRig r;
    selector_set(r.d->effect_textures, 5, 9);
    GameRenderer* renderer = r.d->renderer;
    r.d->renderer = nullptr;
    EXPECT_EQ(particle_trail_draw(&t, 7, r.d, &list, &layers), 22);
    EXPECT_NE(r.d->sticky_error, 0);
    r.d->renderer = renderer;
  }
  {
    DrawRig r;
    selector_set(r.d->effect_textures, 5, 9);
    // An error already latched is returned as it is, 5 and not 22, and the state pushed for the
    // draw still has to come off again.
    r.d->sticky_error = 5;
    const RenderStateRecord before = *r.d->state;
    EXPECT_EQ(particle_trail_draw(&t, 7, r.d, &list, &layers), 5);
    EXPECT_EQ(memcmp(r.d->state, &before, sizeof before), 0);  // popped
  }
  EXPECT_EQ(particle_emitter_release(&t.emitter), 0);
}

// ---- Emitter sets ----

struct SetFixture {
  // Left empty on purpose: creating the first set opens the library.
  EmitterDefinitionLibrary library = {};
  RenderStateRecord state = {};
  GameRandom random = {};
  int rider = 0;
  ParticleEmitterSet* set = nullptr;
  SetFixture() {
    random_seed(&random, 5);
    EXPECT_EQ(particle_emitter_set_create(&set, &library, &rider), 0);
  }
  ~SetFixture() {
    // A case may have released the set already. Either way the library must end closed, with no
    // users.
    if (set) {
      EXPECT_EQ(particle_emitter_set_release(&set), 1);
    }
    EXPECT_EQ(library.live, nullptr);
    EXPECT_EQ(library.users, 0);
  }
  int spawn(int32_t id, int32_t* out) {
    return particle_emitter_spawn(set, id, 3, kMatrix, kHere, &state, &random, out);
  }
};

TEST(ParticleEmitterSet, CreationCountsTheLibrarysUsers) {
  SetFixture f;
  EXPECT_EQ(f.set->ops, particle_emitter_set_ops());
  EXPECT_EQ(f.set->owner_rider, &f.rider);
  EXPECT_EQ(f.library.users, 1);
  ASSERT_NE(f.library.live, nullptr);
  ParticleEmitterSet* second = nullptr;
  // The scene variant accepts a null rider and returns 1 or 0, where particle_emitter_set_create
  // needs a rider and returns 0 or 22.
  ASSERT_EQ(particle_emitter_set_create_for_scene(&second, &f.library, nullptr), 1);
  EXPECT_EQ(f.library.users, 2);
  EXPECT_EQ(particle_emitter_set_create(&second, &f.library, &f.rider), 22);  // occupied
  EXPECT_EQ(particle_emitter_set_create(nullptr, &f.library, &f.rider), 22);
  ParticleEmitterSet* third = nullptr;
  EXPECT_EQ(particle_emitter_set_create(&third, &f.library, nullptr), 22);
  EXPECT_EQ(particle_emitter_set_create(&third, nullptr, &f.rider), 22);
  // Users without a table, a table without users and a closing library are refused.
  EmitterDefinition* live = f.library.live;
  f.library.live = nullptr;
  EXPECT_EQ(particle_emitter_set_create(&third, &f.library, &f.rider), 22);
  // Put back so that the releases that follow see a consistent library.
  f.library.live = live;
  f.library.closing = 1;
  EXPECT_EQ(particle_emitter_set_create_for_scene(&third, &f.library, nullptr), 0);
  f.library.closing = 0;
  EXPECT_EQ(third, nullptr);
  ASSERT_EQ(particle_emitter_set_release(&second), 1);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(f.library.users, 1);
  EXPECT_NE(f.library.live, nullptr);  // one user left
  EXPECT_EQ(particle_emitter_set_release(nullptr), 0);
  EXPECT_EQ(particle_emitter_set_release(&second), 1);
}

// Sets share the library by counting users. The release that brings the count to zero frees the
// table and leaves the library ready to be opened again.
TEST(ParticleEmitterSet, TheLastReleaseClosesTheLibraryAndTheNextCreationOpensIt) {
  EmitterDefinitionLibrary library = {};
  int rider = 0;
  ParticleEmitterSet* set = nullptr;
  ASSERT_EQ(particle_emitter_set_create(&set, &library, &rider), 0);
  ASSERT_EQ(particle_emitter_set_release(&set), 1);
  EXPECT_EQ(library.live, nullptr);
  EXPECT_EQ(library.users, 0);
  EXPECT_EQ(library.closing, 0);
  ASSERT_EQ(particle_emitter_set_create(&set, &library, &rider), 0);
  EXPECT_NE(library.live, nullptr);
  EXPECT_NE(emitter_definition_get(&library, 19), nullptr);
  ASSERT_EQ(particle_emitter_set_release(&set), 1);
  EXPECT_EQ(library.live, nullptr);
}

TEST(ParticleEmitterSet, SpawnTakesTheFirstFreeSlot) {
  SetFixture f;
  int32_t out = 7;
  EXPECT_EQ(f.spawn(20, &out), 0);
  // A refused spawn writes -1 over the old value, so a stale slot number cannot be mistaken for a
  // new one. The bad id is caught before an emitter is put in the set.
  EXPECT_EQ(out, -1);
  EXPECT_EQ(f.set->emitters[0], nullptr);
  EXPECT_EQ(f.spawn(-1, &out), 0);
  EXPECT_EQ(particle_emitter_spawn(f.set, 0, 0, kMatrix, kHere, &f.state, nullptr, &out), 0);
  EXPECT_EQ(particle_emitter_spawn(f.set, 0, 0, kMatrix, kHere, &f.state, &f.random, nullptr), 0);
  for (int32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(f.spawn(i, &out), 1) << i;
    EXPECT_EQ(out, i);
    const ParticleEmitter* e = f.set->emitters[i];
    EXPECT_EQ(e->attach_index, 3);
    // The emitter points at the library's own entry, not at a copy.
    EXPECT_EQ(e->definition, emitter_definition_get(&f.library, (uint32_t)i));
    EXPECT_EQ(e->started, 1);
    EXPECT_EQ(e->write_index, 0);
  }
  // Full: success with no slot, nothing drawn from the random source.
  const GameRandom before = f.random;
  // A full set of ten counts as success, so callers must look at the slot number, not at the
  // return value, to learn whether an emitter exists.
  EXPECT_EQ(f.spawn(0, &out), 1);
  EXPECT_EQ(out, -1);
  EXPECT_TRUE(same_random(before, f.random));
  EXPECT_EQ(particle_emitter_slot_release(f.set, 4), 1);
  EXPECT_EQ(f.set->emitters[4], nullptr);
  EXPECT_EQ(particle_emitter_slot_release(f.set, 4), 1);  // empty
  EXPECT_EQ(particle_emitter_slot_release(f.set, 10), 0);
  EXPECT_EQ(particle_emitter_slot_release(nullptr, 0), 0);
  ASSERT_EQ(f.spawn(5, &out), 1);
  // Slot 4 was freed above and is the lowest free one, so it is used again.
  EXPECT_EQ(out, 4);
}

// When set-up fails, the new emitter keeps its slot although the caller gets -1. The slot stays
// taken, as the next spawn landing in 1 shows, until it or the whole set is released.
TEST(ParticleEmitterSet, AFailedSetUpLeavesTheEmitterInItsSlot) {
  SetFixture f;
  f.library.live[2].stop_time = 1.0e6f;  // a ring too long for set-up
  int32_t out = 0;
  EXPECT_EQ(f.spawn(2, &out), 0);
  EXPECT_EQ(out, -1);
  ASSERT_NE(f.set->emitters[0], nullptr);
  EXPECT_EQ(f.set->emitters[0]->started, 0);
  ASSERT_EQ(f.spawn(3, &out), 1);
  EXPECT_EQ(out, 1);
}

// Releasing a set drops its library reference and then walks the slots in order, remembering its
// place in release_cursor. If an emitter refuses, the set stays alive and a later call goes on
// from there.
TEST(ParticleEmitterSet, ReleaseResumesAtTheEmitterThatRefused) {
  SetFixture f;
  int32_t out = 0;
  for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(f.spawn(i, &out), 1);
  f.set->emitters[2]->ops = &kRefusing;
  g_refusals = 1;
  g_releases = 0;
  EXPECT_EQ(particle_emitter_set_release(&f.set), 0);
  ASSERT_NE(f.set, nullptr);
  EXPECT_EQ(f.set->emitters[0], nullptr);
  EXPECT_EQ(f.set->emitters[1], nullptr);
  EXPECT_NE(f.set->emitters[2], nullptr);
  EXPECT_NE(f.set->emitters[3], nullptr);
  EXPECT_EQ(f.set->release_cursor, 2);
  EXPECT_EQ(f.set->releasing, 0);
  // The count is already zero after the refused attempt, so the second release must not take the
  // reference off again.
  EXPECT_EQ(f.library.users, 0);  // the reference went first
  EXPECT_EQ(f.library.live, nullptr);
  // A nested release from inside an emitter's release is refused.
  f.set->releasing = 1;
  EXPECT_EQ(particle_emitter_set_release_step(&f.set), 0);
  f.set->releasing = 0;
  EXPECT_EQ(particle_emitter_set_release(&f.set), 1);
  EXPECT_EQ(f.set, nullptr);
  // Slot 2 alone has the counting operation, and it was released once.
  EXPECT_EQ(g_releases, 1);
}

TEST(ParticleEmitterSet, ASetSlotReleasesLikeAnEmitterSlot) {
  SetFixture f;
  // The cast works as long as a set keeps its operations where particle_emitter_release looks for
  // an emitter's; moving that field in either type would break it.
  ParticleEmitter** as_emitter = reinterpret_cast<ParticleEmitter**>(&f.set);
  EXPECT_EQ(particle_emitter_release(as_emitter), 0);
  EXPECT_EQ(f.set, nullptr);
}

}  // namespace
