// The start values of a rider's selection slot, the computer rider's pace and speed values
// and its controller, and the small accessors of the race flow.
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/record/profile_slots.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

namespace {

// Times of 100, 250 and 180 give 250.
int32_t latest_time(const RiderStartEntry e[3]) {
  int32_t t = e[0].time;
  if (e[1].time > t) t = e[1].time;
  if (e[2].time > t) t = e[2].time;
  return t;
}

// The values computer and human riders share; `player` is null for a computer rider.
void start_values(Rider* r, uint32_t own, uint32_t shared, int32_t own_time, const RiderStartEntry e[3],
                  const bool player) {
  RiderGroundValues& g = r->ground;
  // Bit 8 wins over bit 1: shared flags of 9 give mode 3 with an empty gauge, not mode 0 with a
  // full one.
  if (shared & 8u) {
    g.boost_mode = 3;
    g.boost_gauge = 0.0f;
  } else if (shared & 1u) {
    g.boost_mode = 0;
    g.boost_gauge = 1.0f;
  } else {
    g.boost_mode = (own & 0x20u) ? 2 : 1;
    g.boost_gauge = r->attach.boost_gauge_start;
  }
  // Has to follow the gauge choice above. This rider's gauge has already taken the old start
  // value, and raising it earlier would fill the gauge now.
  if (own & 8u) r->attach.boost_gauge_start = 1.0f;
  if (shared & 0x10u) g.start_mask_b = 2;
  // A player's own bit 0x10 is tested before the shared bit 2, so with both set start_mask_c ends
  // at 0. For a computer rider the own bit is ignored and the shared bit decides.
  if (player && (own & 0x10u)) {
    g.start_mask_c = 0;
    g.trick_meter_level = 0;
    g.boost_time_left = 0.0f;
  } else if (shared & 2u) {
    g.start_mask_c = 1;
  }
  if (player && (own & 1u)) g.start_mask_a = 2;
  // The wait is measured back from the latest of the three entries, whose holder gets 0. With
  // times 100, 250 and 180, an own time of 100 gives 150.
  g.start_delay = latest_time(e) - own_time;
}

}  // namespace

int rider_slot_flags_apply(Rider* r, const RiderStartEntry e[3]) {
  if (!e || rider_check_self(r) != 0 || r->embedded.kind != (int32_t)RIDER_KIND_COMPUTER) return ZARN_EINVAL;
  // A computer rider takes its own flags from entry 0 but its time from entry 2, which also
  // supplies the shared flags. Passing false turns off the own bits 1 and 0x10.
  start_values(r, e[0].flags, e[2].flags, e[2].time, e, false);
  return 0;
}

// Here player picks entry 0 or 1 as the rider's own, and entry 2 stays the shared one.
int rider_slot_flags_apply_player(Rider* r, const RiderStartEntry e[3], uint32_t player) {
  if (!e || player > 1 || rider_check_self(r) != 0 || r->embedded.kind == (int32_t)RIDER_KIND_COMPUTER)
    return ZARN_EINVAL;
  TrickFeedback* tf = static_cast<TrickFeedback*>(r->attached.trick_feedback);
  // Tested before start_values runs, so a rider without trick feedback is refused with its ground
  // values untouched.
  if (!tf) return ZARN_EINVAL;
  const uint32_t own = e[player].flags;
  start_values(r, own, e[2].flags, e[player].time, e, true);
  if (own & 2u) r->ground.attribute_row = 1;
  if (own & 4u) tf->score_scale = 0.5f;
  return trick_feedback_set_carried_score(tf, e[player].value);
}

