/*
 * Drives course sections and the regions that need them through small state machines, advanced a
 * little each game frame. section_streamer_frame steps the regions first, then walks the node
 * trees of attached regions for each enabled viewpoint to request nearby sections, and last starts
 * or polls a single load. Regions and sections meet in the request array of the holder's
 * SectionFile: walks refresh ticks and priorities there, and the load pass turns stale entries
 * into unloads. World, pool and asset work goes through an ops table, so this code keeps the
 * states and the order of calls. A holder is opened once, stepped by frames, and can be closed
 * only when its regions are idle and the world holds no sections.
 */
#include "game/world/section_streamer.h"

#include <stdlib.h>
#include <string.h>

#include "game/world/world_registration.h"
#include "game/world/xdb_table.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Ceiling of the priorities the tree walk gives: a viewpoint inside a node's box asks with this
// value, one outside with a share of it that falls to 0 at the view radius.
constexpr float kInsidePriority = 0.8f;
constexpr uint64_t kWorkRecordSize = sizeof(WorldPropertyStaging);

// A holder without its own ops table uses the landed one, so callers need no null check on the
// result.
const SectionWorldOps* ops_of(const CourseStreamHolder* h) { return h->ops ? h->ops : section_world_ops_landed(); }

// Wrapping tick arithmetic: the difference is taken unsigned and read signed.
int32_t tick_diff(uint32_t a, uint32_t b) { return (int32_t)(a - b); }

// Age is measured through tick_diff so that it survives the counter's wrap: a request at
// 0xFFFFFFFB seen at tick 5 is 10 ticks old. Pinned requests do not age at all.
bool stale_after(const SectionFile* f, const SectionRequest& r, uint32_t tick) {
  return !r.pinned && tick_diff(tick, r.tick) >= f->lifetime;
}

// Copied out byte by byte because the row head is raw data with no promise of int32_t alignment.
// The value may be negative or out of range, so callers compare it with section_count before using
// it as an index.
int32_t row_section(const XdbRow& row) {
  int32_t v;
  memcpy(&v, row.head + 24, sizeof v);
  return v;
}

// Keeps the first failure: a later code does not replace one already held, and 0 does not clear
// it.
void latch(int32_t* slot, int rc) {
  if (rc && !*slot) *slot = rc;
}

// The fourth component takes part, so a plane's constant term counts only as far as the point's
// fourth component scales it.
float dot4(const float a[4], const float b[4]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Both boxes share a point on every axis, inclusive; an unordered compare or an empty box
// fails.
bool boxes_overlap(const StreamViewpoint& v, const float nmin[3], const float nmax[3]) {
  for (int i = 0; i < 3; i++) {
    // The negated <= is deliberate: with a NaN every compare is false, so the test returns false.
    // Turning it into > would let NaN boxes pass as overlapping.
    if (!(v.box_min[i] <= v.box_max[i]) || !(nmin[i] <= nmax[i])) return false;
    if (!(v.box_min[i] <= nmax[i]) || !(nmin[i] <= v.box_max[i])) return false;
  }
  return true;
}

// -1 inside the box (inclusive), the plain gap when outside on one axis, else the length of
// the gap vector.
float box_distance(const float p[4], const float nmin[3], const float nmax[3]) {
  // With a box from 0 to 10 on each axis, the point (13, 5, 5) gives 3 straight from single, while
  // (13, 14, 5) has gaps 3 and 4 and gives 5 through the square root.
  float gap[3];
  int outside = 0;
  float single = 0.0f;
  for (int i = 0; i < 3; i++) {
    gap[i] = 0.0f;
    if (p[i] < nmin[i]) gap[i] = nmin[i] - p[i];
    else if (p[i] > nmax[i]) gap[i] = p[i] - nmax[i];
    else continue;
    outside++;
    // Holds the gap of the last axis found outside, which is the right answer only when outside
    // ends at 1.
    single = gap[i];
  }
  if (outside == 0) return -1.0f;
  if (outside == 1) return single;
  return x87_sqrt_f32(gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2]);
}

// An index past the table counts as not loaded rather than being read out of the request array.
bool section_loaded(const SectionFile* f, uint32_t s) {
  return s < f->table->section_count && f->requests[s].state == SECTION_LOADED;
}

bool holder_ready(const CourseStreamHolder* h) {
  // Common precondition of the frame, walk and reach calls. The two request pointers are compared,
  // not tested for null, since a table with no sections has a null array on both sides.
  return h && h->world && h->streamer.file && h->file.table && h->file.requests == h->streamer.file->requests &&
         h->streamer.regions;
}

// Every node of a tree, in walk order, through the streamer's stack.
template <typename Fn>
int tree_each(SectionStreamer* s, const XdbNode* root, Fn fn) {
  // The walk goes to the child first and stacks the sibling only when a node has both. The stack
  // belongs to the streamer and depth starts at 0, so fn must not begin another walk or it would
  // overwrite the pending entries.
  uint64_t depth = 0;
  const XdbNode* n = root;
  for (;;) {
    while (n) {
      int rc = fn(n);
      // A nonzero code from fn ends the walk at once and becomes its result, leaving the rest of
      // the tree unvisited.
      if (rc) return rc;
      if (n->child) {
        if (n->sibling) {
          if (depth >= s->walk_capacity) return ZARN_ENOSPC;
          s->walk_stack[depth++] = n->sibling;
        }
        n = n->child;
      } else {
        n = n->sibling;
      }
    }
    if (!depth) return 0;
    n = s->walk_stack[--depth];
  }
}

