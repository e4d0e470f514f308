/*
 * Runs the actor record writer and reader over a MemoryStream, whose own fields answer the mode
 * query for as long as a RecordStreamDouble is installed.
 */
#include "tests/support/class_record_rig.h"

#include "host/common/status.h"

namespace {

int stream_mode(void*, void* stream, uint32_t* mode, uint32_t* state_only) {
  const MemoryStream* m = static_cast<const MemoryStream*>(stream);
  *mode = m->mode;
  *state_only = m->state_only;
  return ZARN_OK;
}

}  // namespace

RecordStreamDouble::RecordStreamDouble() : ops{this, stream_mode} { before = actor_record_stream_ops_install(&ops); }
RecordStreamDouble::~RecordStreamDouble() { actor_record_stream_ops_install(before); }

std::vector<uint8_t> class_record_of(Actor* actor, int* rc) {
  MemoryStream s;
  int r = actor_record_write(actor, &s);
  if (rc) *rc = r;
  return s.bytes;
}

int class_record_restore(uint32_t klass, Actor** slot, const ActorScriptContext* context,
                         const std::vector<uint8_t>& bytes, size_t* left, uint32_t state_only) {
  MemoryStream s;
  s.bytes = bytes;
  s.state_only = state_only;
  int rc = actor_record_read(klass, slot, context, 1, &s);
  // Filled whatever rc says, so a failed read still shows how far it got: 40 bytes given and 12
  // read leave 28.
  if (left) *left = s.bytes.size() - s.read_at;
  return rc;
}
