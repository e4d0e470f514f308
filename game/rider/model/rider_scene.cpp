/*
 * Holds the current table of scene drawing operations, which starts as one of stubs that fail with
 * ZARN_ENOTSUP, so callers can call any entry without testing it for null.
 */
#include "game/rider/model/rider_scene.h"

#include "host/common/status.h"

namespace {

int wake_unbuilt(void*, int32_t, float, const float*) { return ZARN_ENOTSUP; }
int place_unbuilt(void*, const float*, const float*) { return ZARN_ENOTSUP; }
int release_unbuilt(void*) { return ZARN_ENOTSUP; }
// The out pointer is not written, so a caller must check the code before using it.
int create_unbuilt(DrawContext*, void**) { return ZARN_ENOTSUP; }
int setup_unbuilt(void*, const void*, DrawContext*) { return ZARN_ENOTSUP; }
int material_unbuilt(const DrawContext*, float*, RenderStateRecord*, RenderStateRecord*) { return ZARN_ENOTSUP; }
int spheres_init_unbuilt(void*, ModelInstance*, float) { return ZARN_ENOTSUP; }
int spheres_bind_unbuilt(void*, ModelInstance*) { return ZARN_ENOTSUP; }

// Filled by position; init and reset share a stub where their signatures match.
const RiderSceneOps kUnbuilt = {
    wake_unbuilt,   wake_unbuilt,    release_unbuilt,      place_unbuilt,       place_unbuilt,
    release_unbuilt, create_unbuilt, setup_unbuilt,        release_unbuilt,     material_unbuilt,
    spheres_init_unbuilt, spheres_bind_unbuilt,
};
const RiderSceneOps* g_ops = &kUnbuilt;

}  // namespace

const RiderSceneOps* rider_scene_ops(void) { return g_ops; }
const RiderSceneOps* rider_scene_ops_unbuilt(void) { return &kUnbuilt; }
// Returning the earlier table lets a caller put it back afterwards. The table is kept by pointer
// and must stay alive while installed.
const RiderSceneOps* rider_scene_ops_install(const RiderSceneOps* ops) {
  const RiderSceneOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
