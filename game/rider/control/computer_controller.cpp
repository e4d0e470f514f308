/*
 * Turns a computer rider's state into one packed input word per control step, and at 90 Hz spreads
 * one decision over several sub-steps. ai_controller_update reads the step state through the
 * installed operations table, then either runs ai_controller_step directly or goes through a
 * session block, where the first call decides and stores and later calls replay or refresh the
 * result. The step eases the speed factor, then picks a control by submode. Counters and timers
 * live in AiRiderState, laid over the rider's decision bytes, while the operations table and AI
 * tuning are globals shared by the riders. ai_speed_target separately scores course lines.
 */
#include "game/rider/control/computer_controller.h"

#include <stddef.h>
#include <string.h>

#include "game/rider/control/computer_behaviours.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/input/packed_input.h"
#include "game/world/types/course_path_types.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"

using namespace control_math;

// ai_state casts the decision bytes straight to AiRiderState, so growing that struct past them or
// raising its alignment has to fail the build here.
static_assert(sizeof(AiRiderState) <= sizeof(RiderComputerLayout::decision), "the AI values fit the decision bytes");
static_assert(offsetof(RiderComputerLayout, decision) % alignof(AiRiderState) == 0, "the decision bytes align");

namespace {

// The named values of the tuning block's second engine block.
enum : uint32_t {
  // Indices into engine_second, which engine() reads without a range check. The two values in
  // seconds are scaled by the 60 steps of a second or counted down in sixtieths.
  kTrailGain = 54,
  kLeadGain = 55,
  kResetSeconds = 64,
  kReactionSeconds = 66,
  kSpeedFactorRate = 81,
};
constexpr float kWrongWay = 1.0471976f;  // 60 degrees
// 30 and 150 degrees: another rider counts as beside this one only between them, so those straight
// ahead or behind are not attacked.
constexpr float kBesideLow = 0.5235988f, kBesideHigh = 2.6179938f;
constexpr float kNear = 200.0f;
constexpr int32_t kAttackGap = 120;
constexpr float kFarRemaining = 50000.0f;
constexpr float kLaneScore = 33.3f;
// A velocity of length 1000 becomes 36 km/h, the unit of the speed limits in the line flags.
constexpr float kKmhPerUnit = 0.036f;
constexpr int32_t kReactionKind = 13;

// Writable through ai_tuning and shared by the computer riders, so a change affects the next step
// or line score of each of them.
AiTuning g_tuning = {25.0f, 50.0f, 0.25f, 50.0f, 1.2998832f, 1.0f, 1.2998832f, 1.99975026f};

// The unbuilt operations fail with ZARN_ENOTSUP rather than return a default, so a step that needs
// one stops with an error instead of acting on made-up data.
int state_unbuilt(void*, RiderControl*, AiStepState*) { return ZARN_ENOTSUP; }
int kind_unbuilt(void*, const RiderControlContext*, int32_t*) { return ZARN_ENOTSUP; }
int relation_unbuilt(void*, const RiderControlContext*, uint32_t, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int text_unbuilt(void*, const RiderControlContext*) { return ZARN_ENOTSUP; }
// The course line record is the world types' own: its flags word and segment count.
int line_flags_read(void*, const void* line, uint32_t* flags, uint32_t* segments) {
  if (!line || !flags || !segments) return ZARN_EINVAL;
  // A line without a segment array reports 0 segments, whatever its count says, and
  // ai_speed_target then stops before projecting onto it.
  const CoursePath* path = static_cast<const CoursePath*>(line);
  *flags = path->flags;
  *segments = path->segments ? path->segment_count : 0;
  return ZARN_OK;
}
int project_unbuilt(void*, const void*, const float*, float*) { return ZARN_ENOTSUP; }
int control_unbuilt(void*, int32_t, RiderControl*, const RiderControlContext*, uint64_t*, int) { return ZARN_ENOTSUP; }
int substep_unbuilt(void*, int32_t, RiderControl*, const RiderControlContext*, uint64_t*, AiSessionBlock*) {
  return ZARN_ENOTSUP;
}
int jump_unbuilt(void*, RiderControl*, float, AiJumpEvent*, int*) { return ZARN_ENOTSUP; }
int hint_unbuilt(void*, RiderControl*, float, const void**, int32_t*, int*) { return ZARN_ENOTSUP; }
int variant_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t, uint32_t*) { return ZARN_ENOTSUP; }
int frames_unbuilt(void*, const RiderControlContext*, uint32_t, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int row_unbuilt(void*, const RiderControlContext*, int32_t*) { return ZARN_ENOTSUP; }
int choose_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t) { return ZARN_ENOTSUP; }

// Filled by position, so the entries must keep the member order of ComputerControllerOps. The
// first is the context, null here because these functions ignore it.
const ComputerControllerOps kUnbuilt = {
    nullptr,      state_unbuilt,   kind_unbuilt,    relation_unbuilt, text_unbuilt, line_flags_read,
    project_unbuilt, control_unbuilt, substep_unbuilt, jump_unbuilt,   hint_unbuilt, variant_unbuilt,
    frames_unbuilt,  row_unbuilt,     choose_unbuilt,
};
// Never null: installing a null table puts kUnbuilt back, which is why ops() and cx() are used
// without a check.
const ComputerControllerOps* g_ops = &kUnbuilt;
const ComputerControllerOps* ops() { return g_ops; }
void* cx() { return g_ops->context; }

float engine(const RiderControlContext* ctx, uint32_t i) { return ctx->tuning->engine_second[i]; }

float heading_of(const RiderControl* c) { return float_atan2(c->body->forward_axis[1], c->body->forward_axis[0]); }

int rider_count(RaceSession* session, int32_t* out) {
  const RiderPairOps* p = rider_pair_ops();
  return p->session_rider_count(p->context, session, out);
}

// Ids 1 to RIDER_TUNING_BEHAVIOURS pick ai_behaviour[id - 1]; any other id, 0 included, falls back
// to ai_start_behaviour.
int run_behaviour(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  const AiRiderState* ai = ai_state(c->rider);
  const int32_t b = ai->behaviour;
  RiderBehaviourFn fn = b >= 1 && b <= (int32_t)RIDER_TUNING_BEHAVIOURS ? ctx->tuning->ai_behaviour[b - 1]
                                                                          : ctx->tuning->ai_start_behaviour;
  if (!fn) return ZARN_ENODATA;
  // The call record lives on this stack frame, so a behaviour may use it only until it returns.
  AiBehaviourCall call = {ctx, word};
  return fn(c, &call);
}

int active_rider(const RiderControl* c) {
  return c && c->rider && c->body && c->rider->lifecycle.load_state == (int32_t)RIDER_ACTIVE_STATE;
}

// The fields of a layout in bit order (word, then shift).
uint32_t ordered_fields(uint32_t submode, const PackedInputField** out) {
  // A submode outside the table has no fields. Unpacking then accepts only a zero word, and
  // packing only empty fields.
  if (submode >= PACKED_INPUT_SUBMODES) return 0;
  const PackedInputLayout& row = PACKED_INPUT_LAYOUTS[submode];
  uint32_t n = 0;
  for (uint32_t i = 0; i < row.count && n < 16; ++i) out[n++] = &row.fields[i];
  // Insertion sort by bit position, a field at shift 3 of the second word having key 35. Pack,
  // unpack and ai_cache_attack_taken all number flags and axes in this order, so they must share
  // it for their indices to agree.
  for (uint32_t i = 1; i < n; ++i) {
    for (uint32_t j = i; j > 0; --j) {
      const uint32_t a = (out[j - 1]->word ? 32u : 0u) + out[j - 1]->shift % 32u;
      const uint32_t b = (out[j]->word ? 32u : 0u) + out[j]->shift % 32u;
      if (a <= b) break;
      const PackedInputField* t = out[j];
      out[j] = out[j - 1];
      out[j - 1] = t;
    }
  }
  return n;
}

// Flips the sign bit and subtracts it again: with width 6, 63 becomes 31 - 32 = -1 and 31 stays
// 31. The width must be at least 1.
int32_t sign_extend(uint32_t v, uint32_t width) {
  const uint32_t top = 1u << (width - 1);
  return (int32_t)(v ^ top) - (int32_t)top;
}

}  // namespace

