// The course the script snapshot target reads into and its seeds are written from: three
// tasks and a challenge over one synthetic module of two chunks, module tables in slots
// 0, 3 and 7, and the stream's function list holding the module's two functions in chunk
// order, so the numbers in a seed name the same functions in both programs.
#pragma once

#include "tests/support/script_course_fixture.h"
#include "tests/support/snapshot_stream_double.h"

inline bool script_snapshot_course_open(ScriptCourse* c, SnapshotStreamDouble* s) {
  ScriptTaskLayout a, b, d, ch;
  a.id = 1;
  a.items.resize(2);
  b.id = 2;
  b.items.resize(3);
  d.id = 3;
  d.items.resize(1);
  ch.id = 1000;
  ch.items.resize(2);
  for (ScriptTaskLayout* t : {&a, &b, &d, &ch}) {
    t->handlers[1] = script_fh(1, 0);
    for (ScriptItemLayout& item : t->items) item.handlers[1] = script_fh(1, 1);
  }
  if (c->build(1, 2, {a, b, d}, {ch}) != 0) return false;
  for (uint32_t slot : {0u, 3u, 7u})
    if (script_value_table_slot_reset(&c->values, slot) != 0) return false;
  for (uint32_t k = 0; k < 2; ++k) {
    const uint64_t off = c->image.chunk_offsets[k];
    const ScriptChunkSource src = {&c->image.module, c->image.module.data.data() + off,
                                   c->image.module.data.size() - off};
    ScriptFuncRef* f = nullptr;
    uint32_t number = 0;
    if (script_prototype_get(&c->in.prototypes, &src, &f) != 0 || !f) return false;
    if (s->ops.funcref_index(s->ops.context, s->stream(), f, &number) != 0) return false;
  }
  return true;
}