// The parser takes any acyclic graph of links; a node reached by two links would be walked
// once per path, which a crafted file turns into 2^n visits. Every node keeps one parent.
int nodes_form_trees(const XdbTable* t) {
  // An empty table leaves early because calloc of zero bytes may return null, which would be taken
  // for lack of memory below.
  if (!t->node_count) return 0;
  uint8_t* parents = (uint8_t*)calloc((size_t)t->node_count, 1);
  if (!parents) return ZARN_ENOMEM;
  int rc = 0;
  for (uint64_t i = 0; !rc && i < t->node_count; i++) {
    // Counts incoming links per node. The post-increment yields the old count, so the first link
    // reads 0 and passes, and a second link to the same node reads 1 and refuses the table.
    const XdbNode* links[2] = {t->nodes[i].child, t->nodes[i].sibling};
    for (const XdbNode* to : links)
      if (to && parents[to - t->nodes]++) rc = ZARN_EINVAL;
  }
  free(parents);
  return rc;
}

// Ages every section named in the row's tree, so that the next load pass finds the loaded ones
// stale and begins to unload them.
int region_tree_release(CourseStreamHolder* h, const XdbRow& row, uint32_t tick) {
  return tree_each(&h->streamer, row.root, [&](const XdbNode* n) {
    return n->section ? section_release_request(&h->file, n->section->stream_section, tick) : 0;
  });
}

int region_tree_idle(CourseStreamHolder* h, const XdbRow& row, bool* idle) {
  *idle = true;
  // The callback returns 0 even after finding a busy section, so the whole tree is walked. *idle
  // means something only when the result is 0.
  return tree_each(&h->streamer, row.root, [&](const XdbNode* n) {
    if (n->section && h->file.requests[n->section->stream_section].state != SECTION_IDLE) *idle = false;
    return 0;
  });
}

int row_release(CourseStreamHolder* h, uint32_t i) {
  const SectionWorldOps* o = ops_of(h);
  // The releasing flag is cleared only after the world has let the row go. A failure here leaves
  // it set, and region_step tries again on the next frame.
  int rc = o->row_release(o->context, h->world, i);
  if (rc) return rc;
  stream_links_reset(h->streamer.links);
  h->streamer.regions[i].releasing = 0;
  h->streamer.regions[i].error = 0;
  return 0;
}

// Advances one region by at most one state per frame. An error leaves the state as it was, except
// in the final release, where the releasing flag carries the unfinished work.
int region_step(CourseStreamHolder* h, uint32_t i, uint32_t tick) {
  const SectionWorldOps* o = ops_of(h);
  SectionStreamer* s = &h->streamer;
  RegionState& r = s->regions[i];
  const XdbRow& row = h->file.table->rows[i];
  const int32_t sec = row_section(row);
  const bool sec_ok = sec >= 0 && (uint64_t)sec < h->file.table->section_count;
  // Settles a row release that failed earlier before looking at the state. The region may have
  // been requested again meanwhile, and without this the row_exists test below could take the old
  // row for a new one.
  if (r.releasing) {
    int rc = row_release(h, i);
    if (rc) return rc;
  }
  switch (r.state) {
    case REGION_REQUESTED: {
      if (!sec_ok) return ZARN_EINVAL;
      if (!o->has_pools(o->context, h->world)) return ZARN_ENODEV;
      // This check and the row_exists check let the case run again: if row_create fails, the next
      // frame finds the pool already chosen and goes straight on to the row.
      if (h->pools_made && !h->pools.slots[i].pool) {
        // The name field fills up to 16 bytes and may lack a terminator. The zeroed seventeenth
        // byte supplies it.
        char name[17] = {};
        memcpy(name, row.head, 16);
        int rc = slot_block_pool_select(&h->pools, i, name);
        if (rc) return rc;
      }
      if (!o->row_exists(o->context, h->world, i)) {
        int rc = o->row_create(o->context, h->world, i, row.pool_sizes);
        if (rc) return rc;
      }
      int rc = section_request(&h->file, h, (uint32_t)sec, r.priority, tick);
      if (rc) return rc;
      // Must come after section_request, which clears the pin. Pinned, the request does not go
      // stale while it waits for its turn to load.
      section_pin_set(&h->file, (uint32_t)sec);
      r.state = REGION_WAITING;
      return 0;
    }
    case REGION_WAITING: {
      if (!sec_ok) return ZARN_EINVAL;
      // Not an error: the region simply stays here, frame after frame, until its section is
      // loaded.
      if (h->file.requests[sec].state != SECTION_LOADED) return 0;
      if (!o->attach_target(o->context, h->world_link)) return ZARN_EINVAL;
      int rc = o->row_attach(o->context, h->world, h->world_link, i);
      if (rc) return rc;
      r.state = REGION_ATTACHED;
      return 0;
    }
    case REGION_RELEASE_ASKED: {
      // Ages the row's own section as well as those of its tree. The state moves on only if the
      // tree walk succeeded, so a failed walk is repeated next frame.
      if (sec_ok) section_release_request(&h->file, (uint32_t)sec, tick);
      int rc = region_tree_release(h, row, tick);
      if (rc) return rc;
      r.state = REGION_RELEASING;
      return 0;
    }
    case REGION_RELEASING: {
      if (!s->links) return ZARN_ENOTSUP;
      // The row may go only after its own section and every section in its tree are idle, as the
      // load pass needs several frames to unload them.
      if (sec_ok && h->file.requests[sec].state != SECTION_IDLE) return 0;
      bool idle = true;
      int rc = region_tree_idle(h, row, &idle);
      if (rc || !idle) return rc;
      // State and flag are set before the call so that a failing row_release is not forgotten: the
      // region reads as idle, but releasing keeps close_impl answering busy until the retry
      // succeeds.
      r.state = REGION_IDLE;
      r.releasing = 1;
      return row_release(h, i);
    }
    default:
      return 0;
  }
}

