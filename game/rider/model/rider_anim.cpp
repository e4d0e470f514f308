/*
 * Plays animations on a rider and captures the reference pose that later look and foot placement
 * is measured against. The play calls share one path: a weighted pick stores a clip in the handle,
 * then the handle's player starts it under the group's directory record. Duration uses the same
 * pick but starts nothing. A handle has to be created before it can play and released before it
 * can be created again. The capture runs once per pose: it measures the model as it stands, then
 * resets the player, starts an idle and measures again.
 */
#include "game/rider/model/rider_anim.h"

#include <string.h>

#include "game/rider/anim/anim_bank.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/record/rider_utils.h"
#include "gfx/model/model_pose.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

namespace {

constexpr int kInvalid = 22, kNoClip = 33, kMissing = 120, kSampleFailed = 5, kNoMemory = 12;
constexpr float kFrameSeconds = 0.033333335f;

AnimPlayer* player_of(const RiderAnimHandle* h) { return (AnimPlayer*)h->player; }

// Draws a clip for the group and stores it in h->clip. On failure the handle keeps its earlier
// clip. The picker's status 2 becomes 33 and its other nonzero statuses become 22.
int pick(RiderAnimHandle* h, const AnimSet* set, GameRandom* random, uint32_t flags, uint32_t group) {
  uint32_t clip = 0;
  const int status = anim_set_pick_weighted(set, group, flags, random, &clip);
  if (status == 2) return kNoClip;
  if (status) return kInvalid;
  h->clip = (int32_t)clip;
  return 0;
}

// Shared body of the play calls. Arguments are checked before the pick, so a 22 from that check
// draws nothing from random. The group must be below ANIM_DIRECTORY_RECORDS because it indexes
// directory->records further down.
int play(RiderAnimHandle* h, AnimDirectory* directory, const AnimSet* set, GameRandom* random, uint32_t flags,
         uint32_t group, const AnimRig* rig, float start) {
  if (!h || !h->player || !h->rider || !directory || !set || !random || !rig || group >= ANIM_DIRECTORY_RECORDS)
    return kInvalid;
  const int status = pick(h, set, random, flags, group);
  if (status) return status;
  AnimPlayer* p = player_of(h);
  uint32_t playing = ANIM_ID_NONE;
  // By now h->clip already names the new clip, so after a 5 it holds the clip that failed to
  // start.
  if (!anim_player_start_locked(directory, p, group, (uint32_t)h->clip, 0, -1.0f, rig, &playing)) return kSampleFailed;
  // The offset is written only when the start reports this group as the one playing; otherwise the
  // head node could belong to another animation and would have its time overwritten.
  if (start != 0.0f && playing == group) {
    // The start queues the newest node at the head of the record's layer.
    const int32_t layer = directory->records[group].layer;
    // The layer comes from data, so it is range checked before it indexes the player's layers.
    // Outside the range the clip still plays, from its beginning.
    AnimNode* node = layer >= 0 && layer < (int32_t)ANIM_LAYERS ? p->layers[layer].head : nullptr;
    if (node) node->instances[0].time = start;
  }
  return 0;
}

}  // namespace

int rider_anim_handle_create(RiderAnimHandle* handle, Rider* rider, AnimModel* model, const AnimRig* rig) {
  // A handle that still holds a player or rider is refused, so a live player's pointer is not
  // overwritten.
  if (!handle || handle->player || handle->rider || !rider || !model || !rig) return kInvalid;
  AnimPlayer* p = nullptr;
  if (!anim_player_create(&p, model, rig)) return kNoMemory;
  // The handle is written only once the player exists, so a 12 leaves it as it was and the create
  // can be tried again.
  handle->player = p;
  handle->rider = rider;
  return 0;
}

void rider_anim_handle_release(RiderAnimHandle* handle) {
  if (!handle) return;
  AnimPlayer* p = player_of(handle);
  // The destroy call gets the address of a local copy, so the handle's own pointer has to be
  // cleared separately below. A second release then finds no player and does no harm.
  if (p) anim_player_destroy(&p);
  handle->player = nullptr;
  handle->rider = nullptr;
  handle->directory = nullptr;
  handle->set = nullptr;
}

void rider_binding_release(SkeletonBinding* binding) {
  if (!binding) return;
  // The player must go first: the memset wipes the pointer to it, and nothing could free it
  // afterwards. Zeroing also clears the assembled mark and the reference pose, so the binding can
  // be assembled and captured again.
  rider_anim_handle_release(&binding->anim);
  memset(binding, 0, sizeof *binding);
}

