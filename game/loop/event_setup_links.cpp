/*
 * Fills two link tables with functions over the event set-up, so that the game data reaches the
 * set-up, the module and the result publishing through pointers. The selections share one path:
 * rule_state_of copies the record into a RuleOptionState, a rule function works on that copy, and
 * rule_state_keep writes it back. A selection that fails in between leaves the copied fields of
 * the record as they were. The publishing functions look up the mode that holds the record and
 * work with that mode.
 */
#include "game/loop/event_setup_links.h"

#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_publish.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_module.h"
#include "game/loop/module_results.h"
#include "host/common/status.h"
#include "host/console/console_clock.h"

namespace {

// ---- the game data's link ----

void from_profile(EventSetup* setup, const ProfileState* profile) { event_setup_from_profile(setup, profile); }
void to_profile(EventSetup* setup, ProfileState* profile) { event_setup_to_profile(setup, profile); }
// The 0 for a null record is also a valid slot, so the answer alone does not tell the two apart.
uint8_t setup_slot(const EventSetup* setup) { return setup ? setup->slot : 0; }
void set_option(EventSetup* setup, uint32_t value) {
  if (setup) setup->option = value;
}
// The module's settings object is the console settings its clock opened over; their first
// word, the video aspect, picks the options' defaults (as the options reset does).
int settings_kind(GameModule* module, int32_t* kind) {
  // Cleared before the test, so a caller that ignores the return value reads 0 and not an old
  // value.
  if (kind) *kind = 0;
  if (!module || !module->clock_settings || !kind) return 0;
  *kind = (int32_t)module->clock_settings->video_aspect;
  return 1;
}

// The selections run the event's rule options over the mode's rule tables: a record
// whose mode has no tables bound yet cannot select anything (129).
int rule_state_of(EventSetup* setup, RuleOptionState* state) {
  // A null record gives a null mode, so the one test below covers both.
  EventMode* mode = event_setup_mode(setup);
  if (!mode || !mode->setup_present || !mode->tables_bound) return ZARN_ENOTSUP;
  *state = {};
  // The tables are borrowed from the mode and not copied, so a state must not outlive it; the
  // selections keep theirs as a local.
  state->tables = &mode->events;
  state->base = setup->base;
  state->extra = setup->extra;
  state->total = setup->total;
  // A negative type goes in as option 0; the bare cast would turn -1 into 255.
  state->option = (uint8_t)(setup->type < 0 ? 0 : setup->type);
  state->mode = setup->mode;
  state->value_index = setup->slot;
  return ZARN_OK;
}

// The record's count and option word are not part of the state and stay untouched; set_count
// stores the count itself.
void rule_state_keep(EventSetup* setup, const RuleOptionState& state) {
  setup->base = state.base;
  setup->extra = state.extra;
  setup->total = state.total;
  setup->mode = state.mode;
  setup->type = state.option;
  setup->slot = state.value_index;
}

int select_mode(EventSetup* setup, int32_t mode) {
  if (!setup) return ZARN_EINVAL;
  RuleOptionState state;
  int rc = rule_state_of(setup, &state);
  if (rc) return rc;
  // A negative mode is turned away before the cast below, which would make 4294967295 out of -1.
  if (setup->type > 6 || mode < 0) return ZARN_ENOTSUP;
  rc = rule_options_mode_set(&state, (uint32_t)mode);
  if (rc) return rc;
  rule_state_keep(setup, state);
  return ZARN_OK;
}

int select_type(EventSetup* setup, int32_t type, SessionState* session, ProfileState* profile, uint8_t keep_first,
                 int32_t* available) {
  if (available) *available = 0;
  if (!setup || !session || !profile || !available) return ZARN_EINVAL;
  RuleOptionState state;
  int rc = rule_state_of(setup, &state);
  if (rc) return rc;
  if (setup->mode > 2 || type < 0 || type > 66) return ZARN_ENOTSUP;
  rc = rule_option_select(&state, (uint32_t)type, session->players, profile, keep_first, available);
  if (rc) return rc;
  // A type that is not available is no error: the call returns ZARN_OK with *available 0, and the
  // record keeps its former selection because only the copy was changed.
  if (*available) rule_state_keep(setup, state);
  return ZARN_OK;
}

int select_slot(EventSetup* setup, int32_t slot, int32_t* match) {
  if (match) *match = 0;
  if (!setup || !match) return ZARN_EINVAL;
  RuleOptionState state;
  // A mode without bound tables answers ZARN_EINVAL here, while the other selections pass on the
  // ZARN_ENOTSUP of rule_state_of.
  if (rule_state_of(setup, &state)) return ZARN_EINVAL;
  if (slot < 0 || slot > 13) return ZARN_ENOTSUP;
  int rc = rule_option_value_check(&state, (uint32_t)slot, match);
  if (rc) return rc;
  // Written back whatever *match says, unlike in select_type, so the caller has to read *match to
  // learn the outcome.
  rule_state_keep(setup, state);
  return ZARN_OK;
}

// The count is kept even above the limit; the 34 tells the caller it is beyond it.
int set_count(EventSetup* setup, int32_t count) {
  if (!setup) return ZARN_EINVAL;
  RuleOptionState state;
  int rc = rule_state_of(setup, &state);
  if (rc) return rc;
  if (setup->mode > 2 || setup->type < 0 || setup->type > 6) return ZARN_ENOTSUP;
  setup->count = count;
  rc = rule_option_extra_set(&state, count);
  // After a refused count, base, extra and total keep their old values although setup->count
  // already holds the new one.
  if (rc == ZARN_OK) rule_state_keep(setup, state);
  return rc;
}

// ---- the career link ----

// The score goes in as the run result of the position's player: the tables are those of
// the set-up's own event mode, the session record is the module's score owner.
int publish_score(GameDataService* service, SessionState*, ProfileState* profile, HighScoreTables* high_scores,
                  EventSetup* setup, const CareerDefinitions*, void* score_owner, int32_t position, const void* totals,
                  int32_t value) {
  EventMode* mode = event_setup_mode(setup);
  // The position is cast to unsigned further down, so a negative one has to stop here.
  if (!mode || !score_owner || position < 0) return ZARN_EINVAL;
  // The link hands the score owner over untyped and the cast cannot check it: it must be the
  // pointer that the score_owner entry gave.
  return run_result_record(service, profile, high_scores, mode->events.slot_table, mode->events.course_ids,
                           static_cast<RunResultSession*>(score_owner), nullptr, nullptr, (uint32_t)position,
                           static_cast<const RunStats*>(totals), value);
}

// The set-up holds the selection the profile keeps: its order, course row and bytes.
EventSelection selection_of(const EventSetup* setup) {
  EventSelection s = {};
  static_assert(sizeof s.slots == sizeof setup->order, "the selection's slots are the set-up's order");
  for (uint32_t i = 0; i < SELECTION_SLOTS; ++i) s.slots[i] = setup->order[i];
  s.course = setup->course_row;
  s.mode = setup->mode;
  s.no_results = setup->no_results;
  s.event_kind = setup->event_kind;
  s.option = setup->option_byte;
  return s;
}

int publish_rank(CareerContext* context, SessionState*, EventSetup* setup, int32_t, int32_t position, int32_t place,
                 int32_t score) {
  EventMode* mode = event_setup_mode(setup);
  if (!mode || position < 0) return ZARN_EINVAL;
  EventSelection selection = selection_of(setup);
  // The award record serves the call alone; its content is dropped and just the code goes back to
  // the caller.
  EventAwardResult award = {-1, -1, 0, 0};
  return event_result_publish(context, mode, &selection, &award, (uint32_t)position, place, score);
}

int32_t profile_course_row(const ProfileState* profile) { return profile_event_course_row(profile); }
void* second_mode(GameModule* module) { return module_second_event_mode(module); }
void* score_owner(GameModule* module) { return module_score_owner(module); }

}  // namespace

