/*
 * Saves the resting state of a script instance as little-endian words at fixed positions and
 * restores it from them. The write and read functions come in pairs, and a reader must consume
 * exactly what its writer produced. Stream traffic goes through the table in g_ops, and the first
 * nonzero code stops the work and travels up through the returns. Table contents pass through two
 * small buffers, Out and In, which must be empty again before other code touches the stream. A
 * restore moves existing tasks between the instance's lists and creates none, so the instance must
 * already hold tasks with the saved ids.
 */
#include "script/vm/script_snapshot.h"

#include <stdlib.h>
#include <string.h>

#include "files/saves/save_neighbours.h"
#include "host/common/bytes.h"
#include "script/vm/script_chunk.h"

namespace {

int unbuilt_mode(void*, SnapshotStream*, uint32_t* mode) {
  if (mode) *mode = 0;
  return 129;
}
int unbuilt_write(void*, SnapshotStream*, const void*, uint64_t) { return 129; }
int unbuilt_read(void*, SnapshotStream*, void*, uint64_t) { return 129; }
int unbuilt_remaining(void*, SnapshotStream*, uint64_t* out) {
  if (out) *out = 0;
  return 129;
}
int unbuilt_index(void*, SnapshotStream*, ScriptFuncRef*, uint32_t*) { return 129; }
int unbuilt_get(void*, SnapshotStream*, uint32_t, ScriptFuncRef** out) {
  if (out) *out = nullptr;
  return 129;
}
int unbuilt_busy(void*, ScriptInstance*, int* busy) {
  if (busy) *busy = 0;
  return 129;
}

// The default table keeps g_ops non-null, so the wrappers below can call through it without a
// test.
const ScriptSnapshotOps kUnbuilt = {
    nullptr, unbuilt_mode, unbuilt_write, unbuilt_read, unbuilt_remaining, unbuilt_index, unbuilt_get, unbuilt_busy,
};
const ScriptSnapshotOps* g_ops = &kUnbuilt;

int put(SnapshotStream* s, const void* data, uint64_t length) {
  return g_ops->stream_write(g_ops->context, s, data, length);
}
int put_u32(SnapshotStream* s, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  return put(s, b, 4);
}
int get(SnapshotStream* s, void* data, uint64_t length) { return g_ops->stream_read(g_ops->context, s, data, length); }
// On a failed read *v stays as it was, so callers must look at the code before the value.
int get_u32(SnapshotStream* s, uint32_t* v) {
  uint8_t b[4];
  const int rc = get(s, b, 4);
  if (rc == 0) *v = load_le32(b);
  return rc;
}
int remaining(SnapshotStream* s, uint64_t* out) { return g_ops->stream_remaining(g_ops->context, s, out); }

// A growable stack of frames: 16 at first, doubling.
template <typename Frame>
struct FrameStack {
  Frame* frames = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  // Frees the array alone. References held by values inside the frames are not released here;
  // script_table_read() clears those itself.
  ~FrameStack() { free(frames); }
  // A push may move the whole array, so a pointer from top() or into a frame is dead afterwards:
  // callers finish with the frame first or fetch top() again. Frames are moved as raw bytes and
  // must stay plain data. On failure the existing frames and the count are unchanged.
  int push(const Frame& f) {
    if (count == capacity) {
      const uint64_t next = capacity ? capacity * 2 : (uint64_t)SCRIPT_SNAPSHOT_STACK_FRAMES;
      // The first test catches a doubling that wrapped round, the second a byte size that would
      // not fit 64 bits.
      if (next < capacity || next > UINT64_MAX / sizeof(Frame)) return 132;
      Frame* grown = (Frame*)realloc(frames, next * sizeof(Frame));
      if (!grown) return 12;
      frames = grown;
      capacity = next;
    }
    frames[count++] = f;
    return 0;
  }
  Frame* top() { return count ? &frames[count - 1] : nullptr; }
};

// ---- Writing ----

struct WriteFrame {
  ScriptTable* table;
  const ScriptTableNode* node;  // the entry to write next, or the chain to look on from
  uint32_t bucket;
  uint32_t key_written;
};

// Moves the frame onto its next entry whose value is not nil; false past the last bucket.
bool settle(WriteFrame* f) {
  // mask is the bucket count minus one, so mask 31 covers buckets 0 to 31. The head node of a
  // bucket lies in the array itself, so an empty bucket still has a node, one with a nil value,
  // and is passed over here.
  while (f->bucket <= f->table->mask) {
    for (; f->node; f->node = f->node->next)
      if (f->node->value.type != SCRIPT_VALUE_NIL) return true;
    if (++f->bucket <= f->table->mask) f->node = &f->table->buckets[f->bucket];
  }
  return false;
}

// Table bytes are gathered and handed to the stream in pieces of a few kilobytes: a
// checkpoint of a busy course holds tens of thousands of entries.
struct Out {
  SnapshotStream* s;
  uint32_t used;
  uint8_t buf[4096];
};

int out_flush(Out* o) {
  if (!o->used) return 0;
  const uint32_t n = o->used;
  // Cleared before the write, so the bytes of a failed write are dropped and cannot be sent twice.
  o->used = 0;
  return put(o->s, o->buf, n);
}

inline int out_u32(Out* o, uint32_t v) {
  // The buffer holds 1024 words; the 1025th first sends the full 4096 bytes and then starts again
  // at offset 0.
  if (o->used + 4 > sizeof o->buf) {
    const int rc = out_flush(o);
    if (rc) return rc;
  }
  store_le32(o->buf + o->used, v);
  o->used += 4;
  return 0;
}

// Writes two zero words and the number of entries. The count has to skip nil values just as
// settle() does, or the reader would expect a different number of entries than follows.
int header_write(Out* o, const ScriptTable* t) {
  uint64_t count = 0;
  for (uint32_t b = 0; b <= t->mask; ++b)
    for (const ScriptTableNode* n = &t->buckets[b]; n; n = n->next)
      if (n->value.type != SCRIPT_VALUE_NIL && ++count > UINT32_MAX) return 132;
  int rc = out_u32(o, 0);
  if (rc == 0) rc = out_u32(o, 0);
  return rc ? rc : out_u32(o, (uint32_t)count);
}

// Writes one value; a table value is entered (its header written and pushed).
int value_write(Out* o, FrameStack<WriteFrame>* stack, const ScriptValue* v) {
  if (v->type > SCRIPT_VALUE_FUNCTION) return 42;
  int rc = out_u32(o, v->type);
  if (rc) return rc;
  // These values take 8 bytes, a type word and one payload word. Two of them make the 16 bytes
  // that the reader counts on as the least size of an entry.
  if (v->type < SCRIPT_VALUE_TABLE) return out_u32(o, script_value_low(v));
  if (v->type == SCRIPT_VALUE_FUNCTION) {
    // A function takes 12 bytes: type, list number and aux. The number replaces the pointer, which
    // would mean nothing to a later run.
    uint32_t number = 0;
    rc = g_ops->funcref_index(g_ops->context, o->s, v->payload.funcref, &number);
    if (rc == 0) rc = out_u32(o, number);
    return rc ? rc : out_u32(o, v->aux);
  }
  ScriptTable* t = v->payload.table;
  if (!t || !t->buckets) return 22;
  // Compares with the tables now being written, from the outermost to the innermost, so a cycle
  // ends with 114 instead of growing without end. A table reached twice side by side is no cycle:
  // it is written twice and comes back as two separate tables.
  for (uint64_t i = 0; i < stack->count; ++i)
    if (stack->frames[i].table == t) return 114;
  rc = header_write(o, t);
  // Only the header is out at this point; the loop in script_table_write() writes the entries once
  // this frame is on top.
  return rc ? rc : stack->push(WriteFrame{t, &t->buckets[0], 0, 0});
}

// ---- Reading ----

struct ReadFrame {
  ScriptTable* table;
  ScriptValue key;
  ScriptValue value;
  uint32_t left;
  uint32_t phase;  // 0 the key comes next, 1 the value
};

// Empties the table to `buckets` empty buckets, releasing the old contents. The caller
// holds a reference, so releasing what the table held never frees the table itself.
int contents_reset(ScriptTable* t, uint32_t buckets) {
  if (t->mask + 1 == buckets) {
    // In place: the same as a fresh array, without allocating one.
    for (uint32_t b = 0; b <= t->mask; ++b) {
      // The head belongs to the bucket array and is only cleared; the chained nodes were allocated
      // one by one and are freed.
      ScriptTableNode* head = &t->buckets[b];
      ScriptTableNode* node = head->next;
      head->next = nullptr;
      script_value_clear(&head->value);
      script_value_clear(&head->key);
      while (node) {
        ScriptTableNode* next = node->next;
        script_value_clear(&node->value);
        script_value_clear(&node->key);
        free(node);
        node = next;
      }
    }
    return 0;
  }
  // Both allocations are made before the table is touched, so a return of 12 leaves its contents
  // as they were.
  ScriptTableNode* fresh = (ScriptTableNode*)calloc(buckets, sizeof(ScriptTableNode));
  if (!fresh) return 12;
  ScriptTable* old = (ScriptTable*)calloc(1, sizeof *old);
  if (!old) {
    free(fresh);
    return 12;
  }
  // The old array is handed to a throwaway table with one reference, and releasing that disposes
  // of the contents. The table t keeps its address, so its holders notice nothing but the new
  // contents.
  old->buckets = t->buckets;
  old->mask = t->mask;
  old->references = 1;
  t->buckets = fresh;
  t->mask = buckets - 1;
  script_table_release(&old);
  return 0;
}

// Bytes taken from the stream ahead of their use, never more than the entry being read is
// sure to hold (16 bytes, a key and a value of one word each), so nothing past the table is
// consumed.
struct In {
  SnapshotStream* s;
  uint32_t pos;
  uint32_t len;
  uint8_t buf[SCRIPT_SNAPSHOT_ENTRY_BYTES];
};

// Makes n bytes (at most 16) available at buf + pos.
int in_need(In* in, uint32_t n) {
  if (in->len - in->pos >= n) return 0;
  // Unread bytes slide to the front and just the shortfall is read. A function key uses 12 of the
  // 16 bytes fetched for an entry and the value's type the last 4, so the value's payload causes a
  // further read of 4.
  memmove(in->buf, in->buf + in->pos, in->len - in->pos);
  in->len -= in->pos;
  in->pos = 0;
  const uint32_t more = n - in->len;
  const int rc = get(in->s, in->buf + in->len, more);
  if (rc == 0) in->len += more;
  return rc;
}

inline int in_u32(In* in, uint32_t* v) {
  if (in->len - in->pos < 4) {
    const int rc = in_need(in, 4);
    if (rc) return rc;
  }
  *v = load_le32(in->buf + in->pos);
  in->pos += 4;
  return 0;
}

// The header of a table in the stream: 8 bytes skipped, then the entry count, which the
// bytes left must be able to hold.
int header_read(In* in, uint32_t* count) {
  uint32_t skip = 0;
  int rc = in_u32(in, &skip);
  if (rc == 0) rc = in_u32(in, &skip);
  if (rc == 0) rc = in_u32(in, count);
  uint64_t left = 0;
  if (rc == 0) rc = remaining(in->s, &left);
  if (rc) return rc;
  // Bytes waiting in the buffer have already left the stream but still belong to what follows the
  // header.
  left += in->len - in->pos;
  // A count of 3 needs at least 48 bytes, so with 40 left it is refused before any entry is read.
  // The product is taken in 64 bits and cannot wrap.
  return (uint64_t)*count * SCRIPT_SNAPSHOT_ENTRY_BYTES > left ? 34 : 0;
}

// Reads one value into slot; a table value is created and pushed (*done 0).
int value_read(In* in, FrameStack<ReadFrame>* stack, ScriptValue* slot, int* done) {
  *done = 1;
  uint32_t type = 0, low = 0;
  int rc = in_u32(in, &type);
  if (rc) return rc;
  if (type > SCRIPT_VALUE_FUNCTION) return 42;
  if (type < SCRIPT_VALUE_TABLE) {
    rc = in_u32(in, &low);
    if (rc == 0) *slot = script_value_of(type, low);
    return rc;
  }
  if (type == SCRIPT_VALUE_FUNCTION) {
    ScriptFuncRef* f = nullptr;
    rc = in_u32(in, &low);
    if (rc == 0) rc = g_ops->funcref_get(g_ops->context, in->s, low, &f);
    if (rc) return rc;
    if (!f) return 120;
    // The slot needs a reference of its own, taken before the pointer is stored, so that clearing
    // the slot later never gives back one it does not have.
    if (!script_funcref_retain(f)) return 132;
    slot->payload.funcref = f;
    slot->aux = 0;
    // The type is set before the last word is read: if that read fails, the cleanup in
    // script_table_read() recognises the slot as a function and releases it.
    slot->type = SCRIPT_VALUE_FUNCTION;
    return in_u32(in, &slot->aux);
  }
  ScriptTable* t = nullptr;
  rc = script_table_create(&t, SCRIPT_TABLE_BUCKETS_NEW);
  if (rc) return rc;
  slot->payload.table = t;  // the slot holds it from here on
  slot->aux = 0;
  slot->type = SCRIPT_VALUE_TABLE;
  uint32_t count = 0;
  rc = header_read(in, &count);
  if (rc) return rc;
  *done = 0;
  // Must come last, because slot points into a frame of this same stack and the push may move it.
  // The new frame borrows the table; the reference stays in the slot.
  return stack->push(ReadFrame{t, script_value_nil(), script_value_nil(), count, 0});
}

// The frame's pending key or value is complete: the value completes its pair.
int pair_step(ReadFrame* f) {
  if (f->phase == 0) {
    f->phase = 1;
    return 0;
  }
  // The frame's key and value are cleared whether or not the set succeeds, which leaves both nil
  // for the next pair and for the cleanup after an error.
  const int rc = script_table_set(f->table, &f->key, &f->value);
  script_value_clear(&f->key);
  script_value_clear(&f->value);
  f->phase = 0;
  --f->left;
  return rc;
}

// ---- The instance ----

uint32_t list_count(const ScriptTask* head) {
  uint32_t n = 0;
  for (; head; head = head->next) ++n;
  return n;
}

// Each task takes six words, then its argument table if the last word is 1, then one state word
// per item. A task with 3 items and no table takes 24 + 12 = 36 bytes. Handlers are not written;
// the restoring instance supplies them with its own tasks.
int task_list_write(SnapshotStream* s, const ScriptTask* head) {
  int rc = put_u32(s, list_count(head));
  for (const ScriptTask* t = head; t && rc == 0; t = t->next) {
    uint8_t b[24];
    store_le32(b, t->id);
    store_le32(b + 4, t->state);
    store_le32(b + 8, (uint32_t)t->item_count);
    store_le32(b + 12, (uint32_t)t->item_index);
    store_le32(b + 16, 0);
    store_le32(b + 20, t->arguments ? 1u : 0u);
    rc = put(s, b, sizeof b);
    if (rc == 0 && t->arguments) rc = script_table_write(s, t->arguments);
    for (int32_t i = 0; rc == 0 && i < t->item_count; ++i) rc = put_u32(s, t->items[i].state);
  }
  return rc;
}

// Adding at the tail keeps the order of the stream, which was written from head to tail.
void append(ScriptTask** head, ScriptTask* t) {
  ScriptTask** at = head;
  while (*at) at = &(*at)->next;
  t->next = nullptr;
  *at = t;
}

void push_inactive(ScriptInstance* in, ScriptTask* t) {
  t->next = in->inactive;
  in->inactive = t;
}

// Reads what follows the id, which task_list_read() has already taken to find the task.
int task_read(SnapshotStream* s, ScriptTask* t) {
  uint32_t w[4];  // state, item count, item index, a zero word
  for (uint32_t& v : w) {
    const int rc = get_u32(s, &v);
    if (rc) return rc;
  }
  t->state = w[0];
  t->item_index = (int32_t)w[2];
  // The items come from the task that exists here, so a different count means the record belongs
  // to another shape of task. It also fixes how many state words are read below.
  if ((int32_t)w[1] != t->item_count) return 34;
  // The old arguments go even when the record has none, so nothing from before the restore
  // remains.
  script_table_release(&t->arguments);
  uint32_t has_table = 0;
  int rc = get_u32(s, &has_table);
  if (rc) return rc;
  if (has_table > 1) return 34;
  if (has_table) {
    rc = script_table_create(&t->arguments, SCRIPT_TABLE_BUCKETS_MESSAGE);
    if (rc == 0) rc = script_table_read(s, t->arguments);
    if (rc) return rc;
  }
  for (int32_t i = 0; i < t->item_count; ++i) {
    rc = get_u32(s, &t->items[i].state);
    if (rc) return rc;
  }
  return 0;
}

int task_list_read(ScriptInstance* in, SnapshotStream* s, ScriptTask** list) {
  uint32_t count = 0;
  uint64_t left = 0;
  int rc = get_u32(s, &count);
  if (rc == 0) rc = remaining(s, &left);
  if (rc) return rc;
  // The 24 bytes are a lower bound per task, enough to refuse a count that the rest of the stream
  // cannot hold.
  if ((int32_t)count < 0 || (uint64_t)count * SCRIPT_SNAPSHOT_TASK_BYTES > left) return 34;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t id = 0;
    rc = get_u32(s, &id);
    if (rc) return rc;
    // The search covers the inactive list alone, and a task found leaves it at once. An id
    // repeated in the stream therefore cannot pick the same task twice; it ends with 2 unless
    // another inactive task has that id.
    ScriptTask* t = script_task_find(in->inactive, (int32_t)id);
    if (!t) return 2;
    script_task_unlink(&in->inactive, t);
    rc = task_read(s, t);
    if (rc) {
      // The task is in no list at this moment and would be lost if it were not put back.
      push_inactive(in, t);
      return rc;
    }
    append(list, t);
  }
  return 0;
}

