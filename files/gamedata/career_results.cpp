// Finish results, the goal and rank checks, and the rank awards.
#include "files/gamedata/career_results.h"

#include "files/gamedata/career_access.h"
#include "files/gamedata/career_link.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// Smallest counter sum that passes the event goal check: 24 passes, 23 does not.
const uint32_t kGoalCountersNeeded = 24;

// A block lookup's error as the rank checks report it: 120 without a record, else 34.
int resolve(ProfileState* profile, uint32_t position, CareerBlock** block, uint32_t* mode, uint32_t* rider) {
  return career_block_of_position(profile, nullptr, position, CAREER_PROFILE_RIDER, block, mode, rider);
}

// Only the first n thresholds count, and reaching one is enough. With 40, 30, 20, 10 and a value
// of 25, n = 4 passes at 20 while n = 1 fails against 40.
bool any_reached(const int32_t* thresholds, uint32_t n, int64_t value) {
  for (uint32_t i = 0; i < n; ++i) {
    if (value >= thresholds[i]) return true;
  }
  return false;
}

// The sum of the lead's first-career counters read as eight signed bytes.
int lead_counter_sum(ProfileState* profile, int32_t* sum) {
  uint32_t rider = 0;
  int rc = resolve(profile, 0, nullptr, nullptr, &rider);
  if (rc != 0) return rc;
  // The rider comes from position 0, but the career read is mode 0 whatever mode that player is
  // in. Read as signed, a byte of 0xFF takes one off the sum.
  const int8_t* bytes = (const int8_t*)profile->careers[0][rider].further_counters;
  int32_t total = 0;
  for (uint32_t i = 0; i < sizeof profile->careers[0][rider].further_counters; ++i) total += bytes[i];
  *sum = total;
  return 0;
}

// The caller must stop at negative kinds first, because the kind is cast to unsigned for the
// lookup. An event without a record counts as not met.
bool goal_entry_met(CareerBlock* block, const CareerGoalEntry& entry) {
  const EventResult* r = career_find_event_record(block, entry.course, (uint32_t)entry.kind);
  if (!r) return false;
  // Kinds 4 to 11 accept any place other than -1; the other kinds need place 0 or 1. A best place
  // of 3 therefore meets kind 5 but not kind 2.
  if (entry.kind >= 4 && entry.kind <= 11) return r->best_place != -1;
  return r->best_place == 0 || r->best_place == 1;
}

// The finish's progress for its failure line.
struct Finish {
  // Set before each step, so that when the step returns an error the log line names where the
  // finish stopped.
  const char* stage = "admission";
  int32_t handler = -1;
  int32_t player = -1;
};

bool valid_kind(int32_t kind) { return kind >= 0 && kind <= 9 && kind != 3; }