// Regions that are not attached yet, or are on their way out, are left out, so their trees neither
// raise new requests nor shorten the reach.
int walk_regions(CourseStreamHolder* h, uint32_t v, uint32_t tick) {
  SectionStreamer* s = &h->streamer;
  for (uint64_t i = 0; i < h->file.table->row_count; i++) {
    const uint32_t st = s->regions[i].state;
    if (st != REGION_ATTACHED && st != REGION_ACTIVE) continue;
    int rc = section_tree_visit(h, v, h->file.table->rows[i].root, st == REGION_ACTIVE, tick);
    if (rc) return rc;
  }
  return 0;
}

int reach_walk(CourseStreamHolder* h, uint32_t v, uint32_t tick, uint32_t stamp) {
  StreamViewpoint& view = h->streamer.views[v];
  // Both reaches start at the full radius and the walk can only lower them. If every section in
  // range is loaded they stay at the radius.
  view.active_reach = view.radius;
  view.nearest_reach = view.radius;
  int rc = walk_regions(h, v, tick);
  view.dirty = 0;
  view.stamp = stamp;
  return rc;
}

int reach_prepare(CourseStreamHolder* h, uint32_t v, float* reach, int32_t* flag) {
  // Outputs are cleared before anything is checked, so a refused call or a disabled viewpoint
  // leaves 0 in both.
  if (reach) *reach = 0.0f;
  if (flag) *flag = 0;
  if (!reach || !flag || !holder_ready(h) || v >= STREAM_VIEWPOINTS) return ZARN_EINVAL;
  return 0;
}

// Unloads section s through the CourseWorld: 0 with *done, busy answers as not done.
int unload_section(CourseStreamHolder* h, uint32_t s, bool* done) {
  const SectionWorldOps* o = ops_of(h);
  int32_t d = 0;
  int rc = o->section_unload(o->context, h->world, s, &d);
  *done = rc == 0 && d;
  // Busy and try-again are turned into success with *done false. Callers keep the section in its
  // unloading state and ask again later.
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return 0;
  return rc;
}

// Nothing is undone here on failure. Each step records what it made in the holder at once, so that
// a later close can take apart a half-finished open.
int open_steps(CourseStreamHolder* h, const char* name, int32_t lifetime, void* object_link, StreamLinkSet* links,
               WorldParams* params) {
  const SectionWorldOps* o = ops_of(h);
  int rc = section_path_make(name, ".xdb", &h->xdb_path);
  if (rc) return rc;
  if (!o->asset_load(o->context, &h->xdb_asset, h->loader, h->xdb_path, h->priority)) return ZARN_EIO;
  h->asset_loaded = 1;
  if (!h->xdb_asset.data || xdb_table_parse(&h->table, h->xdb_asset.data, h->xdb_asset.size) != 1) return ZARN_EINVAL;
  rc = slot_block_pools_create(&h->pools, h->pool_counts, h->pool_sizes);
  if (rc) return rc;
  h->pools_made = 1;
  CourseWorld* w = nullptr;
  rc = o->create(o->context, h, h->world_link, &h->table, h->parent_link, &w);
  if (rc || !w) return rc ? rc : ZARN_ENOMEM;
  // Stored before the remaining setup calls, since close_impl closes and destroys the world only
  // through this pointer.
  h->world = w;
  if (h->second_link && o->set_second_link(o->context, w, h->second_link) != 1) return ZARN_EINVAL;
  if (o->set_links(o->context, w, h->extra, &h->pools, object_link) != 1) return ZARN_EINVAL;
  world_params_init(params);
  h->params = params;
  if (o->set_params(o->context, w, params) != 1) return ZARN_EINVAL;
  void* work = calloc(1, kWorkRecordSize);
  if (!work) return ZARN_ENOMEM;
  // Until this call succeeds the work record is still ours to free. Reader and buffer stay in the
  // holder on refusal too.
  if (o->set_stream(o->context, w, h->reader, h->buffer, work) != 1) {
    free(work);
    return ZARN_EINVAL;
  }
  // The world now has both. Clearing the holder's pointers keeps course_world_stream_release from
  // destroying them a second time, and a close that takes the reader puts them back here.
  h->reader = nullptr;
  h->buffer = nullptr;
  rc = section_path_make(name, ".xsb", &h->xsb_path);
  if (rc) return rc;
  rc = section_file_init(&h->file, h, lifetime);
  if (rc) return rc;
  // Needs section_file_init first, because the streamer sizes its regions and walk stack from the
  // table stored in the section file.
  rc = section_streamer_init(&h->streamer, h, &h->file);
  if (rc) return rc;
  return section_streamer_links_attach(&h->streamer, links);
}

