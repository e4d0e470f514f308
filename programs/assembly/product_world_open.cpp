// The course load's world open (its state 14) in the product: the loader's holder (the one
// the game module's world record holds) becomes the context's world holder, the holder opens
// over the sound service's render settings (its stream step binds the course world's stream
// reader and section buffer), and the course world's stream reads are paced by the game
// module's steps. Until the sound service lends its render settings the open answers 129
// and changes nothing.
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/game_module.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/frame/stream_binding.h"

namespace {

// The asset-load mode the holder passes on as the stream binding's priority; the product
// keeps no language cell yet, so it is the default.
const int32_t kAssetLoadMode = 0;

int world_open(void*, CourseLoader* l) {
  if (!l || !l->link.context || !l->world_holder || !l->region_record) return ZARN_EINVAL;
  GameplayContext* g = l->link.context;
  GameModule* m = g->module;
  if (!m || !m->links) return ZARN_EINVAL;
  const CourseWorldServiceOps* service = course_world_service();
  RenderSettings* settings = service->sound_system_settings(service->context, l->sound);
  if (!settings) return ZARN_ENOTSUP;
  WorldHolder* h = (WorldHolder*)l->world_holder;
  if (g->course_slots.world && g->course_slots.world != h) return ZARN_EBUSY;
  g->course_slots.world = h;
  int rc = world_holder_open(h, settings, m->links->services.file_service, kAssetLoadMode, l->identity_a, l->identity_b,
                             (RegionTable*)l->region_record);
  if (rc) return rc;
  return course_sound_world_pacing_bind(&h->stream.world, m);
}

}  // namespace

void product_world_open_fill(CourseOps* ops) {
  if (ops) ops->world_open = world_open;
}
