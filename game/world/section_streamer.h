// Keeping the course sections around the local players loaded: the course's database and
// CourseWorld opened and closed, one or two viewpoints walking the bounding tree of every
// attached region to turn distance into load priority, one section read at a time (the
// best candidate first) and the sections nobody asked for lately let go. Engine thread only.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "game/world/course_world.h"
#include "gfx/world/slot_block_pools.h"
#include "host/common/results.h"

struct FileService;
struct RenderSettings;
struct StreamReader;

enum : uint32_t {
  STREAM_VIEWPOINTS = 2,
  STREAM_PARAM_ENTRIES = 24,
  STREAM_LINK_SUBS = 7,
  STREAM_LINK_WORDS = 8,
  SECTION_UNLOAD_FRAMES = 5,
  STREAM_POOL_OBJECTS = 1,  // the row pool whose objects an activation flags
  STREAM_POOL_STATES = 3,   // the row pool whose state words the reset rewrites
  STREAM_OBJECT_ACTIVE = 0x40,
};

enum : uint32_t {
  SECTION_IDLE = 0,
  SECTION_REQUESTED = 1,
  SECTION_LOADING = 2,
  SECTION_LOADED = 3,
  SECTION_UNLOADING = 4,
};

enum : uint32_t {
  REGION_IDLE = 0,
  REGION_REQUESTED = 1,
  REGION_WAITING = 2,
  REGION_RELEASE_ASKED = 3,
  REGION_RELEASING = 4,
  REGION_ATTACHED = 5,
  REGION_ACTIVE = 6,
};

struct WorldParamEntry {
  float distance;
  float scale;
  int16_t index;
};

// The block the CourseWorld reads its streaming parameters from.
struct WorldParams {
  uint32_t word;
  uint16_t half_a;
  uint16_t half_b;
  int32_t links[2];
  WorldParamEntry entries[STREAM_PARAM_ENTRIES];
};

struct SectionRequest {
  uint32_t state;
  uint8_t pinned;
  uint8_t reload;
  uint8_t failed;  // its read failed: it unloads, and a request only asks for a reload
  float priority;
  uint32_t tick;
  uint32_t unload_frame;
};

struct SectionFile {
  CourseWorld* world;
  const XdbTable* table;
  SectionRequest* requests;
  const char* path;
  int32_t lifetime;
  uint16_t version;
  uint32_t loading;  // the section being read while its request is in state 2
  uint8_t refused;   // the last next-load pass was refused by a latched load error
};

struct RegionState {
  uint32_t state;
  float priority;
  uint8_t releasing;
  int32_t error;
};

struct StreamViewpoint {
  float position[4];
  float box_min[4];
  float box_max[4];
  float radius;
  float active_reach;
  float nearest_reach;
  uint32_t stamp;
  uint8_t enabled;
  uint8_t dirty;
};

// The course's link set: the main record with its seven sub-records and the links.
struct StreamLinkSub {
  int32_t first;
  int32_t words[3];
};
struct StreamLinkMain {
  int32_t first;
  StreamLinkSub subs[STREAM_LINK_SUBS];
};
struct StreamLinkSet {
  StreamLinkMain* head;  // not "main": the Windows SDL headers take that name
  int32_t** links;  // each STREAM_LINK_WORDS words
  uint32_t count;
};

struct SectionStreamer {
  SectionFile* file;
  RegionState* regions;
  uint32_t attached_count;
  uint32_t active_count;
  StreamViewpoint views[STREAM_VIEWPOINTS];
  StreamLinkSet* links;
  // The walk's pending continuations, sized from the node count at open.
  const XdbNode** walk_stack;
  uint64_t walk_capacity;
  uint64_t node_visits;  // nodes tested by the walks so far
};

struct SectionWorldOps;

// The loader's own state behind CourseSoundWorld::streamer.
struct CourseStreamHolder {
  RenderSettings* world_link;
  FileService* loader;
  StreamReader* reader;
  uint8_t* buffer;
  AssetFile xdb_asset;
  XdbTable table;
  CourseWorld* world;
  void* extra;
  SlotBlockPools pools;
  uint32_t pool_counts[SLOT_BLOCK_POOLS];  // the pools' two names: block counts and sizes
  uint32_t pool_sizes[SLOT_BLOCK_POOLS];
  WorldParams* params;
  void* parent_link;
  void* second_link;
  SectionFile file;
  SectionStreamer streamer;
  char* xdb_path;
  char* xsb_path;
  int32_t priority;
  int32_t second_error, close_status, first_error, open_error;
  uint32_t closing;
  const SectionWorldOps* ops;  // null: the landed CourseWorld
  void* work;                  // the zeroed work record handed to the CourseWorld
  uint32_t asset_loaded;
  uint32_t pools_made;
  uint32_t frames;  // world frames counted by the landed table
};

