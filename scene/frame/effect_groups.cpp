/*
 * Holds the course's effect groups, one emitter per group, drawn at the objects attached to it.
 * Creating a group turns a description into an emitter and keeps its box and origin as offsets;
 * the update steps the emitter's fade, and a draw moves the offsets to an object's position before
 * emitting points. Pool objects are borrowed when attached, others are kept as handles. A snapshot
 * comes back in two stages, read and then resolve, and the state word refuses ordinary calls in
 * between. The last functions serve script calls and build parameter blocks from defaults and
 * overrides.
 */
#include "scene/frame/effect_groups.h"

#include <stdlib.h>
#include <string.h>

#include "files/saves/save_neighbours.h"
#include "game/actors/actor_math.h"
#include "game/actors/object_pool.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/effects/animated_points.h"
#include "gfx/texture/effect_textures.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Render-state blends by the emitter's blend kind.
const int32_t kLayerBlends[7] = {7, 5, 9, 1, 1, 1, -1};

bool index_ok(int32_t index) { return index >= 0 && index < (int32_t)EFFECT_GROUP_COUNT; }
bool capacity_ok(int32_t capacity) { return capacity >= 0 && capacity <= (int32_t)EFFECT_GROUP_CAPACITY_MAX; }
bool pooled(uint32_t handle) { return (handle & 0xFFu) == SCENE_HANDLE_POOL_TAG; }

int latch(EffectGroups* g, int rc) {
  if (rc != ZARN_OK && g->error == 0) g->error = rc;
  return rc;
}

// A group of capacity 0 has no item array, hence the test in the loop. Borrows go back before the
// array that names them is freed.
void group_free(EffectGroup* group) {
  if (!group) return;
  for (int32_t i = 0; group->items && i < group->count; ++i) world_object_return(group->items[i].object);
  free(group->items);
  free(group);
}

void groups_free(EffectGroups* g) {
  for (EffectGroup*& group : g->groups) {
    group_free(group);
    group = nullptr;
  }
}

// The checks every operation of a live set makes first.
int live_gate(const EffectGroups* g) {
  if (!g->open) return ZARN_EINVAL;
  if (g->state != 0) return ZARN_EBUSY;
  if (!g->world_tables) return ZARN_ENODATA;
  // The latched error is returned as it is, so a failed set refuses attach, detach, update and
  // draw until the error is cleared.
  return g->error;
}

// Fills the gap with the last item, so order is not kept: removing place 0 of A, B, C leaves C, B.
// The borrow is returned before its pointer is overwritten.
void remove_at(EffectGroup* group, int32_t at) {
  world_object_return(group->items[at].object);
  group->items[at] = group->items[group->count - 1];
  group->items[group->count - 1] = EffectGroupItem{0, nullptr};
  --group->count;
}

WorldObject* item_object(const EffectGroups* g, const EffectGroupItem& item) {
  if (item.object) return item.object;
  return scene_object_resolve(g->world_tables, g->handles, item.handle);
}

// The emitter's box and origin at offsets plus the object's position.
void place(EmitterState* e, const float offsets[3][4], const WorldObject* object) {
  // Elements 12..14 are the object's translation: a lower corner of -2 on an object at 10 lands at
  // 8. Rotation and scale of the object do not touch the box.
  const float* t = object->lit.transform + 12;
  for (int i = 0; i < 3; ++i) {
    e->bounds_min[i] = offsets[0][i] + t[i];
    e->bounds_max[i] = offsets[1][i] + t[i];
    e->position_base[i] = offsets[2][i] + t[i];
  }
  // The emission steps move the whole origin; a draw starts it again from the offset.
  e->position_base[3] = offsets[2][3];
}

