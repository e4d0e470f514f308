// The game renderer and the draw context every draw routine receives, the render module
// that holds them for the game module, and the fields of the render settings the graphics
// read. Groups whose behaviour comes with later parts of the graphics are laid out here
// as data.
//
// Everything runs on the renderer's owner (engine) thread, except draw_context_run_on_owner
// and draw_context_on_owner_thread.
#pragma once

#include <stdint.h>

#include "files/recursive_lock.h"
#include "game/loop/game_random.h"
#include "gfx/draw/deferred_free_ring.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/render_state.h"
#include "gfx/draw/texture_slot_table.h"

struct SourceWorker;
struct HostContext;
struct TitleProducer;
struct GameRenderer;

enum : uint32_t {
  VIEW_STACK_DEPTH = 4,
  VIEW_SNAPSHOTS = 32,
  PALETTE_LISTS = 64,
  PALETTE_LIST_START = 256,   // elements of 64 bytes each list starts with
  PALETTE_LIST_MAX = 1024,
  PALETTE_BLOCK_SIZE = 1050632,
  // The effect texture selector table: 91 entries of 4 bytes (the selectors), then five
  // choice entries 91..95 that hold texture indices 0..80.
  EFFECT_TEXTURE_TABLE_SIZE = 384,
  EFFECT_TEXTURE_CHOICE_OFFSET = 364,
  DRAW_PARAMETER_SETS = 8,
  VIEW_ORTHO = 1,
  VIEW_PERSPECTIVE = 2,
  VIEW_PIXEL_ORTHO = 3,
};

// A matrix stack on caller storage; the draw context points at its top entry.
struct MatrixStack {
  float (*storage)[16];
  uint64_t capacity;
  uint64_t top;
};

struct ViewRecord {
  float projection[16];
  float requested[4];  // x, y, w, h
  float clipped[4];
  float ortho[4];      // left, top, width, height; zero for perspective views
  float fov;
  float requested_fov;
  float near_z;
  float far_z;
  int32_t aspect_numerator;
  int32_t aspect_denominator;
  float aspect;
  uint32_t output_corrected;
  uint32_t projection_mode;
  uint32_t type;  // VIEW_ORTHO, VIEW_PERSPECTIVE, VIEW_PIXEL_ORTHO
};
static_assert(sizeof(ViewRecord) == 152, "the view record's layout");

struct ViewSnapshot {
  float fov;  // -1.0 marks a free snapshot
  float near_z;
  float far_z;
  int32_t requested[4];
  float ortho[4];
  float model_view[16];
  int32_t aspect[2];
  uint32_t output_corrected;
  uint32_t type;
  float projection[16];
  float eye[4];
  float extra;
  uint8_t parameters[16];
  int32_t clipped[4];
};
static_assert(sizeof(ViewSnapshot) == 240, "the snapshot's layout");

struct RenderSettings;

// The settings link cell: one object pointer with a pending and a current word.
struct RenderLinkObject {
  void (*release)(RenderLinkObject* object);
  uint32_t pending;
  uint32_t current;
};
struct RenderLinkCell {
  RenderLinkObject* object;
};
struct RenderSettingsLink {
  RenderSettings* settings;
  RenderLinkCell* cell;
};

// The settings' state block the draw context points at.
struct RenderStateBlock {
  RenderStateRecord defaults;
  uint8_t clear_alpha;
  float fog_start;
  float fog_colour[4];  // alpha, red, green, blue
  float fog_density;
  uint32_t switches[2];
  // Scene shading inputs: two values the mist draws carry and the three terms of the fog
  // value the terrain draws carry (first x second / third).
  float scene_values[2];
  float fog_terms[3];
  // Fog input of the request preparation.
  uint32_t fog_changed;
  uint32_t fog_enabled;
  uint32_t fog_mode;
  float fog_end;
  // Bit 0 turns the 2D primitive emitters off, bit 1 the drawing of recorded ones.
  uint32_t prims_2d_switches;
  // Drawing switches of the command kinds: bit 1 hides screen sprites and, of the models
  // word, dynamic meshes; text and terrain are hidden while their word is non-zero; terrain
  // patches are drawn while the low byte of terrain_drawing is non-zero.
  uint32_t switches_sprites;
  uint32_t text_hidden;
  uint32_t terrain_hidden;
  uint32_t terrain_drawing;
  uint32_t models_off;
  // Model stages take their part's selectors while set, else selector 0.
  uint32_t model_textures[3];
  float effect_scale;
  // Bit 0 turns the vertex-range emitter off, bit 1 the sprite emitters, bit 2 the
  // occlusion quads.
  uint32_t immediate_switches;
};

