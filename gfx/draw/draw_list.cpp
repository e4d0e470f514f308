/*
 * Records draw commands into one of two entry banks, picked by the frame index, sorts a bank by
 * render state and runs its handlers in that order. Add and attach calls hang counted records on
 * entries: textures, release callbacks, pinned objects and models. draw_list_sort turns the bank
 * into a tree whose nodes chain equal keys and sets the cursor from which draw_list_execute walks,
 * so it has to run first. Holds take counts of their own on a bank's records, which lets entries
 * be reused while those records are still needed. Reset and destroy refuse while a token or an
 * execution is outstanding.
 */
#include "gfx/draw/draw_list.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "host/platform/aligned.h"

namespace {

// Counters and generations stop at this value instead of wrapping, since a count that wrapped to 0
// would recycle a record still in use.
const uint64_t kFull = UINT64_MAX;

// ---- reference records ---------------------------------------------------------------

template <typename T>
T* take_record(DrawCommandList* l, T** free_list) {
  // The free list is tried before the heap, so records_allocated counts records made, not records
  // in use.
  T* r = *free_list;
  if (r) {
    *free_list = r->next_free;
  } else {
    r = (T*)malloc(sizeof(T));
    if (!r) return nullptr;
    ++l->records_allocated;
  }
  // A recycled record still holds its old contents. Zeroing lets callers set just the fields they
  // need and leaves unfilled texture slots null for the cleanup paths.
  memset(r, 0, sizeof *r);
  return r;
}

// Whatever the record refers to must have been let go first, because take_record wipes it.
template <typename T>
void give_record(T** free_list, T* r) {
  r->next_free = *free_list;
  *free_list = r;
}

// At kFull the count stays as it is and the caller has no reference, so it must not drop one
// later.
bool count_up(uint64_t* count) {
  if (*count == kFull) return false;
  ++*count;
  return true;
}

// The command flag picks the unref that matches how the slots were taken: add_common uses
// texture_slot_ref_command, draw_entry_attach_textures uses texture_slot_ref. Clearing live keeps
// drop_textures from giving the slots back a second time.
void texture_block_finish(TextureRefBlock* t) {
  for (TextureSlot*& s : t->slots) {
    if (t->command) texture_slot_unref_command(&s);
    else texture_slot_unref(&s);
  }
  t->live = 0;
}

// A lit reference's part textures go once the entry has drawn, even when drawing failed.
void lit_parts_drop_textures(PinnedRef* p) {
  // pinned_finish goes over these same slots later, so both depend on texture_slot_unref, which
  // gets the slot's address, leaving a slot that can be passed to it again.
  for (DrawLitPart* q = p->parts; q; q = q->next)
    for (TextureSlot*& s : q->slots) texture_slot_unref(&s);
}

// Gives back slots and pins once. A reference finished after drawing has live 0, so it is not
// unpinned again when its last count goes.
void pinned_finish(DrawCommandList* l, PinnedRef* p) {
  if (!p->live) return;
  for (TextureSlot*& s : p->slots) texture_slot_unref(&s);
  if (p->lit) {
    // A lit reference is pinned part by part, its first object included, so p->object gets no
    // unpin of its own.
    while (DrawLitPart* q = p->parts) {
      p->parts = q->next;
      for (TextureSlot*& s : q->slots) texture_slot_unref(&s);
      if (p->ops && p->ops->unpin) p->ops->unpin(p->owner, q->object);
      give_record(&l->free_parts, q);
    }
  } else if (p->ops && p->ops->unpin) {
    p->ops->unpin(p->owner, p->object);
  }
  p->live = 0;
}

// run_applied may have finished the block earlier; then live is 0 and only the record is recycled
// here.
void drop_textures(DrawCommandList* l, TextureRefBlock* t) {
  if (!t || --t->count != 0) return;
  if (t->live) texture_block_finish(t);
  give_record(&l->free_textures, t);
}

// The callback runs when the last count goes, so a hold's count postpones it past the reuse of the
// entry.
void drop_release(DrawCommandList* l, ReleaseRecord* r) {
  if (!r || --r->count != 0) return;
  if (r->release) r->release(r->command);
  give_record(&l->free_releases, r);
}

void drop_pinned(DrawCommandList* l, PinnedRef* p) {
  if (!p || --p->count != 0) return;
  pinned_finish(l, p);
  give_record(&l->free_pins, p);
}

// A count of 0 means the last release has happened and the model must not be revived, which a
// plain atomic increment could do. A failed exchange reloads c, and both limits are tested again
// before the next try.
bool model_retain(DrawModelHandle* m) {
  uint64_t c = __atomic_load_n(&m->count, __ATOMIC_ACQUIRE);
  do {
    if (c == 0 || c == kFull) return false;
  } while (!__atomic_compare_exchange_n(&m->count, &c, c + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  return true;
}

void model_release(DrawModelHandle* m) {
  if (m && __atomic_sub_fetch(&m->count, 1, __ATOMIC_ACQ_REL) == 0 && m->last_release) m->last_release(m);
}

bool has_refs(const DrawListEntry* e) { return e->model || e->release || e->patch || e->lit || e->textures; }

// Set once an entry of no list's own got references: every hold scans whole banks then.
bool g_foreign_refs = false;

DrawCommandList* list_of(const DrawListEntry* e) {
  return e->context && e->context->renderer ? (DrawCommandList*)e->context->renderer->draw_list : nullptr;
}

// The generations are left alone: they move when something is attached, which is how a hold tells
// an old reference from a new one.
void drop_entry_refs(DrawCommandList* l, DrawListEntry* e) {
  model_release(e->model);
  drop_release(l, e->release);
  drop_pinned(l, e->patch);
  drop_pinned(l, e->lit);
  drop_textures(l, e->textures);
  e->model = nullptr;
  e->release = nullptr;
  e->patch = nullptr;
  e->lit = nullptr;
  e->textures = nullptr;
}

// ---- links -----------------------------------------------------------------------------

DrawListEntry* resolve(const DrawCommandList* l, DrawListEntry* e) {
  // An entry of the bank that is not selected stands for its twin at the same index. With version
  // 1, a link to entry 5 of bank 0 yields entry 5 of bank 1.
  return e && e->version != l->version ? e->twin : e;
}

// The top six bits of control, 0 to 63: a control of 0x08000000 gives layer 2. As they are the
// highest bits of control, cells of one sort class come in layer order.
uint32_t layer_of(const DrawListEntry* e) { return e->state.control >> 26; }

DrawListEntry* leftmost(const DrawCommandList* l, DrawListEntry* n) {
  while (n) {
    DrawListEntry* left = resolve(l, n->left);
    if (!left) break;
    n = left;
  }
  return n;
}

// In-order step: the leftmost node of the right subtree if there is one, otherwise the first
// ancestor reached from its left side, or null after the last node. It takes tree nodes only,
// since chained entries have no tree links.
DrawListEntry* successor(const DrawCommandList* l, DrawListEntry* n) {
  DrawListEntry* right = resolve(l, n->right);
  if (right) return leftmost(l, right);
  DrawListEntry* p = resolve(l, n->parent);
  while (p && resolve(l, p->right) == n) {
    n = p;
    p = resolve(l, p->parent);
  }
  return p;
}

// ---- the sort ------------------------------------------------------------------------------
// The keys are packed into two words (sort class and control; blend and state) and sorted by
// a stable radix sort over the bytes in which the bank's keys differ. Each run of equal keys
// becomes one node of a size-balanced tree built in one pass (every level full but the
// last, which is red when it is not full: a red-black tree); the rest of the run chains
// behind its first entry, the latest first, back to the second.

enum : uint8_t { CHAINED = 0, BLACK = 1, RED = 2 };
// All ones, so link_buckets can mark its buckets empty with a memset of 0xFF.
const uint32_t kNone = UINT32_MAX;

}  // namespace

// Allocated once in draw_list_create, so that sorting allocates nothing. links and colour are
// indexed by entry, order and starts by sorted position, heads by run.
struct DrawSortScratch {
  struct Item {
    uint64_t word[2];  // the low word (blend, state) is the less significant
    uint32_t index;
    // Carries the pass tag while draw_list_sort builds the keys, so adding the class needs no
    // second read of the entries.
    uint32_t pad;
  };
  struct Links {
    uint32_t left, right, parent, next;
  };
  Item items[2][DRAW_LIST_BANK_ENTRIES];
  // Apart by other than a multiple of 4 KiB: a pass reads one while it writes the other.
  uint64_t packed[DRAW_LIST_BANK_ENTRIES];
  uint64_t packed_gap[9];
  uint64_t packed_out[DRAW_LIST_BANK_ENTRIES];
  uint32_t order[DRAW_LIST_BANK_ENTRIES];  // entry indices in key order
  uint8_t starts[DRAW_LIST_BANK_ENTRIES];  // 1 where the key differs from the one before
  uint32_t heads[DRAW_LIST_BANK_ENTRIES];
  Links links[DRAW_LIST_BANK_ENTRIES];
  uint8_t colour[DRAW_LIST_BANK_ENTRIES];
  // 2048 buckets make one digit of 11 bits, the widest in use. link_buckets borrows both arrays
  // for the first and last entry of each bucket.
  uint32_t counts[2048];
  uint32_t counts_high[2048];  // the second pass's of a packed key
};

namespace {

typedef DrawSortScratch::Item SortItem;

// Places of the buckets from their counts.
void bucket_starts(uint32_t* counts, uint32_t buckets) {
  // An exclusive running sum: counts 3, 0, 2 become 0, 3, 3, the place of each bucket's first
  // value.
  uint32_t sum = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    const uint32_t c = counts[b];
    counts[b] = sum;
    sum += c;
  }
}

// Stable counting pass of n values by the digit (value >> shift) & mask.
template <typename T, typename Digit>
void counting_pass(uint32_t* counts, uint32_t buckets, const T* src, T* dst, uint32_t n, Digit digit) {
  memset(counts, 0, buckets * sizeof *counts);
  for (uint32_t i = 0; i < n; ++i) ++counts[digit(src[i])];
  bucket_starts(counts, buckets);
  // Reading src upward and advancing the bucket's place after each write keeps equal digits in
  // input order. Each pass relies on this to preserve what the passes before it did.
  for (uint32_t i = 0; i < n; ++i) dst[counts[digit(src[i])]++] = src[i];
}

// The general form: items[0][0..n) by word[1], then word[0], a byte at a time, skipping
// bytes of one value; fills order and starts.
void sort_items(DrawSortScratch* s, uint32_t n, const uint64_t varies[2]) {
  uint32_t from = 0;
  // Digits 0 to 7 are the bytes of word[0] and 8 to 15 those of word[1], so the most significant
  // byte is sorted last. from flips only for passes that ran and ends on the buffer with the
  // result.
  for (uint32_t digit = 0; digit < 16; ++digit) {
    const uint32_t w = digit >> 3, shift = (digit & 7) * 8;
    if (((varies[w] >> shift) & 0xFF) == 0) continue;
    counting_pass(s->counts, 256, s->items[from], s->items[from ^ 1], n,
                  [w, shift](const SortItem& it) { return (uint32_t)(it.word[w] >> shift) & 0xFFu; });
    from ^= 1;
  }
  const SortItem* sorted = s->items[from];
  for (uint32_t p = 0; p < n; ++p) {
    s->order[p] = sorted[p].index;
    s->starts[p] = p == 0 || sorted[p].word[0] != sorted[p - 1].word[0] || sorted[p].word[1] != sorted[p - 1].word[1];
  }
}

// Most frames vary in few bits of the key: the runs of bits that vary, packed above the
// entry index into one word, sort in one or two passes of at most 11 bits.
const uint32_t kIndexBits = 14;
static_assert(DRAW_LIST_BANK_ENTRIES <= 1u << kIndexBits, "an index fits below the packed key");
// 14 bits for the index leave 50 for the packed key.
const uint32_t kPackedBits = 64 - kIndexBits;

// One stretch of adjacent varying bits; the mask applies after the word is shifted down.
struct KeyRun {
  uint32_t word, shift, bits;
  uint64_t mask;
};

// The runs of set bits of the two words, least significant first; 0 when they do not fit
// in kPackedBits or in max runs.
uint32_t key_runs(const uint64_t varies[2], KeyRun* runs, uint32_t max, uint32_t* out_bits) {
  // Zero is also the answer when nothing varies, as with an empty bank or a single entry.
  // draw_list_sort then takes the general path, which skips every byte. Going from word 0 upward
  // keeps the packed bits in their order of significance.
  uint32_t count = 0, bits = 0;
  for (uint32_t w = 0; w < 2; ++w) {
    uint64_t v = varies[w];
    while (v) {
      // For v = 0x6C the lowest set bit is 2 and x is 0x1B, whose lowest clear bit is 2: a run of
      // two bits at shift 2. Clearing it leaves 0x60, a second run of two bits at shift 5.
      const uint32_t shift = (uint32_t)__builtin_ctzll(v);
      const uint64_t x = v >> shift;
      // An all-ones x has no clear bit to find, and __builtin_ctzll is undefined for 0. The mask
      // below avoids a shift by 64 in the same case.
      const uint32_t len = ~x == 0 ? 64 - shift : (uint32_t)__builtin_ctzll(~x);
      const uint64_t mask = len == 64 ? ~0ull : (1ull << len) - 1;
      if (count == max || bits + len > kPackedBits) return 0;
      runs[count++] = KeyRun{w, shift, len, mask};
      bits += len;
      v &= ~(mask << shift);
    }
  }
  *out_bits = bits;
  return count;
}

// The bits of the key that vary, side by side from bit 0.
uint64_t packed_key(const SortItem& it, const KeyRun* runs, uint32_t count) {
  // Leaving out bits that are equal in all keys changes no comparison. With runs of two bits at
  // shifts 2 and 5, the word 0x48 gives 2 from each, packed as 2 | 2 << 2 = 10.
  uint64_t k = 0;
  uint32_t at = 0;
  for (uint32_t r = 0; r < count; ++r) {
    k |= ((it.word[runs[r].word] >> runs[r].shift) & runs[r].mask) << at;
    at += runs[r].bits;
  }
  return k;
}

// A key of at most 11 bits is one digit: each bucket is a run, its entries in input order, so
// the runs are linked in one read with no sorting pass. Returns the number of runs.
uint32_t link_buckets(DrawSortScratch* s, uint32_t n, const KeyRun* runs, uint32_t count, uint32_t bits) {
  const uint32_t buckets = 1u << bits;
  uint32_t* first = s->counts;
  uint32_t* last = s->counts_high;
  // last needs no clearing, as it is read only where first has been set.
  memset(first, 0xFF, buckets * sizeof *first);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t k = packed_key(s->items[0][i], runs, count);
    const uint32_t b = (uint32_t)k;
    if (first[b] == kNone) {
      first[b] = i;
      s->links[i] = DrawSortScratch::Links{kNone, kNone, kNone, kNone};
    } else {
      // For entries 3, 7 and 9 in one bucket, 7 gets no next and 9 points to 7. The closing loop
      // then points 3 to 9, so the run reads 3, 9, 7.
      s->links[i] = DrawSortScratch::Links{kNone, kNone, kNone, last[b] == first[b] ? kNone : last[b]};
      s->colour[i] = CHAINED;
    }
    last[b] = i;
  }
  uint32_t nodes = 0;
  // Buckets are visited in key order, so heads comes out sorted, as build_tree needs. The heads
  // get their colour there.
  for (uint32_t b = 0; b < buckets; ++b) {
    if (first[b] == kNone) continue;
    s->heads[nodes++] = first[b];
    s->links[first[b]].next = last[b] != first[b] ? last[b] : kNone;
  }
  return nodes;
}

// Packs the keys, sorts them (counting the first two digits in the same read) and walks the
// sorted keys once into links and run heads; returns the number of runs.
uint32_t sort_packed(DrawSortScratch* s, uint32_t n, const KeyRun* runs, uint32_t count, uint32_t bits) {
  if (bits <= 11) return link_buckets(s, n, runs, count, bits);
  uint64_t* keys = s->packed;
  // The fewest passes of at most 11 bits, with the bits then shared evenly: 25 bits take 3 passes
  // of 9 bits, each with 512 buckets.
  const uint32_t passes = (bits + 10) / 11;
  const uint32_t width = (bits + passes - 1) / passes;
  const uint32_t buckets = 1u << width;
  const uint32_t mask = buckets - 1;
  uint32_t* low = s->counts;
  uint32_t* high = s->counts_high;
  memset(low, 0, buckets * sizeof *low);
  memset(high, 0, buckets * sizeof *high);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t k = packed_key(s->items[0][i], runs, count);
    // The index rides in the low bits and is not sorted on; stability alone keeps equal keys in
    // input order.
    keys[i] = k << kIndexBits | i;
    ++low[k & mask];
    // Counts do not depend on order, so those of the second digit still hold after the first pass
    // has moved the keys.
    ++high[(k >> width) & mask];
  }
  uint64_t* buffers[2] = {keys, s->packed_out};
  uint32_t from = 0;
  for (uint32_t p = 0; p < passes; ++p) {
    const uint32_t shift = kIndexBits + p * width;
    const uint64_t* src = buffers[from];
    uint64_t* dst = buffers[from ^ 1];
    uint32_t* at = p == 0 ? low : p == 1 ? high : s->counts;
    if (p > 1) {
      memset(at, 0, buckets * sizeof *at);
      for (uint32_t i = 0; i < n; ++i) ++at[(src[i] >> shift) & mask];
    }
    bucket_starts(at, buckets);
    for (uint32_t i = 0; i < n; ++i) dst[at[(src[i] >> shift) & mask]++] = src[i];
    from ^= 1;
  }
  const uint64_t* sorted = buffers[from];
  // The runs: the first entry of each heads it and chains to the last, each other to the one
  // before it, the second to none.
  const uint64_t index_mask = (1u << kIndexBits) - 1;
  uint32_t nodes = 0, head = kNone, before = kNone, length = 0;
  // A key shifted down has at most 50 bits, so this value matches none and the first entry opens a
  // run.
  uint64_t run_key = UINT64_MAX;
  for (uint32_t p = 0; p < n; ++p) {
    const uint32_t e = (uint32_t)(sorted[p] & index_mask);
    const uint64_t key = sorted[p] >> kIndexBits;
    if (key != run_key) {
      if (head != kNone) s->links[head].next = length > 1 ? before : kNone;
      head = e;
      run_key = key;
      length = 1;
      s->heads[nodes++] = e;
      s->links[e] = DrawSortScratch::Links{kNone, kNone, kNone, kNone};
    } else {
      // The second entry ends the chain. Pointing it back to the head would make a loop, since the
      // head reaches the others through the last entry.
      s->links[e] = DrawSortScratch::Links{kNone, kNone, kNone, length == 1 ? kNone : before};
      s->colour[e] = CHAINED;
      ++length;
    }
    before = e;
  }
  // A run is closed when the next one begins, which leaves the final run to be closed here.
  if (head != kNone) s->links[head].next = length > 1 ? before : kNone;
  return nodes;
}