// The items of a group share one emitter, so it is placed anew before each draw. The ordinary pass
// leaves the last placement in the group's emitter; the extra pass works on a copy and changes
// neither the emitter nor the latched error.
int draw_pass(EffectGroups* g, DrawContext* context, bool extra) {
  if (!g || !context || !g->open) return ZARN_EINVAL;
  int rc = live_gate(g);
  if (rc != ZARN_OK) return rc;
  for (EffectGroup* group : g->groups) {
    if (!group || group->error) continue;
    for (int32_t i = 0; i < group->count; ++i) {
      const WorldObject* object = item_object(g, group->items[i]);
      if (!object) continue;
      if (extra) {
        EmitterState copy = group->emitter;
        place(&copy, group->offsets, object);
        rc = effect_group_draw(&copy, g->draw_record, context);
      } else {
        place(&group->emitter, group->offsets, object);
        rc = effect_group_draw(&group->emitter, g->draw_record, context);
      }
      if (rc != ZARN_OK) return extra ? rc : latch(g, rc);
    }
  }
  return ZARN_OK;
}

// The snapshot's byte moves through the replay's stream, which lies above the scene.
int put(SnapshotStream* s, const void* bytes, uint64_t n) { return save_neighbours()->snapshot_stream_write(s, bytes, n); }
int get(SnapshotStream* s, void* bytes, uint64_t n) { return save_neighbours()->snapshot_stream_read(s, bytes, n); }
int put_u32(SnapshotStream* s, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  return put(s, b, 4);
}
int get_u32(SnapshotStream* s, uint32_t* v) {
  uint8_t b[4];
  int rc = get(s, b, 4);
  if (rc == ZARN_OK) *v = load_le32(b);
  return rc;
}
float bits_float(uint32_t b) {
  float f;
  memcpy(&f, &b, 4);
  return f;
}
uint32_t float_bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// The emitter record: {stop timer, random index, done, 3 zero bytes}, then what the
// parametric emitter keeps besides: {clock, texture phase, updated, 3 zero bytes}.
enum : uint32_t { EMITTER_RECORD_BYTES = 24 };

void emitter_record(const EmitterState* e, uint8_t out[EMITTER_RECORD_BYTES]) {
  // Clearing first sets the padding at 9..11 and 21..23 to zero, so equal states give equal bytes.
  memset(out, 0, EMITTER_RECORD_BYTES);
  store_le32(out, float_bits(e->stop_timer));
  store_le32(out + 4, (uint32_t)e->random_index);
  out[8] = e->done;
  store_le32(out + 12, float_bits(e->clock));
  store_le32(out + 16, float_bits(e->frame_phase));
  out[20] = e->updated;
}

// Covers just the running state. The rest of the emitter comes from its description, so
// effect_group_create has to run before this.
void emitter_restore(EmitterState* e, const uint8_t in[EMITTER_RECORD_BYTES]) {
  e->stop_timer = bits_float(load_le32(in));
  e->random_index = (int32_t)load_le32(in + 4);
  e->done = in[8] != 0;
  e->clock = bits_float(load_le32(in + 12));
  e->frame_phase = bits_float(load_le32(in + 16));
  e->updated = in[20] != 0;
}

int offsets_put(SnapshotStream* s, const float offsets[3][4]) {
  uint8_t b[48];
  // Memory holds lower corner, upper corner, origin, but the stream starts with the origin:
  // offsets[2] goes to bytes 0..15, offsets[0] to 16..31, offsets[1] to 32..47. offsets_get has
  // the same table, and the two must change together.
  const int order[3] = {2, 0, 1};  // origin, then the two corners
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 4; ++i) store_le32(b + 16 * r + 4 * i, float_bits(offsets[order[r]][i]));
  return put(s, b, sizeof b);
}

int offsets_get(SnapshotStream* s, float offsets[3][4]) {
  uint8_t b[48];
  int rc = get(s, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  const int order[3] = {2, 0, 1};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 4; ++i) offsets[order[r]][i] = bits_float(load_le32(b + 16 * r + 4 * i));
  return ZARN_OK;
}

