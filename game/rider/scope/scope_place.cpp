// Where a bound rider stands: the course word tables that name world objects per course,
// the value query that turns a reference type into a position and angles, the two scope
// matrices, the equipment groups of the rider's model, and the pose and equipment traces.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/record/profile_slots.h"
#include "game/world/course_paths.h"
#include "game/rider/scope/rider_scope.h"
#include "host/float/float_math.h"
#include "host/float/x87_expr.h"
#include "host/runtime/trace_writer.h"

namespace {

constexpr float kDegrees = 0.017453292f;
constexpr char kTraceVariable[] = "ZARN_NATIVE_TEST_HUD47_EQUIPMENT_TRACE";

int tracing() { return getenv(kTraceVariable) != nullptr; }

// Heading and pitch of a direction; the world objects' pitch uses sqrt(1 - m2^2).
void angles_of(const float d[3], int object, float out[3]) {
  // A world object's direction is taken as a unit vector, so its flat length follows from z alone:
  // z = 0.6 gives sqrt(1 - 0.36) = 0.8. Other directions use x and y and need no unit length.
  float flat = object ? float_sqrt(x87_expr_one_minus_square(d[2]))
                      : float_sqrt(x87_expr_mul_add(d[0], d[0], x87_expr_mul(d[1], d[1])));
  out[0] = 0.0f;
  out[1] = float_atan2(d[2], flat);
  out[2] = float_atan2(d[1], d[0]);
}

}  // namespace

// ---- course word tables --------------------------------------------------------------------------

int course_word_table_init(CourseWordTable* t, const void* words, size_t bytes) {
  // Only an empty table is accepted, so a live buffer is never overwritten and leaked. Null words
  // are allowed just with zero bytes.
  if (!t || t->words || t->count || (!words && bytes)) return 22;
  // Bytes past the last full word are dropped: 10 bytes give 2 words. With less than one word the
  // table stays empty and the call still succeeds.
  size_t n = bytes / 4;
  if (!n) return 0;
  t->words = static_cast<uint32_t*>(malloc(n * 4));
  if (!t->words) return 12;
  memcpy(t->words, words, n * 4);
  t->count = static_cast<uint32_t>(n);
  return 0;
}

// Leaves the table empty, so it can be filled again by course_word_table_init. A slot that points
// to the table keeps doing so until course_word_table_unregister clears it.
void course_word_table_free(CourseWordTable* t) {
  if (!t) return;
  free(t->words);
  t->words = nullptr;
  t->count = 0;
}

namespace {
int course_slot(const uint8_t* ids, uint32_t course_id) {
  for (int k = 0; k < static_cast<int>(SCOPE_COURSE_TABLES); ++k)
    if (ids[k] == static_cast<uint8_t>(course_id)) return k;
  return -1;
}
}  // namespace

// Stores the pointer without taking ownership and without freeing the table that was in the slot.
// An id that is not in ids gives 34.
int course_word_table_register(CourseWordTable** slots, const uint8_t* ids, uint32_t course_id, CourseWordTable* t) {
  if (!slots || !ids) return 22;
  int k = course_slot(ids, course_id);
  if (k < 0) return 34;
  slots[k] = t;
  return 0;
}

int course_word_table_unregister(CourseWordTable** slots, const uint8_t* ids, uint32_t course_id) {
  return course_word_table_register(slots, ids, course_id, nullptr);
}

// Absence is not an error: an empty slot or a word of 0xFFFFFFFF returns 0 with out_found at 0 and
// out_value unchanged. An index past the table's end returns 34.
int course_word_table_get(CourseWordTable* const* slots, uint32_t slot, const int32_t* current, uint32_t index,
                          uint32_t* out_value, int* out_found) {
  if (!slots || !out_value || !out_found) return 22;
  *out_found = 0;
  if (slot == SCOPE_CURRENT_COURSE) {
    if (!current) return 22;
    if (*current < 0 || *current > 22) return 34;
    // Current courses 0 to 21 use the slot of the same number and 22 goes to slot 49, so slots
    // needs at least 50 entries.
    slot = *current == 22 ? 49u : static_cast<uint32_t>(*current);
  } else if (slot > 49) {
    return 34;
  }
  const CourseWordTable* t = slots[slot];
  if (!t) return 0;
  if (index >= t->count) return 34;
  if (t->words[index] == 0xFFFFFFFFu) return 0;
  *out_value = t->words[index];
  *out_found = 1;
  return 0;
}

