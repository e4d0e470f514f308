// Natives that ask about objects and riders, place riders, fire object sounds and camera
// shakes, feed the race's contact messages, scene objects, highlights, effect groups and
// the watch list, and draw random numbers.
#include <atomic>
#include <bit>
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "host/common/log.h"
#include "host/float/x87.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_instance_neighbours.h"

namespace {

// Natives here read their arguments over default words, turn a handle into an object or the
// instance's player into a rider, and hand the work to the operations behind W(). Handles are
// resolved in a lenient way, where a failed lookup is just null, or a strict one that can return
// an error. Native 44 stores an object in the instance's event_object, and the special event
// handle reads it back for later calls. The window test shared with native 55 and the diagnostic
// counter of native 31 are open to callers outside the file.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// As the first bound of a window or segment, exactly this value marks it as absent;
// script_window_test compares for equality.
constexpr float kTenTo10 = 1.0e10f;
constexpr float kStepsPerSecondInverse = 1.0f / 30.0f;  // the float nearest 1/30
constexpr uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

const ScriptWorldNativeOps* W() { return script_world_natives(); }

LogCap g_native31_cap;
// Counts the native 31 failures that the log cap kept out of the log.
std::atomic<uint64_t> g_native31_dropped{0};

// A bad argument returns from the enclosing native at once, before any of the statements that
// follow. The floats mask has a key_bit for each key to be read as a float.
#define PARAMS(words, max_key, floats)                                                \
  do {                                                                                \
    const int params_rc = script_native_params(args, count, words, max_key, floats); \
    if (params_rc != 0) return params_rc;                                             \
  } while (0)

// The shift is done in 64 bits because a key can exceed 31; native 105 takes keys up to 56.
constexpr uint64_t key_bit(uint32_t k) { return 1ull << k; }

bool has_world(const ScriptInstance* in) { return in->owner && in->owner->world; }

// Null covers a missing world, an unknown handle and an event handle with no event object, so
// callers must test for it. The event object is returned even without a world.
WorldObject* world_target(ScriptInstance* in, uint32_t handle) {
  if (handle == SCRIPT_WORLD_HANDLE_EVENT_OBJECT) return in->event_object;
  return has_world(in) ? script_world_object_get(in->owner->world, handle) : nullptr;
}

// The gameplay object table when the handle's tag is its, else the world tables.
WorldObject* any_target(ScriptInstance* in, uint32_t handle) {
  if (handle == SCRIPT_WORLD_HANDLE_EVENT_OBJECT) return in->event_object;
  // Both callers check has_world first, so owner is set by the time it is passed on.
  return script_native_object_resolve(in->owner, handle);
}

// The strict resolution: a table without entries or a slot past its count is refused.
int strict_target(ScriptInstance* in, uint32_t handle, WorldObject** out) {
  *out = nullptr;
  // The world is required even for the event handle, unlike in world_target.
  if (!has_world(in)) return 120;
  if (handle == SCRIPT_WORLD_HANDLE_EVENT_OBJECT) {
    *out = in->event_object;
    return 0;
  }
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  ScriptObjectTableView view = {};
  // The low 8 bits of a handle pick the table and the rest is the slot: 0x503 means table 3, slot
  // 5. A table the lookup refuses gives success with a null object, so callers need a null test as
  // well as the error check.
  if (n->world_table(n->context, in->owner->world, handle & 0xFFu, &view) != 0) return 0;
  if (!view.slots) return 129;
  const uint32_t slot = handle >> 8;
  if (slot >= view.count) return 129;
  *out = view.slots[slot];
  return 0;
}

// The fourth component counts too, so distance4 is a plain 3D distance only while both points have
// the same fourth value.
float length4(const float v[4]) {
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) sum += v[i] * v[i];
  return x87_sqrt_f32(sum);
}

float distance4(const float a[4], const float b[4]) {
  float d[4];
  for (int i = 0; i < 4; ++i) d[i] = a[i] - b[i];
  return length4(d);
}

// The product is stored back as a 32-bit float, so later comparisons and results work on the
// stored value.
float strict_mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }

// kNone is the largest word and fails this test as well. Natives that should stay quiet without a
// player therefore test for kNone before calling it.
bool player_valid(const ScriptInstance* in) { return in->player < SCRIPT_RIDER_SLOTS; }