// Makes the tasks of the active and pending lists findable for task_list_read(). Those the stream
// does not name stay inactive, as created.
void lists_to_inactive(ScriptInstance* in) {
  for (ScriptTask** head : {&in->active, &in->pending}) {
    while (ScriptTask* t = *head) {
      *head = t->next;
      t->state = SCRIPT_TASK_CREATED;
      push_inactive(in, t);
    }
  }
}

// Fixed layout: the player at 0, five watch records of 12 bytes from 4, the queue from 64, the
// trigger ring from 452. The 384 bytes from 68 to 452 have room for 32 events and the 192 from 460
// to 652 for 16 triggers, so a larger queue or ring means moving offsets here and in
// record_read().
void record_write(const ScriptInstance* in, uint8_t* b) {
  memset(b, 0, SCRIPT_SNAPSHOT_RECORD);
  store_le32(b, in->player);
  for (uint32_t r = 0; r < 5; ++r) {
    uint8_t* w = b + 4 + 12 * r;
    if (r == 3) {
      // Slot 3, at byte 40, carries the tracking fields instead of watches[3]. One byte is stored,
      // and the three after it stay zero from the memset.
      w[0] = in->tracking;
      store_le32(w + 4, in->tracked_handle);
      store_le32(w + 8, in->tracked_player);
    } else {
      w[0] = in->watches[r].flag;
      store_le32(w + 4, in->watches[r].a);
      store_le32(w + 8, in->watches[r].b);
    }
  }
  store_le32(b + 64, in->queued);
  for (uint32_t e = 0; e < SCRIPT_EVENT_QUEUE; ++e) {
    store_le32(b + 68 + 12 * e, in->queue[e].kind);
    memcpy(b + 72 + 12 * e, in->queue[e].payload, 8);
  }
  store_le32(b + 452, in->trigger_read);
  store_le32(b + 456, in->trigger_write);
  for (uint32_t k = 0; k < SCRIPT_TRIGGER_RING; ++k) {
    store_le32(b + 460 + 12 * k, (uint32_t)in->triggers[k].argument);
    store_le32(b + 464 + 12 * k, in->triggers[k].type);
    store_le32(b + 468 + 12 * k, in->triggers[k].player);
  }
}

