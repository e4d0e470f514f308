/*
 * Turns a camera code into a mode object and runs a stack of such modes, blending between them. A
 * code maps to a family, the family picks a maker, and the mode it makes is driven through its ops
 * table. The head of the stack is the incoming mode; the entries below it fade out and are
 * removed. An update sets the weights that evaluation then blends with. An entry whose release is
 * refused stays in stack->busy, and until remove or clear finishes it the other stack calls answer
 * 16.
 */
#include "scene/camera/camera_mode.h"
#include "scene/camera/camera_script_mode.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/record/rider_record.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "scene/camera/camera_kinds.h"

// ---- codes ---------------------------------------------------------------------------------------

int camera_mode_code_map(int32_t code, CameraModeRequest* out) {
  // Both code fields start as the number asked for. Only r.code is folded to a common one below,
  // so the other keeps the request.
  CameraModeRequest r = {CAMERA_FAMILY_NONE, code, code, -1, 0.0f};
  if (code == 'B') {
    r.family = CAMERA_FAMILY_CORE_FOLLOW;
  } else if (code == 'D') {
    r.family = CAMERA_FAMILY_CORE_DIRECTION;
  } else if (code == '<' || code == '=' || code == '>' || code == 2 || code == 1 || code == 0 ||
             (code >= 3 && code <= 6) || code == 8 || code == 12 || (code >= 14 && code <= 17) ||
             (code >= 26 && code <= 31) || (code >= 42 && code <= 59) || code == 63 || code == 64 || code == 'A' ||
             code == 'J') {
    r.family = CAMERA_FAMILY_CHASE;
    // Code 2 becomes '<' and 1 becomes '>'; the other chase numbers become '='. Code 8 thus ends
    // as '=' with profile 1.
    r.code = code == 2 ? '<' : code == 1 ? '>' : (code == '<' || code == '>') ? code : '=';
    r.profile = r.code == '<' ? 0 : r.code == '=' ? 1 : 2;
  } else if (code == 7 || code == 9 || code == 10 || code == 11 || code == 13 || (code >= 18 && code <= 25) ||
             (code >= 32 && code <= 41) || (code >= 94 && code <= 97)) {
    r.family = CAMERA_FAMILY_COURSE;
    r.code = code == 10 ? 9 : code;
    if (code == 9 || code == 10) r.profile = 3;
    if (code >= 18 && code <= 25) r.profile = 4;
    if (code == 32) r.profile = 5;
    // Eight bearings an eighth of a turn apart: code 20 gives 2 * 0.7853982, a quarter turn. Codes
    // 33 to 40 do the same from 33.
    if (code >= 18 && code <= 25) r.angle = x87_expr_mul(x87_i32_to_f32(code - 18), 0.7853982f);
    if (code >= 33 && code <= 40) r.angle = x87_expr_mul(x87_i32_to_f32(code - 33), 0.7853982f);
    static const float k_side[4] = {-0.3926991f, 0.3926991f, -2.3561945f, 2.3561945f};
    if (code >= 94) r.angle = k_side[code - 94];
  } else {
    return 129;
  }
  if (out) *out = r;
  return 0;
}

static int make_unbuilt(const CameraModeMakeArgs*, CameraMode**) { return 129; }

// Indexed by request.family, so the rows must stay in the order of the family numbers.
CameraModeMake camera_mode_makers[5] = {make_unbuilt, camera_make_follow, camera_make_direction, camera_make_chase,
                                         camera_make_course};

// The slot must be empty, so a live mode is not overwritten, and it is filled only once the maker
// has succeeded.
int camera_mode_create(Rider* subject, CameraTuning* tuning, CameraWorldFrame* frame, const float* constant_a,
                       const float* constant_b, int32_t code, CameraMode** slot) {
  if (!slot || !constant_a || !constant_b || !frame || *slot) return 22;
  int rc = camera_mode_code_check(subject, tuning, code);
  if (rc) return rc;
  CameraModeRequest request;
  if (camera_mode_code_map(code, &request)) return 129;
  // args and request live only for this call, so a maker must copy what its mode keeps.
  CameraModeMakeArgs args = {subject, tuning, frame, constant_a, constant_b, &request};
  CameraMode* mode = nullptr;
  rc = camera_mode_makers[request.family](&args, &mode);
  if (rc) return rc;
  if (!mode) return 12;
  *slot = mode;
  return 0;
}