// Reads one group in the order in which it was written: presence, capacity, count, description,
// emitter record, offsets, handles. An absent group is just the 4 presence bytes and ends early
// with ZARN_OK.
int read_group(EffectGroups* g, SnapshotStream* s, int32_t index) {
  uint8_t presence[4];
  int rc = get(s, presence, 4);
  if (rc != ZARN_OK || presence[0] == 0) return rc;
  uint32_t capacity = 0, count = 0;
  if ((rc = get_u32(s, &capacity)) != ZARN_OK || (rc = get_u32(s, &count)) != ZARN_OK) return rc;
  // Checked before anything is allocated: capacity sizes the item array, and count <= capacity
  // keeps the loop below within it.
  if (!capacity_ok((int32_t)capacity) || (int32_t)count < 0 || count > capacity) return ZARN_EINVAL;
  uint8_t description[EMITTER_DESCRIPTION_BYTES];
  if ((rc = get(s, description, sizeof description)) != ZARN_OK) return rc;
  // Called directly, as effect_groups_define refuses while the state is 1. The index is empty
  // because the read freed the old groups first.
  if ((rc = effect_group_create(g, index, description, (int32_t)capacity)) != ZARN_OK) return rc;
  EffectGroup* group = g->groups[index];
  uint8_t record[EMITTER_RECORD_BYTES];
  if ((rc = get(s, record, sizeof record)) != ZARN_OK) return rc;
  emitter_restore(&group->emitter, record);
  if ((rc = offsets_get(s, group->offsets)) != ZARN_OK) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t handle = 0;
    if ((rc = get_u32(s, &handle)) != ZARN_OK) return rc;
    group->items[group->count++] = EffectGroupItem{handle, nullptr};
  }
  return ZARN_OK;
}

uint32_t f32(float f) { return float_bits(f); }

bool block_float_word(uint32_t i) { return (i >= 2 && i <= 48) || i == 51 || i == 53; }

// One parameter layout. types has a letter per parameter, so its length must equal count; defaults
// are raw words, with float parameters already stored as float bits.
struct ParamKind {
  int32_t code;
  uint32_t count;
  const char* types;  // 'i' integer, 'f' float
  uint32_t defaults[EFFECT_PARAMS_WORDS];
};

const ParamKind kParamKinds[EFFECT_PARAMS_KINDS] = {
    {0, 4, "iiii", {0xFFFFFFFFu, 0, 0, 0}},
    {3, 11, "iiifffffiii",
     {0xFFFFFFFFu, 1, 0, 0xBF800000u, 0xBF800000u, 0x41F00000u, 0, 0xBF800000u, 0, 0, 0}},
    {20, 13, "iiifffffffiii",
     {0xFFFFFFFFu, 0xFFFFFFFFu, 3, 0x41A00000u, 0, 0, 0x3F800000u, 0, 0, 0, 1, 2, 0}},
    {21, 13, "iiffffffffffi",
     {0xFFFFFFFFu, 5, 0, 0, 0x3C88889Au, 0x3C88889Au, 0x3F800000u, 0, 0, 0, 0, 0x3F800000u, 0}},
    {90, 4, "iffi", {0xFFFFFFFFu, 0x43C80000u, 0x41F00000u, 0}},
    {97, 10, "iiifffffii",
     {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x42C80000u, 0, 0}},
    {106, 4, "iiii", {0, 0xFFFFFFFFu, 0, 0}},
};

}  // namespace

int effect_groups_init(EffectGroups* groups, const SceneObjectTables* tables, const EffectDrawRecord* draw_record,
                       WorldObjectPool* handles) {
  // The open flag is read before the memset, so the caller's memory must come in with it at 0. An
  // open set is refused, as wiping it would lose its groups and their borrows.
  if (!groups || !tables || !draw_record || !handles || groups->open) return ZARN_EINVAL;
  memset(groups, 0, sizeof *groups);
  groups->world_tables = tables;
  groups->draw_record = draw_record;
  groups->handles = handles;
  groups->open = 1;
  return ZARN_OK;
}

int effect_groups_define(EffectGroups* groups, int32_t index, const uint8_t* description, int32_t capacity) {
  if (!groups) return ZARN_EINVAL;
  if (groups->state != 0) return ZARN_EBUSY;
  return effect_group_create(groups, index, description, capacity);
}