AiRiderState* ai_state(Rider* rider) {
  return rider ? reinterpret_cast<AiRiderState*>(rider->driving.computer.decision) : nullptr;
}

int ai_state_start(Rider* rider) {
  if (rider_check_self(rider) != 0) return ZARN_EINVAL;
  AiRiderState* ai = ai_state(rider);
  *ai = AiRiderState{};
  // 1.0 is the neutral factor, the same value ai_speed_factor_target gives when no adjustment
  // applies.
  ai->speed_factor = 1.0f;
  // No rival yet. ai_speed_target answers ZARN_ERANGE if rival mode is on while the slot is still
  // negative.
  ai->rival_slot = -1;
  // The behaviour and trick request start with the start behaviour, no target, no trick.
  if (rider->attached.control) ai_request_start(static_cast<RiderControl*>(rider->attached.control), nullptr);
  return ZARN_OK;
}

AiTuning* ai_tuning(void) { return &g_tuning; }

const ComputerControllerOps* computer_controller_ops_unbuilt(void) { return &kUnbuilt; }
// Keeps the pointer and not a copy, so the table must outlive its use. The previous table is
// returned so that a caller can put it back.
const ComputerControllerOps* computer_controller_ops_install(const ComputerControllerOps* table) {
  const ComputerControllerOps* before = g_ops;
  g_ops = table ? table : &kUnbuilt;
  return before;
}
const ComputerControllerOps* computer_controller_ops(void) { return g_ops; }

uint8_t computer_controller_is_computer(const RiderControl* c) { return c && c->body && c->body->human == 0; }
// Reset and rumble do nothing for a computer rider; the entries only fill the controller table,
// and apply reports success.
void computer_controller_reset(RiderControl*) {}
void computer_controller_rumble_pulse(RiderControl*, float) {}
void computer_controller_rumble_decay(RiderControl*, float) {}
int computer_controller_rumble_apply(RiderControl*, GameplayContext*) { return ZARN_OK; }

