/*
 * Captures the tail of the frame's bank of interface entries, with their command chains, vertices,
 * views and texture references, and adds it again to a later frame at new vertex positions and
 * view slots. draw_snapshot_replay does not compare the key, output size or texture slots, so
 * draw_snapshot_check has to pass first. Capture and replay both use rebase_copy, which relinks
 * the copied chains and range-checks each record. A snapshot owns its copies and references until
 * draw_snapshot_free; each replay works on a fresh command copy that the replayed entries own
 * together.
 */
#include "gfx/draw/draw_snapshot.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// One slot of the command copy: room for the largest of the three record kinds.
union CommandSlot {
  SpriteCommand sprite;
  VertexRangeCommand range;
  Prims2dCommand prims;
};

enum : int { kEmpty = 11, kFull = 28, kTooMany = 42, kRange = 34, kUnsupported = 129 };

// A record's kind is told by which handler table slot its first pointer addresses, not by the
// function stored there. 0 stands for a kind that cannot be captured.
uint32_t kind_of(const void* record) {
  const DrawHandler* h = *(const DrawHandler* const*)record;
  for (uint32_t k : {DRAW_CMD_SPRITES, DRAW_CMD_VERTEX_RANGE, DRAW_CMD_PRIMS_2D})
    if (h == &draw_command_handlers[k]) return k;
  return 0;
}

// One kind serves a whole chain, and it must be a nonzero answer of kind_of: the default branch
// takes the record for a Prims2dCommand, whose link is kept as an integer.
void* next_of(const void* record, uint32_t kind) {
  switch (kind) {
    case DRAW_CMD_SPRITES: return ((const SpriteCommand*)record)->next;
    case DRAW_CMD_VERTEX_RANGE: return ((const VertexRangeCommand*)record)->next;
    default: return (void*)(uintptr_t)((const Prims2dCommand*)record)->next;
  }
}

void set_next(void* record, uint32_t kind, void* next) {
  switch (kind) {
    case DRAW_CMD_SPRITES: ((SpriteCommand*)record)->next = (SpriteCommand*)next; break;
    case DRAW_CMD_VERTEX_RANGE: ((VertexRangeCommand*)record)->next = (VertexRangeCommand*)next; break;
    default: ((Prims2dCommand*)record)->next = (uint64_t)(uintptr_t)next; break;
  }
}

// Moves one record's vertex range from the captured base d (count e) to base a.
int rebase(void* record, uint32_t kind, uint32_t d, uint32_t e, uint32_t a) {
  if (d > 32767 || a > 32767 || (uint64_t)d + e > DRAW_SNAPSHOT_MAX_VERTICES ||
      (uint64_t)a + e > DRAW_SNAPSHOT_MAX_VERTICES)
    return ZARN_EINVAL;
  // A sprite's first counts single vertices in mode 0 and pairs in mode 1, and the record spans 4
  // or 8 vertices. Mode 1 with first 10, d 16, e 100 and a 40: g is 20, 20 + 8 fits below 116,
  // moved is 44 and first becomes 22.
  if (kind == DRAW_CMD_SPRITES) {
    SpriteCommand* s = (SpriteCommand*)record;
    if (s->mode < 0 || s->mode > 1) return ZARN_EINVAL;
    const uint32_t shift = (uint32_t)s->mode;
    if (s->first < 0) return kRange;
    const uint64_t g = (uint64_t)s->first << shift;
    if (g < d || g + (4u << shift) > (uint64_t)d + e) return kRange;
    const uint64_t moved = a + g - d;
    // In mode 1 an odd position cannot be written as a count of pairs.
    if (shift == 1 && (moved & 1u)) return ZARN_EINVAL;
    s->first = (int16_t)(moved >> shift);
    return 0;
  }
  uint32_t* first;
  uint64_t count;
  if (kind == DRAW_CMD_VERTEX_RANGE) {
    VertexRangeCommand* r = (VertexRangeCommand*)record;
    first = &r->first;
    count = r->count;
  } else {
    Prims2dCommand* p = (Prims2dCommand*)record;
    first = &p->first;
    count = p->count;
  }
  // An empty range is refused like one outside the captured run. With d 100 and a 300, a first of
  // 120 moves to 320.
  if (count == 0 || *first < d || (uint64_t)*first + count > (uint64_t)d + e) return kRange;
  *first = a + *first - d;
  return 0;
}

