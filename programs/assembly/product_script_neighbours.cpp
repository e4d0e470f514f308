// The product's entries of the script host's sound and sequence tables over the course's
// streaming record, the gameplay context, the event mode and the current game's players:
// the module a sound request runs in, the gameplay's stop word, the course with its music
// byte for the speech course tables, a rider's result word, and the award facts of the
// event's player.
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_results.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_sets.h"
#include "game/world/gameplay_services.h"
#include "game/world/types/world_types.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_sequences.h"
#include "script/host/script_sound_handler.h"

namespace {

// The shared set: its group's module runs the requests of fixed elements.
constexpr uint32_t kSharedSet = 43;

// ---- the script sound handler ---------------------------------------------------------------

// The course's set-to-group table gives the module: the shared set's group for a fixed
// element, else the group of the current course row's own set. A set without data has no
// module (120).
int course_module(void*, GameplayContext* g, int32_t fixed, uint32_t* module) {
  if (!module) return ZARN_EINVAL;
  *module = 0;
  const CourseStreamingRecord* r = g ? static_cast<const CourseStreamingRecord*>(g->streaming) : nullptr;
  if (!r) return ZARN_ENODATA;
  int32_t group = -1;
  if (fixed) {
    group = r->groups.group[kSharedSet];
  } else {
    int32_t course = 0;
    int rc = gameplay_course_id_get(g, &course);
    if (rc) return rc;
    rc = course_event_value_get(&r->groups, (uint32_t)course, &group);
    if (rc) return rc;
  }
  if (group < 0) return ZARN_ENODATA;
  *module = (uint32_t)group;
  return 0;
}

// The stop word is the first closing word: set once the gameplay stop, the frame teardown
// or the return cancel has begun taking the gameplay down.
int stop_word(void*, GameplayContext* g, int32_t* set) {
  if (!set) return ZARN_EINVAL;
  *set = 0;
  if (!g) return ZARN_EINVAL;
  *set = g->closing[0] != 0;
  return 0;
}

// The event's course and that course's music byte, which picks the speech course tables as
// it picks the race intro's course mask; a course past the table reads entry 0 (the
// handler refuses it).
int course_entry(void*, GameplayContext* g, uint32_t* course, int32_t* entry) {
  if (!course || !entry) return ZARN_EINVAL;
  *course = 0;
  *entry = 0;
  const GameModule* m = g ? g->module : nullptr;
  if (!m || !m->event_mode) return ZARN_ENODATA;
  *course = m->event_mode->course_index;
  if (*course < GAME_MODULE_COURSES) *entry = m->course_music[*course];
  return 0;
}

// Rider 0 or 1's result word is its competitor's place in the sorted standings (a
// challenge keeps its medal there); 120 until the standings are sorted.
int event_result_word(void*, GameplayContext* g, uint32_t rider, int32_t* word) {
  if (!word) return ZARN_EINVAL;
  *word = 0;
  if (rider > 1) return ZARN_ERANGE;
  const EventMode* mode = g && g->module ? g->module->event_mode : nullptr;
  if (!mode || !mode->standings_valid) return ZARN_ENODATA;
  *word = mode->standings.rank[rider];
  return 0;
}

// ---- the game flow's sequences --------------------------------------------------------------

// The player's award record: the first result slot held by a local controller, the player
// record in it (its character slot) with that record's flags as the class word, the
// record's character and the profile's count of built career blocks as its layout word.
// A slot or record out of range is left for the sequence to refuse.
int award_facts(void*, GameplayContext* g, ScriptAwardFacts* out) {
  if (!out) return ZARN_EINVAL;
  *out = ScriptAwardFacts{-1, -1, 1, 0, -1, 0};
  const ProfileState* profile = g ? static_cast<const ProfileState*>(g->profile) : nullptr;
  const SessionState* session = g ? static_cast<const SessionState*>(g->session_state) : nullptr;
  if (!profile || !session) return ZARN_ENODATA;
  out->layout = profile->blocks_built;
  int32_t slot = -1;
  int rc = event_result_slot_find(profile, session->players, &slot);
  if (rc) return rc;
  out->result_slot = slot;
  if (slot < 0 || slot >= (int32_t)PROFILE_POSITIONS) return 0;
  const int32_t record = profile->player_order[slot];
  out->character_slot = record;
  if (record < 0 || record >= (int32_t)PROFILE_PLAYERS) return 0;
  const PlayerRecord& p = session->players[record];
  out->slot_empty = p.port == -1;
  out->slot_class_word = p.flags;
  out->character = p.character;
  return 0;
}

}  // namespace

void product_script_neighbours_install(ProductState* p) {
  ScriptSoundNeighbours& s = p->script_sound;
  s.course_module = course_module;
  s.gameplay_stop_word = stop_word;
  s.course_entry = course_entry;
  s.event_result_word = event_result_word;
  script_sound_neighbours_install(&s);
  p->script_sequences.award_facts = award_facts;
  script_sequence_neighbours_install(&p->script_sequences);
}
