/*
 * Keeps the record of the current event, the per-kind objects beside it and the tables decoded
 * from the image, and answers queries about them. The tables are bound once; the record and its
 * kind objects are created together on the first event_mode_record_get and come from the services'
 * allocator. The record's getters first set their outputs to a default and then refuse while setup
 * is running. During a race the goal timer extends the time limit, counts goals and shows split
 * messages taken from the decoded tables.
 */
#include "game/loop/event_mode.h"

#include <stdlib.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/race_session.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// ---- the default services ----

void* heap_allocate(void*, size_t size) { return calloc(1, size); }
void heap_release(void*, void* block) { free(block); }
int data_has_section(void*, GameDataService* data, uint32_t section, int32_t* present) {
  return game_data_has_section(data, section, present);
}
// *out is written before any check, so it must not be null. It stays -1 both for a bad argument
// and, with ZARN_OK, when the event has no played record.
int career_value(void*, GameDataService*, ProfileState* profile, int32_t kind, int32_t character, uint32_t course,
                 int32_t event, int32_t* out) {
  *out = -1;
  if (!profile || kind < 0 || kind >= (int32_t)PROFILE_MODES || character < 0 || character >= (int32_t)RIDER_COUNT ||
      event < 0)
    return ZARN_ERANGE;
  // A numbered event's record is kept by its number alone, whatever its course.
  bool numbered = event >= (int32_t)EVENT_FIRST_NUMBERED && event <= (int32_t)EVENT_LAST_NUMBERED;
  const EventResult* r =
      career_find_event_record(&profile->careers[kind][character], numbered ? 0 : course, (uint32_t)event);
  if (r && r->played) *out = r->best_place;
  return ZARN_OK;
}
int marker_set(void*, GameDataService* data, int32_t points, int32_t award) {
  MarkerRecord* marker = nullptr;
  int rc = game_data_get_marker_record(data, &marker);
  if (rc) return rc;
  if (!marker) return ZARN_ENODATA;
  *marker = MarkerRecord{points, award, 1};
  return ZARN_OK;
}
int no_rider_character(void*, RaceSession*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_rider_result(void*, Rider*, EventRiderResult*) { return ZARN_ENOTSUP; }
int no_marks(void*, Rider*, float, int32_t) { return ZARN_ENOTSUP; }
int no_hud(void*, Rider*, uint32_t, int32_t, float) { return ZARN_ENOTSUP; }

const EventModeServices kDefaultServices = {
    nullptr,      heap_allocate,      heap_release,    data_has_section, career_value,
    no_rider_character, no_rider_result, no_marks,     marker_set, no_hud,
};

// ---- kind objects ----

// The kind object slot of each kind; kind 3 has none.
int kind_slot(uint32_t kind) {
  static const int8_t kSlots[10] = {0, 1, 2, -1, 3, 4, 5, 6, 7, 8};
  return kind < 10 ? kSlots[kind] : -1;
}
// The inverse of kSlots, used to fill the slots; the two must change together. Kind 7 maps to slot
// 6, and entry 6 here is 7.
const uint8_t kSlotKinds[EVENT_KIND_OBJECTS] = {0, 1, 2, 4, 5, 6, 7, 8, 9};

// Callers cast the object by its kind, so the size given here has to be that of the struct they
// cast to. Kinds 2, 5 and 6 carry only the common EventKindObject part.
size_t kind_object_size(uint32_t kind) {
  switch (kind) {
    case 0: return sizeof(EventRoundsObject);
    case 1: return sizeof(EventHeatsObject);
    case 4:
    case 7: return sizeof(EventChallengeObject);
    case 8: return sizeof(EventVersusRaceObject);
    case 9: return sizeof(EventVersusScoreObject);
    default: return sizeof(EventKindObject);
  }
}

// A passing allocation failure is tried again: three times for the objects the event screens
// cannot do without, twice for the duels.
uint32_t kind_attempts(uint32_t kind) {
  if (kind == 0 || kind == 4 || kind == 7 || kind == 9) return 3;
  if (kind == 5 || kind == 6) return 2;
  return 1;
}

void kind_object_release(EventKindObject* object, const EventModeServices* services) {
  services->release(services->context, object);
}

// Null after the last attempt is logged but not fatal: the slot stays empty and the functions that
// need that kind answer ZARN_ENODATA or ZARN_ENOTSUP.
EventKindObject* kind_object_make(const EventModeServices* s, uint32_t kind) {
  for (uint32_t attempt = 0; attempt < kind_attempts(kind); ++attempt) {
    EventKindObject* object = (EventKindObject*)s->allocate(s->context, kind_object_size(kind));
    if (object) {
      object->release = kind_object_release;
      return object;
    }
  }
  zarn_log("event kind object missing: kind=%u", kind);
  return nullptr;
}

void release_kinds(EventMode* mode) {
  // The services in force now do the freeing, so mode->services must not be exchanged while
  // objects made by another allocator are alive.
  const EventModeServices* s = mode->services ? mode->services : &kDefaultServices;
  for (EventKindObject*& object : mode->kinds) {
    if (object) object->release(object, s);
    object = nullptr;
  }
}

}  // namespace

