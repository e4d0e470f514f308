/*
 * Replaces the career code's link table with one whose entries answer from a CareerScript and
 * record in it what they were asked. A test fills the script with values and errors, opens a
 * CareerLinkDoubleScope over it, runs career code and then reads the recorded calls, queued
 * notices and messages. The entries are lambdas without captures, so they reach the script through
 * one global pointer that is set only while a scope lives. The script belongs to the test and must
 * outlive the scope.
 */
#include "tests/support/career_link_double.h"

#include <string.h>

#include "host/common/status.h"

namespace {

// Null outside a scope. The entries use it without a check, so the table must not be called then.
CareerScript* g_script = nullptr;

// Builds the text that tests compare with, such as "score 3" for position 3.
std::string call(const char* name, int32_t position) { return std::string(name) + " " + std::to_string(position); }

// Shared by the race result entries. The call is recorded even when an error is planted, but the
// error keeps on_result from running. A null profile, as the two multiplayer entries pass, skips
// on_result as well.
int handler(const char* name, int32_t position, ProfileState* profile) {
  g_script->calls.push_back(call(name, position));
  if (g_script->handler_error) return g_script->handler_error;
  if (profile && g_script->on_result) g_script->on_result(position, profile);
  return 0;
}

const CareerLink kDouble = {
    .random_next = [](void* random) { return (uint32_t)((SplitMix64*)random)->next(); },
    .award_notice_add =
        [](CareerBlock* block, void* random, void*, uint32_t id, uint32_t) {
          // Missing arguments are refused before the planted error is looked at. Either failure
          // leaves both the queued list and the block's notice count as they were.
          if (!block || !random) return (int)ZARN_EINVAL;
          if (g_script->notice_error) return g_script->notice_error;
          g_script->queued.push_back(id);
          // Raises the block's own count along with the script's list, so that code reading the
          // block sees the notice as added.
          block->award_notice_count++;
          return 0;
        },
    .event_mode_kind_get =
        [](EventMode*, int32_t* kind) {
          *kind = g_script->kind;
          // The kind is written even when an error is planted, so the output alone doesn't show
          // whether the call succeeded.
          return g_script->kind_error;
        },
    .event_mode_flags_get =
        [](EventMode*, uint8_t* first, uint8_t* second) {
          *first = g_script->flags[0];
          *second = g_script->flags[1];
          return 0;
        },
    .race_result_kind0 = [](EventMode*, RaceSession*, GameDataService*, ProfileState* profile, SessionState*,
                            int32_t position) { return handler("kind0", position, profile); },
    .race_result_kind1 = [](EventMode*, RaceSession*, GameDataService*, ProfileState* profile, SessionState*,
                            int32_t position) { return handler("kind1", position, profile); },
    .race_result_challenge =
        [](EventMode*, RaceSession*, GameDataService*, ProfileState* profile, SessionState*, int32_t position) {
          // The recorded name shows whether a profile was passed: "challenge 2" with one,
          // "challenge-alone 2" without.
          return handler(profile ? "challenge" : "challenge-alone", position, profile);
        },
    .race_result_multiplayer_race = [](EventMode*, RaceSession*,
                                       int32_t position) { return handler("race", position, nullptr); },
    .race_result_multiplayer_competition = [](EventMode*, RaceSession*,
                                              int32_t position) { return handler("competition", position, nullptr); },
    .result_publish_score =
        [](GameDataService*, SessionState*, ProfileState*, HighScoreTables*, EventSetup*, const CareerDefinitions*,
           void*, int32_t position, const void*, int32_t) {
          // Recorded before the planted error is returned, so a failed publish still appears among
          // the calls.
          g_script->calls.push_back(call("score", position));
          return g_script->score_error;
        },
    .result_publish_rank =
        [](CareerContext*, SessionState*, EventSetup*, int32_t, int32_t position, int32_t, int32_t) {
          g_script->calls.push_back(call("rank", position));
          return g_script->rank_error;
        },
    .event_mode_mark_flag = [](const EventMode*) { return g_script->mode_mark_flag; },
    .event_setup_mark_flag = [](const EventSetup*) { return g_script->setup_mark_flag; },
    .event_mode_row_ids = [](const EventMode*) -> const uint32_t* {
      // Returns null when has_row_ids is off, which lets a test take the path without row ids; the
      // other has_ switches work in the same way.
      return g_script->has_row_ids ? g_script->row_ids : nullptr;
    },
    .event_setup_kind = [](const EventSetup*) { return g_script->setup_kind; },
    .profile_course_row = [](const ProfileState*) { return g_script->course_row; },
    .second_event_mode = [](GameModule*) -> void* { return g_script->has_second_mode ? g_script : nullptr; },
    .event_definitions = [](GameModule*) -> const CareerDefinitions* {
      return g_script->has_definitions ? &g_script->definitions : nullptr;
    },
    .career_links =
        [](GameModule*, CareerContext* c) {
          // The context is given pointers into the script, so what the career code changes through
          // them can be read there afterwards, and they are good only while the script lives.
          c->notices = &g_script->notices;
          c->random = &g_script->random;
          // The script's own address serves as an opaque non-null pointer, as it does for the
          // second event mode and the score owner.
          c->ui = g_script;
          c->game_type = &g_script->game_type;
          c->next_threshold = &g_script->next_threshold;
        },
    .course_id = [](GameModule*) { return g_script->course; },
    .course_value = [](GameModule*, int32_t course) { return g_script->course_values[course]; },
    .score_owner = [](GameModule*) -> void* { return g_script->has_score_owner ? g_script : nullptr; },
    .position_value = [](GameModule*, int32_t position, uint32_t which) { return position * 10 + (int32_t)which; },
    .first_mark = [](GameModule*) -> int32_t* { return g_script->has_first_mark ? &g_script->first_mark : nullptr; },
    .score_targets_refresh =
        [](GameModule*, GameDataService*) {
          // Counts attempts, including those that return the planted error.
          g_script->score_targets_calls++;
          return g_script->score_targets_error;
        },
    .race_session = [](void*) -> RaceSession* { return g_script->has_race ? &g_script->race : nullptr; },
    .replay_state =
        [](void*, int32_t* state) {
          *state = g_script->replay;
          // The answer says whether there is a replay and is not a status; the state is written in
          // both cases.
          return g_script->has_replay ? 1 : 0;
        },
    .rider_result = [](Rider* r) -> void* { return r->has_result ? &r->result : nullptr; },
    .result_owner = [](void* result) { return ((Rider::Result*)result)->owner; },
    .rider_race = [](Rider* r) { return r->race; },
    .rider_position = [](const Rider* r) { return r->position; },
    .rider_totals = [](Rider* r) -> const void* { return &r->totals; },
    .feedback_rider = [](TrickFeedback* f) -> void* { return f->record; },
    .feedback_counter = [](const TrickFeedback* f) { return f->counter; },
    .rider_record_position =
        [](const void* record, int32_t* out) {
          *out = ((const FeedbackRecord*)record)->position;
          return 0;
        },
    .hud_message_show =
        [](TrickFeedback*, uint32_t id, int32_t number, float seconds, int32_t value, int32_t* slot) {
          // A planted error returns before anything is stored, so neither the message list nor the
          // slot changes.
          if (g_script->hud_error) return g_script->hud_error;
          // The slot handed back is the list's size after this push, so the first message gets 1
          // and never 0.
          g_script->hud.push_back({id, number, seconds, value});
          *slot = (int32_t)g_script->hud.size();
          return 0;
        },
    .profile_slot_scheme =
        [](ProfileState*, SessionState*, uint32_t slot, int32_t* out) {
          // Slot calls go to a list of their own, apart from the race result and publish calls, so
          // the order between the two lists isn't kept.
          g_script->slot_calls.push_back(call("scheme", (int32_t)slot));
          *out = g_script->slot_scheme;
          return g_script->slot_error;
        },
    .profile_slot_set_character =
        [](ProfileState*, SessionState*, uint32_t slot, int32_t character) {
          // Adds the value after the slot: character 7 for slot 1 is recorded as "character 1 7".
          g_script->slot_calls.push_back(call("character", (int32_t)slot) + " " + std::to_string(character));
          // The same planted error serves the scheme entry, so both fail together, while setting
          // an option succeeds regardless.
          return g_script->slot_error;
        },
    .profile_slot_set_option =
        [](ProfileState*, SessionState*, uint32_t slot, int32_t value) {
          g_script->slot_calls.push_back(call("option", (int32_t)slot) + " " + std::to_string(value));
          return 0;
        },
    .peak_goal_totals =
        [](const CareerDefinitions*, const CareerBlock*, const CareerBlock*, uint32_t, int32_t* goals,
           int32_t* goal_total, int32_t* events, int32_t* event_count) {
          *goals = g_script->peak_goals;
          *goal_total = 99;
          *events = g_script->peak_events;
          *event_count = 99;
          // Both totals are fixed at 99, so goals or events match their total only when the script
          // sets them to 99.
          return 0;
        },
};

}  // namespace

