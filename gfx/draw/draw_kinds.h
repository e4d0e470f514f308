// The main handler table of the draw command kinds: a command record's first word points
// at its kind's slot. Slots whose handlers come with later work latch the draw context's
// sticky error with 129, so a command recorded against them is refused, never silently
// dropped.
//
// Also here: the per-kind record pools (two banks each, one per frame parity), the
// render-target, terrain-patch and text emitters, the glyph lookup of a font and the
// terrain vertex source bound for one draw. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"

struct BatcherQuery;

enum : uint32_t {
  DRAW_CMD_SCREEN_QUAD = 0,
  DRAW_CMD_SPRITES = 1,
  DRAW_CMD_TARGET_CLEAR = 2,
  DRAW_CMD_TARGET_BEGIN = 3,
  DRAW_CMD_TARGET_END = 4,
  DRAW_CMD_VERTEX_RANGE = 5,
  DRAW_CMD_PRIMS_2D = 6,
  DRAW_CMD_IMMEDIATE_MESH = 7,
  DRAW_CMD_MIST_BILLBOARDS = 8,
  DRAW_CMD_SKINNED_MODEL = 9,
  DRAW_CMD_DYNAMIC_MESH = 10,
  DRAW_CMD_OCCLUSION_QUAD = 11,
  DRAW_CMD_TERRAIN_PATCH = 12,
  DRAW_CMD_TERRAIN_PATCH_XFORM = 13,
  DRAW_CMD_PRESENT_IMAGE = 14,
  DRAW_CMD_WORLD_JOB_EFFECT = 15,
  DRAW_CMD_ANIMATED_POINTS = 16,
  DRAW_CMD_TRAIL = 17,
  DRAW_CMD_MAIN_KINDS = 18,
  DRAW_CMD_UNBUILT = 129,
};

// Records per bank of each kind's pool.
extern const uint32_t draw_pool_bank_records[DRAW_CMD_MAIN_KINDS];

enum : uint32_t {
  SPRITE_VERTEX_LIMIT = 32767,
  TEXT_RUN_LIST_LIMIT = 10240,
  TERRAIN_VERTEX_BYTES = 36,
  TERRAIN_PATCH_TRIANGLES = 110,
  MIST_VERTICES = 256,
  MIST_QUADS = 64,
  MIST_INDICES = 384,
  TARGET_SUBORDER_BEGIN = 0,
  TARGET_SUBORDER_CLEAR = 1,
  TARGET_SUBORDER_END = 200,
  CONTROL_GROUP_TARGET = 2,
};

extern const DrawHandler draw_command_handlers[DRAW_CMD_MAIN_KINDS];

// The handler of a slot not built yet: latches the sticky error with 129.
void draw_command_unbuilt(void* command, DrawContext* context);

// ---- records ------------------------------------------------------------------------------

struct ScreenQuadCommand {
  const DrawHandler* handler;
  uint32_t quad;  // first vertex of the quad in the frame vertex buffer
};

struct SpriteCommand {
  const DrawHandler* handler;
  SpriteCommand* next;  // drawn by the same entry
  int16_t mode;         // 0 screen, else world (48-byte vertex pairs)
  int16_t first;
};

struct TargetClearCommand {
  const DrawHandler* handler;
  float colour[4];  // alpha, red, green, blue, 0..1
};

struct TargetBeginCommand {
  const DrawHandler* handler;
  const uint64_t* image_cell;  // used when no slot is given
  TextureSlot* slot;
};

struct TargetEndCommand {
  const DrawHandler* handler;
};

struct VertexRangeCommand {
  const DrawHandler* handler;
  VertexRangeCommand* next;
  uint32_t count;
  uint32_t first;
};

// The fade and placement words travel unchanged into the billboard block.
struct MistCommand {
  const DrawHandler* handler;
  uint32_t words[12];
};

struct MistBlock {
  uint32_t words[12];
  float camera[4];
  float scene[2];
  uint32_t zero[2];
  float view[16];
  float vectors[2][4];
};
static_assert(sizeof(MistBlock) == 176, "the billboard block's layout");

struct OcclusionQuadCommand {
  const DrawHandler* handler;
  BatcherQuery* query;
  float corners[4][2];
  uint32_t first;  // first vertex in the frame vertex buffer
  uint32_t slot;
};

struct TerrainPatchCommand {
  const DrawHandler* handler;
  TerrainPatchCommand* next;
  const uint32_t* first_vertex;  // the patch's vertex-range word
  uint32_t index_set;
  uint8_t clamp;  // 0 or 1
};

struct TerrainXformCommand {
  const DrawHandler* handler;
  const uint32_t* first_vertex;
  uint32_t index_set;
  uint32_t tag;
  float projection[8];  // 32-byte projection block: the transform's first two rows
  float matrix[16];
};

struct PresentImageCommand {
  const DrawHandler* handler;
  TextureSlot* slot;
  uint32_t selector;
};

// The block of sprites and vertex ranges: transform matrix, view matrix, two vectors.
struct TransformBlock {
  float matrix[16];
  float view[16];
  float vectors[2][4];
};
static_assert(sizeof(TransformBlock) == 160, "the transform block's layout");

struct TerrainBlock {
  float view[16];
  float vectors[2][4];
  float projection[8];
  float fog;
  float half;
  float zero[6];
};
static_assert(sizeof(TerrainBlock) == 160, "the terrain block's layout");

// ---- the terrain vertex source -----------------------------------------------------------------

struct TerrainIndexSet {
  uint32_t first;  // first index
  uint32_t n;      // grid side: 2 n (n - 1) indices
};