int object_position(const WorldObject* object, float out[4]) {
  float m[16];
  const int rc = W()->object_transform(W()->context, object, -1, m);
  // Elements 12 to 15 of the matrix hold the position. On failure out is left unwritten.
  if (rc == 0) memcpy(out, m + 12, 4 * sizeof(float));
  return rc;
}

// ---- object and actor queries ----

int native_52(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  // Arguments 1 and 2 are checked but do not affect the answer.
  uint32_t w[3] = {kNone, 1, F(0.0f)};
  PARAMS(w, 2u, key_bit(2));
  WorldObject* object = nullptr;
  const int rc = strict_target(in, w[0], &object);
  if (rc != 0) return rc;
  script_native_result_int(result, object && object->actor ? 1 : 0);
  return 0;
}

// Covers the kinds that native_55 does not handle itself: it treats 2, 3 and 10 in its own switch,
// so they would get 0 here.
int class_required(uint32_t kind, uint32_t klass) {
  switch (kind) {
    case 0: return klass == 20;
    case 1: return klass == 21;
    case 4: return klass == 15;
    case 5: return klass == 14;
    case 6: return klass == 0 || klass == 13 || klass == 17;
    case 7:
      return klass == 6 || klass == 7 || klass == 8 || klass == 10 || klass == 11 || klass == 16 || klass == 19 ||
             klass == 22;
    case 8: return klass == 5;
    case 9: return klass == 9;
    default: return 0;
  }
}

// Answers whether a time falls in the active window of the object's actor. The actor is validated
// by kind and class first, so a mismatch returns an error and not a plain no.
int native_55(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[3] = {kNone, F(-1.0f), 0};
  PARAMS(w, 2u, key_bit(1));
  WorldObject* object = nullptr;
  int rc = strict_target(in, w[0], &object);
  if (rc != 0) return rc;
  // Set early because several paths below succeed without reaching the window test: no object, no
  // actor, or a kind without a window.
  script_native_result_int(result, 0);
  if (!object || !object->actor) return 0;
  const Actor* a = object->actor;
  if (a->kind >= ACTOR_KIND_COUNT) return 129;
  ScriptActorPayload p = {};
  rc = W()->actor_payload(W()->context, a, &p);
  if (rc != 0) return rc;
  // The payload must be registered and must name this very object as its main one, otherwise its
  // windows would belong to something else.
  if (!p.registered || p.main != object) return 22;
  int32_t out = 0;
  // Kinds 2 and 3 alone go on to the window test. The others return here, with result 0 if class
  // or payload fits and 129 if not.
  switch (a->kind) {
    case 2:
      if (a->klass != 4) return 129;
      if (!p.has_payload) return 22;
      break;
    case 3:
      if ((a->klass < 1 || a->klass > 3) || !p.has_payload) return 129;
      break;
    case 10:
      return p.has_payload ? 0 : 129;
    default:
      return class_required(a->kind, a->klass) ? 0 : 129;
  }
  // The script counts in thirtieths of a second and the windows are compared in seconds, so 45
  // becomes about 1.5.
  const float t = strict_mul(script_native_word_float(w[1]), kStepsPerSecondInverse);
  rc = script_window_test(&p, a->kind, t, &out);
  if (rc == 0) script_native_result_int(result, out);
  return rc;
}

int native_54(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  script_native_result_float(result, 0.0f);
  WorldObject* object = world_target(in, w[0]);
  if (!object || !object->actor || (object->actor->kind != 2 && object->actor->kind != 3)) return 0;
  ScriptActorPayload p = {};
  const int rc = W()->actor_payload(W()->context, object->actor, &p);
  if (rc != 0) return rc;
  // Converts the clock the opposite way to native 55: 1.5 seconds gives 45. Objects without a
  // suitable actor or payload keep the 0.0 set above.
  if (p.has_payload) script_native_result_float(result, strict_mul(p.clock, 30.0f));
  return 0;
}

int native_61(void*, ScriptInstance* in, ScriptNativeArg*, uint32_t, ScriptValue* result) {
  // Without an event object the script receives -1, the signed reading of kNone.
  uint32_t id = kNone;
  if (in->event_object) {
    WorldObject* registered = nullptr;
    const int rc = W()->object_identity(W()->context, in, in->event_object, &id, &registered);
    if (rc != 0) return rc;
  }
  script_native_result_int(result, (int32_t)id);
  return 0;
}