// Relinks each entry's chain inside a command copy and moves its positions to base a.
int rebase_copy(DrawSnapshotEntry* entries, uint64_t n, CommandSlot* base_from, CommandSlot* base_to, uint32_t d,
                uint32_t e, uint32_t a, void** firsts) {
  for (uint64_t i = 0; i < n; i++) {
    // The entry's offset in base_from is carried over to base_to, so the entries themselves stay
    // unchanged. The records must already be copied and lie side by side. On failure the copy is
    // left half moved and the callers discard it.
    CommandSlot* slot = base_to + ((CommandSlot*)entries[i].commands - base_from);
    const uint32_t kind = kind_of(slot);
    firsts[i] = slot;
    for (uint64_t k = 0; k < entries[i].records; k++) {
      set_next(&slot[k], kind, k + 1 < entries[i].records ? (void*)&slot[k + 1] : nullptr);
      const int rc = rebase(&slot[k], kind, d, e, a);
      if (rc) return rc;
    }
  }
  return 0;
}

void entries_unref(DrawSnapshot* s, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    for (TextureSlot*& t : s->entries[i].slots) texture_slot_unref(&t);
}

// referenced is the number of leading entries that may hold texture references. Capture passes i
// before entry i takes its first and i + 1 from then on; the zeroed allocation leaves slots not
// yet reached null.
void snapshot_free(DrawSnapshot* s, uint64_t referenced) {
  if (!s) return;
  entries_unref(s, referenced);
  free(s->vertices);
  free(s->commands);
  free(s);
}

// A view slot is free when its fov has exactly the bits of -1.0f.
bool is_free(const ViewSnapshot& v) { return x87_bits32(v.fov) == x87_bits32(-1.0f); }

// Must be given the start of the working allocation, which is the first replayed entry's first
// record.
void free_working(DrawCommand* command) { free(command); }

}  // namespace

// Returns 0 with the snapshot in *out, which must be null on entry so that no earlier snapshot is
// lost. On failure everything taken so far is given back and *out stays null.
int draw_snapshot_capture(DrawSnapshot** out, DrawContext* d, DrawCommandList* l, uint64_t first_entry,
                          uint32_t first_vertex, uint64_t key) {
  if (!out || !l || !d || !d->renderer || !d->batcher || !d->frame_vertices || *out) return ZARN_EINVAL;
  const uint32_t bank = (uint32_t)d->frame_index & 1u;
  const DrawListBank& b = l->banks[bank];
  const ViewSnapshot* table = d->snapshots[bank];
  if (!table || !b.entries) return ZARN_ENODATA;
  if (first_entry > b.count || b.count > DRAW_SNAPSHOT_MAX_ENTRIES || first_vertex > d->frame_vertex_count ||
      d->frame_vertex_count > DRAW_SNAPSHOT_MAX_VERTICES)
    return kRange;
  const uint64_t n = b.count - first_entry;
  DrawSnapshot* s = (DrawSnapshot*)calloc(1, sizeof(DrawSnapshot) + (n ? n - 1 : 0) * sizeof(DrawSnapshotEntry));
  if (!s) return ZARN_ENOMEM;
  s->context = d;
  s->key = key;
  s->output_width = d->batcher->output_width;
  s->output_height = d->batcher->output_height;
  // Rounded down to even, 7 to 6 for instance, so that paired sprite positions stay even when
  // replay moves them to its own even base.
  s->first_vertex = first_vertex & ~1u;
  s->vertex_count = d->frame_vertex_count - s->first_vertex;
  s->vertices = (FrameVertex*)malloc((size_t)(s->vertex_count ? s->vertex_count : 1) * sizeof(FrameVertex));
  if (!s->vertices) return snapshot_free(s, 0), ZARN_ENOMEM;
  memcpy(s->vertices, (const FrameVertex*)d->frame_vertices + s->first_vertex,
         (size_t)s->vertex_count * sizeof(FrameVertex));
  s->entry_count = n;
  for (uint64_t i = 0; i < n; i++) {
    const DrawListEntry* e = &b.entries[first_entry + i];
    DrawSnapshotEntry* c = &s->entries[i];
    // A snapshot carries just commands, textures and views, so an entry that also holds a model,
    // release, patch or lit reference cannot be reproduced.
    if (e->context != d || e->pass_tag != DRAW_PASS_INTERFACE || e->model || e->release || e->patch || e->lit)
      return snapshot_free(s, i), kUnsupported;
    c->state = e->state;
    const uint32_t v = e->state.control & RENDER_CONTROL_VIEW_MASK;
    if (is_free(table[v])) return snapshot_free(s, i), ZARN_ENODATA;
    s->views[v] = table[v];
    s->view_mask |= 1u << v;
    for (uint32_t k = 0; k < 4; k++) {
      const int32_t selector = e->state.textures[k];
      if (selector < 0) continue;
      if (selector >= (int32_t)TEXTURE_SELECTORS || !texture_slot_ref(d, selector, &c->slots[k]))
        return snapshot_free(s, i + 1), kRange;
      const TextureSlot* live = c->slots[k];
      // The selector must still lead to the slot the entry itself references; otherwise the
      // snapshot would hold a different texture from the one recorded. Movie slots are refused
      // too.
      if ((live && live->movie) || (e->textures && e->textures->slots[k] != live))
        return snapshot_free(s, i + 1), (int)DRAW_SNAPSHOT_STALE_SLOT;
    }
    const uint32_t kind = e->command ? kind_of(e->command) : 0;
    if (!kind) return snapshot_free(s, i + 1), kUnsupported;
    for (const void* r = e->command; r; r = next_of(r, kind)) {
      // Chains of mixed kinds are refused because later walks read each link by the kind of the
      // first record.
      if (kind_of(r) != kind) return snapshot_free(s, i + 1), kUnsupported;
      if (++s->record_count > DRAW_SNAPSHOT_MAX_RECORDS) return snapshot_free(s, i + 1), kTooMany;
      c->records++;
    }
  }
  CommandSlot* copy = (CommandSlot*)calloc((size_t)(s->record_count ? s->record_count : 1), sizeof(CommandSlot));
  if (!copy) return snapshot_free(s, n), ZARN_ENOMEM;
  s->commands = copy;
  uint64_t at = 0;
  // The second pass packs the chains one after another, now that the total is known: chains of 3
  // and 2 records start at slots 0 and 3.
  for (uint64_t i = 0; i < n; i++) {
    const DrawListEntry* e = &b.entries[first_entry + i];
    const uint32_t kind = kind_of(e->command);
    s->entries[i].commands = &copy[at];
    for (const void* r = e->command; r; r = next_of(r, kind)) {
      // Copies the kind's own size, as reading a whole slot could run past a smaller source
      // record.
      const size_t size = kind == DRAW_CMD_SPRITES       ? sizeof(SpriteCommand)
                          : kind == DRAW_CMD_VERTEX_RANGE ? sizeof(VertexRangeCommand)
                                                          : sizeof(Prims2dCommand);
      memcpy(&copy[at++], r, size);
    }
  }
  // The ranges are checked against the captured vertices with the positions kept.
  void** firsts = (void**)malloc((size_t)(n ? n : 1) * sizeof(void*));
  if (!firsts) return snapshot_free(s, n), ZARN_ENOMEM;
  // Source and target are the same copy and the base does not change, so this only checks the
  // ranges and points the links into the copy instead of the frame's records.
  const int rc = rebase_copy(s->entries, n, copy, copy, s->first_vertex, s->vertex_count, s->first_vertex, firsts);
  free(firsts);
  if (rc) return snapshot_free(s, n), rc;
  *out = s;
  return 0;
}