const EventModeServices* event_mode_services_default(void) { return &kDefaultServices; }

void event_mode_random_reset(EventMode* mode) {
  if (mode) random_seed(&mode->random, 0);
}

void event_mode_random_seed(EventMode* mode, uint32_t seed) {
  if (mode) random_seed(&mode->random, seed);
}

void event_tables_decode(EventTables* out, const ImageTables* tables, const ImageTextTable* texts) {
  if (!out) return;
  *out = EventTables{};
  if (tables) {
    for (uint32_t i = 0; i < EVENT_COURSES; ++i) {
      out->course_ids[i] = tables->item_word0[i];
      out->course_class[i] = tables->item_word84[i];
    }
    for (uint32_t r = 0; r < EVENT_GOAL_ROWS; ++r) {
      // Six halves make one row holding two entries, stored column-wise: row 2 starts at half 12
      // and pairs 12 with 15, 13 with 16 and 14 with 17.
      const uint16_t* h = &tables->halves180[6 * r];
      out->goal_rows[r] = EventGoalRow{{h[0], h[3]}, {h[1], h[4]}, {h[2], h[5]}};
    }
    for (uint32_t i = 0; i < EVENT_CHALLENGE_ROWS; ++i) {
      out->challenge[i][0] = tables->pair_first[i];
      out->challenge[i][1] = tables->pair_second[i];
    }
    memcpy(out->split, tables->halves240, sizeof out->split);
    memcpy(out->slot_table, tables->bytes108, sizeof out->slot_table);
    out->fallback_course = (int32_t)tables->words85[84];
    memcpy(out->course_targets, tables->words85, sizeof out->course_targets);
    memcpy(out->course_group, tables->bytes23, sizeof out->course_group);
    memcpy(out->points, tables->bytes120, sizeof out->points);
    memcpy(out->unlocks, tables->bytes120 + sizeof out->points, sizeof out->unlocks);
  }
  if (texts) {
    memcpy(out->option_available, texts->raw201, sizeof out->option_available);
    memcpy(out->option_values, texts->values, sizeof out->option_values);
    // 21 little-endian words become three rows of seven; index 9 reads bytes 36 to 39 into [1][2],
    // whatever the host's byte order.
    for (uint32_t i = 0; i < 21; ++i) {
      const uint8_t* p = texts->raw84 + 4 * i;
      out->option_limits[i / 7][i % 7] = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                                         (uint32_t)p[3] << 24;
    }
  }
}