int native_109(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  script_native_result_int(result, 0);
  WorldObject* object = world_target(in, w[0]);
  if (!object || !object->actor) return 0;
  const Actor* a = object->actor;
  if (a->kind != 2 && a->kind != 3) return 0;
  ScriptActorPayload p = {};
  const int rc = W()->actor_payload(W()->context, a, &p);
  if (rc != 0) return rc;
  if (!p.has_payload) return 0;
  // The second speed replaces the normal one for kind 3, class 3 alone, and only when it has been
  // set.
  const float speed = a->kind == 3 && a->klass == 3 && p.second_speed_set ? p.second_speed : p.speed;
  // Zero and unordered speeds count as forward and give 1. The 0 stored earlier remains only where
  // there is no suitable actor or payload.
  script_native_result_int(result, x87_compare_f32(speed, 0.0f) == X87_LESS ? -1 : 1);
  return 0;
}

int native_44(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  WorldObject* object = nullptr;
  const int rc = strict_target(in, w[0], &object);
  if (rc != 0) return rc;
  // A handle that resolves to null clears the event object, while an error above leaves the
  // previous one in place.
  in->event_object = object;
  return 0;
}

// ---- riders ----

int native_27(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[4] = {kNone, 0, F(0.0f), 0};
  PARAMS(w, 3u, key_bit(2));
  // Without an argument 0 the action goes to the instance's own player. The check below covers
  // both sources, so an instance without a player gets 34.
  const uint32_t slot = w[0] == kNone ? in->player : w[0];
  if (slot >= SCRIPT_RIDER_SLOTS) return 34;
  return W()->rider_action(W()->context, in, slot, w[1], script_native_word_float(w[2]));
}

// 34 places the rider in cruise, 64 at the start gate.
int native_place(ScriptInstance* in, ScriptNativeArg* args, uint32_t count, int gate) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  WorldObject* object = world_target(in, w[0]);
  // A missing object or player is a quiet no-op and must be tested first, because an out-of-range
  // player below is an error whose code depends on gate.
  if (!object || in->player == kNone) return 0;
  if (!player_valid(in)) return gate ? 34 : 120;
  return W()->rider_place(W()->context, in, in->player, object, gate);
}
int native_34(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  return native_place(in, args, count, 0);
}
int native_64(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  return native_place(in, args, count, 1);
}

// The instance player's rider: 34 without one, 22 for a rider of another race.
int player_rider(ScriptInstance* in, ScriptNativeRider* out) {
  if (!player_valid(in)) return 34;
  return W()->rider_get(W()->context, in, in->player, out);
}

int native_60(void*, ScriptInstance* in, ScriptNativeArg*, uint32_t, ScriptValue* result) {
  ScriptNativeRider r = {};
  const int rc = player_rider(in, &r);
  if (rc != 0) return rc;
  script_native_result_float(result, length4(r.velocity));
  return 0;
}

int native_59(void*, ScriptInstance* in, ScriptNativeArg*, uint32_t, ScriptValue* result) {
  ScriptNativeRider r = {};
  int rc = player_rider(in, &r);
  if (rc != 0) return rc;
  float step = 0.0f;
  rc = W()->step_seconds(W()->context, in, &step);
  if (rc != 0) return rc;
  // Speed times the step length gives the distance covered in one step: velocity (3, 4, 0, 0) has
  // length 5, and a step of 0.1 seconds gives 0.5.
  script_native_result_float(result, strict_mul(length4(r.velocity), step));
  return 0;
}

bool touched(const ScriptNativeRider* r, uint32_t id) {
  // The count is clamped to the array size, so an oversized count cannot read past the list.
  const uint32_t n = r->touched_count < SCRIPT_TOUCHED_MAX ? r->touched_count : SCRIPT_TOUCHED_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    // The end mark is looked for at even positions only. A kNone at an odd position does not stop
    // the search.
    if ((i & 1) == 0 && r->touched[i] == kNone) break;  // the list's end
    if (r->touched[i] == id) return true;
  }
  return false;
}

