// Visual effects hung on a part of an actor's object: an emitter streaming particles from
// the part, or a rotating sprite glow drawn at it. The nodes sit in the particle list of
// the actor's attachments; the owner kinds emit every step and draw every frame.
#pragma once

#include <stdint.h>

#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"

enum : uint32_t {
  PARTICLE_EFFECT = 1,
  PARTICLE_EMITTER = 2,
  PARTICLE_SPRITE = 3,
  PARTICLE_SPRITE_MAX = 43,
  PARTICLE_EMITTER_TEXTURE = 7,
  EMITTER_DEFINITION_SIZE = 216,
  EMITTER_RECORD_SIZE = 84,
  EMITTER_STATE_RECORD_SIZE = 232,
  SPRITE_RECORD_SIZE = 52,
};

// Live particle attachments: every node counts in all, sprites in sprites too.
struct ParticleCounters {
  uint32_t all;
  uint32_t effects;
  uint32_t sprites;
};

struct EmitterDescription {
  uint8_t definition[EMITTER_DEFINITION_SIZE];
  int32_t part;
  float position[3];
  float direction[3];
};

struct SpriteDescription {
  uint32_t handle;  // skipped
  uint32_t sprite;
  int32_t part;
  uint32_t colour[4];
  float size;
  int32_t rotation_speed;  // degrees per step
};

struct EmitterAttachment {
  EmitterDescription description;
  void* emitter;
  void* effects;
  float world_position[4];
  float world_direction[4];
  float local_position[4];   // w 1
  float local_direction[4];  // w 0
  uint32_t stop;
  uint32_t finished;
};

struct ParticleAttachment {
  ParticleAttachment* next;
  GameModule* module;
  ParticleCounters* counters;
  uint32_t kind;
  EmitterAttachment* payload;  // kind 2
  WorldObject* object;
  int32_t part;  // kind 2
  uint32_t sprite;
  int32_t sprite_part;
  int32_t rotation_speed;
  uint32_t colour[4];
  float size;
  float angle;  // degrees
};

int emitter_attach(ActorAttachments** slot, GameModule* module, ParticleCounters* counters, void* effects,
                   WorldObject* object, const EmitterDescription* description);
int sprite_attach(ActorAttachments** slot, GameModule* module, ParticleCounters* counters, WorldObject* object,
                  const SpriteDescription* description);
int emitter_step(ParticleAttachment* node);
void emitter_stop(ParticleAttachment* node);
// Frees the node (either kind) and lowers the live counters.
void particle_release(ParticleAttachment* node);
int emitter_draw(ParticleAttachment* node, void* draw_context);
int sprite_step(ParticleAttachment* node);
int sprite_draw(ParticleAttachment* node, void* draw_context);

int particle_save(const ParticleAttachment* node, const ActorSpawnContext* context, void* stream);
// Rebuilds a node of the kind at the head of the attachments' list.
int particle_restore(ActorAttachments** slot, ActorSpawnContext* context, ParticleCounters* counters, void* effects,
                     Actor* actor, uint32_t kind, void* stream);
