// The shadow record's light view, the view's projector list and the held-shadow keys.
#include <gtest/gtest.h>

#include <math.h>
#include <memory>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/float/x87_env.h"
#include "scene/rider/rider_shadow.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// A draw context with one texture, number 7, whose slot lives in the fixture so that tests can
// read its reader count. The destructor body runs while both members are still alive, so the
// projector list is freed before the slot and the context go.
struct Context {
  std::unique_ptr<DrawContext> d{new DrawContext()};
  TextureSlot slot{};
  Context() {
    // The table has to be initialised before entry 7 is written.
    texture_slots_init(&d->textures);
    d->textures.slots[7] = &slot;
  }
  ~Context() { shadow_projectors_free(d.get()); }
};

// An identity rotation with the translation in elements 12 to 14, the last row of a row-major
// matrix.
void bone_at(float m[16], float x, float y, float z) {
  memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
  m[12] = x;
  m[13] = y;
  m[14] = z;
}

// Bones whose light-space bounds are exact: with the light straight up the rows are
// X = (0, 1, 0), Y = (1, 0, 0), down = (0, 0, -1), and a point maps to (y - 1, x - 1, -z).
struct Pose {
  // With the map above, bones 0, 1 and 2 go to (-1, -1), (1, 1) and (5, 0), which set the bounds
  // to x -1..5 and y -1..1. Bones 4 and 5 differ from bone 3 in height alone and so do not widen
  // them under a vertical light.
  float bones[6][16];
  Pose() {
    bone_at(bones[0], 0, 0, 0);
    bone_at(bones[1], 2, 2, 0);
    bone_at(bones[2], 1, 6, 0);
    bone_at(bones[3], 1, 1, 0);
    bone_at(bones[4], 1, 1, 3);
    bone_at(bones[5], 1, 1, -2);
  }
};

// Returns an initialised record in which bound entry i watches bone i. EXPECT is used because
// ASSERT needs a function that returns void.
RiderShadow bound_record(DrawContext* owner) {
  RiderShadow s{};
  EXPECT_EQ(rider_shadow_init(&s, owner), 0);
  for (uint32_t i = 0; i < SHADOW_BOUND_BONES; ++i) s.bound_bones[i] = i;
  return s;
}

// Row-major product of a and b. out must not overlap either input, since its elements are written
// while the inputs are still being read.
void mul(const float a[16], const float b[16], float out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
      out[r * 4 + c] = s;
    }
}

}  // namespace

TEST(RiderShadow, InitSetsTheTargetOnceAndTheSlotAbsent) {
  Context c;
  RiderShadow s{};
  ASSERT_EQ(rider_shadow_init(&s, c.d.get()), 0);
  EXPECT_EQ(s.texture_slot, -1);
  EXPECT_EQ(s.target_width, 128u);
  EXPECT_EQ(s.target_height, 128u);
  EXPECT_EQ(s.valid, 0);
  // A second init on the same record is refused, so a target that is already set up is not
  // replaced.
  EXPECT_EQ(rider_shadow_init(&s, c.d.get()), 16);
  EXPECT_EQ(rider_shadow_init(nullptr, c.d.get()), 22);
}