// ---- manual camera conditions --------------------------------------------------------------------

CameraManualCheck camera_manual_check = camera_manual_conditions;

int camera_mode_code_check(Rider* subject, CameraTuning* tuning, int32_t code) {
  if (!subject || !tuning) return 22;
  if (camera_mode_code_map(code, nullptr)) return 129;
  if (code != 11) return 0;
  // The manual camera belongs to the gameplay whose module holds this very tuning; its open
  // view set, active replay view (pad index, 34 above 3) and bound input map are answered
  // by the gameplay side.
  RaceSession* race = subject->links.race_session;
  GameplayContext* gameplay = race ? race->context : nullptr;
  if (!gameplay || !gameplay->module || (void*)gameplay->module->camera_record != (void*)tuning) return 120;
  return camera_manual_check ? camera_manual_check(subject, tuning) : 120;
}

// ---- single modes --------------------------------------------------------------------------------

int camera_mode_start(CameraMode* mode, uint32_t tick) { return mode ? mode->ops->start(mode, tick) : 22; }

int camera_mode_reset(CameraMode* mode, uint32_t rider, uint32_t tick) {
  return mode ? mode->ops->reset(mode, rider, tick) : 22;
}

int32_t camera_mode_code(const CameraMode* mode) { return mode ? mode->code : 0; }

int camera_mode_destroy(CameraMode** slot) {
  if (!slot) return 22;
  if (!*slot) return 0;
  // Release comes before the free, and a refusal leaves the mode in its slot so that the call can
  // be repeated. The free needs a mode that came from malloc or calloc.
  int rc = (*slot)->ops->release(*slot);
  if (rc) return rc;
  free(*slot);
  *slot = nullptr;
  return 0;
}

enum : uint32_t { CAMERA_RETARGET_KINDS = 10 };
static struct {
  const CameraModeOps* ops;
  CameraModeRetarget retarget;
} g_retarget[CAMERA_RETARGET_KINDS];

int camera_mode_retarget_register(const CameraModeOps* ops, CameraModeRetarget retarget) {
  if (!ops || !retarget) return 22;
  for (auto& r : g_retarget) {
    // Rows fill from the front and none is removed, so the first empty one ends the search.
    // Registering the same ops again replaces its function; when ten other kinds fill the table
    // the answer is 28.
    if (r.ops == ops || !r.ops) {
      r.ops = ops;
      r.retarget = retarget;
      return 0;
    }
  }
  return 28;
}

int camera_mode_retarget(CameraMode* mode, Rider* old_subject, Rider* new_subject) {
  if (!mode || !old_subject || !new_subject) return 22;
  for (auto& r : g_retarget) {
    if (!r.ops) break;
    if (r.ops == mode->ops) return r.retarget(mode, old_subject, new_subject);
  }
  // A kind with no registered function counts as done, and the mode is not touched.
  return 0;
}

// ---- the stack -----------------------------------------------------------------------------------

float camera_mode_eased_weight(float w) {
  // Computes 3w^2 - 2w^3: 0.25 gives 0.1875 - 0.03125 = 0.15625. The result is capped in case it
  // comes out above 1.
  float s = x87_expr_mul(w, w);
  float e = x87_expr_sub(x87_expr_mul(3.0f, s), x87_expr_add(x87_expr_mul(w, s), x87_expr_mul(w, s)));
  return x87_compare_f32(e, 1.0f) == X87_GREATER ? 1.0f : e;
}

int camera_mode_stack_push(CameraModeStack* stack, CameraMode** slot, float rate, uint8_t owned, uint32_t tick) {
  if (!stack || !slot || !*slot) return 22;
  if (stack->busy) return 16;
  CameraMode* mode = *slot;
  // The mode starts before its entry exists, so a failed start leaves the stack as it was and the
  // mode with the caller.
  int rc = mode->ops->start(mode, tick);
  if (rc) return rc;
  CameraModeStackEntry* e = (CameraModeStackEntry*)calloc(1, sizeof *e);
  if (!e) return 12;
  uint32_t bits;
  memcpy(&bits, &rate, sizeof bits);
  e->mode = mode;
  e->weight = bits == 0x3F800000u ? 1.0f : 0.0f;  // only exactly 1.0 cuts in at once
  e->rate = rate;
  // Stays 0 until the next update even when the weight is 1, so in a blend of several entries the
  // new mode has no share before then.
  e->eased = 0.0f;
  e->owned = owned;
  e->next = stack->head;
  if (stack->head) stack->head->previous = e;
  stack->head = e;
  stack->count++;
  // The stack now owns the mode, and clearing the slot prevents a second free. A mode that is not
  // owned must outlive its entry.
  if (owned) *slot = nullptr;
  return 0;
}

