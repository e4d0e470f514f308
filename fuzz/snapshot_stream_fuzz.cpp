// Snapshot streams under a random sequence of operations taken from the input: buffers,
// writes and reads of any length, views at any offset, releases, clears and restarts, the
// two reference tables over counted fakes, and the capture ring with its lists. After each
// operation the invariants are checked: no stream claims more written bytes than it holds,
// every read cursor a read succeeded from lay inside the written bytes, each stream's
// borrow count is the number of its live views, and every fake's counter is its own
// reference plus the tables that hold it. At the end everything is released and every
// counter must be back at its start.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "game/world/world_data_block.h"
#include "replay/snapshot_stream.h"
#include "script/vm/script_chunk.h"

namespace {

enum : uint32_t { kStreams = 3, kViews = 3, kFuncs = 4, kBlocks = 3, kPattern = 1024 };

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t byte() { return at < size ? data[at++] : 0; }
  uint32_t word() { return byte() | (byte() << 8); }
};

struct State {
  SnapshotStream streams[kStreams];
  SnapshotStream views[kViews];
  SnapshotRing ring;
  ScriptPrototype prototypes[kFuncs] = {};
  ScriptFuncRef funcs[kFuncs] = {};
  WorldDataBlock blocks[kBlocks] = {};
  uint8_t pattern[kPattern];
  uint8_t sink[kPattern];
};

void check(bool ok) {
  if (!ok) abort();
}

// Every stream the run can reach: the streams, the views and the ring's slots.
template <typename F>
void each_stream(State* s, F f) {
  for (SnapshotStream& x : s->streams) f(&x);
  for (SnapshotStream& x : s->views) f(&x);
  for (SnapshotStream& x : s->ring.slots) f(&x);
}

void check_invariants(State* s) {
  each_stream(s, [&](SnapshotStream* x) {
    check(x->used <= x->capacity);
    check(snapshot_stream_check_refs(x) == 0);
    if (!x->data) check(x->capacity == 0 && x->used == 0);
    if (x->parent) check(x->external == 1 && x->write_pos == nullptr);
    uint32_t views = 0;
    each_stream(s, [&](SnapshotStream* y) { views += y->parent == x ? 1u : 0u; });
    check(views == x->borrows);
  });
  for (uint32_t k = 0; k < kFuncs; ++k) {
    uint64_t held = 0;
    each_stream(s, [&](SnapshotStream* x) {
      for (uint64_t i = 0; i < x->scripts.count; ++i) held += x->scripts.refs[i] == &s->funcs[k] ? 1 : 0;
    });
    check(s->funcs[k].references == 1 + held);
  }
  for (uint32_t k = 0; k < kBlocks; ++k) {
    uint64_t held = 0;
    each_stream(s, [&](SnapshotStream* x) {
      for (uint64_t i = 0; i < x->worlds.count; ++i) held += x->worlds.refs[i] == &s->blocks[k] ? 1 : 0;
    });
    check(s->blocks[k].refs == 1 + held);
  }
  check(s->ring.slot_count <= SNAPSHOT_RING_SLOTS);
}

SnapshotStream* pick(State* s, uint32_t v) {
  v %= kStreams + kViews + SNAPSHOT_RING_SLOTS;
  if (v < kStreams) return &s->streams[v];
  if (v < kStreams + kViews) return &s->views[v - kStreams];
  return &s->ring.slots[v - kStreams - kViews];
}

// A read that succeeds must have had its bytes inside the written ones.
void checked_read(SnapshotStream* x, uint8_t* sink, uint32_t len) {
  uint64_t before = x->read_pos && x->data ? (uint64_t)(x->read_pos - x->data) : 0;
  bool had = x->data && x->read_pos && x->read_pos >= x->data && before <= x->used && x->used - before >= len;
  int rc = snapshot_stream_read(x, len ? sink : nullptr, len);
  if (rc == 0) check(had);
}