// Binds once: a second call gets ZARN_EINVAL until event_mode_storage_release clears the flag.
// Both tables are built aside and handed to the mode only when both succeed, so a failure leaves
// the mode as it was and the call can be repeated.
int event_mode_tables_bind(EventMode* mode, const uint8_t* image, uint64_t size) {
  if (!mode || !image || !size || mode->tables_bound) return ZARN_EINVAL;
  ImageTables* tables = (ImageTables*)calloc(1, sizeof(ImageTables));
  ImageTextTable* texts = (ImageTextTable*)calloc(1, sizeof(ImageTextTable));
  if (!tables || !texts) {
    free(tables);
    free(texts);
    return ZARN_ENOMEM;
  }
  int rc = image_tables_build(tables, image, size);
  if (!rc) rc = image_text_table_read(texts, image, size);
  if (rc) {
    free(tables);
    free(texts);
    return rc;
  }
  mode->tables = tables;
  mode->text_tables = texts;
  event_tables_decode(&mode->events, tables, texts);
  peak_event_table_fill(&mode->peaks, tables);
  mode->tables_bound = 1;
  return 0;
}

// Replaces the text, reusing the buffer when it fits with its terminator: a capacity of 6 holds
// five characters, six need a new block of 7. Null text empties the string but keeps the memory.
int event_mode_text_set(EventModeText* buffer, const char* text) {
  if (!buffer) return ZARN_EINVAL;
  if (!text) {
    if (buffer->text) buffer->text[0] = 0;
    return 0;
  }
  size_t length = strlen(text);
  if (length > 2147483647u) return ZARN_EOVERFLOW;
  if (!buffer->text || buffer->capacity < length + 1) {
    // The new block comes before the old one is freed, so running out of memory leaves the old
    // text in place.
    char* grown = (char*)malloc(length + 1);
    if (!grown) return ZARN_ENOMEM;
    free(buffer->text);
    buffer->text = grown;
    buffer->capacity = length + 1;
  }
  memcpy(buffer->text, text, length + 1);
  return 0;
}

void event_mode_text_free(EventModeText* buffer) {
  if (!buffer) return;
  free(buffer->text);
  *buffer = EventModeText{};
}

// Final teardown with no look at the lock, so nothing may still be using the mode. The kind
// objects and the record go first because they need mode->services, which the closing reset
// clears.
void event_mode_storage_release(EventMode* mode) {
  if (!mode) return;
  release_kinds(mode);
  if (mode->setup_record) {
    const EventModeServices* s = mode->services ? mode->services : &kDefaultServices;
    s->release(s->context, mode->setup_record);
  }
  free(mode->tables);
  free(mode->text_tables);
  event_mode_text_free(&mode->text);
  *mode = EventMode{};
}

// ---- the record and its kind objects ----

int event_mode_record_get(EventMode* mode, EventRecord** out) {
  if (out) *out = nullptr;
  if (!mode || !out) return ZARN_EINVAL;
  if (mode->lock.setup_running) return ZARN_EBUSY;
  const EventModeServices* s = mode->services ? mode->services : &kDefaultServices;
  // Created on first use and handed out again after that; the mode keeps ownership. Only position
  // and kind are set here, so the other fields rely on the allocator returning zeroed memory, as
  // the default one does.
  if (!mode->setup_record) {
    EventRecord* record = (EventRecord*)s->allocate(s->context, sizeof(EventRecord));
    if (!record) return ZARN_ENOMEM;
    record->position = -1;
    record->kind = 0;
    mode->setup_record = record;
    mode->current = record;
    for (uint32_t i = 0; i < EVENT_KIND_OBJECTS; ++i)
      if (!mode->kinds[i]) mode->kinds[i] = kind_object_make(s, kSlotKinds[i]);
  }
  *out = mode->setup_record;
  return ZARN_OK;
}

// Gives back the record and kind objects but keeps the tables and text, so a later
// event_mode_record_get starts a fresh record. A second call in a row gets ZARN_EINVAL, as there
// is no record left.
int event_mode_release(EventMode* mode) {
  if (!mode || !mode->setup_record) return ZARN_EINVAL;
  if (mode->lock.owner || mode->lock.busy || mode->lock.setup_running) return ZARN_EBUSY;
  const EventModeServices* s = mode->services ? mode->services : &kDefaultServices;
  release_kinds(mode);
  s->release(s->context, mode->setup_record);
  mode->setup_record = nullptr;
  mode->current = nullptr;
  return ZARN_OK;
}

