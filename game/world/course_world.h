// The course world: the container of everything a course streams in. One row per world
// database row plus the shared row 255, each a slot table of 28 property pools, and one
// lease stack per section recording what the section registered. Bound to one
// RenderSettings at a time (its world slot and octree slot), it holds one borrow of the
// octree it uses for its whole life. Its close is resumable and never frees a row or an
// octree that still holds something. Engine thread only; the binding, the terrain row
// hand-over and the detach run on the renderer's owner thread.
#pragma once

#include <stdint.h>

#include "game/loop/game_neighbours.h"
#include "game/world/types/course_path_types.h"
#include "game/world/types/world_types.h"
#include "gfx/world/world_octree.h"
#include "gfx/world/world_slots.h"

struct DrawContext;
struct FileStatus;
struct GameModule;
struct LightRegionGrid;
struct RaceSession;
struct RenderSettings;
struct SlotBlockPools;
struct StreamEntry;
struct StreamPacket;
struct StreamReader;
struct StreamResult;

enum : uint32_t {
  WORLD_ROW_SHARED = 255,
  WORLD_ROWS_MAX = 255,
  WORLD_POOL_PATHS = 14,
  WORLD_POOL_SOUND_BANKS = 20,
  WORLD_POOL_AVALANCHE = 22,
  WORLD_SECTION_BUFFER_SIZE = 81920,
};
constexpr uint64_t WORLD_SECTIONS_MAX = 0x555555555555555ull;
constexpr uint64_t WORLD_LEASES_MAX = (1ull << 62) - 1;

typedef WorldSlotLease WorldLease;
typedef WorldSlotLeaseStack WorldLeaseStack;

// The pair a bound RenderSettings' world slot points at.
struct CourseWorldRows {
  WorldSlotTable** rows;
  uint64_t count;
};

// A section release parked between calls: the object the walk took out of its entry and
// has not finished releasing. The walk handles one lease at a time from the top, so one
// object at most is ever parked per section.
struct WorldReleaseState {
  void* object;
  uint32_t flag;
  uint32_t sound_error;  // the sound bank release's code
  uint16_t index;
  uint8_t pool;
  uint8_t row;
  uint8_t parked;
  uint8_t done;  // the object's own release finished (an unregistering kind)
};

// The section stream's position: the packet in hand, the decoded bytes, and the record
// being parsed (its header may arrive split across chunks).
struct WorldStreamRecord {
  uint64_t decoded_end;
  uint64_t read_position;
  uint64_t remaining;  // records still due
  uint64_t section;
  uint32_t parameter;  // the kind parameter of the section
  uint32_t header_count;
  uint8_t header[8];
  uint32_t kind_word;
  uint32_t size;
  uint32_t slot;
  uint32_t copied;
  uint8_t begun;
  uint8_t shared;  // the entry was held already: the payload is skipped
  uint8_t packet_retained;
  uint8_t packet_decoded;
};

struct CourseWorld {
  // binding
  RenderSettings* owner;
  int32_t first_error;
  CourseWorldRows published;
  // rows
  WorldSlotTable** rows;
  WorldSlotTable* shared_row;
  // octree
  WorldOctree own_octree;
  WorldOctree* octree;
  uint32_t first_binder;
  // sections
  WorldLeaseStack* sections;
  uint64_t section_count;
  uint64_t row_count;
  // close progress
  uint64_t section_cursor;
  uint64_t row_cursor;
  WorldReleaseState* saved_releases;
  // release parking
  WorldLeaseStack* section_in_release;
  WorldReleaseState parked_release;
  // service links
  SlotBlockPools* block_pools;
  void* object_context;
  void* script_link;
  WorldBlockHolder* block_holder;
  void* parameter_record;
  void* avalanche;
  void* scope_target;
  void* scope_data;
  struct {
    CoursePathSet* runtime;  // the module's
    GameModule* module;
    void* state;
    void* data;
    RaceSession* session;
  } paths;
  uint64_t path_pending;
  WorldStreamPacer* pacer;
  LightRegionGrid* light_grid;
  void* sound;
  uint64_t sound_pending;
  void* emitter_set;
  // stream
  StreamReader* reader;
  StreamEntry* file_entry;
  WorldLeaseStack* section_streaming;  // the section the file entry streams into
  StreamPacket* packet;
  void* staging;
  uint8_t* decode_buffer;
  uint8_t* payload_buffer;
  uint32_t owned_payload;
  uint32_t sound_claim_bound;  // the staging record holds a bound kind-20 claim
  uint32_t sound_release_parked;
  WorldStreamRecord record;
  // errors
  int32_t stream_error;
  int32_t first_release_error;
  int32_t release_error;
  int32_t fatal_release_error;
  int32_t first_stream_error;
  // state
  uint32_t closed;
  uint32_t detached;
  uint32_t avalanche_settled;
  uint32_t reader_stopped;
};

// ---- neighbours --------------------------------------------------------------------------------

typedef void (*WorldOwnerFn)(void* data);

// The renderer side: the owner-thread call and the terrain patch set's rows.
struct CourseWorldGraphicsOps {
  void* context;
  // 1 when fn ran (at once or on the owner thread); 0 with *status on failure.
  int (*run_on_owner)(void* context, DrawContext* draw, WorldOwnerFn fn, void* data, int32_t* status);
  // 1 when the patch set took row 0..63 with its table.
  int (*patch_attach_row)(void* context, RenderSettings* settings, uint32_t row, WorldSlotTable* table);
  // 1 when the patch set accepts the world's detach.
  int (*patch_detach)(void* context, RenderSettings* settings);
};
// The entries over the landed renderer and terrain patch set.
const CourseWorldGraphicsOps* course_world_graphics_ops_landed(void);
const CourseWorldGraphicsOps* course_world_graphics_ops_unbuilt(void);
// Null restores the landed entries; returns the table replaced.
const CourseWorldGraphicsOps* course_world_graphics_ops_install(const CourseWorldGraphicsOps* ops);
// The table in force; never null.
const CourseWorldGraphicsOps* course_world_graphics(void);

