/*
 * Steers a computer rider by writing axes, flags and indexes into a packed 64-bit input word,
 * field by field, as the current submode's layout places them. While cruising, one of four
 * behaviours (0 jump, 1 line, 2 follow, 3 chase) drives the rider and then picks the behaviour for
 * the next decision, from the events on the course line and the riders nearby. The other submodes
 * have a control function of their own. The sub-step forms repeat a decision with fresh steering,
 * but leave target and behaviour alone. State between calls lives in the rider's request (c->ai),
 * its AiRiderState and the session block, so ai_request_start has to run before the rest.
 */
#include "game/rider/control/computer_behaviours.h"

#include <string.h>

#include "game/rider/control/computer_tricks.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/input/packed_input.h"
#include "game/world/types/course_path_types.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

// The first engine block by name.
enum : uint32_t {
  // Indexes into the tuning's engine_first block, read through first(); the numbers are positions
  // in that table, so they cannot be reordered freely.
  kBoostSkill = 0,
  kSteerLead = 1,
  kDeadZone = 2,
  kSteerMax = 3,
  kJumpLateral = 4,
  kJumpSteerLimit = 5,
  kCrouchSkill = 6,
};
// Indexes into engine_second, read through second() by the start gate alone.
enum : uint32_t { kGateCountdown = 58, kGateHold = 59, kGateEarly = 60 };

// Speeds are in centimetres per second: 1 km/h is 100000 / 3600 = 27.78, so an event value of 40
// becomes 1111.1.
constexpr float kEventKmh = 27.777777f;
// Half width of the band around a wanted speed in which the rider neither speeds up nor brakes.
constexpr float kMargin = 138.88889f;  // 5 km/h
constexpr float kFast = 833.3333f;     // 30 km/h
constexpr float kSteerGain = 6.2897024f;
constexpr float kQuarter = 1.5707964f;
// Radians: 50 and 15 degrees off the line heading, with kQuarter above at 90 degrees.
constexpr float kChaseWide = 0.87266463f, kChaseNarrow = 0.2617994f;
// How far past the rider's path distance each kind of event is looked for, in the line's own
// distance units.
constexpr float kJumpLead = 300.0f, kSpeedLead = 600.0f, kPressLead = 50.0f;
constexpr int32_t kPressPump = 60;

float first(const RiderControlContext* ctx, uint32_t i) { return ctx->tuning->engine_first[i]; }
float second(const RiderControlContext* ctx, uint32_t i) { return ctx->tuning->engine_second[i]; }
float speed_of(const RiderControl* c) { return length4(c->body->velocity); }
const CoursePath* line_of(const RiderControl* c) { return static_cast<const CoursePath*>(c->rider->path.path); }
int has_course(const RiderControlContext* ctx) { return ctx && ctx->path_set != nullptr; }

// Trick and ubergrind fields match on kind alone, so their action argument is ignored. Null for a
// submode outside the table or without such a field; the writers below then leave the word as it
// was.
const PackedInputField* field_find(int32_t submode, uint8_t kind, uint8_t action) {
  if (submode < 0 || submode >= (int32_t)PACKED_INPUT_SUBMODES) return nullptr;
  const PackedInputLayout& row = PACKED_INPUT_LAYOUTS[submode];
  for (uint32_t i = 0; i < row.count; ++i) {
    const PackedInputField& f = row.fields[i];
    if (f.kind != kind) continue;
    if (kind == PACKED_FIELD_TRICK || kind == PACKED_FIELD_UBERGRIND || f.action == action) return &f;
  }
  return nullptr;
}

// Replaces one field and keeps the other bits of both halves. The field's word picks the upper or
// lower 32 bits, and bits wider than the field are cut off: width 6 at shift 8 changes bits 8 to
// 13 only.
void field_put(uint64_t* word, const PackedInputField* f, uint32_t bits) {
  const uint32_t width = f->width % 32u, shift = f->shift % 32u;
  const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
  uint32_t half = (uint32_t)(f->word ? *word >> 32 : *word);
  half = (half & ~(mask << shift)) | ((bits & mask) << shift);
  *word = f->word ? ((*word & 0xFFFFFFFFull) | ((uint64_t)half << 32)) : ((*word & ~0xFFFFFFFFull) | half);
}

// An axis value's six field bits: trunc(v x 31) by the strict conversion.
uint32_t axis_bits(float v) { return (uint32_t)x87_f32_to_int(mul(v, 31.0f)) & 0x3Fu; }

// Keeps the three records of the behaviour in step: id, function and the rider state's id + 1,
// where 0 is left to mean that none was chosen yet. ai_cruise_substep refuses to run when they
// disagree.
void set_behaviour(RiderControl* c, const RiderControlContext* ctx, uint16_t id) {
  c->ai.behaviour_id = id;
  c->ai.behaviour_fn = ctx->tuning->ai_behaviour[id];
  ai_state(c->rider)->behaviour = (int32_t)id + 1;
}

// Change the target only through here, so that has_target follows it; -1 means no target.
void set_target(RiderControl* c, int32_t t) {
  c->ai.target = t;
  ai_state(c->rider)->has_target = t >= 0;
}

// The rail balance of a press or grind: twice the height of the body's first axis, outside a dead zone.
void balance(RiderControl* c, int32_t submode, uint64_t* word) {
  // Doubling makes a lean of 0.5 the full axis. A height of 0.04 gives 0.08 and writes nothing,
  // 0.3 gives 0.6, and 0.8 is clamped to 1.
  const float bal = clamp_lo_hi(mul(2.0f, c->body->world_matrix[2]), -1.0f, 1.0f);
  if (gt(absf(bal), 0.1f)) ai_word_axis(word, submode, ACTION_RAIL_BALANCE, bal);
}

void brake(RiderControl* c, uint64_t* word) { ai_word_axis(word, c->rider->mode.submode, ACTION_CRUISE_BRAKE, 1.0f); }

// The target rider of slot t: 120 when the slot is not below the rider count or empty.
int target_rider(RiderControl* c, int32_t t, RiderControl** out) {
  *out = nullptr;
  // A rider without a target takes this exit too, so callers get the same code for no target and
  // for a slot that has gone.
  if (t < 0) return ZARN_ENODATA;
  const RiderPairOps* p = rider_pair_ops();
  int32_t count = 0;
  int rc = p->session_rider_count(p->context, c->rider->links.race_session, &count);
  if (rc != 0) return rc;
  if (t >= count) return ZARN_ENODATA;
  // A failed lookup is folded into "no data", while an error of the count above is passed on
  // unchanged. On success the body and rider pointers can be used without further tests.
  if (p->session_rider(p->context, c->rider->links.race_session, (uint32_t)t, out) != 0 || !*out || !(*out)->body ||
      !(*out)->rider) {
    return ZARN_ENODATA;
  }
  return ZARN_OK;
}