const RiderController COMPUTER_RIDER_CONTROLLER = {
    rider_add_impulse,
    computer_controller_is_computer,
    ai_speed_target,
    computer_controller_reset,
    ai_controller_update,
    computer_controller_rumble_pulse,
    computer_controller_rumble_decay,
    computer_controller_rumble_apply,
};

// The controller table and the human flag change together, because computer_controller_is_computer
// judges by the flag alone.
int rider_controller_install_computer(RiderControl* c) {
  if (!c || !c->rider || !c->body) return ZARN_EINVAL;
  c->rider->links.controller = &COMPUTER_RIDER_CONTROLLER;
  c->body->human = 0;
  return ZARN_OK;
}

void computer_controller_control_ops_fill(RiderControlOps* table) {
  if (table) table->ai_jump_taken = [](void*, RiderControl* c) { return ai_cache_jump_taken(c, nullptr); };
}

int rider_computer_controller_install(Rider* rider) {
  if (rider_check_self(rider) != 0 || !rider->attached.control) return ZARN_EINVAL;
  return rider_controller_install_computer(static_cast<RiderControl*>(rider->attached.control));
}

// Moves a towards b by at most s and lands on b without overshooting. With a = 1.0, b = 1.3 and s
// = 0.1 it returns 1.1; from 1.25 it returns 1.3.
float ai_slew(float a, float b, float s) {
  if (!gt(add(b, s), a)) return sub(a, s);
  if (gt(sub(b, s), a)) return add(a, s);
  return b;
}

// The output is 1.0 unless a human rider is paired with this one and a distance rule below
// applies. The caller slews towards the result, so a jump in it does not reach the rider at once.
int ai_speed_factor_target(RiderControl* c, const RiderControlContext* ctx, float* out) {
  if (!c || !ctx || !out || !active_rider(c)) return ZARN_EINVAL;
  *out = 1.0f;
  if (!c->game_data) return ZARN_ENODATA;
  int32_t loaded = 0;
  int rc = rider_control_ops()->game_data_has_section(rider_control_ops()->context, c->game_data, 0, &loaded);
  if (rc != 0) return rc;
  if (!loaded) return ZARN_ENODATA;
  int32_t p = -1;
  // Takes the lowest active slot held by a human; further human riders are ignored. The pair index
  // is then used as the session slot.
  for (uint32_t i = 0; i < RIDER_RIVALS && p < 0; ++i) {
    const RiderPairEntry* e = rider_pair_entry(c, i);
    if (e->pair_active && e->other_is_human) p = (int32_t)i;
  }
  if (p < 0) return ZARN_OK;
  const AiRiderState* ai = ai_state(c->rider);
  int32_t kind = 0;
  if ((rc = ops()->event_kind(cx(), ctx, &kind)) != 0) return rc;
  if (ai->rubber_mode == 0 || kind == 2 || !lt(c->rider->path.remaining, kFarRemaining)) return ZARN_OK;
  RiderControl* player = nullptr;
  if ((rc = rider_pair_session_rider(c->rider->links.race_session, (uint32_t)p, &player)) != 0) return rc;
  // Positive when this rider has less of the path left than the player, that is, when it is ahead.
  const float b = sub(player->rider->path.remaining, c->rider->path.remaining);
  const float l = ai->lead_distance, m = ai->trail_distance;
  // The first form reduces to gain x b / l: b = 1500 with l = 1000 gives 1.5 x gain. The second
  // reduces to m / (b x gain): b = 2000 with m = 1000 gives 0.5 / gain. When both conditions hold,
  // the first wins.
  if (!lt(b, l) && (ai->rubber_mode & 2u)) {
    *out = mul(engine(ctx, kLeadGain), add(dvd(sub(b, l), l), 1.0f));
  } else if (gt(b, m) && (ai->rubber_mode & 1u)) {
    *out = dvd(dvd(1.0f, add(dvd(sub(b, m), m), 1.0f)), engine(ctx, kTrailGain));
  }
  return ZARN_OK;
}

// Sets or clears only the AI_RESET_PATH bit and leaves the rest of the word. counting is 1 for a
// whole step and 0 for a later sub-step, so the counters rise once per step however many sub-steps
// run; they can be zeroed by either.
int ai_reset_path_check(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, int counting) {
  if (!c || !ctx || !word || !active_rider(c) || !ctx->tuning) return ZARN_EINVAL;
  AiRiderState* ai = ai_state(c->rider);
  const int32_t mode = c->rider->mode.mode;
  if (mode == RIDER_MODE_AIR && !c->airborne_motion) return ZARN_ENODATA;
  const float a = float_wrap_angle(sub(c->rider->path.path_heading, heading_of(c)));
  // A rider with a target may turn away from the path without being counted as going the wrong
  // way.
  if (!ai->has_target && gt(absf(a), kWrongWay)) {
    if (counting) ai->wrong_way_count++;
  } else {
    ai->wrong_way_count = 0;
  }
  int set = 0;
  if (mode == RIDER_MODE_AIR) {
    ai->stuck_count = 0;
    // In the air only the flight time counts: the bit comes on after 30 seconds, and the stuck
    // count starts again from 0 on landing.
    set = gt(c->airborne_motion->time, 30.0f);
  } else if (mode == RIDER_MODE_MODE4 && ai->wrong_way_count > 0) {
    // In this mode a single wrong-way count is enough, with no waiting time.
    set = 1;
  } else if (mode == RIDER_MODE_BOARD) {
    if (counting) ai->stuck_count++;
  } else if (lt(absf(c->rider->path.path_offset), 1000.0f)) {
    ai->stuck_count = 0;
  } else {
    if (counting) ai->stuck_count++;
    // Away from the path by 1000 or more, the 61st counted wrong-way step in a row sets the bit
    // without waiting for the stuck limit.
    set = ai->wrong_way_count > 60;
  }
  // A limit of 4 seconds is 240 counts, so the bit first comes on at the 241st.
  if (!set) set = ai->stuck_count > (int32_t)x87_f32_to_int(mul(engine(ctx, kResetSeconds), 60.0f));
  *word = set ? (*word | AI_RESET_PATH) : (*word & ~AI_RESET_PATH);
  return ZARN_OK;
}