// Does not look at the state, because the snapshot read uses it too. An index already in use keeps
// its first definition and answers ZARN_OK.
int effect_group_create(EffectGroups* groups, int32_t index, const uint8_t* description, int32_t capacity) {
  if (!groups || !description || !index_ok(index) || !capacity_ok(capacity) || !groups->open) return ZARN_EINVAL;
  if (!groups->world_tables || !groups->draw_record) return ZARN_ENODATA;
  if (groups->error) return groups->error;
  if (groups->groups[index]) return ZARN_OK;
  EffectGroup* group = (EffectGroup*)calloc(1, sizeof *group);
  if (!group) return ZARN_ENOMEM;
  memcpy(group->description, description, EMITTER_DESCRIPTION_BYTES);
  group->capacity = capacity;
  if (capacity > 0) {
    group->items = (EffectGroupItem*)calloc((size_t)capacity, sizeof *group->items);
    if (!group->items) {
      free(group);
      return ZARN_ENOMEM;
    }
  }
  // Stored before the emitter is made: if that fails, the group stays in the set with its error,
  // draw_pass skips it, and the set's own cleanup frees it.
  groups->groups[index] = group;
  EmitterStateDescription d;
  memcpy(&d, description, sizeof d);
  const EffectDrawRecord* r = groups->draw_record;
  int rc = emitter_state_create(&group->emitter, &d, r->transform, r->reference, r->random);
  if (rc != ZARN_OK) {
    group->error = rc;
    return latch(groups, rc);
  }
  // The new emitter's box and origin become offsets from an object. place starts from these and
  // not from its last result, so placements do not add up.
  for (int i = 0; i < 3; ++i) {
    group->offsets[0][i] = group->emitter.bounds_min[i];
    group->offsets[1][i] = group->emitter.bounds_max[i];
  }
  group->offsets[0][3] = group->offsets[1][3] = 1.0f;
  memcpy(group->offsets[2], group->emitter.position_base, sizeof group->offsets[2]);
  return ZARN_OK;
}

int effect_group_attach(EffectGroups* groups, int32_t index, uint32_t handle) {
  if (!groups || !index_ok(index) || !groups->open) return ZARN_EINVAL;
  int rc = live_gate(groups);
  if (rc != ZARN_OK) return rc;
  EffectGroup* group = groups->groups[index];
  if (!group) return ZARN_ENODATA;
  if (group->count >= group->capacity) return ZARN_OK;
  WorldObject* object = nullptr;
  // A pool object is held from here until detach, section release or cleanup; any other handle is
  // stored as it is and resolved at draw time.
  if (pooled(handle)) {
    object = world_object_handle_resolve(groups->handles, handle);
    if (!object) return ZARN_ENODATA;
    if (!world_object_borrow(object)) return ZARN_EBUSY;
  }
  group->items[group->count++] = EffectGroupItem{handle, object};
  return ZARN_OK;
}

int effect_group_detach(EffectGroups* groups, int32_t index, uint32_t handle) {
  if (!groups || !index_ok(index) || !groups->open) return ZARN_EINVAL;
  int rc = live_gate(groups);
  if (rc != ZARN_OK) return rc;
  EffectGroup* group = groups->groups[index];
  if (!group) return ZARN_ENODATA;
  for (int32_t i = 0; i < group->count; ++i) {
    // Only the first match goes; a handle attached twice stays in the group once.
    if (group->items[i].handle != handle) continue;
    remove_at(group, i);
    return ZARN_OK;
  }
  return ZARN_OK;
}

// Asks for neither tables nor a clear error, so a failed set can still drop the items of a
// section.
int effect_groups_release_section(EffectGroups* groups, uint32_t section) {
  if (!groups || !groups->open) return ZARN_EINVAL;
  if (groups->state != 0) return ZARN_EBUSY;
  for (EffectGroup* group : groups->groups) {
    for (int32_t i = 0; group && i < group->count;) {
      if ((group->items[i].handle & 0xFFu) == (section & 0xFFu))
        remove_at(group, i);  // the last item moved in: look at this place again
      else
        ++i;
    }
  }
  return ZARN_OK;
}

int effect_groups_update(EffectGroups* groups, const GameModule* module) {
  if (!groups || !module || !groups->open) return ZARN_EINVAL;
  int rc = live_gate(groups);
  if (rc != ZARN_OK) return rc;
  for (EffectGroup* group : groups->groups) {
    if (!group) continue;
    int32_t rate = 0;
    rc = game_module_step_rate_get(module, &rate);
    if (rc == ZARN_OK) rc = emitter_fade_step(&group->emitter, rate);
    if (rc != ZARN_OK) return latch(groups, rc);
  }
  return ZARN_OK;
}