// Finds the first event of one kind, in line order, among those ai_path_events returns. Finding
// none is a success with *found 0 and *out untouched. Events of other kinds use up the same
// AI_PATH_EVENTS slots, so a crowded stretch can hide a later one.
int first_event(RiderControl* c, float lead, int32_t kind, AiPathEvent* out, int* found) {
  AiPathEvent events[AI_PATH_EVENTS];
  uint32_t n = 0;
  *found = 0;
  int rc = ai_path_events(c, lead, events, &n);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < n; ++i) {
    if (events[i].kind == kind) {
      *out = events[i];
      *found = 1;
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

// The line's aim point: target ahead + lead x (nearest - position).
void line_aim(const RiderControl* c, const RiderControlContext* ctx, float out[4]) {
  // The offset points from the rider back to the line and is added to the point ahead, so the aim
  // overshoots to the far side. A rider 100 to the right with a lead of 0.5 aims 50 to the left of
  // the ahead point.
  float off[4];
  sub4(off, c->rider->path.path_point.v, c->body->position);
  scale4(off, off, first(ctx, kSteerLead));
  add4(out, c->rider->path.path_ahead.v, off);
}

void boost_rule(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  // Needs a boost of at least 0.9, a running full timer and a skill above the tuning threshold.
  if (!lt(c->boost, 0.9f) && gt(c->boost_full_timer, 0.0f) && gt(ai_state(c->rider)->skill, first(ctx, kBoostSkill))) {
    ai_word_flag(word, c->rider->mode.submode, ACTION_BOOST_HELD, 1);
  }
}

// Behaviour 2's and 3's distances: the wrapped bearing of T against the line heading.
struct Chase {
  RiderControl* t;
  float d, s, ts, distance;
};
// Gathers what behaviours 2 and 3 decide on: d is the unsigned angle between the target's bearing
// and the line heading, s and ts are the rider's and the target's speeds. Fails without a target
// or a course, so both behaviours may only be entered with a target set.
int chase_setup(RiderControl* c, const RiderControlContext* ctx, Chase* out) {
  const int32_t t = c->ai.target;
  if (t < 0 || !has_course(ctx)) return ZARN_ENODATA;
  // Checked before the slot is used as an index into the pair entries.
  if (t > 5) return ZARN_ERANGE;
  int rc = target_rider(c, t, &out->t);
  if (rc != 0) return rc;
  const RiderPairEntry* r = rider_pair_entry(c, (uint32_t)t);
  out->d = absf(float_wrap_angle(sub(r->bearing, c->rider->path.path_heading)));
  out->distance = r->distance;
  out->s = speed_of(c);
  out->ts = speed_of(out->t);
  return ZARN_OK;
}

int is_computer(RiderControl* t, int* out) {
  const RiderController* table = rider_controller_of(t);
  if (!table || !table->is_computer) return ZARN_ENODATA;
  *out = table->is_computer(t) != 0;
  return ZARN_OK;
}

// Behaviour 2's steering and speed; light: the sub-step form (no line change).
int follow_drive(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, int light) {
  Chase k = {};
  int rc = chase_setup(c, ctx, &k);
  if (rc != 0) return rc;
  float steer = 0.0f;
  if (gt(k.d, kQuarter)) {
    steer = ai_steer_to_line(c, ctx);
    // Boosts only when slower than the target behind it.
    lt(k.s, k.ts) ? ai_tuck(c, word) : ai_crouch(c, ctx, word);
  } else {
    int human_in_way = 0;
    // The target blocks the way when it lies within 150 to either side of the line heading and is
    // slower. The allowed angle shrinks with distance: about 26.6 degrees at 300, 8.5 degrees at
    // 1000.
    if (!lt(float_atan2(150.0f, k.distance), k.d) && lt(k.ts, k.s)) {
      int computer = 0;
      if ((rc = is_computer(k.t, &computer)) != 0) return rc;
      if (!computer) {
        human_in_way = 1;
      } else if (!light && k.t->rider->path.path == c->rider->path.path) {
        const ComputerControllerOps* o = computer_controller_ops();
        if ((rc = o->line_choose(o->context, c, ctx, 0)) != 0) return rc;
      }
    }
    // With a human in the way this is skipped: steer stays 0 and no crouch is written, but the
    // turn axis is still written below.
    if (!human_in_way) {
      steer = ai_steer_to_line(c, ctx);
      ai_crouch(c, ctx, word);
    }
  }
  ai_word_axis(word, c->rider->mode.submode, ACTION_CRUISE_TURN, steer);
  return ZARN_OK;
}

// Steers at a point ahead of the target and sets the pace by how far the target is off the line
// heading. Once it is more than 90 degrees off, the rider returns to its own line.
int chase_drive(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  Chase k = {};
  int rc = chase_setup(c, ctx, &k);
  if (rc != 0) return rc;
  float steer = 0.0f;
  if (gt(k.d, kQuarter)) {
    steer = ai_steer_to_line(c, ctx);
    // The target is behind, slower and over 200 away: brake so that it can close up.
    if (gt(k.distance, 200.0f) && lt(k.ts, k.s)) brake(c, word);
  } else {
    // Between 50 and 90 degrees the rider matches the target's speed, and at equal speeds it does
    // neither.
    if (!lt(k.d, kChaseWide)) {
      if (lt(k.ts, k.s)) brake(c, word);
      else if (gt(k.ts, k.s)) ai_crouch(c, ctx, word);
    } else if (!lt(k.d, kChaseNarrow)) {
      // From 15 up to 50 degrees it speeds up without boost; nearer to straight ahead it tucks,
      // which adds boost.
      ai_crouch(c, ctx, word);
    } else {
      ai_tuck(c, word);
    }
    float u[4], aim[4];
    // Only the target's direction of travel counts here: the aim is 300 in front of it whatever
    // its speed.
    unit4(k.t->body->velocity, u, ctx->settings);
    scale4(u, u, 300.0f);
    add4(aim, k.t->body->position, u);
    steer = ai_steer_to_point(c, ctx, aim);
  }
  ai_word_axis(word, c->rider->mode.submode, ACTION_CRUISE_TURN, steer);
  return ZARN_OK;
}

// Behaviour 1's steering, speed and board press. A speed event takes precedence: when one is found
// the press hint is not looked at and the press counter stays as it is. full is 1 for the step's
// decision, which runs the press pump, and 0 for a sub-step, which only repeats it.
int line_drive(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, AiSessionBlock* block, int full) {
  ai_word_axis(word, c->rider->mode.submode, ACTION_CRUISE_TURN, ai_steer_to_line(c, ctx));
  int found = 0;
  float e = 0.0f;
  int inside = 0;
  int rc = ai_speed_event_find(c, &found, &e, &inside);
  if (rc != 0) return rc;
  if (found) {
    c->ai.event_speed = e;
    const float s = speed_of(c);
    // For an event of 40 km/h, nothing happens between 35 and 45. Below 35 the rider speeds up,
    // with boost only once inside the event; above 45 it brakes, and only once inside, so it does
    // not slow down early.
    if (!lt(add(e, kMargin), s)) {
      if (gt(sub(e, kMargin), s)) inside ? ai_tuck(c, word) : ai_crouch(c, ctx, word);
    } else if (inside) {
      brake(c, word);
    }
    return ZARN_OK;
  }
  if (!line_of(c)) return ZARN_ENODATA;
  AiPathEvent hint = {};
  if ((rc = first_event(c, kPressLead, AI_EVENT_PRESS, &hint, &found)) != 0) return rc;
  if (!found) {
    // Ready for the next hint, which starts its pump from the beginning.
    if (full) c->ai.press_counter = 0;
    boost_rule(c, ctx, word);
    ai_crouch(c, ctx, word);
    return ZARN_OK;
  }
  if (!full) {
    // The sub-step keeps the press of the step's decision while the same hint is ahead.
    if (block && block->press_hint && block->press_line == c->rider->path.path &&
        block->press_words[0] == hint.value && memcmp(&block->press_words[1], &hint.start, sizeof(float)) == 0 &&
        memcmp(&block->press_words[2], &hint.end, sizeof(float)) == 0) {
      // The stored axis goes in as field bits, without the x 31 scaling that ai_word_axis would
      // apply.
      const PackedInputField* f = field_find(RIDER_SUB_CRUISE, PACKED_FIELD_AXIS, ACTION_BOARD_PRESS);
      if (f) field_put(word, f, (uint32_t)(int32_t)block->fields.axes[3]);
    }
    return ZARN_OK;
  }
  // The press goes against the sign of the hint; a value of 0 counts as negative and gives +1.
  const float dir = hint.value > 0 ? -1.0f : 1.0f;
  int32_t& n = c->ai.press_counter;
  // The counter runs the pump over successive decisions: one press in direction dir sets it to 60,
  // the next 60 calls press the other way while it counts down, and the last of them stores -1.
  // From then on dir is held until the hint is gone and the counter returns to 0.
  if (n == 0) {
    ai_word_axis(word, RIDER_SUB_CRUISE, ACTION_BOARD_PRESS, dir);
    n = kPressPump;
  } else if (n > 0) {
    ai_word_axis(word, RIDER_SUB_CRUISE, ACTION_BOARD_PRESS, neg(dir));
    // Goes from 1 straight to -1, because 0 would start the pump again.
    n = n - 1 == 0 ? -1 : n - 1;
  } else {
    ai_word_axis(word, RIDER_SUB_CRUISE, ACTION_BOARD_PRESS, dir);
  }
  return ZARN_OK;
}

// A jump event ahead makes behaviour 0 (the target dropped); *out set when it did.
int to_jump(RiderControl* c, const RiderControlContext* ctx, int* out) {
  AiJumpFind j = {};
  int rc = ai_jump_event_find(c, &j);
  *out = rc == 0 && j.found;
  if (*out) {
    // Behaviour 0 works without a target. The switch counts from the next decision on: the callers
    // return with the input they have already written.
    set_target(c, -1);
    set_behaviour(c, ctx, 0);
  }
  return rc;
}

AiBehaviourCall* call_of(void* call) { return static_cast<AiBehaviourCall*>(call); }

// Unpacks the untyped arguments of a behaviour. Missing objects are invalid arguments, a context
// without tuning or settings is missing data; the course is not tested here, so behaviours that
// need it test it themselves.
int behaviour_args(void* rider, void* call, RiderControl** c, const RiderControlContext** ctx, uint64_t** word) {
  *c = static_cast<RiderControl*>(rider);
  AiBehaviourCall* b = call_of(call);
  if (!*c || !(*c)->rider || !(*c)->body || !b || !b->word) return ZARN_EINVAL;
  if (!b->ctx || !b->ctx->tuning || !b->ctx->settings) return ZARN_ENODATA;
  *ctx = b->ctx;
  *word = b->word;
  return ZARN_OK;
}

// The path event record's words as the session block keeps them.
void hint_words(const AiPathEvent& e, int32_t words[3]) {
  words[0] = e.value;
  memcpy(&words[1], &e.start, sizeof(float));
  memcpy(&words[2], &e.end, sizeof(float));
}

}  // namespace

// The slot numbers are the ids given to set_behaviour and switched on in ai_cruise_substep. The
// start behaviour must equal slot 1, because the sub-step treats a rider without a chosen
// behaviour as id 1 and checks its function against that slot.
void ai_behaviours_install(RiderTuning* t) {
  if (!t) return;
  t->ai_behaviour[0] = ai_behaviour_jump;
  t->ai_behaviour[1] = ai_behaviour_line;
  t->ai_behaviour[2] = ai_behaviour_follow;
  t->ai_behaviour[3] = ai_behaviour_chase;
  t->ai_start_behaviour = ai_behaviour_line;
}

// Resets the request to a rider on its line without target or trick. Without a tuning the function
// stays null, and ai_cruise_substep then reports missing data.
int ai_request_start(RiderControl* c, const RiderTuning* tuning) {
  if (!c || !c->rider) return ZARN_EINVAL;
  c->ai = AiRequest{};
  c->ai.behaviour_fn = tuning ? tuning->ai_start_behaviour : nullptr;
  c->ai.behaviour_id = 1;
  c->ai.target = -1;
  c->ai.trick = -1;
  AiRiderState* ai = ai_state(c->rider);
  // 0 instead of id + 1: the start function is used until set_behaviour is first called.
  ai->behaviour = 0;
  ai->has_target = 0;
  return ZARN_OK;
}

// Writes into a half the caller has already selected; mask is the field's width in ones, before
// the shift.
void ai_input_field_set(uint32_t* half, uint32_t mask, uint32_t shift, float v) {
  const uint32_t bits = axis_bits(v);
  *half = (*half & ~(mask << shift)) | ((bits & mask) << shift);
}

// Axes have 31 steps to each side, negatives in two's complement: 1.0 is stored as 31, 0.97 as 30
// and -1.0 as 0x21. A submode without this axis is passed over silently.
void ai_word_axis(uint64_t* word, int32_t submode, uint8_t action, float v) {
  const PackedInputField* f = field_find(submode, PACKED_FIELD_AXIS, action);
  if (f) field_put(word, f, axis_bits(v));
}

void ai_word_flag(uint64_t* word, int32_t submode, uint8_t action, int on) {
  const PackedInputField* f = field_find(submode, PACKED_FIELD_FLAG, action);
  if (f) field_put(word, f, on ? 1u : 0u);
}

// A submode's trick field comes first, its ubergrind field serves when it has none; the value is
// cut to 8 bits and then to the field's width.
void ai_word_index(uint64_t* word, int32_t submode, uint32_t value) {
  const PackedInputField* f = field_find(submode, PACKED_FIELD_TRICK, 0);
  if (!f) f = field_find(submode, PACKED_FIELD_UBERGRIND, 0);
  if (f) field_put(word, f, value & 0xFFu);
}

// Returns the raw field without extending its sign, so a stored -1.0 reads back as 0x21. A submode
// without the axis is an error here, unlike in the writers.
int ai_word_axis_bits(uint64_t word, int32_t submode, uint8_t action, uint32_t* bits) {
  const PackedInputField* f = field_find(submode, PACKED_FIELD_AXIS, action);
  if (!f || !bits) return ZARN_EINVAL;
  const uint32_t half = (uint32_t)(f->word ? word >> 32 : word);
  *bits = (half >> (f->shift % 32u)) & ((1u << (f->width % 32u)) - 1u);
  return ZARN_OK;
}

// Walks the segments from the start of the line. With lengths 100 and 50, distance 120 gives 100
// along the first and 20 along the second. A distance past the end stops at the end point, a
// negative one runs backwards from the start along the first segment. Directions must have unit
// length for this to hold.
int ai_line_point_at(const CoursePath* line, float distance, float out[4]) {
  if (!line || !out) return ZARN_EINVAL;
  float p[4] = {line->start[0], line->start[1], line->start[2], 1.0f};
  float left = distance;
  for (uint32_t i = 0; i < line->segment_count; ++i) {
    const CoursePathSegment* s = &line->segments[i];
    const float step = lt(left, s->length) ? left : s->length;
    for (int k = 0; k < 3; ++k) p[k] = add(p[k], mul(s->direction[k], step));
    // At a distance of exactly one length the loop goes on, and the next segment adds 0.
    if (lt(left, s->length)) break;
    left = sub(left, s->length);
  }
  memcpy(out, p, sizeof p);
  return ZARN_OK;
}

// Collects the events that overlap a window on the line, ends included, in line order. When the
// array is full the remaining ones are left out without an error.
int ai_path_events(const RiderControl* c, float lead, AiPathEvent out[AI_PATH_EVENTS], uint32_t* count) {
  if (!c || !c->rider || !out || !count) return ZARN_EINVAL;
  *count = 0;
  const CoursePath* line = line_of(c);
  if (!line) return ZARN_ENODATA;
  // The window opens at the previous distance, so an event passed within one step is still seen.
  // Moving from 480 to 500 with a lead of 300, it covers 480 to 800: an event ending at 490 is in,
  // one ending at 479 is not.
  const float from = c->rider->path.path_distance_previous;
  const float to = add(c->rider->path.path_distance, lead);
  for (uint32_t i = 0; i < line->event_count && *count < AI_PATH_EVENTS; ++i) {
    const CoursePathEvent& e = line->events[i];
    if (lt(e.end, from) || gt(e.start, to)) continue;
    out[(*count)++] = AiPathEvent{e.kind, (int32_t)e.value, e.start, e.end};
  }
  return ZARN_OK;
}

// Finds the next jump and unpacks its value. It also changes the request: the wanted speed and
// both end points of the jump are stored even when it is still ahead, and keep their old values
// when there is none. Later calls rely on them.
int ai_jump_event_find(RiderControl* c, AiJumpFind* out) {
  if (!c || !c->rider || !out) return ZARN_EINVAL;
  *out = AiJumpFind{};
  if (!line_of(c)) return ZARN_ENODATA;
  int found = 0;
  AiPathEvent e = {};
  int rc = first_event(c, kJumpLead, AI_EVENT_JUMP, &e, &found);
  if (rc != 0 || !found) return rc;
  // The speed in km/h sits above four flag bits. A value of 650 is 40 x 16 + 10: 40 km/h, with
  // spin and hold set, flip and lean clear.
  c->ai.event_speed = mul((float)(e.value >> 4), kEventKmh);
  // Reached from the start point on; until then the rider only lines up and adjusts its speed.
  out->reached = !gt(e.start, c->rider->path.path_distance);
  if ((rc = ai_line_point_at(line_of(c), e.start, c->ai.jump_start_point)) != 0) return rc;
  if ((rc = ai_line_point_at(line_of(c), e.end, c->ai.jump_end_point)) != 0) return rc;
  out->found = 1;
  out->flip = e.value & 1;
  out->spin = (e.value >> 1) & 1;
  out->lean = (e.value >> 2) & 1;
  out->hold = (e.value >> 3) & 1;
  out->event = e;
  return ZARN_OK;
}

// The value is the plain speed in km/h, without the flag bits of a jump event. *speed and *inside
// are written only when an event is found.
int ai_speed_event_find(RiderControl* c, int* found, float* speed, int* inside) {
  if (!c || !c->rider || !found || !speed || !inside) return ZARN_EINVAL;
  *found = 0;
  if (!line_of(c)) return ZARN_ENODATA;
  AiPathEvent e = {};
  int f = 0;
  int rc = first_event(c, kSpeedLead, AI_EVENT_SPEED, &e, &f);
  if (rc != 0 || !f) return rc;
  *speed = mul((float)e.value, kEventKmh);
  *inside = !lt(c->rider->path.path_distance, e.start);
  *found = 1;
  return ZARN_OK;
}

// *positive is written only when a hint is found.
int ai_press_hint_probe(RiderControl* c, int* found, int* positive) {
  if (!c || !c->rider || !found || !positive) return ZARN_EINVAL;
  *found = 0;
  if (!line_of(c)) return ZARN_ENODATA;
  AiPathEvent e = {};
  int rc = first_event(c, kPressLead, AI_EVENT_PRESS, &e, found);
  if (rc == 0 && *found) *positive = e.value > 0;
  return rc;
}

// Returns 0 for an error as well as for no hint.
int ai_press_hint_ahead(RiderControl* c, AiPathEvent* out) {
  if (!c || !c->rider || !out || !line_of(c)) return 0;
  int found = 0;
  return first_event(c, kPressLead, AI_EVENT_PRESS, out, &found) == 0 && found;
}

// The signed turn towards p: the angle between velocity and target direction, measured in the
// rider's own support plane, scaled and capped. Positive turns to the side of velocity x up.
// Neither vector's length matters to the angle.
float ai_steer_to_point(RiderControl* c, const RiderControlContext* ctx, const float p[4]) {
  const RiderBodyConstants* k = ctx->settings;
  float u[4];
  copy4(u, &c->body->world_matrix[8]);
  // When the body is on its side or upside down its own up axis cannot serve as the plane's
  // normal, so the world's is used.
  if (!gt(u[2], 0.0f)) copy4(u, k->up_axis);
  float d[4], n[4], m[4], t[4], x[4];
  sub4(d, p, c->body->position);
  // The height of the point is dropped first; the projection below then tilts the direction into
  // the slope.
  d[2] = 0.0f;
  unit4(d, n, k);
  scale4(t, u, dot4(n, u));
  sub4(m, n, t);
  unit4(m, m, k);
  cross3(c->body->velocity, u, x);
  x[3] = 0.0f;
  const float a = float_atan2(dot4(x, m), dot4(c->body->velocity, m));
  const float b = mul(absf(a), kSteerGain);
  // The dead zone is compared after the gain, so it is in steering units and not in radians: 0.1
  // rad is already 0.63 here.
  if (lt(b, first(ctx, kDeadZone))) return 0.0f;
  const float v = lt(first(ctx, kSteerMax), b) ? first(ctx, kSteerMax) : b;
  return lt(a, 0.0f) ? neg(v) : v;
}

float ai_steer_to_line(RiderControl* c, const RiderControlContext* ctx) {
  float aim[4];
  line_aim(c, ctx, aim);
  return ai_steer_to_point(c, ctx, aim);
}

// Full acceleration: boost and crouch together, without the skill test of ai_crouch.
void ai_tuck(RiderControl* c, uint64_t* word) {
  const int32_t s = c->rider->mode.submode;
  ai_word_flag(word, s, ACTION_BOOST_PRESSED, 1);
  ai_word_flag(word, s, ACTION_BOOST_HELD, 1);
  // From 30 km/h up the axis is one step short of full, 30 instead of 31 in the field.
  ai_word_axis(word, s, ACTION_CRUISE_CROUCH, lt(speed_of(c), kFast) ? 1.0f : 0.97f);
}

void ai_crouch(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  const int32_t s = c->rider->mode.submode;
  // An unskilled rider gets an explicit 0, which also overwrites a crouch already in the word.
  if (lt(ai_state(c->rider)->skill, first(ctx, kCrouchSkill))) {
    ai_word_axis(word, s, ACTION_CRUISE_CROUCH, 0.0f);
    return;
  }
  ai_word_axis(word, s, ACTION_CRUISE_CROUCH, lt(speed_of(c), kFast) ? 1.0f : 0.97f);
}

// Keeps the current target while it is near, else looks for a new one. *rival is written only when
// a new target is picked, so the caller's starting value stands for a target that is kept.
int ai_target_select(RiderControl* c, const RiderControlContext* ctx, int* found, int* rival) {
  if (!c || !c->rider || !ctx || !found || !rival) return ZARN_EINVAL;
  *found = 0;
  const int32_t t = c->ai.target;
  const float lateral = absf(c->rider->path.path_offset);
  if (t >= 0) {
    if (t > 5) return ZARN_ERANGE;
    // The limits for keeping are wider than those for picking (1050 against 700, 600 against 540),
    // which stops a target at the edge from being dropped and picked again.
    if (gt(rider_pair_entry(c, (uint32_t)t)->distance, 1050.0f) || gt(lateral, 600.0f)) {
      set_target(c, -1);
    } else {
      *found = 1;
      return ZARN_OK;
    }
  }
  // The search runs on one tick in twelve; a target dropped just above can be replaced in the same
  // call.
  if (c->ai.target < 0 && session_tick(c->rider->links.race_session) % 12 == 0 && lt(lateral, 540.0f)) {
    const AiRiderState* ai = ai_state(c->rider);
    const float h = float_atan2(c->body->forward_axis[1], c->body->forward_axis[0]);
    float best = 1e10f;
    for (int32_t i = 0; i < (int32_t)RIDER_RIVALS; ++i) {
      const RiderPairEntry* p = rider_pair_entry(c, (uint32_t)i);
      const float dist = p->distance;
      if (!p->pair_active || gt(dist, 700.0f)) continue;
      const int r = ai->rival_mode && i == ai->rival_slot;
      const float cs = float_cos(float_wrap_angle(sub(p->bearing, h)));
      // The lowest score wins. Other riders score best straight ahead: 10 degrees off at 600 gives
      // about 9, 90 degrees off at 100 gives 100. The rival scores best at the side: 300 when
      // level at distance 300, 600 when straight ahead or behind.
      const float e = r ? add(absf(cs), 1.0f) : sub(1.0f, cs);
      const float score = mul(e, dist);
      // On equal scores the later slot wins.
      if (!gt(score, best)) {
        set_target(c, i);
        *rival = r;
        best = score;
      }
    }
  }
  *found = c->ai.target >= 0;
  return ZARN_OK;
}

// Lines up with the next jump and takes off once its start is reached.
int ai_behaviour_jump(void* rider, void* call) {
  RiderControl* c;
  const RiderControlContext* ctx;
  uint64_t* word;
  int rc = behaviour_args(rider, call, &c, &ctx, &word);
  if (rc != 0) return rc;
  AiJumpFind j = {};
  if ((rc = ai_jump_event_find(c, &j)) != 0) return rc;
  if (!j.found) {
    // With no jump left the line behaviour runs in this same call, so that the step does not go
    // without input.
    set_behaviour(c, ctx, 1);
    return ai_behaviour_line(rider, call);
  }
  if (!has_course(ctx)) return ZARN_ENODATA;
  const float steer = ai_steer_to_line(c, ctx);
  ai_word_axis(word, c->rider->mode.submode, ACTION_CRUISE_TURN, steer);
  // Takes off only near the line and almost straight; otherwise it goes on steering and correcting
  // its speed beyond the start point.
  if (j.reached && gt(mul(first(ctx, kJumpLateral), 100.0f), absf(c->rider->path.path_offset)) &&
      lt(absf(steer), first(ctx, kJumpSteerLimit))) {
    // The jump is prepared before the buttons are written, so a failure leaves them unpressed.
    if ((rc = ai_jump_prepare(c, ctx, j.spin, j.flip, j.lean, j.hold)) != 0) return rc;
    ai_word_flag(word, c->rider->mode.submode, ACTION_JUMP_PRESSED, 1);
    ai_word_flag(word, c->rider->mode.submode, ACTION_JUMP_HELD, 1);
    return ZARN_OK;
  }
  const float e = c->ai.event_speed, s = speed_of(c);
  if (gt(sub(e, kMargin), s)) ai_tuck(c, word);
  else if (!lt(s, add(e, kMargin))) brake(c, word);
  return ZARN_OK;
}

// The input is written first; the tests after it only choose the next behaviour, with a jump ahead
// of any target.
int ai_behaviour_line(void* rider, void* call) {
  RiderControl* c;
  const RiderControlContext* ctx;
  uint64_t* word;
  int rc = behaviour_args(rider, call, &c, &ctx, &word);
  if (rc != 0) return rc;
  if (!has_course(ctx)) return ZARN_ENODATA;
  if ((rc = line_drive(c, ctx, word, nullptr, 1)) != 0) return rc;
  int jumped = 0;
  if ((rc = to_jump(c, ctx, &jumped)) != 0 || jumped) return rc;
  int found = 0, rival = 0;
  if ((rc = ai_target_select(c, ctx, &found, &rival)) != 0) return rc;
  if (found && rival) {
    set_behaviour(c, ctx, 3);
  } else if (found) {
    RiderControl* t = nullptr;
    if ((rc = target_rider(c, c->ai.target, &t)) != 0) return rc;
    // A human who is not the rival stays the target, but the rider goes on along its line.
    if (!rider_is_human(t->body)) set_behaviour(c, ctx, 2);
  }
  return ZARN_OK;
}

// Drives with the target of the last decision and selects afterwards. rival starts at 0, so a kept
// target leaves the rider in this behaviour.
int ai_behaviour_follow(void* rider, void* call) {
  RiderControl* c;
  const RiderControlContext* ctx;
  uint64_t* word;
  int rc = behaviour_args(rider, call, &c, &ctx, &word);
  if (rc != 0) return rc;
  if ((rc = follow_drive(c, ctx, word, 0)) != 0) return rc;
  int jumped = 0;
  if ((rc = to_jump(c, ctx, &jumped)) != 0 || jumped) return rc;
  int found = 0, rival = 0;
  if ((rc = ai_target_select(c, ctx, &found, &rival)) != 0) return rc;
  if (!found) set_behaviour(c, ctx, 1);
  else if (rival) set_behaviour(c, ctx, 3);
  return ZARN_OK;
}

int ai_behaviour_chase(void* rider, void* call) {
  RiderControl* c;
  const RiderControlContext* ctx;
  uint64_t* word;
  int rc = behaviour_args(rider, call, &c, &ctx, &word);
  if (rc != 0) return rc;
  if ((rc = chase_drive(c, ctx, word)) != 0) return rc;
  return ai_behaviour_transition(c, ctx, word, 1);
}

// Chooses the behaviour after a chase. rival starts as chasing, so a kept target counts as
// unchanged and only a newly picked one can differ.
int ai_behaviour_transition(RiderControl* c, const RiderControlContext* ctx, uint64_t*, int chasing) {
  if (!c || !c->rider || !ctx || !ctx->tuning) return ZARN_EINVAL;
  int jumped = 0;
  int rc = to_jump(c, ctx, &jumped);
  if (rc != 0 || jumped) return rc;
  int found = 0, rival = chasing ? 1 : 0;
  if ((rc = ai_target_select(c, ctx, &found, &rival)) != 0) return rc;
  if (!found) {
    set_behaviour(c, ctx, 1);
    return ZARN_OK;
  }
  // The target is of the kind the rider already follows.
  if ((rival != 0) == (chasing != 0)) return ZARN_OK;
  if (rival) {
    set_behaviour(c, ctx, 3);
    return ZARN_OK;
  }
  RiderControl* t = nullptr;
  if ((rc = target_rider(c, c->ai.target, &t)) != 0) return rc;
  int computer = 0;
  if ((rc = is_computer(t, &computer)) != 0) return rc;
  // For a human target the behaviour stays as it is.
  if (computer) set_behaviour(c, ctx, 2);
  return ZARN_OK;
}

// Rebuilds the cruise input between two decisions: the step's stored fields are packed again, the
// parts that depend on position are cleared, and the light form of the current behaviour writes
// them anew.
int ai_cruise_substep(RiderControl* c, const RiderControlContext* ctx, AiSessionBlock* b, uint64_t* word) {
  if (!c || !c->rider || !c->body || !ctx || !word) return ZARN_EINVAL;
  if (!has_course(ctx) || !ctx->tuning || !ctx->settings || !c->rider->links.race_session || !line_of(c)) {
    return ZARN_ENODATA;
  }
  AiRiderState* ai = ai_state(c->rider);
  // Undoes the + 1 of set_behaviour; 0 stands for the start behaviour, which is the line.
  const int32_t id = ai->behaviour == 0 ? 1 : ai->behaviour - 1;
  const RiderBehaviourFn fn = ai->behaviour == 0 ? ctx->tuning->ai_start_behaviour : c->ai.behaviour_fn;
  if (!fn) return ZARN_ENODATA;
  // The switch below repeats just these four behaviours. Any other function in the request is
  // refused, as its sub-step is not known here.
  if (id < 0 || id > 3 || fn != ctx->tuning->ai_behaviour[id]) return ZARN_EBUSY;
  int rc = 0;
  if (b) {
    if ((rc = ai_input_pack(RIDER_SUB_CRUISE, &b->fields, word)) != 0) return rc;
    // A jump or attack that was already taken must not be triggered a second time by the repacked
    // fields.
    if (b->jump_taken) {
      ai_word_flag(word, RIDER_SUB_CRUISE, ACTION_JUMP_PRESSED, 0);
      ai_word_flag(word, RIDER_SUB_CRUISE, ACTION_JUMP_HELD, 0);
    }
    if (b->attack_taken) *word &= ~(AI_ATTACK_LEFT | AI_ATTACK_RIGHT);
  } else if (gt(ai->reaction_timer, 0.0f) && ai->reaction_attack) {
    *word |= AI_ATTACK_LEFT | AI_ATTACK_RIGHT;
  }
  // Everything in the lower half outside this mask is cleared before the drive writes its axes, or
  // an axis it skips would keep the old value. The jump flags are kept because no sub-step drive
  // writes them.
  uint64_t keep = 0x1FFFull | AI_ATTACK_LEFT | AI_ATTACK_RIGHT;
  const PackedInputField* jp = field_find(RIDER_SUB_CRUISE, PACKED_FIELD_FLAG, ACTION_JUMP_PRESSED);
  const PackedInputField* jh = field_find(RIDER_SUB_CRUISE, PACKED_FIELD_FLAG, ACTION_JUMP_HELD);
  // Only flags in the lower half need a place in the mask; the upper half loses just its low 12
  // bits.
  if (jp && !jp->word) keep |= 1ull << (jp->shift % 32u);
  if (jh && !jh->word) keep |= 1ull << (jh->shift % 32u);
  *word &= keep | ~0xFFFFFFFFull;
  *word &= ~(0xFFFull << 32);
  if ((rc = ai_reset_path_check(c, ctx, word, 0)) != 0) return rc;
  const float s = speed_of(c);
  switch (id) {
    case 0:
      // Uses the event speed stored by the last full decision and does not look for the jump
      // again; taking off is left to that decision.
      ai_word_axis(word, RIDER_SUB_CRUISE, ACTION_CRUISE_TURN, ai_steer_to_line(c, ctx));
      if (gt(sub(c->ai.event_speed, kMargin), s)) ai_tuck(c, word);
      else if (!lt(s, add(c->ai.event_speed, kMargin))) brake(c, word);
      break;
    case 1:
      rc = line_drive(c, ctx, word, b, 0);
      break;
    case 2:
      rc = follow_drive(c, ctx, word, 1);
      break;
    default:
      rc = chase_drive(c, ctx, word);
      break;
  }
  if (rc != 0) return rc;
  c->ai.lean = 0;
  return ZARN_OK;
}

// Input while the board is pressed: keeps to the line and holds the hint's direction, without the
// pump of line_drive.
int ai_press_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  if (!c || !c->rider || !c->body || !ctx || !word || !ctx->tuning || !ctx->settings) return ZARN_EINVAL;
  if (!has_course(ctx) || !line_of(c)) return ZARN_ENODATA;
  const int32_t sm = RIDER_SUB_PRESS;
  AiPathEvent hint = {};
  int found = 0;
  int rc = first_event(c, kPressLead, AI_EVENT_PRESS, &hint, &found);
  if (rc != 0) return rc;
  ai_word_axis(word, sm, ACTION_CRUISE_TURN, ai_steer_to_line(c, ctx));
  if (!found) {
    // The hint is over, so the press is let go with an explicit 0.
    ai_word_axis(word, sm, ACTION_BOARD_PRESS, 0.0f);
    return ZARN_OK;
  }
  ai_word_axis(word, sm, ACTION_BOARD_PRESS, hint.value > 0 ? -1.0f : 1.0f);
  balance(c, sm, word);
  return ZARN_OK;
}