// The terrain's vertex and index arrays (the terrain fills them).
struct TerrainSource {
  const uint8_t* buffers[3];
  uint64_t buffer_bytes[3];
  uint32_t triple;  // one buffer per frame index % 3
  const uint16_t* indices;
  uint32_t index_count;
  const TerrainIndexSet* sets;
  uint32_t set_count;
};

// 1 with *out, or 0 without a source or buffer.
int terrain_source_select(DrawContext* context, const uint8_t** out_buffer, uint64_t* out_bytes);
int terrain_source_bind(DrawContext* context, const uint8_t* buffer, uint64_t buffer_bytes, uint64_t offset,
                        uint32_t mode, const float projection[8]);
void terrain_source_unbind(DrawContext* context);
// The stages the mode samples; 0 for modes above 2.
uint32_t terrain_stage_bindings(uint32_t mode, uint32_t out[3]);
// The terrain request of kinds 12 and 13 queued from the bound source; 1 or 0.
int terrain_request_submit(DrawContext* context, uint32_t index_set);

// ---- pools -------------------------------------------------------------------------------------

// The pool of a kind: 2 x N zeroed records with their slot word set; 0 when it exists or
// without memory.
int draw_pool_create(DrawContext* context, uint32_t kind);
void draw_pool_free(DrawContext* context, uint32_t kind);
DrawPool* draw_pool_of(DrawContext* context, uint32_t kind);
// The next record of the current bank, or null when the bank's half is used up.
void* draw_pool_take(DrawContext* context, uint32_t kind);
// Every pool's cursor at the first record of the current bank.
void draw_pools_select(DrawContext* context);

int draw_pool_create_sprites(DrawContext* context);
int draw_pool_create_clear(DrawContext* context);
int draw_pool_create_end(DrawContext* context);
int draw_pool_create_terrain(DrawContext* context);
void draw_pool_free_sprites(DrawContext* context);
void draw_pool_free_clear(DrawContext* context);
void draw_pool_free_end(DrawContext* context);
void draw_pool_free_terrain(DrawContext* context);

// ---- sprites and their vertices ----------------------------------------------------------------

bool sprite_vertices_room(DrawContext* context, uint32_t n);
int sprite_vertices_take(DrawContext* context, uint32_t n, uint32_t* out_first);
SpriteCommand* sprite_record_take(DrawContext* context);
bool sprite_pool_room(DrawContext* context);
void frame_triangles_add(DrawContext* context);

// ---- render-target commands --------------------------------------------------------------------

void draw_emit_target_clear(DrawContext* context, DrawCommandList* list, const float colour[4]);
// 1, or 0 refused.
int draw_emit_target_begin(DrawContext* context, DrawCommandList* list, int32_t selector, int inset);
int draw_emit_target_end(DrawContext* context, DrawCommandList* list);

// ---- terrain patches ---------------------------------------------------------------------------

struct TerrainPatchDraw {
  void* patch_set;
  void* patch;
  const uint32_t* first_vertex;
  int16_t selectors[3];
  uint32_t edge_type;  // 0..3
  uint32_t layer;      // 0..63
  uint32_t view;       // 0..31
  uint32_t sub_order;  // 0..255
  uint32_t index_set;
  uint8_t clamp;
  const DrawPinOps* pin;
};
void terrain_patch_emit(DrawContext* context, DrawCommandList* list, const TerrainPatchDraw* draw);

// A patch drawn again through an extra view's transform (kind 13).
struct TerrainXformDraw {
  void* patch_set;
  void* node;  // the pinned grid node
  const uint32_t* first_vertex;
  uint32_t index_set;  // 0..15
  uint32_t view;       // 0..31
  uint32_t sub_order;  // 0..255
  uint32_t tag;        // the view's 16-bit tag
  const float* matrix; // the view's transform, 16 floats
  int16_t selectors[2];
  const DrawPinOps* pin;
};
// Under its own fixed state (layer 2); a full pool bank refuses silently, other refusals
// latch the sticky error.
void draw_emit_patch_xform(DrawContext* context, DrawCommandList* list, const TerrainXformDraw* draw);

// ---- fonts and text ----------------------------------------------------------------------------

struct FontGlyph {
  uint16_t code;
  uint8_t width;
  uint8_t height;
  uint16_t u;
  uint16_t v;
  int8_t advance;
  int8_t x_offset;
  int8_t y_offset;
  uint8_t spare;
};
static_assert(sizeof(FontGlyph) == 12, "the glyph record's layout");

// Glyphs sorted by code; codes first..last are stored densely, in order, at the start.
struct Font {
  const FontGlyph* glyphs;
  uint32_t count;
  const FontGlyph* default_glyph;  // may be null
  uint16_t first;
  uint16_t last;
};

const FontGlyph* font_glyph_find(const Font* font, uint32_t code);

struct GlyphRun {
  const Font* font;
  const void* text;  // ends at code 0
  uint32_t wide;     // 16-bit codes
  const RenderStateRecord* state;  // null: the context's current record
  float colour[4];   // alpha, red, green, blue, 0..1
  float pen[2];
  float depth;
  float scale[2];
  float texel[2];    // reciprocal texture size
};
void text_run_emit(DrawContext* context, DrawCommandList* list, const GlyphRun* run);

// ---- hooks of later work -------------------------------------------------------------------

// Builders that live above this folder; the defaults answer 0 and the handler latches 129.
struct DrawKindHooks {
  int (*occlusion_submit)(DrawContext* context, OcclusionQuadCommand* command);
};
const DrawKindHooks* draw_kind_hooks(void);
// Null restores the unbuilt hooks; returns the table replaced.
const DrawKindHooks* draw_kind_hooks_install(const DrawKindHooks* hooks);
// The skinned-model kind's handler, which lives with the models above this folder; null
// restores the default, which latches 129. Returns the handler replaced.
DrawHandler draw_skinned_handler_install(DrawHandler handler);
