// The streamed course world's loader in the product: the streamer's steps over the section
// streamer, whose holder state hangs behind the streamed world's streamer pointer. The
// binding step made first (the reader and its buffer) is taken over by the holder.
#include <stdlib.h>
#include <string.h>

#include "game/course/gameplay_loader.h"
#include "game/loop/course_reset.h"
#include "game/loop/game_module.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/transport_ops.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_world.h"
#include "game/world/section_streamer.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// The holder and what the product gives it: the link set and parameter block of the
// course, and the region table the world open names, which is the second link.
struct ProductStream {
  // Held by value, so the holder shares the lifetime of this allocation; pointers into it, such as
  // the streamed world's table, die when the close frees the record.
  CourseStreamHolder holder;
  RegionTable* region;
  StreamLinkMain head;
  StreamLinkSet links;
  WorldParams params;
};

CourseStreamerOps g_ops;
// The init entry that stood in the table before streamer_init replaced it, kept with its context.
// streamer_init calls it first, so the install must have run before a world is initialised.
int (*g_bind)(void*, CourseSoundWorld*, RenderSettings*, FileService*, int32_t, const void*, const void*,
              RegionTable*) = nullptr;
void* g_bind_context = nullptr;

// A closed CourseWorld record stays readable until the next one retires: the world slot
// releases its script modules after the streamer's close, and they look at the world.
CourseWorld* g_retired = nullptr;
// Holders keep a pointer to this table, so it has to outlive each of them.
SectionWorldOps g_world_ops;

// Keeps one closed world at a time: when A and then B retire, B's retirement frees A and B stays
// readable. The first call frees null, which does nothing.
void retire_world(void*, CourseWorld* w) {
  free(g_retired);
  g_retired = w;
}

// Null for a null world and for one not initialised or already closed; the entries below use that
// as their state test.
ProductStream* stream_of(CourseSoundWorld* w) { return w ? (ProductStream*)w->streamer : nullptr; }
CourseStreamHolder* holder_of(CourseSoundWorld* w) {
  ProductStream* p = stream_of(w);
  return p ? &p->holder : nullptr;
}

// Refuses a world that already has a streamer, since a second holder would replace the first and
// lose it. The binding runs before the allocations because the holder is filled from what the
// world then carries.
int streamer_init(void*, CourseSoundWorld* w, RenderSettings* settings, FileService* files, int32_t mode,
                  const void* identity_a, const void* identity_b, RegionTable* region) {
  if (!w || w->streamer) return ZARN_EINVAL;
  int rc = g_bind(g_bind_context, w, settings, files, mode, identity_a, identity_b, region);
  if (rc) return rc;
  ProductStream* p = (ProductStream*)calloc(1, sizeof *p);
  void* extra = calloc(1, sizeof(uint64_t));
  // Either allocation may be the one that failed; free accepts null, so both are released without
  // telling them apart.
  if (!p || !extra) {
    free(p);
    free(extra);
    return ZARN_ENOMEM;
  }
  CourseStreamHolder* h = &p->holder;
  h->world_link = settings;
  h->loader = files;
  h->reader = w->stream_reader;
  h->buffer = w->section_buffer;
  // The reader and buffer now belong to the holder; clearing the world's pointers leaves one
  // owner.
  w->stream_reader = nullptr;
  w->section_buffer = nullptr;
  h->extra = extra;
  h->priority = mode;
  for (uint32_t i = 0; i < SLOT_BLOCK_POOLS; i++) {
    h->pool_counts[i] = w->block_counts[i];
    h->pool_sizes[i] = w->block_sizes[i];
  }
  h->ops = &g_world_ops;
  p->region = region;
  // The link set points into its own record, so a ProductStream must not be copied or moved once
  // this is set.
  p->links.head = &p->head;
  // Set only after the last step that can fail, so a failed init leaves the streamer pointer null.
  w->streamer = p;
  w->initialised = 1;
  return 0;
}

// Uses the region table remembered at init, so init must come first. The bound flag is raised only
// when the links were accepted.
int streamer_bind_world(void*, CourseSoundWorld* w, WorldOctree* octree) {
  ProductStream* p = stream_of(w);
  if (!p) return ZARN_EINVAL;
  int rc = course_world_stream_links_set(&p->holder, octree, p->region);
  if (rc) return rc;
  w->bound = 1;
  return 0;
}

