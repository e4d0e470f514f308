// The parameter stack game code starts a sound from: push a frame (a copy of the head's
// defaults and the pushed values below), change what differs, start the sound, pop. Four
// frames deep, so a sound started from inside another one's start can push its own.
#pragma once

#include <stdint.h>

#include "audio/engine/voice/sound_instance.h"

enum : int32_t {
  SOUND_PARAMS_FRAMES = 4,
  SOUND_PARAMS_REFERENCE_VOLUME = 127,
};

struct SoundAttachment;  // a game object's attachment: 16 bytes of data and a counted callback object

// Who a started sound belongs to: kind 1 an owner object (a rider), kind 2 a value (the
// speaker of a speech line).
enum : int32_t {
  SOUND_OWNER_OBJECT = 1,
  SOUND_OWNER_SPEAKER = 2,
};

struct SoundParamsOwner {
  int32_t kind;
  void* owner;
  int32_t value;
};

struct SoundAttenuation {
  int32_t words[4];  // pushed as 100, 0, 90, 50
};

struct SoundSlot;

// Called once per slot per monitor pass: the error in the low 32 bits, a done flag in the
// high 32 bits (not done: called again on the next pass).
typedef uint64_t (*SoundFrameFn)(void* user, SoundSlot* slot, float seconds);

struct SoundFrameCallback {
  SoundFrameFn callback;
  void* user;
};

struct SoundParams {
  SoundPlayParams head;
  SoundPlayParams frames[SOUND_PARAMS_FRAMES];
  int32_t busy;   // pushes are refused while set
  int32_t depth;  // index of the top frame, -1 when empty
  // Per frame (SOUND_PARAMS_FRAMES entries each, null until set up).
  uint8_t* attachment_inline;
  SoundAttachment** attachment;
  int32_t* volume;
  float** volume_scale;
  SoundParamsOwner* owner;
  int32_t* listener_index;
  float* audible_distance;  // 0: no limit
  float* rolloff_distance;  // 0: 30 is used
  uint8_t* flat;
  int32_t* reference_volume;
  uint8_t* auto_close;
  uint8_t* listener_option;
  int32_t* listener_value;
  SoundAttenuation* attenuation;
  SoundFrameCallback* frame_callback;
  int32_t* blocked;  // a set flag makes starts fail with 129
};

// 22 when missing or set up already; 12 when an array cannot be made (nothing kept). The
// stack is left empty with the play defaults in the head.
int sound_params_init(SoundParams* params);
// 22 without arrays or with four frames pushed; 16 while busy.
int sound_params_push(SoundParams* params);
// 22 when empty.
int sound_params_pop(SoundParams* params);
// The top frame's volume times factor: 127 for 127 or more (or not a number), 0 below 0,
// else truncated; the frame's play volume takes it too. 22 without arrays or a frame.
int sound_params_scale_volume(SoundParams* params, float factor);
void sound_params_free(SoundParams* params);
