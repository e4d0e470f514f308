// The streamed course world's loader in the product: the streamer's steps over the section
// streamer, whose holder state hangs behind the streamed world's streamer pointer. The
// binding step made first (the reader and its buffer) is taken over by the holder.
#include <stdlib.h>
#include <string.h>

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
  CourseStreamHolder holder;
  RegionTable* region;
  StreamLinkMain main;
  StreamLinkSet links;
  WorldParams params;
};

CourseStreamerOps g_ops;
int (*g_bind)(void*, CourseSoundWorld*, RenderSettings*, FileService*, int32_t, const void*, const void*,
              RegionTable*) = nullptr;
void* g_bind_context = nullptr;

// A closed CourseWorld record stays readable until the next one retires: the world slot
// releases its script modules after the streamer's close, and they look at the world.
CourseWorld* g_retired = nullptr;
SectionWorldOps g_world_ops;

void retire_world(void*, CourseWorld* w) {
  free(g_retired);
  g_retired = w;
}

ProductStream* stream_of(CourseSoundWorld* w) { return w ? (ProductStream*)w->streamer : nullptr; }
CourseStreamHolder* holder_of(CourseSoundWorld* w) {
  ProductStream* p = stream_of(w);
  return p ? &p->holder : nullptr;
}

int streamer_init(void*, CourseSoundWorld* w, RenderSettings* settings, FileService* files, int32_t mode,
                  const void* identity_a, const void* identity_b, RegionTable* region) {
  if (!w || w->streamer) return ZARN_EINVAL;
  int rc = g_bind(g_bind_context, w, settings, files, mode, identity_a, identity_b, region);
  if (rc) return rc;
  ProductStream* p = (ProductStream*)calloc(1, sizeof *p);
  void* extra = calloc(1, sizeof(uint64_t));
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
  p->links.main = &p->main;
  w->streamer = p;
  w->initialised = 1;
  return 0;
}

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
  w->world = h->world;
  w->table = &h->table;
  w->views_ready = 1;
  return 0;
}

int streamer_load_poll(void*, CourseSoundWorld* w, StepResult* r) {
  if (r) step_result_clear(r);
  CourseStreamHolder* h = holder_of(w);
  if (!h || !r) return ZARN_EINVAL;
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

int streamer_group_at_rest(void*, CourseSoundWorld* w, int32_t group) {
  const RegionState* r = region_of(w, group);
  return r && r->state == REGION_IDLE ? 1 : 0;
}

int streamer_views_active(void*, CourseSoundWorld* w) {
  CourseStreamHolder* h = holder_of(w);
  return h && h->streamer.views[0].enabled && h->streamer.views[1].enabled ? 1 : 0;
}

}  // namespace

CourseStreamHolder* product_section_stream_holder(CourseSoundWorld* world) { return holder_of(world); }

void product_section_stream_install(void) {
  g_world_ops = *section_world_ops_landed();
  g_world_ops.destroy = retire_world;
  const CourseStreamerOps* before = course_streamer();
  // A second assembly in one process finds this table installed: keep the binding step.
  if (before->init != streamer_init) {
    g_bind = before->init;
    g_bind_context = before->context;
  }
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
