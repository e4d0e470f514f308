// The world holder: the gameplay module's container of one loaded course world (its
// octree, the streamed course world with its script modules, the object lighting, the
// region subscription and the course script's value tables) and the twelve borrower
// counters of everything that keeps pointers into it. The close is resumable: it refuses
// while anything borrows the world, then takes it apart in four logged stages (borrowers,
// maps, parent, spatial). Engine thread only; the octree attach runs on the renderer's
// owner thread.
#pragma once

#include <stdint.h>

#include "game/world/script_modules.h"
#include "game/world/types/world_types.h"
#include "game/world/volume_octree.h"
#include "gfx/world/light_table.h"
#include "gfx/world/region_grid.h"
#include "gfx/world/world_octree.h"
#include "host/common/results.h"

struct FileService;
struct RenderSettings;

enum : uint32_t {
  WORLD_HOLDER_CACHES = 8,
  WORLD_HOLDER_LIGHT_SLOTS = 32,
  WORLD_HOLDER_MAPS = 50,
  WORLD_HOLDER_OBJECT_CONTEXT = 304,
};

// An object cache over the holder's octree: while it exists it holds one count on it.
struct WorldOctreeCache {
  WorldOctree* tree;
};

struct WorldLightState {
  const void* references;  // the render settings' reference vector
  uint32_t slots[WORLD_HOLDER_LIGHT_SLOTS];
};

// The light region grids of the streamed world's kind-15 records, one per world row.
struct WorldLightGrids {
  RegionTable* region;
  LightRegionGrid** rows;
  uint64_t count;
};

struct WorldRegionNode {
  RegionSubscriber link;
  RegionTable* region;
  float* data;      // the region data handed to the bind, else own_data
  float own_data;
};

// The course script's value tables.
struct WorldScriptMaps {
  void* tables[WORLD_HOLDER_MAPS];
};

// The holder's bookkeeping of its streamed world.
struct WorldStreamSlot {
  CourseSoundWorld world;
  WorldScriptModuleSet modules;
  WorldLightGrids light_grid;
  VolumeMaskCache volume_masks;
  alignas(8) uint8_t object_context[WORLD_HOLDER_OBJECT_CONTEXT];
  struct {
    WorldOctreeCache* caches;
    void* const* values;
    uint64_t count;
  } load_args;
  WorldScriptMaps* value_table_link;
  struct WorldHolder* maps_link;
  WorldOctree* bound_octree;
  int32_t second_error, first_error, load_error;
  uint32_t open, loaded, closing;
};

// The course's section, index and group kind tables the views' culling checks every item
// against: a patch's section and index, an object's section and group.
struct WorldDrawTables {
  const uint8_t* section_kinds;
  uint32_t section_count;
  const uint8_t* index_kinds;
  uint32_t index_count;
  const uint8_t* group_kinds;
  uint32_t group_count;
};

struct WorldHolder {
  void* course;  // the Course using the world
  WorldOctree octree;
  RenderSettings* render_settings;
  WorldStreamSlot stream;
  WorldLightState light_state;
  WorldOctreeCache octree_caches[WORLD_HOLDER_CACHES];
  const LightRegionGrid* region_grid;
  WorldRegionNode region_node;
  WorldLights* light_table;
  // The course's kind tables for the views' culling: null (with count 0) until the course
  // fills them.
  WorldDrawTables kinds;
  WorldStreamSlot* maps_stream;
  WorldScriptMaps maps;
  uint32_t maps_busy;
  int32_t second_error;
  int32_t first_error;
  uint32_t tail;
  uint32_t frame;
  uint32_t open;
  uint32_t bound;
  uint32_t closing;
  uint32_t effects, actors, player, avalanche, contact, view, setting, trigger, sky, course_borrows;
};

// ---- neighbours --------------------------------------------------------------------------------

// The streamed world's loader (the game audio's); the unbuilt entries answer 129.
struct CourseStreamerOps {
  void* context;
  // Stream reader and decode buffer; 12 out of memory.
  int (*init)(void* context, CourseSoundWorld* world, RenderSettings* settings, FileService* files, int32_t mode,
              const void* identity_a, const void* identity_b, RegionTable* region);
  int (*bind_world)(void* context, CourseSoundWorld* world, WorldOctree* octree);
  // The path with ".xdb", then ".xsb" appended; hands the light grids, the object context
  // and the volume mask cache to the streamed course world.
  int (*load)(void* context, CourseSoundWorld* world, const char* path, uint32_t ticks, WorldLightGrids* grids,
              void* object_context, VolumeMaskCache* masks);
  int (*load_poll)(void* context, CourseSoundWorld* world, StepResult* result);
  // Zeroes the streamed world when done.
  int (*close_step)(void* context, CourseSoundWorld* world, StepResult* result);
  int (*update)(void* context, CourseSoundWorld* world, int32_t a, int32_t b);
  // Groups: request at a priority (16 while busy, 22 bad index), activate a loaded group.
  int (*group_request)(void* context, CourseSoundWorld* world, int32_t group, float priority);
  int (*group_activate)(void* context, CourseSoundWorld* world, int32_t group, int32_t* active);
  // 1 when the group is loaded; 1 when it is back at rest.
  int (*group_loaded)(void* context, CourseSoundWorld* world, int32_t group);
  int (*group_at_rest)(void* context, CourseSoundWorld* world, int32_t group);
  // 1 while both streaming views are active.
  int (*views_active)(void* context, CourseSoundWorld* world);
};
const CourseStreamerOps* course_streamer_ops_unbuilt(void);
// Null restores the unbuilt entries; returns the table replaced.
const CourseStreamerOps* course_streamer_ops_install(const CourseStreamerOps* ops);
const CourseStreamerOps* course_streamer(void);
// Destroys the stream reader and frees the section buffer the record still holds (the world
// did not take them over), closes its pacer and clears the binding: 0 done, 11 or 16 while
// the reader is still finishing (ask again), 22 without a record.
int course_sound_world_stream_release(CourseSoundWorld* world);