// Links and colours by entry index from order and starts; returns the number of runs.
uint32_t link_runs(DrawSortScratch* s, uint32_t n) {
  uint32_t nodes = 0;
  for (uint32_t p = 0; p < n;) {
    uint32_t end = p + 1;
    while (end < n && !s->starts[end]) ++end;
    const uint32_t head = s->order[p];
    s->heads[nodes++] = head;
    // The same chain shape as on the packed path: the head points to the run's last entry, or to
    // nothing when it stands alone.
    s->links[head] = DrawSortScratch::Links{kNone, kNone, kNone, end - p > 1 ? s->order[end - 1] : kNone};
    for (uint32_t q = p + 1; q < end; ++q) {
      const uint32_t e = s->order[q];
      s->links[e] = DrawSortScratch::Links{kNone, kNone, kNone, q == p + 1 ? kNone : s->order[q - 1]};
      s->colour[e] = CHAINED;
    }
    p = end;
  }
  return nodes;
}

// The tree of the run heads; returns the root's index or kNone.
uint32_t build_tree(DrawSortScratch* s, uint32_t nodes) {
  if (!nodes) return kNone;
  uint32_t height = 0;  // depth of the deepest level, the root at 0
  while ((2u << height) <= nodes) ++height;
  // Five nodes have height 2 and would need 7 to be full, so the nodes at depth 2 become red.
  // Three nodes fill height 1 and are all black.
  const bool full = nodes == (2u << height) - 1;
  struct Range {
    uint32_t lo, hi, parent, depth, right;
  };
  Range stack[64];
  uint32_t top = 0;
  stack[top++] = Range{0, nodes, kNone, 0, 0};
  while (top) {
    const Range r = stack[--top];
    const uint32_t mid = r.lo + (r.hi - r.lo) / 2;
    const uint32_t node = s->heads[mid];
    s->links[node].parent = r.parent;
    // A range is pushed only after its parent node was placed, so the parent's child link can be
    // filled in from here.
    if (r.parent != kNone) (r.right ? s->links[r.parent].right : s->links[r.parent].left) = node;
    s->colour[node] = !full && r.depth == height ? RED : BLACK;
    if (mid + 1 < r.hi) stack[top++] = Range{mid + 1, r.hi, node, r.depth + 1, 1};
    if (r.lo < mid) stack[top++] = Range{r.lo, mid, node, r.depth + 1, 0};
  }
  // The middle of the first range, which runs from 0 to nodes.
  return s->heads[nodes / 2];
}