struct RenderSettings {
  DrawContext* bound;
  RenderLinkCell* link_cell;
  void* terrain_patches;
  // The terrain's per-frame drain of terrain_patches; null answers 129.
  const struct TerrainPrepareOps* terrain_ops;
  uint64_t terrain_parameter;
  RenderStateBlock state;
  uint32_t draw_list_parameters[8];
  float screen_offset[2];
  uint32_t target[4];  // width, height, colour format, depth format
  char mode_text[128];
  float calibration[4];  // x offset, y offset, x scale, y scale
  float mist[2];
  float fov_scale;
  float min_near;
  float base_matrix[16];
  uint32_t projection_mode;
  GameRandom random;
  alignas(8) uint8_t screen_flash[128];
  // The 256 vertices of the mist billboards, or null while there are none.
  const void* mist_vertices;
  // The unit sphere of the renderer's set-up: 256 vertices of x, y, z, u, v.
  struct SphereMesh {
    float* vertices;
    uint32_t count;
  } sphere;
  // The terrain grids' curve rows {t^3, t^2, t, 1}, made on the first grid built.
  float terrain_curve[8][4];
  uint32_t terrain_curve_built;
  // Squared distance to a patch's sub-order byte.
  float terrain_order_factor;
  // The terrain job points' list (a TerrainJobList), null without one.
  void* terrain_jobs;
  // The job points' turn: the camera's offset from this point, times the list's turn rate,
  // turns their projection about the three axes (first by the camera's y, then x, then z).
  float job_origin[4];
  float job_turn_axes[3][4];
  // Model palettes: the first word selects the three-weight mode, the second (with it)
  // sets the last row's fourth component to 1.
  uint32_t palette_modes[2];
  // The course world bound to these settings: its published rows and the octree in use;
  // null while free.
  const void* world_rows;
  struct WorldOctree* world_octree;
  // GPU-side resources of destroyed objects wait here for the frames that may still read
  // them: the scene advances the ring once per frame, the render module's close drains it.
  DeferredFreeRing free_ring;
  // The riders' constant vectors, written with the other defaults at start-up: the zero
  // vector, the up axis, the normalise step's vectors of 3s and halves, the fourth row of a
  // rider transform and the model offset of an unmoved rider; then the effect random state
  // every rider and effect module draws from, in walk order.
  struct RiderConstants {
    float zero_vector[4];
    float up_axis[4];
    float rsqrt_three[4];
    float rsqrt_half[4];
    float transform_row[4];
    float reference_offset[4];
    uint32_t effect_random;
  } rider;
  // 1 once a gameplay activation has handed the settings to its course.
  uint32_t course_live;
};

struct DrawPool {
  void* bank[2];
  void* cursor;
};

// The matrix state of the draw context.
struct DrawMatrixState {
  float transposed_world_view[16];
  float transposed_projection[16];
  float batcher_rows[5][4];
  float base[2][16];
  float model_view[16];
  float world_view[16];
  float view_projection[16];
  float projection[16];
  float world_view_projection[16];
  float transposed_wvp[16];
  uint32_t projection_set;
  uint32_t orthographic;
  uint32_t output_corrected;
  uint32_t pixel;
  int32_t aspect[2];
  float eye[4];
};