int ai_cruise_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  int rc = ai_reset_path_check(c, ctx, word, 1);
  if (rc != 0) return rc;
  AiRiderState* ai = ai_state(c->rider);
  ai->jump_hold = 0;
  RaceSession* session = c->rider->links.race_session;
  const int32_t step = session_tick(session);
  const int32_t own = c->rider->select.selection;
  int32_t count = 0;
  if ((rc = rider_count(session, &count)) != 0) return rc;
  // The loops below index the pair entries by session slot, so a larger count would run past
  // RIDER_RIVALS.
  if (count > (int32_t)RIDER_RIVALS) return ZARN_ERANGE;
  // Neighbours are scanned on every sixth tick only; the attack bit is therefore set for single
  // steps and not held.
  if (step % 6 == 0) {
    const float h = heading_of(c);
    for (int32_t i = 0; i < count; ++i) {
      const RiderPairEntry* r = rider_pair_entry(c, (uint32_t)i);
      if (i == own || !lt(r->distance, kNear)) continue;
      const float e = float_wrap_angle(sub(h, r->bearing));
      const float m = absf(e);
      if (!gt(m, kBesideLow) || !lt(m, kBesideHigh)) continue;
      // Only the status is used: an error ends the step before the relation is read.
      if ((rc = ops()->empty_text(cx(), ctx)) != 0) return rc;
      int32_t relation = 0;
      if ((rc = ops()->relation_get(cx(), ctx, (uint32_t)own, (uint32_t)i, &relation)) != 0) return rc;
      // The gap test is strict. After an attack on tick 600, tick 720 still fails and 726 is the
      // next scanned tick that passes.
      if (relation > 2 && ai->last_attack_step + kAttackGap < step) {
        ai->last_attack_step = step;
        *word |= gt(e, 0.0f) ? AI_ATTACK_RIGHT : AI_ATTACK_LEFT;
        // Leaves before the reaction part, so a running reaction timer does not count down on this
        // step.
        return run_behaviour(c, ctx, word);
      }
    }
  }
  // A positive timer counts down and repeats the drawn answer, a negative remainder is set to 0
  // for one step, and only a timer at exactly 0 lets a new reaction be drawn.
  if (gt(ai->reaction_timer, 0.0f)) {
    ai->reaction_timer = sub(ai->reaction_timer, kSixtieth);
    if (ai->reaction_attack) *word |= AI_ATTACK_LEFT | AI_ATTACK_RIGHT;
  } else if (lt(ai->reaction_timer, 0.0f)) {
    ai->reaction_timer = 0.0f;
  } else if (step % 6 == 0) {
    for (int32_t i = 0; i < count; ++i) {
      if (i == own) continue;
      RiderControl* o = nullptr;
      if ((rc = rider_pair_session_rider(session, (uint32_t)i, &o)) != 0) return rc;
      if (!o->body->human || !lt(rider_pair_entry(c, (uint32_t)i)->distance, kNear)) continue;
      int32_t kind = 0;
      if (!o->anim_player ||
          rider_control_ops()->anim_layer_kind(rider_control_ops()->context, o->anim_player, 1, &kind) != 0) {
        return ZARN_ENODATA;
      }
      if (kind != kReactionKind) continue;
      uint32_t draw = 0;
      if ((rc = random_draw(ctx, &draw)) != 0) return rc;
      // A chance of 0.25 passes for remainders 0 to 24, that is 25 of 100.
      ai->reaction_attack = gt(mul(g_tuning.reaction_chance, 100.0f), (float)(draw % 100u));
      // Started whatever the draw said, so a refusal also blocks new draws until the time is up.
      ai->reaction_timer = engine(ctx, kReactionSeconds);
      if (ai->reaction_attack) *word |= AI_ATTACK_LEFT | AI_ATTACK_RIGHT;
      break;
    }
  }
  return run_behaviour(c, ctx, word);
}

