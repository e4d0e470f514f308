// The painted crowds of a course: a 16-frame crowd texture ("data/textures/crwd.xsh",
// shapes "an00".."an15") shown through the renderer's crowd texture record, and up to 128
// members, world objects over which short-lived cheer sprites pop, sooner when the crowd
// audio is loud. The members are saved into replay snapshots ("crowd2d") as their 128
// handles and restored in steps.
//
// Operations answer 22 while the crowd is not open and 16 while a restore runs, unless
// stated otherwise. Claiming, unclaiming and the slot check run on the renderer's owner
// thread; the rest on the engine thread.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "host/common/results.h"
#include "scene/frame/scene_objects.h"

struct DrawCommandList;
struct DrawContext;
struct FileService;
struct GameModule;
struct GameRandom;
struct SnapshotStream;
struct WorldObject;

enum : uint32_t {
  CROWD2D_MEMBERS = 128,
  CROWD2D_CHEERS = 40,
  CROWD2D_FRAMES = 16,
  CROWD2D_PERIOD = 3,  // clock ticks per texture frame
  CROWD2D_CHEER_LIFE = 3,
  CROWD2D_SNAPSHOT_BYTES = CROWD2D_MEMBERS * 4,
};

#define CROWD2D_TEXTURE_PATH "data/textures/crwd.xsh"
#define CROWD2D_SHAPE_FORMAT "an%02u"

struct CrowdMember {
  int32_t handle;  // -1 free
  WorldObject* object;  // borrowed
  float centre[4];
  float u[4], v[4];  // half extents of the sprite area
  int32_t timer;     // updates to the next sprite, from 300..599
};

struct CrowdCheer {
  float position[4];
  int32_t life;
};

struct CrowdTexture {
  DrawContext* draw_context;
  FileService* files;
  AssetFile file;
  int32_t slots[CROWD2D_FRAMES];  // -1 none
  int32_t frame;
  uint32_t last_step;
  uint32_t period;
  int32_t loaded;
  int32_t ready;
};

struct Crowd2d {
  CrowdTexture texture;
  GameRandom* random;
  DrawContext* draw_context;
  void* sound;  // borrowed for world use
  GameModule* game_module;
  CrowdMember members[CROWD2D_MEMBERS];
  CrowdCheer cheers[CROWD2D_CHEERS];
  int32_t loudness;
  uint32_t next_cheer;
  int32_t open;
  int32_t claimed;
  int32_t busy;
};

struct CrowdRestore {
  Crowd2d* crowd;
  const SceneObjectTables* world_tables;
  WorldObjectPool* handles;
  SnapshotStream* stream;
  int32_t state;  // 1 resetting, 2 reading, 3 placing
  uint32_t cursor;
  int32_t error;
  int32_t saved[CROWD2D_MEMBERS];
};

// 22 on missing arguments or an open crowd; 16 while the renderer's crowd record is claimed
// or in use; the sound borrow's refusal (or 5); the texture load's failure.
int crowd2d_init(Crowd2d* crowd, DrawContext* context, FileService* files, int32_t load_flags, GameModule* module,
                 void* sound, GameRandom* random);
// The file load (its error, or 5), then the frames from its bytes.
int crowd2d_texture_load(CrowdTexture* texture, DrawContext* context, FileService* files, int32_t load_flags,
                         uint32_t clock);
// The 16 frames from the bytes of a loaded crowd texture file: 12 without memory, 22 for a
// bad file, 120 when a frame's shape is missing, a slot's failure (or 5).
int crowd2d_texture_parse(CrowdTexture* texture, const uint8_t* bytes, uint64_t size, uint32_t clock);
// The releases of the 16 slots and of the file: 0, or the first failure (or 5).
int crowd2d_texture_release(CrowdTexture* texture);

// Makes one material of the object's model show the renderer's crowd texture record: 22
// unless the crowd is open and ready and the object's model has a texture table; 0 for an
// index past the used meshes or materials; 34 for a negative or out-of-capacity index or a
// texture reference with bit 15 set or past the table; 120 for a missing mesh; 16 while
// the record is not claimed or the model is bound to another renderer's record; 132 when
// the record's user count is full.
int crowd2d_bind_model_texture(Crowd2d* crowd, WorldObject* object, int32_t mesh, int32_t material);
// The object under its handle into the first free slot; with every slot used 0.
int crowd2d_add_member(Crowd2d* crowd, WorldObject* object, uint32_t handle);
// Into a given slot: 22 for a slot past 127, 16 when it is used or the borrow is refused,
// the corner query's failure.
int crowd2d_member_place(Crowd2d* crowd, WorldObject* object, uint32_t handle, uint32_t slot);
int crowd2d_remove_member(Crowd2d* crowd, uint32_t handle);
int crowd2d_release_section(Crowd2d* crowd, uint32_t section);
int crowd2d_release_actors(Crowd2d* crowd);
// Every member freed, timers restarted, the sprites cleared.
int crowd2d_reset(Crowd2d* crowd);
int crowd2d_update(Crowd2d* crowd, uint32_t clock);
int crowd2d_draw(Crowd2d* crowd, DrawContext* context, DrawCommandList* list);
// 16 while busy or a queued draw still uses a frame's slot; 0 when not open.
int crowd2d_destroy(Crowd2d* crowd, int32_t load_flags);
// 1 while any member is held.
bool crowd2d_holds_members(const Crowd2d* crowd);

int crowd2d_snapshot_write(const Crowd2d* crowd, SnapshotStream* stream);
int crowd2d_restore_begin(CrowdRestore* restore, Crowd2d* crowd, const SceneObjectTables* tables,
                          WorldObjectPool* handles, SnapshotStream* stream);
int crowd2d_restore_step(CrowdRestore* restore, uint32_t* done);
int crowd2d_restore_discard(CrowdRestore* restore, StepResult* out);

// A value in [-1, 1) from the low 23 bits of the next random word.
float crowd_random_signed(GameRandom* random);