// The stream reader the world owns at its close.
struct CourseWorldReaderOps {
  void* context;
  int (*stop)(void* context, StreamReader* reader, StreamResult* result);
  int (*destroy)(void* context, StreamReader** slot, StreamResult* result);
  int (*wait)(void* context, StreamReader* reader, int32_t* waited);
};
const CourseWorldReaderOps* course_world_reader_ops_landed(void);
const CourseWorldReaderOps* course_world_reader_ops_unbuilt(void);
const CourseWorldReaderOps* course_world_reader_ops_install(const CourseWorldReaderOps* ops);
const CourseWorldReaderOps* course_world_reader(void);

// Services of the pieces above the world: the sound system's world borrow, the avalanche's
// settle, the course paths' session detach and the section release step.
struct CourseWorldServiceOps {
  void* context;
  // The RenderSettings the sound system belongs to.
  RenderSettings* (*sound_system_settings)(void* context, void* sound);
  int (*sound_system_borrow_world)(void* context, void* sound, int32_t* borrowed);
  int (*sound_system_return_world)(void* context, void* sound, int32_t* returned);
  int (*avalanche_retire_self)(void* context, void* avalanche, GameStepResult* result);
  // The course paths' runtime lets go of its attached session.
  int (*path_runtime_detach_session)(void* context, CoursePathSet* runtime, RaceSession* session);
  // One step of a section's release walk: *released leases released; the result's done
  // ends the section.
  int (*section_release_step)(void* context, CourseWorld* world, WorldLeaseStack* section,
                              WorldReleaseState* state, GameStepResult* result, uint64_t* released);
};
const CourseWorldServiceOps* course_world_service_ops_unbuilt(void);
// Null restores the unbuilt entries, which answer 129.
const CourseWorldServiceOps* course_world_service_ops_install(const CourseWorldServiceOps* ops);
const CourseWorldServiceOps* course_world_service(void);

// ---- operations --------------------------------------------------------------------------------

// 1, or 0 (see first_error) for a missing pointer, an octree with a full borrow count, too
// many sections or rows, a world that exists, or a refused binding.
int course_world_create(CourseWorld* world, RenderSettings* settings, WorldOctree* octree, uint64_t row_count,
                        uint64_t section_count);
int course_world_open_table(CourseWorld* world, RenderSettings* settings, const XdbTable* table,
                            WorldOctree* octree);
int course_world_open_table_own(CourseWorld* world, RenderSettings* settings, const XdbTable* table);

int course_world_row_create(CourseWorld* world, uint32_t row, const int16_t sizes[WORLD_SLOT_POOLS]);
int course_world_shared_row_create(CourseWorld* world, const int16_t sizes[WORLD_SLOT_POOLS]);
int course_world_section_reserve(CourseWorld* world, uint64_t section, uint64_t capacity);
int course_world_row_attach_patches(CourseWorld* world, uint32_t row);
int course_world_row_drop(CourseWorld* world, uint32_t row);
// The row table of a slot word's row byte (255 the shared row), or null.
WorldSlotTable* course_world_row(CourseWorld* world, uint32_t row);

int course_world_set_block_pools(CourseWorld* world, SlotBlockPools* pools);
int course_world_set_light_grid(CourseWorld* world, LightRegionGrid* grid);
int course_world_set_object_context(CourseWorld* world, void* context);
int course_world_set_parameter_record(CourseWorld* world, void* record);
int course_world_set_scope_target(CourseWorld* world, void* target, void* data);
// The holder's first word must name this world.
int course_world_set_script_link(CourseWorld* world, void* holder);
int course_world_set_data_block_holder(CourseWorld* world, WorldBlockHolder* holder);
int course_world_set_emitter_set(CourseWorld* world, void* set);
// Hands the world its stream reader, decode buffer and zeroed staging record (owned).
int course_world_set_stream(CourseWorld* world, StreamReader* reader, uint8_t* decode_buffer, void* staging);

// The session, when given, must be of the module's gameplay context.
int course_world_bind_paths(CourseWorld* world, GameModule* module, void* state, void* data, RaceSession* session);
int course_world_bind_path_session(CourseWorld* world, RaceSession* session);
int course_world_unbind_path_session(CourseWorld* world, RaceSession* session);
int course_world_unbind_paths(CourseWorld* world);
int course_world_borrow_sound(CourseWorld* world, void* sound);
int course_world_return_sound(CourseWorld* world);

int course_world_set_stream_pacer(CourseWorld* world, WorldStreamPacer* pacer);
int course_world_set_stream_rate(CourseWorld* world, uint32_t bytes_per_second);
int course_world_set_stream_throttle(CourseWorld* world, uint32_t on);
int world_stream_pacer_open(WorldStreamPacer* pacer, GameModule* module);
int world_stream_pacer_set_rate(WorldStreamPacer* pacer, uint32_t bytes_per_second);
int world_stream_pacer_close(WorldStreamPacer* pacer);

// Resumable; result {done, first stream error, first release error}.
int course_world_close_keep_reader(CourseWorld* world, GameStepResult* result);
int course_world_close_take_reader(CourseWorld* world, StreamReader** reader_out, uint8_t** buffer_out,
                                   GameStepResult* result);

// Frees the octree's empty nodes: 0 when every root is free (the roots then zeroed), 16
// while a node still holds objects.
int world_octree_free(WorldOctree* tree);
