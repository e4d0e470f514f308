/*
 * Keeps start parameters as a stack in which depth picks one entry from frames and one from each
 * of sixteen parallel arrays. The array pointers must be null before set-up, since a non-null one
 * is read as an earlier set-up. A push fills the new top entry from the head and fixed values,
 * callers then edit that entry, and a pop only moves the index back.
 */
#include "audio/engine/bank/sound_params.h"

#include <string.h>

#include "audio/engine/voice/sound_memory.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

template <typename T>
bool make(T** array) {
  *array = (T*)sound_memory_zeroed(sizeof(T) * SOUND_PARAMS_FRAMES);
  return *array != nullptr;
}

template <typename T>
void drop(T** array) {
  sound_memory_release(*array);
  *array = nullptr;
}

bool has_arrays(const SoundParams* p) {
  return p->attachment_inline && p->attachment && p->volume && p->volume_scale && p->owner && p->listener_index &&
         p->audible_distance && p->rolloff_distance && p->flat && p->reference_volume && p->auto_close &&
         p->listener_option && p->listener_value && p->attenuation && p->frame_callback && p->blocked;
}

// One array is enough to count as set up here, while has_arrays needs all of them. A half-built
// struct is thus refused both by init and by push.
bool any_array(const SoundParams* p) {
  return p->attachment_inline || p->attachment || p->volume || p->volume_scale || p->owner || p->listener_index ||
         p->audible_distance || p->rolloff_distance || p->flat || p->reference_volume || p->auto_close ||
         p->listener_option || p->listener_value || p->attenuation || p->frame_callback || p->blocked;
}

void drop_arrays(SoundParams* p) {
  drop(&p->attachment_inline);
  drop(&p->attachment);
  drop(&p->volume);
  drop(&p->volume_scale);
  drop(&p->owner);
  drop(&p->listener_index);
  drop(&p->audible_distance);
  drop(&p->rolloff_distance);
  drop(&p->flat);
  drop(&p->reference_volume);
  drop(&p->auto_close);
  drop(&p->listener_option);
  drop(&p->listener_value);
  drop(&p->attenuation);
  drop(&p->frame_callback);
  drop(&p->blocked);
}

}  // namespace

int sound_params_init(SoundParams* p) {
  if (!p || any_array(p)) return ZARN_EINVAL;
  p->busy = 0;
  p->depth = -1;
  bool made = make(&p->attachment_inline) && make(&p->attachment) && make(&p->volume) && make(&p->volume_scale) &&
              make(&p->owner) && make(&p->listener_index) && make(&p->audible_distance) &&
              make(&p->rolloff_distance) && make(&p->flat) && make(&p->reference_volume) && make(&p->auto_close) &&
              make(&p->listener_option) && make(&p->listener_value) && make(&p->attenuation) &&
              make(&p->frame_callback) && make(&p->blocked);
  if (!made) {
    // make leaves null where it failed and the chain stops there, so this pass meets a mix of made
    // arrays and nulls.
    drop_arrays(p);
    return ZARN_ENOMEM;
  }
  // A temporary frame carries the defaults into the head: depth goes from -1 to 0, frame 0 is
  // initialised and copied to the head, and the pop returns depth to -1.
  int rc = sound_params_push(p);
  if (rc != 0) return rc;
  sound_play_params_init(&p->frames[p->depth]);
  p->head = p->frames[p->depth];
  return sound_params_pop(p);
}

int sound_params_push(SoundParams* p) {
  if (!p || !has_arrays(p)) return ZARN_EINVAL;
  if (p->busy) return ZARN_EBUSY;
  if (p->depth >= SOUND_PARAMS_FRAMES - 1) return ZARN_EINVAL;
  int32_t d = ++p->depth;
  p->frames[d] = p->head;
  p->attachment_inline[d] = 0;
  p->attachment[d] = nullptr;
  // The volume lives twice, here as a full integer and in the frame's play params as int8_t.
  // sound_params_scale_volume writes both to keep them equal.
  p->volume[d] = p->frames[d].volume;
  p->volume_scale[d] = nullptr;
  p->owner[d] = {0, nullptr, 0};
  p->listener_index[d] = 0;
  p->audible_distance[d] = 0.0f;
  p->rolloff_distance[d] = 0.0f;
  p->flat[d] = 0;
  p->reference_volume[d] = SOUND_PARAMS_REFERENCE_VOLUME;
  p->auto_close[d] = 1;
  p->listener_option[d] = 0;
  p->listener_value[d] = 0;
  p->attenuation[d] = {{100, 0, 90, 50}};
  p->frame_callback[d] = {nullptr, nullptr};
  p->blocked[d] = 0;
  return ZARN_OK;
}

int sound_params_pop(SoundParams* p) {
  if (!p || p->depth < 0) return ZARN_EINVAL;
  p->depth--;
  return ZARN_OK;
}

int sound_params_scale_volume(SoundParams* p, float factor) {
  if (!p || !has_arrays(p) || p->depth > SOUND_PARAMS_FRAMES - 1 || p->depth < 0) return ZARN_EINVAL;
  int32_t d = p->depth;
  float v = x87_store_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(p->volume[d])), factor));
  int32_t scaled;
  if (x87_compare_f32(v, 127.0f) != X87_LESS) {
    scaled = 127;  // a NaN compares unordered
  } else if (x87_compare_f32(v, 0.0f) == X87_LESS) {
    scaled = 0;
  } else {
    scaled = (int32_t)x87_f32_to_int(v);
  }
  // The truncated result is the base for the next call: 33 scaled by 0.5 gives 16, and by 0.5
  // again gives 8.
  p->volume[d] = scaled;
  p->frames[d].volume = (int8_t)(scaled < 0 ? 0 : scaled > 127 ? 127 : scaled);
  return ZARN_OK;
}

void sound_params_free(SoundParams* p) {
  if (!p) return;
  drop_arrays(p);
  memset(p, 0, sizeof(*p));
  p->depth = -1;
}
