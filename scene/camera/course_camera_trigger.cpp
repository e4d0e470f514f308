/*
 * Finds the course camera triggers a rider is inside and switches the view's shot controller as it
 * enters and leaves them. Each evaluation walks the octree at the rider's position and marks the
 * view's candidate list, then handles the triggers left and after them the ones entered. The
 * view's stack of ids decides which shot to return to when a trigger is left. Errors other than 16
 * are latched in the set and stop later evaluations until it is unloaded.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/course_camera_set.h"

namespace {

// ---- the octree walk ----

struct Walk {
  const float* box;
  OctreeVisit visit;
  void* context;
};

int visit_list(const Walk& w, const WorldOctreeNode* n) {
  for (OctreeLink* l = n->head[OCTREE_QUERY_SLOT]; l; l = l->next)
    if (int rc = w.visit(w.context, l)) return rc;
  return 0;
}

int visit_whole(const Walk& w, const WorldOctreeNode* n) {
  if (int rc = visit_list(w, n)) return rc;
  for (int i = 0; i < 8; i++)
    if (n->child[i])
      if (int rc = visit_whole(w, n->child[i])) return rc;
  return 0;
}

// Used for a cell the box only partly covers. Each axis is split in two and tested once, and the
// eight children combine those results. A cell with index 3 on an axis has the halves 6 and 7 one
// level down.
int visit_partial(const Walk& w, const WorldOctreeNode* n, const OctreeCell& cell) {
  if (int rc = visit_list(w, n)) return rc;
  // The smallest cells are not split further, so the node's own list was all there is to visit.
  if (cell.level <= OCTREE_LEVEL_MIN) return 0;
  const int64_t index[3] = {cell.x, cell.y, cell.z};
  int overlap[3][2], within[3][2];
  for (int k = 0; k < 3; k++) {
    const double lo_box = w.box[k], hi_box = w.box[4 + k];
    for (int h = 0; h < 2; h++) {
      double lo, hi;
      octree_cell_extent(cell.level - 1, 2 * index[k] + h, &lo, &hi);
      // Strict comparisons: a box that merely touches a half's face does not overlap it.
      overlap[k][h] = lo_box < hi && lo < hi_box;
      within[k][h] = lo_box < lo && hi < hi_box;
    }
    // With neither half of one axis overlapping, no child can overlap either.
    if (!overlap[k][0] && !overlap[k][1]) return 0;
  }
  // Each child differs from the one before in a single axis. Bit 2 of the child number picks the x
  // half, bit 1 the y half and bit 0 the z half.
  static const int k_order[8] = {0, 1, 3, 2, 6, 7, 5, 4};
  for (int l : k_order) {
    const WorldOctreeNode* child = n->child[l];
    if (!child) continue;
    const int half[3] = {(l >> 2) & 1, (l >> 1) & 1, l & 1};
    if (!overlap[0][half[0]] || !overlap[1][half[1]] || !overlap[2][half[2]]) continue;
    int rc;
    // A child wholly inside the box needs no more cell tests, so its whole subtree is visited.
    if (within[0][half[0]] && within[1][half[1]] && within[2][half[2]]) {
      rc = visit_whole(w, child);
    } else {
      const OctreeCell c{cell.level - 1, (int32_t)(2 * index[0] + half[0]), (int32_t)(2 * index[1] + half[1]),
                         (int32_t)(2 * index[2] + half[2])};
      rc = visit_partial(w, child, c);
    }
    if (rc) return rc;
  }
  return 0;
}

// ---- the triggers ----

struct Evaluation {
  CourseCameraSet* set;
  CourseCameraTriggerRef* ref;
  const RenderSettings* settings;
  const float (*basis)[4];
  const float* position;
  int32_t view;
};

int met(void* context, OctreeLink* link) {
  Evaluation* e = static_cast<Evaluation*>(context);
  // The octree list may hold other kinds of object, so the word right behind the link is checked
  // before the cast. This relies on link being the first member of CourseCamera and kind following
  // it directly.
  const uint32_t* tag = reinterpret_cast<const uint32_t*>(link + 1);
  if (*tag != COURSE_CAMERA_OBJECT_KIND) return 0;
  CourseCamera* camera = reinterpret_cast<CourseCamera*>(link);
  int inside = 0;
  if (int rc = course_camera_trigger_test(&camera->def, e->settings->base_matrix, e->basis, e->ref,
                                          e->position, &inside))
    return rc;
  if (!inside) return 0;
  for (CourseCameraCandidate* c = e->set->candidates[e->view]; c; c = c->next) {
    // A trigger already known is only marked as still inside; fresh stays 0, so it causes no new
    // switch.
    if (c->camera == camera) {
      c->seen = 1;
      return 0;
    }
  }
  CourseCameraCandidate* c = static_cast<CourseCameraCandidate*>(calloc(1, sizeof *c));
  if (!c) return 12;
  c->camera = camera;
  c->fresh = c->seen = 1;
  // New nodes go to the head, so of several triggers entered in one step the last one found is
  // handled first and the first one found ends on top of the stack.
  c->next = e->set->candidates[e->view];
  e->set->candidates[e->view] = c;
  return 0;
}

// Keeps the first error only. Once it is set, course_cameras_evaluate_at answers 120 until an
// unload clears it.
int latch(CourseCameraSet* s, int rc) {
  if (rc && !s->update_error) s->update_error = rc;
  return rc;
}

// Counts for direct callers of course_camera_switch; the evaluation counts in its set instead,
// which reports and resets at unload.
uint32_t g_switch_lines;

int switch_shot(const CourseCameraShot* shot, int32_t view, int32_t rider, GameplayContext* ctx, uint32_t* lines) {
  if (!shot || !ctx) return 22;
  const uint32_t type = shot->field[0];
  // Comes before the view checks, so a trigger without a shot succeeds even when there is no
  // controller.
  if (type == COURSE_SHOT_NONE) return 0;
  CameraViewSet* views = static_cast<CameraViewSet*>(ctx->view_set);
  if (!views || !ctx->session_link || view < 0 || view > 1 || !views->shot_controllers[view]) return 120;
  if (type > COURSE_SHOT_FLYBY) return 129;
  CameraShotController* controller = views->shot_controllers[view];
  float t;
  // The field words are integers, but this one holds the bits of a float: word 2 for a course
  // shot, word 3 for the other types.
  memcpy(&t, &shot->field[type == COURSE_SHOT_COURSE ? 2 : 3], 4);
  const float rate = course_camera_blend_rate(t);
  const uint32_t tick = race_session_tick_get(ctx->session_link);
  int32_t code;
  int rc;
  if (type == COURSE_SHOT_COURSE) {
    code = course_camera_code_map(shot->field[1]);
    rc = camera_shot_override(controller, code, 0, rate, tick);
  } else {
    code = type == COURSE_SHOT_TRACKING ? '[' : '\\';
    rc = camera_shot_override_special(controller, code, shot->field, rate, tick);
  }
  // Failures beyond the limit are still counted, just not printed, so that the unload can report
  // the total.
  if (rc && ++*lines <= COURSE_CAMERA_FAILURE_LINES)
    fprintf(stderr, "COURSE_CAMERA_FAILURE tick=%u rider=%d type=%d camera=%d error=%d\n", tick, rider, (int)type,
            code, rc);
  return rc;
}

// Walks the links rather than the nodes, so removing the head needs no case of its own.
void unlink(CourseCameraCandidate** head, CourseCameraCandidate* c) {
  for (CourseCameraCandidate** p = head; *p; p = &(*p)->next) {
    if (*p == c) {
      *p = c->next;
      free(c);
      return;
    }
  }
}

}  // namespace

int world_octree_query_box(const WorldOctreeRoot roots[8], const float box[8], OctreeVisit visit, void* context) {
  if (!roots || !box || !visit) return 22;
  const Walk w{box, visit, context};
  for (int i = 0; i < 8; i++) {
    const WorldOctreeRoot& r = roots[i];
    if (!r.node) continue;
    int rc = 0;
    // Class 0 takes the root's whole tree, class 2 tests it cell by cell, and other answers skip
    // it.
    switch (octree_cell_classify(&r.cell, box)) {
      case 0: rc = visit_whole(w, r.node); break;
      case 2: rc = visit_partial(w, r.node, r.cell); break;
      default: break;
    }
    if (rc) return rc;
  }
  return 0;
}

int course_camera_switch(const CourseCameraShot* shot, int32_t view_index, int32_t rider_index,
                         GameplayContext* context) {
  return switch_shot(shot, view_index, rider_index, context, &g_switch_lines);
}

int course_cameras_evaluate_at(CourseCameraSet* s, GameplayContext* ctx, CourseCameraTriggerRef* ref,
                               int32_t view, int32_t rider, const float position[4]) {
  if (!position || !ref) return 22;
  if (!s || !s->open || s->closing || s->load_error || s->update_error || !ctx || !ctx->world_holder_link)
    return 120;
  WorldHolder* h = static_cast<WorldHolder*>(ctx->world_holder_link);
  if (s->holder != h) return 22;
  if (view < 0 || view > 1) return 34;
  if (!h->render_settings) return 120;
  CourseCameraCandidate** head = &s->candidates[view];
  // Both marks are cleared before the walk; a node still unseen afterwards is a trigger the rider
  // has left.
  for (CourseCameraCandidate* c = *head; c; c = c->next) c->fresh = c->seen = 0;

  // Both corners are the position itself, so the box is a single point.
  const float box[8] = {position[0], position[1], position[2], 1.0f, position[0], position[1], position[2], 1.0f};
  // The course's axes as the camera world frame holds them; the unit axes before it exists.
  static const float k_unit[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  float basis[3][4];
  memcpy(basis, k_unit, sizeof basis);
  if (const CameraWorldFrame* f = camera_world_frame_of(ctx)) {
    memcpy(basis[0], f->axis_x, sizeof basis[0]);
    memcpy(basis[1], f->axis_y, sizeof basis[1]);
    memcpy(basis[2], f->axis_up, sizeof basis[2]);
  }
  Evaluation e{s, ref, h->render_settings, basis, position, view};
  // On an error the marks are incomplete, so the step ends before unvisited triggers could be
  // taken for left ones.
  if (int rc = world_octree_query_box(h->octree.roots, box, met, &e)) return latch(s, rc);

  int32_t* stack = s->recent[view];
  int32_t& depth = s->recent_count[view];
  // A staged switch in the controller answers 16: tried again next step, nothing latched.
  auto failed = [&](int rc) { return rc == 16 ? rc : latch(s, rc); };
  for (CourseCameraCandidate* c = *head; c;) {
    CourseCameraCandidate* next = c->next;
    if (c->seen) {
      c = next;
      continue;
    }
    const int32_t id = c->camera->def.id;
    for (int32_t i = 0; i < depth; i++) {
      if (stack[i] != id) continue;
      // Closes the gap and keeps the order: with ids 5, 8, 9, leaving 8 moves one entry down and
      // gives 5, 9.
      memmove(&stack[i], &stack[i + 1], (size_t)(depth - i - 1) * sizeof *stack);
      depth--;
      break;
    }
    int rc = 0;
    // With no trigger left on the stack the exit shot of the one just left applies. Otherwise, if
    // the top is not the current id, the view goes back to the enter shot of the candidate that
    // has the top id.
    if (depth == 0) {
      rc = switch_shot(&c->camera->def.exit, view, rider, ctx, &s->failure_lines);
    } else if (stack[depth - 1] != s->current_id[view]) {
      for (CourseCameraCandidate* o = *head; o; o = o->next) {
        if (o->camera->def.id != stack[depth - 1]) continue;
        rc = switch_shot(&o->camera->def.enter, view, rider, ctx, &s->failure_lines);
        break;
      }
    }
    if (rc) return failed(rc);
    // Unlinked only after the switch went through. After a 16 the node is still there next step
    // and the switch is tried again; its id is already off the stack, so the search above then
    // finds nothing.
    unlink(head, c);
    c = next;
  }
  for (CourseCameraCandidate* c = *head; c;) {
    CourseCameraCandidate* next = c->next;
    if (!c->fresh) {
      c = next;
      continue;
    }
    // The stack has six places; a seventh trigger at once latches 132 rather than writing past the
    // end or dropping an older one.
    if (depth >= (int32_t)COURSE_CAMERA_RECENT) return latch(s, 132);
    const int32_t before = s->current_id[view];
    // Pushed before the switch, so a refusal has to take back both the entry and the current id.
    stack[depth++] = c->camera->def.id;
    s->current_id[view] = c->camera->def.id;
    if (int rc = switch_shot(&c->camera->def.enter, view, rider, ctx, &s->failure_lines)) {
      if (rc == 16) {
        // Undone, so the next step finds the trigger new again.
        depth--;
        s->current_id[view] = before;
        unlink(head, c);
      }
      return failed(rc);
    }
    c = next;
  }
  return 0;
}
