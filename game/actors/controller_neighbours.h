// What the controllers and rigid bodies reach of the subsystems above them: the course's
// avalanche record, the riders (their positions and the objects their contexts hold), the
// sound world's object stops, collision queries and the world data block's shapes, the
// path draw, the bound object's script handler and the replay's snapshot streams. Until
// those exist the table comes from controller_neighbours_unbuilt(), whose entries answer
// 129 (or false); the tests install scripted doubles. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct WorldModel;
struct WorldObject;

// One chunk of the avalanche record as the avalanche controller reads it.
struct AvalancheChunkView {
  const WorldObject* object;  // the carried object, or null
  float rows[12];             // three rotation rows (x, y, z, w)
  float scale;
  float position[4];
};

// The type-3 entry of a world data block: a rigid body's shape.
struct RigidShapeEntry {
  uint32_t identity;
  uint32_t loaded;
  float inertia[9];
  float offset[4];
  float radius;  // of the shape's current level
};

// The query shape a body carries into the collision world.
struct RigidShape {
  float centre[4];
  float scale;
  float radius;
  uint32_t identity;
  uint32_t placed;
  float placement[16];
};

struct GroundHit {
  float distance;
  float normal[4];
  float point[4];
};

// A model's animated texture slot: its frame table of texture indexes.
struct TextureSlotDescriptor {
  const int16_t* frames;
  uint32_t frame_count;
  uint32_t ready;
  uint32_t value;
  uint32_t animated;
};

// The state of a particle emitter a replay keeps.
struct EmitterStateView {
  float lifetime;
  uint32_t count;
  uint8_t flags[2];
  uint32_t value;
};

struct ControllerNeighbourOps {
  void* context;
  // Avalanche record: its stop flag and chunk i of 64 (false past the end).
  int (*avalanche_stopped)(void* context, const void* record);
  bool (*avalanche_chunk)(void* context, const void* record, uint32_t index, AvalancheChunkView* out);
  // Rider slot 0..5 of the race session: its position; 22 when the slot is not the
  // session's, 129 for a rider that is not one of the two local players, 120 when empty.
  int (*rider_position)(void* context, void* session, int32_t index, float out[4]);
  // 1 when the rider context holds the object (current or held object, the sound world's
  // object caches, the five scripted object slots).
  int (*rider_context_holds)(void* context, void* rider_context, const WorldObject* object);
  // Drops the object from the rider-context caches.
  int (*rider_caches_remove)(void* context, void* rider_context, const WorldObject* object);
  // The course sound world's hold on an object (listener or current object), and its stop:
  // 0 with *done, 11 or 16 while the stop runs.
  int (*sound_object_held)(void* context, void* sound_world, const WorldObject* object);
  int (*sound_object_stop)(void* context, void* sound_world, const WorldObject* object, StepResult* out);
  // World data block: type-3 entry index (120 without a table, 22 outside it); retain and
  // release of the block.
  int (*shape_entry)(void* context, void* block, uint32_t index, const RigidShapeEntry** out);
  int (*block_retain)(void* context, void* block);
  // The world data block that holds an object's own shape; null when none.
  void* (*object_block)(void* context, const WorldObject* object);
  void (*block_release)(void* context, void* block);
  // 0 when the collision world is ready and is this one; 19 otherwise.
  int (*collision_ready)(void* context, void* collision_world);
  // The nearest hit of the shape in the collision world; *found 0 for none.
  int (*ground_query)(void* context, void* collision_world, const RigidShape* shape, GroundHit* hit, int* found);
  // Path draw: 1 outside the view, 0 inside, 2 partly; the vertices {4 colour ints, x, y, z}.
  int (*box_classify)(void* context, void* draw_context, const float box[8]);
  int (*draw_vertex_range)(void* context, void* draw_context, const void* vertices, uint32_t count);
  // The draw context's latched error (0 none); 120 without vertex buffers.
  int (*draw_status)(void* context, void* draw_context);
  // Script handler 4 of the object: *ran 1 when a handler ran.
  int (*script_handler4)(void* context, void* instance, WorldObject* object, int* ran);
  // Snapshot streams: mode 2 memory streams; write, read (120 past the end), unread bytes.
  int (*stream_write)(void* context, void* stream, const void* bytes, uint32_t length);
  int (*stream_read)(void* context, void* stream, void* bytes, uint32_t length);
  int (*stream_remaining)(void* context, void* stream, uint64_t* out);
  // False while the replay grid is bound to another stream during fixed steps.
  bool (*stream_accepted)(void* context, void* stream);
  // Riders of the race session for push zones: the count (120 while the session is not
  // ready); a rider's velocity and touched object identities (pairs ended by -1; 129 when
  // the slot holds no rider of this session with an impulse entry); and the push through
  // the rider controller's impulse entry, with a zeroed contact carrying the constants.
  int (*riders_count)(void* context, void* session, uint32_t* out);
  int (*rider_touch)(void* context, void* session, uint32_t index, float velocity[4], const uint32_t** touched);
  int (*rider_push)(void* context, void* session, uint32_t index, const void* constants, const float push[4]);
  // The spline contact test: every segment of the spline placed by the matrix against
  // the query, filling the contact record (kind 2, the spline's flags, carrier, part).
  int (*spline_contact)(void* context, const void* spline, const float matrix[16], const void* query, void* contact,
                        const WorldObject* carrier, int32_t part);
  // Particle emitters of the effects: spawned and set up from a 216-byte definition with
  // the module's random generator and the effect textures (129 when refused); one emission
  // (129 when refused); the state (remaining count, lifetime and the rest); release; the
  // draw of its particles with an effect texture.
  int (*emitter_spawn)(void* context, void* effects, const uint8_t* definition, void* random, void** out);
  int (*emitter_emit)(void* context, void* emitter, const float position[4], const float direction[4], int visible,
                      float step);
  int (*emitter_state)(void* context, void* emitter, EmitterStateView* out);
  int (*emitter_state_set)(void* context, void* emitter, const EmitterStateView* state);
  void (*emitter_release)(void* context, void* emitter);
  int (*emitter_draw)(void* context, void* draw_context, void* emitter, uint32_t texture);
  // Sprites: a point through the draw context's view and projection (clip coordinates),
  // the context's sprite scale, and one sprite at a world position (rotation 0 for a plain
  // one; colour channels red, green, blue, alpha with 128 as full).
  int (*sprite_project)(void* context, void* draw_context, const float point[4], float clip[4]);
  float (*sprite_scale)(void* context, void* draw_context);
  int (*sprite_emit)(void* context, void* draw_context, const float position[4], uint32_t index, float size,
                     const uint32_t colour[4], float rotation);
  // A model's texture slots (16 while it is not loaded); an entry may be null.
  int (*texture_slots)(void* context, const WorldModel* model, const TextureSlotDescriptor* const** slots,
                       uint32_t* count);
};

const ControllerNeighbourOps* controller_neighbours_unbuilt(void);
const ControllerNeighbourOps* controller_neighbours_install(const ControllerNeighbourOps* ops);
// The table in force, read inline: every record goes through it for its bytes. Set only
// through controller_neighbours_install.
extern const ControllerNeighbourOps* controller_neighbours_current;
inline const ControllerNeighbourOps* controller_neighbours(void) { return controller_neighbours_current; }