int ai_controller_step(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  if (!word || !c || !c->rider || !c->rider->links.race_session || !active_rider(c) || !c->physics_ready) {
    return ZARN_EINVAL;
  }
  if (!ctx || !ctx->gameplay || !ctx->tuning || ctx->tuning->engine_values_set != 1) return ZARN_ENODATA;
  *word = 0;
  AiRiderState* ai = ai_state(c->rider);
  float target = 1.0f;
  int rc = ai_speed_factor_target(c, ctx, &target);
  if (rc != 0) return rc;
  // The tuning rate is per second and this runs once per whole step, hence the division by 60.
  // Later sub-steps do not move the factor.
  ai->speed_factor = ai_slew(ai->speed_factor, target, dvd(engine(ctx, kSpeedFactorRate), 60.0f));
  const int32_t submode = c->rider->mode.submode;
  switch (submode) {
    case RIDER_SUB_CRUISE:
      rc = ai_cruise_control(c, ctx, word);
      break;
    case RIDER_SUB_JUMP:
      // Returns directly so that trick_window survives; the other submodes reach the line that
      // clears it. later_call keeps the same exception.
      return ops()->control(cx(), submode, c, ctx, word, 1);
    case RIDER_SUB_PRESS:
    case RIDER_SUB_PREWIND:
    case RIDER_SUB_AIRBORNE:
    case RIDER_SUB_START_GATE:
    case RIDER_SUB_GRIND:
      rc = ops()->control(cx(), submode, c, ctx, word, 1);
      break;
    case RIDER_SUB_WIPEOUT:
      rc = ai_reset_path_check(c, ctx, word, 1);
      break;
    // Other submodes send the zero word and succeed.
    default:
      break;
  }
  ai->trick_window = 0;
  return rc;
}

namespace {

// The light form of a submode's control for a later sub-step (block null: without B).
int substep_run(RiderControl* c, const RiderControlContext* ctx, int32_t e, uint64_t* word, AiSessionBlock* b) {
  // Press and prewind run their full control again, while wipeout and start gate pass 0 for
  // counting. Those last two come here only when the submode changed since the first sub-step;
  // later_call handles them itself otherwise.
  switch (e) {
    case RIDER_SUB_WIPEOUT:
      return ai_reset_path_check(c, ctx, word, 0);
    case RIDER_SUB_PRESS:
    case RIDER_SUB_PREWIND:
      return ops()->control(cx(), e, c, ctx, word, 1);
    case RIDER_SUB_START_GATE:
      return ops()->control(cx(), e, c, ctx, word, 0);
    default:
      return ops()->substep(cx(), e, c, ctx, word, b);
  }
}

int first_call(RiderControl* c, const RiderControlContext* ctx, const AiStepState* st, AiSessionBlock* b,
               uint64_t* word) {
  const int32_t s = c->rider->mode.submode;
  // The block is claimed and stamped before anything can fail, so a failed first call is
  // recognised by the later ones and not run again.
  b->computed = 1;
  b->rider = c;
  b->step_record = st->step_record;
  b->step_counters[0] = st->counters[0];
  b->step_counters[1] = st->counters[1];
  b->step_number = st->step_number;
  b->submode = s;
  int rc = 0;
  AiJumpEvent jump = {};
  int jump_found = 0;
  if (s == RIDER_SUB_GRIND) {
    rc = ops()->jump_event_ahead(cx(), c, 300.0f, &jump, &jump_found);
    // An event found up to 300 ahead is kept only once the rider has reached its start.
    jump_found = rc == 0 && jump_found && !lt(c->rider->path.path_distance, jump.start);
  }
  uint32_t marks = 0;
  if (rc == 0 && s == RIDER_SUB_AIRBORNE) {
    if (!c->airborne_motion) {
      rc = ZARN_ENODATA;
    } else {
      const float left = sub(c->airborne_motion->predicted_time, c->airborne_motion->time);
      // Flight time left as two bits, read before the step runs: 3.5 seconds gives 3, 2 seconds
      // gives 1, half a second gives 0.
      marks = (gt(left, 1.0f) ? 1u : 0u) | (gt(left, 3.0f) ? 2u : 0u);
    }
  }
  if (rc == 0) rc = ai_controller_step(c, ctx, word);
  // The word is unpacked with the layout of s, so a step that changed the submode would have its
  // bits misread.
  if (rc == 0 && c->rider->mode.submode != s) rc = ZARN_ENOTSUP;
  if (rc == 0) rc = ai_input_unpack((uint32_t)s, *word, &b->fields);
  // The hint is looked up only when the fourth axis in bit order is in use.
  if (rc == 0 && s == RIDER_SUB_CRUISE && b->fields.axes[3] != 0) {
    int found = 0;
    rc = ops()->press_hint_ahead(cx(), c, 50.0f, &b->press_line, b->press_words, &found);
    b->press_hint = rc == 0 && found;
  }
  if (rc != 0) {
    b->error = rc;
    return rc;
  }
  if (jump_found) {
    b->jump_event = 1;
    b->jump_range[0] = jump.start;
    b->jump_range[1] = jump.end;
    b->jump_value = jump.value;
    // Read after the step, so the block holds the trick request as this decision left it.
    b->jump_spin = c->ai.spin;
    b->jump_flip = c->ai.flip;
    b->jump_flags[0] = c->ai.rotation_wanted;
    b->jump_flags[1] = c->ai.random_tricks;
    b->jump_flags[2] = c->ai.fresh_jump;
    b->jump_flags[3] = ai_state(c->rider)->jump_hold;
    b->jump_lean = c->ai.lean;
  }
  if (s == RIDER_SUB_AIRBORNE) {
    b->spin = c->ai.spin;
    b->flip = c->ai.flip;
    b->airborne_marks = marks;
  }
  // Set last: until then later calls answer ZARN_EBUSY, or the stored error.
  b->has_result = 1;
  return ZARN_OK;
}

int later_call(RiderControl* c, const RiderControlContext* ctx, AiSessionBlock* b, uint64_t* word) {
  if (b->error != 0) return b->error;
  if (!b->has_result) return ZARN_EBUSY;
  *word = 0;
  const int32_t e = c->rider->mode.submode, s = b->submode;
  AiRiderState* ai = ai_state(c->rider);
  int rc = 0;
  if (e != s) {
    // These submodes take no input, so the word stays zero.
    if (e == RIDER_SUB_STUMBLE || e >= RIDER_SUB_STOPPED) {
      ai->trick_window = 0;
      return ZARN_OK;
    }
    // The stored result belongs to another submode, so the block is withheld.
    rc = substep_run(c, ctx, e, word, nullptr);
    if (e != RIDER_SUB_JUMP) ai->trick_window = 0;
  } else if (s == RIDER_SUB_STUMBLE || s == RIDER_SUB_START_GATE || s > RIDER_SUB_WIPEOUT) {
    rc = ai_input_pack((uint32_t)s, &b->fields, word);
  } else if (s == RIDER_SUB_WIPEOUT) {
    rc = ai_input_pack((uint32_t)s, &b->fields, word);
    // The packed word still carries the first sub-step's reset bit; this sets or clears it for the
    // present state without counting.
    if (rc == 0) rc = ai_reset_path_check(c, ctx, word, 0);
  } else {
    rc = substep_run(c, ctx, s, word, s == RIDER_SUB_PRESS || s == RIDER_SUB_PREWIND ? nullptr : b);
  }
  // An error sticks to the block, and the remaining sub-steps of this step return it too.
  if (rc != 0) b->error = rc;
  return rc;
}

// All four values must match, which tells a block of this step from one left by an earlier step.
int same_step(const AiSessionBlock* b, const AiStepState* st) {
  return b->step_record == st->step_record && b->step_counters[0] == st->counters[0] &&
         b->step_counters[1] == st->counters[1] && b->step_number == st->step_number;
}

// The rider's block when the 90 Hz cache may be marked, else null.
AiSessionBlock* cache_block(RiderControl* c, AiStepState* st) {
  if (!c || !c->rider || !c->rider->links.race_session) return nullptr;
  // 'Z' is character code 90, the sub-stepped rate. Any failed condition gives null, which the
  // callers treat as nothing to mark.
  if (ops()->step_state(cx(), c, st) != 0 || st->rate != 'Z' || !st->split || !st->prepared) return nullptr;
  if (st->frame_position < 0 || st->frame_position > 5) return nullptr;
  AiSessionBlock* b = ai_session_block(c->rider->links.race_session, (uint32_t)st->frame_position);
  if (!b->has_result || b->error != 0 || b->rider != c || !same_step(b, st)) return nullptr;
  return b;
}

}  // namespace