// Fills the driving and pace values in layers: selection, career word, line style, option flag,
// then course. Later layers overwrite earlier ones, so the order matters. The highest index read
// is 43 + 2 * 4 = 51, so the table needs at least 52 floats.
int rider_computer_pace(Rider* r, const RiderComputerInputs* in) {
  if (!in || rider_check_self(r) != 0) return ZARN_EINVAL;
  if (!in->speed_table) return ZARN_ENODATA;
  const float* t = in->speed_table;
  RiderComputerLayout& ai = r->driving.computer;
  RiderPace& pace = r->pace;
  const int32_t k = in->event_kind;
  // A negative selection counts as 1, while 0 stays 0 and gives d = -1, which has no row in the
  // table.
  const int32_t c = r->select.selection < 0 ? 1 : r->select.selection;
  const int32_t d = c - 1;
  if (c == 1 || c == 2) {
    ai.ai_line = (k == 1 || k == 2) ? 1 : 2;
  } else if (c == 3) {
    ai.ai_line = k == 1 ? 0 : 1;
  } else if (c == 4) {
    ai.ai_line = (k == 1 || k == 2) ? 0 : 1;
  } else {
    ai.ai_line = 0;
  }
  ai.flags[0] = (c == 1 && k == 3) ? 1 : 0;
  ai.flags[1] = (in->event_style == 1 || in->event_style == 5 || in->event_style == 6) ? 1 : 0;
  // Selections 1 to 5 have rows. Selection 2 gives d = 1, so the speeds come from t[4] and t[5],
  // and the paces from t[45] and t[44] times 100, with the higher index going to pace[0].
  if (d >= 0 && d <= 4) {
    ai.ai_speed_min = t[2 + 2 * d];
    ai.ai_speed_max = t[3 + 2 * d];
    pace.pace[0] = t[43 + 2 * d] * 100.0f;
    pace.pace[1] = t[42 + 2 * d] * 100.0f;
    pace.pace_mode = c != 1 ? 1 : 0;
    // Career words 0 and 2 replace both speeds and pace[1] from their own rows: with d = 1 word 0
    // reads t[14], t[15] and t[23]. pace[0] and pace_mode keep the values set above, and so does
    // everything for any other word.
    if (in->career_word == 0) {
      ai.ai_speed_min = t[12 + 2 * d];
      ai.ai_speed_max = t[13 + 2 * d];
      pace.pace[1] = t[22 + d] * 100.0f;
    } else if (in->career_word == 2) {
      ai.ai_speed_min = t[27 + 2 * d];
      ai.ai_speed_max = t[28 + 2 * d];
      pace.pace[1] = t[37 + d] * 100.0f;
    }
  }
  // Only the maximum is turned into a fraction, 85 becoming 0.85. The minimum stays in table
  // units, which is why the option branch below writes 100 for one and 1 for the other.
  ai.ai_speed_max = ai.ai_speed_max / 100.0f;
  if (in->line_style == 4) ai.ai_line = 0;
  if (in->line_style == 5) ai.ai_line = 2;
  // Overrides everything chosen so far with fixed values and returns, so the course scaling and
  // the limit below do not apply.
  if (in->option_flags & 4u) {
    ai.flags[0] = 1;
    ai.ai_speed_min = 100.0f;
    ai.ai_speed_max = 1.0f;
    pace.pace[0] = -100.0f;
    pace.pace[1] = 100.0f;
    pace.pace_mode = 2;
    ai.ai_line = d < 2 ? 2 : 1;
    return 0;
  }
  // Works on the fraction, so it must follow the division. Courses 2 and 3 use t[0] and course 4
  // uses t[1]: a value of 0.1 turns 0.85 into 1.1 * 0.85 = 0.935.
  if (in->course_index >= 2 && in->course_index <= 4) {
    const int32_t index = in->course_index == 4 ? 1 : 0;
    ai.ai_speed_max = (t[index] + 1.0f) * ai.ai_speed_max;
  }
  if (ai.ai_speed_max > 1.0f) ai.ai_speed_max = 1.0f;
  return 0;
}

int rider_computer_setup(Rider* r, GameModule* module, ProfileState* profile, GameDataService* game_data) {
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderComputerInputs in = {};
  int rc = ops->computer_inputs(ops->context, r, module, profile, game_data, &in);
  if (rc != 0) return rc;
  return rider_computer_pace(r, &in);
}