TEST(RiderShadow, LightViewAndProjectionsOfAnUprightRider) {
  ASSERT_EQ(x87_environment_init(), 1);
  Context c;
  Pose p;
  RiderShadow s = bound_record(c.d.get());
  const float up[3] = {0.0f, 0.0f, 1.0f};
  // Six bones, with bones 0 and 1 as the pair that gives the centre, and a margin of 1 around the
  // bounds.
  ASSERT_EQ(rider_shadow_view_compute(&s, p.bones, 6, 0, 1, up, 1.0f), 0);
  EXPECT_EQ(s.valid, 1);
  // Straight up is nudged so that the axes stay defined.
  EXPECT_EQ(s.light[0], 0.01f);
  // Exactly 1 even after the nudge, so the stored vector is not scaled back to unit length.
  EXPECT_EQ(s.light[2], 1.0f);
  // Halfway between bone 0 at (0, 0, 0) and bone 1 at (2, 2, 0).
  const float centre[3] = {1, 1, 0};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.centre[i], centre[i]);
  EXPECT_EQ(s.down[2], -1.0f);
  EXPECT_EQ(s.plane_distance, 0.0f);
  // Each row holds an axis and then its offset: the first gives y - 1 and the second x - 1, which
  // puts the centre at the origin. The values are exact, so the nudge supplies a direction for the
  // axes without tilting them.
  const float view[16] = {0, 1, 0, -1, 1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.light_view[i], view[i]) << i;
  // x in -1..5, y in -1..1, margin 1: left -2, right 6, top 2, bottom -2.
  EXPECT_EQ(s.bounds[0], -2.0f);
  EXPECT_EQ(s.bounds[1], 6.0f);
  EXPECT_EQ(s.bounds[2], 2.0f);
  EXPECT_EQ(s.bounds[3], -2.0f);
  // Width is 6 - (-2) and height is 2 - (-2), both taken from the bounds with the margin included.
  const float w = 8.0f, h = 4.0f;
  float clip[16] = {}, tex[16] = {}, tgt[16] = {}, prod[16];
  // Maps the bounds to -1..1. For x, -2 gives -0.5 - 0.5 = -1 and 6 gives 1.5 - 0.5 = 1; the 4 is
  // left plus right, and for y the sum is 0.
  clip[0] = 2 / w, clip[3] = -(4.0f / w), clip[5] = 2 / h, clip[7] = -(0.0f / h);
  // Depth 1 gives (2 - 9001) / 8999 = -1 and depth 9000 gives (18000 - 9001) / 8999 = 1.
  clip[10] = 2.0f / 8999.0f, clip[11] = -(9001.0f / 8999.0f), clip[15] = 1;
  // Maps the same bounds to 0..1 with y running downward: x = -2 gives 0 and x = 6 gives 1, while
  // y = 2 gives 0 and y = -2 gives 1. The third row yields a constant 1.
  tex[0] = 1 / w, tex[3] = -(-2.0f / w), tex[5] = -(1 / h), tex[7] = -2.0f / h + 1, tex[11] = 1, tex[15] = 1;
  // Like the clip matrix in x, but with y flipped, so y = 2 gives -1, and with the depth fixed at
  // 1.
  tgt[0] = 2 / w, tgt[3] = -(4.0f / w), tgt[5] = -(2 / h), tgt[7] = 0.0f / h, tgt[11] = 1, tgt[15] = 1;
  mul(view, clip, prod);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.clip[k * 4 + r], prod[r * 4 + k]) << "clip " << r << k;
  mul(view, tex, prod);
  // The texture matrix is compared element by element as it stands, while clip and target are
  // compared with rows and columns swapped. Code that uses these fields must respect the two
  // layouts.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.texture[i], prod[i]) << "texture " << i;
  mul(view, tgt, prod);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.target[k * 4 + r], prod[r * 4 + k]) << "target " << r << k;
  // Half of the 128 texel target.
  EXPECT_EQ(s.half_target[0], 64.0f);
  EXPECT_EQ(s.depth[0], 8192.0f);
  EXPECT_EQ(s.depth[1], 8192.0f);
}

TEST(RiderShadow, LightAlongEitherVerticalIsNudgedOthersAreNot) {
  Context c;
  Pose p;
  struct Case {
    float light[3];
    float x;
  } cases[] = {{{0, 0, 1}, 0.01f}, {{0, 0, -1}, 0.01f}, {{0, 0, -5}, 0.01f}, {{0.5f, 0, 0}, 1.0f}};
  // The input is brought to unit length before the vertical test: 0.5 along x comes back as 1, and
  // a length of 5 straight down still gets the 0.01. The nudge goes toward positive x for both
  // verticals.
  for (const Case& k : cases) {
    RiderShadow s = bound_record(c.d.get());
    ASSERT_EQ(rider_shadow_view_compute(&s, p.bones, 6, 0, 1, k.light, 1.0f), 0);
    EXPECT_EQ(s.light[0], k.x) << k.light[2];
    // Without a horizontal part there would be no direction to build the axes from, and the matrix
    // could fill with NaN.
    for (float v : s.clip) EXPECT_TRUE(isfinite(v));
  }
}

