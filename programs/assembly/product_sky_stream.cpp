// The course world's sky textures and its stream binding in the product: the world's
// property registration makes kinds 9 and 10 into sky texture slots and its section release
// gives them back (pools 9 and 10), and the streamer's first step binds the stream reader
// and section buffer. The other kinds and pools keep the entries installed before.
#include <stdlib.h>

#include "game/world/course_world.h"
#include "game/world/section_release.h"
#include "game/world/world_holder.h"
#include "game/world/world_registration.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/frame/sky_textures.h"
#include "scene/frame/stream_binding.h"

namespace {

bool sky_kind(uint32_t kind) { return kind == SKY_TEXTURE_KIND || kind == SKY_TEXTURE_KIND_OFFSET; }

WorldPropertyOps g_before_properties;

int property_create(void* c, CourseWorld* world, uint32_t kind, uint32_t slot, const uint8_t* payload, uint64_t size,
                    uint32_t parameter, void** object, uint32_t* flag_only) {
  if (!sky_kind(kind))
    return g_before_properties.create(g_before_properties.context, world, kind, slot, payload, size, parameter,
                                      object, flag_only);
  (void)c;
  if (object) *object = nullptr;
  if (flag_only) *flag_only = 0;
  if (!world || !object || !flag_only) return ZARN_EINVAL;
  DrawContext* draw = world->owner ? world->owner->bound : nullptr;
  if (!draw) return ZARN_EINVAL;
  SkyTextureRecord* r = (SkyTextureRecord*)calloc(1, sizeof *r);
  if (!r) return ZARN_ENOMEM;
  if (!sky_texture_create(r, draw, kind, slot, (uint16_t)parameter, payload, size)) {
    // A slot the layer left behind goes back with the record.
    sky_texture_release(r);
    free(r);
    return ZARN_EINVAL;
  }
  *object = r;
  return 0;
}

int property_discard(void* c, CourseWorld* world, uint32_t kind, void* object) {
  if (!sky_kind(kind)) return g_before_properties.discard(g_before_properties.context, world, kind, object);
  (void)c;
  if (!object) return ZARN_EINVAL;
  if (!sky_texture_release((SkyTextureRecord*)object)) return ZARN_EBUSY;
  free(object);
  return 0;
}

CourseWorldReleaseOps g_before_release;
CourseWorldReleaseOps g_release_ops;

int release_in_use(void* c, CourseWorld* world, uint32_t pool, uint32_t row, void* object, int32_t* in_use) {
  if (!sky_kind(pool)) return g_before_release.in_use(g_before_release.context, world, pool, row, object, in_use);
  (void)c;
  if (in_use) *in_use = 0;
  if (!object) return ZARN_ENODATA;
  return sky_texture_in_use((const SkyTextureRecord*)object, in_use);
}

int release_dispose(void* c, CourseWorld* world, uint32_t pool, uint32_t row, uint32_t index, void* object,
                    uint32_t flag) {
  if (!sky_kind(pool))
    return g_before_release.dispose(g_before_release.context, world, pool, row, index, object, flag);
  (void)c;
  if (!object) return 0;
  // A slot still read comes back later.
  if (!sky_texture_release((SkyTextureRecord*)object)) return ZARN_EBUSY;
  free(object);
  return 0;
}

CourseStreamerOps g_streamer_ops;

// The world open's mode is the file priority; its two identity records are the block
// counts and the block sizes.
int streamer_init(void*, CourseSoundWorld* world, RenderSettings* settings, FileService* files, int32_t mode,
                  const void* identity_a, const void* identity_b, RegionTable*) {
  return course_sound_world_bind(world, settings, files, mode, (const uint32_t*)identity_a,
                                 (const uint32_t*)identity_b);
}

}  // namespace

void product_sky_stream_fill_properties(WorldPropertyOps* ops) {
  if (!ops) return;
  g_before_properties = *ops;
  ops->create = property_create;
  ops->discard = property_discard;
}

void product_sky_stream_install(void) {
  g_before_release = *course_world_release();
  // A second assembly in one process finds this table still installed.
  if (g_before_release.in_use == release_in_use) g_before_release.in_use = course_world_release_ops_unbuilt()->in_use;
  if (g_before_release.dispose == release_dispose)
    g_before_release.dispose = course_world_release_ops_unbuilt()->dispose;
  g_release_ops = g_before_release;
  g_release_ops.in_use = release_in_use;
  g_release_ops.dispose = release_dispose;
  course_world_release_ops_install(&g_release_ops);
  g_streamer_ops = *course_streamer();
  g_streamer_ops.init = streamer_init;
  course_streamer_ops_install(&g_streamer_ops);
}
