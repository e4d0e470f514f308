// Stand-ins until the race flow, the riders, the HUD and the frontend are built: every
// operation answers unsupported and every object is absent.
#include "files/gamedata/career_link.h"

#include "host/common/status.h"

namespace {

// Writes the neutral value when the caller passed a place for it and reports unsupported, so a
// caller that reads its out parameter despite the status finds -1 or 0 and not stale memory. Both
// arguments deduce T, so their types must match exactly.
template <typename T>
int out_none(T* out, T value) {
  if (out) *out = value;
  return ZARN_ENOTSUP;
}

// Callers such as career_check_goal_totals call through the table without testing a member for
// null, so each new member of CareerLink needs an entry here; one left out would be a null
// function pointer. Designated initialisers must keep the declaration order of the struct. The
// neutral values follow the header's conventions: -1 or null for nothing there, and 17 as the
// course value, which is above 16 and so means no scores.
const CareerLink kPending = {
    .random_next = [](void*) -> uint32_t { return 0; },
    .award_notice_add = [](CareerBlock*, void*, void*, uint32_t, uint32_t) { return (int)ZARN_ENOTSUP; },
    .event_mode_kind_get = [](EventMode*, int32_t* kind) { return out_none(kind, -1); },
    .event_mode_flags_get =
        [](EventMode*, uint8_t* first, uint8_t* second) {
          // The casts are needed because a plain 0 is an int and would clash with the uint8_t
          // deduced from the pointer. The first status is dropped since both calls return the same
          // one.
          out_none(first, (uint8_t)0);
          return out_none(second, (uint8_t)0);
        },
    .race_result_kind0 = [](EventMode*, RaceSession*, GameDataService*, ProfileState*, SessionState*,
                            int32_t) { return (int)ZARN_ENOTSUP; },
    .race_result_kind1 = [](EventMode*, RaceSession*, GameDataService*, ProfileState*, SessionState*,
                            int32_t) { return (int)ZARN_ENOTSUP; },
    .race_result_challenge = [](EventMode*, RaceSession*, GameDataService*, ProfileState*, SessionState*,
                                int32_t) { return (int)ZARN_ENOTSUP; },
    .race_result_multiplayer_race = [](EventMode*, RaceSession*, int32_t) { return (int)ZARN_ENOTSUP; },
    .race_result_multiplayer_competition = [](EventMode*, RaceSession*, int32_t) { return (int)ZARN_ENOTSUP; },
    .result_publish_score = [](GameDataService*, SessionState*, ProfileState*, HighScoreTables*, EventSetup*,
                               const CareerDefinitions*, void*, int32_t, const void*,
                               int32_t) { return (int)ZARN_ENOTSUP; },
    .result_publish_rank = [](CareerContext*, SessionState*, EventSetup*, int32_t, int32_t, int32_t,
                              int32_t) { return (int)ZARN_ENOTSUP; },
    .event_mode_mark_flag = [](const EventMode*) -> uint8_t { return 1; },
    .event_setup_mark_flag = [](const EventSetup*) -> uint8_t { return 1; },
    .event_mode_row_ids = [](const EventMode*) -> const uint32_t* { return nullptr; },
    .event_setup_kind = [](const EventSetup*) -> int32_t { return -1; },
    .profile_course_row = [](const ProfileState*) -> int32_t { return -1; },
    .second_event_mode = [](GameModule*) -> void* { return nullptr; },
    .event_definitions = [](GameModule*) -> const CareerDefinitions* { return nullptr; },
    .career_links = [](GameModule*, CareerContext*) {},
    .course_id = [](GameModule*) -> int32_t { return -1; },
    .course_value = [](GameModule*, int32_t) -> int32_t { return 17; },
    .score_owner = [](GameModule*) -> void* { return nullptr; },
    .position_value = [](GameModule*, int32_t, uint32_t) -> int32_t { return 0; },
    .first_mark = [](GameModule*) -> int32_t* { return nullptr; },
    .score_targets_refresh = [](GameModule*, GameDataService*) { return (int)ZARN_ENOTSUP; },
    .race_session = [](void*) -> RaceSession* { return nullptr; },
    .replay_state =
        [](void*, int32_t* state) {
          // Unlike its neighbours this one returns 0 as an answer, not as success: there is no
          // replay state, and the state is cleared to match.
          if (state) *state = 0;
          return 0;
        },
    .rider_result = [](Rider*) -> void* { return nullptr; },
    .result_owner = [](void*) -> Rider* { return nullptr; },
    .rider_race = [](Rider*) -> RaceSession* { return nullptr; },
    .rider_position = [](const Rider*) -> int32_t { return -1; },
    .rider_totals = [](Rider*) -> const void* { return nullptr; },
    .feedback_rider = [](TrickFeedback*) -> void* { return nullptr; },
    .feedback_counter = [](const TrickFeedback*) -> int32_t { return 0; },
    .rider_record_position = [](const void*, int32_t* out) { return out_none(out, -1); },
    .hud_message_show = [](TrickFeedback*, uint32_t, int32_t, float, int32_t,
                           int32_t* slot) { return out_none(slot, -1); },
    .profile_slot_scheme = [](ProfileState*, SessionState*, uint32_t,
                              int32_t* out) { return out_none(out, 0); },
    .profile_slot_set_character = [](ProfileState*, SessionState*, uint32_t, int32_t) { return (int)ZARN_ENOTSUP; },
    .profile_slot_set_option = [](ProfileState*, SessionState*, uint32_t, int32_t) { return (int)ZARN_ENOTSUP; },
    .peak_goal_totals = [](const CareerDefinitions*, const CareerBlock*, const CareerBlock*, uint32_t,
                           int32_t* goals, int32_t* goal_total, int32_t* events, int32_t* event_count) {
      // All four totals are zeroed before the status goes back, so no out value is left unset.
      out_none(goals, 0);
      out_none(goal_total, 0);
      out_none(events, 0);
      return out_none(event_count, 0);
    },
};

const CareerLink* g_link = &kPending;

}  // namespace

const CareerLink* career_link(void) { return g_link; }

// The returned table can be handed back later to restore the earlier state, as a test would do on
// its way out. Only the pointer is kept, so an installed table must outlive its use.
const CareerLink* career_link_install(const CareerLink* link) {
  const CareerLink* before = g_link;
  g_link = link ? link : &kPending;
  return before;
}