int ai_controller_update(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  if (!c || !word || !c->rider || !c->rider->links.race_session) return ZARN_EINVAL;
  AiStepState st = {};
  int rc = ops()->step_state(cx(), c, &st);
  if (rc != 0) return rc;
  if (!st.split) return st.pending ? ZARN_EBUSY : ai_controller_step(c, ctx, word);
  // '<' is character code 60: at that rate each call is a whole step and no block is used.
  if (st.rate == '<') return ai_controller_step(c, ctx, word);
  if (st.rate != 'Z') return ZARN_ENOTSUP;
  if (!st.prepared) return ZARN_EBUSY;
  if (st.frame_check != 0) return st.frame_check;
  if (st.frame_position < 0 || st.frame_position > 5 || !st.frame_valid) return ZARN_ENODATA;
  if (!st.control_stage) return ZARN_EBUSY;
  AiSessionBlock* b = ai_session_block(c->rider->links.race_session, (uint32_t)st.frame_position);
  // The first call for a frame position computes and the rest reuse. Nothing here clears a block,
  // so it must be cleared before another step or rider can use it.
  if (!b->computed) return first_call(c, ctx, &st, b, word);
  if (b->rider != c || !same_step(b, &st)) return ZARN_EBUSY;
  return later_call(c, ctx, b, word);
}

int ai_cache_jump_taken(RiderControl* c, const RiderControlContext*) {
  AiStepState st = {};
  AiSessionBlock* b = cache_block(c, &st);
  if (b) b->jump_taken = 1;
  return ZARN_OK;
}

