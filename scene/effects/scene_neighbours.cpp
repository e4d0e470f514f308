/*
 * Keeps the one table through which scene code calls game audio, the replays and the UI, and
 * supplies stubs for it until another is installed. The stubs do no more than reset outputs and
 * return a fixed answer, so a caller meets a refusal and not a null function pointer. The pointer
 * in force starts at the stub table and goes back to it on a null install, which is why callers of
 * scene_neighbours() need no null check.
 */
#include "scene/effects/scene_neighbours.h"

#include "host/common/results.h"

namespace {

int sound_unbuilt(void*, void*) { return 129; }
int borrow_unbuilt(void*, void*, int32_t* granted) {
  if (granted) *granted = 0;
  return 129;
}
int level_unbuilt(void*, void*, int32_t* level, uint32_t* sources) {
  if (level) *level = 0;
  if (sources) *sources = 0;
  return 129;
}
// A yes-or-no answer, not a status: 0 means not the owner, so crowd2d_update stops with
// ZARN_EPERM, where 129 would count as yes.
int owner_unbuilt(void*, void*) { return 0; }
int frame_unbuilt(void*, void*, float, uint32_t* state, uint32_t* frame_error) {
  if (state) *state = 0;
  if (frame_error) *frame_error = 0;
  return 129;
}
int cancel_unbuilt(void*, void*, StepResult* out) {
  if (out) step_result_clear(out);
  return 129;
}
int abort_unbuilt(void*, void*, uint32_t, StepResult* out) {
  if (out) step_result_clear(out);
  return 129;
}
int replay_word_unbuilt(void*, const GameplayContext*, uint32_t* out) {
  if (out) *out = 0;
  return 129;
}
int replay_pad_unbuilt(void*, const GameplayContext*, int32_t* out) {
  if (out) *out = -1;
  return 129;
}

int attach_unbuilt(void*, void*, void*, uint32_t, uint32_t* owned, StepResult* out) {
  if (owned) *owned = 0;
  if (out) step_result_clear(out);
  return 129;
}
int create_unbuilt(void*, void** player) {
  if (player) *player = nullptr;
  return 129;
}
int open_unbuilt(void*, void*, const char*, void*) { return 129; }
int player_unbuilt(void*, void*) { return 129; }
int paused_unbuilt(void*, void*, uint32_t) { return 129; }
int draw_unbuilt(void*, void*, void*) { return 129; }
int close_unbuilt(void*, void**, StepResult* out) {
  if (out) step_result_clear(out);
  return 129;
}

int transform_unbuilt(void*, const float*, const float*, const float*, float*) { return 129; }
int apply_unbuilt(void*, void*, void*, float, float, float, const float*) { return 129; }

// Entries go by position, so they must follow the field order of SceneSoundOps; cancel_unbuilt,
// for one, serves both frame_cancel and movie_release.
const SceneSoundOps kSound = {nullptr,       borrow_unbuilt, sound_unbuilt,  level_unbuilt, owner_unbuilt,
                               frame_unbuilt, sound_unbuilt, cancel_unbuilt, abort_unbuilt, sound_unbuilt,
                               attach_unbuilt, cancel_unbuilt};
const SceneReplayOps kReplay = {nullptr, replay_word_unbuilt, replay_word_unbuilt, replay_pad_unbuilt};
const SceneUiOps kUi = {nullptr,        create_unbuilt, open_unbuilt, player_unbuilt, player_unbuilt,
                        player_unbuilt, paused_unbuilt, draw_unbuilt, close_unbuilt,
                        transform_unbuilt, apply_unbuilt};
const SceneNeighbours kUnbuilt = {&kSound, &kReplay, &kUi};
const SceneNeighbours* g_current = &kUnbuilt;

}  // namespace

const SceneNeighbours* scene_neighbours_unbuilt(void) { return &kUnbuilt; }

// Keeps the pointer without copying the table, so the table must outlive its use; the returned one
// can be installed again later.
const SceneNeighbours* scene_neighbours_install(const SceneNeighbours* ops) {
  const SceneNeighbours* before = g_current;
  g_current = ops != nullptr ? ops : &kUnbuilt;
  return before;
}

const SceneNeighbours* scene_neighbours(void) { return g_current; }
