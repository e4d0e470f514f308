/*
 * Tears a course world down in resumable steps: a close that has to wait returns a code, and the
 * caller repeats it until r->done is 1. The order is renderer detach, avalanche, section leases,
 * rows, reader, octree, sound and paths, then the plain buffers. Progress is kept in the world
 * itself, as flags such as detached and reader_stopped, two cursors and pointers nulled once
 * freed, so finished steps are skipped on the next call. The first stream and release errors are
 * latched along the way and handed out through the step result.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/stream_reader.h"
#include "game/world/course_world.h"
#include "game/world/course_world_internal.h"
#include "gfx/world/slot_block_pools.h"
#include "host/common/status.h"

namespace {

// Zero means no error yet, so the first non-zero code sticks: 5 followed by 16 leaves 5.
void keep_first(int32_t* slot, int32_t code) {
  if (*slot == 0) *slot = code;
}

// Every call reports {done, first stream error, first release error}.
int report(CourseWorld* w, GameStepResult* r, int rc) {
  // first_error is offered before stream_error, so it wins when both are set and nothing was
  // latched yet.
  keep_first(&w->first_stream_error, w->first_error);
  keep_first(&w->first_stream_error, w->stream_error);
  r->error = w->first_stream_error;
  r->second_error = w->first_release_error;
  return rc;
}

void latch_release(CourseWorld* w, int32_t code) {
  if (code == 0) return;
  keep_first(&w->first_release_error, code);
  keep_first(&w->fatal_release_error, code);
}

// Lives on close_world's stack, so the owner-thread call must be over when course_world_on_owner
// returns.
struct DetachCall {
  CourseWorld* world;
  int accepted;
};

void detach_on_owner(void* data) {
  DetachCall* d = (DetachCall*)data;
  const CourseWorldGraphicsOps* g = course_world_graphics();
  d->accepted = g->patch_detach(g->context, d->world->owner);
}

// A sealed section counts as holding even with nothing pushed or pending, so its stack is not
// freed until the flag is cleared.
bool section_holds_leases(const WorldLeaseStack* s) {
  return s->pushed || s->pending || (s->flags & WORLD_STACK_SEALED);
}

bool any_kind22_object(const CourseWorld* w) {
  auto has = [](const WorldSlotTable* t) {
    if (!t || !t->entries[WORLD_POOL_AVALANCHE]) return false;
    for (int32_t i = 0; i < t->counts[WORLD_POOL_AVALANCHE]; ++i)
      if (t->entries[WORLD_POOL_AVALANCHE][i].object) return true;
    return false;
  };
  if (has(w->shared_row)) return true;
  for (uint64_t r = 0; w->rows && r < w->row_count; ++r)
    if (has(w->rows[r])) return true;
  return false;
}

// Steps 3 to 8 and 10, 11: everything the two forms share before the reader and after it.
int walk_sections(CourseWorld* w, GameStepResult* result) {
  // One state per section, kept across calls so that an unfinished release goes on from where it
  // stood. The division keeps the byte count from wrapping.
  if (!w->saved_releases && w->section_count) {
    if (w->section_count > SIZE_MAX / sizeof(WorldReleaseState)) return ZARN_EOVERFLOW;
    w->saved_releases = (WorldReleaseState*)calloc((size_t)w->section_count, sizeof(WorldReleaseState));
    if (!w->saved_releases) return ZARN_ENOMEM;
  }
  // A section still marked here had a release under way before this pass. Its parked state moves
  // to the slot of the same index, sections + 2 to saved_releases[2], so the loop below resumes it
  // instead of starting from a zeroed state.
  if (w->section_in_release) {
    const WorldLeaseStack* s = w->section_in_release;
    if (s < w->sections || s >= w->sections + w->section_count) return ZARN_EINVAL;
    w->saved_releases[s - w->sections] = w->parked_release;
    w->parked_release = WorldReleaseState{};
    w->section_in_release = nullptr;
  }
  const CourseWorldServiceOps* ops = course_world_service();
  int pending = 0;
  // A waiting section does not hold up the ones after it; only a hard failure ends the pass early.
  for (uint64_t i = w->section_cursor; i < w->section_count; ++i) {
    WorldLeaseStack* s = &w->sections[i];
    if (!section_holds_leases(s)) continue;
    GameStepResult step{};
    uint64_t released = 0;
    w->section_in_release = s;
    w->parked_release = w->saved_releases[i];
    const int rc = ops->section_release_step(ops->context, w, s, &w->parked_release, &step, &released);
    w->saved_releases[i] = w->parked_release;
    w->parked_release = WorldReleaseState{};
    w->section_in_release = nullptr;
    // Progress outranks the code: a step that finished or released something is not counted as
    // waiting, whatever rc says.
    if (step.done || released) continue;
    if (rc == 0 || rc == ZARN_EAGAIN || rc == ZARN_EBUSY) {
      // The first wait code is the one returned: ZARN_EBUSY from one section and ZARN_EAGAIN from
      // a later one give ZARN_EBUSY.
      if (pending == 0) pending = rc == 0 ? ZARN_EAGAIN : rc;
      continue;
    }
    result->done = 0;
    return rc;
  }
  // Stacks are freed strictly in order. If sections 0 and 2 are empty but 1 still holds leases,
  // the cursor stops at 1 and section 2 keeps its stack until a later call.
  while (w->section_cursor < w->section_count) {
    WorldLeaseStack* s = &w->sections[w->section_cursor];
    if (section_holds_leases(s)) break;
    world_slot_stack_free(s);
    ++w->section_cursor;
  }
  // Sections remain: not yet, whether or not this call released something.
  if (w->section_cursor < w->section_count) return pending ? pending : ZARN_EAGAIN;
  return 0;
}

int destroy_rows(CourseWorld* w) {
  if (w->shared_row) {
    if (!course_world_row_idle(w->shared_row)) return ZARN_EBUSY;
    world_slot_table_destroy(w->shared_row);
    free(w->shared_row);
    w->shared_row = nullptr;
  }
  // The cursor passes only rows that are null or destroyed. A busy row ends the call, and the next
  // one resumes there without returning an earlier row's pool blocks twice.
  for (; w->row_cursor < w->row_count; ++w->row_cursor) {
    WorldSlotTable*& t = w->rows[w->row_cursor];
    if (!t) continue;
    if (!course_world_row_idle(t)) return ZARN_EBUSY;
    if (w->block_pools) sky_pool_return(w->block_pools, (uint32_t)w->row_cursor);
    world_slot_table_destroy(t);
    free(t);
    t = nullptr;
  }
  return 0;
}

// With take the reader is only stopped, and w->reader stays set for close_world to hand out.
// Otherwise it is destroyed and the pointer cleared.
int stop_reader(CourseWorld* w, bool take) {
  if (!w->reader || w->reader_stopped) return 0;
  const CourseWorldReaderOps* ops = course_world_reader();
  StreamResult sr{};
  if (take) {
    const int rc = ops->stop(ops->context, w->reader, &sr);
    keep_first(&w->first_stream_error, sr.reader_error);
    latch_release(w, sr.reader_error);
    if (!sr.done) return rc ? rc : ZARN_EAGAIN;
    w->reader_stopped = 1;
    return 0;
  }
  const int rc = ops->destroy(ops->context, &w->reader, &sr);
  if (!sr.done) {
    // Destroy is not retried after the wait: even a successful wait ends in a non-zero code, and
    // the next close call tries again.
    if (sr.busy) {
      int32_t waited = 0;
      const int wrc = ops->wait(ops->context, w->reader, &waited);
      if (wrc != 0) return wrc;
    }
    return rc ? rc : ZARN_EBUSY;
  }
  w->reader = nullptr;
  w->reader_stopped = 1;
  return 0;
}

int close_world(CourseWorld* w, bool take, StreamReader** reader_out, uint8_t** buffer_out, GameStepResult* r) {
  if (!r || !w) return ZARN_EINVAL;
  *r = GameStepResult{};
  if (!w->owner) return ZARN_EBUSY;
  if (take) {
    // An output slot must be empty when there is something to put in it, or the pointer it holds
    // would be overwritten. A refusal here comes before closed is set.
    if (!buffer_out || (w->reader && (!reader_out || *reader_out)) || (w->decode_buffer && *buffer_out))
      return report(w, r, ZARN_EBUSY);
  } else if (w->octree == &w->own_octree && w->own_octree.caches) {
    return report(w, r, ZARN_EBUSY);
  }
  w->closed = 1;
  if (!w->detached) {
    DetachCall call{w, 0};
    int32_t code = 0;
    if (!course_world_on_owner(w->owner, detach_on_owner, &call, &code) || !call.accepted)
      return report(w, r, ZARN_EBUSY);
    w->detached = 1;
  }
  // Section streaming finishes through the chunked file reader, which a world only has
  // while a section is being read.
  if (w->file_entry) return report(w, r, ZARN_ENOTSUP);
  if (!w->avalanche_settled) {
    if (any_kind22_object(w)) {
      if (!w->avalanche) return report(w, r, ZARN_ENODEV);
      const CourseWorldServiceOps* ops = course_world_service();
      GameStepResult a{};
      const int rc = ops->avalanche_retire_self(ops->context, w->avalanche, &a);
      latch_release(w, a.error);
      latch_release(w, a.second_error);
      if (!a.done) return report(w, r, rc ? rc : ZARN_EBUSY);
    }
    w->avalanche_settled = 1;
  }
  int rc = walk_sections(w, r);
  if (rc != 0) return report(w, r, rc);
  free(w->saved_releases);
  w->saved_releases = nullptr;
  if (w->file_entry) return report(w, r, ZARN_EBUSY);
  rc = destroy_rows(w);
  if (rc != 0) return report(w, r, rc);
  rc = stop_reader(w, take);
  if (rc != 0) return report(w, r, rc);
  if (w->octree == &w->own_octree && world_octree_free(&w->own_octree) != 0) return report(w, r, ZARN_EBUSY);
  if (w->sound) {
    rc = course_world_return_sound(w);
    if (rc != 0 || w->sound) return report(w, r, rc ? rc : ZARN_EBUSY);
  }
  if (w->paths.runtime) {
    rc = course_world_unbind_paths(w);
    if (rc != 0) return report(w, r, rc);
  }
  // Ownership of the stopped reader and the decode buffer passes to the caller; the wipe below
  // drops the world's own pointers to them.
  if (take) {
    if (reader_out) *reader_out = w->reader;
    *buffer_out = w->decode_buffer;
  } else {
    free(w->decode_buffer);
  }
  free(w->staging);
  if (w->owned_payload) free(w->payload_buffer);
  if (w->block_holder && w->block_holder->references) --w->block_holder->references;
  course_world_unbind(w);
  free(w->sections);
  free(w->rows);
  r->done = 1;
  report(w, r, 0);
  // Read before the wipe clears it. The return value can be non-zero although the close completed:
  // a latched 5 gives r->done 1 and returns 5, so completion is judged by done.
  const int32_t first_release = w->first_release_error;
  course_world_zero(w, false);
  return first_release;
}

// A node goes only when its three lists are empty and every child went.
bool node_free(WorldOctree* t, WorldOctreeNode* n) {
  bool all = true;
  for (WorldOctreeNode*& c : n->child) {
    if (!c) continue;
    if (node_free(t, c))
      c = nullptr;
    else
      all = false;
  }
  if (!all || n->head[0] || n->head[1] || n->head[2]) return false;
  free(n);
  if (t->nodes) --t->nodes;
  return true;
}

}  // namespace

int course_world_close_keep_reader(CourseWorld* w, GameStepResult* r) {
  return close_world(w, false, nullptr, nullptr, r);
}

int course_world_close_take_reader(CourseWorld* w, StreamReader** reader_out, uint8_t** buffer_out,
                                   GameStepResult* r) {
  return close_world(w, true, reader_out, buffer_out, r);
}

int world_octree_free(WorldOctree* t) {
  if (!t) return 0;
  bool all = true;
  for (WorldOctreeRoot& root : t->roots) {
    if (!root.node) continue;
    if (node_free(t, root.node))
      root.node = nullptr;
    else
      all = false;
  }
  if (!all) return ZARN_EBUSY;
  memset(t->roots, 0, sizeof t->roots);
  return 0;
}