// Input while winding up for a jump: decides how long the button stays down, and turns towards the
// landing point.
int ai_prewind_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  if (!c || !c->rider || !c->body || !ctx || !word || !ctx->tuning || !ctx->settings) return ZARN_EINVAL;
  if (!has_course(ctx) || !line_of(c)) return ZARN_ENODATA;
  const int32_t sm = RIDER_SUB_PREWIND;
  const float lead = ai_tuning()->prewind_lead;
  AiPathEvent events[AI_PATH_EVENTS];
  uint32_t n = 0;
  int rc = ai_path_events(c, lead, events, &n);
  if (rc != 0) return rc;
  if (gt(sub(c->ai.event_speed, kMargin), speed_of(c))) ai_word_flag(word, sm, ACTION_BOOST_HELD, 1);
  // For a jump with hold the button stays down until the rider is within lead of the end. With 800
  // from start to end and a lead of 200, it is let go at 600 from the start. Spin and flip are not
  // written on this path.
  if (ai_state(c->rider)->jump_hold) {
    float a[4], b[4];
    sub4(a, c->ai.jump_end_point, c->ai.jump_start_point);
    sub4(b, c->body->position, c->ai.jump_start_point);
    // The fourth components must not add to the lengths.
    a[3] = b[3] = 0.0f;
    if (gt(sub(length4(a), lead), length4(b))) ai_word_flag(word, sm, ACTION_JUMP_HELD, 1);
    return ZARN_OK;
  }
  // Without a jump in the window the held flag is not written; only the first one found counts.
  for (uint32_t i = 0; i < n; ++i) {
    if (events[i].kind != AI_EVENT_JUMP) continue;
    ai_word_flag(word, sm, ACTION_JUMP_HELD, 1);
    float end[4], off[4], aim[4];
    if ((rc = ai_line_point_at(line_of(c), events[i].end, end)) != 0) return rc;
    sub4(off, c->rider->path.path_point.v, c->body->position);
    scale4(off, off, 0.5f);
    // The landing point is shifted by half the rider's offset, towards the side of the line the
    // rider is on.
    sub4(aim, end, off);
    ai_word_axis(word, sm, ACTION_PREWIND_TURN, ai_steer_to_point(c, ctx, aim));
    break;
  }
  ai_word_axis(word, sm, ACTION_PREWIND_SPIN, c->ai.spin);
  ai_word_axis(word, sm, ACTION_PREWIND_FLIP, c->ai.flip);
  return ZARN_OK;
}