int ai_cache_attack_taken(RiderControl* c, const RiderControlContext*) {
  AiStepState st = {};
  AiSessionBlock* b = cache_block(c, &st);
  if (!b) return ZARN_OK;
  // The cached attack flags, found by their actions in the layout's flag order.
  const PackedInputField* f[16];
  const uint32_t n = ordered_fields((uint32_t)b->submode, f);
  int32_t left = -1, right = -1;
  // nf counts flags just as ai_input_unpack does, so it is the index into fields.flags.
  for (uint32_t i = 0, nf = 0; i < n; ++i) {
    if (f[i]->kind != PACKED_FIELD_FLAG) continue;
    if (f[i]->action == ACTION_ATTACK_LEFT) left = (int32_t)nf;
    if (f[i]->action == ACTION_ATTACK_RIGHT) right = (int32_t)nf;
    nf++;
  }
  // Marked only when exactly one side is set. A reaction sets both sides and is therefore not
  // marked.
  if (left >= 0 && right >= 0 && b->fields.flags[left] != b->fields.flags[right]) b->attack_taken = 1;
  return ZARN_OK;
}

int ai_input_unpack(uint32_t submode, uint64_t word, AiInputFields* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  // -1 means no index, since 0 is a valid one; ai_input_pack demands -1 from a layout without an
  // index field.
  out->index = -1;
  const PackedInputField* f[16];
  const uint32_t n = ordered_fields(submode, f);
  uint64_t used = 0;
  uint32_t nf = 0, na = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t shift = f[i]->shift % 32u + (f[i]->word ? 32u : 0u), width = f[i]->width % 32u;
    const uint64_t mask = (1ull << width) - 1;
    const uint32_t v = (uint32_t)((word >> shift) & mask);
    used |= mask << shift;
    switch (f[i]->kind) {
      case PACKED_FIELD_FLAG:
        if (nf < 8) out->flags[nf++] = (uint8_t)v;
        break;
      case PACKED_FIELD_AXIS:
        if (na < 4) out->axes[na++] = (int8_t)sign_extend(v, width);
        break;
      case PACKED_FIELD_UBERGRIND:
      case PACKED_FIELD_TRICK:
        out->index = (int16_t)sign_extend(v, width);
        break;
      case PACKED_FIELD_PRESS:
        out->press = (int8_t)sign_extend(v, width);
        break;
      default:
        break;
    }
  }
  // A bit outside the layout would be lost when the word is packed again, so it is an error. The
  // fields are filled in even then.
  return (word & ~used) != 0 ? ZARN_ENOTSUP : ZARN_OK;
}

int ai_input_pack(uint32_t submode, const AiInputFields* in, uint64_t* out) {
  if (!in || !out) return ZARN_EINVAL;
  *out = 0;
  const PackedInputField* f[16];
  const uint32_t n = ordered_fields(submode, f);
  uint32_t nf = 0, na = 0;
  int has_index = 0, has_press = 0;
  uint64_t word = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t shift = f[i]->shift % 32u + (f[i]->word ? 32u : 0u), width = f[i]->width % 32u;
    // Signed range of the field: width 6 allows -32 to 31.
    const int32_t lo = -(1 << (width - 1)), hi = (1 << (width - 1)) - 1;
    int32_t v = 0;
    switch (f[i]->kind) {
      case PACKED_FIELD_FLAG:
        v = in->flags[nf++];
        if (v > 1) return ZARN_ENOTSUP;
        break;
      case PACKED_FIELD_AXIS:
        v = in->axes[na++];
        break;
      case PACKED_FIELD_UBERGRIND:
      case PACKED_FIELD_TRICK:
        v = in->index;
        has_index = 1;
        break;
      case PACKED_FIELD_PRESS:
        v = in->press;
        has_press = 1;
        break;
      default:
        break;
    }
    // A value that does not fit is refused, not cut: 40 in six bits would come back as -24.
    if (f[i]->kind != PACKED_FIELD_FLAG && (v < lo || v > hi)) return ZARN_ENOTSUP;
    // The mask drops the upper sign bits, so -1 in six bits is stored as 63, which sign_extend
    // turns back into -1.
    word |= ((uint64_t)(uint32_t)v & ((1ull << width) - 1)) << shift;
  }
  // A field the layout does not have must be empty.
  for (uint32_t i = nf; i < 8; ++i) {
    if (in->flags[i]) return ZARN_ENOTSUP;
  }
  for (uint32_t i = na; i < 4; ++i) {
    if (in->axes[i]) return ZARN_ENOTSUP;
  }
  if ((!has_index && in->index != -1) || (!has_press && in->press != 0) || in->spare) return ZARN_ENOTSUP;
  *out = word;
  return ZARN_OK;
}

