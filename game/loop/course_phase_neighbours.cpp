/*
 * Connects the course phase record to the rest of the game through one table of function pointers.
 * Adapters for existing subsystems ignore the table's context, find their service through the
 * gameplay context and pass the call on; the other entries are stubs that mostly report
 * ZARN_ENOTSUP in the form their caller expects. A single file-wide pointer holds the installed
 * table and starts at the default one. Installing swaps that pointer and returns the old one, so a
 * caller can put it back afterwards.
 */
#include "game/loop/course_phase_neighbours.h"

#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// A null at any link of the path gives a null service, which the adapters below hand on to the
// game data call as it is.
GameDataService* data(GameplayContext* g) {
  return g && g->module && g->module->links ? g->module->links->services.game_data : nullptr;
}
// The event mode hangs directly on the module, so unlike the game data it needs no links.
EventMode* mode(GameplayContext* g) { return g && g->module ? g->module->event_mode : nullptr; }

int in_event(void*, GameplayContext* g) {
  // The context must not be null here. One without its own gameplay table uses the unbuilt one.
  const GameplayNeighbours* n = g->neighbours ? g->neighbours : gameplay_neighbours_unbuilt();
  GameplayModuleWords w{};
  // A failed read counts as not being in an event, and close_may_run then lets the close go ahead.
  return n->ops->module_words(n->ops->context, g, &w) == 0 && w.in_event != 0;
}