int effect_groups_draw(EffectGroups* groups, DrawContext* context) { return draw_pass(groups, context, false); }
int effect_groups_draw_extra(EffectGroups* groups, DrawContext* context) { return draw_pass(groups, context, true); }

// Checks that need no cleanup come first. After the state push each path has to reach the pop,
// which is why a missing draw list marks the context failed and does not return at once.
int effect_group_draw(const EmitterState* e, const EffectDrawRecord* record, DrawContext* d) {
  if (!e || !record || !d) return ZARN_EINVAL;
  if (record->draw_context != d || !d->view) return ZARN_ENODATA;
  if (e->done) return ZARN_OK;
  float clip[16];
  memcpy(clip, d->m.projection, sizeof clip);
  mat4_premul(clip, d->m.world_view);
  // An emitter not yet updated, with a count of 0, or whose box is classified as 1 against the
  // clip matrix draws nothing and counts as success.
  if (!e->updated || e->count == 0 || box_frustum_classify(e->bounds_min, e->bounds_max, clip) == 1) return ZARN_OK;
  if (e->blend_mode > 6 || !d->effect_textures) return ZARN_ENOTSUP;
  // A NaN or a phase past the 32-bit range truncates to the integer indefinite, a negative
  // index that is refused with the rest.
  const int64_t phase = x87_f32_to_int(e->frame_phase);
  // The whole part of the phase steps through consecutive indices: selector 10 and phase 3.7 give
  // 13. The sum is taken in 64 bits, so it cannot wrap into the valid range.
  const int64_t index = (int64_t)e->texture_selector + (phase < INT32_MIN || phase > INT32_MAX ? INT32_MIN : phase);
  if (index < 0 || index > (int64_t)EFFECT_GROUP_STATE_INDEX_MAX) return ZARN_ERANGE;
  if (draw_context_state_push(d) != 0) return ZARN_ENODATA;
  RenderStateRecord* s = d->state;
  s->control = (s->control & ~(0x3Fu << 26)) | (EFFECT_GROUP_SORT_LAYER << 26);
  const uint32_t blend = (uint32_t)kLayerBlends[e->blend_mode];
  // Clears bits 2..20, sets the fixed bits 0x20A00 and puts the table's value into bits 2..6: mode
  // 0 gives 7 << 2 = 0x1C, and the -1 of mode 6 is masked to 0x1F, giving 0x7C.
  s->blend = (s->blend & 0xFFE00003u) | 0x20A00u | ((blend & 0x1Fu) << 2);
  s->textures[0] = (int16_t)effect_texture_selector(d, (uint32_t)index);
  DrawCommandList* list = d->renderer ? static_cast<DrawCommandList*>(d->renderer->draw_list) : nullptr;
  if (list) {
    AnimatedPointsSource source;
    animated_points_source_from(&source, e);
    draw_emit_animated_points(d, list, &source);
  } else {
    draw_context_fail(d);
  }
  draw_context_state_pop(d);
  if (draw_context_failed(d)) return d->sticky_error ? d->sticky_error : ZARN_EIO;
  return ZARN_OK;
}

int effect_groups_clear(EffectGroups* groups) {
  if (!groups || !groups->open) return ZARN_EINVAL;
  if (groups->state != 0) return ZARN_EBUSY;
  if (groups->error) return groups->error;
  groups_free(groups);
  return ZARN_OK;
}

int effect_groups_shutdown(EffectGroups* groups) {
  if (!groups) return ZARN_EINVAL;
  if (!groups->open) return ZARN_OK;
  const int32_t error = groups->error;
  const int32_t state = groups->state;
  // Both are cleared for a moment because effect_groups_clear refuses on either. The error is put
  // back and so outlives the shutdown, while the state stays 0.
  groups->error = 0;
  groups->state = 0;
  int rc = effect_groups_clear(groups);
  groups->error = error;
  if (rc != ZARN_OK) {
    groups->state = state;
    return rc;
  }
  groups->open = 0;
  groups->world_tables = nullptr;
  groups->draw_record = nullptr;
  groups->handles = nullptr;
  return ZARN_OK;
}

