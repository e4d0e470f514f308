// The fog pass: the course's fog objects handed to the renderer with the default sprite
// state rewritten for fog and the "mist" effect texture. It keeps one tail count on the
// world holder while it exists. The renderer is reached through a table whose unbuilt
// entries answer 129.
#pragma once

#include <stdint.h>

struct WorldHolder;

enum : uint32_t { FOG_PASS_OBJECTS = 128 };

struct FogPassOps {
  void* context;
  // 1 on the renderer's owner thread.
  int (*on_renderer)(void* context);
  // Runs fn there (directly when already there).
  int (*run_on_renderer)(void* context, int (*fn)(void* arg), void* arg);
  // The links the pass needs: render settings, draw context, render-state settings and
  // the effect texture table; 120 when one is missing.
  int (*links_ready)(void* context);
  // The default sprite state (word and 32-bit companion) and the selector of "mist".
  int (*sprite_state)(void* context, uint64_t* state, uint32_t* companion);
  int (*effect_texture)(void* context, const char* name, uint16_t* selector);
  // 1 when the object has model data and a consistent model link.
  int (*object_drawable)(void* context, const void* object);
  int (*fog_draw)(void* context, const void* const* objects, uint32_t count, uint64_t state, uint32_t companion,
                  uint16_t texture);
  // The draw context's sticky error, 0 when none.
  int (*sticky_error)(void* context);
};
const FogPassOps* fog_pass_ops_unbuilt(void);

struct FogPass {
  WorldHolder* holder;
  uint64_t state;
  uint32_t companion;
  uint16_t mist;
  uint32_t drawing;
};

struct GameplayFog {
  FogPass* pass;
  WorldHolder* holder;  // the context's holder
  uint32_t open;        // the context is open
  const FogPassOps* ops;  // null: the unbuilt entries
};

int fog_pass_create(GameplayFog* fog);
int fog_pass_draw(GameplayFog* fog, const void* const* objects, uint32_t count);
int fog_pass_state(GameplayFog* fog);
// Gives back the tail count and frees the pass; 0 without one, 16 while it draws.
int fog_pass_destroy(GameplayFog* fog);
