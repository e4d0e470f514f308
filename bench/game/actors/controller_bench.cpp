#include <benchmark/benchmark.h>
#include <string.h>

#include "game/actors/attachments.h"
#include "game/actors/controller.h"
#include "game/actors/part_curves.h"
#include "game/actors/rigid_body.h"
#include "game/actors/spline_cursor.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/controller_doubles.h"

namespace {

const float kOrigin[3] = {0, 0, 0};
const float kStep[3] = {100, 25, 0};

// Against the 11.1 ms step budget the train and the 50 bodies together stay under 5%
// (555 us per step).

// One step of a 64-car train with its transforms and boxes refreshed.
void BM_TrainStep64Cars(benchmark::State& state) {
  x87_environment_init();  // as every game thread does: flags raised once
  ControllerRig rig;
  OwnerActor* o = rig.add(6);
  uint32_t s = rig.add_spline(40, kOrigin, kStep);
  SplineTrainSpec spec = {WORLD_HANDLE_SELF, s, 3, 54.0f, 5.0f, 0.0f, {0, 0, 0, 0}, 1, 64};
  if (controller_attach_spline_train(&rig.context, actor_object(&o->actor), &spec) != 0)
    state.SkipWithError("attach refused");
  ActorController* c = rig.controller(o);
  for (auto _ : state) {
    int moved = 0;
    int rc = controller_step_at_rate(c, &rig.rate60, &moved);
    if (rc == 0) rc = controller_boxes_refresh(&o->actor, c, actor_object(&o->actor)->lit.transform);
    if (rc != 0) state.SkipWithError("step failed");
    benchmark::DoNotOptimize(c->objects[63]->lit.transform[12]);
  }
}
BENCHMARK(BM_TrainStep64Cars)->Unit(benchmark::kMicrosecond);

// 50 rigid bodies sliding on the ground, the collision answering at once.
void BM_FiftyBodiesInContact(benchmark::State& state) {
  x87_environment_init();  // as every game thread does: flags raised once
  ControllerRig rig;
  std::vector<ActorController*> bodies;
  for (uint32_t i = 0; i < 50; ++i) {
    OwnerActor* o = rig.add(6);
    RigidBodySpec spec = {WORLD_HANDLE_SELF, 5.0f + i, 0.0f};
    RigidContactRecord contact = {actor_object(&o->actor), &rig.doubles.block, 0};
    RigidHitRecord hit = {{300, 50, 0, 0}, {0.1f, 0.2f, 0.3f, 0}, 1.0f};
    if (controller_attach_rigid_body(&rig.context, actor_object(&o->actor), &spec, &contact, &hit) != 0)
      state.SkipWithError("attach refused");
    bodies.push_back(rig.controller(o));
  }
  for (auto _ : state) {
    for (ActorController* c : bodies) {
      RigidBody* b = c->body;
      // Kept moving and on the ground, so every step takes the contact path.
      b->rest_timer = 1.0f;
      b->measure = 1e6f;
      b->centre[2] = 5.0f;
      int moved = 0;
      if (controller_step_at_rate(c, &rig.rate60, &moved) != 0) state.SkipWithError("step failed");
    }
    benchmark::DoNotOptimize(bodies[49]->transform[12]);
  }
}
BENCHMARK(BM_FiftyBodiesInContact)->Unit(benchmark::kMicrosecond);

// The cursor's evaluation against a plain cubic in the same run: within 3x.
void BM_SplineCursorEval(benchmark::State& state) {
  x87_environment_init();  // as every game thread does: flags raised once
  SplineFixture f(40, kOrigin, kStep);
  SplineCursor c = {};
  spline_cursor_open(&c, &f.spline);
  float d = 0.0f, p[4], dir[4], k[4];
  for (auto _ : state) {
    d = x87_store_f32(x87_add_f32(x87_load_f32(d), 37.5f));
    spline_cursor_eval(&c, d, p, dir, k);
    benchmark::DoNotOptimize(p[0]);
  }
  spline_cursor_close(&c);
}
BENCHMARK(BM_SplineCursorEval);

// The same three vectors of one cubic at a parameter, without wrap, walk or the
// distance-to-parameter map.
void BM_PlainCubic(benchmark::State& state) {
  x87_environment_init();
  SplineFixture f(40, kOrigin, kStep);
  const SplineNode* n = f.nodes[7].get();
  float t = 0.0f, p[4], d[4], k[4];
  auto S = [](double v) { return x87_store_f32(v); };
  for (auto _ : state) {
    t = S(x87_add_f32(x87_load_f32(t), 0.001f));
    float t2 = S(x87_mul_f32_f32(t, t)), t3 = S(x87_mul_f32_f32(t2, t));
    for (int i = 0; i < 4; ++i) {
      p[i] = S(x87_add_f32(x87_add_f32(x87_add_f32(x87_mul_f32_f32(t3, n->g[i]), S(x87_mul_f32_f32(t2, n->h[i]))),
                                       S(x87_mul_f32_f32(t, n->i[i]))),
                           n->j[i]));
      d[i] = S(x87_add_f32(x87_add_f32(x87_mul_f32_f32(S(x87_mul_f32_f32(3.0f, t2)), n->g[i]),
                                       S(x87_mul_f32_f32(S(x87_mul_f32_f32(2.0f, t)), n->h[i]))),
                           n->i[i]));
      k[i] = S(x87_add_f32(x87_mul_f32_f32(S(x87_mul_f32_f32(6.0f, t)), n->g[i]), S(x87_mul_f32_f32(2.0f, n->h[i]))));
    }
    benchmark::DoNotOptimize(p[0]);
    benchmark::DoNotOptimize(d[0]);
    benchmark::DoNotOptimize(k[0]);
  }
}
BENCHMARK(BM_PlainCubic);

}  // namespace