TEST(RiderShadow, BadIndicesAndEmptyBoundsLeaveTheRecordNotValid) {
  Context c;
  Pose p;
  const float up[3] = {0, 0, 1};
  RiderShadow s = bound_record(c.d.get());
  // The centre pair is checked against the bone count, so index 6 of six bones and a negative
  // index are refused with 22. A bad index stored in the record, tried next, answers 120 instead.
  EXPECT_EQ(rider_shadow_view_compute(&s, p.bones, 6, 0, 6, up, 1.0f), 22);
  EXPECT_EQ(rider_shadow_view_compute(&s, p.bones, 6, -1, 0, up, 1.0f), 22);
  s.bound_bones[5] = 6;
  EXPECT_EQ(rider_shadow_view_compute(&s, p.bones, 6, 0, 1, up, 1.0f), 120);
  EXPECT_EQ(s.valid, 0);
  // Every bound bone at one point: no width without a margin.
  RiderShadow one = bound_record(c.d.get());
  // All bounds collapse to a point, so the width is just twice the margin: 0 and -2 are refused,
  // while 70 gives 140 and works.
  for (uint32_t& b : one.bound_bones) b = 3;
  EXPECT_EQ(rider_shadow_view_compute(&one, p.bones, 6, 3, 3, up, 0.0f), 33);
  EXPECT_EQ(one.valid, 0);
  EXPECT_EQ(rider_shadow_view_compute(&one, p.bones, 6, 3, 3, up, -1.0f), 33);
  EXPECT_EQ(rider_shadow_view_compute(&one, p.bones, 6, 3, 3, up, 70.0f), 0);
  EXPECT_EQ(one.valid, 1);
  // Bones 0 and 1 stay finite, so the centre is sound and the infinite bound bone is what fails.
  // The record was valid a moment ago; a failed recompute has to clear that, or old matrices would
  // pass as current.
  p.bones[3][12] = INFINITY;
  EXPECT_EQ(rider_shadow_view_compute(&one, p.bones, 6, 0, 1, up, 1.0f), 33);
  EXPECT_EQ(one.valid, 0);
}

TEST(ShadowProjectors, ListGrowsByDoublingAndClearingKeepsTheStorage) {
  Context c;
  Pose p;
  RiderShadow s = bound_record(c.d.get());
  const float up[3] = {0, 0, 1};
  ASSERT_EQ(rider_shadow_view_compute(&s, p.bones, 6, 0, 1, up, 1.0f), 0);
  s.texture_slot = 7;
  // The capacity expected after each of 17 adds. It is 8 from the first add, 16 when the ninth
  // does not fit and 32 at the seventeenth.
  const uint64_t capacities[] = {8, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32};
  for (uint64_t cap : capacities) {
    ASSERT_EQ(shadow_projector_add(&s, c.d.get()), 0);
    EXPECT_EQ(c.d->projector_capacity, cap);
    // Checked after every add because growing may move the storage, and the list pointer has to
    // follow it.
    EXPECT_EQ(c.d->projectors, c.d->projector_storage);
  }
  EXPECT_EQ(c.d->projector_count, 17u);
  // Every entry holds one reader of the texture, even though all of them name the same slot.
  EXPECT_EQ(c.slot.readers, 17u);
  // Taken after the last add, since a reference to an entry would dangle once the list grew again.
  const ShadowProjector& e = c.d->projectors[16];
  EXPECT_EQ(memcmp(e.clip, s.clip, sizeof e.clip), 0);
  EXPECT_EQ(memcmp(e.texture, s.texture, sizeof e.texture), 0);
  EXPECT_EQ(e.slot, 7);
  EXPECT_EQ(e.slot16, 7u);
  EXPECT_EQ(e.centre[0], 1.0f);
  EXPECT_EQ(e.one, 1.0f);
  EXPECT_EQ(e.reference, &c.slot);
  ShadowProjector* storage = c.d->projector_storage;
  // Clearing gives back the 17 readers but keeps the block and its capacity of 32, so a refill up
  // to that size needs no new storage.
  shadow_projectors_clear(c.d.get());
  EXPECT_EQ(c.d->projector_count, 0u);
  EXPECT_EQ(c.slot.readers, 0u);
  EXPECT_EQ(c.d->projector_storage, storage);
  EXPECT_EQ(c.d->projector_capacity, 32u);
}

