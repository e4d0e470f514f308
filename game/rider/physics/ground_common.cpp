// The shared ground steps and the environment push.
#include "game/rider/physics/ground_common.h"

#include "game/actors/physics_rate.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/collision_types.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

using namespace body_math;

namespace {

// Supplies the small calculations shared by the ground stages and pushes a rider along a course
// heading. The push is looked up through g_ops, one table shared by all riders, which answers
// ZARN_ENOTSUP until environment_push_ops_install puts another in its place.
// rider_environment_push reads the step's rate and hands over to rider_environment_push_at, which
// compares the body's velocity along the heading with the wanted speed and sends the shortfall to
// the rider's controller as an impulse.
int un_push_of(void*, GameplayContext*, int32_t, const EnvironmentPush** out) {
  if (out != nullptr) *out = nullptr;
  return ZARN_ENOTSUP;
}
const EnvironmentPushOps kUnbuilt = {nullptr, un_push_of};
// Never null, because installing null puts kUnbuilt back. The push calls push_of without testing
// it, so an installed table must fill that entry.
const EnvironmentPushOps* g_ops = &kUnbuilt;

constexpr float kKmh = 27.777779f;        // km/h to cm/s
constexpr float kPushMax = 1388.8889f;    // 50 km/h
constexpr float kPushMin = 277.77777f;    // 10 km/h
constexpr float kDegToStep = 4.4680428f;  // 512 steps a turn, times pi, over 360 degrees
constexpr float kPi = 3.1415927f;
constexpr float kPushGain = 0.015f;

}  // namespace

const EnvironmentPushOps* environment_push_ops_unbuilt(void) { return &kUnbuilt; }
const EnvironmentPushOps* environment_push_ops_install(const EnvironmentPushOps* ops) {
  const EnvironmentPushOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}

int rate_frame_flag(const PhysicsStepRate* rate, uint64_t step_number, int* flag) {
  if (flag == nullptr) return ZARN_EINVAL;
  *flag = 0;
  const int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  if (rate->code == PHYSICS_RATE_90) {
    // ground_step_number answers 0 when there is no staging record, so a 90 Hz step without one
    // stops here instead of getting an arbitrary phase. Steps 1, 2, 3, 4 give the flags 0, 1, 1,
    // 0.
    if (step_number == 0) return ZARN_EINVAL;
    *flag = step_number % 3 != 1 ? 1 : 0;
    return ZARN_OK;
  }
  if (step_number != 0) return ZARN_EINVAL;
  *flag = 1;
  return ZARN_OK;
}

void normal_blend(float target[4], const float source[4], const float three[4], const float half[4]) {
  float s[4];
  // The sum is kept apart from target because the length needs all four lanes before the first is
  // overwritten. Two equal unit normals add up to length 1.5 and are scaled back to about 1.
  for (int i = 0; i < 4; ++i) s[i] = add(target[i], mul(0.5f, source[i]));
  // Lane arithmetic: the dot product is summed in pairs, and every lane takes its own
  // refined estimate.
  const float d = add(add(mul(s[0], s[0]), mul(s[1], s[1])), add(mul(s[2], s[2]), mul(s[3], s[3])));
  for (int i = 0; i < 4; ++i) target[i] = mul(s[i], rsqrt_step(d, three[i], half[i]));
}

void rider_frame_rows_publish(Rider* r, const RiderBody* b) {
  // These are copies of what the body holds now, so the matrix must already be rebuilt when this
  // runs.
  copy4(r->frame.axis_x.v, &b->world_matrix[0]);
  copy4(r->frame.axis_y.v, &b->world_matrix[4]);
  copy4(r->frame.axis_z.v, &b->world_matrix[8]);
  copy4(r->frame.orientation.v, b->orientation);
  copy4(r->ground.velocity.v, b->velocity);
}

// The sphere set and the position it is rooted at move together.
void rider_spheres_translate(Rider* rider, RiderBody* b, const float d[4]) {
  CollisionSpheres* s = static_cast<CollisionSpheres*>(rider->position.collision_spheres);
  // Every position gets the same d, which keeps the spheres' offsets from the body unchanged.
  for (int i = 0; i < 3; ++i) {
    b->position[i] = add(b->position[i], d[i]);
    rider->position.bounds.position.v[i] = add(rider->position.bounds.position.v[i], d[i]);
    rider->position.bounds.collision_reference.v[i] = add(rider->position.bounds.collision_reference.v[i], d[i]);
    s->root_centre[i] = add(s->root_centre[i], d[i]);
    // The clamp keeps the loop inside the sphere array: a negative count moves no sphere, and one
    // that is too large stops at COLLISION_SPHERES_MAX.
    const int32_t count = s->count < 0 ? 0 : s->count > (int32_t)COLLISION_SPHERES_MAX ? (int32_t)COLLISION_SPHERES_MAX : s->count;
    for (int32_t k = 0; k < count; ++k) s->spheres[k].centre[i] = add(s->spheres[k].centre[i], d[i]);
  }
}