int rider_computer_setup_run(Rider* r) {
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  if (r->life.resetting || r->life.teardown_started || r->embedded.kind != (int32_t)RIDER_KIND_COMPUTER ||
      rider_check_active(r, ZARN_EBUSY) != 0)
    return ZARN_EBUSY;
  // The first setup error is kept, and later calls return it without trying again.
  if (r->life.ai_setup_error != 0) return r->life.ai_setup_error;
  const RiderCreateParams& p = r->embedded.params;
  GameModule* module = p.gameplay ? p.gameplay->module : nullptr;
  int rc = rider_computer_setup(r, module, p.profile, p.game_data);
  if (rc != 0) r->life.ai_setup_error = rc;
  return rc;
}

int rider_controller_install_computer(Rider* r, uint32_t group, GameModule* module, ProfileState* profile,
                                      GameDataService* game_data) {
  if (rider_check_self(r) != 0 || !module || !game_data) return ZARN_ENODATA;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderComputerInputs in = {};
  int rc = ops->computer_inputs(ops->context, r, module, profile, game_data, &in);
  if (rc != 0) return rc;
  // Every input is checked before the controller is installed, so a missing path table leaves the
  // rider without a half-prepared controller.
  if (!in.path_table) return ZARN_ENODATA;
  if ((rc = ops->computer_controller_install(ops->context, r)) != 0) return rc;
  if (group) r->ground.computer_group1 = 1;
  RiderComputerLayout& ai = r->driving.computer;
  // The clear must come before rider_computer_pace, which writes its line, flags and speeds into
  // this same record.
  memset(&ai, 0, sizeof ai);
  ai.line_state = -1;
  ai.path_vectors[0] = in.reference;
  ai.path_vectors[1] = in.reference;
  if ((rc = rider_computer_pace(r, &in)) != 0) return rc;
  ai.path_speed = 1.0f;
  ai.path_index = -1;
  ai.path_table = in.path_table;
  // Set only once the pace values are in; an earlier return leaves it 0 from the clear.
  ai.setup_done = 1;
  memset(ai.decision, 0, sizeof ai.decision);
  return 0;
}

int rider_computer_attributes_set(RaceSession* session, Rider* r, GameDataService* game_data) {
  if (!session || rider_check_self(r) != 0) return ZARN_EINVAL;
  const RiderRosterOps* ops = rider_roster_ops();
  int32_t course_class = 0;
  int rc = ops->course_class(ops->context, session, game_data, &course_class);
  if (rc != 0) return rc;
  // Class 2 gives level 7, class 1 gives 4, and any other class gives 1.
  const int32_t level = course_class == 2 ? 7 : course_class == 1 ? 4 : 1;
  if (r->select.selection > 5) return ZARN_ERANGE;
  // Keeps the cast to unsigned below from turning a negative selection into a huge slot number.
  if (r->select.selection < 0) return ZARN_EINVAL;
  const RiderCreateParams& p = r->embedded.params;
  return profile_slot_attributes_set(p.profile, p.session_state, (uint32_t)r->select.selection, level);
}

// Null means either an inactive rider or an active one created without a gameplay context; the
// caller cannot tell which.
GameplayContext* rider_gameplay_get(Rider* r) {
  return rider_check_active(r, ZARN_ECANCELED) == 0 ? r->embedded.params.gameplay : nullptr;
}

// Success with a null *out is the normal answer for a computer rider, so callers must test both.
// On an error *out is not written.
int rider_input_target(Rider* r, Rider** out) {
  if (!out) return ZARN_EINVAL;
  int rc = rider_check_active(r, ZARN_ECANCELED);
  if (rc != 0) return rc;
  *out = r->embedded.kind == (int32_t)RIDER_KIND_COMPUTER ? nullptr : r;
  return 0;
}