TEST(ShadowProjectors, RecordsThatCannotProjectAreRefused) {
  Context c;
  Pose p;
  RiderShadow s = bound_record(c.d.get());
  const float up[3] = {0, 0, 1};
  s.texture_slot = 7;
  // The texture slot is already good here, so the record that has not been computed is the sole
  // reason for the refusal. The next two calls turn this round: a valid record with a bad slot.
  EXPECT_EQ(shadow_projector_add(&s, c.d.get()), 120);  // not computed
  ASSERT_EQ(rider_shadow_view_compute(&s, p.bones, 6, 0, 1, up, 1.0f), 0);
  s.texture_slot = -1;
  EXPECT_EQ(shadow_projector_add(&s, c.d.get()), 120);
  s.texture_slot = 8;  // no texture behind it
  EXPECT_EQ(shadow_projector_add(&s, c.d.get()), 120);
  EXPECT_EQ(c.d->projector_count, 0u);
  s.texture_slot = 7;
  // One more reader would wrap the count to 0 and make a texture in use look free, so the add is
  // refused.
  c.slot.readers = UINT64_MAX;
  EXPECT_EQ(shadow_projector_add(&s, c.d.get()), 5);
  c.slot.readers = 0;
  // A list whose entries are another's is not touched.
  ShadowProjector foreign[2] = {};
  // The list pointer no longer equals the context's own storage, which marks the entries as
  // borrowed.
  c.d->projectors = foreign;
  EXPECT_EQ(shadow_projector_add(&s, c.d.get()), 129);
  // Clearing a borrowed list resets the count alone.
  c.d->projector_count = 2;
  shadow_projectors_clear(c.d.get());
  EXPECT_EQ(c.d->projector_count, 0u);
  c.d->projectors = nullptr;
  EXPECT_EQ(shadow_projector_add(&s, c.d.get()), 0);
  // Exactly one reader after the add that succeeded, so none of the refused ones left a reference
  // behind.
  EXPECT_EQ(c.slot.readers, 1u);
}

TEST(HeldShadows, KeysMatchOnlyForTheIntroKindsWithEveryFieldEqual) {
  int rider = 0, instance = 0, pose = 0;
  const HeldShadowKey base{&rider, &instance, &pose, 10, {1, 2}, 3, 1, SHADOW_PHASE_PRERACE, 0};
  // An exact copy matches, which shows that keys are compared by content and not by their own
  // address.
  HeldShadowKey k = base;
  EXPECT_TRUE(shadow_key_equal(&base, &k));
  k.phase = SHADOW_PHASE_COUNTDOWN;
  EXPECT_FALSE(shadow_key_equal(&base, &k));
  HeldShadowKey count = k;
  EXPECT_TRUE(shadow_key_equal(&k, &count));
  // The two keys are still identical, yet phase 5 is neither PreRace nor the countdown, so they do
  // not match.
  count.phase = k.phase = 5;
  EXPECT_FALSE(shadow_key_equal(&k, &count));
  // Each entry alters one field of a fresh copy. Reuse depends on a mismatch in any of these being
  // noticed, or a shadow of another rider, pose or row would be shown.
  void (*changes[])(HeldShadowKey&) = {
      [](HeldShadowKey& x) { x.rider = nullptr; }, [](HeldShadowKey& x) { x.pose = nullptr; },
      [](HeldShadowKey& x) { x.row++; },         [](HeldShadowKey& x) { x.epoch[1]++; },
      [](HeldShadowKey& x) { x.serial++; },      [](HeldShadowKey& x) { x.mode++; },
      [](HeldShadowKey& x) { x.source++; },      [](HeldShadowKey& x) { x.instance = nullptr; },
  };
  for (auto change : changes) {
    HeldShadowKey other = base;
    change(other);
    EXPECT_FALSE(shadow_key_equal(&base, &other));
  }
}

TEST(HeldShadows, ReleaseDropsEveryReference) {
  Context c;
  HeldShadows held{};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(texture_slot_ref(c.d.get(), 7, &held.records[i].reference));
  EXPECT_EQ(c.slot.readers, 3u);
  gameplay_shadow_textures_release(&held);
  EXPECT_EQ(c.slot.readers, 0u);
  // The pointers are set to null as well, so a later release or store finds no reference to drop a
  // second time.
  for (const HeldShadow& h : held.records) EXPECT_EQ(h.reference, nullptr);
}