// Applies one rider's finish in order: the event mode's own result, the score, the lead's goal
// reward, then the rank. A return of 0 partway means the remaining steps do not apply; an error
// leaves the earlier steps in place.
int finish_work(GameDataService* s, Rider* rider, Finish* f) {
  const CareerLink* link = career_link();
  const GameModuleLink* module_link = game_module_link();
  GameModule* module = s->game_module;
  if (!rider) return ZARN_ENODATA;
  f->player = link->rider_position(rider);
  void* result = link->rider_result(rider);
  // Without a module, gameplay and race stay null and the next check returns, so the code below
  // can use module without testing it again.
  void* gameplay = module ? module_link->gameplay_context(module) : nullptr;
  RaceSession* race = gameplay ? link->race_session(gameplay) : nullptr;
  if (!result || !race) return ZARN_ENODATA;
  // Rider, race and result must point at one another before anything is written, or one rider's
  // result could be booked to another.
  if (link->rider_race(rider) != race || link->result_owner(result) != rider) return ZARN_EINVAL;

  f->stage = "selected handler";
  if (!s->event_mode) return ZARN_ENODATA;
  int32_t kind = -1;
  int rc = link->event_mode_kind_get(s->event_mode, &kind);
  if (rc != 0) return rc;
  f->handler = kind;
  if (!valid_kind(kind)) return ZARN_ENOTSUP;
  if (kind == 2 && !link->second_event_mode(module)) return ZARN_ENODATA;
  CareerContext context = {};
  context.ops = career_service_ops();
  context.service = s;
  context.profile = s->profile;
  context.definitions = link->event_definitions(module);
  link->career_links(module, &context);
  int32_t position = f->player;
  if (position < 0 || position > 9) return ZARN_ERANGE;
  // These four kinds are handed the profile and session, so both must be loaded before the result
  // call. The other kinds get as far as the score step without them.
  bool with_profile = kind == 0 || kind == 1 || kind == 5 || kind == 6;
  bool loaded = s->loaded && s->profile && s->session;
  if (with_profile && !loaded) return ZARN_ENODATA;

  f->stage = kind == 4 || kind == 7 ? "challenge result"
             : kind == 8            ? "multiplayer race result"
             : kind == 9            ? "multiplayer competition result"
                                    : "handler result";
  switch (kind) {
    case 0:
      rc = link->race_result_kind0(s->event_mode, race, s, s->profile, s->session, position);
      break;
    case 1:
      rc = link->race_result_kind1(s->event_mode, race, s, s->profile, s->session, position);
      break;
    case 5:
    case 6:
      rc = link->race_result_challenge(s->event_mode, race, s, s->profile, s->session, position);
      break;
    // Same result call as kinds 5 and 6, but with null for profile and session.
    case 4:
    case 7:
      rc = link->race_result_challenge(s->event_mode, race, s, nullptr, nullptr, position);
      break;
    case 8:
      rc = link->race_result_multiplayer_race(s->event_mode, race, position);
      break;
    case 9:
      rc = link->race_result_multiplayer_competition(s->event_mode, race, position);
      break;
    default:  // kind 2 has no result of its own
      break;
  }
  if (rc != 0) return rc;

  f->stage = "course/replay";
  int32_t present = 0;
  rc = game_data_has_section(s, 0, &present);
  if (rc != 0) return rc;
  int32_t course = link->course_id(module);
  if (course < 0 || course > 22) return ZARN_ERANGE;
  // A course value above 16 ends the finish successfully: the result above stands, but no score,
  // reward or rank follows.
  if (link->course_value(module, course) > 16) return 0;
  int32_t replay = 0;
  if (!link->replay_state(gameplay, &replay)) return ZARN_ENODATA;
  // Replay states 1 to 9 also stop here without an error. Any other state goes on and is passed to
  // the rank publication.
  if (replay >= 1 && replay <= 9) return 0;
  void* score_owner = link->score_owner(module);
  if (!score_owner) return ZARN_ENODATA;

  f->stage = "score owner";
  HighScoreTables* high_scores = nullptr;
  rc = game_data_require_section(s, 8);
  if (rc != 0) return rc;
  // Tested again for every kind, since kinds 2, 4, 7, 8 and 9 reach this point without the earlier
  // loaded check.
  if (!s->loaded || !s->profile || !s->session || game_data_get_high_scores_local(s, &high_scores) != 0)
    return ZARN_ENODATA;

  f->stage = "score submission";
  EventSetup* setup = s->session->event_setup;
  rc = link->result_publish_score(s, s->session, s->profile, high_scores, setup, context.definitions, score_owner,
                                  position, link->rider_totals(rider),
                                  link->position_value(module, position, CAREER_POSITION_VALUE_SCORE));
  uint8_t first_flag = 0, second_flag = 0;
  if (rc == 0) rc = link->event_mode_flags_get(s->event_mode, &first_flag, &second_flag);
  if (rc != 0) return rc;
  // Without the second flag, other players are done once their score is published. The lead still
  // goes through the goal check and stops after it.
  if (position != 0 && !second_flag) return 0;
  if (position == 0) {
    uint32_t mode = 0, lead_rider = 0;
    if (resolve(s->profile, 0, nullptr, &mode, &lead_rider) != 0) return ZARN_ERANGE;
    f->stage = "all-perfect query";
    int32_t met = 0;
    rc = game_data_require_section(s, 13);
    if (rc == 0) rc = game_data_check_event_goals(s, context.definitions, s->profile, mode, lead_rider, &met);
    if (rc != 0) return rc;
    f->stage = "all-perfect reward";
    // Bit 0 of the unlock bits gates the reward: once it is set, later finishes that meet the
    // goals again do not open position 0.
    if (met && !(s->profile->careers[mode][lead_rider].unlock_bits & 1u)) {
      rc = career_unlock_position(&context, mode, lead_rider, 0);
      if (rc != 0) return rc;
    }
    if (!second_flag) return 0;
  }

  f->stage = "rank publication";
  return link->result_publish_rank(&context, s->session, setup, replay, position,
                                   link->position_value(module, position, CAREER_POSITION_VALUE_RANK_A),
                                   link->position_value(module, position, CAREER_POSITION_VALUE_RANK_B));
}