// Null for a null mode, for kind 3, for kinds above 9 and for an object that could not be
// allocated.
EventKindObject* event_mode_kind_object(const EventMode* mode, uint32_t kind) {
  int slot = kind_slot(kind);
  return mode && slot >= 0 ? mode->kinds[slot] : nullptr;
}

// ---- accessors ----

namespace {

const EventRecord* current_of(const EventMode* mode) {
  if (!mode || mode->lock.setup_running) return nullptr;
  return mode->current;
}

}  // namespace

int event_mode_kind_get(EventMode* mode, int32_t* out) {
  if (out) *out = -1;
  if (!mode || !out) return ZARN_EINVAL;
  const EventRecord* r = current_of(mode);
  if (!r || r->kind > 9) return ZARN_ENODATA;
  *out = (int32_t)r->kind;
  return ZARN_OK;
}

int event_mode_ridden_last_get(EventMode* mode, int32_t* out) {
  if (out) *out = 0;
  if (!mode || !out) return ZARN_EINVAL;
  const EventRecord* r = current_of(mode);
  if (!r) return ZARN_ENODATA;
  *out = r->last - r->generated;
  return ZARN_OK;
}

int event_mode_player_values_get(EventMode* mode, uint32_t index, int32_t* out_character, int32_t* out_option) {
  if (out_character) *out_character = -1;
  if (out_option) *out_option = -1;
  if (!mode || !out_character || !out_option) return ZARN_EINVAL;
  if (index >= STANDINGS_MAX) return ZARN_ERANGE;
  const EventRecord* r = current_of(mode);
  if (!r) return ZARN_ENODATA;
  *out_character = r->character[index];
  *out_option = r->option[index];
  return ZARN_OK;
}

// Every output is required. Mind the order: out_flag2 comes before out_flag1, and since both are
// byte pointers a swap compiles silently. They map to display_flags[1] and display_flags[0].
int event_mode_event_get(EventMode* mode, int32_t* out_round, int32_t* out_goal, uint8_t* out_flag2,
                         uint32_t* out_time_limit, uint8_t* out_flag1) {
  if (out_round) *out_round = 0;
  if (out_goal) *out_goal = 0;
  if (out_flag2) *out_flag2 = 0;
  if (out_time_limit) *out_time_limit = 0;
  if (out_flag1) *out_flag1 = 0;
  if (!mode || !out_round || !out_goal || !out_flag2 || !out_time_limit || !out_flag1) return ZARN_EINVAL;
  const EventRecord* r = current_of(mode);
  if (!r) return ZARN_ENODATA;
  *out_round = r->round;
  *out_goal = r->goal;
  *out_flag1 = r->display_flags[0];
  *out_flag2 = r->display_flags[1];
  *out_time_limit = r->time_limit;
  return ZARN_OK;
}

int event_mode_event_ids_get(EventMode* mode, int32_t* out_last, int32_t* out_stage) {
  if (out_last) *out_last = 0;
  if (out_stage) *out_stage = 0;
  if (!mode || !out_last || !out_stage) return ZARN_EINVAL;
  const EventRecord* r = current_of(mode);
  if (!r) return ZARN_ENODATA;
  *out_last = r->last;
  *out_stage = r->stage;
  return ZARN_OK;
}

int event_mode_event_value_get(EventMode* mode, int32_t* out_stage) {
  int32_t last = 0;
  return event_mode_event_ids_get(mode, &last, out_stage);
}

int event_mode_flags_get(EventMode* mode, uint8_t* out_flag5, uint8_t* out_results_ready) {
  if (out_flag5) *out_flag5 = 0;
  if (out_results_ready) *out_results_ready = 0;
  if (!mode || !out_flag5 || !out_results_ready) return ZARN_EINVAL;
  const EventRecord* r = current_of(mode);
  if (!r) return ZARN_ENODATA;
  *out_flag5 = r->display_flags[4];
  *out_results_ready = r->results_ready;
  return ZARN_OK;
}