// For callers that need just the id; contact_native asks for the registered object itself because
// it has to compare it.
int object_id(ScriptInstance* in, const WorldObject* object, uint32_t* id) {
  WorldObject* registered = nullptr;
  return W()->object_identity(W()->context, in, object, id, &registered);
}

int native_65(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  ScriptNativeRider r = {};
  // The rider is fetched before the object, so a missing rider is an error even when the object is
  // missing too.
  int rc = player_rider(in, &r);
  if (rc != 0) return rc;
  script_native_result_int(result, 0);
  WorldObject* object = world_target(in, w[0]);
  if (!object) return 0;
  uint32_t id = 0;
  rc = object_id(in, object, &id);
  if (rc != 0) return rc;
  script_native_result_int(result, touched(&r, id) ? 1 : 0);
  return 0;
}

int native_86(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  script_native_result_float(result, 0.0f);
  WorldObject* object = world_target(in, w[0]);
  ScriptNativeRider r = {};
  // A rider that cannot be fetched gives 0.0 and success here, where native 65 would return the
  // error.
  if (!object || player_rider(in, &r) != 0) return 0;
  float p[4];
  const int rc = object_position(object, p);
  if (rc != 0) return rc;
  // Positive when the rider's third coordinate is above the object's.
  script_native_result_float(result, r.position[2] - p[2]);
  return 0;
}

// Judges the rider against target b with optional neighbours a and c: 1 when b was touched, -1
// when the rider has moved too far away, 0 while neither holds. Only b is required.
int native_107(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[4] = {kNone, kNone, kNone, 0};
  PARAMS(w, 3u, 0);
  ScriptNativeRider r = {};
  if (!has_world(in) || player_rider(in, &r) != 0) return 120;
  WorldObject* a = w[0] == kNone ? nullptr : world_target(in, w[0]);
  WorldObject* b = w[1] == kNone ? nullptr : world_target(in, w[1]);
  WorldObject* c = w[2] == kNone ? nullptr : world_target(in, w[2]);
  if (!b) return 120;
  uint32_t id = 0;
  int rc = object_id(in, b, &id);
  if (rc != 0) return rc;
  // Tested before any distance, so a touch counts however far away the rider is by now.
  if (touched(&r, id)) {
    rc = W()->sound_object_event(W()->context, in, b, 92);
    if (rc != 0) return rc;
    script_native_result_int(result, 1);
    return 0;
  }
  script_native_result_int(result, 0);
  // With b alone there is no spacing to measure against, so the answer stays 0.
  if (!a && !c) return 0;
  float pa[4] = {}, pb[4] = {}, pc[4] = {};
  if ((rc = object_position(b, pb)) != 0) return rc;
  if (a && (rc = object_position(a, pa)) != 0) return rc;
  if (c && (rc = object_position(c, pc)) != 0) return rc;
  const float* g = r.position;
  float d1, limit;
  // Two limits must both be exceeded for a -1. With a 10 from b and c 20 from b, the rider must be
  // more than 11 from a and more than 22 from b. With a alone the limits are 11 from a and 15 from
  // b. With c alone both are measured from b, and the larger one, 30, decides.
  if (a) {
    d1 = distance4(g, pa);
    limit = strict_mul(1.1f, distance4(pb, pa));
  } else {
    d1 = distance4(g, pb);
    limit = strict_mul(1.5f, distance4(pc, pb));
  }
  const int c1 = x87_compare_f32(d1, limit);
  // An unordered comparison does not return here; it goes on to the second test, which counts
  // unordered as too far.
  if (c1 == X87_LESS || c1 == X87_EQUAL) return 0;
  const float d2 = distance4(g, pb);
  const float limit2 = c ? strict_mul(1.1f, distance4(pc, pb)) : strict_mul(1.5f, distance4(pb, pa));
  const int c2 = x87_compare_f32(d2, limit2);
  if (c2 == X87_GREATER || c2 == X87_UNORDERED) script_native_result_int(result, -1);
  return 0;
}

int native_85(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  // Any argument other than 1, or none at all, does nothing.
  if (w[0] != 1 || in->player == kNone) return 0;
  if (!player_valid(in)) return 120;
  return W()->replay_hold(W()->context, in, in->player);
}

int native_74(void*, ScriptInstance* in, ScriptNativeArg*, uint32_t, ScriptValue*) {
  if (in->player == kNone) return 0;
  if (!player_valid(in)) return 34;
  return W()->rider_flag_set(W()->context, in, in->player);
}