struct DrawContext {
  GameRenderer* renderer;
  RenderStateRecord applied;
  TextureSlotTable textures;
  GraphicsBatcher* batcher;
  int32_t sticky_error;
  uint8_t frame_words[256];
  int32_t frame_index;
  uint32_t frame_counter;
  uint32_t frame_word;
  ViewSnapshot* snapshots[2];
  ViewSnapshot* applied_snapshot;
  int32_t snapshot_count[2];
  ViewRecord* view;
  float (*matrix)[16];
  uint8_t parameter_sets[DRAW_PARAMETER_SETS][64];
  uint32_t parameter_set_count;
  uint32_t parameter_set;
  int32_t last_snapshot;
  uint32_t view_dirty;
  uint32_t force_apply;
  void* frame_vertex_buffers[3];
  void* dynamic_buffers;
  // The dynamic meshes' per-frame transform blocks (the models' set-up makes them).
  void* dynamic_transforms;
  uint32_t dynamic_used;
  uint32_t dynamic_high;
  DrawPool pools_first[9];
  uint8_t occlusion_slots[512][16];
  uint32_t occlusion_next;
  DrawPool pools_second[11];
  int8_t* effect_textures;
  void* items[2];
  uint32_t item_count;
  DrawPool immediate_mesh;
  void* frame_vertices;
  uint32_t frame_vertex_count;
  uint32_t frame_vertex_words[2];
  RenderStateBlock* state_block;
  RenderStateRecord* state;
  uint8_t target_record[20];
  uint32_t frames_completed;
  uint32_t frames_completed_mirror;
  uint32_t present_skip;
  uint32_t clear_mode;
  float clear_colour[3];
  void (*frame_callback)(void* data);
  void* frame_callback_data;
  void* effect_random;
  float lights[40];
  uint64_t lit_cache[3];
  uint32_t lit_cache_index;
  uint8_t* palette_block;
  uint32_t palette_list_count;
  uint32_t palette_next;
  float colours[4][4];  // 0 and 1 current, 2 and 3 applied
  DrawMatrixState m;
  int32_t applied_viewport[4];
  float applied_depth[2];
  // View shading constants of the applied snapshot.
  float viewport_scale[4];
  float viewport_offset[4];
  float scene_values[2];
  float scene_fog;
  void* main_colour_view;
  void* main_depth_view;
  uint64_t main_image;
  uint32_t pass_tag;  // entries it records: 0 scene, 1 view-rectangle pass, 2 capturable interface
  // Set by the handlers of 2D primitives and immediate meshes around their draw.
  float fog_depth[4];
  // The render-target sequence: the open target's selector, -1 none.
  int32_t target_selector;
  const struct TerrainSource* terrain_source;
  // The sort key the terrain queue records with each patch.
  int32_t sort_key;
  // Extra views the terrain drain draws visible patches into again: a clip matrix the box
  // is tested against, the transform and tag their commands carry.
  struct ExtraView {
    float clip[16];
    float transform[16];
    uint16_t tag;
  } extra_views[8];
  uint32_t extra_view_count;
  // The terrain job commands' four slots (two per bank), null until made.
  void* terrain_job_slots;
  // The current pass record: its scale sizes the job points (1.0 from the renderer's start).
  struct DrawPassRecord {
    float scale;
  } pass;
  // The view's shadow projectors: the rider shadows fill the list, the terrain draw reads
  // it. Entries are valid while the current pointer equals the owned storage.
  struct ShadowProjector* projectors;
  struct ShadowProjector* projector_storage;
  uint64_t projector_capacity;
  uint32_t projector_count;
  // The views drawn in each frame bank (frame number mod 2), found again by aspect, target
  // and projection, and one word per block that a draw hands its records.
  struct ViewBlock {
    float aspect;
    int32_t target;
    float projection[16];
    float matrix[16];
    float eye[4];
  } view_blocks[2][32];
  uint32_t view_block_words[2][32];
  uint32_t view_block_count[2];
  int32_t view_block_frame[2];  // the frame number whose views the bank holds
  // The world passes' render states: the entries of the effect texture selector table (each
  // 0..80) that the world's pass and the second pass draw with, and the two values a frame's
  // views copied out of the table before drawing. Both entries start at 0 with the renderer.
  struct DrawWorldStates {
    uint32_t world_selector;
    uint32_t second_selector;
    int32_t current[2];
  } world_states;
};

struct GameRenderer {
  uintptr_t owner;
  SourceWorker** worker;
  // The worker cell of callers that hand over the worker itself.
  SourceWorker* worker_cell;
  DrawContext draw;
  uint64_t holds;
  RenderSettings* settings;
  void* draw_list;
  uint32_t retired;
  RenderStateRecord states[RENDER_STATE_DEPTH];
  int8_t effect_texture_table[EFFECT_TEXTURE_TABLE_SIZE];
  void* objects[2];
  void* mesh_buckets;
  void* effect_random_table;
  uint8_t* palette_block;
  uint64_t main_images[2];  // colour (class 0), depth (class 2)
  ViewSnapshot snapshot_tables[2][VIEW_SNAPSHOTS];
  ViewRecord views[VIEW_STACK_DEPTH];
  RecursiveLock mutex;
  uint32_t mutex_created;
  float screen_offset[2];
  const uint32_t* target;  // the settings' target description
  uint32_t layout;
  uint32_t layout_set;
  int32_t live;
  int32_t targets_dirty;
  uint32_t fov_mode;
  float safe_area[4];  // top, height, aspect, field-of-view blend
  MatrixStack* matrices;  // the module's matrix stack, from the view start
  // The load that holds the renderer while it fills the renderer's shared records (its
  // effect textures); null while none does.
  const void* loading_claim;
  // The crowd texture record: the slot the painted crowds' materials show, claimed by the
  // course's 2D crowd on the owner thread; users counts the models bound to it.
  struct CrowdTextureRecord {
    int32_t slot;  // -1 none
    uint32_t claimed;
    uint32_t in_use;
    uint32_t users;  // 132 at all ones
  } crowd_texture;
  // The overlay render layers switching this renderer's view; destroy waits for none.
  uint32_t overlay_layers;
};

