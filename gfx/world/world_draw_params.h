// The parameters the scene draw hands the world draw each frame, gathered from the
// renderer, the render settings, the world holder and the avalanche control. Each source
// is a small record its owner fills; this only checks they are there and usable and
// copies them out. Renderer thread.
#pragma once

#include <stdint.h>

// The draw context's and render-state settings' part.
struct WorldDrawRendererPart {
  uint64_t state;  // the current render-state word
  uint32_t world_draw_count;
  uint32_t frame;
};

// The render settings' part.
struct WorldDrawSettingsPart {
  uint32_t world_draw_word;
  const void* world_draw_record;
  const void* terrain_record;  // the record inside the terrain data
  float world_vector[4];
};

// The world holder's part.
struct WorldDrawHolderPart {
  uint32_t bound;
  uint32_t closing;
  const void* region;  // the bound region record, null without region data
  const void* sound[3];  // the course sound slot's three parts
  const void* light_caches;
};

// The avalanche control's level and the game module's avalanche system; both zero when
// the course has none.
struct WorldDrawAvalanchePart {
  float level;
  const void* system;
};

struct WorldDrawInputs {
  uint32_t context_open;
  uint32_t renderer_thread;
  const WorldDrawHolderPart* holder;
  const WorldDrawSettingsPart* settings;
  const WorldDrawRendererPart* renderer;  // null without a draw context
  const WorldDrawAvalanchePart* avalanche;  // may be null
};

struct WorldDrawParams {
  uint64_t state;
  uint32_t world_draw_word;
  const void* world_draw_record;
  uint32_t zero;
  uint32_t world_draw_count;
  const void* terrain_record;
  float world_vector[4];
  float avalanche_level;
  const void* avalanche;
  const void* sound[3];
  const void* light_caches;
  const void* region;
  uint32_t frame;
};

// 22 for a closed context or a missing holder, settings, draw context or record; 1 off the
// renderer thread; 16 unless the holder is bound, has its region and is not closing. The
// record is written only on success.
int world_draw_params_get(const WorldDrawInputs* in, WorldDrawParams* out);