DrawListEntry* link_at(DrawListEntry* entries, uint32_t index) { return index == kNone ? nullptr : &entries[index]; }

// ---- execution ---------------------------------------------------------------------------

struct Taken {
  // Counts taken for one run of an entry, apart from the entry's own, so the records outlive a
  // handler that lets go of the entry's references.
  TextureRefBlock* textures;
  ReleaseRecord* release;
  PatchRef* patch;
  LitRef* lit;
};

void drop_taken(DrawCommandList* l, Taken* t) {
  drop_textures(l, t->textures);
  drop_release(l, t->release);
  drop_pinned(l, t->patch);
  drop_pinned(l, t->lit);
  *t = Taken{};
}

// A finished reference has given back its slots and pins, so it cannot be drawn again even though
// its record is still counted.
bool take_live(PinnedRef* p) { return p->live && count_up(&p->count); }

// The entry's state went in with what t holds taken: runs its handler and gives t back.
// Applying the state may bind a texture whose owner attaches a release record; nothing
// else of the entry may change under it.
int run_applied(DrawCommandList* l, DrawContext* d, DrawListEntry* e, DrawCommand* command, Taken* t) {
  // Takes only a release record that appeared while the state was applied; one the entry had
  // before was counted by run_entry.
  if (!t->release && e->release) {
    if (!count_up(&e->release->count)) return drop_taken(l, t), 0;
    t->release = e->release;
  }
  // The run is refused unless the entry still names exactly what was counted. handler points to a
  // function pointer, so both levels are tested.
  if (e->command != command || e->textures != t->textures || e->release != t->release || e->patch != t->patch ||
      e->lit != t->lit || !command || !command->handler || !*command->handler) {
    drop_taken(l, t);
    return 0;
  }
  // Kept in a local so that the release matches the retain even if e->model changes during the
  // handler.
  DrawModelHandle* model = e->model;
  if (model && !model_retain(model)) {
    drop_taken(l, t);
    return 0;
  }
  (*command->handler)(command, d);
  model_release(model);
  if (t->lit) lit_parts_drop_textures(t->lit);
  // After a successful draw, slots and pins go at once instead of waiting for the last count,
  // which a hold may keep. On a failed context these references stay live until that count is
  // dropped.
  if (!draw_context_failed(d)) {
    if (t->lit) pinned_finish(l, t->lit);
    if (t->patch) pinned_finish(l, t->patch);
    if (t->textures) texture_block_finish(t->textures);
  }
  drop_taken(l, t);
  return 1;
}