int record_read(ScriptInstance* in, const uint8_t* b) {
  const uint32_t player = load_le32(b), queued = load_le32(b + 64);
  const uint32_t read = load_le32(b + 452), write = load_le32(b + 456);
  // The player indexes per-player tables of the game: one beyond them is refused too.
  if (queued > SCRIPT_EVENT_QUEUE || read >= SCRIPT_TRIGGER_RING || write >= SCRIPT_TRIGGER_RING ||
      player >= SCRIPT_SNAPSHOT_PLAYERS)
    return 34;
  in->player = player;
  for (uint32_t r = 0; r < 5; ++r) {
    const uint8_t* w = b + 4 + 12 * r;
    // Slot 3 also lands in watches[3], although the writer takes it from the tracking fields.
    in->watches[r] = ScriptWatchRecord{w[0], load_le32(w + 4), load_le32(w + 8)};
    if (r == 3) {
      in->tracking = w[0];
      in->tracked_handle = load_le32(w + 4);
      in->tracked_player = load_le32(w + 8);
    }
  }
  in->queued = queued;
  for (uint32_t e = 0; e < SCRIPT_EVENT_QUEUE; ++e) {
    in->queue[e].kind = load_le32(b + 68 + 12 * e);
    memcpy(in->queue[e].payload, b + 72 + 12 * e, 8);
  }
  in->trigger_read = read;
  in->trigger_write = write;
  for (uint32_t k = 0; k < SCRIPT_TRIGGER_RING; ++k) {
    in->triggers[k].argument = (int32_t)load_le32(b + 460 + 12 * k);
    in->triggers[k].type = load_le32(b + 464 + 12 * k);
    in->triggers[k].player = load_le32(b + 468 + 12 * k);
  }
  return 0;
}

