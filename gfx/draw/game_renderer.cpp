/*
 * Creates and tears down a module's GameRenderer, whose embedded DrawContext the rest of drawing
 * works through, and keeps its links to the owner thread, lock, palette lists and settings. The
 * creating thread becomes the owner, and draw_context_run_on_owner brings work from other threads
 * to it through a bound worker. The mutex and the palette block are made by separate calls after
 * creation. Destruction refuses while resources such as the palette block are still attached, so
 * these must be released first.
 */
#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_view.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/platform/thread.h"
#include "host/services/source_worker.h"

namespace {

// The palette block: 64 list headers {base, count, capacity}, 64 grown allocations, 64
// capacities and 64 x 16 KiB of data where every list starts.
struct PaletteHeader {
  uint8_t* base;
  uint32_t count;
  uint32_t capacity;
};
struct PaletteBlock {
  // Each base points either at the list's own row in data or at its grown allocation. These are
  // absolute addresses, so the block can't be copied or moved as plain bytes.
  PaletteHeader lists[PALETTE_LISTS];
  uint8_t* grown[PALETTE_LISTS];
  uint64_t capacities[PALETTE_LISTS];
  uint8_t data[PALETTE_LISTS][PALETTE_LIST_START * 64];
};
static_assert(sizeof(PaletteBlock) <= PALETTE_BLOCK_SIZE, "the palette block fits its allocation");

// A missing renderer and a missing block both give null, which lets the list calls below test one
// pointer.
PaletteBlock* palette(GameRenderer* r) { return r ? (PaletteBlock*)r->palette_block : nullptr; }

}  // namespace

void effect_textures_table_init(int8_t* table) {
  if (!table) return;
  // Filling with 0xFF bytes makes each of these signed entries -1.
  memset(table, 0xFF, EFFECT_TEXTURE_CHOICE_OFFSET);
  // The choice entries name textures by index: the first texture until one is chosen.
  memset(table + EFFECT_TEXTURE_CHOICE_OFFSET, 0, EFFECT_TEXTURE_TABLE_SIZE - EFFECT_TEXTURE_CHOICE_OFFSET);
}

int game_renderer_create(RenderModule* module, RenderSettings* settings, GraphicsBatcher* batcher) {
  // A module holds one renderer and a settings block serves one context, so either being taken
  // refuses the call before anything is allocated.
  if (!module || !settings || !batcher || module->renderer || settings->bound) return 0;
  GameRenderer* r = (GameRenderer*)calloc(1, sizeof *r);
  if (!r) return 0;
  DrawContext* d = &r->draw;
  r->owner = platform_thread_identity();
  r->fov_mode = 1;
  r->settings = settings;
  d->renderer = r;
  d->batcher = batcher;
  // Points into the settings, which therefore have to outlive this context.
  d->state_block = &settings->state;
  d->parameter_set_count = 1;
  // Has to be filled before the loop below copies it into every state record.
  settings->state.defaults = render_state_default_record();
  settings->bound = d;
  effect_textures_table_init(r->effect_texture_table);
  d->effect_textures = r->effect_texture_table;
  for (RenderStateRecord& s : r->states) s = settings->state.defaults;
  d->state = &r->states[0];
  memset(d->lit_cache, 0, sizeof d->lit_cache);
  // A texture index of 0 would name the first texture, so none is marked with -1.
  for (int16_t& t : d->applied.textures) t = -1;
  r->screen_offset[0] = settings->screen_offset[0];
  r->screen_offset[1] = settings->screen_offset[1];
  // Keeps the pointer rather than the sizes, so the width and height calls read the target's
  // present values.
  r->target = settings->target;
  d->snapshots[0] = r->snapshot_tables[0];
  d->snapshots[1] = r->snapshot_tables[1];
  d->view = &r->views[0];
  // Both banks start as a rotation leaves them: every snapshot free.
  draw_view_snapshots_reset(d, 0);
  draw_view_snapshots_reset(d, 1);
  d->view_dirty = 0;
  d->palette_list_count = PALETTE_LISTS;
  d->target_selector = -1;
  d->pass.scale = 1.0f;
  texture_slots_init(&d->textures);
  // Published last, so the module never points at a half-built renderer.
  module->renderer = r;
  return 1;
}

// Returns 1 when there is nothing to destroy, so a repeated call succeeds. The refusals up to the
// mutex change nothing, and the caller can release what is left and try again.
int game_renderer_destroy(RenderModule* module) {
  if (!module) return 0;
  GameRenderer* r = module->renderer;
  if (!r) return 1;
  DrawContext* d = &r->draw;
  const GraphicsBatcher* b = d->batcher;
  if (b && (b->pending_submission || b->tickets_open || b->capture_open)) return 0;
  if (r->main_images[0] || r->main_images[1] || d->main_image || d->main_colour_view || d->main_depth_view) return 0;
  if (r->effect_random_table || r->palette_block || d->dynamic_buffers) return 0;
  if (d->textures.fixed_used || d->textures.special_used || d->textures.pending) return 0;
  for (void* buffer : d->frame_vertex_buffers)
    if (buffer) return 0;
  if (r->holds || r->draw_list || r->live || d->frame_callback || r->objects[0] || r->objects[1]) return 0;
  if (r->overlay_layers) return 0;
  if (r->mutex_created) {
    // The last step that can refuse; once the mutex is gone, the rest runs through to the end.
    if (recursive_lock_destroy(&r->mutex) != 0) return 0;
    r->mutex_created = 0;
  }
  // Unbinds only if the settings still name this context, so a binding to another one stays.
  if (r->settings && r->settings->bound == d) r->settings->bound = nullptr;
  free(r);
  module->renderer = nullptr;
  return 1;
}