// Unlike shutdown, this leaves the set open with its tables, so groups can be defined again. The
// latched error is returned and forgotten.
int effect_groups_destroy(EffectGroups* groups) {
  if (!groups) return ZARN_EINVAL;
  const int rc = groups->error;
  groups_free(groups);
  groups->error = 0;
  groups->state = 0;
  return rc;
}

int effect_groups_discard(EffectGroups* groups, StepResult* out) {
  if (!groups || !out) return ZARN_EINVAL;
  step_result_clear(out);
  out->error = groups->error;
  groups_free(groups);
  groups->error = 0;
  groups->state = 0;
  out->done = 1;
  return ZARN_OK;
}

int effect_groups_snapshot_write(EffectGroups* groups, SnapshotStream* stream) {
  if (!groups || !stream || !groups->open) return ZARN_EINVAL;
  if (groups->state != 0) return ZARN_EBUSY;
  if (groups->error) return groups->error;
  // The whole set is checked before the first byte goes out, so an inconsistent group does not
  // leave a half-written snapshot.
  for (const EffectGroup* group : groups->groups) {
    if (group && (group->capacity < 0 || group->capacity < group->count || (group->count > 0 && !group->items)))
      return ZARN_EINVAL;
  }
  int rc = ZARN_OK;
  for (const EffectGroup* group : groups->groups) {
    const uint8_t presence[4] = {(uint8_t)(group ? 1 : 0), 0, 0, 0};
    if ((rc = put(stream, presence, 4)) != ZARN_OK) return rc;
    if (!group) continue;
    uint8_t record[EMITTER_RECORD_BYTES];
    emitter_record(&group->emitter, record);
    if ((rc = put_u32(stream, (uint32_t)group->capacity)) != ZARN_OK ||
        (rc = put_u32(stream, (uint32_t)group->count)) != ZARN_OK ||
        (rc = put(stream, group->description, EMITTER_DESCRIPTION_BYTES)) != ZARN_OK ||
        (rc = put(stream, record, sizeof record)) != ZARN_OK || (rc = offsets_put(stream, group->offsets)) != ZARN_OK)
      return rc;
    for (int32_t i = 0; i < group->count; ++i)
      if ((rc = put_u32(stream, group->items[i].handle)) != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

int effect_groups_snapshot_read(EffectGroups* groups, SnapshotStream* stream) {
  if (!groups || !stream || !groups->open) return ZARN_EINVAL;
  if (groups->state != 0) return ZARN_EBUSY;
  if (groups->error) return groups->error;
  groups_free(groups);
  // A failed read leaves the state at 1 with the error latched; destroy, discard or shutdown
  // brings it back to 0.
  groups->state = 1;
  for (int32_t i = 0; i < (int32_t)EFFECT_GROUP_COUNT; ++i) {
    int rc = read_group(groups, stream, i);
    if (rc != ZARN_OK) return latch(groups, rc);
  }
  groups->state = 2;
  return ZARN_OK;
}

int effect_groups_snapshot_resolve(EffectGroups* groups) {
  if (!groups) return ZARN_EINVAL;
  if (groups->error) return groups->error;
  if (groups->state != 2) return ZARN_EINVAL;
  groups->state = 3;
  int rc = ZARN_OK;
  for (EffectGroup* group : groups->groups) {
    for (int32_t i = 0; group && rc == ZARN_OK && i < group->count; ++i) {
      EffectGroupItem& item = group->items[i];
      // Plain handles need nothing here, as draws resolve them. Borrows made before a failure stay
      // with their items and go back when the groups are freed.
      if (!pooled(item.handle) || item.object) continue;
      WorldObject* object = world_object_handle_resolve(groups->handles, item.handle);
      if (!object)
        rc = ZARN_ENODATA;
      else if (!world_object_borrow(object))
        rc = ZARN_EBUSY;
      else
        item.object = object;
    }
  }
  groups->state = 0;
  return latch(groups, rc);
}

bool effect_groups_busy(const EffectGroups* groups) { return groups && groups->state != 0; }

int effect_groups_script_define(EffectGroups* groups, const uint32_t* block) {
  if (!groups) return ZARN_ENODATA;
  if (!block) return ZARN_EINVAL;
  uint8_t description[EMITTER_DESCRIPTION_BYTES];
  for (uint32_t i = 0; i < EFFECT_GROUP_DESCRIPTION_WORDS; ++i) store_le32(description + 4 * i, block[i]);
  // Word 54 is the group index and word 55 the capacity. A negative index answers ZARN_ERANGE
  // here, one too large ZARN_EINVAL from effect_group_create.
  if ((int32_t)block[54] < 0) return ZARN_ERANGE;
  return effect_groups_define(groups, (int32_t)block[54], description, (int32_t)block[55]);
}

int effect_groups_script_attach(EffectGroups* groups, WorldObject* object, int32_t group, uint32_t handle,
                                uint32_t detach) {
  if (!groups || !groups->world_tables) return ZARN_ENODATA;
  uint32_t own = SCENE_HANDLE_NONE;
  // A given handle wins over the object argument, and one that no longer resolves is ignored with
  // ZARN_OK. Without a handle the object's own is looked up, so attach and detach work on the same
  // key.
  if (handle != SCENE_HANDLE_NONE) {
    if (pooled(handle) && !groups->handles) return ZARN_ENODATA;
    object = scene_object_resolve(groups->world_tables, groups->handles, handle);
    if (!object) return ZARN_OK;
    own = handle;
  } else {
    if (!object) return ZARN_EINVAL;
    own = scene_object_handle(groups->world_tables, groups->handles, object);
    if (own == SCENE_HANDLE_NONE) return ZARN_OK;  // not one of the course's objects
  }
  if (group < 0) return ZARN_ERANGE;
  return detach ? effect_group_detach(groups, group, own) : effect_group_attach(groups, group, own);
}

int effect_group_params_build(const EffectParamOverride* overrides, uint32_t count, uint32_t* block) {
  if (!block || (count && !overrides)) return ZARN_EINVAL;
  // Words not set below start at 0, among them the group index in word 54; word 55 gives a default
  // capacity of 128.
  memset(block, 0, EFFECT_GROUP_BLOCK_WORDS * 4);
  block[0] = 1;
  block[2] = f32(-1.0f);
  block[3] = f32(1.0f);
  block[4] = f32(4.0f);
  block[33] = f32(1.0f);
  for (uint32_t i = 37; i <= 41; ++i) block[i] = f32(1.0f);
  block[45] = f32(1.0f);
  block[49] = 16;
  block[52] = 1;
  block[53] = f32(20.0f);
  block[55] = 128;
  for (uint32_t i = 0; i < count; ++i) {
    const EffectParamOverride& o = overrides[i];
    if (o.index < 0 || o.index >= (int32_t)EFFECT_GROUP_BLOCK_WORDS) return ZARN_ERANGE;
    // Type 2 carries the final bits; other types carry an integer, which float words convert. For
    // word 4 a value of 3 becomes 3.0 (0x40400000), while the integer word 0 stores 3 unchanged.
    const bool to_float = block_float_word((uint32_t)o.index) && o.type != 2;
    block[o.index] = to_float ? f32(x87_i32_to_f32((int32_t)o.value)) : o.value;
  }
  return ZARN_OK;
}

int effect_params_build(int32_t code, const EffectParamOverride* overrides, uint32_t count, uint32_t* block,
                        uint32_t* out_count) {
  const ParamKind* kind = nullptr;
  for (const ParamKind& k : kParamKinds)
    if (k.code == code) kind = &k;
  if (!kind || !block || !out_count || (count && !overrides)) return ZARN_EINVAL;
  // Copies EFFECT_PARAMS_WORDS words whatever the kind's count, so the caller's block must have
  // room for all of them.
  memcpy(block, kind->defaults, sizeof kind->defaults);
  *out_count = kind->count;
  for (uint32_t i = 0; i < count; ++i) {
    const EffectParamOverride& o = overrides[i];
    if (o.index < 0 || (uint32_t)o.index >= kind->count) return ZARN_ERANGE;
    const bool to_float = kind->types[o.index] == 'f' && o.type != 2;
    block[o.index] = to_float ? f32(x87_i32_to_f32((int32_t)o.value)) : o.value;
  }
  return ZARN_OK;
}
