/*
 * Works in two stages that meet in LitDrawState. While the scene is built, lit_object_take hands
 * out a zeroed record from the bank of the current frame parity, and lit_object_insert either
 * hangs it on the chain of the last list entry or opens a new entry. When the list runs,
 * lit_object_draw walks the chain, draw_record puts the record's lights, textures and colour into
 * the DrawContext, and lit_object_submit packs them into the constant block and queues the draw.
 * Submitting reads the context's light block and colour 0, so both have to be in place first. A
 * chain that fails part way ends with the sticky error latched.
 */
#include "gfx/world/lit_draw.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/world/lit_object.h"

const DrawHandler lit_object_handlers[1] = {lit_object_draw};

namespace {

// Texture stages each program class samples.
const uint32_t kBindings[LIT_PROGRAM_CLASSES] = {1, 2, 2, 1, 2, 2, 1};

// A list entry pins the bucket slots its head record reads, so that their streams are not
// replaced before it has drawn.
int pin_record(void*, void* object) {
  const LitObjectRecord* r = (const LitObjectRecord*)object;
  if (!mesh_bucket_pin(&r->position_source)) return 0;
  // Both pins are held or neither: when the second is refused the first is given back, so a failed
  // pin leaves nothing for unpin_record to undo.
  if (!mesh_bucket_pin(&r->normal_source)) {
    mesh_bucket_unpin(&r->position_source);
    return 0;
  }
  return 1;
}

void unpin_record(void*, void* object) {
  const LitObjectRecord* r = (const LitObjectRecord*)object;
  mesh_bucket_unpin(&r->position_source);
  mesh_bucket_unpin(&r->normal_source);
}

void record_textures(void*, void* object, int16_t out[2]) {
  const LitObjectRecord* r = (const LitObjectRecord*)object;
  out[0] = r->textures[0];
  out[1] = r->textures[1];
}

const DrawPinOps kPins = {pin_record, unpin_record, record_textures};

bool lit_class(int32_t c) { return c == LIT_CLASS_LIT || c == LIT_CLASS_LIT_TRANSLUCENT; }

// The control word carries the sort and depth key written by lit_object_emit_part, so two records
// chain only when that key is equal too.
bool same_state(const RenderStateRecord& a, const RenderStateRecord& b) {
  return a.state == b.state && a.blend == b.blend && a.control == b.control && a.textures[0] == b.textures[0] &&
         a.textures[1] == b.textures[1];
}

void put_words(uint8_t* block, uint32_t at, const void* from, uint32_t bytes) { memcpy(block + at, from, bytes); }

}  // namespace

int lit_draw_state_create(LitDrawState* s) {
  // A state that already has a pool is refused, since replacing it would lose the allocation that
  // list entries may still point into.
  if (!s || s->pool) return 0;
  s->pool = (LitObjectRecord*)calloc(2 * LIT_POOL_BANK_RECORDS, sizeof(LitObjectRecord));
  return s->pool != nullptr;
}

void lit_draw_state_free(LitDrawState* s) {
  if (!s) return;
  free(s->pool);
  free(s->scratch);
  *s = LitDrawState{};
}

void lit_draw_state_frame(LitDrawState* s, const DrawContext* d) {
  if (!s || !d) return;
  // Only the bank of this parity is emptied; the records of the previous frame, in the other bank,
  // stay intact. The last insertion must be forgotten with it, or a new record could be linked
  // behind one from an earlier frame.
  s->used[d->frame_index & 1] = 0;
  s->last = nullptr;
  s->last_entry = nullptr;
  s->last_view = -1;
  s->primitives = 0;
}

LitObjectRecord* lit_object_take(DrawContext* d, LitDrawState* s) {
  if (!d || !s || !s->pool) return nullptr;
  const uint32_t bank = (uint32_t)d->frame_index & 1;
  if (s->used[bank] >= LIT_POOL_BANK_RECORDS) {
    draw_context_fail(d);
    return nullptr;
  }
  // Banks lie back to back: frame index 5 selects bank 1, so its first record is pool + 1800. A
  // record once taken is not returned before the bank is emptied, even if its caller then fails.
  LitObjectRecord* r = s->pool + bank * LIT_POOL_BANK_RECORDS + s->used[bank]++;
  memset(r, 0, sizeof *r);
  r->handler = &lit_object_handlers[0];
  r->owner = s;
  r->colour_base = -1;
  r->alpha = 1.0f;
  return r;
}

