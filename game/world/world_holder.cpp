/*
 * Carries a course world from opening to closing, as a holder that owns the octree, its caches and
 * a stream slot driven by a replaceable streamer table. The order is world_holder_open, bind,
 * attach maps, then load; updates follow once the streamer's views are ready. Borrowers are
 * counted per kind, and world_close doesn't begin while a count is non-zero. Closing is done in
 * steps: a call that can't finish returns a status with done unset, keeps the progress made, and
 * is meant to be repeated. Errors met on the way are latched, first one wins, and reported with
 * each attempt.
 */
#include "game/world/world_holder.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "game/loop/game_neighbours.h"
#include "files/stream_reader.h"
#include "game/world/course_world.h"
#include "gfx/draw/draw_context.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// ---- neighbours ----

int un_init(void*, CourseSoundWorld*, RenderSettings*, FileService*, int32_t, const void*, const void*, RegionTable*) {
  return ZARN_ENOTSUP;
}
int un_bind(void*, CourseSoundWorld*, WorldOctree*) { return ZARN_ENOTSUP; }
int un_load(void*, CourseSoundWorld*, const char*, uint32_t, WorldLightGrids*, void*, VolumeMaskCache*) {
  return ZARN_ENOTSUP;
}
int un_step(void*, CourseSoundWorld*, StepResult*) { return ZARN_ENOTSUP; }
int un_update(void*, CourseSoundWorld*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int un_request(void*, CourseSoundWorld*, int32_t, float) { return ZARN_ENOTSUP; }
int un_activate(void*, CourseSoundWorld*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int un_group(void*, CourseSoundWorld*, int32_t) { return 0; }
int un_views(void*, CourseSoundWorld*) { return 0; }

// Initialised by position, so the order must follow the members of CourseStreamerOps. un_step and
// un_group each fill two neighbouring slots of the same signature, where a swap wouldn't be caught
// by the compiler.
const CourseStreamerOps kStreamerUnbuilt = {nullptr, un_init, un_bind, un_load, un_step, un_step, un_update,
                                            un_request, un_activate, un_group, un_group, un_views};
const CourseStreamerOps* g_streamer = &kStreamerUnbuilt;

int un_table_release(void*, void**) { return ZARN_ENOTSUP; }
const WorldMapsOps kMapsUnbuilt = {nullptr, un_table_release};
const WorldMapsOps* g_maps = &kMapsUnbuilt;

// ---- failure records ----

enum : uint32_t { STAGE_BORROWERS, STAGE_MAPS, STAGE_PARENT, STAGE_SPATIAL, STAGES };
// One cap per stage, so a close that is retried many times at one stage can't use up the records
// of another.
LogCap g_stage_caps[STAGES];
std::atomic<uint64_t> g_suppressed{0};

// 1 when the stage's record may be printed; a dropped one is counted for the report.
int stage_take(uint32_t stage) {
  if (log_cap_take(&g_stage_caps[stage], ZARN_LOG_CAP_MOST)) return 1;
  g_suppressed.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// The exchange reads and zeroes the count in one step, so a dropped record is reported once even
// if others are being counted meanwhile. Relaxed order suffices because no other data depends on
// the counter.
void suppressed_report(void) {
  const uint64_t n = g_suppressed.exchange(0, std::memory_order_relaxed);
  if (n) zarn_log("WORLD_CLOSE_SUPPRESSED count=%llu\n", (unsigned long long)n);
}

// Keeps the first non-zero value: latching 0, 5 and then 7 leaves 5.
void latch(int32_t* slot, int32_t value) {
  if (*slot == 0) *slot = value;
}

// ---- counters ----

int counter_take(uint32_t* c) {
  // Wrapping to zero would make a heavily borrowed world look unborrowed to world_close.
  if (*c == UINT32_MAX) return ZARN_EOVERFLOW;
  ++*c;
  return 0;
}
int counter_give(uint32_t* c) {
  if (*c == 0) return ZARN_EINVAL;
  --*c;
  return 0;
}

// Borrowing needs an open, bound holder and ends once closing has begun. Returning goes through
// counter_give without these checks.
int borrow_checked(WorldHolder* h, uint32_t* c) {
  if (!h || !h->open || !h->bound || !h->render_settings) return ZARN_EINVAL;
  if (h->closing) return ZARN_EBUSY;
  return counter_take(c);
}

// ---- octree attach on the renderer's owner thread ----

struct AttachCall {
  WorldHolder* holder;
  RenderSettings* settings;
  int32_t rc;
  uint32_t attached;
};

void attach_octree(void* data) {
  AttachCall* a = (AttachCall*)data;
  // Tested again here, on the thread that runs the attach, because world_holder_open looked at it
  // earlier from its own thread.
  if (a->settings->world_octree) {
    a->rc = ZARN_EINVAL;
    return;
  }
  // The settings now point into the holder itself, so an open holder must not be moved or copied.
  a->settings->world_octree = &a->holder->octree;
  a->attached = 1;
  a->rc = 0;
}

// Gives back the count that world_holder_bind took for each cache. Clearing the tree pointer makes
// a second call harmless.
void caches_release(WorldHolder* h) {
  for (WorldOctreeCache& c : h->octree_caches) {
    if (c.tree && c.tree->caches) c.tree->caches--;
    c.tree = nullptr;
  }
}

// Frees the per-row grids and then the row array. It clears the region as well, so a caller that
// goes on using the grids has to save it first.
void light_grids_release(WorldLightGrids* g) {
  if (g->rows) {
    for (uint64_t i = 0; i < g->count; i++) free(g->rows[i]);
    free(g->rows);
  }
  g->rows = nullptr;
  g->count = 0;
  g->region = nullptr;
}

// Replaces the grids with a given number of empty rows. The new array is allocated before the old
// one is freed, so running out of memory leaves the grids as they were.
int light_grids_resize(WorldLightGrids* g, uint64_t rows) {
  LightRegionGrid** grid = rows ? (LightRegionGrid**)calloc(rows, sizeof *grid) : nullptr;
  if (rows && !grid) return ZARN_ENOMEM;
  RegionTable* region = g->region;
  light_grids_release(g);
  g->region = region;
  g->rows = grid;
  g->count = rows;
  return 0;
}

// Stops at the first table that can't be released. Those already released are null, so a repeated
// call carries on from the one that failed.
int maps_release_tables(WorldHolder* h) {
  for (void*& t : h->maps.tables) {
    if (!t) continue;
    int rc = g_maps->table_release(g_maps->context, &t);
    if (rc) return rc;
    t = nullptr;
  }
  return 0;
}

}  // namespace

const CourseStreamerOps* course_streamer_ops_unbuilt(void) { return &kStreamerUnbuilt; }
// A null argument brings back the unbuilt table, which keeps g_streamer callable without a check.
// The old table is returned for restoring.
const CourseStreamerOps* course_streamer_ops_install(const CourseStreamerOps* ops) {
  const CourseStreamerOps* old = g_streamer;
  g_streamer = ops ? ops : &kStreamerUnbuilt;
  return old;
}
const CourseStreamerOps* course_streamer(void) { return g_streamer; }

const WorldMapsOps* world_maps_ops_unbuilt(void) { return &kMapsUnbuilt; }
// Works like course_streamer_ops_install, for the table that releases the maps.
const WorldMapsOps* world_maps_ops_install(const WorldMapsOps* ops) {
  const WorldMapsOps* old = g_maps;
  g_maps = ops ? ops : &kMapsUnbuilt;
  return old;
}

const WorldMapsOps* world_maps_ops(void) { return g_maps; }

uint64_t world_close_suppressed_pending(void) { return g_suppressed.load(std::memory_order_relaxed); }

// Returns the stream's own resources and clears its settings. The reader is destroyed first; if
// that fails, the buffer, pacer and links are still untouched and the call can be repeated.
int course_sound_world_stream_release(CourseSoundWorld* w) {
  if (!w) return ZARN_EINVAL;
  if (w->stream_reader) {
    FileStatus status;
    StreamResult result;
    const int rc = stream_reader_destroy(&w->stream_reader, &status, &result);
    if (rc) return rc;
    w->stream_reader = nullptr;
  }
  free(w->section_buffer);
  w->section_buffer = nullptr;
  if (w->pacing.module) world_stream_pacer_close(&w->pacing);
  w->pacing = WorldStreamPacer{};
  w->render_settings = nullptr;
  w->file_service = nullptr;
  memset(w->block_counts, 0, sizeof w->block_counts);
  memset(w->block_sizes, 0, sizeof w->block_sizes);
  w->priority = 0;
  w->closed = 0;
  return 0;
}

// ---- the stream slot ----

int world_stream_open(WorldStreamSlot* s, RenderSettings* settings, FileService* files, int32_t mode,
                      const void* identity_a, const void* identity_b, RegionTable* region) {
  if (!s || !settings || !files || !region || s->open) return ZARN_EINVAL;
  // Set before init, so a slot whose init fails still counts as open and is taken down through
  // world_stream_close.
  s->open = 1;
  const CourseStreamerOps* o = g_streamer;
  int rc = o->init(o->context, &s->world, settings, files, mode, identity_a, identity_b, region);
  if (rc) return rc;
  // A loader that builds its world only at the load sets the modules up there.
  if (s->world.world) {
    // The value table is null for now; world_stream_load supplies it.
    rc = script_module_set_init(&s->modules, s->world.world, s->world.table, nullptr);
    if (rc) return rc;
    // Records that the module set needs a release, and keeps world_stream_load from initialising
    // it a second time.
    s->loaded = 1;
  }
  s->light_grid.region = region;
  return volume_mask_cache_open(&s->volume_masks);
}

// Links holder and slot in both directions, one partner each. world_stream_load demands both
// links, and world_stream_close refuses while the slot's link remains.
int world_stream_maps_attach(WorldHolder* maps, WorldStreamSlot* s) {
  if (!maps || !s || !s->open || maps->maps_stream || s->maps_link) return ZARN_EINVAL;
  maps->maps_stream = s;
  s->maps_link = maps;
  return 0;
}

int world_stream_maps_release(WorldHolder* maps) {
  if (!maps) return ZARN_EINVAL;
  if (maps->maps_busy) return ZARN_EBUSY;
  WorldStreamSlot* s = maps->maps_stream;
  if (s && s->value_table_link == &maps->maps) {
    // The modules are still reading the holder's value table, so it can't go until the slot is
    // marked closing.
    if (!s->closing) return ZARN_EBUSY;
    s->value_table_link = nullptr;
    s->modules.values = nullptr;
  }
  // The links are cut only after all tables are released; a failure here keeps world_stream_close
  // waiting.
  int rc = maps_release_tables(maps);
  if (rc) return rc;
  if (s) s->maps_link = nullptr;
  maps->maps_stream = nullptr;
  return 0;
}

// Asks the streamer for progress. A zero return with done unset means the load is still running.
// Completion clears the load errors, but a latched second error stays and is returned.
int world_stream_poll(WorldStreamSlot* s, StepResult* r) {
  if (r) step_result_clear(r);
  if (!s || !r || !s->open) return ZARN_EINVAL;
  if (s->closing) return ZARN_EBUSY;
  const CourseStreamerOps* o = g_streamer;
  int rc = o->load_poll(o->context, &s->world, r);
  if (rc || !r->done) return rc;
  s->first_error = 0;
  s->load_error = 0;
  return s->second_error;
}

int world_stream_load(WorldStreamSlot* s, WorldHolder* maps, WorldOctree* octree, WorldOctreeCache* caches,
                      void* const* values, uint64_t count, const char* path, uint32_t ticks) {
  if (!s || !maps || !s->open || s->closing || !path || !caches || !octree || maps->maps_stream != s ||
      s->maps_link != maps)
    return ZARN_EINVAL;
  if (!values && count) return ZARN_EINVAL;
  // An earlier failure is returned again without calling the streamer, so a failed load isn't
  // silently restarted.
  if (s->second_error) return s->second_error;
  if (s->load_error) return s->load_error;
  for (uint64_t i = 0; i < count; i++)
    if (!values[i]) return ZARN_EINVAL;
  // A cache may be unattached, but one that serves another octree is rejected.
  for (uint32_t i = 0; i < WORLD_HOLDER_CACHES; i++)
    if (caches[i].tree && caches[i].tree != octree) return ZARN_EINVAL;
  if (s->bound_octree && s->bound_octree != octree) return ZARN_EBUSY;
  const CourseStreamerOps* o = g_streamer;
  // Rows already present mean an earlier load, which has to finish before another may start.
  if (s->world.world && s->world.world->row_count) {
    StepResult polled;
    int rc = world_stream_poll(s, &polled);
    // A load still in progress says so and is asked again; only its errors are the load's.
    if (!polled.done) return rc ? rc : ZARN_EBUSY;
    if (polled.error || polled.error2) rc = polled.error ? polled.error : polled.error2;
    if (rc) {
      s->load_error = rc;
      return rc;
    }
  }
  // These links are in place before the streamer is called. They remain after a failed load, so
  // world_stream_maps_release has to undo them.
  s->bound_octree = octree;
  s->value_table_link = &maps->maps;
  s->modules.values = &maps->maps;
  s->load_args.caches = caches;
  s->load_args.values = values;
  s->load_args.count = count;
  int rc = 0;
  if (!s->world.bound) rc = o->bind_world(o->context, &s->world, octree);
  if (rc == 0)
    rc = o->load(o->context, &s->world, path, ticks, &s->light_grid, s->object_context, &s->volume_masks);
  // Covers a streamer that creates its world only during the load, where world_stream_open had
  // nothing to initialise.
  if (rc == 0 && !s->loaded && s->world.world) {
    rc = script_module_set_init(&s->modules, s->world.world, s->world.table, &maps->maps);
    if (rc == 0) s->loaded = 1;
  }
  if (rc == 0 && (!s->world.world || course_world_set_script_link(s->world.world, &s->modules) != 1))
    rc = ZARN_EINVAL;
  // Modules and light grids are both sized by the world's rows: a world of 12 rows gets 12 of
  // each. This has to wait for the load, which may change the row count.
  if (rc == 0) rc = script_module_set_resize(&s->modules, s->world.world->row_count);
  if (rc == 0 && light_grids_resize(&s->light_grid, s->world.world->row_count)) rc = ZARN_ENOMEM;
  // Kept so that later loads repeat it and world_stream_close can report it.
  if (rc) s->load_error = rc;
  return rc;
}

int world_stream_update(WorldStreamSlot* s, int32_t a, int32_t b) {
  if (!s || s->closing || !s->world.views_ready) return ZARN_EINVAL;
  const CourseStreamerOps* o = g_streamer;
  return o->update(o->context, &s->world, a, b);
}

int world_stream_mark_closing(WorldStreamSlot* s) {
  if (!s || !s->open) return ZARN_EINVAL;
  s->closing = 1;
  return 0;
}

// One step of the slot's close. Returns busy or the streamer's status until the streamer reports
// done, then releases what the slot holds and zeroes it. A slot that isn't open is done at once.
int world_stream_close(WorldStreamSlot* s, StepResult* r) {
  if (!r) return ZARN_EINVAL;
  step_result_clear(r);
  if (!s || !s->open) {
    r->done = 1;
    return 0;
  }
  s->closing = 1;
  // A failed load counts as the first error unless one was latched before.
  if (s->load_error) latch(&s->first_error, s->load_error);
  r->error = s->first_error;
  r->error2 = s->second_error;
  // The maps must be detached first through world_stream_maps_release, which clears this link.
  if (s->maps_link) return ZARN_EBUSY;
  const CourseStreamerOps* o = g_streamer;
  StepResult inner;
  step_result_clear(&inner);
  int rc = o->close_step(o->context, &s->world, &inner);
  // The streamer's result is fresh for each step, so its errors are latched in the slot and
  // survive until the last one.
  if (inner.error) latch(&s->first_error, inner.error);
  if (inner.error2) latch(&s->second_error, inner.error2);
  r->error = s->first_error;
  r->error2 = s->second_error;
  if (!inner.done) return rc ? rc : ZARN_EBUSY;
  // What the world never took over is the record's to give back.
  s->world.closed = 1;
  rc = course_sound_world_stream_release(&s->world);
  if (rc) return rc;
  if (s->loaded) {
    rc = script_module_set_release(&s->modules);
    if (rc) return rc;
    // Cleared at once, so a repeat after a failure further down doesn't release the modules twice.
    s->loaded = 0;
  }
  light_grids_release(&s->light_grid);
  rc = volume_mask_cache_close(&s->volume_masks);
  if (rc) return rc;
  // Saved before the slot is wiped. The final call can therefore return an error although done is
  // set: the slot is closed all the same.
  const int32_t second = s->second_error;
  memset(s, 0, sizeof *s);
  r->done = 1;
  return second;
}

// ---- the holder ----

int world_holder_open(WorldHolder* h, RenderSettings* settings, FileService* files, int32_t mode,
                      const void* identity_a, const void* identity_b, RegionTable* region) {
  if (!h || !settings || !region || h->open || h->closing || settings->world_octree) return ZARN_EINVAL;
  world_octree_init(&h->octree);
  // rc starts as an I/O error, which lets the code below tell a call that never ran from one that
  // attach_octree refused.
  AttachCall call = {h, settings, ZARN_EIO, 0};
  int32_t status = 0;
  // With a bound renderer the octree pointer is set on the renderer's owner thread; otherwise
  // there is no such thread to consider and it is set directly.
  if (settings->bound) {
    const CourseWorldGraphicsOps* g = course_world_graphics();
    if (!g->run_on_owner(g->context, settings->bound, attach_octree, &call, &status) && status == 0)
      status = ZARN_EIO;
  } else {
    attach_octree(&call);
  }
  if (!call.attached) {
    // A refusal by attach_octree takes precedence over the status of running it.
    if (call.rc && call.rc != ZARN_EIO) return call.rc;
    return status ? status : ZARN_EIO;
  }
  // From here on a failure leaves the holder open, the stream's included, and the caller has to
  // run world_close to detach the octree.
  h->open = 1;
  h->render_settings = settings;
  return world_stream_open(&h->stream, settings, files, mode, identity_a, identity_b, region);
}

int world_holder_bind(WorldHolder* h, RegionTable* region) {
  if (!h || !h->open || !h->stream.open || !region || !h->render_settings) return ZARN_EINVAL;
  if (h->closing || h->bound) return ZARN_EBUSY;
  // Set before the steps that can fail, so world_close undoes a partial bind.
  h->bound = 1;
  h->region_node.region = region;
  for (WorldOctreeCache& c : h->octree_caches) {
    // A full count leaves this cache without a tree; the loop at the end turns that into an error
    // after the region link has been made.
    if (h->octree.caches == UINT64_MAX) continue;
    h->octree.caches++;
    c.tree = &h->octree;
  }
  h->light_state.references = h->render_settings;
  const RegionSection* section = nullptr;
  // Null when the region has no light section.
  h->region_grid = region_table_section(region, REGION_KIND_LIGHT, &section) && section ? &section->grid : nullptr;
  float* data = h->region_node.data ? h->region_node.data : &h->region_node.own_data;
  int rc = region_subscriber_link(&region->subscribers, &h->region_node.link, data);
  if (rc) return rc;
  for (const WorldOctreeCache& c : h->octree_caches)
    if (!c.tree) return ZARN_ENOMEM;
  return 0;
}

// Binds with the caller's float as the subscriber's data instead of the node's own, so the pointer
// must be stored before world_holder_bind reads it.
int world_holder_bind_region(WorldHolder* h, RegionTable* region, float* region_data) {
  if (!h || !region_data || h->region_node.data) return ZARN_EINVAL;
  h->region_node.data = region_data;
  return world_holder_bind(h, region);
}

int world_holder_attach_maps(WorldHolder* h) {
  if (!h || !h->open || !h->bound || h->closing) return ZARN_EINVAL;
  return world_stream_maps_attach(h, &h->stream);
}

int world_holder_load_sound(WorldHolder* h, void* const* values, uint64_t count, const char* path, uint32_t ticks) {
  if (!h || !h->open || !h->bound || h->closing) return ZARN_EINVAL;
  return world_stream_load(&h->stream, h, &h->octree, h->octree_caches, values, count, path, ticks);
}

int world_holder_sound_update(WorldHolder* h, int32_t a, int32_t b) {
  if (!h || !h->open || h->closing) return ZARN_EINVAL;
  return world_stream_update(&h->stream, a, b);
}

int world_holder_attach_lights(WorldHolder* h, WorldLights* lights) {
  if (!h || !lights || !h->open || !h->bound || !h->region_node.region) return ZARN_EINVAL;
  if (h->closing) return ZARN_EBUSY;
  if (!lights->table.loaded) return ZARN_ENODATA;
  RegionTable* region = h->region_node.region;
  // Attaching the same lights again succeeds without adding a user, so a single detach in
  // world_close balances it.
  if (h->light_table) return h->light_table == lights && region->lights == &lights->table ? 0 : ZARN_EBUSY;
  if (region->lights) return ZARN_EBUSY;
  if (lights->users == UINT32_MAX) return ZARN_EOVERFLOW;
  lights->users++;
  h->light_table = lights;
  region->lights = &lights->table;
  return 0;
}

// Maps a borrower kind to its counter. An unknown kind gives null, which borrow and return both
// report as invalid.
uint32_t* world_holder_counter(WorldHolder* h, WorldBorrower which) {
  if (!h) return nullptr;
  switch (which) {
    case WORLD_BORROW_FRAME: return &h->frame;
    case WORLD_BORROW_TAIL: return &h->tail;
    case WORLD_BORROW_EFFECTS: return &h->effects;
    case WORLD_BORROW_ACTORS: return &h->actors;
    case WORLD_BORROW_PLAYER: return &h->player;
    case WORLD_BORROW_AVALANCHE: return &h->avalanche;
    case WORLD_BORROW_CONTACT: return &h->contact;
    case WORLD_BORROW_VIEW: return &h->view;
    case WORLD_BORROW_SETTING: return &h->setting;
    case WORLD_BORROW_TRIGGER: return &h->trigger;
    case WORLD_BORROW_SKY: return &h->sky;
    case WORLD_BORROW_COURSE: return &h->course_borrows;
    default: return nullptr;
  }
}

int world_holder_borrow(WorldHolder* h, WorldBorrower which) {
  uint32_t* c = world_holder_counter(h, which);
  if (!c) return ZARN_EINVAL;
  return borrow_checked(h, c);
}

// Works whatever state the holder is in, and returning more than was borrowed is an error rather
// than a wrap below zero.
int world_holder_return(WorldHolder* h, WorldBorrower which) {
  uint32_t* c = world_holder_counter(h, which);
  if (!c) return ZARN_EINVAL;
  return counter_give(c);
}

int world_holder_borrow_player(WorldHolder* h) { return world_holder_borrow(h, WORLD_BORROW_PLAYER); }
int world_holder_return_player(WorldHolder* h) { return world_holder_return(h, WORLD_BORROW_PLAYER); }
int world_holder_borrow_avalanche(WorldHolder* h) { return world_holder_borrow(h, WORLD_BORROW_AVALANCHE); }
int world_holder_return_avalanche(WorldHolder* h) { return world_holder_return(h, WORLD_BORROW_AVALANCHE); }

// ---- the close ----

namespace {

// Copies the latched errors into the result, which was cleared on entry, so each unfinished call
// still shows them.
int not_done(WorldHolder* h, StepResult* r, int rc) {
  r->error = h->first_error;
  r->error2 = h->second_error;
  return rc;
}

}  // namespace

int world_close(WorldHolder* h, StepResult* r) {
  if (r) step_result_clear(r);
  if (!r || !h) return ZARN_EINVAL;
  if (!h->open) {
    r->done = 1;
    return 0;
  }
  if (h->course) return not_done(h, r, ZARN_EBUSY);
  RegionTable* region = h->region_node.region;
  // Checks that the region still points at this holder's lights and that the user count can be
  // lowered, before anything is taken apart.
  if (h->light_table && (!region || region->lights != &h->light_table->table || h->light_table->users == 0))
    return not_done(h, r, ZARN_EINVAL);
  // Comes before closing is set, so a close refused for its borrowers leaves the holder fully
  // usable.
  if (h->frame | h->tail | h->effects | h->actors | h->player | h->avalanche | h->contact | h->view | h->setting |
      h->trigger | h->sky | h->course_borrows) {
    if (stage_take(STAGE_BORROWERS))
      zarn_log("WORLD_CLOSE_FAILURE stage=borrowers frame=%u tail=%u effects=%u actors=%u player=%u avalanche=%u "
               "contact=%u view=%u setting=%u trigger=%u sky=%u course=%u\n",
               h->frame, h->tail, h->effects, h->actors, h->player, h->avalanche, h->contact, h->view, h->setting,
               h->trigger, h->sky, h->course_borrows);
    return not_done(h, r, ZARN_EBUSY);
  }
  h->closing = 1;
  // world_stream_maps_release refuses a table in use by the modules unless the slot is closing,
  // and world_stream_close refuses while maps are linked, so the order is mark, maps, stream.
  if (h->stream.open) world_stream_mark_closing(&h->stream);
  if (h->maps_stream) {
    int rc = world_stream_maps_release(h);
    if (rc) {
      if (stage_take(STAGE_MAPS)) zarn_log("WORLD_CLOSE_FAILURE stage=maps error=%d\n", rc);
      return not_done(h, r, rc);
    }
  }
  if (h->bound) {
    if (h->region_node.link.list) region_subscriber_unlink(&h->region_node.link);
    caches_release(h);
    // Keeps a repeated call from undoing the bind again.
    h->bound = 0;
  }
  if (h->stream.open) {
    StepResult inner;
    int rc = world_stream_close(&h->stream, &inner);
    if (inner.error) latch(&h->first_error, inner.error);
    if (inner.error2) latch(&h->second_error, inner.error2);
    if (!inner.done) {
      // Asking to be called again is ordinary progress and isn't logged as a failure.
      if (rc == ZARN_EAGAIN) return not_done(h, r, rc);
      const int shown = inner.error ? inner.error : inner.error2 ? inner.error2 : rc ? rc : ZARN_EBUSY;
      if (stage_take(STAGE_PARENT)) zarn_log("WORLD_CLOSE_FAILURE stage=parent error=%d\n", shown);
      return not_done(h, r, rc ? rc : ZARN_EBUSY);
    }
  }
  RenderSettings* settings = h->render_settings;
  if (!settings || settings->world_octree != &h->octree) return not_done(h, r, ZARN_EINVAL);
  // The settings keep their pointer until the octree has really been freed, so a refusal leaves
  // them consistent and the next call can pass the check above.
  if (world_octree_free(&h->octree) != 0) {
    if (stage_take(STAGE_SPATIAL)) zarn_log("WORLD_CLOSE_FAILURE stage=spatial error=%d\n", ZARN_EBUSY);
    return not_done(h, r, ZARN_EBUSY);
  }
  if (h->light_table) {
    if (region) region->lights = nullptr;
    h->light_table->users--;
    h->light_table = nullptr;
  }
  settings->world_octree = nullptr;
  r->error = h->first_error;
  r->error2 = h->second_error;
  r->done = 1;
  // Read before the holder is zeroed. As in world_stream_close, a non-zero return together with
  // done means closed, but with an error on the way.
  const int32_t second = h->second_error;
  memset(h, 0, sizeof *h);
  suppressed_report();
  return second;
}

// Picks the code to print for a close: a recorded error first, then the plain status. A finished
// close gives rc, a wait for another call gives 0, and an unfinished one with rc 0 is shown as
// busy.
int world_close_report_code(int rc, const StepResult* r) {
  if (r && r->error) return r->error;
  if (r && r->error2) return r->error2;
  if (r && r->done) return rc;
  if (rc == ZARN_EAGAIN) return 0;
  return rc ? rc : ZARN_EBUSY;
}

// ---- the game module's record ----

int world_holder_record_init(void* record, uint32_t size) {
  if (!record || size < sizeof(WorldHolder*)) return ZARN_EINVAL;
  WorldHolder* held;
  // The record is raw bytes holding one holder pointer; memcpy reads it without assuming
  // alignment. Nothing is written here, so the record must come in zeroed.
  memcpy(&held, record, sizeof held);
  return held ? ZARN_EBUSY : 0;
}

int world_holder_record_make(void* record) {
  if (!record) return ZARN_EINVAL;
  WorldHolder* held;
  memcpy(&held, record, sizeof held);
  if (held) return ZARN_EBUSY;
  // Zeroed memory is required: world_holder_open rejects a holder whose open or closing field is
  // set.
  held = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  if (!held) return ZARN_ENOMEM;
  memcpy(record, &held, sizeof held);
  return 0;
}

WorldHolder* world_holder_of_record(void* record) {
  WorldHolder* held = nullptr;
  if (record) memcpy(&held, record, sizeof held);
  return held;
}

// Closes the holder if needed and frees it. If the close can't finish, the pointer stays in the
// record, so the holder isn't lost and release can be called again.
void world_holder_record_release(void* record) {
  WorldHolder* h = world_holder_of_record(record);
  if (!h) return;
  if (h->open) {
    StepResult r;
    const int rc = world_close(h, &r);
    if (!r.done) {
      ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "WORLD_CLOSE_FAILURE stage=release error=%d\n", world_close_report_code(rc, &r));
      return;
    }
  }
  free(h);
  // sizeof h is the size of the pointer, the only part of the record used here. Clearing it lets
  // world_holder_record_make fill the record anew.
  memset(record, 0, sizeof h);
}

namespace {
int record_init(void*, void* record, uint32_t size) { return world_holder_record_init(record, size); }
void record_release(void*, void* record) { world_holder_record_release(record); }
}  // namespace

// Sets just the two holder entries and leaves the rest of the table as the caller had it.
void world_holder_fill_game_world(GameWorldOps* ops) {
  if (!ops) return;
  ops->world_holder_defaults_init = record_init;
  ops->world_holder_release = record_release;
}