int close_impl(CourseStreamHolder* h, StepResult* r, bool take_reader) {
  step_result_clear(r);
  const SectionWorldOps* o = ops_of(h);
  // An open that failed is reported through the close, ahead of errors the close itself meets, as
  // the first one latched wins.
  latch(&h->first_error, h->open_error);
  // Refuse before anything is taken apart, so that the frames still running can finish
  // the releases and loads the close waits for.
  if (h->streamer.regions && h->file.table) {
    for (uint64_t i = 0; i < h->file.table->row_count; i++)
      if (h->streamer.regions[i].state != REGION_IDLE || h->streamer.regions[i].releasing) return ZARN_EBUSY;
  }
  if (h->world && (o->loading(o->context, h->world) || o->holds_sections(o->context, h->world))) return ZARN_EBUSY;
  if (h->world) {
    StepResult inner;
    step_result_clear(&inner);
    StreamReader* reader = nullptr;
    uint8_t* buffer = nullptr;
    int rc = o->close(o->context, h->world, take_reader ? 1 : 0, take_reader ? &reader : nullptr,
                      take_reader ? &buffer : nullptr, &inner);
    latch(&h->first_error, inner.error);
    latch(&h->second_error, inner.error2);
    if (take_reader) {
      // Copied only when something came back. After an open that stopped before set_stream the
      // holder still has its own reader and buffer, and a null must not overwrite them.
      if (reader) h->reader = reader;
      if (buffer) h->buffer = buffer;
    }
    // The world stays in place until its close reports done. An unfinished close with no error
    // code is answered as busy, so the caller knows to call again.
    if (!inner.done) return rc ? rc : ZARN_EBUSY;
    o->destroy(o->context, h->world);
    h->world = nullptr;
  }
  // From here on each step clears the pointer or flag of what it gave up. A close stopped by the
  // pools or the asset can therefore be called again and resumes there without freeing anything
  // twice.
  section_streamer_free(&h->streamer);
  section_file_free(&h->file, h);
  if (h->pools_made) {
    for (uint32_t slot = 0; slot < SLOT_BLOCK_SLOTS; slot++) sky_pool_return(&h->pools, slot);
    int rc = slot_block_pools_destroy(&h->pools);
    if (rc) return rc;
    h->pools_made = 0;
    memset(&h->pools, 0, sizeof h->pools);
  }
  if (h->asset_loaded) {
    if (!o->asset_release(o->context, &h->xdb_asset, h->loader)) return ZARN_EBUSY;
    h->asset_loaded = 0;
  }
  memset(&h->xdb_asset, 0, sizeof h->xdb_asset);
  free(h->xdb_path);
  free(h->xsb_path);
  h->xdb_path = h->xsb_path = nullptr;
  xdb_table_free(&h->table);
  h->params = nullptr;
  r->done = 1;
  r->error = h->first_error;
  r->error2 = h->second_error;
  h->close_status = h->second_error;
  // Cleared only after being copied to the result, which also lets a holder whose open had failed
  // be opened again.
  h->first_error = h->second_error = h->open_error = 0;
  return 0;
}

}  // namespace

void world_params_init(WorldParams* p) {
  if (!p) return;
  memset(p, 0, sizeof *p);
  p->word = 0;
  p->half_a = 0;
  p->half_b = 3;
  p->links[0] = p->links[1] = -1;
  for (WorldParamEntry& e : p->entries) e = WorldParamEntry{1000.0f, 0.5f, -1};
}

int section_path_make(const char* name, const char* suffix, char** out) {
  // *out must be null on entry, so an earlier string cannot be lost by overwriting it. On success
  // the caller owns the new string and gives it back with free.
  if (!name || !suffix || !out || *out) return ZARN_EINVAL;
  const size_t a = strlen(name), b = strlen(suffix);
  // Two bytes beyond the text: the leading bar and the terminator. "abc" with ".xdb" takes 3 + 4 +
  // 2 = 9 bytes and gives "|abc.xdb".
  char* p = (char*)malloc(a + b + 2);
  if (!p) return ZARN_ENOMEM;
  p[0] = '|';
  memcpy(p + 1, name, a);
  memcpy(p + 1 + a, suffix, b + 1);
  *out = p;
  return 0;
}

int course_world_stream_links_set(CourseStreamHolder* h, void* parent, void* second) {
  // Both links are set together, once, and before the open: a world already made, or either link
  // already present, refuses the call.
  if (!h || !h->world_link || !parent || !second || h->closing || h->parent_link || h->second_link || h->world)
    return ZARN_EINVAL;
  h->parent_link = parent;
  h->second_link = second;
  return 0;
}

int course_world_stream_open(CourseStreamHolder* h, const char* name, int32_t lifetime, void* object_link,
                             StreamLinkSet* links, WorldParams* params) {
  if (!h) return ZARN_EINVAL;
  if (h->closing) return ZARN_EBUSY;
  // A latched open error is returned again until a completed close clears it, so a retry cannot
  // build on top of leftovers.
  if (h->open_error) return h->open_error;
  if (!h->world_link || !h->loader || !h->reader || !h->buffer || !h->extra || !name || !object_link || !links ||
      !params)
    return ZARN_EINVAL;
  // Any remains of an earlier open refuse the call, since open_steps would overwrite pointers that
  // still own memory.
  if (h->world || h->table.rows || h->table.nodes || h->table.sections || h->xdb_path || h->xsb_path ||
      h->asset_loaded || h->xdb_asset.data)
    return ZARN_EINVAL;
  const int rc = open_steps(h, name, lifetime, object_link, links, params);
  // The path is the first thing open_steps makes. A failure before it left nothing behind, so it
  // is not latched and the open may be tried again directly.
  if (rc && h->xdb_path) h->open_error = rc;
  return rc;
}

int course_world_stream_close(CourseStreamHolder* h, StepResult* r) {
  if (!r) return ZARN_EINVAL;
  step_result_clear(r);
  if (!h) return ZARN_EINVAL;
  return close_impl(h, r, true);
}

int course_world_stream_release(CourseStreamHolder* h, StepResult* r) {
  if (!r) return ZARN_EINVAL;
  step_result_clear(r);
  if (!h) return ZARN_EINVAL;
  // A finished release leaves the holder all zero, so releasing it once more lands here and is
  // simply done.
  if (!h->world_link) {
    r->done = 1;
    return 0;
  }
  const SectionWorldOps* o = ops_of(h);
  if (h->world && !h->parent_link && o->pending(o->context, h->world)) return ZARN_EBUSY;
  int rc = close_impl(h, r, false);
  if (!r->done) return rc;
  StepResult result = *r;
  // Set while the reader may still need more calls to go away. It makes course_world_stream_open
  // and course_world_stream_links_set refuse the holder in between.
  h->closing = 1;
  if (h->reader) {
    rc = o->reader_destroy(o->context, &h->reader);
    if (rc) {
      // The close already cleared its errors: keep them for the call that finishes.
      h->first_error = result.error;
      h->second_error = result.error2;
      r->done = 0;
      return rc;
    }
  }
  free(h->buffer);
  free(h->extra);
  memset(h, 0, sizeof *h);
  *r = result;
  return 0;
}

// ---- the section file and the streamer ----