int rider_check_ready(Rider* r) {
  if (!r) return ZARN_EINVAL;
  int rc = rider_check_active(r, ZARN_ECANCELED);
  if (rc != 0) return rc;
  // A replay rider is ready only while it has a recorded track to read from.
  if (r->embedded.kind == (int32_t)RIDER_KIND_REPLAY && !r->driving.input.replay_track) return ZARN_ECANCELED;
  return 0;
}

int rider_load_context_get(Rider* r, FileService** service, RiderStepContext* step) {
  if (!service || !step || rider_check_self(r) != 0 || r->embedded.kind != (int32_t)RIDER_KIND_HUMAN)
    return ZARN_EINVAL;
  if (rider_check_active(r, ZARN_EBUSY) != 0) return ZARN_EBUSY;
  if (!r->load.load_context_set || !r->load.file_service) return ZARN_ENODATA;
  *service = r->load.file_service;
  *step = r->load.step_context;
  return 0;
}

int rider_port_bind(Rider* r, InputMapSet* set, uint32_t pad, uint32_t scheme) {
  if (!set || rider_check_self(r) != 0 || r->embedded.kind == (int32_t)RIDER_KIND_COMPUTER) return ZARN_EINVAL;
  const RiderScope* scope = rider_scope_of(r);
  if (r->life.resetting || rider_check_active(r, ZARN_EBUSY) != 0 || scope->closing || r->load.input_map_set ||
      r->select.port_binding)
    return ZARN_EBUSY;
  const RiderRosterOps* ops = rider_roster_ops();
  const RiderCreateParams& p = r->embedded.params;
  RiderRosterServices sv = {};
  // Only a successful answer that says loading blocks the bind. If the services cannot be had, the
  // check is passed over.
  if (ops->services(ops->context, p.gameplay, &sv) == 0 && sv.loading) return ZARN_EBUSY;
  // Three-way answer: 1 is a refusal, 0 lets the bind go on, and anything else is an error
  // returned as it is.
  const int refused = ops->bindings_refused(ops->context, p.gameplay ? p.gameplay->module : nullptr);
  if (refused == 1) return ZARN_ENOTSUP;
  if (refused != 0) return refused;
  if (r->select.selection < 0) return ZARN_EINVAL;
  if (pad > 3 || scheme > 1) return ZARN_ERANGE;
  int32_t slot_pad = -1, slot_scheme = -1;
  const uint32_t slot = (uint32_t)r->select.selection;
  int rc = profile_slot_pad(p.profile, p.session_state, slot, &slot_pad);
  if (rc == 0) rc = profile_slot_scheme(p.profile, p.session_state, slot, &slot_scheme);
  if (rc != 0) return rc;
  // The request must agree with the pad and scheme the profile slot already holds. The -1 start
  // values can match no accepted pad or scheme.
  if (slot_pad != (int32_t)pad || slot_scheme != (int32_t)scheme) return ZARN_EBUSY;
  RiderOwnerRequest request = {r, set, &r->select.port_binding, pad, scheme, RIDER_OWNER_INPUT_PORT, 0};
  return rider_owner_request(r, &request);
}

int rider_sound_refs_get(Rider* r, void** sound_system, void** voice_ref, void** sound_request, void** scope) {
  if (!sound_system || !voice_ref || !sound_request || !scope || rider_check_self(r) != 0) return ZARN_EINVAL;
  int rc = rider_check_active(r, ZARN_ECANCELED);
  if (rc != 0) return rc;
  RiderScope* s = rider_scope_of(r);
  // The scope must be initialised and point back at this rider. The outputs are written only after
  // this last check, so a failure changes none of them.
  if (!r->embedded.params.sound_system || !s->initialised || s->rider != r) return ZARN_ENODATA;
  *sound_system = r->embedded.params.sound_system;
  *voice_ref = r->links.voice_ref;
  *sound_request = r->links.sound_request;
  *scope = s;
  return 0;
}