namespace {

// A renderer with fake target and mesh operations. They log their order in calls, the step named
// in fail returns an error, and latch makes that failure set the context's sticky error too.
struct RenderRig {
  std::unique_ptr<GameRenderer> renderer{new GameRenderer()};
  float storage[4][16] = {};
  MatrixStack stack{};
  std::vector<std::string> calls;
  std::string fail;
  bool latch = false;
  float first[4] = {}, second[4] = {};
  uint32_t mesh_set = 0;
  uint32_t blend = 0, control = 0;
  float matrix[16] = {};
  ShadowRenderOps ops{};
  DrawContext* d() { return &renderer->draw; }
  RenderRig() {
    d()->renderer = renderer.get();
    d()->state = &renderer->states[0];
    renderer->states[0] = render_state_default_record();
    // -1 stands for no target; begin puts the slot number here and end puts -1 back.
    d()->target_selector = -1;
    draw_matrix_stack_init(d(), &stack, storage, 4);
    // The lambdas capture nothing and find the rig through this pointer, so a rig must stay where
    // it was built.
    ops.context = this;
    ops.target_begin = [](void* c, DrawContext* d, int32_t slot, int border) {
      RenderRig* r = static_cast<RenderRig*>(c);
      r->calls.push_back("begin " + std::to_string(slot) + " " + std::to_string(border));
      // A failing begin returns before it selects the target, which is why the failure test
      // expects no undo after it.
      if (r->fail == "begin") return r->step_fail();
      d->target_selector = slot;
      return 0;
    };
    ops.target_clear = [](void* c, DrawContext*) { return static_cast<RenderRig*>(c)->step("clear"); };
    ops.target_end = [](void* c, DrawContext* d) {
      d->target_selector = -1;
      return static_cast<RenderRig*>(c)->step("end");
    };
    // Undo is logged and leaves target_selector alone. After a failed clear, the -1 that the test
    // expects must therefore be restored by the render itself.
    ops.target_undo = [](void* c, DrawContext*) { static_cast<RenderRig*>(c)->calls.push_back("undo"); };
    ops.mesh_draw = [](void* c, DrawContext* d, uint32_t set, const float* a, const float* b) {
      RenderRig* r = static_cast<RenderRig*>(c);
      r->mesh_set = set;
      memcpy(r->first, a, sizeof r->first);
      memcpy(r->second, b, sizeof r->second);
      // State and matrix are copied while the mesh is being drawn, because the render pops both
      // before it returns.
      r->blend = d->state->blend;
      r->control = d->state->control;
      memcpy(r->matrix, *d->matrix, sizeof r->matrix);
      return r->step("mesh");
    };
  }
  int step(const char* name) {
    calls.push_back(name);
    return fail == name ? step_fail() : 0;
  }
  int step_fail() {
    if (latch) d()->sticky_error = 1;
    return 22;
  }
};

}  // namespace

TEST(RiderShadowRender, DrawsMeshSetThreeIntoTheBorderedTarget) {
  RenderRig rig;
  RiderShadow s{};
  s.texture_slot = 12;
  // Sixteen different values, so a transposed or shifted matrix would not compare equal.
  for (int i = 0; i < 16; ++i) s.target[i] = (float)i;
  // Read before the render: the expected words are built from them, and the base state must still
  // hold this blend afterwards.
  const uint32_t blend = rig.renderer->states[0].blend, control = rig.renderer->states[0].control;
  ASSERT_EQ(rider_shadow_render(rig.d(), &rig.stack, &s, &rig.ops, 2), 0);
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"begin 12 1", "clear", "mesh", "end"}));
  EXPECT_EQ(rig.mesh_set, 3u);
  // The mask clears bits 2 to 20, and the new value lies wholly inside that range; the other bits
  // come from the state before. For control, the top six bits are replaced in the same way.
  EXPECT_EQ(rig.blend, (blend & 0xFFE00003u) | 0x00120A04u);
  EXPECT_EQ(rig.control, (control & 0x03FFFFFFu) | 0x04000000u);
  EXPECT_EQ(memcmp(rig.matrix, s.target, sizeof rig.matrix), 0);
  const float first[4] = {1, 0.3f, 0.3f, 0.3f};
  EXPECT_EQ(memcmp(rig.first, first, sizeof first), 0);
  EXPECT_EQ(memcmp(rig.second, first, sizeof first), 0);
  EXPECT_EQ(rig.d()->state, &rig.renderer->states[0]);
  // The changes went into a pushed state, so the one below it is untouched once that is popped.
  EXPECT_EQ(rig.renderer->states[0].blend, blend);
  EXPECT_EQ(rig.stack.top, 0u);
  ASSERT_EQ(rider_shadow_render(rig.d(), &rig.stack, &s, &rig.ops, 0), 0);
  // The last argument affects the first colour alone: with 2 both vectors are (1, 0.3, 0.3, 0.3),
  // while with 0 the second component of the first falls to 0 and the second vector keeps 0.3.
  EXPECT_EQ(rig.first[1], 0.0f);
  EXPECT_EQ(rig.first[0], 1.0f);
  EXPECT_EQ(rig.second[1], 0.3f);
}

