// The world holder the trigger test hands its module: apart from the natives' script test
// doubles, whose module record shares a name with the world's.
#include "tests/script/natives/avalanche_trigger_holder.h"

#include "game/world/world_holder.h"

WorldHolder* trigger_holder_make(RenderSettings* settings) {
  WorldHolder* h = new WorldHolder();
  h->render_settings = settings;
  return h;
}

void trigger_holder_free(WorldHolder* holder) { delete holder; }
