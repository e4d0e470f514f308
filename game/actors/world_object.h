// World objects: the model instances placed in a course world, with their state word,
// plain reference and borrow counters, part transforms, and the borrowed-object sets of
// the course's effect set-up. Engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Actor;
struct LifetimeToken;
struct ActorNeighbourOps;
struct ObjectCollision;
struct WorldSkeleton;

// One mesh of a model: its materials, each a reference into the model's texture table.
struct WorldModelMesh {
  uint32_t material_count;     // used
  uint32_t material_capacity;
  const uint16_t* texture_refs;  // one per material
};

// The texture table a model's materials show and the meshes that refer to it. An entry is
// what a material draws with; a bound entry holds the renderer's crowd texture record.
struct WorldModelTextures {
  uint32_t mesh_count;  // used
  uint32_t mesh_capacity;
  const WorldModelMesh* const* meshes;  // a null entry: the mesh is missing
  uint32_t texture_count;
  const void** textures;
  const void* crowd_record;  // the renderer's crowd texture record the model is bound to
};

enum : uint32_t {
  WORLD_OBJECT_RECORD_SIZE = 160,  // shortest placement record accepted
  WORLD_OBJECT_DRAWABLE = 0x4,
  WORLD_OBJECT_COLLIDE_BOX = 0x20,
  WORLD_OBJECT_COLLIDE_ACTOR = 0x40,
  WORLD_OBJECT_SET_MEMBER = 0x100,
  WORLD_OBJECT_BINDING_KEEP = 0x300,  // the low bits an actor binding leaves alone
  WORLD_OBJECT_SET_MAX = 512,
};

// The part of a model the world objects use. The model's owner keeps it alive while
// objects link it (user count; UINT32_MAX is full).
struct WorldModel {
  uint32_t users;
  uint32_t node_count;        // nodes of the hierarchy
  uint32_t matrix_count;      // part matrices present
  const float* const* parts;  // matrix_count pointers to 16 floats (an entry may be null)
  const int32_t* parents;     // node_count parent indices, -1 for a root
  uint64_t mesh_words[2];     // handed to the lit draw
  uint32_t table_uses;        // users of the part property table; UINT32_MAX is full
  // The skeleton, animation tracks and crowd word the modelled crowds play; null for a
  // model without them.
  const WorldSkeleton* skeleton;
  // The meshes' materials as references into the model's texture table; null for a model
  // without them.
  WorldModelTextures* textures;
};

// A refcounted callback record: the release function runs when the count reaches 0.
struct WorldOwnerRecord {
  uint64_t count;
  void (*release)(void* user);
  void* user;
};

// The binding record the course world builds an object from; its flag word is the base
// of the object's state word.
struct WorldBindingRecord {
  uint32_t flags;
};

// A script module's item: the record an object of the module's row is bound to. Its value
// word's upper 16 bits become the flag words of every object bound to it. The module owns
// the items; the fields past the value are the module's.
struct ScriptObjectRecord {
  uint64_t count;   // bound objects; UINT64_MAX is full
  uint32_t flags;   // the item value
  int32_t kind;
  void* buffer;     // point buffer, owned by the item: 3 x 32-bit values per model point
  uint64_t point_count;
  uint32_t binding;     // handler row << 8, or 0xFFFFFFFF for none
  uint32_t block_word;  // row in bits 0..7 (255 the shared row), entry index from bit 8
  void* block;          // the data block of the item's row and entry, when present
  void* retained_block; // the same block while the item holds a reference on it
  const uint8_t* record;  // the item's record in the module's blob
};
using ScriptModuleItem = ScriptObjectRecord;

// The kind-13 emitter entry an object's sounds come from, owned by the course world.
struct WorldEmitterEntry;

// The world sound ids a rider's touch of the object plays, one per touched part index.
struct WorldSoundList {
  const int32_t* ids;
  uint32_t count;
};
struct WorldSoundDescription {
  const WorldSoundList* list;
};

// The world the objects live in: its octree, light table and removal counter.
struct WorldObjectWorld {
  void* octree;
  void* light_context;
  uint64_t removals;  // objects taken out of the octree at destroy, each counted once
};

// The lit-object record the lit model draw reads; the draw passes a copy.
struct WorldLitRecord {
  uint32_t group;
  uint32_t state;
  float transform[16];
  uint64_t draw_word;
  WorldModel* model;
  void* lighting;
  uint8_t byte96;
  uint8_t pad[3];
  float part_scale;
  uint32_t word7c;
  uint32_t pad2;
  uint64_t draw_override;
};
static_assert(sizeof(WorldLitRecord) == 120, "lit-object record");

struct WorldObject {
  // Actor creation, records and retirement read and write these words and the state word:
  // they share the first cache line with the head of the lit record (objects from
  // world_object_create start on a line).
  Actor* actor;
  uint64_t borrows;
  uint64_t refs;
  uint32_t retired;
  uint32_t published_state;
  WorldObject* next;
  WorldObject* prev;
  uint32_t registered;
  uint32_t world_counted;
  WorldLitRecord lit;  // from the group word to the draw override word
  void* keep_alive;
  float bounds[8];  // minimum x, y, z, 1 and maximum x, y, z, 1
  WorldObject* self;
  WorldModel* model_link;
  void* null_link;
  const WorldBindingRecord* binding;
  ScriptObjectRecord* script;
  float floats50[4];
  uint32_t light_id;
  uint32_t draw_key;  // the placement word at 0x94
  uint32_t word9c;
  // The table handle world_object_identity found last, checked before it is used again.
  mutable uint32_t identity_hint;
  WorldOwnerRecord* owner;
  LifetimeToken* token;  // made by a successful init, ended by destroy
  // Set by the emitter set that placed the object's sounds; the link holds a reference on
  // that set, which the set's owner gives back.
  WorldEmitterEntry* emitter;
  // The model's part table and collision meshes, hung on by the model loader; null: the
  // object never collides.
  const ObjectCollision* collision;
  // What a rider's touch of the object plays: set and cleared with the emitter link (the
  // emitter set owns it); null: touching the object is silent.
  const WorldSoundDescription* sound;
};
static_assert(offsetof(WorldObject, lit) + offsetof(WorldLitRecord, state) + 4 <= 64, "hot words on one line");