// ---- sound and camera ----

int native_30(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, kNone, 0};
  PARAMS(w, 2u, 0);
  WorldObject* object = world_target(in, w[0]);
  if (!object) return 0;
  return W()->sound_object_event(W()->context, in, object, w[1]);
}

int native_31(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, kNone, kNone};
  PARAMS(w, 2u, 0);
  // A null object is passed on to the operation, whereas native 30 stops there.
  WorldObject* object = world_target(in, w[0]);
  const int rc = W()->sound_object_play(W()->context, in, object, w[1], w[2]);
  if (rc == 0) return 0;
  // Once the cap is used up a failure is only counted, but the script still receives the error
  // code.
  if (!log_cap_take(&g_native31_cap, ZARN_LOG_CAP_MOST)) {
    g_native31_dropped.fetch_add(1, std::memory_order_relaxed);
    return rc;
  }
  uint32_t id = 0;
  // The return code is ignored on purpose of the log line alone: a failed id lookup must not
  // replace the sound error being reported.
  if (object) object_id(in, object, &id);
  const Actor* a = object ? object->actor : nullptr;
  zarn_log("NATIVE31_DIAG error=%d object=%08x actor=%d class=%d id=%d part=%d current=%d", rc, id,
           a ? (int)a->kind : -1, a ? (int)a->klass : -1, (int)w[1], (int)w[2],
           object && object == in->event_object ? 1 : 0);
  return rc;
}

int native_73(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[4] = {kNone, kNone, kNone, kNone};
  PARAMS(w, 3u, 0);
  // This native is refused with 129 unless the instance has an outer call.
  if (!in->outer_call) return 129;
  WorldObject* object = world_target(in, w[0]);
  int started = 0;
  int held = 0;
  const int rc = W()->sound_call_start(W()->context, in, object, w[1], w[2], &started, &held);
  if (rc != 0) return rc;
  // A started sound is a success even if held is set too; 16 is returned only for held without
  // started.
  return !started && held ? 16 : 0;
}

int native_91(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[5] = {0, 1, kNone, F(1.0f), kNone};
  PARAMS(w, 4u, key_bit(3));
  if (w[0] != 0) return 0;
  if (w[1] == 0) {
    // Without a rider of the instance player there is no view to shake.
    ScriptNativeRider r = {};
    // Any failure to get the rider is treated as nothing to shake, not as an error.
    if (player_rider(in, &r) != 0 || !r.view) return 0;
    return W()->camera_shake(W()->context, r.view, 0, 1.0f, 0.0f);
  }
  void* views[2] = {};
  float riders[2][4] = {};
  int rc = W()->camera_views(W()->context, in, views, riders);
  if (rc != 0) return rc;
  WorldObject* object = world_target(in, w[2]);
  float p[4] = {};
  if (object && (rc = object_position(object, p)) != 0) return rc;
  for (int i = 0; i < 2; ++i) {
    if (!views[i]) continue;
    // Argument 3 scales the distance, so a rider 20 away with a scale of 0.5 shakes as if at 10.
    // Without an object both views get distance 0.
    const float distance = object ? strict_mul(distance4(riders[i], p), script_native_word_float(w[3])) : 0.0f;
    rc = W()->camera_shake(W()->context, views[i], 0, 1.0f, distance);
    if (rc != 0) return rc;
  }
  return 0;
}

int native_92(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {0, 0};
  PARAMS(w, 1u, 0);
  if (!in->owner || !in->owner->game_module || !player_valid(in)) return 0;
  const ScriptNativeNeighbourOps* n = script_native_neighbours();
  int human = 0;
  const int rc = n->player_rider_human(n->context, in->owner->game_module, in->player, &human);
  // Returns the error if the query failed, and 0 for a rider who is not human, since rc is 0 then.
  if (rc != 0 || !human) return rc;
  return W()->screen_flash(W()->context, in);
}

// ---- race contact messages ----