int section_file_init(SectionFile* f, CourseStreamHolder* h, int32_t lifetime) {
  if (!f || !h || !h->world || f->requests) return ZARN_EINVAL;
  const SectionWorldOps* o = ops_of(h);
  const uint64_t n = h->table.section_count;
  // Table and world share section indices, so the two counts must agree before one is used to
  // index the other.
  if (n != o->section_count(o->context, h->world)) return ZARN_EINVAL;
  SectionRequest* req = n ? (SectionRequest*)calloc((size_t)n, sizeof *req) : nullptr;
  if (n && !req) return ZARN_ENOMEM;
  f->world = h->world;
  f->table = &h->table;
  f->requests = req;
  // Borrowed: the holder owns this string and the table, which is why section_file_free releases
  // the request array alone.
  f->path = h->xsb_path;
  f->lifetime = lifetime;
  f->version = (uint16_t)h->table.header_word;
  f->loading = 0;
  return 0;
}

int section_file_free(SectionFile* f, CourseStreamHolder*) {
  if (!f) return ZARN_EINVAL;
  free(f->requests);
  memset(f, 0, sizeof *f);
  return 0;
}

int section_streamer_init(SectionStreamer* s, CourseStreamHolder* h, SectionFile* f) {
  if (!s || !h || !f || !f->table || s->regions) return ZARN_EINVAL;
  int trc = nodes_form_trees(f->table);
  if (trc) return trc;
  const uint64_t rows = f->table->row_count;
  // At least one entry is allocated even with no rows, because holder_ready takes a null regions
  // pointer for a streamer that is not set up.
  RegionState* regions = (RegionState*)calloc(rows ? (size_t)rows : 1, sizeof *regions);
  // One continuation per node is the deepest a walk can go: each is a distinct ancestor.
  const uint64_t cap = f->table->node_count + 1;
  const XdbNode** stack = (const XdbNode**)malloc((size_t)cap * sizeof *stack);
  if (!regions || !stack) {
    free(regions);
    free(stack);
    return ZARN_ENOMEM;
  }
  memset(s, 0, sizeof *s);
  s->file = f;
  s->regions = regions;
  s->walk_stack = stack;
  s->walk_capacity = cap;
  const SectionWorldOps* o = ops_of(h);
  float ref[4] = {0, 0, 0, 0};
  o->reference(o->context, h->world_link, ref);
  for (StreamViewpoint& v : s->views) {
    // Each viewpoint starts as a single point at the world's reference position, with minimum and
    // maximum equal, until section_streamer_set_viewpoint gives it a size.
    memcpy(v.position, ref, sizeof ref);
    memcpy(v.box_min, ref, sizeof ref);
    memcpy(v.box_max, ref, sizeof ref);
    v.dirty = 1;
  }
  return 0;
}

int section_streamer_free(SectionStreamer* s) {
  if (!s) return ZARN_EINVAL;
  free(s->regions);
  free(s->walk_stack);
  memset(s, 0, sizeof *s);
  return 0;
}

int section_streamer_links_attach(SectionStreamer* s, StreamLinkSet* links) {
  if (!s || !links || !links->head) return ZARN_EINVAL;
  // The pointer array may be null only when the count is 0. The set is borrowed, so it must
  // outlive the streamer, and a region cannot finish releasing without it.
  if (links->count) {
    if (!links->links) return ZARN_EINVAL;
    for (uint32_t i = 0; i < links->count; i++)
      if (!links->links[i]) return ZARN_EINVAL;
  }
  s->links = links;
  return 0;
}

void stream_links_reset(StreamLinkSet* links) {
  if (!links || !links->head) return;
  links->head->first = -1;
  for (StreamLinkSub& sub : links->head->subs) sub.first = -1;
  for (uint32_t i = 0; links->links && i < links->count; i++)
    if (links->links[i])
      for (uint32_t w = 0; w < STREAM_LINK_WORDS; w++) links->links[i][w] = 0;
}

// ---- the per-frame update ----

int section_streamer_frame(CourseStreamHolder* h, uint32_t tick, uint32_t stamp) {
  if (!holder_ready(h)) return ZARN_EINVAL;
  SectionStreamer* s = &h->streamer;
  s->attached_count = 0;
  s->active_count = 0;
  // Regions step before the walks, and the walks before the load pass, so a region attached in
  // this frame is walked now and its requests can compete for this frame's load. The first error
  // ends the frame.
  for (uint64_t i = 0; i < h->file.table->row_count; i++) {
    int rc = region_step(h, (uint32_t)i, tick);
    if (rc) return rc;
  }
  for (uint64_t i = 0; i < h->file.table->row_count; i++) {
    const uint32_t st = s->regions[i].state;
    if (st == REGION_ATTACHED || st == REGION_ACTIVE) s->attached_count++;
    if (st == REGION_ACTIVE) s->active_count++;
  }
  for (uint32_t v = 0; v < STREAM_VIEWPOINTS; v++) {
    if (!s->views[v].enabled) continue;
    int rc = reach_walk(h, v, tick, stamp);
    if (rc) return rc;
  }
  int rc = section_load_next(h, tick);
  if (rc) {
    // A failed read still being cancelled is carried on even so, or the close would wait
    // for it for ever; the refusal stays the answer.
    const SectionWorldOps* o = ops_of(h);
    const SectionFile* f = &h->file;
    if (f->loading < f->table->section_count && f->requests[f->loading].failed && o->loading(o->context, h->world))
      section_load_poll(h);
    return rc;
  }
  return section_load_poll(h);
}