// Until this has succeeded, draw_context_lock and draw_context_unlock return false.
int game_renderer_mutex_create(GameRenderer* r) {
  if (!r || r->mutex_created) return 0;
  if (recursive_lock_init(&r->mutex) != 0) return 0;
  r->mutex_created = 1;
  return 1;
}

// ---- owner calls -------------------------------------------------------------------------

bool draw_context_on_owner_thread(const DrawContext* d) {
  return d && d->renderer && d->renderer->owner == platform_thread_identity();
}

// Stores the address of the caller's slot, not the worker in it, so the slot must stay valid and a
// later change of its content takes effect. Binding the same slot again succeeds; a different one
// is refused.
int game_renderer_bind_worker(DrawContext* d, SourceWorker** slot) {
  if (!draw_context_on_owner_thread(d) || !slot || !*slot) return 0;
  GameRenderer* r = d->renderer;
  if (r->worker && r->worker != slot) return 0;
  r->worker = slot;
  return 1;
}

int game_renderer_bind_worker_direct(GameRenderer* r, SourceWorker* worker) {
  if (!r || !worker) return 0;
  if (r->worker_cell && r->worker_cell != worker) return 0;
  SourceWorker* before = r->worker_cell;
  r->worker_cell = worker;
  // The renderer's own cell serves as the slot here. Binding fails off the owner thread or when
  // another slot is bound, and the cell then gets its previous value back.
  if (game_renderer_bind_worker(&r->draw, &r->worker_cell)) return 1;
  r->worker_cell = before;
  return 0;
}

int game_renderer_claim(GameRenderer* r, const void* owner) {
  if (!r || !owner) return ZARN_EINVAL;
  if (r->loading_claim && r->loading_claim != owner) return ZARN_EBUSY;
  // The claim is not counted: the same owner may claim repeatedly, and a single release ends it.
  r->loading_claim = owner;
  return ZARN_OK;
}

int game_renderer_claim_release(GameRenderer* r, const void* owner) {
  if (!r || !owner) return ZARN_EINVAL;
  // Releasing when no claim is held passes this test and returns ZARN_OK.
  if (r->loading_claim && r->loading_claim != owner) return ZARN_EBUSY;
  r->loading_claim = nullptr;
  return ZARN_OK;
}

int game_renderer_claimed_by_other(const GameRenderer* r, const void* owner) {
  return r && r->loading_claim && r->loading_claim != owner ? 1 : 0;
}

int draw_context_run_on_owner(DrawContext* d, DrawOwnerFn fn, void* data, int32_t* status) {
  if (!d || !fn || !status || !d->renderer) return 0;
  *status = 0;
  GameRenderer* r = d->renderer;
  // On the owner thread the function runs directly, with no worker needed and status left at 0.
  if (r->owner == platform_thread_identity()) {
    fn(data);
    return 1;
  }
  // The slot's content is tested as well, because it can have been emptied since it was bound.
  if (r->worker && *r->worker) {
    int error = 0;
    int ran = source_worker_call_owner(*r->worker, fn, data, &error);
    *status = error;
    return ran;
  }
  *status = ZARN_EPERM;
  return 0;
}

// The lock is recursive, so a thread may nest calls, but each true result needs its own
// draw_context_unlock.
bool draw_context_lock(DrawContext* d) {
  GameRenderer* r = d ? d->renderer : nullptr;
  return r && r->mutex_created && recursive_lock_take(&r->mutex) == 0;
}

bool draw_context_unlock(DrawContext* d) {
  GameRenderer* r = d ? d->renderer : nullptr;
  return r && r->mutex_created && recursive_lock_drop(&r->mutex) == 0;
}

// ---- sticky error, screen offset ---------------------------------------------------------

bool draw_context_failed(const DrawContext* d) { return d && d->sticky_error != 0; }

void draw_context_fail(DrawContext* d) {
  // The first error stays: later failures don't replace the recorded cause.
  if (!d || d->sticky_error != 0) return;
  d->sticky_error = graphics_batcher_host_quitting(d->batcher) ? ZARN_ECANCELED : ZARN_EPERM;
}

void game_renderer_set_screen_offset(GameRenderer* r, int32_t x, int32_t y) {
  if (!r) return;
  r->screen_offset[0] = x87_i32_to_f32(x);
  r->screen_offset[1] = x87_i32_to_f32(y);
}

