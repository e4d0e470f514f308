// The gameplay loader's neighbour table: its unbuilt entries and the dispatch from a
// check, call or word number to its entry.
#include "game/course/gameplay_loader.h"

#include "host/common/status.h"

namespace {

using CheckEntry = int (*GameplayLoadOps::*)(void*, GameplayLoader*, GameplayCheck);
using CallEntry = int (*GameplayLoadOps::*)(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult*);
using WordEntry = uintptr_t (*GameplayLoadOps::*)(void*, GameplayLoader*, GameplayWord);

// The check number is the index, so the rows must stand in the order of the GameplayCheck values.
// All rows have the same type: two swapped rows still compile and send a check to the wrong entry.
const CheckEntry kChecks[GAMEPLAY_CHECK_COUNT] = {
    &GameplayLoadOps::check_begin_links,
    &GameplayLoadOps::check_attach,
    &GameplayLoadOps::check_starting,
    &GameplayLoadOps::check_phase2,
    &GameplayLoadOps::check_ready_words,
    &GameplayLoadOps::check_job_running,
    &GameplayLoadOps::check_detach,
    &GameplayLoadOps::check_activation_handover,
    &GameplayLoadOps::check_activation_call,
    &GameplayLoadOps::check_retire_call,
    &GameplayLoadOps::check_retire_merge,
    &GameplayLoadOps::check_retire_idle,
};
// Indexed by GameplayCall under the same rule of order. A row left out at the end compiles too,
// but leaves a null member pointer there, which neither the fill nor the dispatch tests for. A new
// call therefore needs its number, its member and its row together.
const CallEntry kCalls[GC_COUNT] = {
    &GameplayLoadOps::effect_buckets_open,
    &GameplayLoadOps::effect_buckets_attach,
    &GameplayLoadOps::menu_skin_open,
    &GameplayLoadOps::presentation_open,
    &GameplayLoadOps::presentation_load_step,
    &GameplayLoadOps::act_front_end_unload,
    &GameplayLoadOps::act_session_screen_close,
    &GameplayLoadOps::act_loading_text_load,
    &GameplayLoadOps::act_host_hold_clear,
    &GameplayLoadOps::act_render_hold_clear,
    &GameplayLoadOps::act_texture_marks_commit,
    &GameplayLoadOps::act_silence_loops,
    &GameplayLoadOps::act_leaf_retire,
    &GameplayLoadOps::act_leaf_clear,
    &GameplayLoadOps::act_sound_start,
    &GameplayLoadOps::act_go_live,
    &GameplayLoadOps::act_sound_start_cancel,
    &GameplayLoadOps::surface_set_close,
    &GameplayLoadOps::sky_close,
    &GameplayLoadOps::fog_destroy,
    &GameplayLoadOps::lens_destroy,
    &GameplayLoadOps::player_world_close,
    &GameplayLoadOps::course_setting_close,
    &GameplayLoadOps::camera_triggers_close,
    &GameplayLoadOps::streaming_cancel,
    &GameplayLoadOps::world_close,
    &GameplayLoadOps::paths_detach_session,
    &GameplayLoadOps::paths_destroy,
    &GameplayLoadOps::emitter_set_destroy,
    &GameplayLoadOps::leaf_take_emitters,
    &GameplayLoadOps::archive_unmount,
    &GameplayLoadOps::sound_return_world,
    &GameplayLoadOps::sound_stop_requests,
    &GameplayLoadOps::sound_stop_speech,
    &GameplayLoadOps::sound_stop_timers,
    &GameplayLoadOps::sound_stop_course,
    &GameplayLoadOps::section_finish,
    &GameplayLoadOps::player_frame_release,
    &GameplayLoadOps::presentation_retire_prepare,
    &GameplayLoadOps::prerace_start_finish,
    &GameplayLoadOps::prerace_finish,
    &GameplayLoadOps::paths_close_mark,
    &GameplayLoadOps::menu_skin_sys_close,
    &GameplayLoadOps::crowd2d_release_actors,
    &GameplayLoadOps::crowd3d_destroy,
    &GameplayLoadOps::effect_groups_destroy,
    &GameplayLoadOps::slot_job_clear,
    &GameplayLoadOps::prefix_retire,
    &GameplayLoadOps::presentation_retire_step,
    &GameplayLoadOps::effect_buckets_quiesce,
    &GameplayLoadOps::prefix_buckets_close,
    &GameplayLoadOps::course_script_close,
    &GameplayLoadOps::crowd2d_close,
    &GameplayLoadOps::crowd3d_close,
    &GameplayLoadOps::effect_groups_close,
    &GameplayLoadOps::replay_control_retire,
    &GameplayLoadOps::handle_table_close,
    &GameplayLoadOps::course_cameras_close,
    &GameplayLoadOps::menu_skin_close,
    &GameplayLoadOps::view_set_close,
    &GameplayLoadOps::race_session_close,
    &GameplayLoadOps::replay_manager_close,
    &GameplayLoadOps::stream_blit_destroy,
    &GameplayLoadOps::actor_list_close,
    &GameplayLoadOps::loading_text_close,
    &GameplayLoadOps::debug_font_close,
    &GameplayLoadOps::player_world_free,
    &GameplayLoadOps::menu_skin_destroy,
    &GameplayLoadOps::texture_slots_release,
    &GameplayLoadOps::lights_unload,
    &GameplayLoadOps::context_detach,
    &GameplayLoadOps::host_unbind,
    &GameplayLoadOps::archive_cell_free,
};
// Indexed by GameplayWord. The order here is that of the numbers and says nothing about when a
// word is read.
const WordEntry kWords[GW_COUNT] = {
    &GameplayLoadOps::word_script_open,
    &GameplayLoadOps::word_buckets,
    &GameplayLoadOps::word_presentation_state,
    &GameplayLoadOps::word_replay_load,
    &GameplayLoadOps::word_pending_state,
    &GameplayLoadOps::word_sound_system,
    &GameplayLoadOps::word_section_in_flight,
    &GameplayLoadOps::word_presentation,
    &GameplayLoadOps::word_session,
    &GameplayLoadOps::word_prerace_start,
    &GameplayLoadOps::word_prerace_live,
    &GameplayLoadOps::word_path_binding,
    &GameplayLoadOps::word_menu_skin,
    &GameplayLoadOps::word_crowds_updating,
    &GameplayLoadOps::word_crowd_actors_bound,
    &GameplayLoadOps::word_slot_job,
    &GameplayLoadOps::word_prefix_open,
    &GameplayLoadOps::word_buckets_merge_b1,
    &GameplayLoadOps::word_textures_committed,
    &GameplayLoadOps::word_cameras_bound,
    &GameplayLoadOps::word_paths_session,
    &GameplayLoadOps::word_lens_present,
    &GameplayLoadOps::word_emitter_set,
    &GameplayLoadOps::word_emitter_records,
    &GameplayLoadOps::word_emitter_audio_borrows,
    &GameplayLoadOps::word_leaf_takes,
    &GameplayLoadOps::word_player_frame,
    &GameplayLoadOps::word_worker,
    &GameplayLoadOps::word_archive_mounted,
};

int unbuilt_check(void*, GameplayLoader*, GameplayCheck) { return ZARN_ENOTSUP; }
// Leaves out untouched, so a refused call can never be taken for a finished one.
int unbuilt_call(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
// A word has no way to return an error; 0 stands for absent, which is also how the landed words
// report a missing record.
uintptr_t unbuilt_word(void*, GameplayLoader*, GameplayWord) { return 0; }
int unbuilt_sources(void*, GameplayLoader*, GameplayStepSources*) { return ZARN_ENOTSUP; }
int unbuilt_busy(void*, GameplayLoader*, uint32_t*) { return ZARN_ENOTSUP; }
// This is an answer and not a refusal: with no riders built, none holds a borrow. Code 129 here
// would read as a yes.
int unbuilt_holds(void*, GameplayLoader*, uint32_t) { return 0; }
int unbuilt_rider(void*, GameplayLoader*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }

// The table is cleared first, so its context is null, and then filled by kind. The four entries
// set by hand have signatures of their own and are not in the three lists, so the fill cannot
// reach them.
GameplayLoadOps make_unbuilt() {
  GameplayLoadOps o{};
  gameplay_load_ops_fill_all(&o, unbuilt_check, unbuilt_call, unbuilt_word);
  o.step_sources = unbuilt_sources;
  o.session_busy = unbuilt_busy;
  o.rider_holds_borrow = unbuilt_holds;
  o.rider_retire = unbuilt_rider;
  return o;
}
// Has to stay below the three lists in this file, since building it walks through them.
const GameplayLoadOps kUnbuilt = make_unbuilt();
// Null means that nothing is installed, and gameplay_load_ops then falls back to the landed table.
const GameplayLoadOps* g_ops = nullptr;  // the landed table

}  // namespace

// Sets every member that has a row in the lists and nothing else: the context and the four entries
// with their own signatures stay as they were. A table can be filled this way first and have
// single entries replaced afterwards, which is how the landed one comes about.
void gameplay_load_ops_fill_all(GameplayLoadOps* o, int (*check)(void*, GameplayLoader*, GameplayCheck),
                                int (*call)(void*, GameplayLoader*, GameplayCall, uint32_t, StepResult*),
                                uintptr_t (*word)(void*, GameplayLoader*, GameplayWord)) {
  for (CheckEntry e : kChecks) o->*e = check;
  for (CallEntry e : kCalls) o->*e = call;
  for (WordEntry e : kWords) o->*e = word;
}

// The number is used twice, to pick the member and as an argument. GAMEPLAY_CHECK_ATTACH, for
// example, picks check_attach, and gameplay_check_entry then uses the same number to choose its
// case. A number at or past the count answers 22 without touching the table.
int gameplay_load_check(const GameplayLoadOps* o, GameplayLoader* l, GameplayCheck which) {
  return which < GAMEPLAY_CHECK_COUNT ? (o->*kChecks[which])(o->context, l, which) : ZARN_EINVAL;
}

// For a number out of range, out is not written, so the caller must go by the return code.
int gameplay_load_call(const GameplayLoadOps* o, GameplayLoader* l, GameplayCall which, uint32_t arg,
                       StepResult* out) {
  return which < GC_COUNT ? (o->*kCalls[which])(o->context, l, which, arg, out) : ZARN_EINVAL;
}

// An unknown number reads 0, just like an absent record; the caller cannot tell the two apart.
uintptr_t gameplay_load_word(const GameplayLoadOps* o, GameplayLoader* l, GameplayWord which) {
  return which < GW_COUNT ? (o->*kWords[which])(o->context, l, which) : 0;
}

const GameplayLoadOps* gameplay_load_ops_unbuilt(void) { return &kUnbuilt; }
// Keeps the pointer and not a copy, so the table must live as long as it is installed. The result
// is the table in effect before, which is the landed one if none was installed, so handing it back
// later restores the earlier behaviour. Installing null also returns to the landed table.
const GameplayLoadOps* gameplay_load_ops_install(const GameplayLoadOps* table) {
  const GameplayLoadOps* old = gameplay_load_ops();
  g_ops = table;
  return old;
}
// Looked up anew on each call, so an installed table takes effect from the next lookup. A caller
// that keeps the returned pointer goes on using the old one.
const GameplayLoadOps* gameplay_load_ops(void) { return g_ops != nullptr ? g_ops : gameplay_load_ops_landed(); }