int contact_native(ScriptInstance* in, uint32_t op, uint32_t handle, uint32_t a, uint32_t b) {
  // Shared path of natives 101 to 104. The words a and b are forwarded untouched, so the two
  // floats of 101 arrive as bit patterns.
  if (!has_world(in)) return 120;
  WorldObject* object = any_target(in, handle);
  if (!object) return 0;
  uint32_t id = 0;
  WorldObject* registered = nullptr;
  const int rc = W()->object_identity(W()->context, in, object, &id, &registered);
  if (rc != 0) return rc;
  // The object must be the one registered under its own id; otherwise the message is refused with
  // 120.
  if (registered != object) return 120;
  return W()->contact_message(W()->context, in, op, object, a, b);
}

int native_101(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[4] = {kNone, F(1000.0f), F(0.0f), 0};
  PARAMS(w, 3u, key_bit(1) | key_bit(2));
  return contact_native(in, SCRIPT_CONTACT_ADD, w[0], w[1], w[2]);
}
int native_102(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  return contact_native(in, SCRIPT_CONTACT_REMOVE, w[0], 0, 0);
}
int native_103(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, 0, 0};
  PARAMS(w, 2u, 0);
  return contact_native(in, SCRIPT_CONTACT_COUNT_ADD, w[0], w[1], 0);
}
int native_104(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  return contact_native(in, SCRIPT_CONTACT_COUNT_DROP, w[0], 0, 0);
}

// ---- scene objects, effect groups, the watch list and the rest ----

int native_80(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, kNone, 0};
  PARAMS(w, 2u, 0);
  // The default kNone fails this test as well, so the state must be given as 0 or 1.
  if (w[1] > 1) return 0;
  WorldObject* object = world_target(in, w[0]);
  if (!object) return 0;
  return W()->scene_object_state(W()->context, in, object, w[1]);
}

int native_88(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[5] = {kNone, kNone, 0, 0, 0};
  PARAMS(w, 4u, 0);
  // An unknown mode is dropped before the world is checked, so it succeeds even without a world.
  if (w[1] != 0 && w[1] != 2 && w[1] != 3) return 0;
  if (!has_world(in)) return 120;
  WorldObject* object = any_target(in, w[0]);
  if (!object) return 0;
  return W()->highlight(W()->context, in, w[1], object, w[2], w[3]);
}

int native_105(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[57];
  script_emitter_defaults(w);
  // Written after the emitter defaults, so these three words hold the values set here whatever the
  // defaults wrote. Script arguments can still replace them.
  w[54] = 0;
  w[55] = 128;
  w[56] = 0;
  PARAMS(w, 56u, script_emitter_float_keys());
  // The group number is read as signed, so words from 0x80000000 up are refused.
  if ((int32_t)w[54] < 0) return 34;
  if (!in->owner || !in->owner->effects) return 120;
  return W()->effect_group_start(W()->context, in, w[54], w, w[55]);
}

int native_106(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[4] = {0, kNone, 0, 0};
  PARAMS(w, 3u, 0);
  if (!in->owner || !in->owner->effects) return 120;
  return W()->effect_group_attach(W()->context, in, w[0], w[1], w[2]);
}

int native_48(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[4] = {kNone, kNone, kNone, 0};
  PARAMS(w, 3u, 0);
  if (w[1] == kNone) return 0;
  // The whole four-word record is passed on, with the fourth word always 0 because the highest key
  // is 2 + 1 = 3 only for a given argument.
  return W()->attachment_child_add(W()->context, in, w, 4);
}

int native_35(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 1};
  PARAMS(w, 1u, 0);
  if (w[0] == kNone || w[1] > 1) return 0;
  // The object may be null here. The operation gets the raw handle beside it, so a handle that
  // resolves to nothing is still passed on.
  return W()->module_watch(W()->context, in, w[0], world_target(in, w[0]), w[1]);
}

int native_36(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, 0, 0};
  PARAMS(w, 2u, 0);
  if (w[1] > 2) return 0;
  return W()->host_command(W()->context, in, (int32_t)w[0], w[1]);
}

int native_77(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue* result) {
  uint32_t w[3] = {F(0.0f), F(1.0f), 0};
  PARAMS(w, 2u, key_bit(0) | key_bit(1));
  float out = 0.0f;
  const int rc =
      W()->random_float(W()->context, in, script_native_word_float(w[0]), script_native_word_float(w[1]), &out);
  // The result is written only on success, so a failed draw leaves it untouched.
  if (rc == 0) script_native_result_float(result, out);
  return rc;
}