// An entry holding no references: nothing to take or give back around its handler.
int run_plain(DrawCommandList* l, DrawContext* d, DrawListEntry* e) {
  DrawCommand* command = e->command;
  if (!draw_context_state_applied(d, &e->state) && !draw_context_apply_state(d, &e->state, nullptr)) return 0;
  // t starts empty, so run_applied accepts a new release record but refuses new textures, patch or
  // lit references.
  if (e->release || e->textures || e->patch || e->lit) {
    Taken t = {};  // applying the state attached a record
    return run_applied(l, d, e, command, &t);
  }
  if (e->command != command || !command || !command->handler || !*command->handler) return 0;
  DrawModelHandle* model = e->model;
  if (model && !model_retain(model)) return 0;
  (*command->handler)(command, d);
  model_release(model);
  return 1;
}

// 1 ran, 0 refused (the sticky error is latched).
int run_entry(DrawCommandList* l, DrawContext* d, DrawListEntry* e) {
  // Each reference is counted before the state is applied, and each way out gives back what was
  // counted. A finished record or a full counter refuses the entry, which draw_list_execute turns
  // into a context failure.
  if (!e->textures && !e->release && !e->patch && !e->lit) return run_plain(l, d, e);
  Taken t = {};
  if (e->textures) {
    if (!e->textures->live || !count_up(&e->textures->count)) return 0;
    t.textures = e->textures;
  }
  if (e->release) {
    if (!count_up(&e->release->count)) return drop_taken(l, &t), 0;
    t.release = e->release;
  }
  if (e->patch) {
    if (!take_live(e->patch)) return drop_taken(l, &t), 0;
    t.patch = e->patch;
  }
  if (e->lit) {
    if (!take_live(e->lit)) return drop_taken(l, &t), 0;
    t.lit = e->lit;
  }
  // Covers the four state textures; the extra fifth slot of a command's block is not passed on.
  TextureSlot* held[4] = {};
  const bool commands = t.textures && t.textures->command;
  if (commands) memcpy(held, t.textures->slots, sizeof held);
  // Read before the state goes in, so that run_applied can see whether the entry's command changed
  // meanwhile.
  DrawCommand* command = e->command;
  if (!draw_context_apply_state(d, &e->state, commands ? held : nullptr)) {
    drop_taken(l, &t);
    return 0;
  }
  return run_applied(l, d, e, command, &t);
}

// The bank is the low bit of the frame index: frame 6 uses bank 0, frame 7 bank 1.
bool bank_index(const DrawContext* d, uint32_t* out) {
  if (!d) return false;
  *out = (uint32_t)d->frame_index & 1u;
  return true;
}

// A block can be gone from its bank and still be named by a hold, so both places are searched.
bool holds_outstanding(const DrawCommandList* l) {
  if (l->executing || l->tokens) return true;
  for (const DrawListBank& b : l->banks)
    if (b.block && b.block->holds) return true;
  for (const DrawListHold* h = l->holds; h; h = h->next)
    if (h->block && h->block->holds) return true;
  return false;
}

// Counts come from the list while a bank names the block, from each DrawListHold and from each
// token.
void drop_block(DrawBankBlock* b) {
  if (b && --b->count == 0) free(b);
}

// Releasing the banks first lets their holds be reaped; the entries' own references follow. It
// must not run during execution, when reaping does nothing.
void release_everything(DrawCommandList* l) {
  draw_list_release_bank(l, 0);
  draw_list_release_bank(l, 1);
  for (uint32_t i = 0; i < DRAW_LIST_ENTRIES; ++i) drop_entry_refs(l, &l->entries[i]);
}

// Frees only records lying on the free list, so references must have been dropped before.
template <typename T>
void free_pool(T** list) {
  while (*list) {
    T* next = (*list)->next_free;
    free(*list);
    *list = next;
  }
}

