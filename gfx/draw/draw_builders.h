// Request builders of the command kinds that hand their own vertex data to the batcher:
// the screen quad read back from the frame vertex buffer and the immediate mesh built
// from separate streams. The handlers refresh the state around them and latch the sticky
// error when a builder answers 0. Calling style: 1 done, 0 refused.
#pragma once

#include <stdint.h>

struct DrawContext;
struct DrawPacket;
typedef DrawPacket DrawRequest;

enum : uint32_t {
  SCREEN_QUAD_VERTEX_BYTES = 28,
  IMMEDIATE_MESH_VERTEX_BYTES = 20,
  IMMEDIATE_MESH_MAX_VERTICES = 65536,
};

// A screen-quad vertex: a frame vertex and the first word of the one after it.
struct ScreenQuadVertex {
  uint8_t bytes[SCREEN_QUAD_VERTEX_BYTES];
};

struct MeshBuffer {
  const void* data;
  uint64_t bytes;
};

// A stream of an immediate mesh: bytes [offset, offset + length) of one buffer.
struct MeshStream {
  uint32_t buffer;  // index into the mesh's buffer list
  uint32_t offset;
  uint32_t length;
};

struct ImmediateMeshCommand {
  void (*const* handler)(void* command, DrawContext* context);
  const MeshBuffer* buffers;
  uint32_t buffer_count;
  uint32_t index_count;
  MeshStream indices;  // u16 each
  MeshStream positions;  // 12 bytes per vertex
  MeshStream colours;    // 4 bytes per vertex
  MeshStream texcoords;  // 4 bytes per vertex
  float depth_vector[4];  // set by the handler
  float depth;
};

struct ImmediateMeshVertex {
  float position[3];
  uint32_t colour;
  uint32_t texcoord;
};
static_assert(sizeof(ImmediateMeshVertex) == IMMEDIATE_MESH_VERTEX_BYTES, "the mesh vertex's layout");

// The constants of an immediate mesh: the block, then the two view vectors.
struct ImmediateMeshBlock {
  float matrix[16];
  float depth_vector[4];
  uint32_t state[2];
  uint32_t zero[2];
};
static_assert(sizeof(ImmediateMeshBlock) == 96, "the mesh block's layout");

// A world job's effect record: the job's parameter block as copied by its emitter.
struct WorldJobEffectCommand {
  void (*const* handler)(void* command, DrawContext* context);
  float vectors0[2][4];
  uint32_t count;          // points, 1..32768
  uint32_t random_offset;  // first value of the effect random table
  float vectors1[2][4];
  uint8_t block[64];
};
static_assert(sizeof(WorldJobEffectCommand) == 144, "the effect record's layout");

// The constants of a world job effect: the payload, then the view block.
struct WorldJobEffectPayload {
  float vectors[4][4];
  uint8_t block[64];
  uint32_t random_offset;
};
struct WorldJobEffectBlock {
  float vectors[4][4];
  uint8_t block[64];
  float matrix[16];
  float eye[4];
  float view[2][4];
};
static_assert(sizeof(WorldJobEffectBlock) == 240, "the effect block's layout");

// The dynamic buffer table: 512 slots, each with up to three frame copies of its vertex
// data (24-byte vertices) and an in-use word.
enum : uint32_t {
  DYNAMIC_BUFFER_SLOTS = 512,
  DYNAMIC_MESH_MORPH_MAX = 40,
  DYNAMIC_MESH_CONSTANT_BYTES = 144,
  DYNAMIC_MESH_VERTEX_BYTES = 24,
};

struct DynamicBufferRecord {
  void* data;
  uint64_t bytes;
};

struct DynamicBufferSlot {
  DynamicBufferRecord* copies[3];
  uint32_t in_use;
  uint32_t reserved;
};
static_assert(sizeof(DynamicBufferSlot) == 32, "a slot of the dynamic buffer table");

// Replacement positions of one vertex pair of a morphed mesh.
struct DynamicMeshPair {
  float position[2][3];
};

struct DynamicMeshCommand {
  void (*const* handler)(void* command, DrawContext* context);
  const MeshBuffer* buffers;
  uint32_t buffer_count;
  uint32_t index_count;
  MeshStream indices;  // u16 each
  uint32_t slot;       // dynamic buffer slot, 0..511
  int32_t copy;        // frame copy, or negative: the frame's own when the slot has copies
  MeshStream constants;  // at least 144 bytes
  uint32_t morph_count;  // 0: the slot's vertices as they are; else highest index + 1, at most 40
  const DynamicMeshPair* pairs;  // one per vertex pair of a morphed mesh
};

// The constants of a dynamic mesh: bytes 0..15 and 80..143 of the command's constant
// buffer, then the context's fog word.
struct DynamicMeshBlock {
  float head[4];
  float body[16];
  float fog;
  float zero[3];
};
static_assert(sizeof(DynamicMeshBlock) == 96, "the dynamic mesh block's layout");

int screen_quad_copy(ScreenQuadVertex out[4], const void* buffer, uint64_t buffer_bytes, uint32_t quad_index);
int screen_quad_submit(DrawContext* context, uint32_t quad_index);

int immediate_mesh_vertices(ImmediateMeshVertex* out, uint32_t count, const void* positions, uint64_t position_bytes,
                            const void* colours, uint64_t colour_bytes, const void* texcoords,
                            uint64_t texcoord_bytes);
int immediate_mesh_submit(DrawContext* context, const ImmediateMeshCommand* command);

// Queues the request with stage 0 bound, or no binding for program 7.
int request_submit_default(DrawContext* context, const DrawRequest* request);
int dynamic_mesh_submit(DrawContext* context, const DynamicMeshCommand* command);

int world_job_effect_payload(WorldJobEffectPayload* payload, const WorldJobEffectCommand* command);
// Points are 12-byte groups of the effect random table read in place from the record's
// offset; a count that runs past the table draws the points that fit.
int world_job_effect_submit(DrawContext* context, const WorldJobEffectPayload* payload,
                            const WorldJobEffectCommand* command);