// ---- value query -----------------------------------------------------------------------------------

int scope_value_query(uint32_t type, int flag, const ScopeWorld* world, const RaceSession* session,
                      const ScopeObject* object, float pos[4], float ang[3]) {
  if (!pos || !ang || !world) return 22;
  pos[0] = pos[1] = pos[2] = 0.0f;
  pos[3] = 1.0f;
  ang[0] = ang[1] = ang[2] = 0.0f;
  // Types outside 1 to 60 succeed with the origin and zero angles.
  if (type == 0 || type > 60) return 0;
  const RiderScopeOps* ops = rider_scope_ops();
  if (type <= 18 || type >= 40) {
    // Two ranges name a rider: types 1 to 18 give refs 3 to 20 and read the start of that rider's
    // route, while types 40 to 60 give refs 0 to 20 and read the rider's present position. A ref
    // that resolves to no rider leaves the zero result.
    int32_t ref = type <= 18 ? static_cast<int32_t>(type) + 2 : static_cast<int32_t>(type) - 40;
    Rider* r = nullptr;
    int rc = scope_player_ref_resolve(session, object, ref, &r);
    if (rc) return rc;
    if (!r) return 0;
    if (type >= 40) {
      memcpy(pos, r->position.bounds.position.v, 4 * sizeof(float));
      angles_of(r->frame.axis_y.v, 0, ang);
      return 0;
    }
    const CoursePathRecord* path =
        course_path_find(static_cast<const CoursePathData*>(world->course_paths), 1, r->select.selection);
    const CoursePath* route = path ? path->route : nullptr;
    if (!route) return 120;
    memcpy(pos, route->start, 3 * sizeof(float));
    pos[3] = 1.0f;
    if (route->segment_count && route->segments) angles_of(route->segments[0].direction, 0, ang);
    return 0;
  }
  static const float kOffsets[3][3] = {{-20, 0, 340}, {-20, -275, 280}, {-20, 275, 280}};
  uint32_t e = 0, table = SCOPE_CURRENT_COURSE;
  const float* offset = nullptr;
  // Word index by type: 19 reads 7, 20 to 23 read 0, 24 reads 8, 25 to 28 read 1 to 4, 29 and 30
  // read 5 and 6, and 31 to 39 read 9 to 17. The flag moves just types 29 and 30 to table 43.
  if (type == 19) e = 7;
  else if (type <= 22) offset = kOffsets[type - 20];
  else if (type == 23) e = 0;
  else if (type == 24) e = 8;
  else if (type <= 28) e = type - 24;
  else if (type <= 30) {
    e = type - 24;
    if (flag) table = 43;
  } else if (type <= 33) e = type - 22;
  else e = type - 22;
  uint32_t word = 0;
  int found = 0;
  int rc = course_word_table_get(world->tables, table, world->current_course, e, &word, &found);
  if (rc) return rc;
  if (found) {
    float m[16];
    rc = ops->world_object(world->objects, word, pos, m);
    if (rc) return rc;
    pos[3] = 1.0f;
    float d[3] = {m[0], m[1], m[2]};
    angles_of(d, 1, ang);
    if (offset) {
      // With w at 0 the matrix turns the offset without adding its translation; the loop then adds
      // the turned offset to the position.
      float o[4] = {offset[0], offset[1], offset[2], 0.0f}, t[4];
      x87_vec4_mul_mat4(t, o, m);
      for (int i = 0; i < 3; ++i) pos[i] = x87_expr_add(pos[i], t[i]);
    }
  }
  // Done before the ground probe, so type 25 searches from the lowered point and keeps that height
  // if no ground is found.
  if (type == 25) pos[2] = x87_expr_sub(pos[2], 1000.0f);
  // These types keep their height. The rest, 19, 23, 25 to 28, 31 and 34 to 36, take the ground
  // height when the probe finds one.
  switch (type) {
    case 20: case 21: case 22: case 24: case 29: case 30: case 32: case 33: case 37: case 38: case 39:
      return 0;
    default:
      break;
  }
  float h = 0.0f;
  found = 0;
  rc = ops->ground_probe(world->probe, pos, &h, &found);
  if (rc) return rc;
  if (found) pos[2] = h;
  return 0;
}

