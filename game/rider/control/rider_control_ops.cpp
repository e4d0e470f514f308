/*
 * Holds the current table of rider control hooks and a fallback table in which every listed hook
 * is a stub. Stubs that return a status give ZARN_ENOTSUP and touch none of their arguments, so
 * rider code can call through the table before a real backend exists. The current table is one
 * file-wide pointer, which starts at the fallback. Installing a table swaps that pointer and hands
 * back the previous one, and the getter returns whatever is current at that moment. Tables are
 * held by address and not copied, so an installed table must stay alive until another replaces it.
 */
#include "game/rider/control/rider_control.h"

#include "host/common/status.h"

namespace {

// The pattern for the stubs below: parameters are unnamed because none is read, and output
// pointers are never written. A caller must check the status before using an output, which
// otherwise keeps whatever it held before the call.
int layer_clip_unbuilt(void*, void*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int layer_queued_unbuilt(void*, void*, uint32_t, int*) { return ZARN_ENOTSUP; }
int layer_clear_unbuilt(void*, void*, uint32_t, float) { return ZARN_ENOTSUP; }
// Stubs are chosen by signature, not by meaning, so this one fills both anim_head_weight_set and
// anim_head_speed_set. Changing the type of one such hook means giving it a stub of its own.
int head_value_unbuilt(void*, void*, uint32_t, float) { return ZARN_ENOTSUP; }
int clip_kind_unbuilt(void*, void*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int layer_kind_unbuilt(void*, void*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int play_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t) { return ZARN_ENOTSUP; }
int scope_pose_unbuilt(void*, RiderControl*, const RiderControlContext*, float) { return ZARN_ENOTSUP; }
// The most widely shared stub: it fits any hook that takes just the rider and the control context,
// from pose_start_gate through grind_enter to feedback_flush. Giving it behaviour for one hook
// would change all of them.
int step_unbuilt(void*, RiderControl*, const RiderControlContext*) { return ZARN_ENOTSUP; }
int exit_value_unbuilt(void*, RiderControl*, float) { return ZARN_ENOTSUP; }
int rider_unbuilt(void*, RiderControl*) { return ZARN_ENOTSUP; }
// With a void return there is no status to report, so spheres_list_free and nearby_release do
// nothing and the caller isn't told. That pairs with spheres_list_create, whose stub creates
// nothing that would need freeing.
void rider_void_unbuilt(void*, RiderControl*) {}
// No neutral value is supplied. If a caller sets a float to 1.0f and passes it to size_scale_get,
// it gets ZARN_ENOTSUP and the float is still 1.0f; an uninitialised float would stay
// uninitialised.
int value_unbuilt(void*, RiderControl*, const RiderControlContext*, float*) { return ZARN_ENOTSUP; }
int level_unbuilt(void*, RiderControl*, const RiderControlContext*, float, int32_t*) { return ZARN_ENOTSUP; }
int sound_unbuilt(void*, RiderControl*, void*) { return ZARN_ENOTSUP; }
int cue_start_unbuilt(void*, RiderControl*, int) { return ZARN_ENOTSUP; }
int script_unbuilt(void*, void*) { return ZARN_ENOTSUP; }
int commit_unbuilt(void*, void*, int32_t) { return ZARN_ENOTSUP; }
int uber_unbuilt(void*, void*, int32_t, int32_t, float*) { return ZARN_ENOTSUP; }
int impact_unbuilt(void*, void*, int32_t, float*) { return ZARN_ENOTSUP; }
int trick_value_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t, const float*, float*) {
  return ZARN_ENOTSUP;
}
int trick_float_unbuilt(void*, RiderControl*, float, float*) { return ZARN_ENOTSUP; }
// Both outputs are left alone together, so there is no partial result in which one is filled and
// the other isn't.
int counts_unbuilt(void*, void*, uint32_t*, float*) { return ZARN_ENOTSUP; }
int score_unbuilt(void*, void*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int section_unbuilt(void*, void*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int mode_unbuilt(void*, void*, int32_t*) { return ZARN_ENOTSUP; }
int note_unbuilt(void*, RiderControl*, const void*) { return ZARN_ENOTSUP; }

int land_unbuilt(void*, RiderControl*, float) { return ZARN_ENOTSUP; }
int layer_word_unbuilt(void*, void*, uint64_t) { return ZARN_ENOTSUP; }
int side_points_unbuilt(void*, void*, int32_t, float*) { return ZARN_ENOTSUP; }
int flag_unbuilt(void*, RiderControl*, int) { return ZARN_ENOTSUP; }
int effect_unbuilt(void*, RiderControl*, uint32_t) { return ZARN_ENOTSUP; }
int grind_start_unbuilt(void*, RiderControl*, int32_t) { return ZARN_ENOTSUP; }
int random_unbuilt(void*, void*, uint32_t*) { return ZARN_ENOTSUP; }
// ZARN_ENOTSUP here means that no decision was made. The RiderResetGate isn't filled in, so its
// contents can't be read as either outcome.
int gate_unbuilt(void*, RiderControl*, const RiderControlContext*, RiderResetGate*) { return ZARN_ENOTSUP; }
int wait_unbuilt(void*, RiderControl*, int*) { return ZARN_ENOTSUP; }
int request_unbuilt(void*, void*, StepResult*) { return ZARN_ENOTSUP; }
int rider_step_unbuilt(void*, RiderControl*, StepResult*) { return ZARN_ENOTSUP; }
int player_reset_unbuilt(void*, void*, const void*) { return ZARN_ENOTSUP; }
int kind_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t*, int32_t*) { return ZARN_ENOTSUP; }
int script_count_unbuilt(void*, void*, float, int*, uint32_t*) { return ZARN_ENOTSUP; }
int hud_best_unbuilt(void*, void*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int hud_show_unbuilt(void*, RiderControl*, int32_t, float, int32_t) { return ZARN_ENOTSUP; }
int factor_unbuilt(void*, void*, float*) { return ZARN_ENOTSUP; }
int total_unbuilt(void*, void*, int32_t) { return ZARN_ENOTSUP; }
int stop_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int cue_unbuilt(void*, RiderControl*, int32_t, float) { return ZARN_ENOTSUP; }
int kind_sound_unbuilt(void*, RiderControl*, int32_t) { return ZARN_ENOTSUP; }
int flag_out_unbuilt(void*, void*, int*) { return ZARN_ENOTSUP; }
// The answer travels through the int pointer and the return value carries only the status.
// ZARN_ENOTSUP must therefore not be taken as busy or as idle.
int busy_unbuilt(void*, GameplayContext*, int*) { return ZARN_ENOTSUP; }
int award_unbuilt(void*, RiderControl*, const RiderControlContext*, void*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int goal_unbuilt(void*, RiderControl*, const RiderControlContext*, uint32_t, uint32_t, RiderGoalData*) {
  return ZARN_ENOTSUP;
}
int unlock_award_unbuilt(void*, RiderControl*, const RiderControlContext*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int unlock_position_unbuilt(void*, RiderControl*, const RiderControlContext*, uint32_t) { return ZARN_ENOTSUP; }
int pass_unbuilt(void*, RiderControl*, const RiderControlContext*, int*) { return ZARN_ENOTSUP; }

// Designated initializers must follow the order in which RiderControlOps declares its members, so
// a new hook goes at the matching place here. A hook left out gets no stub: it would be a null
// pointer unless the struct supplies a default, and calling it would crash instead of returning
// ZARN_ENOTSUP. The context can be null because no stub reads it.
const RiderControlOps kUnbuilt = {
    .context = nullptr,
    .anim_layer_clip = layer_clip_unbuilt,
    .anim_layer_queued = layer_queued_unbuilt,
    .anim_layer_clear = layer_clear_unbuilt,
    .anim_head_weight_set = head_value_unbuilt,
    .anim_head_speed_set = head_value_unbuilt,
    .anim_clip_kind = clip_kind_unbuilt,
    .anim_layer_kind = layer_kind_unbuilt,
    .anim_play = play_unbuilt,
    .scope_set_pose = scope_pose_unbuilt,
    .pose_start_gate = step_unbuilt,
    .mode4_body_exit = exit_value_unbuilt,
    .mode4_body_enter = step_unbuilt,
    .handplant_body_exit = step_unbuilt,
    .handplant_body_enter = step_unbuilt,
    .grind_enter = step_unbuilt,
    .grind_exit = step_unbuilt,
    .handplant_control_enter = step_unbuilt,
    .spheres_list_create = rider_unbuilt,
    .spheres_list_free = rider_void_unbuilt,
    .parts_close = rider_unbuilt,
    .stat1_value = value_unbuilt,
    .speed_attribute = value_unbuilt,
    .boost_attribute = value_unbuilt,
    .level_reached = level_unbuilt,
    .sound_wipeout_start = sound_unbuilt,
    .sound_wipeout_end = sound_unbuilt,
    .charge_cue_start = cue_start_unbuilt,
    .charge_cue_end = rider_unbuilt,
    .empty_boost_cue = rider_unbuilt,
    .boost_gain_accent = sound_unbuilt,
    .sound_land = land_unbuilt,
    .script_post_wipeout = script_unbuilt,
    .script_post_launch = script_unbuilt,
    .trick_commit = commit_unbuilt,
    .trick_uber_grind_begin = uber_unbuilt,
    .trick_impact = impact_unbuilt,
    .trick_value = trick_value_unbuilt,
    .trick_goal_value = trick_float_unbuilt,
    .trick_land = trick_float_unbuilt,
    .trick_counts = counts_unbuilt,
    .replay_score_event = score_unbuilt,
    .replay_hold_set = step_unbuilt,
    .game_data_has_section = section_unbuilt,
    .game_mode_get = mode_unbuilt,
    .effects_step = step_unbuilt,
    .effect_impact_note = note_unbuilt,
    .stop_fade = step_unbuilt,
    .rumble_pulse = land_unbuilt,
    .anim_layer_word_set = layer_word_unbuilt,
    .scope_apply_pose = scope_pose_unbuilt,
    .trick_press_begin = side_points_unbuilt,
    .trick_pivot = side_points_unbuilt,
    .sound_press_creak = sound_unbuilt,
    .sound_board_update = sound_unbuilt,
    .sound_attack = flag_unbuilt,
    .effect_request = effect_unbuilt,
    .ai_jump_taken = rider_unbuilt,
    .object_grind_start = grind_start_unbuilt,
    .random_value = random_unbuilt,
    .visual_parts_reset = step_unbuilt,
    .camera_restart = step_unbuilt,
    .script_post_restart = script_unbuilt,
    .rider_pass_check = pass_unbuilt,
    .reset_gate = gate_unbuilt,
    .retire_wait = wait_unbuilt,
    .sound_request_finish = request_unbuilt,
    .scope_release = rider_unbuilt,
    .scope_unbind_step = rider_step_unbuilt,
    .anim_player_reset = player_reset_unbuilt,
    .size_scale_get = value_unbuilt,
    .start_kind_get = kind_unbuilt,
    .pose_reset = rider_unbuilt,
    .contact_reset = rider_unbuilt,
    .contact_clear = rider_unbuilt,
    .nearby_sync = step_unbuilt,
    .nearby_release = rider_void_unbuilt,
    .camera_shot_reset = step_unbuilt,
    .camera_fade_step = step_unbuilt,
    .trick_script_count = script_count_unbuilt,
    .hud_best_set = hud_best_unbuilt,
    .hud_message_show = hud_show_unbuilt,
    .trick_points_factor = factor_unbuilt,
    .trick_total_add = total_unbuilt,
    .race_stop = stop_unbuilt,
    .sound_rider_event = cue_unbuilt,
    .sound_event = kind_sound_unbuilt,
    .game_mode_second_flag = flag_out_unbuilt,
    .gameplay_busy = busy_unbuilt,
    .career_award = award_unbuilt,
    .feedback_commit_all = step_unbuilt,
    .feedback_flush = step_unbuilt,
    .result_record = rider_unbuilt,
    .goal_data = goal_unbuilt,
    .career_unlock_award = unlock_award_unbuilt,
    .career_unlock_position = unlock_position_unbuilt,
};

// Starts at the fallback through constant initialization, so it is already valid for code that
// runs during static construction. It is a plain pointer with no locking, so installs must not
// overlap with reads from other threads.
const RiderControlOps* g_ops = &kUnbuilt;

}  // namespace

// Lets a partial backend copy the fallback and replace just the hooks it implements. This matters
// because installing swaps whole tables and doesn't merge them slot by slot.
const RiderControlOps* rider_control_ops_unbuilt(void) { return &kUnbuilt; }

// Returns the table that was current before the call, so a caller can install its own for a while
// and later pass the result back to restore it. The first install returns the fallback table, not
// null.
const RiderControlOps* rider_control_ops_install(const RiderControlOps* ops) {
  const RiderControlOps* old = g_ops;
  // Null selects the fallback, which keeps g_ops non-null for every caller. Only the table pointer
  // is checked; null hooks inside a supplied table stay null.
  g_ops = ops ? ops : &kUnbuilt;
  return old;
}

// The result is a snapshot. A caller that keeps it across an install goes on using the earlier
// table, so fetch it again after a swap.
const RiderControlOps* rider_control_ops(void) { return g_ops; }