int streamer_load(void*, CourseSoundWorld* w, const char* path, uint32_t ticks, WorldLightGrids*,
                  void* object_context, VolumeMaskCache*) {
  ProductStream* p = stream_of(w);
  if (!p || !path) return ZARN_EINVAL;
  CourseStreamHolder* h = &p->holder;
  int rc = course_world_stream_open(h, path, (int32_t)ticks, object_context, &p->links, &p->params);
  if (rc) return rc;
  if (w->pacing.module) course_world_set_stream_pacer(h->world, &w->pacing);
  // The world and table are borrowed from the holder, the table lying inside it. A failed open
  // returns earlier and leaves both untouched.
  w->world = h->world;
  w->table = &h->table;
  w->views_ready = 1;
  return 0;
}

// Returning 0 with done at 0 means the load is still running. A stored open error comes back
// through the result with done at 1, while a failing poll comes back as the return code.
int streamer_load_poll(void*, CourseSoundWorld* w, StepResult* r) {
  if (r) step_result_clear(r);
  CourseStreamHolder* h = holder_of(w);
  if (!h || !r) return ZARN_EINVAL;
  // Tested before the world pointer, so a failed open that left no world reports its own error
  // instead of ZARN_EINVAL.
  if (h->open_error) {
    r->done = 1;
    r->error = h->open_error;
    return 0;
  }
  if (!h->world) return ZARN_EINVAL;
  const int rc = section_load_poll(h);
  if (rc == ZARN_EAGAIN) return 0;
  if (rc) return rc;
  const SectionWorldOps* wo = h->ops ? h->ops : &g_world_ops;
  r->done = wo->loading(wo->context, h->world) ? 0u : 1u;
  return 0;
}

// Called repeatedly until done: the holder's close must finish before its release starts, and the
// record is freed only after both. A call made while the release is pending passes through the
// close again. A world without a streamer is done at once, so closing twice does no harm.
int streamer_close_step(void*, CourseSoundWorld* w, StepResult* r) {
  if (r) step_result_clear(r);
  if (!w || !r) return ZARN_EINVAL;
  ProductStream* p = stream_of(w);
  if (!p) {
    r->done = 1;
    return 0;
  }
  CourseStreamHolder* h = &p->holder;
  StepResult first;
  int rc = course_world_stream_close(h, &first);
  if (!first.done) {
    *r = first;
    return rc;
  }
  StepResult last;
  rc = course_world_stream_release(h, &last);
  if (!last.done) return rc;
  free(p);
  w->streamer = nullptr;
  w->world = nullptr;
  w->table = nullptr;
  w->initialised = 0;
  w->bound = 0;
  w->views_ready = 0;
  r->done = 1;
  r->error = first.error;
  r->error2 = first.error2;
  return 0;
}

int streamer_update(void*, CourseSoundWorld* w, int32_t tick, int32_t stamp) {
  CourseStreamHolder* h = holder_of(w);
  if (!h) return ZARN_EINVAL;
  h->frames++;
  return section_streamer_frame(h, (uint32_t)tick, (uint32_t)stamp);
}

// A negative group is refused before the cast, which would turn -1 into 4294967295.
int streamer_group_request(void*, CourseSoundWorld* w, int32_t group, float priority) {
  CourseStreamHolder* h = holder_of(w);
  if (!h || group < 0) return ZARN_EINVAL;
  return region_request(&h->streamer, (uint32_t)group, priority);
}

int streamer_group_activate(void*, CourseSoundWorld* w, int32_t group, int32_t* active) {
  if (active) *active = 0;
  CourseStreamHolder* h = holder_of(w);
  if (!h || group < 0) return ZARN_EINVAL;
  return region_activate(h, (uint32_t)group, active);
}

// Bounds the group by the file's row count: with 8 rows, 0 to 7 pass and 8 gives null. It also
// gives null while the region array or file table is absent.
const RegionState* region_of(CourseSoundWorld* w, int32_t group) {
  CourseStreamHolder* h = holder_of(w);
  if (!h || group < 0 || !h->streamer.regions || !h->file.table || (uint64_t)group >= h->file.table->row_count)
    return nullptr;
  return &h->streamer.regions[group];
}

int streamer_group_loaded(void*, CourseSoundWorld* w, int32_t group) {
  const RegionState* r = region_of(w, group);
  return r && (r->state == REGION_ATTACHED || r->state == REGION_ACTIVE) ? 1 : 0;
}

// An unknown group answers 0 here and in streamer_group_loaded, so two zeros do not prove a region
// is between states.
int streamer_group_at_rest(void*, CourseSoundWorld* w, int32_t group) {
  const RegionState* r = region_of(w, group);
  return r && r->state == REGION_IDLE ? 1 : 0;
}