int event_mode_stage_get(EventMode* mode, int32_t* out_stage, int32_t* out_saved_stage) {
  if (out_stage) *out_stage = 0;
  if (out_saved_stage) *out_saved_stage = 0;
  if (!mode || !out_stage || !out_saved_stage) return ZARN_EINVAL;
  const EventRecord* r = current_of(mode);
  if (!r) return ZARN_ENODATA;
  *out_stage = r->stage;
  *out_saved_stage = r->saved_stage;
  return ZARN_OK;
}

int event_mode_stage_restore(EventMode* mode) {
  if (!mode) return ZARN_EINVAL;
  if (mode->lock.owner) return ZARN_EBUSY;
  if (!current_of(mode)) return ZARN_ENODATA;
  mode->current->stage = mode->current->saved_stage;
  return ZARN_OK;
}

// index is the competitor and column the round counted from 0. Only kind 0 keeps such scores:
// other kinds answer 0 with ZARN_OK, provided their object exists.
int event_mode_standing_get(EventMode* mode, uint32_t index, uint32_t column, int32_t* out) {
  if (out) *out = 0;
  if (!mode || !out) return ZARN_EINVAL;
  if (index >= STANDINGS_MAX || column > 2) return ZARN_ERANGE;
  const EventRecord* r = current_of(mode);
  if (!r) return ZARN_ENODATA;
  EventKindObject* object = event_mode_kind_object(mode, r->kind);
  if (!object) return ZARN_ENODATA;
  if (r->kind != 0) return ZARN_OK;
  if (!mode->standings_valid) return ZARN_ENODATA;
  if ((int32_t)column + 1 > r->round) return ZARN_OK;  // that round has not started
  *out = ((EventRoundsObject*)object)->scores[column][index];
  return ZARN_OK;
}

// ---- tables ----

int32_t event_mode_reserved_character(const EventMode* mode, int32_t player_character) {
  // A null mode or a course outside the table counts as class 0. The second number steps in when
  // the player has taken the first: class 2 gives 8, or 6 to a player who is 8.
  uint32_t cls = mode && mode->course_index < EVENT_COURSES ? mode->events.course_class[mode->course_index] : 0;
  if (cls == 2) return player_character == 8 ? 6 : 8;
  if (cls == 1) return player_character == 7 ? 4 : 7;
  return cls == 0 && player_character == 3 ? 5 : 3;
}

int event_mode_goal_lookup(const EventMode* mode, uint32_t round, int32_t* out) {
  if (out) *out = -1;
  if (!mode || !out) return ZARN_EINVAL;
  int32_t event = mode->event_number;
  if (event >= (int32_t)EVENT_FIRST_NUMBERED && event <= (int32_t)EVENT_LAST_NUMBERED) {
    if (round > 3) return ZARN_ERANGE;
    *out = mode->events.challenge[(uint32_t)(event - (int32_t)EVENT_FIRST_NUMBERED) * 3 + round][0];
    return ZARN_OK;
  }
  // Rounds 0 and 1 both look up level 1. The course's own rows are searched in full before those
  // of the fallback course, and the first match wins. No match is not an error: the result is
  // ZARN_OK with -1.
  uint32_t level = round < 1 ? 1 : round;
  const int64_t courses[2] = {mode->course_index, mode->events.fallback_course};
  for (int64_t course : courses) {
    for (const EventGoalRow& row : mode->events.goal_rows) {
      for (int k = 0; k < 2; ++k) {
        if (row.course[k] == course && row.level[k] == level) {
          *out = row.value[k];
          return ZARN_OK;
        }
      }
    }
  }
  return ZARN_OK;
}

// ---- the goal timer ----

