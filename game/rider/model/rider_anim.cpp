#include "game/rider/model/rider_anim.h"

#include <string.h>

#include "game/rider/anim/anim_bank.h"
#include "host/float/x87.h"

namespace {

constexpr int kInvalid = 22, kNoClip = 33, kMissing = 120, kSampleFailed = 5, kNoMemory = 12;
constexpr float kFrameSeconds = 0.033333335f;

AnimPlayer* player_of(const RiderAnimHandle* h) { return (AnimPlayer*)h->player; }

int pick(RiderAnimHandle* h, const AnimSet* set, GameRandom* random, uint32_t flags, uint32_t group) {
  uint32_t clip = 0;
  const int status = anim_set_pick_weighted(set, group, flags, random, &clip);
  if (status == 2) return kNoClip;
  if (status) return kInvalid;
  h->clip = (int32_t)clip;
  return 0;
}

int play(RiderAnimHandle* h, AnimDirectory* directory, const AnimSet* set, GameRandom* random, uint32_t flags,
         uint32_t group, const AnimRig* rig, float start) {
  if (!h || !h->player || !h->rider || !directory || !set || !random || !rig || group >= ANIM_DIRECTORY_RECORDS)
    return kInvalid;
  const int status = pick(h, set, random, flags, group);
  if (status) return status;
  AnimPlayer* p = player_of(h);
  uint32_t playing = ANIM_ID_NONE;
  if (!anim_player_start_locked(directory, p, group, (uint32_t)h->clip, 0, -1.0f, rig, &playing)) return kSampleFailed;
  if (start != 0.0f && playing == group) {
    // The start queues the newest node at the head of the record's layer.
    const int32_t layer = directory->records[group].layer;
    AnimNode* node = layer >= 0 && layer < (int32_t)ANIM_LAYERS ? p->layers[layer].head : nullptr;
    if (node) node->instances[0].time = start;
  }
  return 0;
}

}  // namespace

int rider_anim_handle_create(RiderAnimHandle* handle, Rider* rider, AnimModel* model, const AnimRig* rig) {
  if (!handle || handle->player || handle->rider || !rider || !model || !rig) return kInvalid;
  AnimPlayer* p = nullptr;
  if (!anim_player_create(&p, model, rig)) return kNoMemory;
  handle->player = p;
  handle->rider = rider;
  return 0;
}

void rider_anim_handle_release(RiderAnimHandle* handle) {
  if (!handle) return;
  AnimPlayer* p = player_of(handle);
  if (p) anim_player_destroy(&p);
  handle->player = nullptr;
  handle->rider = nullptr;
}

void rider_binding_release(SkeletonBinding* binding) {
  if (!binding) return;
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
  const int status = play(handle, directory, set, random, flags, RIDER_ANIM_IDLE, rig, 0.0f);
  if (status) return status;
  AnimPlayer* p = player_of(handle);
  const int evaluated = anim_player_evaluate_default(p);
  return evaluated ? anim_player_status(p, evaluated, RIDER_ANIM_IDLE, RIDER_ANIM_IDLE) : 0;
}

int rider_anim_duration(RiderAnimHandle* handle, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                        uint32_t flags, uint32_t group, float* seconds) {
  if (!handle || !set || !random || !seconds) return kInvalid;
  const int status = pick(handle, set, random, flags, group);
  if (status) return status;
  const uint32_t clip = (uint32_t)handle->clip;
  *seconds = 0.0f;
  if (clip == ANIM_CLIP_NONE) return 0;
  if (clip > ANIM_CLIP_MAX || !directory || !directory->slots) return kMissing;
  if (anim_bank_lock(directory->slots)) return kMissing;
  int result = kMissing;
  const uint32_t location = directory->locations[clip];
  const uint32_t slot = location & 0xFFu;
  const AnimBank* bank = slot == 0xFFu ? nullptr : anim_bank_slot(directory->slots, slot);
  const AnimClip* c = bank ? anim_bank_clip(bank, location >> 8) : nullptr;
  if (c && c->frames >= 1) {
    *seconds = x87_store_f32(x87_mul_f32(x87_load_f32(x87_u32_to_f32(c->frames - 1)), kFrameSeconds));
    result = 0;
  }
  anim_bank_unlock(directory->slots);
  return result;
}