// Leans on the gate by the ticks left in the countdown: forward early on, back close to the drop,
// and at random in between or when the selection is too high for either.
int ai_start_gate_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, int counting) {
  if (!c || !c->rider || !ctx || !word || !ctx->tuning) return ZARN_EINVAL;
  if (!c->rider->links.race_session) return ZARN_ENODATA;
  const int32_t sm = RIDER_SUB_START_GATE;
  const int32_t n = session_tick(c->rider->links.race_session);
  const float r = sub(second(ctx, kGateCountdown), (float)n);
  const int32_t k = c->rider->select.selection;
  // Tuning times are in seconds of 60 ticks. Each higher selection moves the limit down by 10
  // ticks: with 2.0 it is 120, 110 and 100 for selections 1, 2 and 3.
  const float early = sub(mul(second(ctx, kGateEarly), 60.0f), (float)(10 * k - 10));
  if (!lt(r, early) && k <= 3) {
    ai_word_axis(word, sm, ACTION_GATE_ANTICIPATE, 1.0f);
  } else if (gt(mul(second(ctx, kGateHold), 60.0f), r) && k <= 2) {
    ai_word_axis(word, sm, ACTION_GATE_ANTICIPATE, -1.0f);
  } else {
    if (counting && n % 20 == 0) {
      // A new random lean on one tick in 20; the second draw only gives the sign.
      uint32_t a = 0, b = 0;
      int rc = random_draw(ctx, &a);
      if (rc == 0) rc = random_draw(ctx, &b);
      if (rc != 0) return rc;
      const float v = dvd((float)a, 100.0f);
      // The request's event speed serves as memory here: it holds the lean between draws, not a
      // speed.
      c->ai.event_speed = b % 2 == 0 ? neg(v) : v;
    }
    ai_word_axis(word, sm, ACTION_GATE_ANTICIPATE, c->ai.event_speed);
  }
  return ZARN_OK;
}