// State words: the low half is refreshed from the high half of "old".
uint32_t world_object_state_compute(uint32_t old_word, uint32_t keep);
// Sets the state word and its published copy.
inline void world_object_state_set(WorldObject* object, uint32_t word) {
  object->lit.state = word;
  object->published_state = word;
}

// A zero-filled object for the course world (null without memory); freed by its last
// release after destroy.
WorldObject* world_object_create(void);

int world_object_init(WorldObject* object, const uint8_t* record, uint32_t record_size, WorldModel* model,
                      const WorldBindingRecord* binding, void* light_context, WorldObjectWorld* world);
int world_object_retain(WorldObject* object);
// Inline: every actor creation and retirement borrows and returns its object.
inline int world_object_borrow(WorldObject* object) {
  if (!object || object->retired || object->borrows == UINT64_MAX) return 0;
  ++object->borrows;
  return 1;
}
inline void world_object_return(WorldObject* object) {
  if (object && object->borrows) --object->borrows;
}
void world_object_release(WorldObject* object);
// *slot holds the object; 1 when destroyed, 0 when refused (the world close retries).
int world_object_destroy(WorldObject** slot, WorldObjectWorld* world);
// 1 when bound; 0 without a model or when the item's count is full. The object's bound item
// becomes this one (the previous item counts one object less) and its state words take the
// item value's upper half in both halves (sign-filled above) with bit 1 set.
int world_object_bind_item(WorldObject* object, ScriptModuleItem* item);
// 1 when the object was bound to this item: the object is left without one and the item
// counts one object less. The state words keep the item's value.
int world_object_unbind_item(WorldObject* object, ScriptModuleItem* item);
// 1 when released (point buffer freed, item zeroed); 0 while an object is bound to it.
int module_item_release(ScriptModuleItem* item);
inline int world_object_script_bind(WorldObject* object, ScriptObjectRecord* record) {
  return world_object_bind_item(object, record);
}
inline int script_object_record_free(ScriptObjectRecord* record) { return module_item_release(record); }

// A part's world transform: part -1 the object's transform.
int world_object_model_part_transform(const WorldObject* object, int32_t part, float out[16]);
int world_object_part_transform_from(const WorldObject* object, int32_t part, const float base[16], float out[16]);
// By the kind of the attached actor.
int world_object_part_transform_get(const WorldObject* object, int32_t part, float out[16]);

// The four base corners of the object's box (its lowest z), each x, y, z, 1: minimum x and
// y, minimum x with maximum y, maximum x with minimum y, maximum x and y. Mode 0 is the only
// mode; 22 for others or nulls.
int world_object_corners(const WorldObject* object, uint32_t mode, float out[4][4]);

// out = a x b for row-major 4x4 matrices with row vectors, through the strict helpers.
void mat4_mul(float out[16], const float a[16], const float b[16]);
// The product in native single precision where that gives the strict bits and flags, else
// through the helpers; the two forms apart for the tests that hold them to the same bits.
// The native one answers 0, having raised nothing and written nothing, when it cannot
// promise the strict result.
void mat4_mul_strict(float out[16], const float a[16], const float b[16]);
int mat4_mul_native(float out[16], const float a[16], const float b[16]);

struct WorldObjectSetOwner {
  int64_t reset_marker;  // -1 after every removal or clear
  uint32_t marking;      // 1: members get 0x100 and lose 0x300; 0: members get 0x300
  uint32_t count;
  uint32_t busy;
  uint32_t world_busy;
};

struct WorldObjectSet {
  WorldObject** members;
  uint32_t capacity;
  WorldObjectSetOwner* owner;
  uint32_t cursor;
};

int world_object_set_bind(WorldObjectSet* set, WorldObjectSetOwner* owner);
int world_object_set_add(WorldObjectSet* set, WorldObject* object);
int world_object_set_remove(WorldObjectSet* set, WorldObject* object);
int world_object_set_remove_group(WorldObjectSet* set, uint8_t group);
int world_object_set_clear(WorldObjectSet* set);
int world_object_set_release(WorldObjectSet* set);

// The lit draw request handed to the graphics.
struct LitDrawRequest {
  const WorldLitRecord* lit;
  uint64_t mesh_words[2];
  const void* null_a;
  const void* null_b;
  const float* transform;
  float alpha;
  const float* part_matrices;
  uint32_t part_count;
  const float* light_matrix;  // null: the object's own light data
  uint32_t flags;
  void* a;
  void* b;
  void* c;
  void* d;
};

// Fills a lit draw request over a copy of the object's lit record (alpha 1, no parts).
void world_object_lit_request(const WorldObject* object, WorldLitRecord* copy, LitDrawRequest* request);

int world_object_draw(const WorldObject* object, void* draw_context, void* view, void* a, void* b, void* c,
                      void* d, uint64_t override_word);
