// The small attachments of an actor: the push zone that speeds up or slows down riders
// touching its object, the UV scroll of its model, and the texture animation of its
// animated texture slots. Created by script commands, stepped once per simulation step,
// saved and restored with replays. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"

struct GameRandom;

enum : uint32_t {
  IMPULSE_RECORD_SIZE = 53,
  UV_SCROLL_RECORD_SIZE = 80,
  TEXTURE_RECORD_SIZE = 28,
  TEXTURE_SLOT_MAX = 8,
};

struct ImpulseZone {
  GameModule* module;
  const WorldConstants* constants;
  WorldObject* object;  // borrowed
  void* session;
  uint32_t identity;  // the object's, as the riders' touched lists name it
  float direction[3];
  uint32_t reserved;
  float target;  // cm/s
  float gain;
  int32_t mode;
  int32_t duration;  // steps
  int32_t countdown;
  uint8_t active;
  int32_t error;  // latched
};

struct ImpulseSpec {
  uint32_t mode;  // low 16 bits
  float duration;  // s
  float gain;
  float target;  // m/s
  float direction[3];
};

struct UvScroll {
  GameModule* module;
  const WorldConstants* constants;
  uint32_t mode;
  float timer;
  float active_time;
  float pause_time;
  float angle;
  float angle_step;
  float axis[3];
  uint32_t reserved;
  float u, v, u_rate, v_rate;
  uint32_t active;
};

struct UvScrollSpec {
  uint32_t mode;
  float u, v, u_rate, v_rate;
  float active_time, pause_time;
  float rotation_speed;  // radians per second
  float axis[3];
};

struct TextureFrameRecord {
  int16_t texture;
  int16_t unused;  // -1
  uint32_t value;
};

struct TextureAnimation {
  WorldObject* object;  // borrowed
  GameModule* module;
  GameRandom* random;
  uint32_t mode;
  uint32_t reverse;
  int32_t frame;
  float phase;
  float rate;  // frames per step
  float base_rate;
  int32_t frame_count;
  TextureFrameRecord current[TEXTURE_SLOT_MAX];
  const TextureSlotDescriptor* slots[TEXTURE_SLOT_MAX];
  uint64_t slot_count;
};

struct TextureAnimationSpec {
  uint32_t mode;
  int32_t start_frame;
  uint32_t reverse;
  float frames_per_second;
};

int impulse_create(ImpulseZone** slot, const ActorSpawnContext* context, WorldObject* object,
                   const ImpulseSpec* spec);
// *alive 0 when the zone has finished.
int impulse_step(ImpulseZone* zone, int* alive);
void impulse_release(ImpulseZone** slot);

int uv_scroll_create(UvScroll** slot, const ActorSpawnContext* context, const UvScrollSpec* spec);
int uv_scroll_step(UvScroll* scroll);
int uv_scroll_command(UvScroll* scroll, uint32_t command, float value);
int uv_scroll_matrix_get(const UvScroll* scroll, float out[16]);

int texture_animation_create(TextureAnimation** slot, WorldObject* object, GameModule* module, GameRandom* random,
                             const TextureAnimationSpec* spec);
int texture_animation_step(TextureAnimation* animation);
int texture_animation_command(TextureAnimation* animation, uint32_t command, float value);
void texture_animation_release(TextureAnimation** slot);
// The current-texture records and the frame count; the check says whether records of that
// address belong to this animation's object model.
int texture_animation_slot_get(const TextureAnimation* animation, const TextureFrameRecord** records,
                               int32_t* frame_count);
bool texture_animation_slot_check(const TextureAnimation* animation, const WorldModel* model,
                                  const TextureFrameRecord* records, uint64_t count);

int attachments_update(ActorAttachments* attachments);
int attachments_command(ActorAttachments* attachments, uint32_t command, float value);
void attachments_release(ActorAttachments* attachments);

// Records, in the order UV scroll, texture animation, impulse.
int uv_scroll_save(const UvScroll* scroll, void* stream);
int uv_scroll_restore(UvScroll** slot, const ActorSpawnContext* context, void* stream);
int texture_animation_save(const TextureAnimation* animation, const ActorSpawnContext* context, void* stream);
int texture_animation_restore(TextureAnimation** slot, const ActorSpawnContext* context, GameRandom* random,
                              void* stream);
int impulse_save(const ImpulseZone* zone, void* stream);
// impulse_byte: the attachment header's impulse byte, which must be 1.
int impulse_restore(ImpulseZone** slot, const ActorSpawnContext* context, uint8_t impulse_byte, void* stream);