void event_setup_data_link_fill(GameModuleLink* link) {
  if (!link) return;
  link->settings_kind = settings_kind;
  link->event_setup = event_mode_event_setup;
  link->event_setup_from_profile = from_profile;
  link->event_setup_to_profile = to_profile;
  link->event_setup_first_player = event_setup_first_player;
  link->event_setup_slot = setup_slot;
  link->event_setup_set_option = set_option;
  link->event_setup_select_mode = select_mode;
  link->event_setup_select_type = select_type;
  link->event_setup_select_slot = select_slot;
  link->event_setup_set_count = set_count;
}

void event_setup_career_fill(CareerLink* link) {
  if (!link) return;
  link->result_publish_score = publish_score;
  link->result_publish_rank = publish_rank;
  link->event_mode_mark_flag = event_mode_mark_flag;
  link->event_setup_mark_flag = event_setup_mark_flag;
  link->event_mode_row_ids = event_mode_row_ids;
  link->event_setup_kind = event_setup_kind;
  link->profile_course_row = profile_course_row;
  link->second_event_mode = second_mode;
  link->event_definitions = module_event_definitions;
  link->course_id = module_course_id;
  link->course_value = module_course_value;
  link->score_owner = score_owner;
  link->position_value = module_position_value;
  link->first_mark = module_first_mark;
}
