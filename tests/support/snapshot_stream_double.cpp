/*
 * Serves the script snapshot's stream calls from a byte vector. The stream pointer is the double
 * itself under another type, so each stream callback casts it back to reach the shared bytes,
 * cursor and function list. Writing appends bytes and numbers the functions; reading advances the
 * cursor and turns numbers back into functions. After carry() those numbers are looked up in the
 * encoded chunks instead of the live list.
 */
#include "tests/support/snapshot_stream_double.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Only the address is used, as the owner given to the prototype restore.
const int kReplayOwner = 0;

SnapshotStreamDouble* of(SnapshotStream* s) { return reinterpret_cast<SnapshotStreamDouble*>(s); }

int s_mode(void*, SnapshotStream* s, uint32_t* out) {
  *out = of(s)->mode;
  return 0;
}
int s_write(void*, SnapshotStream* s, const void* data, uint64_t length) {
  SnapshotStreamDouble* d = of(s);
  // Writes and reads share one counter, which a failing call also advances. With fail_call 2 the
  // third call fails; -1 never matches, as the count starts at 0.
  if (d->calls++ == d->fail_call) return d->fail_error;
  // Checked before anything is appended: with a limit of 10 and 8 bytes held, a write of 4 returns
  // 28 and the stream keeps its 8 bytes.
  if (d->bytes.size() + length > d->write_limit) return 28;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  d->bytes.insert(d->bytes.end(), p, p + length);
  return 0;
}
int s_read(void*, SnapshotStream* s, void* data, uint64_t length) {
  SnapshotStreamDouble* d = of(s);
  if (d->calls++ == d->fail_call) return d->fail_error;
  // A short read copies nothing and leaves the cursor where it was.
  if (d->bytes.size() - d->cursor < length) return 104;
  memcpy(data, d->bytes.data() + d->cursor, length);
  d->cursor += length;
  return 0;
}
int s_remaining(void*, SnapshotStream* s, uint64_t* out) {
  *out = of(s)->bytes.size() - of(s)->cursor;
  return 0;
}
int s_index(void*, SnapshotStream* s, ScriptFuncRef* f, uint32_t* out) {
  SnapshotStreamDouble* d = of(s);
  // A function already listed gets its earlier number again, so it is retained once however often
  // it is written. Numbers start at 1.
  for (size_t i = 0; i < d->functions.size(); ++i) {
    if (d->functions[i] == f) {
      *out = (uint32_t)(i + 1);
      return 0;
    }
  }
  if (!script_funcref_retain(f)) return 132;
  d->functions.push_back(f);
  *out = (uint32_t)d->functions.size();
  return 0;
}
int s_get(void*, SnapshotStream* s, uint32_t number, ScriptFuncRef** out) {
  SnapshotStreamDouble* d = of(s);
  *out = nullptr;
  if (!d->carried.empty()) {
    if (number == 0 || number > d->carried.size()) return 120;
    SnapshotStreamDouble::Carried& c = d->carried[number - 1];
    // A chunk is restored at its first use and the result kept, so later lookups of the number
    // give the same reference.
    if (!c.restored) {
      const int rc = script_prototype_restore(d->cache, &c.identity, c.chunk.data(), c.chunk.size(), &kReplayOwner,
                                              d->module, &c.restored);
      if (rc != 0) return rc;
      // This reference belongs to the carried entry, and drop_functions() gives it back.
      script_funcref_retain(c.restored);
    }
    *out = c.restored;
    return 0;
  }
  if (number == 0 || number > d->functions.size()) return 120;
  *out = d->functions[number - 1];
  return 0;
}
int s_busy(void* c, ScriptInstance*, int* out) {
  *out = static_cast<SnapshotStreamDouble*>(c)->replay_busy;
  return 0;
}

}  // namespace

SnapshotStreamDouble::SnapshotStreamDouble() {
  ops = ScriptSnapshotOps{this, s_mode, s_write, s_read, s_remaining, s_index, s_get, s_busy};
}

SnapshotStreamDouble::~SnapshotStreamDouble() {
  drop_functions();
  // Null when install() was never called; the table in force is then left alone.
  if (before) script_snapshot_ops_install(before);
}

void SnapshotStreamDouble::install() { before = script_snapshot_ops_install(&ops); }

int SnapshotStreamDouble::carry() {
  for (ScriptFuncRef* f : functions) {
    Carried c;
    uint8_t* blob = nullptr;
    uint64_t size = 0;
    const int rc = script_funcref_encode(f, nullptr, nullptr, &c.identity, &blob, &size);
    if (rc != 0) return rc;
    c.chunk.assign(blob, blob + size);
    free(blob);
    carried.push_back(c);
  }
  // The live references go only after every function is encoded. The chunks keep the list's order,
  // so number 3 still means the same function.
  for (ScriptFuncRef* f : functions) script_funcref_release(f);
  functions.clear();
  return 0;
}

// Both lists end up empty, so the destructor can call this again after a test has done so.
void SnapshotStreamDouble::drop_functions() {
  for (ScriptFuncRef* f : functions) script_funcref_release(f);
  functions.clear();
  for (Carried& c : carried) {
    if (c.restored) script_funcref_release(c.restored);
    c.restored = nullptr;
  }
  carried.clear();
}

uint32_t SnapshotStreamDouble::u32_at(uint64_t offset) const {
  uint32_t v = 0;
  // With 10 bytes held, offset 6 is the last that can be read; offset 7 gives 0.
  if (offset + 4 <= bytes.size()) memcpy(&v, bytes.data() + offset, 4);
  return v;
}
