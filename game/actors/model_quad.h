// The flat four-corner quad of a model part, as the waving meshes, sway strips, ribbons
// and the crowd build their strips from it. Engine thread only.
#pragma once

#include <stdint.h>

struct WorldObject;

// Corners 0..3 in the order of the part's first four indices.
struct ModelQuad {
  float positions[4][3];  // model space
  float uvs[4][2];
  float colours[4][4];    // A, R, G, B: the colour word's bytes from the top down, / 128
};
static_assert(sizeof(ModelQuad) == 144, "a model quad is 144 bytes");

// Reads the quad of part p of the object's model through the mesh neighbours. 22 without
// object, output or model; 34 for a part beyond the model's part counts or an index
// beyond the vertex or colour stream; 120 for a part without a usable first primitive
// (an index array with more than 3 indices and vertices), a model without data or a
// stream that cannot be opened. *out is written only on success.
int model_quad_extract(const WorldObject* object, int32_t part, ModelQuad* out);