// Rejects a stream opened for another purpose before a byte is moved. With the default table the
// call itself answers 129.
int stream_mode_check(SnapshotStream* s) {
  uint32_t mode = 0;
  const int rc = g_ops->stream_mode(g_ops->context, s, &mode);
  if (rc) return rc;
  return mode == SCRIPT_SNAPSHOT_STREAM_MODE ? 0 : 129;
}

// Save entries.
int saves_current(GameModule* module, ScriptState* state) {
  return script_snapshot_state_current(module, state);
}
int saves_write(ScriptState* state, SnapshotStream* stream) {
  return script_snapshot_write(script_snapshot_instance(state), stream);
}
int saves_read(ScriptState* state, SnapshotStream* stream) {
  return script_snapshot_read(script_snapshot_instance(state), stream);
}

}  // namespace

const ScriptSnapshotOps* script_snapshot_ops_unbuilt(void) { return &kUnbuilt; }
// The pointer is kept and the table is not copied, so it must outlive its installation. Passing
// the returned pointer back in restores the earlier table.
const ScriptSnapshotOps* script_snapshot_ops_install(const ScriptSnapshotOps* ops) {
  const ScriptSnapshotOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
const ScriptSnapshotOps* script_snapshot_ops(void) { return g_ops; }

// Walks depth first, one key or value per turn of the loop. A table with a single plain entry
// gives 12 header bytes and 16 entry bytes, 28 in all. After an error the stream may already hold
// part of the table.
int script_table_write(SnapshotStream* s, ScriptTable* table) {
  if (!s || !table || !table->buckets) return 22;
  FrameStack<WriteFrame> stack;
  // On the stack: an allocation of this size makes the allocator sweep its freed small
  // blocks, which a table write follows by the thousand.
  Out out;
  Out* o = &out;
  o->s = s;
  o->used = 0;
  int rc = header_write(o, table);
  if (rc == 0) rc = stack.push(WriteFrame{table, &table->buckets[0], 0, 0});
  while (rc == 0 && stack.count) {
    WriteFrame* f = stack.top();
    if (!settle(f)) {
      --stack.count;
      continue;
    }
    const ScriptTableNode* node = f->node;
    if (!f->key_written) {
      // The frame is brought up to date before value_write(), here and for the value below, since
      // entering a nested table may move the frames and leave f dangling.
      f->key_written = 1;
      rc = value_write(o, &stack, &node->key);
      continue;  // a table key's entries come first; the value follows
    }
    f->key_written = 0;
    f->node = node->next;
    rc = value_write(o, &stack, &node->value);
  }
  // Sends the last partial buffer; without it the tail would be missing and the caller's next
  // direct write would land too early.
  if (rc == 0) rc = out_flush(o);
  return rc;
}

int script_table_read(SnapshotStream* s, ScriptTable* table) {
  if (!s || !table || !table->buckets) return 22;
  // The bucket count is kept, so this takes the in-place path and allocates nothing.
  int rc = contents_reset(table, table->mask + 1);
  In in = {s, 0, 0, {}};
  uint32_t count = 0;
  if (rc == 0) rc = header_read(&in, &count);
  if (rc) return rc;
  FrameStack<ReadFrame> stack;
  rc = stack.push(ReadFrame{table, script_value_nil(), script_value_nil(), count, 0});
  while (rc == 0 && stack.count) {
    ReadFrame* f = stack.top();
    if (f->left == 0) {
      --stack.count;  // the nested table is already its holder's pending key or value
      if (stack.count) rc = pair_step(stack.top());
      continue;
    }
    // Fetching ahead is allowed only at the start of an entry, where 16 more bytes are certain. In
    // the middle of one the value may need fewer, so it is read word by word.
    if (f->phase == 0) rc = in_need(&in, SCRIPT_SNAPSHOT_ENTRY_BYTES);
    int done = 1;
    if (rc == 0) rc = value_read(&in, &stack, f->phase == 0 ? &f->key : &f->value, &done);
    // top() is fetched again because value_read() may have pushed; with done at 0 the pair has to
    // wait for the nested table.
    if (rc == 0 && done) rc = pair_step(stack.top());
  }
  // Every byte taken ahead belonged to an entry that was read.
  if (rc == 0 && in.pos != in.len) rc = 22;
  // After an error the frames still hold half-read keys and values, and nested tables not yet
  // stored in their holder; clearing the slots releases them. After success the stack is empty.
  for (uint64_t i = 0; i < stack.count; ++i) {
    script_value_clear(&stack.frames[i].key);
    script_value_clear(&stack.frames[i].value);
  }
  return rc;
}

int script_snapshot_check(ScriptInstance* in) {
  if (!in || !in->initialised || !in->modules) return 22;
  if (in->execution_depth || in->continuation || in->dispatch_busy || in->request_error) return 16;
  int busy = 0;
  // A failure to answer counts as not busy, which selects the stricter test below.
  if (g_ops->replay_busy(g_ops->context, in, &busy) != 0) busy = 0;
  // A busy replay lifts these three conditions only; the ones above and below hold in either case.
  if (!busy && (in->host_marker || in->request_step || (in->host_state != 0 && in->host_state != 6))) return 16;
  if (in->cstart_step || in->cend_step || in->native_marker || in->current_task || in->current_item ||
      in->event_object || in->event_payload)
    return 16;
  return 0;
}

int script_snapshot_write(ScriptInstance* in, SnapshotStream* s) {
  int rc = script_snapshot_check(in);
  if (rc) return rc;
  if (!s) return 22;
  // Refuses counters that the reader would reject, before anything reaches the stream.
  if (in->queued > SCRIPT_EVENT_QUEUE || in->trigger_read >= SCRIPT_TRIGGER_RING ||
      in->trigger_write >= SCRIPT_TRIGGER_RING || in->native_id_count > SCRIPT_NATIVE_IDS)
    return 34;
  rc = stream_mode_check(s);
  if (rc) return rc;
  uint8_t record[SCRIPT_SNAPSHOT_RECORD];
  record_write(in, record);
  rc = put(s, record, sizeof record);
  if (rc) return rc;
  // Two header words and the count take 12 bytes, and 268 leaves room for 64 ids. Slots past the
  // count are written too, so the block has a fixed size.
  uint8_t ids[SCRIPT_SNAPSHOT_ID_LIST];
  store_le32(ids, in->native_ids_header[0]);
  store_le32(ids + 4, in->native_ids_header[1]);
  store_le32(ids + 8, in->native_id_count);
  for (uint32_t i = 0; i < SCRIPT_NATIVE_IDS; ++i) store_le32(ids + 12 + 4 * i, in->native_ids[i]);
  rc = put(s, ids, sizeof ids);
  if (rc == 0) rc = task_list_write(s, in->active);
  if (rc == 0) rc = task_list_write(s, in->pending);
  if (rc) return rc;
  const ScriptValueTable* vt = in->modules->values;
  // The number of tables precedes them, so the slots are counted in a first pass. Without a value
  // table it is 0 and no table follows.
  uint32_t slots = 0;
  for (uint32_t i = 0; vt && i < SCRIPT_VALUE_TABLE_SLOTS; ++i)
    if (script_value_table_get(vt, i)) ++slots;
  rc = put_u32(s, slots);
  for (uint32_t i = 0; vt && rc == 0 && i < SCRIPT_VALUE_TABLE_SLOTS; ++i) {
    ScriptTable* t = script_value_table_get(vt, i);
    if (!t) continue;
    rc = put_u32(s, i);
    if (rc == 0) rc = script_table_write(s, t);
  }
  // A queued deferred request waits across many ticks; without it a restored course
  // would never serve it.
  if (rc == 0) rc = put_u32(s, in->request_kind);
  if (rc == 0) rc = put_u32(s, (uint32_t)in->request_argument);
  return rc;
}

// Reads in the order of script_snapshot_write(). The record is checked as a whole before it is
// applied, but each later part takes effect as it is read.
int script_snapshot_read(ScriptInstance* in, SnapshotStream* s) {
  int rc = script_snapshot_check(in);
  if (rc) return rc;
  if (!s) return 22;
  rc = stream_mode_check(s);
  if (rc) return rc;
  uint8_t record[SCRIPT_SNAPSHOT_RECORD];
  rc = get(s, record, sizeof record);
  if (rc == 0) rc = record_read(in, record);
  if (rc) return rc;
  uint8_t ids[SCRIPT_SNAPSHOT_ID_LIST];
  rc = get(s, ids, sizeof ids);
  if (rc) return rc;
  const uint32_t count = load_le32(ids + 8);
  if (count > SCRIPT_NATIVE_IDS) return 34;
  in->native_ids_header[0] = load_le32(ids);
  in->native_ids_header[1] = load_le32(ids + 4);
  in->native_id_count = count;
  for (uint32_t i = 0; i < SCRIPT_NATIVE_IDS; ++i) in->native_ids[i] = load_le32(ids + 12 + 4 * i);

  // Has to precede both list reads, as they find tasks in the inactive list only.
  lists_to_inactive(in);
  rc = task_list_read(in, s, &in->active);
  if (rc == 0) rc = task_list_read(in, s, &in->pending);
  if (rc) return rc;

  ScriptValueTable* vt = in->modules->values;
  // Every global table is emptied, not just those the stream names, so a table missing from the
  // checkpoint does not keep newer values.
  for (uint32_t i = 0; vt && i < SCRIPT_VALUE_TABLE_SLOTS; ++i) {
    ScriptTable* t = script_value_table_get(vt, i);
    if (t && (rc = contents_reset(t, SCRIPT_TABLE_BUCKETS_GLOBAL)) != 0) return rc;
  }
  uint32_t slots = 0;
  rc = get_u32(s, &slots);
  if (rc) return rc;
  if (slots > SCRIPT_VALUE_TABLE_SLOTS) return 34;
  for (uint32_t k = 0; k < slots; ++k) {
    uint32_t index = 0;
    rc = get_u32(s, &index);
    if (rc) return rc;
    // The index must name a table that exists here; data for a slot without one is refused, as
    // there is nowhere to put it.
    ScriptTable* t = index < SCRIPT_VALUE_TABLE_SLOTS ? script_value_table_get(vt, index) : nullptr;
    if (!t) return 34;
    rc = script_table_read(s, t);
    if (rc) return rc;
  }
  uint32_t request[2];
  rc = get_u32(s, &request[0]);
  if (rc == 0) rc = get_u32(s, &request[1]);
  if (rc) return rc;
  if (request[0] > SCRIPT_SNAPSHOT_REQUEST_KINDS) return 34;
  in->request_kind = request[0];
  in->request_argument = (int32_t)request[1];
  // The request starts again from its first step, since its progress is not in the stream.
  in->request_step = 0;
  in->event_object = nullptr;
  // These pointers are not saved either, and what they held before the restore need not fit the
  // restored state.
  in->contact = nullptr;
  in->rider_contact = nullptr;
  in->current_task = nullptr;
  in->current_item = nullptr;
  return 0;
}

// Reads through the pointer, so the state must be null or point to a live instance.
int script_snapshot_state_current(GameModule* module, ScriptState* state) {
  const ScriptInstance* in = script_snapshot_instance(state);
  return in && module && in->initialised && in->owner && in->owner->game_module == (void*)module ? 1 : 0;
}

// Sets three entries and leaves the others of the table as they are.
void script_snapshot_saves_fill(SaveNeighbours* t) {
  if (!t) return;
  t->script_state_current = saves_current;
  t->script_snapshot_write = saves_write;
  t->script_snapshot_read = saves_read;
}