bool sticky(DrawContext* d) {
  if (!draw_context_failed(d)) return false;
  return true;
}

void fail(DrawContext* d) { draw_context_fail(d); }

// A missing command or handler returns null and leaves the context alone; any later failure also
// fails the context.
DrawListEntry* add_common(DrawContext* d, DrawCommandList* l, DrawCommand* command, const RenderStateRecord* state,
                          bool with_extra, int32_t extra, TextureSlot** out_slot) {
  if (out_slot) *out_slot = nullptr;
  if (!command || !command->handler) return nullptr;
  DrawListEntry* e = draw_list_entry_alloc(d, l, state);
  if (!e) {
    fail(d);
    return nullptr;
  }
  e->command = command;
  bool any = with_extra;
  for (int16_t s : e->state.textures) any = any || s >= 0;
  if (!any) return e;
  TextureSlot* target = with_extra ? texture_slot_at(&d->textures, extra) : nullptr;
  if (e->textures || e->texture_generation == kFull || (with_extra && !target)) {
    fail(d);
    return nullptr;
  }
  TextureRefBlock* t = take_record(l, &l->free_textures);
  if (!t) {
    fail(d);
    return nullptr;
  }
  t->count = 1;
  t->live = 1;
  t->command = 1;
  bool ok = true;
  // Stops at the first failure. Slots not reached are still null, and drop_textures gives back the
  // whole block.
  for (uint32_t k = 0; k < 4 && ok; ++k) ok = texture_slot_ref_command(d, e->state.textures[k], &t->slots[k]);
  if (ok && with_extra) ok = texture_slot_ref_command(d, extra, &t->slots[4]);
  if (!ok) {
    drop_textures(l, t);
    fail(d);
    return nullptr;
  }
  e->textures = t;
  // Moving the generation away from the captured one marks these references as not yet taken by a
  // hold, which draw_list_entry_alloc checks before reuse.
  ++e->texture_generation;
  draw_list_note_refs(l, e);
  if (out_slot) *out_slot = t->slots[4];
  return e;
}

}  // namespace

// ---- life ----------------------------------------------------------------------------------

int draw_list_create(DrawCommandList* l, DrawListEntry** first_cell) {
  // l->entries is read first, so the caller must pass a zeroed structure. first_cell is kept and
  // written again by sort, reset and destroy, so it must live as long as the list.
  if (!l || l->entries) return 0;
  DrawListEntry* e = (DrawListEntry*)platform_aligned_alloc(64, DRAW_LIST_ENTRIES * sizeof(DrawListEntry));
  DrawSortScratch* sort = (DrawSortScratch*)malloc(sizeof(DrawSortScratch));
  if (!e || !sort) {
    platform_aligned_free(e);
    free(sort);
    return 0;
  }
  memset(e, 0, DRAW_LIST_ENTRIES * sizeof(DrawListEntry));
  memset(l, 0, sizeof *l);
  l->sort = sort;
  for (uint32_t i = 0; i < DRAW_LIST_ENTRIES; ++i) {
    const uint32_t bank = i >= DRAW_LIST_BANK_ENTRIES;
    e[i].version = (uint8_t)bank;
    e[i].bank = (uint8_t)bank;
    e[i].twin = &e[bank ? i - DRAW_LIST_BANK_ENTRIES : i + DRAW_LIST_BANK_ENTRIES];
    for (int16_t& s : e[i].state.textures) s = -1;
  }
  l->entries = e;
  l->banks[0].entries = e;
  l->banks[1].entries = e + DRAW_LIST_BANK_ENTRIES;
  l->first_cell = first_cell;
  if (first_cell) *first_cell = nullptr;
  return 1;
}

// Empties both banks but keeps the entries, the scratch memory and the pools.
int draw_list_reset(DrawCommandList* l) {
  if (!l || holds_outstanding(l)) return 0;
  if (!l->entries) return 1;
  release_everything(l);
  for (DrawListBank& b : l->banks) {
    b.root = nullptr;
    b.count = 0;
  }
  l->cursor = nullptr;
  l->current_root = nullptr;
  if (l->first_cell) *l->first_cell = nullptr;
  return 1;
}

// Also accepts a zeroed list that was never created. References go before the memory does, because
// hold items point at entries and dropped records return to the pools.
int draw_list_destroy(DrawCommandList* l) {
  if (!l || holds_outstanding(l)) return 0;
  if (l->entries) release_everything(l);
  platform_aligned_free(l->entries);
  free(l->sort);
  free_pool(&l->free_textures);
  free_pool(&l->free_releases);
  free_pool(&l->free_pins);
  free_pool(&l->free_parts);
  if (l->first_cell) *l->first_cell = nullptr;
  memset(l, 0, sizeof *l);
  return 1;
}

// Retires the bank's block and gives up the list's count on it; outstanding tokens keep the block
// itself alive. Entries, root and count stay, and a later hold makes a new block.
void draw_list_release_bank(DrawCommandList* l, uint32_t bank) {
  if (!l || bank > 1) return;
  DrawBankBlock* block = l->banks[bank].block;
  if (block) block->released = 1;
  for (DrawListHold* h = l->holds; h; h = h->next)
    if (h->bank == bank && (!h->block || h->block == block || h->block->released)) h->releasable = 1;
  l->banks[bank].block = nullptr;
  drop_block(block);
  draw_list_holds_reap(l);
}

void draw_list_select_bank(DrawCommandList* l, uint32_t bank) {
  if (!l || bank > 1) return;
  // Set before the root is looked up, because resolve chooses between an entry and its twin by it.
  l->version = bank;
  l->current_root = resolve(l, l->banks[bank].root);
}

void draw_list_refresh_root(DrawCommandList* l, uint32_t bank) {
  if (l && bank <= 1) l->current_root = resolve(l, l->banks[bank].root);
}

// ---- recording -----------------------------------------------------------------------------

DrawListEntry* draw_list_entry_alloc(DrawContext* d, DrawCommandList* l, const RenderStateRecord* state) {
  uint32_t bank = 0;
  if (!l || !state || !bank_index(d, &bank)) return nullptr;
  DrawListBank& b = l->banks[bank];
  if (!b.entries || b.count >= DRAW_LIST_BANK_ENTRIES) return nullptr;
  DrawListEntry* e = &b.entries[b.count];
  if (sticky(d)) return nullptr;
  const int32_t view = draw_view_snapshot_index(d);
  // The place counts as used from here on, even when a check below refuses the entry.
  ++b.count;
  e->state = *state;
  // The view comes from the context, not from the caller's state: a negative snapshot index
  // becomes 0, others are cut to five bits.
  e->state.control = (e->state.control & ~RENDER_CONTROL_VIEW_MASK) | ((uint32_t)(view < 0 ? 0 : view) & 31u);
  // References left from the entry's previous use go only where a hold took them over, or
  // where the record was finished.
  const bool model_ok = (!e->model && !e->release) || e->model_captured == e->model_generation;
  // Patch, lit and texture records can be finished early and then hold nothing, so live 0 also
  // allows reuse. A release record has no such state and must have been captured.
  const bool patch_ok = !e->patch || !e->patch->live || e->patch_captured == e->patch_generation;
  const bool lit_ok = !e->lit || !e->lit->live || e->lit_captured == e->lit_generation;
  const bool tex_ok = !e->textures || !e->textures->live || e->texture_captured == e->texture_generation;
  if (!model_ok || !patch_ok || !lit_ok || !tex_ok) {
    fail(d);
    return nullptr;
  }
  // A captured record lives on through its hold's count; a finished one with no other count
  // returns to the pool.
  drop_entry_refs(l, e);
  e->command = nullptr;
  e->pass_tag = d->pass_tag;
  e->sort_class = 0;
  e->bank = (uint8_t)bank;
  e->context = d;
  e->left = e->right = e->parent = e->next = nullptr;
  return e;
}