namespace {

// Spins against the sign of the prepared spin, with 0 giving -1. Nothing is written for contact
// kinds 3 and 4 or while animation layer 2 is of kind 14.
int rail_spin(RiderControl* c, uint64_t* word) {
  if (c->body->object_contact_kind == 3 || c->body->object_contact_kind == 4) return ZARN_OK;
  int32_t kind = 0;
  if (rider_control_ops()->anim_layer_kind(rider_control_ops()->context, c->anim_player, 2, &kind) != 0) {
    return ZARN_ENODATA;
  }
  if (kind != 14) ai_word_axis(word, RIDER_SUB_GRIND, ACTION_RAIL_SPIN, lt(c->ai.spin, 0.0f) ? 1.0f : -1.0f);
  return ZARN_OK;
}

// Returns the speed of an event still ahead, but boosts only once inside it and more than 5 km/h
// too slow.
int grind_boost(RiderControl* c, uint64_t* word, float* speed, int* found) {
  AiPathEvent e = {};
  int rc = first_event(c, kSpeedLead, AI_EVENT_SPEED, &e, found);
  if (rc != 0 || !*found) return rc;
  *speed = mul((float)e.value, kEventKmh);
  if (!lt(c->rider->path.path_distance, e.start) && gt(sub(*speed, kMargin), speed_of(c))) {
    ai_word_flag(word, RIDER_SUB_GRIND, ACTION_BOOST_HELD, 1);
  }
  return ZARN_OK;
}

}  // namespace

