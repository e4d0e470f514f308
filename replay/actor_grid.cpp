/*
 * Checks an actor grid and turns it into bytes and back. A block is a header, the rows in bucket
 * order, an optional bucket block and a closing hash. The writer runs actor_grid_check first and
 * allocates exactly the size it returns, so row_size and the write loop must change together. The
 * reader tests hash and sizes, parses into a local grid and puts that through the same check
 * before handing it over. Rows own their path and extras, which actor_grid_free releases.
 */
#include "replay/actor_grid.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

// The leading eight bytes tell whether a bucket block follows the rows: kMagic1 without one,
// kMagic2 with one.
const uint8_t kMagic1[8] = {'Z', 'A', 'R', 'N', 'W', 'T', '0', '1'};
const uint8_t kMagic2[8] = {'Z', 'A', 'R', 'N', 'W', 'T', '0', '2'};
const uint8_t kBlockMagic[8] = {'Z', 'A', 'R', 'N', 'A', 'B', '0', '1'};

// An exponent of all ones means infinity or NaN in a 32-bit float, so 0x7F800000 fails and
// 0x3F800000, which is 1.0, passes.
bool finite_bits(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

bool controller_class(uint32_t k) { return k <= 4 || k == 13 || k == 14 || k == 17; }
bool path_class(uint32_t k) { return k >= 1 && k <= 3; }
bool node_class(uint32_t k) { return k == 5 || k == 20 || k == 21; }

// A head word and 8 bytes per pair: counts of 2 and 1 give 4 + 8 * 3 = 28.
uint64_t path_bytes(const GridPathState* p) { return 4 + 8ull * (p->count_a + p->count_b); }

uint64_t row_size(const ActorGridRow* r) {
  uint64_t n = ACTOR_GRID_ROW_SIZE + 4 * actor_grid_extras_count(r->klass, r->nodes);
  if (r->path) n += path_bytes(r->path);
  return n;
}

// Compares instead of subtracting, since a 64-bit difference would not fit the int that qsort
// expects.
int key_compare(const void* a, const void* b) {
  uint64_t x = *static_cast<const uint64_t*>(a), y = *static_cast<const uint64_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

bool same_identity(const CaptureIdentity* a, const CaptureIdentity* b) {
  return a->epoch == b->epoch && a->ticks == b->ticks && a->step == b->step &&
         a->epoch_start_ns == b->epoch_start_ns && a->tick == b->tick && a->layout == b->layout;
}

// Rows not yet filled must be zeroed, as their null pointers then pass through free without
// effect.
void rows_free(ActorGridRow* rows, uint32_t count) {
  if (!rows) return;
  for (uint32_t i = 0; i < count; ++i) {
    free(rows[i].path);
    free(rows[i].extras);
  }
  free(rows);
}

}  // namespace

// 32-bit FNV-1a, with the multiplication wrapping at 32 bits. An empty input returns the starting
// value.
uint32_t grid_fnv1a(const uint8_t* bytes, uint64_t size) {
  uint32_t h = 0x811C9DC5u;
  for (uint64_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// Counts 32-bit words: class 5 with 3 nodes has 15, class 20 with 3 nodes has 12. The 64-bit
// product cannot overflow for any node count.
uint64_t actor_grid_extras_count(uint32_t klass, uint32_t nodes) {
  switch (klass) {
    case 4: return 2;
    case 5: return 5ull * nodes;
    case 14: return 3;
    case 20: case 21: return 4ull * nodes;
    default: return 0;
  }
}

int path_state_check(const GridPathState* p) {
  if (!p) return ZARN_EILSEQ;
  for (uint8_t f : p->flags)
    if (f > 1) return ZARN_EILSEQ;
  if (p->count_a > ACTOR_GRID_PAIRS_A || p->count_b > ACTOR_GRID_PAIRS_B) return ZARN_EILSEQ;
  const uint8_t* f = p->flags;
  // flags[5] governs the whole state: when it is clear, the counts and the other flags must be
  // zero. With flags[5] set but flags[2] clear, count_b alone may be nonzero.
  if (!f[5]) {
    if (p->count_a || p->count_b || f[0] || f[1] || f[2] || f[3] || f[4]) return ZARN_EILSEQ;
  } else if (!f[2]) {
    if (p->count_a || f[0] || f[1] || f[4] || f[3]) return ZARN_EILSEQ;
  } else {
    // With both set, flags[1] needs flags[0], and pairs in list a or flags[0] need flags[1] or
    // flags[4]. So flags[0] by itself is refused, while flags[0] with flags[1] passes.
    if (!f[0] && f[1]) return ZARN_EILSEQ;
    if ((p->count_a || f[0]) && !(f[1] || f[4])) return ZARN_EILSEQ;
  }
  for (uint32_t i = 0; i < p->count_a; ++i)
    if (!finite_bits(p->pairs_a[i][0]) || !finite_bits(p->pairs_a[i][1])) return ZARN_EILSEQ;
  for (uint32_t i = 0; i < p->count_b; ++i)
    if (!finite_bits(p->pairs_b[i][0]) || !finite_bits(p->pairs_b[i][1])) return ZARN_EILSEQ;
  return ZARN_OK;
}

int actor_grid_row_check(const ActorGridRow* r) {
  if (!r) return ZARN_EINVAL;
  const uint32_t k = r->klass;
  if (k > 22 || k == 12) return ZARN_EILSEQ;
  // Class 6 lives in bucket 8 and the other classes in bucket 1, the same two buckets the census
  // accepts.
  if (r->bucket != (k == 6 ? 8u : 1u)) return ZARN_EILSEQ;
  // An unbound row may not name an object, and class 6 must be bound.
  if (r->bound > 1 || (!r->bound && (r->object || k == 6))) return ZARN_EILSEQ;
  if (r->controller_value > 1 || r->controller > 7 || (!r->controller && r->controller_value)) return ZARN_EILSEQ;
  if (r->controller && !controller_class(k)) return ZARN_EILSEQ;
  if (r->rate != 0 && r->rate != ACTOR_GRID_RATE) return ZARN_EILSEQ;
  if (r->rate2 && (k != 4 || r->rate2 != ACTOR_GRID_RATE)) return ZARN_EILSEQ;
  // A node count is required for classes 5, 20 and 21 and must be 0 for the rest.
  if (r->nodes > ACTOR_GRID_NODES_MAX || (r->nodes != 0) != node_class(k)) return ZARN_EILSEQ;
  if ((k == 20 || k == 21) && r->nodes < 3) return ZARN_EILSEQ;
  const uint64_t extras = actor_grid_extras_count(k, r->nodes);
  if (!extras && r->rate) return ZARN_EILSEQ;
  if (extras && !r->extras) return ZARN_EILSEQ;
  if (!extras && r->extras) return ZARN_EILSEQ;
  bool nonzero = false;
  for (uint64_t i = 0; i < extras; ++i) {
    if (!finite_bits(r->extras[i])) return ZARN_EILSEQ;
    // Negative zero counts as zero.
    if ((r->extras[i] & 0x7FFFFFFFu) && (k != 4 || i == 0)) nonzero = true;
  }
  if (nonzero && !r->rate) return ZARN_EILSEQ;
  if (path_class(k) != (r->path != nullptr)) return ZARN_EILSEQ;
  if (r->path) return path_state_check(r->path);
  return ZARN_OK;
}

// Layout: magic, size, reference count and tail length up to byte 20, then the references, the
// tail and a 4-byte hash. The tail's contents are not examined here beyond its length and the
// hash.
int actor_bucket_block_check_layout(const uint8_t* b, uint64_t size, uint32_t rows) {
  if (!b || size < ACTOR_BLOCK_MIN_SIZE || size > ACTOR_GRID_BYTES_MAX) return ZARN_EILSEQ;
  if (grid_fnv1a(b, size - 4) != load_le32(b + size - 4)) return ZARN_EBADMSG;
  if (memcmp(b, kBlockMagic, 8) != 0 || load_le32(b + 8) != size) return ZARN_EILSEQ;
  const uint64_t refs = load_le32(b + 12), length = load_le32(b + 16);
  if (length < 16 || length > size - 24) return ZARN_EILSEQ;
  // A reference takes at least 24 bytes, 8 of head and 16 of body. With size 100 and length 16, 60
  // bytes remain and a count of 3 is refused before the walk.
  if (refs > rows || (size - length - 24) / 24 < refs) return ZARN_EILSEQ;
  uint64_t at = 20;
  const uint64_t inventory = size - 4 - length;
  for (uint64_t i = 0; i < refs; ++i) {
    // at stays at or below inventory throughout, so these unsigned subtractions cannot wrap.
    if (inventory - at < 8) return ZARN_EILSEQ;
    const uint64_t n = load_le32(b + at + 4);
    at += 8;
    if (n < 16 || n > inventory - at) return ZARN_EILSEQ;
    const uint32_t word = load_le32(b + at);
    const uint32_t elements = word >> 16;
    // Each element needs 320 bytes: a body of 700 allows two, and one below 320 fails here even
    // though it passed the minimum above.
    if ((word & 0xFFFFu) != 3 || elements < 1 || elements > n / 320) return ZARN_EILSEQ;
    at += n;
  }
  return at == inventory ? ZARN_OK : ZARN_EILSEQ;
}

int actor_grid_check(const ActorGrid* g, const CaptureIdentity* ref, uint64_t* size) {
  if (size) *size = 0;
  if (!g || !ref || !size) return ZARN_EINVAL;
  const CaptureIdentity* id = &g->identity;
  // The start time and the tick may be 0; these four may not.
  if (!id->epoch || !id->ticks || !id->step || !id->layout) return ZARN_EINVAL;
  if (g->row_count > ACTOR_GRID_ROWS_MAX || (g->rows != nullptr) != (g->row_count != 0)) return ZARN_EINVAL;
  if (!same_identity(id, ref)) return ZARN_NOT_NOW;
  // total follows the encoded size, budget the memory for extras and paths. A path is charged a
  // fixed cost however few pairs it has.
  uint64_t total = ACTOR_GRID_EMPTY_SIZE, budget = 0;
  for (uint32_t i = 0; i < g->row_count; ++i) {
    const ActorGridRow* r = &g->rows[i];
    if (i && r->bucket < g->rows[i - 1].bucket) return ZARN_EILSEQ;
    int rc = actor_grid_row_check(r);
    if (rc != ZARN_OK) return rc;
    total += row_size(r);
    budget += 4 * actor_grid_extras_count(r->klass, r->nodes) + (r->path ? (uint64_t)ACTOR_GRID_PATH_COST : 0u);
    if (budget > ACTOR_GRID_BYTES_MAX || total > ACTOR_GRID_BYTES_MAX) return ZARN_ENOSPC;
  }
  if (g->row_count > 1) {
    uint64_t* keys = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * g->row_count));
    if (!keys) return ZARN_ENOMEM;
    // Bucket and id together must be unique: id 7 may appear in buckets 1 and 8, but not twice in
    // bucket 1. Sorting brings equal keys side by side.
    for (uint32_t i = 0; i < g->row_count; ++i) keys[i] = (uint64_t)g->rows[i].bucket << 32 | g->rows[i].id;
    qsort(keys, g->row_count, sizeof *keys, key_compare);
    bool twice = false;
    for (uint32_t i = 1; i < g->row_count && !twice; ++i) twice = keys[i] == keys[i - 1];
    free(keys);
    if (twice) return ZARN_EEXIST;
  }
  if ((g->block != nullptr) != (g->block_size != 0)) return ZARN_EILSEQ;
  total += g->block_size;
  if (total > ACTOR_GRID_BYTES_MAX) return ZARN_ENOSPC;
  if (g->block) {
    int rc = actor_bucket_block_check_layout(g->block, g->block_size, g->row_count);
    if (rc != ZARN_OK) return rc;
  }
  *size = total;
  return ZARN_OK;
}

int world_grid_block_write(const ActorGrid* g, const CaptureIdentity* identity, uint8_t** out, uint32_t* size) {
  if (out) *out = nullptr;
  if (size) *size = 0;
  if (!g || !identity || !out || !size) return ZARN_EINVAL;
  uint64_t total = 0;
  int rc = actor_grid_check(g, &g->identity, &total);
  if (rc != ZARN_OK) return rc;
  uint8_t* b = static_cast<uint8_t*>(malloc(total));
  if (!b) return ZARN_ENOMEM;
  memcpy(b, g->block ? kMagic2 : kMagic1, 8);
  store_le32(b + 8, (uint32_t)total);
  store_le32(b + 12, g->row_count);
  store_le64(b + 16, g->identity.epoch);
  store_le64(b + 24, g->identity.ticks);
  store_le64(b + 32, g->identity.step);
  store_le64(b + 40, g->identity.epoch_start_ns);
  store_le32(b + 48, g->identity.tick);
  store_le32(b + 52, g->identity.layout);
  store_le32(b + 56, g->counters[0]);
  store_le32(b + 60, g->counters[1]);
  uint8_t* p = b + ACTOR_GRID_HEADER_SIZE;
  for (uint32_t i = 0; i < g->row_count; ++i) {
    const ActorGridRow* r = &g->rows[i];
    // The check above has bounded the fields, so they cannot overlap. Bucket 1, class 4,
    // controller 2, value 1 and bound 1 pack to 0x03020401.
    store_le32(p, r->bucket | r->klass << 8 | r->controller << 16 | r->controller_value << 24 | r->bound << 25);
    store_le32(p + 4, r->id);
    store_le32(p + 8, r->object);
    store_le32(p + 12, r->nodes);
    store_le32(p + 16, (r->rate2 & 0xFFFFu) | r->rate << 16);
    p += ACTOR_GRID_ROW_SIZE;
    if (r->path) {
      const GridPathState* s = r->path;
      // Flags fill bits 0 to 5 and the counts bytes 1 and 2. Flags 2 and 5 with counts 0 and 3
      // give 0x00030024.
      uint32_t head = (uint32_t)s->count_a << 8 | (uint32_t)s->count_b << 16;
      for (int f = 0; f < 6; ++f) head |= (uint32_t)s->flags[f] << f;
      store_le32(p, head);
      p += 4;
      for (uint32_t k = 0; k < s->count_a; ++k, p += 8) {
        store_le32(p, s->pairs_a[k][0]);
        store_le32(p + 4, s->pairs_a[k][1]);
      }
      for (uint32_t k = 0; k < s->count_b; ++k, p += 8) {
        store_le32(p, s->pairs_b[k][0]);
        store_le32(p + 4, s->pairs_b[k][1]);
      }
    }
    const uint64_t extras = actor_grid_extras_count(r->klass, r->nodes);
    for (uint64_t k = 0; k < extras; ++k, p += 4) store_le32(p, r->extras[k]);
  }
  if (g->block) {
    memcpy(p, g->block, g->block_size);
    p += g->block_size;
  }
  // Stored last because it covers every byte before it. The buffer then passes to the caller, to
  // be released with free.
  store_le32(p, grid_fnv1a(b, total - 4));
  *out = b;
  *size = (uint32_t)total;
  return ZARN_OK;
}

namespace {

// Advances *at past one row. On failure, anything allocated stays in the row for the caller's
// actor_grid_free.
int row_read(const uint8_t* b, uint64_t end, uint64_t* at, ActorGridRow* r, uint64_t* budget) {
  if (end - *at < ACTOR_GRID_ROW_SIZE) return ZARN_EILSEQ;
  const uint8_t* p = b + *at;
  const uint32_t w = load_le32(p);
  // Bits 26 to 31 are unused and must be zero.
  if (w > 0x3FFFFFFu) return ZARN_EILSEQ;
  r->bucket = w & 0xFF;
  r->klass = w >> 8 & 0xFF;
  r->controller = w >> 16 & 0xFF;
  r->controller_value = w >> 24 & 1;
  r->bound = w >> 25 & 1;
  r->id = load_le32(p + 4);
  r->object = load_le32(p + 8);
  r->nodes = load_le32(p + 12);
  r->rate2 = load_le32(p + 16) & 0xFFFFu;
  r->rate = load_le32(p + 16) >> 16;
  *at += ACTOR_GRID_ROW_SIZE;
  // The counts are checked before anything is sized from them.
  if (r->klass > 22 || r->nodes > ACTOR_GRID_NODES_MAX) return ZARN_EILSEQ;
  if (path_class(r->klass)) {
    if (end - *at < 4) return ZARN_EILSEQ;
    const uint32_t head = load_le32(b + *at);
    const uint32_t a = head >> 8 & 0xFF, c = head >> 16 & 0xFF;
    if ((head & 0xFF0000C0u) || a > ACTOR_GRID_PAIRS_A || c > ACTOR_GRID_PAIRS_B) return ZARN_EILSEQ;
    *at += 4;
    if (end - *at < 8ull * (a + c)) return ZARN_EILSEQ;
    *budget += ACTOR_GRID_PATH_COST;
    // Charged before allocating, since a path with no pairs takes 4 bytes in the block but a full
    // GridPathState in memory.
    if (*budget > ACTOR_GRID_BYTES_MAX) return ZARN_ENOSPC;
    r->path = static_cast<GridPathState*>(calloc(1, sizeof(GridPathState)));
    if (!r->path) return ZARN_ENOMEM;
    for (int f = 0; f < 6; ++f) r->path->flags[f] = (uint8_t)(head >> f & 1);
    r->path->count_a = (uint8_t)a;
    r->path->count_b = (uint8_t)c;
    for (uint32_t k = 0; k < a; ++k, *at += 8) {
      r->path->pairs_a[k][0] = load_le32(b + *at);
      r->path->pairs_a[k][1] = load_le32(b + *at + 4);
    }
    for (uint32_t k = 0; k < c; ++k, *at += 8) {
      r->path->pairs_b[k][0] = load_le32(b + *at);
      r->path->pairs_b[k][1] = load_le32(b + *at + 4);
    }
  }
  const uint64_t extras = actor_grid_extras_count(r->klass, r->nodes);
  if (extras) {
    // Dividing the remaining bytes avoids multiplying a count that has not been accepted yet.
    if ((end - *at) / 4 < extras) return ZARN_EILSEQ;
    *budget += 4 * extras;
    if (*budget > ACTOR_GRID_BYTES_MAX) return ZARN_ENOSPC;
    r->extras = static_cast<uint32_t*>(malloc(4 * extras));
    if (!r->extras) return ZARN_ENOMEM;
    for (uint64_t k = 0; k < extras; ++k, *at += 4) r->extras[k] = load_le32(b + *at);
  }
  return actor_grid_row_check(r);
}

}  // namespace

int world_grid_block_read(const uint8_t* b, uint64_t size, const CaptureIdentity* ref, ActorGrid* g) {
  // The target must be empty, because it is overwritten on success without being freed. On failure
  // it stays untouched.
  if (!b || !ref || !g || g->rows || g->block || g->row_count) return ZARN_EINVAL;
  if (size < ACTOR_GRID_EMPTY_SIZE || size > ACTOR_GRID_BYTES_MAX) return ZARN_EILSEQ;
  // The hash first, so that a damaged byte anywhere reads as damage, not as a layout.
  if (grid_fnv1a(b, size - 4) != load_le32(b + size - 4)) return ZARN_EBADMSG;
  if (load_le32(b + 8) != size) return ZARN_EILSEQ;
  const bool two = memcmp(b, kMagic2, 8) == 0;
  if (!two && memcmp(b, kMagic1, 8) != 0) return ZARN_EILSEQ;
  const uint32_t count = load_le32(b + 12);
  // Bounds the count by the bytes present, so a short block cannot ask for a large row table.
  if (count > ACTOR_GRID_ROWS_MAX || count > (size - ACTOR_GRID_EMPTY_SIZE) / ACTOR_GRID_ROW_SIZE)
    return ZARN_EILSEQ;
  ActorGrid out = {};
  out.identity = {load_le64(b + 16), load_le64(b + 24), load_le64(b + 32), load_le64(b + 40), load_le32(b + 48),
                  load_le32(b + 52)};
  out.counters[0] = load_le32(b + 56);
  out.counters[1] = load_le32(b + 60);
  int rc = ZARN_OK;
  const uint64_t end = size - 4;
  uint64_t at = ACTOR_GRID_HEADER_SIZE, budget = 0;
  if (count) {
    // Zeroed rows and a row_count set at once let actor_grid_free clean up after a row that fails
    // midway.
    out.rows = static_cast<ActorGridRow*>(calloc(count, sizeof(ActorGridRow)));
    if (!out.rows) return ZARN_ENOMEM;
    out.row_count = count;
  }
  for (uint32_t i = 0; i < count && rc == ZARN_OK; ++i) rc = row_read(b, end, &at, &out.rows[i], &budget);
  // Bytes must remain after the rows exactly when the magic announces a bucket block.
  if (rc == ZARN_OK && two != (at < end)) rc = ZARN_EILSEQ;
  if (rc == ZARN_OK && two) {
    out.block_size = (uint32_t)(end - at);
    out.block = static_cast<uint8_t*>(malloc(out.block_size));
    if (!out.block) rc = ZARN_ENOMEM;
    else memcpy(out.block, b + at, out.block_size);
  }
  uint64_t total = 0;
  if (rc == ZARN_OK) rc = actor_grid_check(&out, ref, &total);
  // The size worked out from the parsed grid must equal the bytes read.
  if (rc == ZARN_OK && total != size) rc = ZARN_EILSEQ;
  if (rc != ZARN_OK) {
    actor_grid_free(&out);
    return rc;
  }
  *g = out;
  return ZARN_OK;
}

// Accepts null and clears the grid afterwards, so a repeated call finds nothing to free.
void actor_grid_free(ActorGrid* g) {
  if (!g) return;
  rows_free(g->rows, g->row_count);
  free(g->block);
  *g = {};
}
