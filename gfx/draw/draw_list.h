// The draw command list: everything a frame draws, recorded as entries of a double-buffered
// array (bank frame index % 2), each with its render state (also its sort key), its command
// record and references to the resources the command reads. The frame's bank is sorted once
// into a balanced tree kept inside the entries and executed in key order, the low layers
// right after the sort and the rest at the start of the next renderer frame. A bank that is
// about to be refilled is held: its references move into a hold that is let go when the
// hold is released and no execution runs.
//
// Engine thread only. Nothing allocates per entry or per sort once the reference records of
// a first frame exist: freed records are kept for reuse, and the sort works in arrays made
// with the entries.
#pragma once

#include <stdint.h>

#include "gfx/draw/render_state.h"
#include "gfx/draw/texture_slot_table.h"

struct DrawContext;
struct DrawSortScratch;

enum : uint32_t {
  DRAW_LIST_BANK_ENTRIES = 10240,
  DRAW_LIST_ENTRIES = 2 * DRAW_LIST_BANK_ENTRIES,
  DRAW_LIST_HIGH_CONTROL = 0x84000000u,  // layer 33 and above: class 3 under pass grouping
  DRAW_LIST_EARLY_LAYERS = 8,
  DRAW_LIST_LAST_LAYERS = 33,
  DRAW_PASS_SCENE = 0,
  DRAW_PASS_VIEW_RECT = 1,
  DRAW_PASS_INTERFACE = 2,
};

// A command record starts with a pointer to its kind's slot of a handler table.
typedef void (*DrawHandler)(void* command, DrawContext* context);
struct DrawCommand {
  const DrawHandler* handler;
};

// A shared model handle: atomic count, 0 gone, UINT64_MAX full; last_release runs when the
// last reference goes.
struct DrawModelHandle {
  uint64_t count;
  void (*last_release)(DrawModelHandle* handle);
};

// What the owner of a pinned object (terrain patch, lit object) gives when it attaches:
// pin answers 1 or 0. part_textures (lit objects, may be null) names the two texture
// selectors an object's part draws with, referenced until the entry has drawn it.
struct DrawPinOps {
  int (*pin)(void* owner, void* object);
  void (*unpin)(void* owner, void* object);
  void (*part_textures)(void* owner, void* object, int16_t out[2]);
};

struct TextureRefBlock {
  TextureSlot* slots[5];  // stages 0..3, then a target command's own slot
  uint64_t count;
  uint32_t live;
  uint32_t command;  // the slots hold command references, else reader references
  TextureRefBlock* next_free;
};

typedef void (*DrawReleaseFn)(DrawCommand* command);
struct ReleaseRecord {
  DrawCommand* command;
  DrawReleaseFn release;
  uint64_t count;
  ReleaseRecord* next_free;
};

// One object drawn through a lit reference: pinned through the reference's ops, with its
// part's two texture references.
struct DrawLitPart {
  void* object;
  TextureSlot* slots[2];
  DrawLitPart* next;
  DrawLitPart* next_free;
};

// A pinned object with four texture references (terrain patches and lit objects). A lit
// reference pins no object of its own: each object it draws is one of its parts, the first
// the object it was attached with; current is the one added last.
struct PinnedRef {
  void* owner;
  void* object;
  const DrawPinOps* ops;
  TextureSlot* slots[4];
  uint64_t count;
  uint32_t live;
  PinnedRef* next_free;
  uint32_t lit;
  DrawLitPart* parts;  // newest first
  void* current;
};
typedef PinnedRef PatchRef;
typedef PinnedRef LitRef;

// Laid out by use on 64-byte lines: the sort reads and writes only the first line,
// execution the first two.
struct DrawListEntry {
  RenderStateRecord state;
  uint32_t pass_tag;
  DrawListEntry* left;
  DrawListEntry* right;
  DrawListEntry* parent;
  DrawListEntry* next;  // equal key
  uint32_t sort_class;
  uint8_t bank;
  uint8_t version;
  uint8_t tree_state;  // 1 black, 2 red, 0 chained behind an equal key
  DrawCommand* command;
  DrawContext* context;
  DrawListEntry* twin;
  DrawModelHandle* model;
  ReleaseRecord* release;
  PatchRef* patch;
  LitRef* lit;
  TextureRefBlock* textures;
  uint64_t texture_generation, texture_captured;
  uint64_t model_generation, model_captured;
  uint64_t patch_generation, patch_captured;
  uint64_t lit_generation, lit_captured;
};
static_assert(sizeof(DrawListEntry) == 192, "three whole lines");

struct DrawBankBlock {
  uint64_t count;
  uint32_t released;
  uint32_t holds;
};

