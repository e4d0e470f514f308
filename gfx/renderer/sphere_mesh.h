// The unit sphere mesh of the renderer's set-up, kept in the render settings: 8 bands of 8
// quads of 4 vertices (x, y, z, u, v), built once under the renderer's mutex and freed
// when the renderer closes. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"

enum : uint32_t { SPHERE_VERTICES = 256, SPHERE_VERTEX_FLOATS = 5, SPHERE_BYTES = 5120 };

// 1, at once when the mesh exists; 0 with the sticky error latched when the array, the
// lock or the unlock fails.
int sphere_mesh_build(DrawContext* context);
void sphere_mesh_free(RenderSettings::SphereMesh* mesh);