// Probes a vertical segment through the position. Without a hit it returns 0 and writes neither
// output, so the caller has to clear out_found first, as scope_value_query does.
int scope_ground_probe(void* probe, const float position[4], float* out_height, int* out_found) {
  if (!position || !out_height || !out_found) return 22;
  PlayerWorld* world = static_cast<PlayerWorld*>(probe);
  if (!world || !player_world_ready(world)) return 22;
  const float h = position[2];
  const float low = x87_expr_sub(h, 100000.0f), high = x87_expr_add(h, 100000.0f);
  // Puts the segment's parameter 20 units above the position: h = 0 gives 100020 / 200000 =
  // 0.5001. The clamp keeps rounding at very large heights from pushing it outside 0 to 1.
  float t = x87_expr_div(x87_expr_sub(x87_expr_add(h, 20.0f), low), x87_expr_sub(high, low));
  t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
  const float start[4] = {position[0], position[1], low, 1.0f}, end[4] = {position[0], position[1], high, 1.0f};
  MotionSegment segment;
  int rc = motion_segment_init(&segment, start, end, t, 0);
  if (rc) return rc;
  CollisionHit hit;
  float at = -1.0f;
  rc = player_world_segment_probe(world, &segment, &hit, &at);
  if (rc) return rc;
  if (at >= 0.0f) {
    *out_height = hit.point[2];
    *out_found = 1;
  }
  return 0;
}

// ---- matrices ----------------------------------------------------------------------------------------

namespace {

// Applies the three turns in order, about axes stored four floats apart. A refused axis returns
// 33, and m keeps the turns made so far.
int rotate_three(float m[16], const float* axes, float a1, float a2, float a3) {
  const float angles[3] = {a1, a2, a3};
  for (int k = 0; k < 3; ++k) {
    const float* axis = axes + 4 * k;
    float r[16];
    if (!mat4_from_axis_angle(r, axis[0], axis[1], axis[2], angles[k])) return 33;
    mat4_premul(m, r);
  }
  return 0;
}

}  // namespace

// Starts both matrices over from the first 16 floats of render_settings; the rotation axes follow
// them. matrix2 receives the placement's position and turns, while matrix stays at the base for
// rider_scope_matrix_apply. The placement's angles are in degrees, but yaw, pitch and roll are
// kept in radians.
int rider_scope_matrix_reset(RiderScope* s, const ScopePlacement* p) {
  if (!s || !p || !s->render_settings) return 22;
  memcpy(s->matrix, s->render_settings, sizeof s->matrix);
  s->yaw = x87_expr_mul(p->angles[2], kDegrees);
  s->pitch = x87_expr_mul(p->angles[1], kDegrees);
  s->roll = x87_expr_mul(p->angles[0], kDegrees);
  memcpy(s->matrix2, s->render_settings, sizeof s->matrix2);
  float t[4] = {p->position[0], p->position[1], p->position[2], 1.0f};
  mat4_translate(s->matrix2, t);
  return rotate_three(s->matrix2, s->render_settings + 16, x87_expr_neg(s->roll), s->pitch, s->yaw);
}