namespace {

int challenge_split(EventMode* mode, RaceSession* session, uint32_t kind, EventChallengeObject* challenge) {
  if (mode->course_index < 17 || mode->course_index > 21) return ZARN_OK;
  int32_t event = mode->event_number;
  if (event < (int32_t)EVENT_FIRST_NUMBERED || event > (int32_t)EVENT_LAST_NUMBERED) return ZARN_ERANGE;
  // Each event has 30 values and each level 10 of them: 2 attempts, the second event and level 1
  // give 2 + 30 + 10 + 4 = 46. A negative level is refused below before the index is used.
  uint32_t index = challenge->attempts + (uint32_t)(event - (int32_t)EVENT_FIRST_NUMBERED) * 30 +
                   (uint32_t)challenge->level * 10 + 4;
  if (challenge->level < 0 || index >= EVENT_SPLIT_VALUES) {
    zarn_log("goal split refused: index=%u", index);
    return ZARN_ENOTSUP;
  }
  // Counted before the tests that follow, so the next goal uses the next value even when this one
  // shows nothing.
  challenge->attempts++;
  int32_t split = mode->events.split[index];
  Rider* rider = session ? session->humans[0] : nullptr;
  if (!split || !rider) return ZARN_OK;
  const EventModeServices* s = mode->services ? mode->services : event_mode_services_default();
  int32_t value = 0;
  if (kind == 4) {
    // Positive means slower than the split here; in the score branch it means ahead of it: 5200
    // points against a split of 50 gives 200.
    value = (int32_t)(session->race_clock / EVENT_TICKS_PER_SECOND) - split;
  } else {
    EventRiderResult result{};
    int rc = s->rider_result(s->context, rider, &result);
    if (rc) return rc;
    value = result.score - 100 * split;
  }
  return s->hud_message_show(s->context, rider, kind == 4 ? 42 : 43, value, 5.0f);
}

}  // namespace

int event_mode_checkpoint_test(EventMode* mode, RaceSession* session, int32_t, int32_t argument, int32_t* hit) {
  if (hit) *hit = 0;
  if (!mode || !session || !hit || !mode->current) return ZARN_EINVAL;
  // Widened to 64 bits so a large or negative argument cannot wrap. A limit below 0 never hits,
  // and a clock exactly on the limit does.
  const int64_t limit = (int64_t)mode->current->time_limit + (int64_t)argument * EVENT_TICKS_PER_SECOND;
  *hit = limit >= 0 && (int64_t)session->race_clock <= limit ? 1 : 0;
  return ZARN_OK;
}

// What a goal does depends on the kind: kind 0 in round 1 and kind 9 may extend the time limit,
// kinds 4 and 7 may show a split, and the rest just answer 1.
int event_mode_goal_time_add(EventMode* mode, RaceSession* session, uint32_t player, int32_t seconds, int32_t* out) {
  if (out) *out = 0;
  if (!mode || !session || !out) return ZARN_EINVAL;
  EventRecord* r = mode->current;
  if (!r) return ZARN_ENODATA;
  EventKindObject* object = event_mode_kind_object(mode, r->kind);
  if (!object) return ZARN_ENOTSUP;
  uint32_t ticks = (uint32_t)seconds * EVENT_TICKS_PER_SECOND;
  switch (r->kind) {
    case 0:
      if (r->round == 1) {
        // Extended first, then tested, so the added time can bring a clock that had passed the old
        // limit back within it.
        r->time_limit += ticks;
        *out = r->time_limit >= session->race_clock;
      } else {
        *out = 1;
      }
      return ZARN_OK;
    case 4:
    case 7:
      *out = 1;
      return challenge_split(mode, session, r->kind, (EventChallengeObject*)object);
    case 9: {
      if (player > 1) return ZARN_ERANGE;
      EventVersusScoreObject* versus = (EventVersusScoreObject*)object;
      if (versus->counts[player] < INT16_MAX) versus->counts[player]++;
      // Time is added only if the player now leads, position is 1 and the clock has not passed the
      // limit. From 1 to 1, player 0's next goal makes it 2 to 1 and can add time; a goal that
      // only draws level is counted but leaves *out at 0.
      if (versus->counts[player] > versus->counts[1 - player] && r->position == 1 &&
          session->race_clock <= r->time_limit) {
        r->time_limit += ticks;
        *out = 1;
      }
      return ZARN_OK;
    }
    default:
      *out = 1;
      return ZARN_OK;
  }
}