// Returns 0 when the context, key and output size match and each texture selector still leads to
// the captured slot. Negative selectors name no texture and are skipped.
int draw_snapshot_check(const DrawSnapshot* s, const DrawContext* d, uint64_t key) {
  if (!s || !d || s->context != d || s->key != key || !d->batcher || s->output_width != d->batcher->output_width ||
      s->output_height != d->batcher->output_height)
    return kEmpty;
  for (uint64_t i = 0; i < s->entry_count; i++)
    for (uint32_t k = 0; k < 4; k++) {
      const int32_t selector = s->entries[i].state.textures[k];
      if (selector >= 0 && texture_slot_at(&d->textures, selector) != s->entries[i].slots[k])
        return DRAW_SNAPSHOT_STALE_SLOT;
    }
  return 0;
}

int draw_snapshot_replay(const DrawSnapshot* s, DrawContext* d, DrawCommandList* l) {
  if (!s || !d || !l || s->context != d || !d->frame_vertices || d->pass_tag != DRAW_PASS_INTERFACE)
    return ZARN_EINVAL;
  if (s->entry_count == 0) return 0;
  const uint32_t bank = (uint32_t)d->frame_index & 1u;
  DrawListBank& b = l->banks[bank];
  ViewSnapshot* table = d->snapshots[bank];
  if (!table || !b.entries || DRAW_LIST_BANK_ENTRIES - b.count < s->entry_count || d->frame_vertex_count > 32767)
    return kFull;
  // Rounded up to even, 101 to 102, which may leave one vertex unused.
  const uint32_t base = (d->frame_vertex_count + 1u) & ~1u;
  if ((uint64_t)base + s->vertex_count > DRAW_SNAPSHOT_MAX_VERTICES) return kFull;
  // Only plans the view slots; the table is written after the last allocation and range check, so
  // a refusal before then leaves the frame as it was. next_free steps past each planned slot
  // because the table does not show it as taken yet. With slots 0 to 4 in use and 5 and 6 free,
  // captured views 0 and 3 go to 5 and 6.
  uint32_t placed[VIEW_SNAPSHOTS] = {};
  uint32_t next_free = 0;
  for (uint32_t v = 0; v < VIEW_SNAPSHOTS; v++) {
    if (!(s->view_mask & (1u << v))) continue;
    while (next_free < VIEW_SNAPSHOTS && !is_free(table[next_free])) next_free++;
    if (next_free == VIEW_SNAPSHOTS) return kFull;
    placed[v] = next_free++;
  }
  if (!s->commands || !s->vertices) return ZARN_EINVAL;
  CommandSlot* working = (CommandSlot*)malloc((size_t)s->record_count * sizeof(CommandSlot));
  void** firsts = (void**)malloc((size_t)s->entry_count * sizeof(void*));
  if (!working || !firsts) {
    free(working);
    free(firsts);
    return ZARN_ENOMEM;
  }
  // The move is done on a copy, so the snapshot keeps its captured positions and can be replayed
  // again.
  memcpy(working, s->commands, (size_t)s->record_count * sizeof(CommandSlot));
  const int rc = rebase_copy(const_cast<DrawSnapshotEntry*>(s->entries), s->entry_count, (CommandSlot*)s->commands,
                             working, s->first_vertex, s->vertex_count, base, firsts);
  if (rc) {
    free(working);
    free(firsts);
    return rc;
  }
  for (uint32_t v = 0; v < VIEW_SNAPSHOTS; v++) {
    if (!(s->view_mask & (1u << v))) continue;
    table[placed[v]] = s->views[v];
    ++d->snapshot_count[bank];
  }
  memcpy((FrameVertex*)d->frame_vertices + base, s->vertices, (size_t)s->vertex_count * sizeof(FrameVertex));
  d->frame_vertex_count = base + s->vertex_count;
  const int32_t saved_snapshot = d->last_snapshot;
  const uint32_t saved_dirty = d->view_dirty;
  // The first attached entry's release record frees the working copy once the last
  // replayed entry lets it go; the others share it.
  ReleaseRecord* shared = nullptr;
  int result = 0;
  for (uint64_t i = 0; i < s->entry_count && result == 0; i++) {
    const DrawSnapshotEntry& c = s->entries[i];
    // The placed view reaches draw_list_entry_alloc through the context, with view_dirty cleared;
    // both fields get their earlier values back after the loop.
    d->last_snapshot = (int32_t)placed[c.state.control & RENDER_CONTROL_VIEW_MASK];
    d->view_dirty = 0;
    DrawListEntry* e = draw_list_entry_alloc(d, l, &c.state);
    bool ok = e && !e->model && !e->release && !e->patch && !e->lit && !e->textures;
    if (ok && !shared) {
      // Entry 0's chain lies at the start of the working copy, so free_working receives the
      // pointer malloc returned.
      ok = draw_entry_attach_textures_release(e, (DrawCommand*)firsts[i], free_working) == 1;
      if (ok) shared = e->release;
    } else if (ok) {
      ok = shared->count != UINT64_MAX && draw_entry_attach_textures(e, (DrawCommand*)firsts[i]) == 1;
      if (ok) {
        e->release = shared;
        // The record is shared by hand rather than by an attach call, so its count must grow with
        // each entry and draw_list_note_refs must be told.
        ++shared->count;
        ++e->model_generation;
        draw_list_note_refs(l, e);
      }
    }
    // A failure ends the loop, but entries already added stay in the list with their views and
    // vertices.
    if (!ok) result = d->sticky_error ? d->sticky_error : ZARN_EIO;
  }
  // Without a release record nothing else owns the working copy; once there is one, freeing here
  // would pull the commands from under the entries.
  if (!shared) free(working);
  free(firsts);
  d->last_snapshot = saved_snapshot;
  d->view_dirty = saved_dirty;
  return result;
}

// Moves a single record by the same rules; a null record or an unknown kind gives kUnsupported.
int draw_snapshot_rebase(void* record, uint32_t d, uint32_t e, uint32_t a) {
  const uint32_t kind = record ? kind_of(record) : 0;
  return kind ? rebase(record, kind, d, e, a) : kUnsupported;
}

// A finished snapshot may hold references in all its entries, hence the full count. The caller's
// pointer is cleared, so a second call does nothing.
void draw_snapshot_free(DrawSnapshot** slot) {
  if (!slot || !*slot) return;
  snapshot_free(*slot, (*slot)->entry_count);
  *slot = nullptr;
}