// Needs rider_scope_matrix_reset first, as it builds on the matrices and angles left there. The
// angles are in radians and add to the stored ones, so a second call without a reset accumulates.
int rider_scope_matrix_apply(RiderScope* s, const float position[4], const float angles[3]) {
  if (!s || !position || !angles || !s->render_settings) return 22;
  mat4_translate(s->matrix, position);
  int rc = rotate_three(s->matrix, s->render_settings + 16, x87_expr_neg(angles[2]), angles[1], angles[0]);
  if (rc) return rc;
  mat4_premul(s->matrix, s->matrix2);
  s->yaw = x87_expr_add(s->yaw, angles[0]);
  s->pitch = x87_expr_add(s->pitch, angles[1]);
  s->roll = x87_expr_add(s->roll, angles[2]);
  return 0;
}

// A ref_type of 0 yields zero position and angles from the query, so yaw, pitch and roll stay as
// the reset left them. The sets are selected last, once the matrices have succeeded; without a
// definition the set id is -1.
int rider_scope_place(RiderScope* s, const ScopeObject* o, const ScopeWorld* world) {
  if (!s || !o || !world) return 22;
  int rc = rider_scope_matrix_reset(s, &o->placement);
  if (rc) return rc;
  float pos[4], ang[3];
  int flag = o->definition ? o->definition->query_flag : 0;
  rc = scope_value_query(o->placement.ref_type, flag, world, s->race_session, o, pos, ang);
  if (rc) return rc;
  rc = rider_scope_matrix_apply(s, pos, ang);
  if (rc) return rc;
  return rider_scope_select_sets(s, o->definition ? o->definition->set_id : -1);
}

// ---- equipment groups --------------------------------------------------------------------------

int equipment_group_set(ScopeEquipmentScene* scene, uint32_t group, int32_t position, int on) {
  if (!scene) return 22;
  // Position -1 addresses positions 0 to 3 together; any other accepted value addresses one.
  if (position < -1 || position > 3) return 22;
  for (size_t i = 0; i < scene->count; ++i) {
    ScopeEquipmentGroup& g = scene->groups[i];
    if (g.id != group) continue;
    int first = position < 0 ? 0 : position, last = position < 0 ? 3 : position;
    if (on) {
      scene->visible |= g.mask;
      for (int k = first; k <= last; ++k) g.flags[k] = 1;
    } else {
      // The mask bits are cleared first and put back if a flag is still set, so the group stays
      // visible until its last position is off. With flags 1, 0, 1, 0, switching off position 0
      // keeps the bits because of position 2.
      scene->visible &= ~g.mask;
      for (int k = first; k <= last; ++k) g.flags[k] = 0;
      if (g.flags[0] || g.flags[1] || g.flags[2] || g.flags[3]) scene->visible |= g.mask;
    }
    return 0;
  }
  return 0;
}

// Entering turns groups 5, 6, 8 and 9 on and 4 and 7 off; leaving does the reverse. Group 11 is
// switched off on leaving and left as it is on entering.
void equipment_groups_default(ScopeEquipmentScene* scene, int entering) {
  static const uint8_t kGroups[7] = {5, 6, 8, 9, 11, 4, 7};
  for (uint8_t g : kGroups) {
    if (g == 11) {
      if (!entering) equipment_group_set(scene, g, -1, 0);
      continue;
    }
    int on = (g == 4 || g == 7) ? !entering : entering;
    equipment_group_set(scene, g, -1, on);
  }
}

// The caller's two tables count only as a pair: both together win over the operation table, and
// one alone gives 120 so that two sources are never mixed.
int rider_scope_equipment_tables(RiderScope* s, const ScopeBindParams* p, const ScopeItemData** items,
                                 const ScopeOwnedItems** owned, int32_t* mode) {
  if (!s || !items || !owned || !mode) return 22;
  if (p && p->item_data && p->owned_items) {
    *items = p->item_data;
    *owned = p->owned_items;
    *mode = p->mode;
    return 0;
  }
  if (p && (p->item_data || p->owned_items)) return 120;
  return rider_scope_ops()->equipment_tables_game(s, items, owned, mode);
}