// Visits one row's tree for one viewpoint, requesting each section in range and lowering the
// reaches by those not loaded yet. Only an active region may lower active_reach, while
// nearest_reach also counts attached ones.
int section_tree_visit(CourseStreamHolder* h, uint32_t v, const XdbNode* root, int active, uint32_t tick) {
  if (!holder_ready(h) || v >= STREAM_VIEWPOINTS) return ZARN_EINVAL;
  SectionStreamer* s = &h->streamer;
  StreamViewpoint& view = s->views[v];
  uint64_t depth = 0;
  const XdbNode* n = root;
  for (;;) {
    while (n) {
      // Box minimum at 0, maximum at 16, planes A and B at 32 and 48.
      float vol[16];
      memcpy(vol, n->volume, sizeof vol);
      const float* nmin = vol;
      const float* nmax = vol + 4;
      const float* plane_a = vol + 8;
      const float* plane_b = vol + 12;
      // Leaving the inner loop drops this node's child and its sibling as well, and the walk goes
      // on from the stack. The tree must therefore be built so that a missed box rules out what is
      // linked behind it.
      if (!boxes_overlap(view, nmin, nmax)) break;
      s->node_visits++;
      if (n->section) {
        const uint32_t sec = n->section->stream_section;
        const float d = box_distance(view.position, nmin, nmax);
        float m = view.active_reach;
        float p;
        if (d < 0.0f) {
          // Standing in a section that is not loaded brings the reach down to 0. If it is loaded,
          // the reach so far is kept.
          p = kInsidePriority;
          if (!section_loaded(&h->file, sec)) m = 0.0f;
        } else {
          if (d > view.radius) break;
          // Falls linearly with distance: at 25 from the box with a radius of 100 the priority is
          // 0.8 * 0.75 = 0.6.
          p = kInsidePriority * (1.0f - d / view.radius);
          if (d < m && !section_loaded(&h->file, sec)) m = d;
        }
        if (active) view.active_reach = m;
        if (m < view.nearest_reach) view.nearest_reach = m;
        // Asked for loaded sections too, because the new tick is what keeps them from going stale
        // while they are in view.
        int rc = section_request(&h->file, h, sec, p, tick);
        if (rc) return rc;
      }
      // The two planes decide which links are followed. With fourth component 1 and a split at x =
      // 50, plane A (1, 0, 0, -50) and plane B (-1, 0, 0, 50), a view box from 40 to 60 gives -10
      // for both, so child and sibling are walked. A box from 10 to 30 gives -40 and 20, so only
      // the child is.
      const bool next = dot4(plane_b, view.box_max) < 0.0f;
      if (n->child && dot4(plane_a, view.box_min) < 0.0f) {
        if (next && n->sibling) {
          if (depth >= s->walk_capacity) return ZARN_ENOSPC;
          s->walk_stack[depth++] = n->sibling;
        }
        n = n->child;
      } else {
        n = next ? n->sibling : nullptr;
      }
    }
    if (!depth) return 0;
    n = s->walk_stack[--depth];
  }
}

// ---- sections ----

int section_request(SectionFile* f, CourseStreamHolder* h, uint32_t s, float priority, uint32_t tick) {
  if (!f || !f->table || !h || s >= f->table->section_count) return ZARN_EINVAL;
  SectionRequest& r = f->requests[s];
  // The last caller's tick and priority win, even if lower than before, and any pin is dropped. A
  // caller that wants the pin sets it again afterwards.
  r.tick = tick;
  r.priority = priority;
  r.pinned = 0;
  if (r.state == SECTION_IDLE) {
    r.state = SECTION_REQUESTED;
  } else if (r.state == SECTION_UNLOADING) {
    // If the world has not begun to release the section, the unload is called off and the section
    // counts as loaded again. Once begun, it must run to its end, and reload asks for a fresh read
    // after that.
    const SectionWorldOps* o = ops_of(h);
    // A section whose read failed holds nothing whole: it can only be read again.
    if (r.failed || o->release_begun(o->context, h->world, s)) r.reload = 1;
    else r.state = SECTION_LOADED;
  }
  return 0;
}

int section_pin_set(SectionFile* f, uint32_t s) {
  if (!f || !f->table || s >= f->table->section_count) return ZARN_EINVAL;
  f->requests[s].pinned = 1;
  return 0;
}

int section_release_request(SectionFile* f, uint32_t s, uint32_t tick) {
  if (!f || !f->table || s >= f->table->section_count) return ZARN_EINVAL;
  f->requests[s].pinned = 0;
  // Back-dated by exactly one lifetime so that it is stale at once: with lifetime 60 at tick 10
  // the stored tick wraps to 0xFFFFFFCE, and the difference still reads 60.
  f->requests[s].tick = tick - (uint32_t)f->lifetime;
  return 0;
}

int section_load_next(CourseStreamHolder* h, uint32_t tick) {
  if (!h || !h->world || !h->file.table || !h->file.requests || !h->world_link) return ZARN_EINVAL;
  const SectionWorldOps* o = ops_of(h);
  // While a load error is latched nothing new is read, but what is unloading (a failed
  // read among it) is still let go, so that the course can close.
  const int32_t latched = o->load_error(o->context, h->world);
  SectionFile* f = &h->file;
  // Remembered for region_release, which uses it to let go of a region whose requested section
  // will not be loaded.
  f->refused = latched ? 1 : 0;
  const uint32_t frame = o->frame(o->context, h);
  int64_t best = -1;
  // Below 0 so that a section at the very edge of the radius, with priority 0, can still be
  // chosen. The strict compare gives ties to the lowest index: of 0.6, 0.8 and 0.8 the second
  // wins.
  float best_priority = -1.0f;
  for (uint64_t i = 0; i < f->table->section_count; i++) {
    SectionRequest& r = f->requests[i];
    bool candidate = false;
    switch (r.state) {
      case SECTION_REQUESTED:
        if (r.pinned) candidate = true;
        else if (stale_after(f, r, tick)) r.state = SECTION_IDLE;
        else candidate = true;
        break;
      case SECTION_LOADED:
        // Only marked here. The unload itself waits SECTION_UNLOAD_FRAMES frames, during which a
        // new request can still bring the section back.
        if (stale_after(f, r, tick)) {
          r.state = SECTION_UNLOADING;
          r.unload_frame = frame;
        }
        break;
      case SECTION_UNLOADING: {
        if (frame - r.unload_frame < SECTION_UNLOAD_FRAMES) break;
        bool done = false;
        int rc = unload_section(h, (uint32_t)i, &done);
        if (rc) return latched ? latched : rc;
        if (done) {
          // A reload asked for during the unload is honoured only if it is still fresh. Otherwise
          // the section ends idle and must be requested anew.
          r.state = r.reload && !stale_after(f, r, tick) ? SECTION_REQUESTED : SECTION_IDLE;
          r.reload = 0;
          r.failed = 0;
        }
        break;
      }
      default:
        break;
    }
    if (candidate && r.priority > best_priority) {
      best = (int64_t)i;
      best_priority = r.priority;
    }
  }
  if (latched) return latched;
  // One load at a time: the choice is dropped while the world is busy and made afresh next frame,
  // with the priorities of that moment.
  if (best < 0 || o->loading(o->context, h->world)) return 0;
  const uint32_t s = (uint32_t)best;
  const XdbSection& e = f->table->sections[s];
  // The section's capacity must be reserved before its read starts. A refusal here leaves the
  // state at requested, so a later frame tries again.
  int rc = o->section_alloc(o->context, h->world, s, e.record_count);
  if (rc) return rc;
  rc = o->read_start(o->context, h->world, s, f->path, e.offset, e.record_count, f->version);
  f->requests[s].state = SECTION_LOADING;
  f->loading = s;
  return rc;
}