struct RenderModule {
  GameRenderer* renderer;
  RenderSettingsLink link;
  void* terrain_patches;
  MatrixStack matrices;
  uint8_t disc_screen[64];
  RenderSettings* settings;
  HostContext* host;
  uint32_t disc_screen_live;
  uint32_t ready;
  int32_t first_error;
};

// An effect texture table (EFFECT_TEXTURE_TABLE_SIZE bytes) as a renderer starts with it:
// every selector free (-1), the choice entries naming the first texture (0). Null is ignored.
void effect_textures_table_init(int8_t* table);
// 1 or 0: refused without a module, settings or batcher, when the module holds a renderer
// or the settings are bound to another draw context, or without memory.
int game_renderer_create(RenderModule* module, RenderSettings* settings, GraphicsBatcher* batcher);
// 1 when the renderer is gone (or there was none); 0 while anything it owns is still live.
int game_renderer_destroy(RenderModule* module);
// The recursive mutex, made at the end of the set-up; 1 or 0.
int game_renderer_mutex_create(GameRenderer* renderer);

// Binds the Source worker handle slot once: 1, or 0 off the owner thread, without the slot
// or its worker, or when another slot is bound.
int game_renderer_bind_worker(DrawContext* context, SourceWorker** slot);
// The same over the renderer's own cell for callers that hand over the worker: a different
// worker is refused.
int game_renderer_bind_worker_direct(GameRenderer* renderer, SourceWorker* worker);

// The loading claim: one load at a time holds the renderer. Claim: 0 (also again by the
// holder), 16 while another holds it, 22 without renderer or owner. Release: 0 (also when
// nothing is held), 16 while another holds it. Claimed by other: 1 while a load other than
// owner holds it (any holder for a null owner).
int game_renderer_claim(GameRenderer* renderer, const void* owner);
int game_renderer_claim_release(GameRenderer* renderer, const void* owner);
int game_renderer_claimed_by_other(const GameRenderer* renderer, const void* owner);

typedef void (*DrawOwnerFn)(void* data);
// 1 when fn ran: at once on the owner thread, posted and waited for from the bound Source
// worker (its result and *status); 0 with *status 1 from any other thread.
int draw_context_run_on_owner(DrawContext* context, DrawOwnerFn fn, void* data, int32_t* status);
bool draw_context_on_owner_thread(const DrawContext* context);
bool draw_context_lock(DrawContext* context);
bool draw_context_unlock(DrawContext* context);

// The sticky error: latched once (105 when the host is quitting, else 1), cleared only
// when the renderer closes.
bool draw_context_failed(const DrawContext* context);
void draw_context_fail(DrawContext* context);

void game_renderer_set_screen_offset(GameRenderer* renderer, int32_t x, int32_t y);

// Palette lists: 64 growable lists of 64-byte matrices in one block.
int palette_block_create(GameRenderer* renderer);
void palette_block_free(GameRenderer* renderer);
void* palette_list_get(GameRenderer* renderer, uint32_t list);
uint32_t palette_list_capacity(GameRenderer* renderer, uint32_t list);
int palette_list_reserve(GameRenderer* renderer, uint32_t list, uint32_t count);
// The number of matrices written to a list (what the draw records read back).
uint32_t palette_list_count(GameRenderer* renderer, uint32_t list);
void palette_list_set_count(GameRenderer* renderer, uint32_t list, uint32_t count);

// The settings link: 0, 1 for bad arguments or a link in place, 2 without memory.
int render_settings_link_open(RenderSettingsLink* link, RenderSettings* settings, GameRenderer* renderer);
// 1 when there is no link cell, else 0 after copying the held object's pending word.
int render_settings_link_commit(RenderSettings* settings);
void render_settings_link_close(RenderSettingsLink* link);

// The render target size from the settings' target description.
uint32_t draw_context_target_width(const DrawContext* context);
uint32_t draw_context_target_height(const DrawContext* context);