// Input on a rail: jumps off when the line's jump is reached, otherwise balances, spins and
// boosts.
int ai_grind_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word) {
  if (!c || !c->rider || !c->body || !ctx || !word || !ctx->tuning) return ZARN_EINVAL;
  if (!has_course(ctx) || !c->anim_player) return ZARN_ENODATA;
  AiJumpFind j = {};
  int rc = ai_jump_event_find(c, &j);
  if (rc != 0) return rc;
  c->ai.lean = j.found ? j.lean : 0;
  // Clears the index first, so that no trick remains selected from earlier input.
  ai_word_index(word, RIDER_SUB_GRIND, PACKED_INPUT_NONE);
  if (j.found && j.reached) {
    ai_word_flag(word, RIDER_SUB_GRIND, ACTION_JUMP_PRESSED, 1);
    ai_word_flag(word, RIDER_SUB_GRIND, ACTION_JUMP_HELD, 1);
    return ai_jump_prepare(c, ctx, j.spin, j.flip, j.lean, j.hold);
  }
  balance(c, RIDER_SUB_GRIND, word);
  if ((rc = rail_spin(c, word)) != 0) return rc;
  float speed = 0.0f;
  int found = 0;
  if ((rc = grind_boost(c, word, &speed, &found)) != 0) return rc;
  // Replaces the speed that the jump search above may have stored.
  if (found) c->ai.event_speed = speed;
  return ZARN_OK;
}