int section_load_poll(CourseStreamHolder* h) {
  if (!h || !h->world || !h->file.table) return ZARN_EINVAL;
  const SectionWorldOps* o = ops_of(h);
  if (!o->loading(o->context, h->world)) return 0;
  const int rc = o->read_continue(o->context, h->world);
  // More data due is normal and reads as 0. With an error latched it is passed on instead, showing
  // that the cancelled read has not finished.
  if (rc == ZARN_EAGAIN) return o->load_error(o->context, h->world) ? ZARN_EAGAIN : 0;
  if (h->file.loading >= h->file.table->section_count) return rc ? rc : ZARN_EINVAL;
  SectionRequest& r = h->file.requests[h->file.loading];
  // Not loading any more: the read failed earlier, its error is reported, and this only
  // finishes cancelling it.
  if (r.state != SECTION_LOADING) return 0;
  if (rc == 0) {
    r.state = SECTION_LOADED;
    return 0;
  }
  // The read failed: reported once here, and what it left is unloaded like any section, so
  // that waiting regions can be released and the course closed.
  r.state = SECTION_UNLOADING;
  r.failed = 1;
  // Dropped so that the failed section is not read again by itself. Only a request made after this
  // point sets it once more.
  r.reload = 0;
  r.unload_frame = o->frame(o->context, h);
  return rc;
}

int section_unload_stale(CourseStreamHolder* h, uint32_t tick) {
  if (!h || !h->world || !h->file.table || !h->file.requests) return ZARN_EINVAL;
  SectionFile* f = &h->file;
  for (uint64_t i = 0; i < f->table->section_count; i++) {
    SectionRequest& r = f->requests[i];
    // Here tick is a cutoff and the lifetime plays no part: with tick 100 a request last made at
    // 90 is stale and one made at 100 is not. Unloading also starts without the frame delay of
    // section_load_next.
    const bool stale = !r.pinned && tick_diff(r.tick, tick) < 0;
    if (r.state == SECTION_REQUESTED && stale) {
      r.state = SECTION_IDLE;
    } else if ((r.state == SECTION_LOADED && stale) || r.state == SECTION_UNLOADING) {
      bool done = false;
      int rc = unload_section(h, (uint32_t)i, &done);
      if (rc) return rc;
      if (done) {
        r.state = !stale && r.reload ? SECTION_REQUESTED : SECTION_IDLE;
        r.reload = 0;
        r.failed = 0;
      } else if (r.state == SECTION_LOADED) {
        // The unload has begun but is not finished. Marking it lets a later pass here or in
        // section_load_next carry it to its end.
        r.state = SECTION_UNLOADING;
      }
    }
  }
  return 0;
}

// ---- viewpoints and reach ----

int section_streamer_set_viewpoint(SectionStreamer* s, uint32_t v, const float position[4], float radius) {
  if (!s || !position || v >= STREAM_VIEWPOINTS) return ZARN_EINVAL;
  StreamViewpoint& view = s->views[v];
  memcpy(view.position, position, sizeof view.position);
  view.radius = radius > 0.0f ? radius : 0.0f;
  for (int i = 0; i < 3; i++) {
    // Uses the radius as given, not the clamped one. At position 10 a radius of -2 gives 12 to 8,
    // an empty box that boxes_overlap refuses, so such a viewpoint sees nothing.
    view.box_min[i] = position[i] - radius;
    view.box_max[i] = position[i] + radius;
  }
  // Not widened by the radius: it is the factor of the planes' constant term in the walk, not a
  // place in space.
  view.box_min[3] = position[3];
  view.box_max[3] = position[3];
  view.active_reach = 0.0f;
  view.nearest_reach = 0.0f;
  view.stamp = 0;
  view.dirty = 1;
  return 0;
}

int section_streamer_reach_nearest(CourseStreamHolder* h, uint32_t v, uint32_t tick, uint32_t stamp, float* reach,
                                   int32_t* valid) {
  int rc = reach_prepare(h, v, reach, valid);
  if (rc || !h->streamer.views[v].enabled) return rc;
  // The query runs a full walk and so also refreshes the section requests. Half a unit is then
  // taken off: an unloaded section 25 away gives 24.5, and standing in one gives -0.5, still with
  // *valid set.
  rc = reach_walk(h, v, tick, stamp);
  if (rc) return rc;
  *reach = h->streamer.views[v].nearest_reach - 0.5f;
  *valid = 1;
  return 0;
}