int rider_anim_play(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                    uint32_t flags, uint32_t group, const AnimRig* rig) {
  return play(handle, directory, set, random, flags, group, rig, 0.0f);
}

int rider_anim_play_at(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                       uint32_t flags, uint32_t group, const AnimRig* rig, float start) {
  return play(handle, directory, set, random, flags, group, rig, start);
}

int rider_anim_play_idle(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                         uint32_t flags, const AnimRig* rig) {
  // A status returned here comes from the pick or the start. If only the evaluation below fails,
  // the idle has already been started and the handle keeps its clip.
  const int status = play(handle, directory, set, random, flags, RIDER_ANIM_IDLE, rig, 0.0f);
  if (status) return status;
  AnimPlayer* p = player_of(handle);
  const int evaluated = anim_player_evaluate_default(p);
  return evaluated ? anim_player_status(p, evaluated, RIDER_ANIM_IDLE, RIDER_ANIM_IDLE) : 0;
}

// Measures a freshly drawn clip, not the one playing. The draw uses random and replaces
// handle->clip, so a later play call may pick a different clip from the one measured here.
int rider_anim_duration(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                        uint32_t flags, uint32_t group, float* seconds) {
  if (!handle || !set || !random || !seconds) return kInvalid;
  const int status = pick(handle, set, random, flags, group);
  if (status) return status;
  const uint32_t clip = (uint32_t)handle->clip;
  *seconds = 0.0f;
  if (clip == ANIM_CLIP_NONE) return 0;
  if (clip > ANIM_CLIP_MAX || !directory || !directory->slots) return kMissing;
  // The bank and clip pointers are used only between this lock and the unlock below. No path in
  // between returns early, so a lookup that fails still unlocks.
  if (anim_bank_lock(directory->slots)) return kMissing;
  int result = kMissing;
  // The low byte of a location is the bank slot and the rest is the clip's index in that bank:
  // 0x0302 means slot 2, clip 3. Slot 0xFF means no bank holds the clip.
  const uint32_t location = directory->locations[clip];
  const uint32_t slot = location & 0xFFu;
  const AnimBank* bank = slot == 0xFFu ? nullptr : anim_bank_slot(directory->slots, slot);
  const AnimClip* c = bank ? anim_bank_clip(bank, location >> 8) : nullptr;
  // Requiring one frame keeps frames - 1 from going below zero. A length counts the gaps between
  // frames: 31 frames give 30 gaps, about 1 s, and a single frame gives 0 s.
  if (c && c->frames >= 1) {
    *seconds = x87_store_f32(x87_mul_f32(x87_load_f32(x87_u32_to_f32(c->frames - 1)), kFrameSeconds));
    result = 0;
  }
  anim_bank_unlock(directory->slots);
  return result;
}

RiderReferencePose* rider_reference_of(SkeletonBinding* binding) {
  return binding ? reinterpret_cast<RiderReferencePose*>(binding->reference) : nullptr;
}