DrawListEntry* draw_list_add(DrawContext* d, DrawCommandList* l, DrawCommand* command, const RenderStateRecord* s) {
  return add_common(d, l, command, s, false, 0, nullptr);
}

DrawListEntry* draw_list_add_ex(DrawContext* d, DrawCommandList* l, DrawCommand* command, const RenderStateRecord* s,
                                int32_t extra, TextureSlot** out_slot) {
  return add_common(d, l, command, s, extra >= 0, extra, out_slot);
}

// Asks for the extra texture whatever its selector, so one without a slot fails the context, while
// draw_list_add_ex takes a negative selector to mean none.
DrawListEntry* draw_list_add_target(DrawContext* d, DrawCommandList* l, DrawCommand* command,
                                    const RenderStateRecord* s, int32_t extra, TextureSlot** out_slot) {
  return add_common(d, l, command, s, true, extra, out_slot);
}

// With no state texture this only sets the command and needs no list. On failure it returns 0 with
// the entry unchanged and does not itself fail the context.
int draw_entry_attach_textures(DrawListEntry* e, DrawCommand* command) {
  if (!e || !e->context || e->textures || e->texture_generation == kFull) return 0;
  DrawContext* d = e->context;
  DrawCommandList* l = d->renderer ? (DrawCommandList*)d->renderer->draw_list : nullptr;
  bool any = false;
  for (int16_t s : e->state.textures) any = any || s >= 0;
  if (any) {
    if (!l) return 0;
    TextureRefBlock* t = take_record(l, &l->free_textures);
    if (!t) return 0;
    t->count = 1;
    t->live = 1;
    for (uint32_t k = 0; k < 4; ++k) {
      if (!texture_slot_ref(d, e->state.textures[k], &t->slots[k])) {
        drop_textures(l, t);
        return 0;
      }
    }
    e->textures = t;
    ++e->texture_generation;
    draw_list_note_refs(l, e);
  }
  e->command = command;
  return 1;
}

int draw_entry_attach_textures_release(DrawListEntry* e, DrawCommand* command, DrawReleaseFn release) {
  if (!e || !e->context || has_refs(e) || e->model_generation == kFull) return 0;
  DrawCommandList* l = e->context->renderer ? (DrawCommandList*)e->context->renderer->draw_list : nullptr;
  if (!l) return 0;
  ReleaseRecord* r = take_record(l, &l->free_releases);
  if (!r) return 0;
  *r = ReleaseRecord{command, release, 1, nullptr};
  if (!draw_entry_attach_textures(e, command)) {
    // Given back directly, not through drop_release, so a failed attach does not run the caller's
    // callback.
    give_record(&l->free_releases, r);
    return 0;
  }
  e->release = r;
  ++e->model_generation;
  draw_list_note_refs(l, e);
  return 1;
}

// The model and its release record share model_generation, so they are attached and captured as a
// pair. The record is taken first, which leaves only that to undo if the model cannot be retained.
int draw_entry_attach_model(DrawListEntry* e, DrawCommand* command, DrawModelHandle* model, DrawReleaseFn release) {
  if (!e || !e->context || !model || e->model || e->release || e->model_generation == kFull) return 0;
  DrawCommandList* l = e->context->renderer ? (DrawCommandList*)e->context->renderer->draw_list : nullptr;
  if (!l) return 0;
  ReleaseRecord* r = take_record(l, &l->free_releases);
  if (!r) return 0;
  if (!model_retain(model)) {
    give_record(&l->free_releases, r);
    return 0;
  }
  *r = ReleaseRecord{command, release, 1, nullptr};
  e->model = model;
  e->release = r;
  e->command = command;
  ++e->model_generation;
  draw_list_note_refs(l, e);
  return 1;
}

namespace {

// Pins object and references its part's two textures as a new part of the lit reference p.
bool lit_add_part(DrawCommandList* l, DrawContext* d, PinnedRef* p, void* object) {
  DrawLitPart* q = take_record(l, &l->free_parts);
  if (!q) return false;
  q->object = object;
  int16_t selectors[2] = {-1, -1};
  if (p->ops->part_textures) p->ops->part_textures(p->owner, object, selectors);
  bool ok = true;
  for (uint32_t k = 0; k < 2 && ok; ++k) ok = texture_slot_ref(d, selectors[k], &q->slots[k]);
  // The pin comes last, so a failure leaves only texture references to undo.
  if (!ok || !p->ops->pin(p->owner, object)) {
    for (TextureSlot*& s : q->slots) texture_slot_unref(&s);
    give_record(&l->free_parts, q);
    return false;
  }
  // Earlier parts keep their pins until the whole reference is finished; current names the newest
  // object.
  q->next = p->parts;
  p->parts = q;
  p->current = object;
  return true;
}

PinnedRef* pin_ref(DrawListEntry* e, void* owner, void* object, const DrawPinOps* ops, bool lit) {
  DrawContext* d = e->context;
  DrawCommandList* l = d && d->renderer ? (DrawCommandList*)d->renderer->draw_list : nullptr;
  if (!l || !ops || !ops->pin || !ops->unpin) return nullptr;
  PinnedRef* p = take_record(l, &l->free_pins);
  if (!p) return nullptr;
  p->owner = owner;
  p->object = object;
  p->ops = ops;
  p->count = 1;
  p->lit = lit;
  for (uint32_t k = 0; k < 4; ++k) {
    if (!texture_slot_ref(d, e->state.textures[k], &p->slots[k])) {
      for (TextureSlot*& s : p->slots) texture_slot_unref(&s);
      give_record(&l->free_pins, p);
      return nullptr;
    }
  }
  // A lit reference is pinned through its first part, a patch directly. live is still 0 here, so
  // the slots are undone by hand; drop_pinned would skip them.
  if (lit ? !lit_add_part(l, d, p, object) : !ops->pin(owner, object)) {
    for (TextureSlot*& s : p->slots) texture_slot_unref(&s);
    give_record(&l->free_pins, p);
    return nullptr;
  }
  p->live = 1;
  return p;
}

}  // namespace