int lit_object_insert(DrawContext* d, DrawCommandList* l, LitObjectRecord* r) {
  if (!d || !l || !r || !r->owner || !d->state || draw_context_failed(d)) return 0;
  LitDrawState* s = r->owner;
  const int32_t view = draw_view_snapshot_index(d);
  if (draw_context_failed(d)) return 0;
  // A chained record is drawn by the entry of the chain's head, which must pin it as well.
  if (s->last && s->last_view == view && same_state(s->last_state, *d->state) &&
      draw_entry_lit_retarget(s->last_entry, r, s->last, s->last_generation)) {
    // Linked only after the entry accepted the retarget from the old tail to r; last_entry and
    // last_generation keep describing the same entry.
    s->last->next = r;
  } else {
    DrawListEntry* e = draw_list_add(d, l, (DrawCommand*)r, d->state);
    // Attaching also writes last_generation, which the next insertion passes to the retarget
    // check.
    if (!e || !draw_entry_attach_lit(e, s, r, &kPins, &s->last_generation)) {
      draw_context_fail(d);
      return 0;
    }
    s->last_entry = e;
  }
  s->last = r;
  s->last_state = *d->state;
  s->last_view = view;
  return 1;
}

namespace {

struct WrittenVertices {
  const LitVertexSource* source;
  uint32_t count;
};
// Fills the batcher's queued copy directly. The context it reads lives on the stack of
// lit_object_submit and is valid only during that call.
void write_vertices(void* context, void* to) {
  const WrittenVertices* w = (const WrittenVertices*)context;
  lit_vertices_write((float*)to, w->source, w->count);
}

}  // namespace

int lit_object_submit(DrawContext* d, LitObjectRecord* r, const MeshPartEntry* part,
                      const MeshVertexStream* positions, const MeshVertexStream* normals, int depth_pass) {
  if (!d || !d->batcher || !d->state || !r || !r->owner || !part || r->program_class < 0 ||
      r->program_class >= (int32_t)LIT_PROGRAM_CLASSES)
    return 0;
  LitDrawState* s = r->owner;
  uint32_t mode = 0;
  switch (r->lighting_class) {
    case LIT_CLASS_LIT: mode = 0; break;
    case LIT_CLASS_LIT_TRANSLUCENT: mode = 2; break;
    case LIT_CLASS_UNLIT: mode = 1; break;
    case LIT_CLASS_UNLIT_TRANSLUCENT: mode = 3; break;
    case LIT_CLASS_NONE: mode = 4; break;
    default: return 0;
  }
  // A lit record needs a light block that draw_record has copied into the context; until one has
  // been copied there is nothing meaningful to send.
  if (lit_class(r->lighting_class) && !s->light_present) return 0;
  uint8_t block[LIT_CONSTANT_BYTES] = {};
  put_words(block, 0, r->world, 48);
  // The block is filled by byte offset: world rows at 0, clip at 48, lights at 112, state words at
  // 272 and 288, colour at 304, which ends at 320. Without a light the 160 light bytes stay zero.
  put_words(block, 48, r->clip, 64);
  if (s->light_present) put_words(block, 112, d->lights, 160);
  // The shader's texture scroll sits between the state words, its depth row after them.
  const uint32_t a[4] = {d->state->state, 0, 0, d->state->blend};
  put_words(block, 272, a, 16);
  // Overwrites the two zero words in the middle of the group just written, so this has to follow
  // it.
  put_words(block, 276, r->scroll, 8);
  const uint32_t b[4] = {d->state->blend, d->state->state, d->state->state, d->state->blend};
  put_words(block, 288, b, 16);
  float colour[4];
  memcpy(colour, d->colours[0], sizeof colour);
  // The first lane is replaced by the bits of scene_fog, so colour 0's red is not sent. Its alpha,
  // in the fourth lane, does get through and is what differs between the two passes.
  memcpy(&colour[0], &d->scene_fog, 4);
  put_words(block, 304, colour, 16);
  float fog[8];
  memcpy(fog, d->viewport_scale, 16);
  memcpy(fog + 4, d->viewport_offset, 16);
  (void)depth_pass;  // the handler has set the depth-only blend and colour around it

  const LitVertexSource src{(uint32_t)r->lighting_class, r->vertex_base, r->colour_base, part->indices,
                            part->index_count, positions, normals};
  uint32_t count = 0;
  if (!lit_vertices_count(&src, &count)) return 0;
  DrawRequest q = {};
  if (!draw_request_prepare(d, &q)) return 0;
  q.vertices = nullptr;  // written straight into the queued copy
  q.vertex_count = count;
  q.indices = part->indices;
  q.index_count = part->index_count;
  q.kind = LIT_PACKET_KIND;
  // Depends on the kind set just above. The writer stores LIT_VERTEX_FLOATS floats per vertex, so
  // another stride would misplace vertices or run past the queued copy.
  if (packet_vertex_stride(&q) != LIT_VERTEX_FLOATS * sizeof(float)) return 0;  // what the writer fills
  q.topology = LIT_TOPOLOGY_TRIANGLES;
  q.program = LIT_PROGRAM_FIRST + (uint32_t)r->program_class;
  q.kind14_constant = mode;
  q.blocks[DRAW_BLOCK_KIND14] = block;
  q.extra = fog;
  const BatcherBindings bind = {kBindings[r->program_class], {0, 1, 0}};
  WrittenVertices w{&src, count};
  return graphics_batcher_draw_written(d->batcher, &q, &bind, write_vertices, &w);
}