struct DrawHoldItem {
  DrawListEntry* entry;
  DrawModelHandle* model;
  ReleaseRecord* release;
  uint64_t model_generation;
  PatchRef* patch;
  uint64_t patch_generation;
  LitRef* lit;
  uint64_t lit_generation;
  TextureRefBlock* textures;
  uint64_t texture_generation;
};

struct DrawListHold {
  DrawListHold* next;
  uint64_t items;
  uint32_t bank;
  uint32_t releasable;
  DrawBankBlock* block;
  DrawHoldItem item[1];  // items of them
};

struct DrawListBank {
  DrawListEntry* entries;
  DrawListEntry* root;
  uint64_t count;
  DrawBankBlock* block;
  uint32_t ref_extent;  // the entries from here on hold no references
};

struct DrawCommandList {
  DrawListHold* holds;
  uint32_t executing;
  uint32_t tokens;
  DrawListBank banks[2];
  DrawListEntry* cursor;
  DrawListEntry* current_root;
  DrawListEntry** first_cell;
  uint32_t version;
  DrawListEntry* entries;
  // Freed reference records kept for reuse.
  TextureRefBlock* free_textures;
  ReleaseRecord* free_releases;
  PinnedRef* free_pins;
  uint64_t records_allocated;  // reference records taken from the heap so far
  DrawSortScratch* sort;       // the sort's working arrays, made with the entries
  DrawLitPart* free_parts;
};

// 1, or 0 when the list already has entries or memory is short.
int draw_list_create(DrawCommandList* list, DrawListEntry** first_cell);
// 1, or 0 (nothing changed) while executing or while holds are outstanding.
int draw_list_destroy(DrawCommandList* list);
int draw_list_reset(DrawCommandList* list);
void draw_list_release_bank(DrawCommandList* list, uint32_t bank);
void draw_list_select_bank(DrawCommandList* list, uint32_t bank);
void draw_list_refresh_root(DrawCommandList* list, uint32_t bank);

// The next entry of the context's bank, or null.
DrawListEntry* draw_list_entry_alloc(DrawContext* context, DrawCommandList* list, const RenderStateRecord* state);
DrawListEntry* draw_list_add(DrawContext* context, DrawCommandList* list, DrawCommand* command,
                             const RenderStateRecord* state);
// With a render-target slot as the block's fifth reference, returned through *out_slot.
DrawListEntry* draw_list_add_ex(DrawContext* context, DrawCommandList* list, DrawCommand* command,
                                const RenderStateRecord* state, int32_t extra, TextureSlot** out_slot);
DrawListEntry* draw_list_add_target(DrawContext* context, DrawCommandList* list, DrawCommand* command,
                                    const RenderStateRecord* state, int32_t extra, TextureSlot** out_slot);

// Attachments: 1, or 0 (nothing attached).
int draw_entry_attach_textures(DrawListEntry* entry, DrawCommand* command);
int draw_entry_attach_textures_release(DrawListEntry* entry, DrawCommand* command, DrawReleaseFn release);
int draw_entry_attach_model(DrawListEntry* entry, DrawCommand* command, DrawModelHandle* model,
                            DrawReleaseFn release);
int draw_entry_attach_patch(DrawListEntry* entry, DrawCommand* command, void* patch_set, void* patch,
                            const DrawPinOps* ops);
int draw_entry_attach_lit(DrawListEntry* entry, void* owner, void* object, const DrawPinOps* ops,
                          uint64_t* out_generation);
// Another object drawn by the same entry (a chained command record): pinned and its part's
// textures referenced by the entry's lit reference. 1, or 0 (nothing added) when the entry
// no longer holds expected as its current object under expected_generation, when its lit
// reference has been drawn, or when a pin or reference fails.
int draw_entry_lit_retarget(DrawListEntry* entry, void* object, void* expected, uint64_t expected_generation);
// Whoever gives an entry a reference record outside the attach calls says so here.
void draw_list_note_refs(DrawCommandList* list, const DrawListEntry* entry);
void draw_entry_set_view(DrawListEntry* entry, uint32_t view);
const RenderStateRecord* draw_entry_state(const DrawListEntry* entry);

uint32_t draw_entry_sort_class(const DrawListEntry* entry, int grouped);
// <0, 0, >0: class, then control, blend and state words, unsigned.
int draw_entry_compare(const DrawListEntry* a, const DrawListEntry* b);
void draw_list_sort(DrawContext* context, DrawCommandList* list);
void draw_list_execute(DrawCommandList* list, DrawContext* context, uint32_t layer_limit);

// 1 with a token (null when the bank had nothing to hold), 0 without memory.
int draw_list_hold_bank(DrawCommandList* list, uint32_t bank, DrawBankBlock** out_token);
void draw_list_hold_release(DrawCommandList* list, DrawBankBlock* token);
void draw_list_hold_drop(DrawCommandList* list, DrawBankBlock* token);
void draw_list_holds_reap(DrawCommandList* list);