int streamer_views_active(void*, CourseSoundWorld* w) {
  CourseStreamHolder* h = holder_of(w);
  return h && h->streamer.views[0].enabled && h->streamer.views[1].enabled ? 1 : 0;
}

// ---- the gameplay's entries: the listener viewpoints and the loops' silence ----

CourseStreamHolder* holder_of_context(GameplayContext* g) {
  if (!g || !g->course_slots.world) return nullptr;
  return holder_of(&g->course_slots.world->stream.world);
}

// Reads through the context unchecked; callers first need a holder from holder_of_context, which
// is null for a null context.
uint32_t tick_of(const GameplayContext* g) { return g->module ? g->module->tick_counter : 0; }

// Viewpoint 0 at the first view's rider, enabled.
int listener_place(void*, GameplayContext* g, float radius) {
  CourseStreamHolder* h = holder_of_context(g);
  if (!h || !g->session_link) return ZARN_EINVAL;
  const Rider* r = g->session_link->humans[0];
  if (!r) return ZARN_ENODATA;
  int rc = section_streamer_set_viewpoint(&h->streamer, 0, r->position.bounds.position.v, radius);
  if (rc) return rc;
  // Enabled only once the position is set, so a failure leaves the flag as it was.
  h->streamer.views[0].enabled = 1;
  return 0;
}

int listener_distance(void*, GameplayContext* g, float* distance, int32_t* found) {
  if (distance) *distance = 0.0f;
  if (found) *found = 0;
  CourseStreamHolder* h = holder_of_context(g);
  if (!h) return ZARN_EINVAL;
  const uint32_t tick = tick_of(g);
  return section_streamer_reach_nearest(h, 0, tick, tick, distance, found);
}

// The player number is the viewpoint index. Only the flag is cleared; the stored position stays.
int listener_clear(void*, GameplayContext* g, uint32_t player) {
  CourseStreamHolder* h = holder_of_context(g);
  if (!h || player >= STREAM_VIEWPOINTS) return ZARN_EINVAL;
  h->streamer.views[player].enabled = 0;
  return 0;
}

int silence_loops(void*, GameplayContext* g) { return section_streamer_reset_objects(holder_of_context(g)); }

// The silence as a loader step: done is set only on success, and a failure is returned with done
// at 0.
int act_silence_loops(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (out) step_result_clear(out);
  if (!l || !out) return ZARN_EINVAL;
  const int rc = section_streamer_reset_objects(holder_of_context(l->load.link.context));
  out->done = rc == 0 ? 1u : 0u;
  return rc;
}

}  // namespace

void product_section_stream_load_fill(GameplayLoadOps* ops) {
  if (ops) ops->act_silence_loops = act_silence_loops;
}

void product_section_stream_gameplay_install(ProductState* p) {
  p->travel.listener_place = listener_place;
  p->travel.listener_distance = listener_distance;
  p->race_flow.listener_clear = listener_clear;
  p->course_reset.sound_world_silence_loops = silence_loops;
}

// The pointer is valid only until the close step reports done.
CourseStreamHolder* product_section_stream_holder(CourseSoundWorld* world) { return holder_of(world); }

void product_section_stream_install(void) {
  // Filled before the streamer table is installed, because streamer_init points new holders at it.
  g_world_ops = *section_world_ops_landed();
  g_world_ops.destroy = retire_world;
  const CourseStreamerOps* before = course_streamer();
  // A second assembly in one process finds this table installed: keep the binding step.
  if (before->init != streamer_init) {
    // Without the test above, a second install would store streamer_init as its own binding step,
    // and it would call itself without end.
    g_bind = before->init;
    g_bind_context = before->context;
  }
  // Starting from a copy keeps the context and whatever entries are not replaced below.
  g_ops = *before;
  g_ops.init = streamer_init;
  g_ops.bind_world = streamer_bind_world;
  g_ops.load = streamer_load;
  g_ops.load_poll = streamer_load_poll;
  g_ops.close_step = streamer_close_step;
  g_ops.update = streamer_update;
  g_ops.group_request = streamer_group_request;
  g_ops.group_activate = streamer_group_activate;
  g_ops.group_loaded = streamer_group_loaded;
  g_ops.group_at_rest = streamer_group_at_rest;
  g_ops.views_active = streamer_views_active;
  course_streamer_ops_install(&g_ops);
}