// The notices are reset and the definitions start from the unmet set, so a test changes only the
// entries it is about.
CareerScript::CareerScript() : definitions(career_definitions_unmet()) { career_notices_reset(&notices); }

// Definitions whose points, score and event thresholds are all above zero, so a career with
// nothing earned reaches none of them. A test lowers the one it wants met.
CareerDefinitions career_definitions_unmet() {
  CareerDefinitions d;
  // Clears the whole structure first, so that fields not set below hold zero and not leftover
  // stack bytes.
  memset(&d, 0, sizeof d);
  for (uint32_t r = 0; r < CAREER_RANKS; ++r) {
    // Rises by 100 a rank: 100 for rank 0, 200 for rank 1, 500 for rank 4.
    d.points_thresholds[r] = 100 * (int32_t)(r + 1);
    for (auto& type : d.conditions[r]) {
      for (CareerConditionPair& pair : type) pair = {1, 5};
    }
    for (auto& group : d.ranks[r].goal_groups) {
      // The -1 keeps an unused entry distinct from one that refers to index 0, which the memset
      // alone would leave.
      for (CareerGoalEntry& entry : group) entry = {-1, 0};
    }
    for (uint32_t i = 0; i < CAREER_THRESHOLDS; ++i) {
      d.ranks[r].score_thresholds[i] = 1000;
      d.ranks[r].event_thresholds[i] = 1000;
    }
  }
  // Sets every byte to 0xFF, so each entry has all its bits set and can't be taken for rank 0.
  memset(d.goal_row_ranks, 0xFF, sizeof d.goal_row_ranks);
  memset(d.event_row_ranks, 0xFF, sizeof d.event_row_ranks);
  return d;
}

// Installing returns the table that was in force, which is kept for the destructor. The new table
// is live before g_script is set, so no link may be called until the constructor has finished.
CareerLinkDoubleScope::CareerLinkDoubleScope(CareerScript* script) : before(career_link_install(&kDouble)) {
  g_script = script;
}

CareerLinkDoubleScope::~CareerLinkDoubleScope() {
  // The earlier table goes back before the pointer is cleared, so the double is no longer
  // installed once g_script is null.
  career_link_install(before);
  // Cleared to null and not to an earlier script, so scopes must follow one another and not nest.
  g_script = nullptr;
}