static void unlink_entry(CameraModeStack* stack, CameraModeStackEntry* e) {
  if (e->previous) {
    e->previous->next = e->next;
  } else {
    stack->head = e->next;
  }
  if (e->next) e->next->previous = e->previous;
  e->previous = e->next = nullptr;
}

// Ends the removal of the busy entry: its mode released and freed when owned. A refused
// release keeps the entry busy for the next try.
static int finish_busy(CameraModeStack* stack) {
  CameraModeStackEntry* e = stack->busy;
  if (e->owned) {
    int rc = e->mode->ops->release(e->mode);
    if (rc) return rc;
    free(e->mode);
  }
  free(e);
  stack->busy = nullptr;
  // Until here the count includes the busy entry, though it has already left the list.
  stack->count--;
  return 0;
}

// Unlinking first keeps the entry out of later updates and blends even if its release is refused;
// from then on only busy points to it.
static int remove_entry(CameraModeStack* stack, CameraModeStackEntry* e) {
  unlink_entry(stack, e);
  stack->busy = e;
  return finish_busy(stack);
}

int camera_mode_stack_update(CameraModeStack* stack, uint32_t tick) {
  if (!stack) return 22;
  if (stack->busy) return 16;
  CameraModeStackEntry* head = stack->head;
  if (!head) return 120;
  int rc = head->mode->ops->update(head->mode, tick, 0);
  if (rc) return rc;
  const float rate = head->rate;
  head->weight = float_approach(head->weight, 1.0f, rate);
  head->eased = camera_mode_eased_weight(head->weight);
  // The outgoing modes fade at the incoming mode's rate.
  for (CameraModeStackEntry* e = head->next; e;) {
    // The entry may be freed below, so its successor is read first.
    CameraModeStackEntry* next = e->next;
    e->weight = float_approach(e->weight, 0.0f, rate);
    e->eased = camera_mode_eased_weight(e->weight);
    if (x87_compare_f32(e->weight, 0.0f) != X87_GREATER || x87_compare_f32(e->eased, 0.0f) != X87_GREATER) {
      rc = remove_entry(stack, e);
    } else {
      rc = e->mode->ops->update(e->mode, tick, 1);
    }
    // An error ends the walk, and entries further down are neither faded nor updated in this tick.
    if (rc) return rc;
    e = next;
  }
  return 0;
}

CameraScriptWeight camera_script_weight = camera_script_mode_weight;

// Weights come from camera_script_weight here, not from rates, and an entry at weight 0 stays on
// the stack. An empty stack gives 0, where camera_mode_stack_update gives 120. The first loop
// refuses a foreign code before any weight is changed or mode updated.
int camera_mode_stack_update_scripted(CameraModeStack* stack, uint32_t tick) {
  if (!stack) return 22;
  if (stack->busy) return 16;
  for (CameraModeStackEntry* e = stack->head; e; e = e->next) {
    if (e->mode->code < 'V' || e->mode->code > 'Y' || !camera_script_weight) return 129;
  }
  for (CameraModeStackEntry* e = stack->head; e; e = e->next) {
    int rc = 0;
    float w = camera_script_weight(e->mode, &rc);
    if (rc) return rc;
    e->weight = w;
    e->eased = camera_mode_eased_weight(w);
    rc = e->mode->ops->update(e->mode, tick, 0);
    if (rc) return rc;
  }
  return 0;
}

static inline void blend4(float acc[4], const float v[4], float f, float g) {
  for (int k = 0; k < 4; k++) acc[k] = acc[k] * g + v[k] * f;  // packed lanes
}