void step(State* s, Input* in) {
  uint32_t op = in->byte() % 16;
  SnapshotStream* x = pick(s, in->byte());
  uint32_t id = 0;
  switch (op) {
    case 0: snapshot_stream_alloc(x, in->word() % 4097); break;
    case 1: {
      uint32_t len = in->word() % (kPattern + 1);
      snapshot_stream_write(x, len ? s->pattern : nullptr, len);
      break;
    }
    case 2: checked_read(x, s->sink, in->word() % (kPattern + 1)); break;
    case 3: {
      SnapshotStream* source = pick(s, in->byte());
      uint32_t offset = in->word();
      uint32_t len = in->word() % 2048;
      const uint8_t* start = source->data ? source->data + (offset % (source->used + 1)) : nullptr;
      int rc = snapshot_stream_borrow(x, source, start, len);
      if (rc == 0) check(x->data + x->used <= source->data + source->used);
      break;
    }
    case 4: snapshot_stream_release(x); break;
    case 5: snapshot_stream_clear(x); break;
    case 6: snapshot_stream_restart(x); break;
    case 7: snapshot_stream_rewind_read(x); break;
    case 8: snapshot_stream_add_script_ref(x, &s->funcs[in->byte() % kFuncs], &id); break;
    case 9: {
      ScriptFuncRef* got = nullptr;
      if (snapshot_stream_get_script_ref(x, in->byte() % 6, &got) == 0) check(got != nullptr);
      break;
    }
    case 10: snapshot_stream_add_world_ref(x, &s->blocks[in->byte() % kBlocks], &id); break;
    case 11: {
      WorldDataBlock* got = nullptr;
      if (snapshot_stream_get_world_ref(x, in->byte() % 6, &got) == 0) check(got != nullptr);
      break;
    }
    case 12:
      switch (in->byte() % 5) {
        case 0: snapshot_ring_alloc(&s->ring); break;
        case 1: snapshot_ring_reset(&s->ring); break;
        case 2: snapshot_ring_check_idle(&s->ring); break;
        case 3: snapshot_ring_check_idle_except(&s->ring, x); break;
        default: snapshot_ring_release(&s->ring); break;
      }
      break;
    case 13: {
      // A capture: a slot off the free list onto the captured list with the next tick.
      SnapshotStream* slot = snapshot_list_pop_front(&s->ring.free_list);
      if (!slot) break;
      slot->tick = s->ring.captured.tail ? s->ring.captured.tail->tick + 60 : 0;
      snapshot_list_push_back(&s->ring.captured, slot);
      break;
    }
    case 14: {
      SnapshotStream* found = snapshot_list_find_tick(&s->ring.captured.head, (int32_t)in->word());
      check((found != nullptr) == (s->ring.captured.head != nullptr));
      break;
    }
    default: {
      SnapshotStream* slot = snapshot_list_pop_front(&s->ring.captured);
      if (slot) snapshot_list_push_back(&s->ring.free_list, slot);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State* s = new State;
  for (SnapshotStream& x : s->streams) snapshot_stream_init(&x);
  for (SnapshotStream& x : s->views) snapshot_stream_init(&x);
  snapshot_ring_init(&s->ring);
  for (uint32_t i = 0; i < kPattern; ++i) s->pattern[i] = (uint8_t)(i * 31 + 5);
  for (uint32_t k = 0; k < kFuncs; ++k) {
    s->funcs[k].references = 1;
    s->funcs[k].prototype = &s->prototypes[k];
  }
  for (WorldDataBlock& b : s->blocks) {
    b.loaded = 1;
    b.type = WORLD_BLOCK_VOLUMES;
    b.count = 1;
    b.refs = 1;
    b.registered = 1;
  }
  Input in{data, size};
  for (uint32_t n = 0; in.at < in.size && n < 4096; ++n) {
    step(s, &in);
    check_invariants(s);
  }
  // Views first, then what they borrowed; the ring's lists are emptied by its release.
  for (int pass = 0; pass < 3; ++pass) each_stream(s, [](SnapshotStream* x) {
      if (x->parent) snapshot_stream_release(x);
    });
  for (SnapshotStream& x : s->streams) check(snapshot_stream_release(&x) == 0);
  for (SnapshotStream& x : s->views) check(snapshot_stream_release(&x) == 0);
  check(snapshot_ring_release(&s->ring) == 0);
  for (const ScriptFuncRef& f : s->funcs) check(f.references == 1);
  for (const WorldDataBlock& b : s->blocks) check(b.refs == 1);
  delete s;
  return 0;
}