// Not built yet: the script host, the course script and table, the sound system, the
// replays and the cameras.
int no_host_words(void*, ScriptHost*, CoursePhaseHostWords*) { return ZARN_ENOTSUP; }
int no_borrow_add(void*, ScriptHost*, int32_t) { return ZARN_ENOTSUP; }
// Entries that answer 1 for done report failure as 0 plus a code. The code has to be set:
// script_entry and filters turn a 0 code into ZARN_EIO, which would hide that the subsystem is
// absent.
int no_course_filter(void*, GameplayContext*, ScriptHost*, const char*, int* code) {
  *code = ZARN_ENOTSUP;
  return 0;
}
int no_filter_begin(void*, ScriptHost*, int32_t*, int* code) {
  *code = ZARN_ENOTSUP;
  return 0;
}
int no_filter_load(void*, ScriptHost*, uint32_t, int32_t*, int* code) {
  *code = ZARN_ENOTSUP;
  return 0;
}
int no_player_step(void*, GameplayContext*, ScriptHost*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
// Leaves the operation record alone. While its progress is 0, the caller in the run code reports
// this failure instead of trying again.
int no_special(void*, GameplayContext*, ScriptHost*, ScriptOperationRecord*, uint32_t, uint32_t, int32_t*) {
  return ZARN_ENOTSUP;
}
// The result stays not done, and 129 is not a wait code, so release_answer latches it and the
// teardown moves on.
int no_op_finish(void*, ScriptOperationRecord*, StepResult*) { return ZARN_ENOTSUP; }
int no_command_start(void*, GameplayContext*, ScriptHost*, uint32_t, uint32_t, uint32_t, int32_t*, int32_t*) {
  return ZARN_ENOTSUP;
}
int no_player_status(void*, ScriptHost*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_queue_end(void*, ScriptHost*, uint32_t) { return ZARN_ENOTSUP; }
// Under this stub the close still ends: each of the four slots fails, is latched and is counted as
// finished.
int no_slot_run(void*, ScriptHost*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int no_course_words(void*, GameplayContext*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int no_table_entry(void*, GameplayContext*, uint32_t, char*, uint32_t*) { return ZARN_ENOTSUP; }
// Serves two entries of the same shape, course_entry_store and view_shake_clear.
int no_index(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
int no_script_step(void*, GameplayContext*, const void*, uint32_t, int32_t*, StepResult*) { return ZARN_ENOTSUP; }
// Shared by the entries that take nothing but the gameplay context. Once one of them is built,
// only its line in the table changes.
int no_ctx(void*, GameplayContext*) { return ZARN_ENOTSUP; }
// The game data runs the career link's refresh on its owner.
int score_targets_refresh(void*, GameplayContext* g) {
  // The check comes first because g->module is read in the same call.
  return g ? game_data_refresh_score_targets(data(g), g->module) : (int)ZARN_EINVAL;
}
int no_owner(void*, GameplayContext*, const void*) { return ZARN_ENOTSUP; }
int no_values_store(void*, GameplayContext*, uint32_t, int32_t, int32_t) { return ZARN_ENOTSUP; }
int no_career(void*, GameplayContext*, CoursePhaseCareer*) { return ZARN_ENOTSUP; }
int no_sound(void*, AudioServices*) { return ZARN_ENOTSUP; }
int no_request_start(void*, AudioServices*, int32_t*) { return ZARN_ENOTSUP; }
int no_request_finish(void*, AudioServices*, StepResult*) { return ZARN_ENOTSUP; }
// Here 0 is an answer, not a success code: the music is not active. A mode 0 speech release with
// no start mark then finishes at once.
int no_music(void*, AudioServices*) { return 0; }
int no_speech(void*, AudioServices*, uint32_t*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int no_pause(void*, AudioServices*, uint32_t, int* status) {
  *status = ZARN_ENOTSUP;
  return 0;
}
int no_restart(void*, GameplayContext*, int32_t) { return ZARN_ENOTSUP; }
int no_views(void*, GameplayContext*, uint32_t*) { return ZARN_ENOTSUP; }

// The game data.
int has_section(void*, GameplayContext* g, uint32_t section, int32_t* out) {
  return game_data_has_section(data(g), section, out);
}
int get_state(void*, GameplayContext* g, ProfileState** profile, SessionState** session) {
  return game_data_get_state(data(g), profile, session);
}
int set_context(void*, GameplayContext* g, uint32_t which, int* error) {
  return game_data_set_context(data(g), which, error);
}
int set_event_count(void*, GameplayContext* g, int32_t count, int* error) {
  // The game data also reports this value, but the table's entry has no place for it, so it is
  // dropped.
  int32_t within = 0;
  return game_data_set_event_count(data(g), count, &within, error);
}
int apply_event_setup(void*, GameplayContext* g, int* error) { return game_data_apply_event_setup(data(g), error); }
int store_players(void*, GameplayContext* g, int* error) { return game_data_store_players(data(g), error); }

// The event mode.
int event_begin(void*, GameplayContext* g, uint32_t position, const void* owner, int* is_owner, StepResult* out) {
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  int rc = game_data_get_state(data(g), &profile, &session);
  // Returns before is_owner and out are written, so the caller's cleared values stand and
  // race_setup claims no ownership.
  if (rc != 0) return rc;
  return event_mode_begin(mode(g), position, &g->session, data(g), profile, session->players, owner, is_owner, out);
}
// The owner is the record's own address, the same one that race_setup passed to event_begin.
int event_end(void*, GameplayContext* g, const void* owner, StepResult* out) {
  return event_mode_end(mode(g), owner, out);
}
int event_kind(void*, GameplayContext* g, int32_t* out) { return event_mode_kind_get(mode(g), out); }
int ridden_last(void*, GameplayContext* g, int32_t* out) { return event_mode_ridden_last_get(mode(g), out); }
int player_values(void*, GameplayContext* g, uint32_t index, int32_t* first, int32_t* second) {
  return event_mode_player_values_get(mode(g), index, first, second);
}

// The race session.
int rider_count(void*, GameplayContext* g, int32_t* out) {
  *out = g->session.rider_count;
  return 0;
}
int group_places_clear(void*, GameplayContext* g, uint32_t group) {
  return race_session_group_places_clear(&g->session, group);
}
int group_placed(void*, GameplayContext* g, uint32_t group, int32_t* out) {
  return race_session_group_placed(&g->session, group, out);
}
int group_remove_now(void*, GameplayContext* g, uint32_t group) {
  return race_session_group_remove_now(&g->session, group);
}
int opponents_fill(void*, GameplayContext* g, const void* owner, int32_t* is_owner, StepResult* out) {
  return race_session_opponents_fill(&g->session, g->module, owner, is_owner, out);
}
int event_riders_fill(void*, GameplayContext* g, int32_t wanted, int32_t* done) {
  return race_session_event_riders_fill(&g->session, g->module, wanted, done);
}
int riders_ready(void*, GameplayContext* g, int32_t* out) { return race_session_riders_ready(&g->session, out); }
int rider_load_step(void*, GameplayContext* g) { return race_session_rider_load_step(&g->session); }
int session_reset(void*, GameplayContext* g, uint32_t two_player) {
  // Any non-zero value counts as two players, so 7 is passed on as 1.
  return race_session_reset_self(&g->session, g->module, two_player ? 1u : 0u);
}
int reset_commit(void*, GameplayContext* g, StepResult* out) {
  return race_session_reset_commit_self(&g->session, out);
}
int fill_commit(void*, GameplayContext* g, const void* owner, uint32_t owned, StepResult* out) {
  // commit_session passes the record's fill_result as owned: 1 after opponents_fill named this
  // record the owner. With 0 the owner pointer is not used.
  return owned ? race_session_opponents_fill_commit(&g->session, owner, out)
               : race_session_opponents_fill_commit_self(&g->session, out);
}

// May give null, so speech_release_run, sound_finish_run and sound_request_run test the result
// before using it.
AudioServices* sound_system(void*, GameplayContext* g) {
  return g && g->module && g->module->links ? g->module->links->sound_system : nullptr;
}

// The renderer's owner is the engine thread, on which everything here runs.
int run_on_owner(void*, GameplayContext* g, void (*fn)(void*), void* record, int* status) {
  if (g == nullptr || g->module == nullptr || g->module->links == nullptr ||
      g->module->links->services.draw_context == nullptr) {
    *status = ZARN_EINVAL;
    return 0;
  }
  fn(record);
  return 1;
}

// The entries must stay in the order the struct declares them, as C++ requires of designated
// initializers. One left out would be a null pointer, and the phase code calls entries without
// testing them, so an unbuilt operation still needs a stub here.
const CoursePhaseNeighbours kDefault = {
    .context = nullptr,
    .in_event = in_event,
    .host_words = no_host_words,
    .host_borrow_add = no_borrow_add,
    .course_filter_load = no_course_filter,
    .filter_begin = no_filter_begin,
    .filter_load = no_filter_load,
    .player_step = no_player_step,
    .special_operation = no_special,
    .operation_finish = no_op_finish,
    .player_command_start = no_command_start,
    .player_status = no_player_status,
    .queue_end_commands = no_queue_end,
    .slot_run_self = no_slot_run,
    .course_words = no_course_words,
    .course_table_entry = no_table_entry,
    .course_entry_store = no_index,
    .course_script_step = no_script_step,
    .course_script_begin = no_ctx,
    .course_script_run = no_ctx,
    .course_script_end = no_ctx,
    .course_script_single_player_step = no_owner,
    .sections_refresh_request = no_ctx,
    .has_section = has_section,
    .get_state = get_state,
    .set_context = set_context,
    .set_event_count = set_event_count,
    .apply_event_setup = apply_event_setup,
    .store_players = store_players,
    .store_player_values = no_values_store,
    .career_selected = no_career,
    .score_targets_refresh = score_targets_refresh,
    .event_begin = event_begin,
    .event_end = event_end,
    .event_kind = event_kind,
    .ridden_last = ridden_last,
    .player_values = player_values,
    .goal_time_add = no_ctx,
    .rider_count = rider_count,
    .group_places_clear = group_places_clear,
    .group_placed = group_placed,
    .group_remove_now = group_remove_now,
    .opponents_fill = opponents_fill,
    .event_riders_fill = event_riders_fill,
    .riders_ready = riders_ready,
    .rider_load_step = rider_load_step,
    .session_reset = session_reset,
    .session_counters_start = no_ctx,
    .session_prerace_kind_set = no_ctx,
    .session_started_mark = no_ctx,
    .reset_commit = reset_commit,
    .fill_commit = fill_commit,
    .sound_system = sound_system,
    .first_visit_set = no_sound,
    .sound_request_start = no_request_start,
    .sound_request_finish = no_request_finish,
    .music_401_active = no_music,
    .speech_release = no_speech,
    .music_set_paused = no_pause,
    .replay_restart = no_restart,
    .replay_end_request = no_ctx,
    .replay_control_close = no_ctx,
    .view_count = no_views,
    .view_shake_clear = no_index,
    .run_on_owner = run_on_owner,
};

}  // namespace

const CoursePhaseNeighbours* course_phase_neighbours_default(void) { return &kDefault; }

namespace {
// Holds the address, not a copy, so an installed table must live until another one replaces it.
const CoursePhaseNeighbours* g_installed = &kDefault;
}  // namespace

const CoursePhaseNeighbours* course_phase_neighbours(void) { return g_installed; }

// Installing null goes back to the default table. The returned pointer is never null, since the
// initial value and both choices here are real tables unless a caller's own pointer is bad.
const CoursePhaseNeighbours* course_phase_neighbours_install(const CoursePhaseNeighbours* ops) {
  const CoursePhaseNeighbours* before = g_installed;
  g_installed = ops ? ops : &kDefault;
  return before;
}