int draw_entry_attach_patch(DrawListEntry* e, DrawCommand* command, void* patch_set, void* patch,
                            const DrawPinOps* ops) {
  if (!e || e->patch || e->patch_generation == kFull) return 0;
  PatchRef* p = pin_ref(e, patch_set, patch, ops, false);
  if (!p) return 0;
  e->patch = p;
  e->command = command;
  ++e->patch_generation;
  draw_list_note_refs(list_of(e), e);
  return 1;
}

// The generation handed out identifies this attachment for draw_entry_lit_retarget. It is 0 on
// failure and at least 1 otherwise.
int draw_entry_attach_lit(DrawListEntry* e, void* owner, void* object, const DrawPinOps* ops,
                          uint64_t* out_generation) {
  if (out_generation) *out_generation = 0;
  if (!e || e->lit || e->lit_generation == kFull) return 0;
  LitRef* p = pin_ref(e, owner, object, ops, true);
  if (!p) return 0;
  e->lit = p;
  ++e->lit_generation;
  draw_list_note_refs(list_of(e), e);
  if (out_generation) *out_generation = e->lit_generation;
  return 1;
}

int draw_entry_lit_retarget(DrawListEntry* e, void* object, void* expected, uint64_t expected_generation) {
  if (!e || !e->lit || !e->lit->lit || !e->lit->live) return 0;
  // The caller must name both the object pinned last and the attachment it belongs to, so a
  // request based on an older state is refused. The generation does not move, which lets retargets
  // follow one another.
  if (e->lit->current != expected || e->lit_generation != expected_generation) return 0;
  DrawCommandList* l = list_of(e);
  return l && lit_add_part(l, e->context, e->lit, object) ? 1 : 0;
}

// Raises the bank's extent so that a hold scans far enough: entry 6 of bank 1 makes it at least 7.
// An entry outside the list's array sets the global flag instead.
void draw_list_note_refs(DrawCommandList* l, const DrawListEntry* e) {
  if (!e) return;
  if (!l || !l->entries || e < l->entries || e >= l->entries + DRAW_LIST_ENTRIES) {
    g_foreign_refs = true;
    return;
  }
  const uint32_t index = (uint32_t)(e - l->entries);
  DrawListBank& b = l->banks[index >= DRAW_LIST_BANK_ENTRIES];
  const uint32_t end = index % DRAW_LIST_BANK_ENTRIES + 1;
  if (b.ref_extent < end) b.ref_extent = end;
}

void draw_entry_set_view(DrawListEntry* e, uint32_t view) {
  if (e) e->state.control = (e->state.control & ~RENDER_CONTROL_VIEW_MASK) | (view & RENDER_CONTROL_VIEW_MASK);
}

const RenderStateRecord* draw_entry_state(const DrawListEntry* e) { return e ? &e->state : nullptr; }

// ---- sort and execution --------------------------------------------------------------------

uint32_t draw_entry_sort_class(const DrawListEntry* e, int grouped) {
  // Without grouping the class is 0 for all entries and the state alone decides. With it, high
  // controls share class 3 and the others use their pass tag.
  if (!e || !grouped) return 0;
  return e->state.control >= DRAW_LIST_HIGH_CONTROL ? 3 : e->pass_tag;
}

// Must agree with the order of the sort's two words. It reads the sort_class that draw_list_sort
// stored.
int draw_entry_compare(const DrawListEntry* a, const DrawListEntry* b) {
  const uint32_t ka[4] = {a->sort_class, a->state.control, a->state.blend, a->state.state};
  const uint32_t kb[4] = {b->sort_class, b->state.control, b->state.blend, b->state.state};
  for (uint32_t i = 0; i < 4; ++i)
    if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
  return 0;
}

void draw_list_sort(DrawContext* d, DrawCommandList* l) {
  uint32_t bank = 0;
  if (!l || !bank_index(d, &bank) || sticky(d)) return;
  DrawListBank& b = l->banks[bank];
  if (!b.entries || !l->sort || b.count > DRAW_LIST_BANK_ENTRIES) {
    fail(d);
    return;
  }
  // Has to come before leftmost below, which resolves links by the selected version.
  draw_list_select_bank(l, bank);
  DrawSortScratch* s = l->sort;
  const uint32_t n = (uint32_t)b.count;
  // One read of the entries; the class joins the key only when pass grouping is on.
  int grouped = 0;
  SortItem* items = s->items[0];
  uint64_t varies[2] = {0, 0};
  const uint64_t low0 = n ? (uint64_t)b.entries[0].state.blend << 32 | b.entries[0].state.state : 0;
  const uint32_t control0 = n ? b.entries[0].state.control : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const DrawListEntry* e = &b.entries[i];
    const uint64_t low = (uint64_t)e->state.blend << 32 | e->state.state;
    items[i].word[0] = low;
    items[i].word[1] = e->state.control;
    items[i].index = i;
    items[i].pad = e->pass_tag;
    grouped |= e->pass_tag == DRAW_PASS_VIEW_RECT;
    // Collects the bits in which some key differs from the first entry's, so a bit left 0 is the
    // same in all keys.
    varies[0] |= low ^ low0;
    varies[1] |= e->state.control ^ control0;
  }
  if (grouped) {
    varies[1] = 0;
    for (uint32_t i = 0; i < n; ++i) {
      SortItem& it = items[i];
      // word[1] still holds control alone here, so the test matches draw_entry_sort_class. The
      // class lands above control and becomes the most significant part of the key.
      it.word[1] |= (uint64_t)(it.word[1] >= DRAW_LIST_HIGH_CONTROL ? 3 : it.pad) << 32;
      varies[1] |= it.word[1] ^ items[0].word[1];
    }
  }
  KeyRun runs[16];
  uint32_t bits = 0;
  const uint32_t count = key_runs(varies, runs, 16, &bits);
  uint32_t nodes = 0;
  if (count) {
    nodes = sort_packed(s, n, runs, count, bits);
  } else {
    sort_items(s, n, varies);
    nodes = link_runs(s, n);
  }
  const uint32_t root = build_tree(s, nodes);
  for (uint32_t i = 0; i < n; ++i) {
    DrawListEntry* e = &b.entries[i];
    const DrawSortScratch::Links& k = s->links[i];
    e->left = link_at(b.entries, k.left);
    e->right = link_at(b.entries, k.right);
    e->parent = link_at(b.entries, k.parent);
    e->next = link_at(b.entries, k.next);
    e->tree_state = s->colour[i];
    e->sort_class = draw_entry_sort_class(e, grouped);
  }
  b.root = link_at(b.entries, root);
  if (l->first_cell) *l->first_cell = n ? &b.entries[0] : nullptr;
  l->current_root = b.root;
  // An empty bank leaves the cursor null, and draw_list_execute then does nothing.
  l->cursor = leftmost(l, b.root);
}