float float_asin(float x) { return float_acos_asin(x, 0); }

int rider_environment_push(Rider* rider, const RiderPhysicsContext* ctx) {
  if (rider == nullptr || ctx == nullptr || ctx->step == nullptr) return ZARN_EINVAL;
  // Tested before the rate is read, so a rider without full physics gets ZARN_OK even when the
  // rate could not be read.
  if (rider->ground.full_physics == 0) return ZARN_OK;
  PhysicsStepRate rate;
  const int rc = physics_rate_get(ctx->step, &rate);
  if (rc != ZARN_OK) return rc;
  return rider_environment_push_at(rider, ctx, &rate);
}

int rider_environment_push_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* step_rate) {
  if (rider == nullptr || ctx == nullptr || ctx->step == nullptr || step_rate == nullptr) return ZARN_EINVAL;
  if (rider->ground.full_physics == 0) return ZARN_OK;
  GameplayContext* gameplay = ctx->step->context;
  if (gameplay == nullptr || gameplay->module == nullptr) return ZARN_ENODATA;
  const int32_t selection = rider->select.selection;
  if (selection < 0 || selection >= (int32_t)ENVIRONMENT_PUSH_SLOTS) return ZARN_ENODATA;
  const EnvironmentPush* push = nullptr;
  int rc = g_ops->push_of(g_ops->context, gameplay, selection, &push);
  if (rc != ZARN_OK) return rc;
  if (push == nullptr || push->record == nullptr || push->kind != ENVIRONMENT_PUSH_KIND) return ZARN_OK;

  float v = mul(push->speed, kKmh);
  if (gt(v, kPushMax)) v = kPushMax;
  // Going on needs a definite greater or equal, so an unordered speed gives no push. For example,
  // 60 km/h is cut to 1388.9 cm/s, while 5 km/h is 138.9 and leaves here.
  if (x87_compare_f32(v, kPushMin) != X87_GREATER && x87_compare_f32(v, kPushMin) != X87_EQUAL) return ZARN_OK;

  // The strict truncation: a NaN or out-of-range heading gives the indefinite integer,
  // whose low nine bits are 0.
  const int64_t step = x87_f32_to_int(dvd(mul(push->heading, kDegToStep), kPi));
  // The mask wraps the step into one turn, negative headings included: 100 degrees gives 142, and
  // -10 degrees gives -14, which becomes 498. The cosine is read 128 entries further on, so the
  // table must reach index 639.
  const uint32_t i = (uint32_t)step & 511u;
  const float* sine = gameplay->module->sine;
  const float d[4] = {sine[i + 128], sine[i], 0.0f, 0.0f};

  RiderControl* c = static_cast<RiderControl*>(rider->attached.control);
  if (c == nullptr || c->body == nullptr) return ZARN_ENODATA;
  const float* vel = c->body->velocity;
  const float along = add(add(mul(vel[0], d[0]), mul(vel[1], d[1])), add(mul(vel[2], d[2]), mul(vel[3], d[3])));
  const float s = sub(v, along);
  // A rider already at or above the wanted speed along the heading is left alone, so the push
  // never brakes. With 1000 wanted and 400 present, s is 600 and the 60 Hz impulse is 9 long.
  if (!gt(s, 0.0f)) return ZARN_OK;

  if ((rc = physics_rate_check(step_rate)) != ZARN_OK) return rc;
  float k = kPushGain;
  if (step_rate->code == PHYSICS_RATE_90) k = mul(kPushGain, step_rate->exponent);
  const RiderController* controller = rider_controller_of(c);
  if (controller == nullptr || controller->add_impulse == nullptr) return ZARN_ENOTSUP;
  const float ks = mul(k, s);
  const float impulse[4] = {mul(ks, d[0]), mul(ks, d[1]), 0.0f, 0.0f};
  return controller->add_impulse(c, ctx->control, impulse);
}