int camera_mode_stack_evaluate(CameraModeStack* stack, const CameraWorldFrame* frame, CameraSample* out) {
  if (!stack || !frame || !out) return 22;
  if (stack->busy) return 16;
  if (!stack->head) return 120;
  if (!stack->head->next) {
    int rc = stack->head->mode->ops->evaluate(stack->head->mode, frame, out);
    out->blended = 0;
    return rc;
  }
  // Blending needs a target from each mode, even one whose small weight is skipped later. Testing
  // them all first means 129 comes before any evaluate has run.
  for (CameraModeStackEntry* e = stack->head; e; e = e->next) {
    if (!e->mode->ops->target) return 129;
  }
  float eye[4], target[4];
  memcpy(eye, frame->rest_point, sizeof eye);
  memcpy(target, frame->rest_point, sizeof target);
  float sum = 0.0f;
  for (CameraModeStackEntry* e = stack->head; e; e = e->next) {
    // Skipping tiny weights keeps the sum above zero for the division. If all entries are skipped,
    // the result is the rest point.
    if (x87_compare_f32(e->eased, 0.0001f) != X87_GREATER) continue;
    sum = x87_expr_add(sum, e->eased);
    // A running weighted mean that needs no total in advance. The first entry gets f = 1, which
    // wipes out the rest point. With eased weights 0.25 and 0.75, the second gets f = 0.75 and g =
    // 0.25, the shares wanted.
    float f = x87_expr_div(e->eased, sum);
    float g = x87_expr_sub(1.0f, f);
    CameraSample scratch;
    memset(&scratch, 0, sizeof scratch);
    int rc = e->mode->ops->evaluate(e->mode, frame, &scratch);
    if (rc) return rc;
    blend4(eye, scratch.eye, f, g);
    blend4(target, e->mode->ops->target(e->mode), f, g);
  }
  memcpy(out->eye, eye, sizeof eye);
  memcpy(out->target, target, sizeof target);
  out->eye[3] = 1.0f;
  out->target[3] = 1.0f;
  out->blended = 1;
  return 0;
}

int camera_mode_stack_blend_lens(CameraModeStack* stack, float out[3]) {
  if (!stack || !out) return 22;
  if (stack->busy) return 16;
  out[0] = out[1] = out[2] = 0.0f;
  float sum = 0.0f;
  for (CameraModeStackEntry* e = stack->head; e; e = e->next) {
    // The same running mean, but over the plain weight, so the lens changes on another curve than
    // the eye. Without a weighted entry, out stays zero.
    if (x87_equal_f32(e->weight, 0.0f)) continue;
    sum = x87_expr_add(sum, e->weight);
    float f = x87_expr_div(e->weight, sum);
    float g = x87_expr_sub(1.0f, f);
    const float* lens = e->mode->ops->lens(e->mode);
    for (int k = 0; k < 3; k++) out[k] = x87_expr_add(x87_expr_mul(g, out[k]), x87_expr_mul(lens[k], f));
  }
  return 0;
}

// Weights are kept. At the first refusal it stops, with the entries nearer the head already
// started again.
int camera_mode_stack_start_all(CameraModeStack* stack, uint32_t tick) {
  if (!stack) return 22;
  if (stack->busy) return 16;
  for (CameraModeStackEntry* e = stack->head; e; e = e->next) {
    int rc = e->mode->ops->start(e->mode, tick);
    if (rc) return rc;
  }
  return 0;
}

int camera_mode_stack_remove(CameraModeStack* stack, CameraMode* mode) {
  if (!stack || !mode) return 22;
  if (stack->busy) {
    // Asking again for the stuck mode retries its release; any other mode has to wait. With
    // nothing stuck, a mode that is not on the stack gives 0.
    if (stack->busy->mode != mode) return 16;
    return finish_busy(stack);
  }
  for (CameraModeStackEntry* e = stack->head; e; e = e->next) {
    if (e->mode == mode) return remove_entry(stack, e);
  }
  return 0;
}

int camera_mode_stack_clear(CameraModeStack* stack) {
  if (!stack) return 22;
  // The stuck entry goes first, since remove_entry would overwrite busy and lose it.
  if (stack->busy) {
    int rc = finish_busy(stack);
    if (rc) return rc;
  }
  while (stack->head) {
    // On a refusal this entry becomes the busy one and the rest stay linked, so another call
    // carries on from there.
    int rc = remove_entry(stack, stack->head);
    if (rc) return rc;
  }
  return 0;
}