int section_streamer_reach_active(CourseStreamHolder* h, uint32_t v, uint32_t tick, uint32_t stamp, float* reach,
                                  int32_t* positive) {
  int rc = reach_prepare(h, v, reach, positive);
  if (rc || !h->streamer.views[v].enabled) return rc;
  // The same walk, but the result counts only sections of active regions, and the flag tells
  // whether any reach is left after the half unit is taken off.
  rc = reach_walk(h, v, tick, stamp);
  if (rc) return rc;
  *reach = h->streamer.views[v].active_reach - 0.5f;
  *positive = *reach > 0.0f ? 1 : 0;
  return 0;
}

// ---- regions ----

int region_request(SectionStreamer* s, uint32_t region, float priority) {
  if (!s || !s->file || !s->file->table || !s->regions || region >= s->file->table->row_count) return ZARN_EINVAL;
  RegionState& r = s->regions[region];
  // Taken over in every state, but region_step passes it on only when it first requests the
  // section.
  r.priority = priority;
  if (r.state == REGION_IDLE) r.state = REGION_REQUESTED;
  else if (r.state == REGION_RELEASE_ASKED) r.state = REGION_ATTACHED;
  else if (r.state == REGION_RELEASING) return ZARN_EBUSY;
  return 0;
}

int region_release(SectionStreamer* s, uint32_t region, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done || !s->file || !s->file->table || !s->regions || region >= s->file->table->row_count)
    return ZARN_EINVAL;
  RegionState& r = s->regions[region];
  *done = 1;
  // *done says that the release was accepted, not that it is complete: the region still passes
  // through later frames before it is idle. A 0 means the caller has to ask again.
  if (r.state == REGION_ATTACHED || r.state == REGION_ACTIVE) r.state = REGION_RELEASE_ASKED;
  else if (r.state == REGION_REQUESTED) r.state = REGION_IDLE;
  else if (r.state == REGION_WAITING) {
    // Still waiting while its section is on its way; one whose read failed, that was let go,
    // or that no load will start any more is released like an attached region, which also
    // drops its row.
    const int32_t sec = row_section(s->file->table->rows[region]);
    const uint32_t st = sec >= 0 && (uint64_t)sec < s->file->table->section_count ? s->file->requests[sec].state
                                                                                : SECTION_IDLE;
    if (st == SECTION_IDLE || st == SECTION_UNLOADING || (st == SECTION_REQUESTED && s->file->refused))
      r.state = REGION_RELEASE_ASKED;
    else *done = 0;
  }
  return 0;
}

int region_activate(CourseStreamHolder* h, uint32_t region, int32_t* active) {
  if (active) *active = 0;
  if (!active || !holder_ready(h) || region >= h->file.table->row_count) return ZARN_EINVAL;
  RegionState& r = h->streamer.regions[region];
  // A failed activation is remembered and returned to each later call, until row_release clears it
  // with the row.
  if (r.error) return r.error;
  int rc = 0;
  if (r.state == REGION_ATTACHED) {
    r.state = REGION_ACTIVE;
    const SectionWorldOps* o = ops_of(h);
    const int16_t n = h->file.table->rows[region].pool_sizes[STREAM_POOL_OBJECTS];
    uint32_t held = 0;
    if (n > 0) {
      rc = o->pool_held(o->context, h->world, region, STREAM_POOL_OBJECTS, &held);
      // Fewer objects held than the row declares counts as missing data, found before any object
      // is flagged.
      if (rc == 0 && held < (uint32_t)n) rc = ZARN_ENODATA;
      for (int16_t i = 0; rc == 0 && i < n; i++)
        rc = o->object_flag_set(o->context, h->world, region, STREAM_POOL_OBJECTS, (uint32_t)i, STREAM_OBJECT_ACTIVE);
      if (rc) {
        rc = ZARN_ENODATA;
        r.error = rc;
      }
    }
  }
  *active = r.state == REGION_ATTACHED || r.state == REGION_ACTIVE ? 1 : 0;
  return rc;
}

int section_streamer_reset_objects(CourseStreamHolder* h) {
  if (!holder_ready(h)) return ZARN_EINVAL;
  const SectionWorldOps* o = ops_of(h);
  if (o->closing(o->context, h->world)) return ZARN_EINVAL;
  const uint64_t rows = o->row_count(o->context, h->world);
  for (uint64_t i = 0; i < h->file.table->row_count; i++) {
    const uint32_t st = h->streamer.regions[i].state;
    if (st != REGION_ATTACHED && st != REGION_ACTIVE) continue;
    const int16_t n = h->file.table->rows[i].pool_sizes[STREAM_POOL_STATES];
    if (n <= 0) continue;
    if (i >= rows) return ZARN_ENODATA;
    // A region can be attached while the world has no row for it. There is nothing to reset then,
    // and the remaining rows are still handled.
    if (!o->row_exists(o->context, h->world, (uint32_t)i)) continue;
    uint32_t held = 0;
    if (o->pool_held(o->context, h->world, (uint32_t)i, STREAM_POOL_STATES, &held) || held < (uint32_t)n)
      return ZARN_ENODATA;
    for (int16_t k = 0; k < n; k++) {
      int32_t* words = nullptr;
      if (o->object_states(o->context, h->world, (uint32_t)i, STREAM_POOL_STATES, (uint32_t)k, &words) || !words)
        return ZARN_ENODATA;
      const int32_t v = words[0];
      // Copies the upper half into the lower half and sets bit 1, so for a word that is not
      // negative 0x00040001 becomes 0x00040000 | 4 | 2 = 0x00040006. Both words get the result,
      // which discards what the second one held.
      const int32_t nv = (int32_t)((uint32_t)v & 0xFFFF0000u) | (v >> 16) | 2;
      words[0] = nv;
      words[1] = nv;
    }
  }
  return 0;
}