uint32_t draw_context_target_width(const DrawContext* d) {
  return d && d->renderer && d->renderer->target ? d->renderer->target[0] : 0;
}
uint32_t draw_context_target_height(const DrawContext* d) {
  return d && d->renderer && d->renderer->target ? d->renderer->target[1] : 0;
}

// ---- palette lists -------------------------------------------------------------------------

int palette_block_create(GameRenderer* r) {
  if (!r || r->palette_block) return 0;
  uint8_t* block = (uint8_t*)calloc(1, PALETTE_BLOCK_SIZE);
  if (!block) return 0;
  PaletteBlock* p = (PaletteBlock*)block;
  for (uint32_t i = 0; i < PALETTE_LISTS; ++i) {
    p->lists[i] = PaletteHeader{p->data[i], 0, PALETTE_LIST_START};
    p->capacities[i] = PALETTE_LIST_START;
  }
  r->palette_block = block;
  r->draw.palette_block = block;
  r->draw.palette_list_count = PALETTE_LISTS;
  r->draw.palette_next = 0;
  return 1;
}

void palette_block_free(GameRenderer* r) {
  PaletteBlock* p = palette(r);
  if (!p) return;
  // Has to come before the block is freed, because the grown pointers are stored inside it. Lists
  // that never grew hold null from calloc.
  for (uint8_t* grown : p->grown) free(grown);
  free(p);
  r->palette_block = nullptr;
  r->draw.palette_block = nullptr;
}

void* palette_list_get(GameRenderer* r, uint32_t list) {
  PaletteBlock* p = palette(r);
  return p && list < PALETTE_LISTS ? p->lists[list].base : nullptr;
}

uint32_t palette_list_capacity(GameRenderer* r, uint32_t list) {
  PaletteBlock* p = palette(r);
  return p && list < PALETTE_LISTS ? p->lists[list].capacity : 0;
}

uint32_t palette_list_count(GameRenderer* r, uint32_t list) {
  PaletteBlock* p = palette(r);
  return p && list < PALETTE_LISTS ? p->lists[list].count : 0;
}

void palette_list_set_count(GameRenderer* r, uint32_t list, uint32_t count) {
  PaletteBlock* p = palette(r);
  // A count above the capacity is ignored without a report, so palette_list_reserve has to come
  // first.
  if (p && list < PALETTE_LISTS && count <= p->lists[list].capacity) p->lists[list].count = count;
}

// Grows to exactly the requested count and never shrinks. Growing moves the list, so a pointer
// taken earlier from palette_list_get must be fetched again.
int palette_list_reserve(GameRenderer* r, uint32_t list, uint32_t count) {
  PaletteBlock* p = palette(r);
  if (!p || count > PALETTE_LIST_MAX || list >= PALETTE_LISTS) return 0;
  PaletteHeader* h = &p->lists[list];
  if (h->capacity >= count) return 1;
  // An entry takes 64 bytes, so 300 entries need 19,200. Entries past the copied count are
  // uninitialised, unlike the zeroed starting storage.
  uint8_t* grown = (uint8_t*)malloc((size_t)count * 64);
  if (!grown) return 0;
  // Copied before the free below, since base may point at the very allocation being freed.
  if (h->count) memcpy(grown, h->base, (size_t)h->count * 64);
  free(p->grown[list]);
  p->grown[list] = grown;
  h->base = grown;
  h->capacity = count;
  p->capacities[list] = count;
  return 1;
}

// ---- settings link -------------------------------------------------------------------------

int render_settings_link_open(RenderSettingsLink* link, RenderSettings* s, GameRenderer* r) {
  // Here 0 means success, 1 a refused call and 2 short memory. The settings must already be bound
  // to this renderer's context, and link and settings then share one cell.
  if (!link || !s || !r || link->cell || link->settings || s->link_cell || s->bound != &r->draw) return 1;
  RenderLinkCell* cell = (RenderLinkCell*)calloc(1, sizeof *cell);
  if (!cell) return 2;
  link->settings = s;
  link->cell = cell;
  s->link_cell = cell;
  return 0;
}

int render_settings_link_commit(RenderSettings* s) {
  if (!s || !s->link_cell) return 1;
  RenderLinkObject* o = s->link_cell->object;
  // A cell without an object is no error; the commit then has nothing to carry over.
  if (o) o->current = o->pending;
  return 0;
}

void render_settings_link_close(RenderSettingsLink* link) {
  if (!link) return;
  RenderLinkCell* cell = link->cell;
  if (cell) {
    RenderLinkObject* o = cell->object;
    // Detached before the callback runs, so a release that reaches the cell through the settings
    // finds no object there.
    cell->object = nullptr;
    if (o && o->release) o->release(o);
    if (link->settings && link->settings->link_cell == cell) link->settings->link_cell = nullptr;
    free(cell);
  }
  // Clearing both fields makes a second close do nothing and lets the link be opened again.
  link->cell = nullptr;
  link->settings = nullptr;
}
