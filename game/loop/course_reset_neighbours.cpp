// The course reset's stand-in neighbours: every entry answers 129 until the course script,
// the world database, the cameras, the scene and the sound system exist.
#include <string.h>

#include "game/loop/course_reset.h"
#include "host/common/status.h"

namespace {

// The words are zeroed even though the call fails, so a caller's uninitialised record ends up with
// every flag reading as not linked, not open and not busy.
int no_world(void*, GameplayContext*, CourseResetWorldWords* out) {
  memset(out, 0, sizeof(*out));
  return ZARN_ENOTSUP;
}
// Clearing *owned tells the caller that no rewind is held. The StepResult is left untouched, so a
// caller has to go by the status and not by the record.
int no_rewind(void*, GameplayContext*, const void*, int32_t* owned, StepResult*) {
  *owned = 0;
  return ZARN_ENOTSUP;
}
int no_owner(void*, GameplayContext*, const void*) { return ZARN_ENOTSUP; }
int no_script(void*, GameplayContext*, uint32_t, const void*, StepResult*) { return ZARN_ENOTSUP; }
int no_owned_step(void*, GameplayContext*, const void*, StepResult*) { return ZARN_ENOTSUP; }
int no_view_reset(void*, GameplayContext*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int no_ctx(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int no_shot(void*, GameplayContext*, uint32_t, uint32_t, int32_t* restored) {
  *restored = 0;
  return ZARN_ENOTSUP;
}
int no_scene(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
// With *held at 0, the slot does not count as still held by the owner, even though the release
// itself was refused.
int no_slot(void*, ScriptHost*, uint32_t, const void*, int32_t* held, StepResult*) {
  *held = 0;
  return ZARN_ENOTSUP;
}
int no_words(void*, AudioServices*, CourseResetSoundWords* out) {
  memset(out, 0, sizeof(*out));
  return ZARN_ENOTSUP;
}
// The record pointer is null on this path, so the status has to be checked before it is
// dereferenced.
int no_record(void*, AudioServices*, RaceSoundQuiesce** out) {
  *out = nullptr;
  return ZARN_ENOTSUP;
}
int no_sound_word(void*, AudioServices*, uint32_t) { return ZARN_ENOTSUP; }
int no_sound(void*, AudioServices*) { return ZARN_ENOTSUP; }
int no_duck(void*, AudioServices*, uint32_t, float, float) { return ZARN_ENOTSUP; }
int no_stop(void*, AudioServices*, uint32_t, float) { return ZARN_ENOTSUP; }
int no_find(void*, AudioServices*, uint32_t, int32_t* found) {
  *found = 0;
  return ZARN_ENOTSUP;
}
int no_push(void*, AudioServices*, uint32_t, int32_t, int32_t) { return ZARN_ENOTSUP; }
// A null session matches no race, and id 0 stands for no loop voice, so the answer names nothing
// to stop.
int no_voices(void*, Rider*, RaceSession** session, uint32_t ids[2]) {
  *session = nullptr;
  ids[0] = ids[1] = 0;
  return ZARN_ENOTSUP;
}
int no_forget(void*, Rider*, uint32_t) { return ZARN_ENOTSUP; }

// Each function pointer is filled, so users of the table can call an entry without a null test. An
// entry added to CourseResetOps needs a line here, in declaration order, or it stays null.
const CourseResetOps kUnbuilt = {
    .context = nullptr,
    .world_words = no_world,
    .replay_rewind = no_rewind,
    .replay_rewind_cancel = no_owner,
    .course_script_step = no_script,
    .course_script_cancel = no_owner,
    .world_db_reset = no_owned_step,
    .world_db_finish = no_owned_step,
    .camera_view_reset = no_view_reset,
    .course_cameras_reset = no_ctx,
    .camera_shot_reset = no_shot,
    .scene_reset = no_scene,
    .sound_world_silence_loops = no_ctx,
    .slot_release = no_slot,
    .sound_words = no_words,
    .sound_quiesce_record = no_record,
    .sound_cue_clear = no_sound_word,
    .sound_loop_stop = no_sound,
    .sound_mix_duck = no_duck,
    .sound_slot_stop_by_id = no_stop,
    .rider_queue_flush = no_sound,
    .sound_queue_find = no_find,
    .sound_queue_push = no_push,
    .sound_queue_cancel = no_sound,
    .rider_loop_voices = no_voices,
    .rider_loop_voice_forget = no_forget,
};

}  // namespace

// The table is static and constant, so the pointer stays valid for the whole run and nobody frees
// it. reset_ops falls back to it when the flow table has no reset entry.
const CourseResetOps* course_reset_ops_unbuilt(void) { return &kUnbuilt; }