int ai_grind_substep(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, AiSessionBlock* b) {
  if (!c || !c->rider || !c->body || !ctx || !word || !ctx->tuning) return ZARN_EINVAL;
  if (!has_course(ctx) || !line_of(c) || !c->anim_player) return ZARN_ENODATA;
  // The finder stores the event's speed and points whether reached or still ahead.
  AiJumpFind j = {};
  int rc = ai_jump_event_find(c, &j);
  if (rc != 0) return rc;
  ai_word_index(word, RIDER_SUB_GRIND, PACKED_INPUT_NONE);
  if (j.found && j.reached) {
    c->ai.lean = j.lean;
    // Only the jump that the step's decision was made for is repeated, recognised by value and
    // range. The choices are copied from the block instead of being prepared again, so the
    // sub-step takes off with the same trick settings. For another jump no button is pressed.
    if (b && b->jump_event && b->jump_value == j.event.value && eq(b->jump_range[0], j.event.start) &&
        eq(b->jump_range[1], j.event.end)) {
      c->ai.lean = b->jump_lean;
      c->ai.rotation_wanted = b->jump_flags[0];
      c->ai.random_tricks = b->jump_flags[1];
      c->ai.fresh_jump = b->jump_flags[2];
      ai_state(c->rider)->jump_hold = b->jump_flags[3];
      // Without a wanted rotation the request keeps its own spin and flip.
      if (c->ai.rotation_wanted) {
        c->ai.spin = b->jump_spin;
        c->ai.flip = b->jump_flip;
      }
      c->ai.trick = -1;
      ai_word_flag(word, RIDER_SUB_GRIND, ACTION_JUMP_PRESSED, 1);
      ai_word_flag(word, RIDER_SUB_GRIND, ACTION_JUMP_HELD, 1);
    }
    return ZARN_OK;
  }
  balance(c, RIDER_SUB_GRIND, word);
  if ((rc = rail_spin(c, word)) != 0) return rc;
  float speed = 0.0f;
  int found = 0;
  if ((rc = grind_boost(c, word, &speed, &found)) != 0) return rc;
  c->ai.lean = j.found ? j.lean : 0;
  if (found) c->ai.event_speed = speed;
  return ZARN_OK;
}