// Handler of the finish request. A retiring, reserved or busy service refuses with ZARN_EBUSY
// before anything is touched. The busy count is held across the work, so a finish requested from
// within it is refused too.
void finish_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  if (s->retiring || s->image_reserved || s->busy != 0) {
    r->done = 0;
    r->error = ZARN_EBUSY;
    return;
  }
  s->busy++;
  Finish f;
  int rc = finish_work(s, (Rider*)r->arguments, &f);
  // Handler and player still read -1 if the work failed before they were known; a null rider logs
  // stage=admission with both at -1.
  if (rc != 0) zarn_log("FINISH_RESULT_FAILURE stage=%s handler=%d player=%d error=%d", f.stage, f.handler, f.player, rc);
  s->busy--;
  r->done = rc == 0;
  r->error = rc;
}

// The service's side of the career rules' operations.
int ops_has_section(CareerContext* c, uint32_t section, int32_t* present) {
  return game_data_has_section(c->service, section, present);
}
int ops_current_block(CareerContext* c, CareerBlock** out) {
  return game_data_get_current_career_block(c->service, out);
}
int ops_event_goals(CareerContext* c, uint32_t mode, uint32_t rider, int32_t* out) {
  return game_data_check_event_goals(c->service, c->definitions, c->profile, mode, rider, out);
}
// Type 2 is fixed here, so the check goes to the rank threshold test, where any one of the four
// thresholds is enough.
int ops_rank_threshold(CareerContext* c, uint32_t mode, uint32_t rider, uint32_t rank, int32_t* out) {
  return game_data_check_unlock(c->service, c->definitions, c->profile, mode, rider, rank, 2, out);
}
// The rank awards belong to the first career mode: openings in the others skip them.
int ops_rank_awards(CareerContext* c, uint32_t mode) { return game_data_check_rank_awards(c, mode != 0); }
int ops_refresh(CareerContext* c) { return game_data_get_career_context(c->service, c); }

// The entries are positional and must stay in the order of the CareerOps members.
const CareerOps kServiceOps = {
    [](void* random) { return career_link()->random_next(random); },
    [](CareerBlock* block, void* random, void* ui, uint32_t id) {
      return career_link()->award_notice_add(block, random, ui, id, 0);
    },
    ops_has_section,
    ops_current_block,
    ops_event_goals,
    ops_rank_threshold,
    ops_rank_awards,
    ops_refresh,
};

}  // namespace

const CareerOps* career_service_ops(void) { return &kServiceOps; }

int game_data_finish_result(GameDataService* service, Rider* rider) {
  if (!service) return ZARN_EINVAL;
  int error = 0;
  // The request lives in this stack frame, so the owner must be finished with it by the time the
  // call returns. A failed call that sets no error is reported as ZARN_EIO.
  GameDataRequest request = {service, finish_half, rider, 0, 0};
  if (game_data_call_owner(&request, finish_half, &error)) return 0;
  return error ? error : ZARN_EIO;
}

// An unmet goal is not an error: the function returns ZARN_OK with *out at 0. It must run on the
// service's owner thread.
int game_data_check_event_goals(GameDataService* service, const CareerDefinitions* definitions, ProfileState* profile,
                                uint32_t mode, uint32_t rider, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!service || !definitions || !profile || mode >= PROFILE_MODES || rider >= RIDER_COUNT) return ZARN_EINVAL;
  if (!game_data_on_owner(service)) return ZARN_EPERM;
  CareerBlock* block = &profile->careers[mode][rider];
  for (uint32_t r = 0; r < CAREER_RANKS; ++r) {
    for (uint32_t g = 0; g < CAREER_GOAL_GROUPS; ++g) {
      for (const CareerGoalEntry& entry : definitions->ranks[r].goal_groups[g]) {
        if (entry.kind < 0) break;
        if (g < 2 && !goal_entry_met(block, entry)) return ZARN_OK;
        // An entry in group 2 asks for the rank's first score and event thresholds; its kind and
        // course are not used beyond the end test.
        if (g == 2) {
          int32_t reached = 0;
          int rc = game_data_check_rank_threshold(service, definitions, profile, mode, r, 1, &reached);
          if (rc != 0) return rc;
          if (!reached) return ZARN_OK;
        }
      }
    }
  }
  int rc = game_data_require_section(service, 8);
  int32_t sum = 0;
  // The last condition looks at the lead player's first career, not at the mode and rider asked
  // about.
  if (rc == 0) rc = lead_counter_sum(profile, &sum);
  if (rc != 0) return rc;
  *out = sum >= (int32_t)kGoalCountersNeeded;
  return ZARN_OK;
}