namespace {

constexpr uint32_t kLookBones[3] = {RIDER_BONE_HEAD, RIDER_BONE_MIDDLE_SPINE, RIDER_BONE_HIPS};

// Composes the model with both of its root poses set to the frame's rig, and the frame point as
// the last argument.
bool compose(ModelInstance* model, const RiderCaptureFrame* f) {
  ModelPose roots[2];
  for (ModelPose& r : roots) {
    memcpy(r.position, f->rig.offset, sizeof r.position);
    memcpy(r.rotation, f->rig.orientation, sizeof r.rotation);
  }
  return model_instance_compose_pose(model, roots, f->frame);
}

// Stores conjugates, so that multiplying a later rotation by one gives the turn away from the
// captured stance.
void look_rotations(float out[3][4], const ModelInstance* model, const SkeletonBinding* b) {
  for (uint32_t i = 0; i < 3; i++) rider_vec_negate3(out[i], model->world[b->bones[kLookBones[i]]].rotation);
}

void foot_in_board(float out[2][4], const Transform* board, const ModelPose* foot, const float origin[4]) {
  Transform local, rel;
  memcpy(local.position, foot->position, sizeof local.position);
  memcpy(local.orientation, foot->rotation, sizeof local.orientation);
  rider_bone_relative(&rel, board, &local, origin);
  memcpy(out[0], rel.position, sizeof rel.position);
  memcpy(out[1], rel.orientation, sizeof rel.orientation);
}

// Does the measuring for rider_reference_capture, which has checked the bone indices used here.
// The feet and rest rotations are taken before the player is touched, because the reset and the
// idle that follow change the pose.
int capture_steps(RiderReferencePose* pose, RiderAnimHandle* h, const SkeletonBinding* b, ModelInstance* model,
                  AnimDirectory* directory, const AnimSet* set, GameRandom* random, uint32_t flags,
                  const RiderCaptureFrame* f) {
  if (!compose(model, f)) return kSampleFailed;
  const ModelPose& child = model->world[b->bones[RIDER_BONE_BOARD_CHILD]];
  Transform child_t, board;
  memcpy(child_t.position, child.position, sizeof child_t.position);
  memcpy(child_t.orientation, child.rotation, sizeof child_t.orientation);
  rider_bone_frame(&board, &child_t, f->frame, f->frame);
  foot_in_board(pose->right_foot, &board, &model->world[b->bones[RIDER_BONE_FOOT_RIGHT]], f->frame);
  foot_in_board(pose->left_foot, &board, &model->world[b->bones[RIDER_BONE_FOOT_LEFT]], f->frame);
  look_rotations(pose->rest, model, b);

  AnimPlayer* p = player_of(h);
  anim_player_reset(p, &f->rig);
  // The player's rig faces the other way: a half turn about up.
  const float half = x87_store_f32(x87_mul_f32(x87_load_f32(-3.14159265f), 0.5f));
  // With half at -pi/2, s is -1 and c about 0, so an up of (0, 1, 0) gives the quaternion (0, -1,
  // 0, 0). Up must have unit length for the result to be a rotation.
  const float s = float_sin(half), c = float_cos(half);
  memcpy(p->rig.offset, f->reference, sizeof p->rig.offset);
  for (int i = 0; i < 3; i++) p->rig.orientation[i] = x87_store_f32(x87_mul_f32_f32(s, f->up[i]));
  p->rig.orientation[3] = c;

  uint32_t clip = 0;
  const int picked = anim_set_pick_weighted(set, RIDER_ANIM_IDLE, flags, random, &clip);
  if (picked) return picked == 2 ? kNoClip : kInvalid;
  h->clip = (int32_t)clip;
  uint32_t playing = ANIM_ID_NONE;
  if (!anim_player_start_locked(directory, p, RIDER_ANIM_IDLE, clip, 0, -1.0f, &p->rig, &playing)) return kSampleFailed;
  const int evaluated = anim_player_evaluate_default(p);
  if (evaluated) return anim_player_status(p, evaluated, RIDER_ANIM_IDLE, RIDER_ANIM_IDLE);
  // look_rotations reads world transforms, so the model is composed again after the idle is
  // evaluated. It uses the frame's rig as before, which keeps the rest and idle rotations
  // comparable.
  if (!compose(model, f)) return kSampleFailed;
  look_rotations(pose->idle, model, b);
  return 0;
}

}  // namespace

int rider_reference_capture(RiderReferencePose* pose, RiderAnimHandle* handle, const SkeletonBinding* binding,
                            ModelInstance* model, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                            uint32_t flags, const RiderCaptureFrame* frame) {
  if (!pose || !handle || !binding || !model || !directory || !set || !random || !frame || pose->captured)
    return kInvalid;
  const AnimPlayer* p = player_of(handle);
  // The player must drive this very model; otherwise the idle would be evaluated on one model and
  // measured on another.
  if (!p || !p->model || p->model->instance != model || !model->world) return kInvalid;
  const uint32_t needed[6] = {RIDER_BONE_BOARD_CHILD, RIDER_BONE_FOOT_RIGHT, RIDER_BONE_FOOT_LEFT,
                              RIDER_BONE_HEAD,        RIDER_BONE_MIDDLE_SPINE, RIDER_BONE_HIPS};
  for (uint32_t b : needed) {
    const int32_t i = binding->bones[b];
    // Catches the -1 that binding stores for a name it did not find, and indices past the end:
    // with 60 nodes, 59 passes and 60 gives 120.
    if (i < 0 || (uint32_t)i >= model->node_count) return kMissing;
  }
  // Marked before the work starts, so a failed capture is not repeated: the next call returns 22
  // and error keeps the first cause. The checks above return without marking, so those calls can
  // be made again.
  pose->captured = 1;
  const int status = capture_steps(pose, handle, binding, model, directory, set, random, flags, frame);
  if (status) pose->error = status;
  return status;
}