// The CourseWorld as the streamer drives it. Tests install a recording stand-in.
struct SectionWorldOps {
  void* context;
  // 0 with *out, or the CourseWorld's error (12 when it gives none).
  int (*create)(void* c, CourseStreamHolder* h, RenderSettings* link, const XdbTable* table, void* parent,
                CourseWorld** out);
  // 1 when the CourseWorld accepts what it is handed.
  int (*set_second_link)(void* c, CourseWorld* w, void* link);
  int (*set_links)(void* c, CourseWorld* w, void* extra, SlotBlockPools* pools, void* object_link);
  int (*set_params)(void* c, CourseWorld* w, WorldParams* params);
  int (*set_stream)(void* c, CourseWorld* w, StreamReader* reader, uint8_t* buffer, void* work);
  uint64_t (*section_count)(void* c, CourseWorld* w);
  uint64_t (*row_count)(void* c, CourseWorld* w);
  int (*has_pools)(void* c, CourseWorld* w);
  int (*row_exists)(void* c, CourseWorld* w, uint32_t row);
  int (*row_create)(void* c, CourseWorld* w, uint32_t row, const int16_t sizes[XDB_POOLS]);
  int (*row_attach)(void* c, CourseWorld* w, RenderSettings* link, uint32_t row);
  int (*row_release)(void* c, CourseWorld* w, uint32_t row);  // 16 while refused
  int (*section_alloc)(void* c, CourseWorld* w, uint32_t section, uint32_t kind);
  int (*read_start)(void* c, CourseWorld* w, uint32_t section, const char* path, uint32_t offset, uint32_t kind,
                    uint16_t version);
  int (*read_continue)(void* c, CourseWorld* w);  // 0 done, 11 in progress, else an error
  int (*section_unload)(void* c, CourseWorld* w, uint32_t section, int32_t* done);
  int (*release_begun)(void* c, CourseWorld* w, uint32_t section);
  int (*loading)(void* c, CourseWorld* w);
  int (*holds_sections)(void* c, CourseWorld* w);
  int (*closing)(void* c, CourseWorld* w);
  int (*pending)(void* c, CourseWorld* w);  // work a final close must wait for
  uint32_t (*frame)(void* c, const CourseStreamHolder* h);  // the world frame counter
  int32_t (*load_error)(void* c, CourseWorld* w);  // the latched errors, 0 for none
  // Objects held in a row slot's pool: 120 without the slot.
  int (*pool_held)(void* c, CourseWorld* w, uint32_t row, uint32_t pool, uint32_t* count);
  int (*object_flag_set)(void* c, CourseWorld* w, uint32_t row, uint32_t pool, uint32_t index, uint8_t bits);
  // The object's two state words; 120 when it is missing.
  int (*object_states)(void* c, CourseWorld* w, uint32_t row, uint32_t pool, uint32_t index, int32_t** words);
  // Resumable; take_reader gives the reader and buffer back.
  int (*close)(void* c, CourseWorld* w, int take_reader, StreamReader** reader, uint8_t** buffer, StepResult* r);
  void (*destroy)(void* c, CourseWorld* w);
  // The world context's attach target and reference position.
  int (*attach_target)(void* c, RenderSettings* link);
  void (*reference)(void* c, RenderSettings* link, float out[4]);
  bool (*asset_load)(void* c, AssetFile* file, FileService* loader, const char* path, int32_t priority);
  bool (*asset_release)(void* c, AssetFile* file, FileService* loader);
  // 0 once the reader is gone (waiting for its job first); 16 while it finishes.
  int (*reader_destroy)(void* c, StreamReader** reader);
};

const SectionWorldOps* section_world_ops_landed(void);

void world_params_init(WorldParams* params);
// "|" + name + suffix into *out (owned): 0, 22 or 12.
int section_path_make(const char* name, const char* suffix, char** out);

int course_world_stream_links_set(CourseStreamHolder* h, void* parent, void* second);
int course_world_stream_open(CourseStreamHolder* h, const char* name, int32_t lifetime, void* world_link_object,
                             StreamLinkSet* links, WorldParams* params);
int course_world_stream_close(CourseStreamHolder* h, StepResult* r);
int course_world_stream_release(CourseStreamHolder* h, StepResult* r);

int section_file_init(SectionFile* f, CourseStreamHolder* h, int32_t lifetime);
int section_file_free(SectionFile* f, CourseStreamHolder* h);
int section_streamer_init(SectionStreamer* s, CourseStreamHolder* h, SectionFile* f);
int section_streamer_free(SectionStreamer* s);
int section_streamer_links_attach(SectionStreamer* s, StreamLinkSet* links);
void stream_links_reset(StreamLinkSet* links);

int section_streamer_frame(CourseStreamHolder* h, uint32_t tick, uint32_t stamp);
int section_request(SectionFile* f, CourseStreamHolder* h, uint32_t section, float priority, uint32_t tick);
int section_pin_set(SectionFile* f, uint32_t section);
int section_release_request(SectionFile* f, uint32_t section, uint32_t tick);
int section_load_next(CourseStreamHolder* h, uint32_t tick);
int section_load_poll(CourseStreamHolder* h);
int section_unload_stale(CourseStreamHolder* h, uint32_t tick);
// Walks one region's tree for viewpoint v: status (28 when the walk outgrows its stack).
int section_tree_visit(CourseStreamHolder* h, uint32_t v, const XdbNode* root, int active, uint32_t tick);

int section_streamer_set_viewpoint(SectionStreamer* s, uint32_t v, const float position[4], float radius);
int section_streamer_reach_nearest(CourseStreamHolder* h, uint32_t v, uint32_t tick, uint32_t stamp, float* reach,
                                   int32_t* valid);
int section_streamer_reach_active(CourseStreamHolder* h, uint32_t v, uint32_t tick, uint32_t stamp, float* reach,
                                  int32_t* positive);
int region_request(SectionStreamer* s, uint32_t region, float priority);
int region_release(SectionStreamer* s, uint32_t region, int32_t* done);
int region_activate(CourseStreamHolder* h, uint32_t region, int32_t* active);
int section_streamer_reset_objects(CourseStreamHolder* h);