namespace {

// The parts of one 64-part prop, every other part animated in position and rotation;
// 50 such props stay under 10% of the 11.1 ms step budget (22 us per prop).
void BM_PropPartTransforms64(benchmark::State& state) {
  x87_environment_init();
  static const CurveSegment seg[2] = {{0.5f, -1.0f, 2.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 3.0f, 1.0f, 4.0f}};
  static const CurveChannel ch[4] = {{seg, 2}, {seg, 2}, {seg, 2}, {seg, 2}};
  static const PartAnimation anim = {{0, 0, 0, 0, 0, 0}, 0x1 | 0x2 | 0x8 | 0x20, ch, 4};
  static const float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1};
  std::vector<PropModelPart> parts(64);
  std::vector<PartCurveSet> sets(64);
  for (int i = 0; i < 64; ++i) {
    parts[i] = {i % 2 ? &anim : nullptr, local, i - 1};
    if (i % 2) curve_set_init(&sets[i], &anim);
  }
  PropModel model = {parts.data(), 64, 64};
  const float base[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<float> out(64 * 16);
  float t = 0.0f;
  for (auto _ : state) {
    t = t > 3.5f ? 0.0f : t + 0.011f;
    if (prop_part_transforms_plain(&model, sets.data(), t, 1.0f, base, out.data(), 64) != 0)
      state.SkipWithError("transforms failed");
    benchmark::DoNotOptimize(out[63 * 16 + 12]);
  }
}
BENCHMARK(BM_PropPartTransforms64)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// 500 actors with a UV scroll, a texture animation and a push zone scanning six riders'
// touched lists of 64 entries: under 3% of the budget (333 us).
void BM_AttachmentsUpdate500(benchmark::State& state) {
  x87_environment_init();
  ControllerRig rig;
  static int16_t frames[4] = {1, 2, 3, 4};
  static TextureSlotDescriptor slot = {frames, 4, 1, 0, 1};
  rig.doubles.slots = {&slot};
  rig.doubles.rider_count = 6;
  for (uint32_t r = 0; r < 6; ++r) {
    rig.doubles.touched[r].clear();
    for (uint32_t k = 0; k < 63; ++k) rig.doubles.touched[r].insert(rig.doubles.touched[r].end(), {0x7F0000u + k, 0});
  }
  std::vector<ActorAttachments> blocks(500);
  for (uint32_t i = 0; i < 500; ++i) {
    OwnerActor* o = rig.add(6);
    WorldObject* object = actor_object(&o->actor);
    ActorAttachments& a = blocks[i];
    a = {};
    UvScrollSpec uv = {6, 0.0f, 0.0f, 0.01f, 0.02f, 2.0f, 0.5f, 1.0f, {0, 0, 1}};
    TextureAnimationSpec tex = {2, 0, 0, 12.0f};
    ImpulseSpec push = {0, 0.0f, 1.0f, 10.0f, {1, 0, 0}};
    if (uv_scroll_create(&a.uv_scroll, &rig.context, &uv) != 0 ||
        texture_animation_create(&a.texture, object, rig.module.get(), &rig.module->random, &tex) != 0 ||
        impulse_create(&a.impulse, &rig.context, object, &push) != 0)
      state.SkipWithError("create refused");
  }
  for (auto _ : state) {
    for (ActorAttachments& a : blocks)
      if (attachments_update(&a) != 0) state.SkipWithError("update failed");
    benchmark::DoNotOptimize(blocks[499].uv_scroll->u);
  }
  for (ActorAttachments& a : blocks) attachments_release(&a);
}
BENCHMARK(BM_AttachmentsUpdate500)->Unit(benchmark::kMicrosecond);

}  // namespace