namespace {

struct MeshPair {
  MeshVertexStream* positions;
  MeshVertexStream* normals;
  const LitObjectRecord* from;
};

// For lit records both pointers name one stream, which must be released once only.
void release_pair(MeshPair* p) {
  if (p->normals && p->normals != p->positions) mesh_stream_release(p->normals);
  if (p->positions) mesh_stream_release(p->positions);
  *p = MeshPair{};
}

// The record's meshes, kept while the next record reads the same ones.
bool acquire_pair(MeshPair* p, const LitObjectRecord* r) {
  const bool lit = lit_class(r->lighting_class);
  // Matching sources are not enough: a lit record needs the pair to share one stream and an unlit
  // one needs two, so a change between them reloads even on the same node.
  if (p->from && p->from->position_source.node == r->position_source.node &&
      p->from->position_source.slot == r->position_source.slot &&
      (lit ? p->normals == p->positions
           : p->from->normal_source.node == r->normal_source.node && p->from->normal_source.slot == r->normal_source.slot &&
                 p->normals != p->positions)) {
    p->from = r;
    return true;
  }
  release_pair(p);
  p->positions = mesh_bucket_stream(&r->position_source);
  if (!p->positions) return false;
  p->normals = lit ? p->positions : mesh_bucket_stream(&r->normal_source);
  // The position stream stays in the pair with from still null, so the next release_pair frees it
  // and it is never taken for a match.
  if (!p->normals) return false;
  p->from = r;
  return true;
}

bool draw_record(DrawContext* d, LitObjectRecord* r, MeshPair* pair) {
  LitDrawState* s = r->owner;
  if (!s || !acquire_pair(pair, r)) return false;
  // The value -1 marks a lit record. Its lights go into the context before either submit, and
  // remain there for later records.
  if (r->colour_base == -1) {
    memcpy(d->lights, r->light_block, sizeof r->light_block);
    s->light_present = 1;
  }
  if (!r->parts || !r->parts->entries || r->part_index >= (uint32_t)r->parts->count) return false;
  const MeshPartEntry& part = r->parts->entries[r->part_index];
  if (!part.indices || part.index_count == 0) return false;
  GraphicsBatcher* b = d->batcher;
  const bool translucent = r->alpha != 1.0f;
  const uint32_t saved[3] = {b->pipeline.source_factor, b->pipeline.destination_factor, b->pipeline.preset_flag};
  // Any alpha other than 1 takes two passes over the same part: first the depth-only one with
  // texture stage 0 unbound, then the coloured one with the blend fields changed.
  if (translucent) {
    b->pipeline.source_factor = 0;
    b->pipeline.destination_factor = 1;
    if (!draw_context_bind_texture(d, 0, -1)) return false;
    const float depth_colour[4] = {0, 0, 0, 1};
    memcpy(d->colours[0], depth_colour, sizeof depth_colour);
    if (!lit_object_submit(d, r, &part, pair->positions, pair->normals, 1)) return false;
    b->pipeline.source_factor = 6;
    b->pipeline.destination_factor = 7;
    b->pipeline.preset_flag = 2;
  }
  bool ok = part.material < r->material_count;
  // With single_material set, the record must describe exactly this part's material; a mismatch
  // counts as a failure, not as a part to skip.
  ok = ok && (!r->single_material || (int32_t)part.material == r->material_index);
  ok = ok && draw_context_bind_texture(d, 0, r->textures[0]) && draw_context_bind_texture(d, 1, r->textures[1]);
  if (ok) {
    const float colour[4] = {0, 0, 0, r->alpha};
    memcpy(d->colours[0], colour, sizeof colour);
    ok = lit_object_submit(d, r, &part, pair->positions, pair->normals, 0);
  }
  // Runs whether or not the colour pass succeeded, so later draws find the earlier blend fields
  // and an alpha of 1.
  if (translucent) {
    d->colours[0][3] = 1.0f;
    b->pipeline.source_factor = saved[0];
    b->pipeline.destination_factor = saved[1];
    b->pipeline.preset_flag = saved[2];
  }
  return ok;
}

}  // namespace

void lit_object_draw(void* command, DrawContext* d) {
  if (!command || !d || draw_context_failed(d)) return;
  MeshPair pair{};
  bool ok = d->batcher != nullptr;
  // The pair is carried from record to record, so a chain over one mesh acquires its streams once;
  // the walk stops at the first failure.
  for (LitObjectRecord* r = (LitObjectRecord*)command; ok && r; r = r->next) ok = draw_record(d, r, &pair);
  d->force_apply = 1;
  release_pair(&pair);
  if (!ok) draw_context_fail(d);
}
