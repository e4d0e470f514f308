// The board trail's arrays, lists, fade, snapshots and five-pass draw.
#include "scene/rider/rider_trail_draw.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/render_state.h"
#include "host/common/status.h"
#include "host/float/float_math.h"

namespace {

// The index builder writes its stream offsets as the literals 64 to 320, while wrapping and the
// strip's first pair use N, so the two must agree.
constexpr int32_t N = RIDER_TRAIL_POINTS;

int64_t g_items_live = 0;
int64_t g_snapshots_live = 0;

// Each helper stores its result back to a float, so a chain of them rounds after every operation;
// merging steps could change the last bits of coordinates and alphas.
float smul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float ssub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
float sadd(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float sdiv(float a, float b) { return x87_store_f32(x87_div(x87_load_f32(a), x87_load_f32(b))); }

// (int)(c x 32767), kept inside the i16 range; NaN gives 0.
int16_t u_word(float c) {
  const float v = smul(c, (float)RIDER_TRAIL_UV_ONE);
  // Written as a negated comparison so that NaN lands here too; v != v then tells it from a value
  // that is too low. The range tests precede the cast because converting an out-of-range float to
  // an integer is undefined.
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;
  if (v > 32767.0f) return 32767;
  return (int16_t)(int32_t)v;
}

// The % operator keeps the sign of its left side, so N is added before the second %: -3 becomes N
// - 3.
int32_t wrap(int32_t i) { return ((i % N) + N) % N; }

// Streams 2/5 take the first value, 3/4 the second, 0/1 the third: c and 1 - c.
void write_u(RiderTrailUv* uv, int32_t point, const float u[3]) {
  // With u[0] = 0.25, stream 2 gets 8191 (8191.75 truncated) and stream 5 gets 24575 from 0.75.
  static const int kStream[3][2] = {{2, 5}, {3, 4}, {0, 1}};
  for (int k = 0; k < 3; k++) {
    uv[kStream[k][0]][point][0] = u_word(u[k]);
    uv[kStream[k][1]][point][0] = u_word(ssub(1.0f, u[k]));
  }
}

// Also serves a block whose allocation stopped partway: the block is zeroed when made, and free
// accepts null.
void block_free_arrays(TrailBlock* b) {
  free(b->positions);
  free(b->colours);
  free(b->uv);
  for (int i = 0; i < 2; i++) {
    free(b->strips[i]);
    free(b->bands[i]);
    free(b->caps[i]);
  }
  free(b);
}

bool fade_valid(int32_t n) { return n != TRAIL_FADE_REFUSED; }

// The record the command list draws and releases: one immediate mesh over the snapshot.
struct TrailMeshItem {
  // Must stay the first member, since the item's address is handed out as a DrawCommand pointer
  // and cast back to the item when it is freed.
  ImmediateMeshCommand command;
  MeshBuffer buffers[4];
  TrailSnapshot* snapshot;
  float emission;
};

// Gives back the snapshot reference taken in trail_mesh_emit. The last item to go may free the
// snapshot, whose arrays the item's buffers point into.
void trail_mesh_item_free(DrawCommand* command) {
  TrailMeshItem* item = reinterpret_cast<TrailMeshItem*>(command);
  trail_snapshot_release(item->snapshot);
  free(item);
  __atomic_sub_fetch(&g_items_live, 1, __ATOMIC_ACQ_REL);
}

TrailSnapshot* snapshot_copy(const RiderTrail* t, const TrailSettings* s) {
  TrailSnapshot* snap = static_cast<TrailSnapshot*>(malloc(sizeof(TrailSnapshot)));
  if (!snap) return nullptr;
  // Only the part in front of positions is zeroed, as the three vertex arrays are copied over in
  // full. The index arrays hold meaningful data just up to their counts, which start at 0.
  memset(snap, 0, offsetof(TrailSnapshot, positions));
  // This first reference belongs to the caller, who must release it or pass it on.
  snap->count = 1;
  __atomic_add_fetch(&g_snapshots_live, 1, __ATOMIC_ACQ_REL);
  memcpy(snap->positions, t->positions, sizeof snap->positions);
  memcpy(snap->colours, t->colours, sizeof snap->colours);
  memcpy(snap->uv, t->uv, sizeof snap->uv);
  // The list pointers refer to arrays inside this same allocation, so a snapshot is shared by its
  // count and not copied bytewise.
  snap->strip_list = snap->strip;
  snap->band_list = snap->band;
  snap->cap_list = snap->cap;
  snap->strip_count = snap->band_count = snap->cap_count = 0;
  snap->emission = s->emission;
  snap->texture_slot = s->texture_slot;
  return snap;
}

// Steps shared by the live stage and the scheduled draw: *drawn 0 when there is nothing.
int stage_lists(RiderTrail* t, DrawContext* d, const TrailSettings* s, TrailLists* out, int* drawn) {
  *drawn = 0;
  *out = TrailLists{};
  // A non-zero trail word or fewer than two points is not an error: the result is 0 with empty
  // lists and *drawn left at 0.
  if (s->trail_word != 0 || t->count < 2) return 0;
  if (!rider_trail_is_bound(t) || !fade_valid(s->fade_length)) return ZARN_EINVAL;
  // Tested before the fade, so a full state stack leaves the trail's colours untouched.
  if (!d->state || !draw_context_state_can_push(d)) return ZARN_ENOSPC;
  // Works on the live trail: its colours and its current index arrays are both rewritten, whereas
  // rider_trail_snapshot changes only its copy.
  rider_trail_fade_apply(t, s->fade_length);
  const int rc = rider_trail_strips_build(t, s->tail_trim, out);
  if (rc) return rc;
  *drawn = 1;
  return 0;
}

}  // namespace

int trail_settings_build(TrailSettings* out, int32_t trail_word, const RiderTrailParams* p, int16_t slot) {
  if (!out || !p) return ZARN_EINVAL;
  out->trail_word = trail_word;
  // Mind the order: strip_values[1] is the fade length and strip_values[0] the tail trim.
  out->fade_length = p->strip_values[1];
  out->tail_trim = p->strip_values[0];
  out->emission = p->far_value;
  out->texture_slot = slot;
  return 0;
}

int rider_trail_create(RiderTrail* t, const float u[3], const float last_point[4], const float direction[4]) {
  // A trail that already has arrays is refused, so a new RiderTrail must be zeroed before its
  // first create.
  if (!t || !u || !last_point || !direction || t->block || t->positions || t->colours || t->uv) return ZARN_EINVAL;
  TrailBlock* b = static_cast<TrailBlock*>(calloc(1, sizeof(TrailBlock)));
  if (!b) return ZARN_ENOMEM;
  b->count = 1;
  b->positions = static_cast<RiderTrailPositions*>(calloc(RIDER_TRAIL_STREAMS, sizeof(RiderTrailPositions)));
  b->colours = static_cast<RiderTrailColours*>(calloc(RIDER_TRAIL_STREAMS, sizeof(RiderTrailColours)));
  b->uv = static_cast<RiderTrailUv*>(calloc(RIDER_TRAIL_STREAMS, sizeof(RiderTrailUv)));
  bool ok = b->positions && b->colours && b->uv;
  for (int i = 0; i < 2; i++) {
    b->strips[i] = static_cast<uint16_t*>(malloc(RIDER_TRAIL_STRIP_INDICES * sizeof(uint16_t)));
    b->bands[i] = static_cast<uint16_t*>(malloc(RIDER_TRAIL_BAND_INDICES * sizeof(uint16_t)));
    b->caps[i] = static_cast<uint16_t*>(malloc(RIDER_TRAIL_CAP_INDICES * sizeof(uint16_t)));
    ok = ok && b->strips[i] && b->bands[i] && b->caps[i];
  }
  if (!ok) {
    // The trail has not been written yet at this point, so after a failed allocation the caller's
    // record is unchanged.
    block_free_arrays(b);
    return ZARN_ENOMEM;
  }
  memset(t, 0, sizeof *t);
  t->block = b;
  t->positions = b->positions;
  t->colours = b->colours;
  t->uv = b->uv;
  for (int i = 0; i < 2; i++) {
    t->strips[i] = b->strips[i];
    t->bands[i] = b->bands[i];
    t->caps[i] = b->caps[i];
  }
  memset(t->point_flags, 1, sizeof t->point_flags);
  memset(t->point_marks, 15, sizeof t->point_marks);
  // A negative cut means an unused place, which the index builder skips.
  for (int16_t& c : t->cuts) c = -1;
  // Comes last because the reset writes texture coordinates through the pointers set above.
  return rider_trail_reset(t, u, last_point, direction);
}

int rider_trail_reset(RiderTrail* t, const float u[3], const float last_point[4], const float direction[4]) {
  if (!t || !t->positions || !t->colours || !t->uv || !u || !last_point || !direction) return ZARN_EINVAL;
  // A count of 0 empties the trail without touching positions, colours, cuts or point marks; those
  // keep what they held.
  t->count = t->head = t->hold = 0;
  t->state = 2;
  t->spare = 0;
  memcpy(t->last_point, last_point, sizeof t->last_point);
  memcpy(t->last_direction, direction, sizeof t->last_direction);
  memcpy(t->last_side, direction, sizeof t->last_side);
  t->scale[0] = t->scale[1] = 1.0f;
  t->factor = 0.0f;
  for (int32_t p = 0; p < N; p++) {
    write_u(t->uv, p, u);
    // The second coordinate alternates with the point's parity: point 4 gets 0 and point 5 gets
    // 32767, the same in all streams.
    for (uint32_t s = 0; s < RIDER_TRAIL_STREAMS; s++) t->uv[s][p][1] = (p & 1) ? (int16_t)RIDER_TRAIL_UV_ONE : 0;
  }
  return 0;
}

void rider_trail_block_release(TrailBlock* b) {
  // The caller whose decrement reaches zero frees the arrays, so a block shared by several holders
  // goes with its last one.
  if (b && __atomic_sub_fetch(&b->count, 1, __ATOMIC_ACQ_REL) == 0) block_free_arrays(b);
}

void rider_trail_free(RiderTrail* t) {
  if (!t) return;
  // The pointer is saved before the record is cleared, so the trail no longer refers to the arrays
  // by the time they may be freed.
  TrailBlock* b = t->block;
  memset(t, 0, sizeof *t);
  rider_trail_block_release(b);
}

int rider_trail_point_set_u(RiderTrail* t, uint32_t point, const float u[3]) {
  if (!t || !t->uv || !u || point >= (uint32_t)N) return ZARN_EINVAL;
  write_u(t->uv, (int32_t)point, u);
  return 0;
}

// Each array pointer must be the block's own, which ties the arrays' lifetime to the block
// reference the trail holds.
bool rider_trail_is_bound(const RiderTrail* t) {
  if (!t || !t->block) return false;
  const TrailBlock* b = t->block;
  if (t->positions != b->positions || t->colours != b->colours || t->uv != b->uv) return false;
  for (int i = 0; i < 2; i++)
    if (t->strips[i] != b->strips[i] || t->bands[i] != b->bands[i] || t->caps[i] != b->caps[i]) return false;
  // Two null pointers compare equal above, so the vertex arrays are tested for presence
  // separately.
  return t->positions && t->colours && t->uv;
}

// Starts at the slot after head, the oldest one in a full ring, and rises to full alpha over n
// slots. For n = 4 the step is 63.75 and the alphas are 63, 127, 191 and 255.
void trail_alpha_ramp(RiderTrailColours* colours, int32_t head, int32_t n) {
  if (!colours || n <= 0 || !fade_valid(n)) return;
  const float step = smul(sdiv(1.0f, (float)n), 255.0f);
  float running = 0.0f;
  for (int32_t k = 0; k < n; k++) {
    const int32_t p = wrap(head + 1 + k);
    // Advances for hidden points as well, so a gap in the trail does not shift the ramp of the
    // points after it.
    running = sadd(running, step);
    const uint32_t c = colours[0][p];
    // A point whose alpha is 0 stays hidden. For the others the alpha is replaced and not scaled,
    // so applying the ramp again for the same head gives the same colours.
    const uint32_t alpha = (c >> 24) == 0 ? 0u : (uint32_t)running;
    const uint32_t out = (c & 0x00FFFFFFu) | (alpha > 255u ? 255u : alpha) << 24;
    // Stream 0 is the source for all streams, so the point ends up with one colour across them.
    for (uint32_t s = 0; s < RIDER_TRAIL_STREAMS; s++) colours[s][p] = out;
  }
}

void rider_trail_fade_apply(RiderTrail* t, int32_t n) {
  if (t && t->colours) trail_alpha_ramp(t->colours, t->head, n);
}

int trail_strip_indices_build(int32_t head, int32_t count, int32_t trim, const int16_t cuts[RIDER_TRAIL_CUTS],
                              uint16_t* strip, uint16_t* band, uint16_t* cap, TrailLists* out) {
  if (!cuts || !strip || !band || !cap || !out) return ZARN_EINVAL;
  if (head < 0 || head > N - 1 || count < 2 || count > N) return ZARN_EINVAL;
  for (uint32_t i = 0; i < RIDER_TRAIL_CUTS; i++)
    if (cuts[i] > N - 1) return ZARN_ERANGE;
  // May be negative when the trail runs across the end of the ring; wrap brings the start back
  // into range. Head 5 with count 10 gives -4, and skipping 2 starts at N - 2.
  const int32_t oldest = head - count + 1;
  // Computed in 64 bits because trim is not bounded here. Count 60 with trim 10 gives 5, so five
  // old points are skipped; a result of 2 or less falls back to skipping 2.
  const int64_t over = (int64_t)count + trim - 65;
  const int32_t skip = over > 2 ? (over > N ? N : (int32_t)over) : 2;
  const int32_t start = wrap(oldest + skip);
  // Counts the segments from start to head: count 10 with skip 2 gives 7. Below 1 the strip and
  // band stay empty, though caps are still written.
  const int32_t n = count - skip - 1;
  uint32_t ns = 0, nb = 0, nc = 0;
  if (n >= 1) {
    // Repeats the first pair of the loop below. The strip thus has 2 + 2n indices and ends at the
    // point before head, while the band's last segment reaches head itself.
    strip[ns++] = (uint16_t)start;
    strip[ns++] = (uint16_t)(start + N);
    for (int32_t i = 0; i < n; i++) {
      const uint16_t s0 = (uint16_t)wrap(start + i), s1 = (uint16_t)wrap(start + i + 1);
      strip[ns++] = s0;
      strip[ns++] = (uint16_t)(s0 + 64);
      // One segment across the six streams. For points 10 and 11 it is 138, 138, 139, 10, 11, 202,
      // 203, 266, 267, 74, 75, 330, 331, 331. In a triangle strip the doubled ends give zero-area
      // triangles that join neighbouring segments.
      const uint16_t seg[14] = {(uint16_t)(128 + s0), (uint16_t)(128 + s0), (uint16_t)(128 + s1), s0, s1,
                                (uint16_t)(192 + s0), (uint16_t)(192 + s1), (uint16_t)(256 + s0),
                                (uint16_t)(256 + s1), (uint16_t)(64 + s0), (uint16_t)(64 + s1),
                                (uint16_t)(320 + s0), (uint16_t)(320 + s1), (uint16_t)(320 + s1)};
      memcpy(band + nb, seg, sizeof seg);
      nb += 14;
    }
  }
  auto cap_of = [&](int32_t v) {
    // Cap for point 10: 10, 10, 202, 74, 266, 266, with doubled ends so that consecutive caps can
    // share one list.
    const uint16_t six[6] = {(uint16_t)v, (uint16_t)v, (uint16_t)(v + 192), (uint16_t)(v + 64), (uint16_t)(v + 256),
                             (uint16_t)(v + 256)};
    memcpy(cap + nc, six, sizeof six);
    nc += 6;
  };
  for (uint32_t i = 0; i < RIDER_TRAIL_CUTS; i++)
    if (cuts[i] >= 0) cap_of(cuts[i]);
  // The tail end is closed even without any cut, so a successful build returns at least six cap
  // indices.
  cap_of(start);
  *out = TrailLists{strip, band, cap, ns, nb, nc};
  return 0;
}

int rider_trail_strips_build(RiderTrail* t, int32_t trim, TrailLists* out) {
  if (!t || !out || t->strip_buffer < 0 || t->strip_buffer > 1) return ZARN_EINVAL;
  // Selects one of the trail's two index sets. The returned lists point into that set and hold
  // until the next build that uses it.
  const int b = t->strip_buffer;
  return trail_strip_indices_build(t->head, t->count, trim, t->cuts, t->strips[b], t->bands[b], t->caps[b], out);
}

void trail_snapshot_retain(TrailSnapshot* s) {
  // The caller must already hold a reference, or know that one exists, since a count that reached
  // 0 has freed the snapshot.
  if (s) __atomic_add_fetch(&s->count, 1, __ATOMIC_ACQ_REL);
}

void trail_snapshot_release(TrailSnapshot* s) {
  if (s && __atomic_sub_fetch(&s->count, 1, __ATOMIC_ACQ_REL) == 0) {
    free(s);
    __atomic_sub_fetch(&g_snapshots_live, 1, __ATOMIC_ACQ_REL);
  }
}

int rider_trail_snapshot(const RiderTrail* t, const TrailSettings* s, TrailSnapshot** out) {
  if (!t || !s || !out) return ZARN_EINVAL;
  *out = nullptr;
  // Success with *out null means there is nothing to draw; callers must test the pointer as well
  // as the code.
  if (s->trail_word != 0 || t->count < 2) return 0;
  if (!rider_trail_is_bound(t) || !fade_valid(s->fade_length) || t->strip_buffer < 0 || t->strip_buffer > 1)
    return ZARN_EINVAL;
  TrailSnapshot* snap = snapshot_copy(t, s);
  if (!snap) return ZARN_ENOMEM;
  // Fades the copied colours, so the live trail stays as it was and can be captured again for a
  // later step.
  trail_alpha_ramp(snap->colours, t->head, s->fade_length);
  TrailLists lists;
  const int rc = trail_strip_indices_build(t->head, t->count, s->tail_trim, t->cuts, snap->strip, snap->band,
                                           snap->cap, &lists);
  // Strip and band are filled together, so an empty band means no segments at all; caps alone are
  // not worth a snapshot, and rc is then 0.
  if (rc || lists.band_count == 0) {
    trail_snapshot_release(snap);
    return rc;
  }
  snap->strip_count = lists.strip_count;
  snap->band_count = lists.band_count;
  snap->cap_count = lists.cap_count;
  *out = snap;
  return 0;
}

int rider_trail_strips_current(RiderTrail* t, DrawContext* d, const TrailSettings* s, TrailLists* out) {
  if (!t || !d || !s || !out) return ZARN_EINVAL;
  int drawn;
  // On success the lists refer to the trail's own arrays, not to a copy, and the trail's colours
  // have been faded.
  return stage_lists(t, d, s, out, &drawn);
}

int rider_trail_stage_draw(RiderTrail* t, DrawContext* d, DrawCommandList* list, const TrailSettings* s) {
  if (!t || !d || !list || !s) return ZARN_EINVAL;
  TrailLists lists;
  int drawn;
  int rc = stage_lists(t, d, s, &lists, &drawn);
  if (rc || !drawn || lists.band_count == 0) return rc;
  // The snapshot's index arrays have fixed sizes, so the counts are checked before the copies
  // below.
  if (lists.band_count > RIDER_TRAIL_BAND_INDICES || lists.strip_count > RIDER_TRAIL_STRIP_INDICES ||
      lists.cap_count > RIDER_TRAIL_CAP_INDICES)
    return ZARN_EINVAL;
  TrailSnapshot* snap = snapshot_copy(t, s);
  if (!snap) return ZARN_ENOMEM;
  memcpy(snap->strip, lists.strip, lists.strip_count * sizeof(uint16_t));
  memcpy(snap->band, lists.band, lists.band_count * sizeof(uint16_t));
  memcpy(snap->cap, lists.cap, lists.cap_count * sizeof(uint16_t));
  snap->strip_count = lists.strip_count;
  snap->band_count = lists.band_count;
  snap->cap_count = lists.cap_count;
  rc = trail_snapshot_draw(snap, d, list);
  // Drops only this function's reference. Each queued mesh holds its own, so the snapshot lives
  // until the command list has released them.
  trail_snapshot_release(snap);
  return rc;
}

void trail_pass_state(uint32_t pass, const RenderStateRecord* from, int16_t slot, RenderStateRecord* out) {
  struct Change {
    uint32_t mask[3], value[3];
    bool texture;
  };
  static const Change kPasses[TRAIL_PASSES] = {
      {{0xFC4006FFu, 0xFFE00003u, 0x0000001Fu}, {0x00004100u, 0x0012000Cu, 0x0E000000u}, false},
      {{0xFFFFC7FFu, 0xFFE2007Fu, 0xFC00001Fu}, {0x00003000u, 0x00040000u, 0x02000280u}, false},
      {{0xFFFFC1FFu, 0xFFE0007Fu, 0xFC00001Fu}, {0x00000200u, 0x00100000u, 0x02000780u}, false},
      {{0xFFFFC7FFu, 0xFFE20003u, 0x0000001Fu}, {0x00000000u, 0x00040014u, 0x0E000A00u}, true},
      {{0xFFFFFFFFu, 0xFFFFFF83u, 0xFC00001Fu}, {0x00000000u, 0x0000000Cu, 0x02000C80u}, true},
  };
  *out = *from;
  // A pass outside the table yields a plain copy of the input state.
  if (pass < 1 || pass > TRAIL_PASSES) return;
  const Change& c = kPasses[pass - 1];
  // The mask says which bits survive and the value supplies the rest. Pass 4's first mask,
  // 0xFFFFC7FF with value 0, clears bits 11 to 13 and keeps all others.
  out->state = (out->state & c.mask[0]) | c.value[0];
  out->blend = (out->blend & c.mask[1]) | c.value[1];
  out->control = (out->control & c.mask[2]) | c.value[2];
  if (c.texture) out->textures[0] = slot;
}

int trail_snapshot_draw(TrailSnapshot* snap, DrawContext* d, DrawCommandList* list) {
  if (!snap) return 0;
  if (!d || !list || !d->state) return ZARN_EINVAL;
  if (!draw_context_state_can_push(d)) return ZARN_ENOSPC;
  if (snap->strip_count > RIDER_TRAIL_STRIP_INDICES || snap->band_count > RIDER_TRAIL_BAND_INDICES ||
      snap->cap_count > RIDER_TRAIL_CAP_INDICES || !snap->strip_list || !snap->band_list || !snap->cap_list)
    return ZARN_EINVAL;
  // Taken by value, so both chains below start from the same state whatever happens to d->state
  // while entries are added.
  const RenderStateRecord current = *d->state;
  const int16_t slot = (int16_t)snap->texture_slot;
  RenderStateRecord s1, s2, s3, s4, s5;
  // Passes 2 and 3 each build on the one before. Pass 4 starts again from the current state and
  // pass 5 builds on it, so the changes of the first three do not reach the last two.
  trail_pass_state(1, &current, slot, &s1);
  trail_pass_state(2, &s1, slot, &s2);
  trail_pass_state(3, &s2, slot, &s3);
  trail_pass_state(4, &current, slot, &s4);
  trail_pass_state(5, &s4, slot, &s5);
  int rc = trail_mesh_emit(snap, d, list, &s1, snap->strip_list, snap->strip_count, 0.0f);
  if (!rc) rc = trail_mesh_emit(snap, d, list, &s2, snap->strip_list, snap->strip_count, 0.0f);
  // The only pass that carries the emission; the other four give 0.
  if (!rc) rc = trail_mesh_emit(snap, d, list, &s3, snap->strip_list, snap->strip_count, snap->emission);
  if (!rc) rc = trail_mesh_emit(snap, d, list, &s4, snap->band_list, snap->band_count, 0.0f);
  // Skipped without caps because trail_mesh_emit refuses a count of 0. A failure in any pass stops
  // the rest, while entries already queued stay in the list.
  if (!rc && snap->cap_count != 0) rc = trail_mesh_emit(snap, d, list, &s5, snap->cap_list, snap->cap_count, 0.0f);
  return rc;
}

// The indices are referenced and not copied, so they must lie in memory that lives as long as the
// snapshot, such as its own index arrays.
int trail_mesh_emit(TrailSnapshot* snap, DrawContext* d, DrawCommandList* list, const RenderStateRecord* state,
                    const uint16_t* indices, uint32_t count, float emission) {
  if (!snap || !d || !list || !state || !indices || count == 0) return ZARN_EINVAL;
  TrailMeshItem* item = static_cast<TrailMeshItem*>(calloc(1, sizeof(TrailMeshItem)));
  if (!item) return ZARN_ENOMEM;
  __atomic_add_fetch(&g_items_live, 1, __ATOMIC_ACQ_REL);
  // Taken before anything below can fail, because trail_mesh_item_free releases the snapshot on
  // the error path as well.
  trail_snapshot_retain(snap);
  item->snapshot = snap;
  item->emission = emission;
  item->buffers[0] = MeshBuffer{snap->positions, RIDER_TRAIL_POSITION_BYTES};
  item->buffers[1] = MeshBuffer{snap->colours, RIDER_TRAIL_COLOUR_BYTES};
  item->buffers[2] = MeshBuffer{snap->uv, RIDER_TRAIL_UV_BYTES};
  item->buffers[3] = MeshBuffer{indices, (uint64_t)count * sizeof(uint16_t)};
  ImmediateMeshCommand& c = item->command;
  c.handler = &draw_command_handlers[DRAW_CMD_IMMEDIATE_MESH];
  c.buffers = item->buffers;
  c.buffer_count = 4;
  c.index_count = count;
  // The first number in each stream is its place in the buffers above: 3 for indices, 0 positions,
  // 1 colours, 2 texture coordinates. Indices are 16-bit, hence two bytes each.
  c.indices = MeshStream{3, 0, count * 2u};
  c.positions = MeshStream{0, 0, RIDER_TRAIL_POSITION_BYTES};
  c.colours = MeshStream{1, 0, RIDER_TRAIL_COLOUR_BYTES};
  c.texcoords = MeshStream{2, 0, RIDER_TRAIL_UV_BYTES};
  DrawListEntry* e = draw_list_entry_alloc(d, list, state);
  if (!e || !draw_entry_attach_textures_release(e, reinterpret_cast<DrawCommand*>(item), trail_mesh_item_free)) {
    // Until the attach succeeds the item still belongs to this function and is freed here;
    // afterwards the list entry frees it through the callback.
    trail_mesh_item_free(reinterpret_cast<DrawCommand*>(item));
    // An entry without its command must not run.
    if (e) draw_context_fail(d);
    return ZARN_ENOMEM;
  }
  // The item is already attached when this reports ZARN_EIO, so the caller has nothing to free.
  return draw_context_failed(d) ? ZARN_EIO : 0;
}

// Returns to 0 once every queued mesh has been released; the snapshot count below does the same
// when the last reference to each snapshot is gone.
int64_t trail_mesh_items_live(void) { return __atomic_load_n(&g_items_live, __ATOMIC_ACQUIRE); }
int64_t trail_snapshots_live(void) { return __atomic_load_n(&g_snapshots_live, __ATOMIC_ACQUIRE); }