TEST(RiderShadowRender, FailuresLeaveStateMatrixAndTargetAsBefore) {
  RiderShadow s{};
  s.texture_slot = 12;
  struct Case {
    const char* fail;
    bool latch;
    int rc;
    bool undone;
  } cases[] = {{"begin", false, 5, false}, {"begin", true, 1, false}, {"clear", false, 5, true},
               {"mesh", true, 1, true},    {"end", false, 5, true}};
  // The operation's own 22 is not passed on: a plain failure becomes 5, and one that set the
  // sticky error becomes 1. Undo has to be the last call whenever begin succeeded, even if it was
  // end that failed.
  for (const Case& k : cases) {
    RenderRig rig;
    rig.fail = k.fail;
    rig.latch = k.latch;
    EXPECT_EQ(rider_shadow_render(rig.d(), &rig.stack, &s, &rig.ops, 1), k.rc) << k.fail;
    EXPECT_EQ(rig.d()->state, &rig.renderer->states[0]) << k.fail;
    EXPECT_EQ(rig.stack.top, 0u) << k.fail;
    EXPECT_EQ(rig.d()->target_selector, -1) << k.fail;
    EXPECT_EQ(!rig.calls.empty() && rig.calls.back() == "undo", k.undone) << k.fail;
  }
  // A full state stack: nothing is pushed or begun.
  RenderRig full;
  // The current state is the last in the array, so the push has no room and the render stops
  // before any target call.
  full.d()->state = &full.renderer->states[RENDER_STATE_DEPTH - 1];
  EXPECT_EQ(rider_shadow_render(full.d(), &full.stack, &s, &full.ops, 1), 120);
  EXPECT_EQ(full.d()->state, &full.renderer->states[RENDER_STATE_DEPTH - 1]);
  EXPECT_TRUE(full.calls.empty());
  EXPECT_EQ(full.stack.top, 0u);
  // A full matrix stack: 16, the state back.
  RenderRig deep;
  // The base matrix already takes the one place. The state is pushed before the matrix, so this
  // failure has to pop it again.
  deep.stack.capacity = 1;
  EXPECT_EQ(rider_shadow_render(deep.d(), &deep.stack, &s, &deep.ops, 1), 16);
  EXPECT_EQ(deep.d()->state, &deep.renderer->states[0]);
  EXPECT_TRUE(deep.calls.empty());
  // Without the target sequence every render answers 129's step as 5.
  RenderRig none;
  EXPECT_EQ(rider_shadow_render(none.d(), &none.stack, &s, shadow_render_ops_unbuilt(), 1), 5);
}

TEST(HeldShadows, ApplyOnlyToOneHumanInOneViewWithoutTheHold) {
  // The accepted combination; each line below has one argument that rules it out.
  EXPECT_TRUE(held_shadows_apply(2, 1, 1, 0));
  EXPECT_FALSE(held_shadows_apply(1, 1, 1, 0));
  EXPECT_FALSE(held_shadows_apply(3, 2, 1, 0));
  EXPECT_FALSE(held_shadows_apply(3, 1, 2, 0));
  EXPECT_FALSE(held_shadows_apply(3, 1, 1, 1));
}