namespace {

// The mode's range: 22 missing data, 34 outside the records.
int mode_range(const ScopeItemData* items, int32_t mode, size_t* first, size_t* count) {
  if (!items || !items->records) return 22;
  if (mode < 0 || mode > 29) return 34;
  *first = items->mode_first[mode];
  *count = items->mode_count[mode];
  // Subtracting after the first test cannot wrap, while first + count could. With 10 records,
  // first 8 and count 3 fail because 3 exceeds 2; first 10 and count 0 pass as an empty range.
  if (*first > items->count || *count > items->count - *first) return 34;
  return 0;
}

bool counts(const ScopeItemRecord& rec) { return rec.group >= 0 && (rec.flags & SCOPE_ITEM_ELIGIBLE); }

}  // namespace

int equipment_items_apply(ScopeEquipmentScene* scene, const ScopeItemData* items, const ScopeOwnedItems* owned,
                          int32_t mode, int entering) {
  if (!scene || !owned || !owned->items) return 22;
  size_t first = 0, count = 0;
  int rc = mode_range(items, mode, &first, &count);
  if (rc) return rc;
  // Checks the whole range before the first change, so a bad item number (34) or an invalid entry
  // (120) leaves the scene untouched and the second loop can index owned without tests.
  for (size_t i = first; i < first + count; ++i) {
    const ScopeItemRecord& rec = items->records[i];
    if (!counts(rec)) continue;
    if (rec.item < 0 || static_cast<size_t>(rec.item) >= owned->count) return 34;
    if (!owned->items[rec.item].valid) return 120;
  }
  for (size_t i = first; i < first + count; ++i) {
    const ScopeItemRecord& rec = items->records[i];
    if (!counts(rec) || !(owned->items[rec.item].attributes & SCOPE_ITEM_EQUIPPED)) continue;
    // Equipped items have their groups switched off on entering and on again on leaving.
    equipment_group_set(scene, static_cast<uint32_t>(rec.group), -1, entering ? 0 : 1);
  }
  return 0;
}

// ---- traces ----------------------------------------------------------------------------------------

void rider_scope_equipment_trace(RiderScope* s, const ScopeObject* o, const ScopeEquipmentScene* scene,
                                 const ScopeItemData* items, const ScopeOwnedItems* owned, int32_t mode,
                                 int entering, int after) {
  // Missing tables and a bad range end the trace quietly, and bad items are skipped below, where
  // equipment_items_apply would return an error.
  if (!tracing() || mode < 0 || mode > 29 || !items || !items->records || !owned || !owned->items) return;
  size_t first = 0, count = 0;
  if (mode_range(items, mode, &first, &count)) return;
  uint32_t resource = o && o->definition ? o->definition->resource : 0xFFFFFFFFu;
  unsigned eligible = 0, equipped = 0, matched = 0;
  for (size_t i = first; i < first + count; ++i) {
    const ScopeItemRecord& rec = items->records[i];
    if (!counts(rec) || rec.item < 0 || static_cast<size_t>(rec.item) >= owned->count) continue;
    const ScopeOwnedItem& it = owned->items[rec.item];
    if (!it.valid) continue;
    ++eligible;
    if (!after && entering && resource == SCOPE_TRACE_RESOURCE)
      trace_write_line("HUD47_EQUIPMENT_OWNERSHIP resource=146 mode=%u item=%d group=%d attributes=%04x selectable=%u\n",
                       static_cast<unsigned>(mode), rec.item, rec.group, it.attributes, (rec.flags >> 2) & 1u);
    if (!(it.attributes & SCOPE_ITEM_EQUIPPED)) continue;
    ++equipped;
    if (!scene) continue;
    for (size_t g = 0; g < scene->count; ++g) {
      const ScopeEquipmentGroup& grp = scene->groups[g];
      if (grp.id != static_cast<uint32_t>(rec.group)) continue;
      ++matched;
      unsigned draw = 0;
      size_t passes = 0;
      // draw gets one bit for each position that is on, and passes adds up their draws: flags 1,
      // 0, 1, 0 give draw 5 and draws[0] + draws[2].
      for (int k = 0; k < 4; ++k)
        if (grp.flags[k]) {
          draw |= 1u << k;
          passes += grp.draws[k];
        }
      trace_write_line("HUD47_EQUIPMENT_OBS scope=%p player=%p scene=%p resource=%u entering=%d after=%d mode=%u "
                       "item=%d group=%d index=%zu draw=%u passes=%zu mask=%016llx matrix=%016llx\n",
                       static_cast<void*>(s), s ? static_cast<void*>(s->rider) : nullptr,
                       static_cast<const void*>(scene), resource, entering, after, static_cast<unsigned>(mode),
                       rec.item, rec.group, g, draw, passes, static_cast<unsigned long long>(grp.mask),
                       static_cast<unsigned long long>(scene->visible));
      break;
    }
  }
  trace_write_line("HUD47_EQUIPMENT_INPUT scope=%p resource=%u entering=%d after=%d mode=%u records=%zu entries=%zu "
                   "scene_groups=%zu eligible=%u equipped=%u matched=%u\n",
                   static_cast<void*>(s), resource, entering, after, static_cast<unsigned>(mode), count, owned->count,
                   scene ? scene->count : static_cast<size_t>(0), eligible, equipped, matched);
}