// Stops at the first cell whose layer reaches the limit, and a later call goes on from there. A
// limit of 8 stops at the first cell of layer 8 or above; with grouping, cells of a later class
// wait behind it whatever their layer.
void draw_list_execute(DrawCommandList* l, DrawContext* d, uint32_t limit) {
  uint32_t bank = 0;
  if (!l || !bank_index(d, &bank) || !l->banks[bank].entries) return;
  if (!l->cursor) return;
  if (l->executing == UINT32_MAX) {
    fail(d);
    return;
  }
  ++l->executing;
  l->version = bank;
  while (l->cursor && !d->sticky_error && layer_of(l->cursor) < limit) {
    bool ok = true;
    // Entries of a cell have equal keys, so the layer test on its head covers the chain.
    for (DrawListEntry* e = l->cursor; e && ok; e = resolve(l, e->next)) ok = run_entry(l, d, e);
    // The cursor stays on the cell that was refused.
    if (!ok) {
      fail(d);
      break;
    }
    l->cursor = successor(l, l->cursor);
  }
  --l->executing;
  // executing is a counter, so inside a nested call this does nothing and the outermost call does
  // the reaping.
  draw_list_holds_reap(l);
}

// ---- bank retirement -----------------------------------------------------------------------

int draw_list_hold_bank(DrawCommandList* l, uint32_t bank, DrawBankBlock** out) {
  // Takes a second count on the bank's references and hands out a token for them. An empty bank
  // without a block succeeds with a null token; 0 means a bad argument or no memory.
  if (out) *out = nullptr;
  if (!l || bank > 1 || !out || !l->entries) return 0;
  DrawListBank& b = l->banks[bank];
  if (!b.block && (b.root || b.count)) {
    b.block = (DrawBankBlock*)calloc(1, sizeof(DrawBankBlock));
    if (!b.block) return 0;
    b.block->count = 1;  // the list's
  }
  if (!b.block) return 1;
  // Only entries below the extent can hold references; the scan lowers it to the last that does.
  const uint32_t extent = g_foreign_refs ? DRAW_LIST_BANK_ENTRIES : b.ref_extent;
  uint64_t n = 0;
  uint32_t last = 0;
  for (uint32_t i = 0; i < extent; ++i) {
    const bool refs = has_refs(&b.entries[i]);
    n += b.entries[i].bank == bank && refs;
    if (refs) last = i + 1;
  }
  b.ref_extent = last;
  if (n) {
    // n is at least 1 here, so n - 1 cannot wrap; the structure itself provides the first item.
    DrawListHold* h = (DrawListHold*)malloc(sizeof(DrawListHold) + (n - 1) * sizeof(DrawHoldItem));
    if (!h) return 0;
    h->items = 0;
    h->bank = bank;
    h->releasable = 0;
    h->block = b.block;
    ++b.block->count;
    for (uint32_t i = 0; i < extent; ++i) {
      DrawListEntry* e = &b.entries[i];
      if (e->bank != bank || !has_refs(e)) continue;
      DrawHoldItem& it = h->item[h->items++];
      it = DrawHoldItem{e, nullptr, nullptr, e->model_generation, nullptr, e->patch_generation,
                        nullptr, e->lit_generation, nullptr, e->texture_generation};
      // A counter at its mark keeps the entry's own reference instead: the entry is not
      // captured for it and its reuse will say so.
      if (e->model && model_retain(e->model)) it.model = e->model;
      if (e->release && count_up(&e->release->count)) it.release = e->release;
      if (e->patch && count_up(&e->patch->count)) it.patch = e->patch;
      if (e->lit && count_up(&e->lit->count)) it.lit = e->lit;
      if (e->textures && count_up(&e->textures->count)) it.textures = e->textures;
      // Both must have been counted, because reuse tests one generation for the pair.
      if ((!e->model || it.model) && (!e->release || it.release)) e->model_captured = e->model_generation;
      if (it.patch) e->patch_captured = e->patch_generation;
      if (it.lit) e->lit_captured = e->lit_generation;
      if (it.textures) e->texture_captured = e->texture_generation;
    }
    h->next = l->holds;
    l->holds = h;
  }
  // The token's own count. A new block with references then stands at 3: the list's, the hold's
  // and the token's.
  ++b.block->count;
  ++b.block->holds;
  ++l->tokens;
  *out = b.block;
  return 1;
}

void draw_list_hold_release(DrawCommandList* l, DrawBankBlock* token) {
  if (!l || !token) return;
  token->released = 1;
  for (DrawListHold* h = l->holds; h; h = h->next)
    if (h->block == token) h->releasable = 1;
  // The token's count and that of every bank still naming the block go together.
  uint64_t drops = 1;
  for (DrawListBank& b : l->banks) {
    if (b.block != token) continue;
    b.block = nullptr;
    ++drops;
  }
  if (token->holds) --token->holds;
  if (l->tokens) --l->tokens;
  // A block at 3 loses the token's and the bank's counts here, and the hold's last one goes in
  // draw_list_holds_reap. The comparison keeps the subtraction from wrapping.
  token->count = token->count > drops ? token->count - drops : 0;
  if (token->count == 0) free(token);
  draw_list_holds_reap(l);
}

// Gives back the token without retiring the block, so its holds stay until the bank or another
// token is released.
void draw_list_hold_drop(DrawCommandList* l, DrawBankBlock* token) {
  if (!l || !token) return;
  if (token->holds) --token->holds;
  if (l->tokens) --l->tokens;
  drop_block(token);
}

void draw_list_holds_reap(DrawCommandList* l) {
  // A running handler may still use the records, so reaping waits; draw_list_execute calls again
  // when it ends.
  if (!l || l->executing) return;
  DrawListHold** at = &l->holds;
  while (*at) {
    DrawListHold* h = *at;
    if (!h->releasable) {
      at = &h->next;
      continue;
    }
    for (uint64_t i = 0; i < h->items; ++i) {
      DrawHoldItem& it = h->item[i];
      DrawListEntry* e = it.entry;
      // The entry's own reference goes too, but only if it is still the captured one. Records are
      // recycled, so an equal pointer may belong to a later attachment, and the generation tells
      // them apart.
      if (it.model && e->model == it.model && e->model_generation == it.model_generation) {
        model_release(e->model);
        e->model = nullptr;
      }
      if (it.release && e->release == it.release && e->model_generation == it.model_generation) {
        drop_release(l, e->release);
        e->release = nullptr;
      }
      if (it.patch && e->patch == it.patch && e->patch_generation == it.patch_generation) {
        drop_pinned(l, e->patch);
        e->patch = nullptr;
      }
      if (it.lit && e->lit == it.lit && e->lit_generation == it.lit_generation) {
        drop_pinned(l, e->lit);
        e->lit = nullptr;
      }
      if (it.textures && e->textures == it.textures && e->texture_generation == it.texture_generation) {
        drop_textures(l, e->textures);
        e->textures = nullptr;
      }
      // The hold's counts go after the entry's. They may be the last ones, so release and unpin
      // callbacks can run from here; members that were not captured are null and skipped.
      model_release(it.model);
      drop_release(l, it.release);
      drop_pinned(l, it.patch);
      drop_pinned(l, it.lit);
      drop_textures(l, it.textures);
    }
    *at = h->next;
    drop_block(h->block);
    free(h);
  }
}