TEST(HeldShadows, StoreFromThePhasesFirstPositionThenReuseByKey) {
  Context c;
  int rider = 0;
  HeldShadowKey keys[3];
  RiderShadow shadows[3] = {};
  TextureSlot* refs[3] = {};
  HeldShadowEntry entries[3];
  for (int i = 0; i < 3; ++i) {
    keys[i] = HeldShadowKey{&rider, nullptr, nullptr, 5, {0, 0}, 9, 0, SHADOW_PHASE_COUNTDOWN, 1};
    // The mode differs per rider, so a key fits its own record and no other.
    keys[i].mode = i;
    shadows[i].owner = c.d.get();
    shadows[i].texture_slot = 7;
    // Marks each shadow, so the reuse check can tell which record was copied out.
    shadows[i].plane_distance = (float)i;
    ASSERT_TRUE(texture_slot_ref(c.d.get(), 7, &refs[i]));
    // An entry points at the caller's reference, so a store can take it over and leave null
    // behind.
    entries[i] = HeldShadowEntry{&refs[i], &shadows[i], &keys[i]};
  }
  HeldShadows held{};
  // Phase 2 is not one that holds shadows, so the store is refused and the references stay with
  // the caller.
  EXPECT_EQ(held_shadows_store(&held, 2, entries, 3), 22);
  ASSERT_EQ(held_shadows_store(&held, SHADOW_PHASE_COUNTDOWN, entries, 3), 0);
  EXPECT_EQ(held.records[0].reference, nullptr);  // the countdown keeps the first rider live
  EXPECT_NE(refs[0], nullptr);
  EXPECT_EQ(refs[1], nullptr);
  EXPECT_EQ(held.records[2].reference, &c.slot);
  // Still three: one in refs[0] and two moved into the records. Moving a reference must not change
  // the count.
  EXPECT_EQ(c.slot.readers, 3u);
  RiderShadow out{};
  HeldShadowKey key = keys[2];
  // Record, texture, context, slot number and key all have to agree before the stored shadow is
  // copied out.
  EXPECT_TRUE(held_shadow_reuse(&held, 2, &c.slot, c.d.get(), 7, &key, &out));
  EXPECT_EQ(out.plane_distance, 2.0f);
  EXPECT_FALSE(held_shadow_reuse(&held, 2, &c.slot, c.d.get(), 8, &key, &out));
  EXPECT_FALSE(held_shadow_reuse(&held, 2, nullptr, c.d.get(), 7, &key, &out));
  EXPECT_FALSE(held_shadow_reuse(&held, 2, &c.slot, nullptr, 7, &key, &out));
  EXPECT_FALSE(held_shadow_reuse(&held, 1, &c.slot, c.d.get(), 7, &key, &out));  // another key
  // Record 0 is empty, so its reference is null as well. Comparing pointers alone would call null
  // and null a match.
  EXPECT_FALSE(held_shadow_reuse(&held, 0, nullptr, c.d.get(), 7, &keys[0], &out));
  // Storing again drops what was held; PreRace fills from position 0.
  ASSERT_TRUE(texture_slot_ref(c.d.get(), 7, &refs[1]));
  // The entries point at these keys, so changing them in place is enough for the second store to
  // see the new phase.
  for (HeldShadowKey& k : keys) k.phase = SHADOW_PHASE_PRERACE;
  ASSERT_EQ(held_shadows_store(&held, SHADOW_PHASE_PRERACE, entries, 3), 0);
  EXPECT_EQ(held.records[0].reference, &c.slot);
  EXPECT_EQ(c.slot.readers, 3u);
  gameplay_shadow_textures_release(&held);
  // Releasing the records alone brings the count to 0, so no reference was left behind in refs.
  EXPECT_EQ(c.slot.readers, 0u);
}

TEST(HeldShadows, TraceNamesThePhase) {
  std::string text;
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  // A new thread, because the switch is read once per thread and this one may have read it
  // already.
  std::thread t([&] {
    StderrCapture err;
    held_shadows_trace(SHADOW_PHASE_PRERACE, 4, 5, 3, 2);
    held_shadows_trace(SHADOW_PHASE_COUNTDOWN, 6, 7, 2, 1);
    // Phase 5 has no line of its own, so nothing is printed for it.
    held_shadows_trace(5, 0, 0, 0, 0);
    text = err.text();
  });
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(text,
            "NATIVE_INTRO_SHADOWS row=4 serial=5 riders=3 reused=2\n"
            "NATIVE_COUNTDOWN_SHADOWS row=6 serial=7 riders=2 reused=1\n");
}