void rider_pose_trace(const char* stage, RiderScope* s, const ScopeObject* o) {
  if (!s || !s->rider || !s->rider->ground.scope_driven || !tracing()) return;
  Rider* r = s->rider;
  int32_t character = -1;
  // The sign test comes before the cast, which would turn a negative selection into a huge slot
  // number. A failed lookup also leaves character at -1.
  if (r->select.selection < 0 ||
      profile_slot_character(s->profile, s->session_state, static_cast<uint32_t>(r->select.selection), &character))
    character = -1;
  uint32_t resource = o && o->definition ? o->definition->resource : 0xFFFFFFFFu;
  int target = o ? o->placement.target : 255;
  const float* p = r->position.bounds.position.v;
  const float* q = r->frame.orientation.v;
  trace_write_line("RIDER_POSE_TRACE stage=%s player=%p selection=%d character=%d resource=%u target=%d scope=%p "
                   "scene=%p origin=%p generation=%llu matrix_generation=%llu kind=%d scale=%g/%g/%g "
                   "position=%g/%g/%g orientation=%g/%g/%g/%g\n",
                   stage, static_cast<void*>(r), r->select.selection, character, resource, target,
                   static_cast<void*>(s), nullptr, nullptr, 0ull, 0ull, 0, 0.0, 0.0, 0.0, p[0], p[1], p[2], q[0], q[1],
                   q[2], q[3]);
  trace_write_line("RIDER_POSE_FRAME stage=%s player=%p local=%g/%g/%g angles=%g/%g/%g frame_origin=%g/%g/%g\n", stage,
                   static_cast<void*>(r), s->target[0], s->target[1], s->target[2], s->target[4], s->target[5],
                   s->target[6], s->matrix[12], s->matrix[13], s->matrix[14]);
  AnimPlayer* player = static_cast<AnimPlayer*>(r->skeleton.anim.player);
  if (!player) return;
  for (uint32_t l = 0; l < ANIM_LAYERS; ++l)
    for (const AnimNode* n = player->layers[l].head; n; n = n->next)
      for (uint32_t c = 0; c < 3; ++c) {
        const AnimInstance& in = n->instances[c];
        if (!in.active) continue;
        // location packs two numbers: 0x0305 prints as list 5 and selection 3. The layer index is
        // printed as selector.
        trace_write_line("RIDER_POSE_CLIP stage=%s player=%p list=%u selection=%u channel=%u selector=%u time=%g "
                         "weight=%g gain=%g remapped=%u\n",
                         stage, static_cast<void*>(r), in.location & 0xFFu, in.location >> 8, c, l, in.time,
                         n->weight, in.weight, static_cast<unsigned>(n->mirror));
      }
}