// Both halves must pass: the goal score of the player found for this career kind, and the
// completed events of the lead's first career. With first_only, each is held to its first
// threshold alone.
int game_data_check_rank_threshold(GameDataService* service, const CareerDefinitions* definitions,
                                   ProfileState* profile, uint32_t kind, uint32_t rank, int first_only, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!service || !definitions || !profile || kind >= PROFILE_MODES || rank >= CAREER_RANKS) return ZARN_EINVAL;
  int rc = game_data_require_section(service, 10);
  if (rc != 0) return rc;
  int32_t position = -1;
  // No player of this kind gives ZARN_ENODATA, which callers can tell apart from a threshold that
  // was not reached.
  if (!profile_find_player_by_kind(profile, (int32_t)kind, &position) || position < 0) return ZARN_ENODATA;
  CareerBlock* block = nullptr;
  rc = resolve(profile, (uint32_t)position, &block, nullptr, nullptr);
  if (rc != 0) return rc;
  uint32_t n = first_only ? 1u : (uint32_t)CAREER_THRESHOLDS;
  const CareerRankTargets& targets = definitions->ranks[rank];
  int64_t score = 0;
  for (uint32_t i = 0; i < PROFILE_GOAL_SLOTS; ++i) {
    if (definitions->goal_row_ranks[i] == rank) score += block->goal_rows[i].count;
  }
  // A missed score settles the answer, so the lead's events are not looked up.
  if (!any_reached(targets.score_thresholds, n, score)) return ZARN_OK;
  rc = game_data_require_section(service, 10);
  uint32_t lead_rider = 0;
  if (rc == 0) rc = resolve(profile, 0, nullptr, nullptr, &lead_rider);
  if (rc != 0) return rc;
  const CareerBlock& events = profile->careers[0][lead_rider];
  int64_t completed = 0;
  for (uint32_t i = 0; i < PROFILE_EVENT_ROWS; ++i) {
    // The && reduces the masked bit to 0 or 1, so each completed row of this rank adds exactly
    // one, whatever the flag's bit value.
    completed += definitions->event_row_ranks[i] == rank && (events.event_rows[i] & CAREER_EVENT_ROW_COMPLETED);
  }
  *out = any_reached(targets.event_thresholds, n, completed);
  return ZARN_OK;
}

int game_data_check_unlock(GameDataService* service, const CareerDefinitions* definitions, ProfileState* profile,
                           uint32_t mode, uint32_t rider, uint32_t rank, uint32_t type, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!service || !definitions || !profile || mode >= PROFILE_MODES || rider >= RIDER_COUNT ||
      rank >= CAREER_RANKS || type >= CAREER_CONDITION_TYPES)
    return ZARN_EINVAL;
  if (!game_data_on_owner(service)) return ZARN_EPERM;
  // The rider is range-checked but not passed on: the threshold test finds its own player from the
  // mode.
  if (type == 2) return game_data_check_rank_threshold(service, definitions, profile, mode, rank, 0, out);
  if (type == 3) {
    int rc = game_data_require_section(service, 11);
    if (rc != 0) return rc;
  }
  return career_check_condition(definitions, &profile->careers[mode][rider], mode, rank, type, out);
}

int game_data_check_rank_awards(CareerContext* context, int skip) {
  // Tested before the arguments, so a skipped call succeeds even with a null context.
  if (skip) return ZARN_OK;
  if (!context || !context->service || !context->profile || !context->definitions) return ZARN_EINVAL;
  GameDataService* s = context->service;
  int rc = game_data_require_section(s, 13);
  if (rc == 0) rc = game_data_require_section(s, 1);
  if (rc != 0) return rc;
  if (!s->session) return ZARN_ENODATA;
  ProfileState* p = context->profile;
  int32_t lead = p->player_order[0];
  if (lead < 0 || lead >= (int32_t)PROFILE_PLAYERS) return ZARN_ERANGE;
  // The first position with a controller must name a rider.
  bool found = false;
  for (uint32_t position = 0; position < PROFILE_PLAYERS && !found; ++position) {
    int32_t r = p->player_order[position];
    if (r < 0 || r >= (int32_t)PROFILE_PLAYERS) return ZARN_ERANGE;
    const PlayerRecord& record = s->session->players[r];
    // A negative port means no controller, so the search moves on. The first record with one
    // decides: a bad character there is an error, and later positions are not examined.
    if (record.port < 0) continue;
    if (record.character < 0 || record.character >= (int8_t)RIDER_COUNT) return ZARN_ERANGE;
    found = true;
  }
  if (!found) return ZARN_ENODATA;
  uint32_t mode = 0, rider = 0;
  if (resolve(p, 0, nullptr, &mode, &rider) != 0) return ZARN_ERANGE;
  // The awards go to the player at position 0, who need not be the controller holder found above.
  return career_rank_awards(context, mode, rider, 0);
}