// The script machine's release of one value table (129 until it is reached).
struct WorldMapsOps {
  void* context;
  int (*table_release)(void* context, void** table);
};
const WorldMapsOps* world_maps_ops_unbuilt(void);
const WorldMapsOps* world_maps_ops_install(const WorldMapsOps* ops);
const WorldMapsOps* world_maps_ops(void);

// ---- the game module's record ---------------------------------------------------------------

// The game module's world record links the module's one holder (the holder does not fit
// the record itself). The module's creation only checks the record: 22 when it is too small
// for the link, 16 when it already links one. The course load makes the holder into it
// when the world opens (16 when one is there, 12 out of memory).
int world_holder_record_init(void* record, uint32_t size);
int world_holder_record_make(void* record);
// The holder of a module's world record, or null.
WorldHolder* world_holder_of_record(void* record);
// At the module's destroy: a holder still open gets one close step; a closed one is freed
// and the record cleared. A holder whose close cannot finish stays (freeing it would leave
// its borrowers pointing at nothing).
void world_holder_record_release(void* record);
// The two entries of the game module's world table.
void world_holder_fill_game_world(struct GameWorldOps* ops);

// ---- operations --------------------------------------------------------------------------------

int world_holder_open(WorldHolder* holder, RenderSettings* settings, FileService* files, int32_t mode,
                      const void* identity_a, const void* identity_b, RegionTable* region);
int world_holder_bind(WorldHolder* holder, RegionTable* region);
int world_holder_bind_region(WorldHolder* holder, RegionTable* region, float* region_data);
int world_holder_attach_maps(WorldHolder* holder);
int world_holder_load_sound(WorldHolder* holder, void* const* values, uint64_t count, const char* path,
                            uint32_t ticks);
int world_holder_sound_update(WorldHolder* holder, int32_t a, int32_t b);
int world_holder_attach_lights(WorldHolder* holder, WorldLights* lights);

// Borrow: 22 unless open, bound and linked to its RenderSettings; 16 while closing; 132 at
// the maximum. Return: 22 at 0.
int world_holder_borrow_player(WorldHolder* holder);
int world_holder_return_player(WorldHolder* holder);
int world_holder_borrow_avalanche(WorldHolder* holder);
int world_holder_return_avalanche(WorldHolder* holder);
// The other counters by their log word's index (frame 0 .. course 11).
enum WorldBorrower : uint32_t {
  WORLD_BORROW_FRAME,
  WORLD_BORROW_TAIL,
  WORLD_BORROW_EFFECTS,
  WORLD_BORROW_ACTORS,
  WORLD_BORROW_PLAYER,
  WORLD_BORROW_AVALANCHE,
  WORLD_BORROW_CONTACT,
  WORLD_BORROW_VIEW,
  WORLD_BORROW_SETTING,
  WORLD_BORROW_TRIGGER,
  WORLD_BORROW_SKY,
  WORLD_BORROW_COURSE,
  WORLD_BORROWERS,
};
uint32_t* world_holder_counter(WorldHolder* holder, WorldBorrower which);
int world_holder_borrow(WorldHolder* holder, WorldBorrower which);
int world_holder_return(WorldHolder* holder, WorldBorrower which);

int world_stream_open(WorldStreamSlot* slot, RenderSettings* settings, FileService* files, int32_t mode,
                      const void* identity_a, const void* identity_b, RegionTable* region);
int world_stream_maps_attach(WorldHolder* maps, WorldStreamSlot* slot);
int world_stream_maps_release(WorldHolder* maps);
int world_stream_load(WorldStreamSlot* slot, WorldHolder* maps, WorldOctree* octree, WorldOctreeCache* caches,
                      void* const* values, uint64_t count, const char* path, uint32_t ticks);
int world_stream_poll(WorldStreamSlot* slot, StepResult* result);
int world_stream_update(WorldStreamSlot* slot, int32_t a, int32_t b);
int world_stream_mark_closing(WorldStreamSlot* slot);
int world_stream_close(WorldStreamSlot* slot, StepResult* result);

// One step of the close. A holder that is not open is done at once with 0.
int world_close(WorldHolder* holder, StepResult* result);
// The code a caller logs for a close step.
int world_close_report_code(int rc, const StepResult* result);
// Prints the suppressed-record count once the close that saw it completes; for the tests:
// the failure lines dropped so far since the last report.
uint64_t world_close_suppressed_pending(void);
