// Pieces of the lit world-object draw that need no draw list: the eight sway matrices of
// swaying objects and the choice among them, the object colour and the tint of a light
// block, and the 15-float vertices a lit part is drawn from, built out of its mesh
// streams. Engine thread only.
#pragma once

#include <stdint.h>

struct MeshVertexStream;

enum : uint32_t {
  SWAY_MATRICES = 8,
  LIGHT_BLOCK_FLOATS = 40,  // ten 4-float entries
  LIT_VERTEX_FLOATS = 15,   // position, normal, second normal, colour, u, v
  LIT_SCRATCH_MIN = 512,    // vertices the scratch buffer grows to at least
  LIT_CLASS_LIT = 0,
  LIT_CLASS_LIT_TRANSLUCENT = 1,
  LIT_CLASS_UNLIT = 2,
  LIT_CLASS_UNLIT_TRANSLUCENT = 3,
  LIT_CLASS_NONE = 4,
};

struct SwayMatrices {
  float amplitude[3];  // A, B, C
  float frequency;     // of the position
  int32_t rate_a;
  float rate_c;
  float rate_b1;
  float rate_b2;
  float offset_a;
  float direction_a;  // degrees
  float direction_b;
  float matrices[SWAY_MATRICES][16];
};

// 1 when all eight matrices were built for time n; 0 (the table as far as it got) when a
// rotation is out of the sine's range or an argument is missing.
int sway_matrices_build(SwayMatrices* table, uint32_t time, const float base[16], const float axis[3]);
// The matrix an object at (x, y) sways with: 1, or 0 for an index outside 0..7 (a negative
// frequency gives negative ones).
int sway_matrix_index(const SwayMatrices* table, float x, float y, uint32_t* out);

// Where an object's colour comes from: an override colour (x, y, z, w), else colour bytes.
struct LitColourSource {
  const float* override_colour;
  const uint8_t* bytes;
};
// (w, x, y, z) of an override; else (1, b0 / 128, b1 / 128, b2 / 128) times factor; else
// the default.
void lit_object_colour(const LitColourSource* source, const float fallback[4], float factor, float out[4]);
// Every entry of the block times (c1, c2, c3, c0).
void light_block_tint(float block[LIGHT_BLOCK_FLOATS], const float colour[4]);

// One part's vertices: indices into its streams from vertex_base (positions, texture
// positions, second normals of the position stream) and from colour_base, or vertex_base
// for the lit classes (normals and colours of the normal stream).
struct LitVertexSource {
  uint32_t lighting_class;
  uint32_t vertex_base;
  int32_t colour_base;  // -1 for lit parts
  const uint16_t* indices;
  uint32_t index_count;
  const MeshVertexStream* positions;
  const MeshVertexStream* normals;
};
// *out receives count vertices of 15 floats: in *scratch (grown to max(2 x capacity, 512)
// vertices, or to the need when larger) or, without a scratch cell, in an array of its own
// that lit_vertices_release frees. 1, or 0 for missing arguments, no indices, a vertex
// beyond a stream or no memory.
int lit_object_build_vertices(float** out, uint32_t* count, float** scratch, uint32_t* capacity,
                              const LitVertexSource* source);
void lit_vertices_release(float* vertices, float* const* scratch);
// The two halves of the build, for a caller that has its own place for the vertices: the
// count (1, or 0 on the refusals above other than memory), then the count's vertices
// written at out.
int lit_vertices_count(const LitVertexSource* source, uint32_t* count);
void lit_vertices_write(float* out, const LitVertexSource* source, uint32_t count);