namespace {

// Submodes not listed, cruise among them, succeed with the word unchanged.
int ops_control(void*, int32_t submode, RiderControl* c, const RiderControlContext* ctx, uint64_t* word,
                int counting) {
  if (!word) return ZARN_EINVAL;
  switch (submode) {
    case RIDER_SUB_PRESS: return ai_press_control(c, ctx, word);
    case RIDER_SUB_PREWIND: return ai_prewind_control(c, ctx, word);
    case RIDER_SUB_AIRBORNE: return ai_airborne_control(c, ctx, word);
    case RIDER_SUB_JUMP: return ai_jump_control(c, ctx, word);
    case RIDER_SUB_START_GATE: return ai_start_gate_control(c, ctx, word, counting);
    case RIDER_SUB_GRIND: return ai_grind_control(c, ctx, word);
    default: return ZARN_OK;
  }
}

// Press, prewind and the start gate have no sub-step form, so their word stays as it is.
int ops_substep(void*, int32_t submode, RiderControl* c, const RiderControlContext* ctx, uint64_t* word,
                AiSessionBlock* b) {
  if (!word) return ZARN_EINVAL;
  switch (submode) {
    case RIDER_SUB_CRUISE: return ai_cruise_substep(c, ctx, b, word);
    case RIDER_SUB_AIRBORNE: return ai_airborne_substep(c, ctx, word, b);
    case RIDER_SUB_JUMP: return ai_jump_substep(c, ctx, word);
    case RIDER_SUB_GRIND: return ai_grind_substep(c, ctx, word, b);
    default: return ZARN_OK;
  }
}

// Hands out the raw value, with the speed and flag bits still packed; *out is written only when a
// jump is found.
int ops_jump_ahead(void*, RiderControl* c, float range, AiJumpEvent* out, int* found) {
  if (!c || !out || !found) return ZARN_EINVAL;
  AiPathEvent e = {};
  int rc = first_event(c, range, AI_EVENT_JUMP, &e, found);
  if (rc == 0 && *found) *out = AiJumpEvent{e.start, e.end, e.value};
  return rc;
}

// The line pointer and the three words together identify a hint, in the form line_drive compares.
int ops_press_ahead(void*, RiderControl* c, float range, const void** line, int32_t words[3], int* found) {
  if (!c || !line || !words || !found) return ZARN_EINVAL;
  AiPathEvent e = {};
  int rc = first_event(c, range, AI_EVENT_PRESS, &e, found);
  if (rc == 0 && *found) {
    *line = c->rider->path.path;
    hint_words(e, words);
  }
  return rc;
}

}  // namespace

// Sets these four entries only. line_choose, which follow_drive calls, keeps its value and has to
// be set separately.
void computer_behaviours_ops_fill(ComputerControllerOps* o) {
  if (!o) return;
  o->control = ops_control;
  o->substep = ops_substep;
  o->jump_event_ahead = ops_jump_ahead;
  o->press_hint_ahead = ops_press_ahead;
}