int native_32(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[3] = {kNone, 0, 0};
  PARAMS(w, 2u, 0);
  if (w[1] > 1) return 0;
  WorldObject* object = world_target(in, w[0]);
  if (!object || !object->actor) return 0;
  const Actor* a = object->actor;
  if (a->klass == 6 || a->klass == 16 || a->kind == 10) return 0;  // these stay
  return W()->actor_dismiss(W()->context, in, object->actor, w[1]);
}

int native_33(void*, ScriptInstance* in, ScriptNativeArg* args, uint32_t count, ScriptValue*) {
  uint32_t w[2] = {kNone, 0};
  PARAMS(w, 1u, 0);
  WorldObject* object = world_target(in, w[0]);
  if (!object || !object->actor) return 0;
  return W()->actor_message_release(W()->context, object->actor);
}

// a <= t < b for an ascending window, b <= t < a for a descending one; equal bounds and
// unordered values hold nothing.
bool in_window(float a, float b, float t) {
  // The direction is decided by comparing the bounds, so a descending pair is swapped and tested
  // like an ascending one.
  const int ab = x87_compare_f32(a, b);
  const float lo = ab == X87_LESS ? a : b;
  const float hi = ab == X87_LESS ? b : a;
  if (ab != X87_LESS && ab != X87_GREATER) return false;
  const int l = x87_compare_f32(lo, t);
  // The lower bound is inside and the upper one outside, so windows that meet do not overlap: 5
  // lies in 5..8 but not in 2..5.
  return (l == X87_LESS || l == X87_EQUAL) && x87_compare_f32(t, hi) == X87_LESS;
}

}  // namespace

int script_window_test(const ScriptActorPayload* p, uint32_t kind, float t, int32_t* out) {
  if (!p || !out) return 22;
  *out = 0;
  // An absent main window ends the test with 0, even if segments are present.
  if (x87_equal_f32(p->window[0], kTenTo10)) return 0;
  // For kind 3 the segments replace the main window: the time must lie in one of them, and the
  // main bounds are not tried afterwards.
  if (kind == 3 && p->segment_count) {
    const uint32_t n = p->segment_count < SCRIPT_WINDOW_SEGMENTS ? p->segment_count : SCRIPT_WINDOW_SEGMENTS;
    for (uint32_t i = 0; i < n; ++i) {
      // An absent segment is skipped and does not end the list, so later segments still count.
      if (x87_equal_f32(p->segments[i][0], kTenTo10)) continue;
      if (in_window(p->segments[i][0], p->segments[i][1], t)) {
        *out = 1;
        return 0;
      }
    }
    return 0;
  }
  *out = in_window(p->window[0], p->window[1], t) ? 1 : 0;
  return 0;
}

// Reads the count without resetting it; the report below is what clears it.
uint64_t script_native31_suppressed(void) { return g_native31_dropped.load(std::memory_order_relaxed); }

void script_native31_suppressed_report(void) {
  // Reading and clearing happen in one atomic step, so a failure counted at the same moment falls
  // into this report or the next and is not lost.
  const uint64_t n = g_native31_dropped.exchange(0, std::memory_order_relaxed);
  if (n) zarn_log("NATIVE31_DIAG_SUPPRESSED count=%llu", (unsigned long long)n);
}

// Sets just the ids listed here. A new native in this file is reachable through the table only
// once it has an entry in this list.
void script_natives_world_fill(ScriptNativeTable* t) {
  ScriptNativeFn* e = t->entries;
  e[27] = native_27, e[30] = native_30, e[31] = native_31, e[32] = native_32, e[33] = native_33;
  e[34] = native_34, e[35] = native_35, e[36] = native_36, e[44] = native_44, e[48] = native_48;
  e[52] = native_52, e[54] = native_54, e[55] = native_55, e[59] = native_59, e[60] = native_60;
  e[61] = native_61, e[64] = native_64, e[65] = native_65, e[73] = native_73, e[74] = native_74;
  e[77] = native_77, e[80] = native_80, e[85] = native_85, e[86] = native_86, e[88] = native_88;
  e[91] = native_91, e[92] = native_92, e[101] = native_101, e[102] = native_102, e[103] = native_103;
  e[104] = native_104, e[105] = native_105, e[106] = native_106, e[107] = native_107, e[109] = native_109;
}