// Scores one line for this rider: 0 when it does not qualify, -1 when it is out of reach, 100 when
// the chosen rival rides it, otherwise a weighted sum. The cheap flag tests come first, so most of
// the work is skipped for an unsuitable line.
int ai_speed_target(RiderControl* c, const void* line, const RiderControlContext* ctx, float* out) {
  if (!c || !c->rider || !c->body || !line || !ctx || !out) return ZARN_EINVAL;
  RaceSession* session = c->rider->links.race_session;
  if (!session || !ctx->gameplay || !ctx->tuning || ctx->tuning->engine_values_set != 1 || ctx->session != session) {
    return ZARN_ENODATA;
  }
  const AiRiderState* ai = ai_state(c->rider);
  uint32_t flags = 0, segments = 0;
  int rc = ops()->line_flags(cx(), line, &flags, &segments);
  if (rc != 0) return rc;
  const int32_t b1 = (flags >> 1) & 1u, b2 = (flags >> 2) & 1u, b3 = (flags >> 3) & 1u;
  int gate = 0;
  switch (ai->lane) {
    case 0: gate = b3; break;
    case 1: gate = b2; break;
    case 2: gate = b1; break;
    // True when an odd number of the three bits is set: one alone or all three.
    default: gate = (b1 == 0) != (b3 == b2); break;
  }
  // The fewer bits a line has set, the higher its lane value: one bit gives 99.9, two give 66.6,
  // three give 33.3.
  const float lane = gate ? mul((float)(4 - b1 - b2 - b3), kLaneScore) : 0.0f;
  *out = 0.0f;
  const int32_t k = (int32_t)((flags >> 4) & 7u);
  const uint32_t tf = (flags >> 7) & 7u;
  // Values 1 to 6 mean 20 to 120 km/h; 0 and 7 give a limit of 0.
  const float limit = tf == 0 || tf == 7 ? 0.0f : (float)(20 * tf);
  const float speed = mul(length4(c->body->velocity), kKmhPerUnit);
  if (!gt(lane, 0.0f) || ((flags & 1u) && !ai->special_lines)) return ZARN_OK;
  // For k = 0 the limit is a maximum, for k = 3 a minimum. At a limit of 60 and a speed of 80, the
  // first is turned away and the second passes.
  if ((k == 0 && lt(limit, speed)) || (k == 3 && gt(limit, speed))) return ZARN_OK;
  if (segments == 0) return ZARN_ENODATA;
  // A rider at rest probes from a NaN, which no comparison below takes.
  float probe[4], ahead[4];
  // Dividing by the speed makes the probe lie ai_look_ahead in front of the rider however fast it
  // moves.
  scale4(ahead, c->body->velocity, dvd(ctx->tuning->ai_look_ahead, length4(c->body->velocity)));
  add4(probe, c->body->position, ahead);
  float d = 0.0f;
  if ((rc = ops()->line_project(cx(), line, probe, &d)) != 0) return rc;
  const float reach = mul(g_tuning.line_reach_near, 100.0f);
  // Falls with the square of the distance: 100 on the line, 75 at half the near reach, 0 at the
  // near reach and negative beyond.
  const float g = sub(100.0f, mul(mul(d, d), dvd(100.0f, mul(reach, reach))));
  if (lt(mul(g_tuning.line_reach_far, 100.0f), d)) {
    *out = -1.0f;
    return ZARN_OK;
  }
  int32_t count = 0;
  if ((rc = rider_count(session, &count)) != 0) return rc;
  if (count > (int32_t)RIDER_RIVALS) return ZARN_ERANGE;
  if (ai->rival_mode) {
    RiderControl* rival = nullptr;
    if (ai->rival_slot < 0 || ai->rival_slot > 5 || ai->rival_slot >= count) return ZARN_ERANGE;
    if (rider_pair_session_rider(session, (uint32_t)ai->rival_slot, &rival) != 0) return ZARN_ERANGE;
    // Sharing the rival's line settles the score at once, before crowding or chance can lower it.
    if (rival->rider->path.path == line) {
      *out = 100.0f;
      return ZARN_OK;
    }
  }
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    RiderControl* o = nullptr;
    if ((rc = rider_pair_session_rider(session, (uint32_t)i, &o)) != 0) return rc;
    const RiderController* table = rider_controller_of(o);
    if (!table || !table->is_computer) return ZARN_ENODATA;
    if (table->is_computer(o) && o->rider->path.path == line) n++;
  }
  // The loop also counted this rider, which must not crowd its own line.
  if (c->rider->path.path == line) n--;
  // Both tests are needed: a negative g and the NaN of a rider at rest each count as 0.
  float score = mul(gt(g, 0.0f) || eq(g, 0.0f) ? g : 0.0f, 0.22727273f);
  score = add(score, mul(dvd((float)k, 3.0f), 0.045454547f));
  // An empty line earns the full share, one other computer rider a quarter of it, two or more
  // nothing. With g = 75, an empty line, k = 0 and lane 99.9, the sum is 17.05 + 22.73 + 4.54 =
  // 44.3 before the extras.
  score = add(score, mul(n <= 0 ? 100.0f : n == 1 ? 25.0f : 0.0f, 0.22727273f));
  score = add(score, dvd(lane, 22.0f));
  score = add(score, (flags & 1u) && ai->special_lines ? 22.727274f : 0.0f);
  if (ai->random_lines) {
    uint32_t draw = 0;
    if ((rc = random_draw(ctx, &draw)) != 0) return rc;
    // Adds 0 to 9 points, enough to reorder similar lines but less than the 22.7 of an empty one.
    score = add(score, mul((float)(draw % 100u), 0.09090909f));
  }
  *out = score;
  return ZARN_OK;
}
