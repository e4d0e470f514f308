// The chain's replay record: the common actor header, the chain's words, then one node
// record per node (80 bytes anchored, 96 hanging), little-endian and packed.
#include <stdlib.h>
#include <string.h>

#include "game/actors/chain_actor.h"
#include "game/actors/chain_actor_internal.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

// Sets the stack buffer too: 64 times the hanging size of 96 is 6144 bytes. The smaller anchored
// records are packed into the same buffer at their own size of 80.
const uint32_t kNodeChunk = 64;       // node records per stream call

// Zero stands for a class that is no chain; header_check and chain_record_size both turn that zero
// into a refusal.
uint32_t node_size(uint32_t klass) {
  if (klass == CHAIN_CLASS_ANCHORED) return CHAIN_NODE_RECORD_ANCHORED;
  return klass == CHAIN_CLASS_HANGING ? (uint32_t)CHAIN_NODE_RECORD_HANGING : 0u;
}

// All four components go out, 16 bytes a vector, which is why the offsets in node_encode and
// node_decode step by 16.
void put_vec(uint8_t* p, const float v[4]) {
  for (int k = 0; k < 4; ++k) store_le32(p + 4 * k, x87_bits32(v[k]));
}
void get_vec(const uint8_t* p, float v[4]) {
  for (int k = 0; k < 4; ++k) v[k] = x87_from_bits32(load_le32(p + 4 * k));
}
// Both layouts end in these 16 bytes. The signed part passes through uint32_t, so -1 is stored as
// 0xFFFFFFFF and get_tail turns it back into -1.
void put_tail(uint8_t* p, const ChainNode* n) {
  store_le32(p, n->handle);
  store_le32(p + 4, (uint32_t)n->part);
  store_le32(p + 8, n->words[0]);
  store_le32(p + 12, n->words[1]);
}
void get_tail(const uint8_t* p, ChainNode* n) {
  n->handle = load_le32(p);
  n->part = (int32_t)load_le32(p + 4);
  n->words[0] = load_le32(p + 8);
  n->words[1] = load_le32(p + 12);
}

// The impulse is kept outside the node, in an array with the same index. It comes first in the
// anchored layout but after the spin in the hanging one, so a change of order here must be
// repeated in node_decode.
void node_encode(const ChainActor* ch, uint64_t i, uint8_t* p) {
  const ChainNode* n = &ch->nodes[i];
  if (ch->mode == CHAIN_ANCHORED) {
    put_vec(p, ch->impulses[i]);
    put_vec(p + 16, n->velocity);
    put_vec(p + 32, n->position);
    put_vec(p + 48, n->rest);
    put_tail(p + 64, n);
  } else {
    put_vec(p, n->position);
    put_vec(p + 16, n->rest);
    put_vec(p + 32, n->angle);
    put_vec(p + 48, n->spin);
    put_vec(p + 64, ch->impulses[i]);
    put_tail(p + 80, n);
  }
}

// Writes straight into nodes[i] and impulses[i], so chain_nodes_alloc must have made room first.
// The mode must match the class that gave the caller its record size, or the offsets would run
// into the next record.
void node_decode(ChainActor* ch, uint64_t i, const uint8_t* p) {
  ChainNode* n = &ch->nodes[i];
  if (ch->mode == CHAIN_ANCHORED) {
    get_vec(p, ch->impulses[i]);
    get_vec(p + 16, n->velocity);
    get_vec(p + 32, n->position);
    get_vec(p + 48, n->rest);
    get_tail(p + 64, n);
  } else {
    get_vec(p, n->position);
    get_vec(p + 16, n->rest);
    get_vec(p + 32, n->angle);
    get_vec(p + 48, n->spin);
    get_vec(p + 64, ch->impulses[i]);
    get_tail(p + 80, n);
  }
}

int stream_write(void* stream, const uint8_t* bytes, uint32_t length) {
  const ControllerNeighbourOps* n = controller_neighbours();
  return n->stream_write(n->context, stream, bytes, length);
}

// The checks of the 76-byte header: 22 for another class, 34 for fewer than 3 nodes.
int header_check(const uint8_t head[CHAIN_RECORD_HEADER_SIZE], uint32_t* klass, uint64_t* count) {
  *klass = load_le16(head);
  *count = load_le32(head + 16);
  // The class and the count are stored before the checks, because restore calls this a second time
  // just to fetch them. Only the lower limit is tested here; a large count is left to the length
  // checks and to chain_nodes_alloc.
  if (!node_size(*klass)) return ZARN_EINVAL;
  if (*count < CHAIN_MIN_NODES) return ZARN_ERANGE;
  return ZARN_OK;
}

// Everything a restore needs before it reads the nodes.
int restore_begin(const ActorScriptContext* ctx) {
  // The octree is required up front because chain_build puts the finished chain into it. A
  // registry with a nonzero stepping_rate refuses the restore before any byte is read.
  if (!ctx || !ctx->spawn || !ctx->registry || !ctx->spawn->octree || !ctx->spawn->module) return ZARN_EINVAL;
  return ctx->registry->stepping_rate ? ZARN_EBUSY : ZARN_OK;
}

// Rebuilds the chain of a checked header; nodes(chain) fills the nodes from the record.
template <typename ReadNodes>
int restore(Actor** slot, const ActorScriptContext* ctx, uint32_t bucket, const uint8_t* head, ReadNodes nodes) {
  uint32_t klass = 0;
  uint64_t count = 0;
  // Both callers have already had this header accepted, so the result is dropped and the call
  // serves to fetch the class and the count.
  header_check(head, &klass, &count);
  ChainRecordHeader h;
  chain_record_header_decode(head, &h);
  WorldObject* o = world_handle_object(ctx->spawn, h.handle, nullptr);
  if (!o) return ZARN_ENODEV;
  // Tested before chain_create, so a refused object leaves nothing to undo and the slot still
  // null.
  if (o->retired || o->actor) return ZARN_EBUSY;
  uint32_t variant = klass == CHAIN_CLASS_ANCHORED ? CHAIN_ANCHORED : CHAIN_HANGING;
  ChainIdentity identity = {bucket, h.id, h.state};
  ChainActor* ch = nullptr;
  int rc = chain_create(&ch, ctx, o, variant, &identity);
  if (rc != ZARN_OK) return rc;
  // From here the chain stays registered with its first error for the module's cleanup.
  *slot = &ch->actor;
  rc = chain_nodes_alloc(ch, count);
  if (rc == ZARN_OK) {
    rc = nodes(ch, count);
    // The count is set only after every node has been decoded, so a read that stops halfway does
    // not present unfilled nodes as part of the chain.
    if (rc == ZARN_OK) ch->count = count;
  }
  if (rc != ZARN_OK) return chain_latch(ch, rc);
  // The mask goes in ahead of chain_build, while the stored values, k, c, g and the flags follow
  // it, so the recorded ones stand whatever the build has set. Bytes 32 to 63, the written bounds,
  // are not read back because the build computes the box again.
  ch->rail_mask = load_le32(head + 20);
  rc = chain_build(ch);
  if (rc != ZARN_OK) return chain_latch(ch, rc);
  ch->stored[0] = x87_from_bits32(load_le32(head + 24));
  ch->stored[1] = x87_from_bits32(load_le32(head + 28));
  ch->k = x87_from_bits32(load_le32(head + 64));
  ch->c = x87_from_bits32(load_le32(head + 68));
  ch->g = x87_from_bits32(load_le32(head + 72));
  ch->actor.flags = h.flags;
  return ZARN_OK;
}

}  // namespace

void chain_record_header_encode(const ChainRecordHeader* h, uint8_t out[ACTOR_RECORD_HEADER_SIZE]) {
  actor_record_header_encode(h, out);
}

void chain_record_header_decode(const uint8_t in[ACTOR_RECORD_HEADER_SIZE], ChainRecordHeader* out) {
  actor_record_header_decode(in, out);
}

uint32_t chain_record_state_restore(uint32_t record, uint32_t live) { return actor_record_state_merge(record, live); }

// Zero means that no such record exists. The sum is made in 64 bits, where a 32-bit count times 96
// cannot overflow; three anchored nodes give 76 + 3 * 80 = 316 bytes.
uint64_t chain_record_size(uint32_t klass, uint64_t count) {
  uint32_t size = node_size(klass);
  if (!size || count > UINT32_MAX) return 0;
  return CHAIN_RECORD_HEADER_SIZE + count * size;
}

// Every refusal comes before the first stream_write, so a chain that may not be recorded leaves no
// bytes behind. A stream error after that point can leave a partial record.
int chain_replay_write(Actor* a, void* stream) {
  ChainActor* ch = chain_of(a);
  if (!ch || !stream) return ZARN_EINVAL;
  if (!a->bound || ch->retiring || (ch->mode != CHAIN_ANCHORED && ch->mode != CHAIN_HANGING)) return ZARN_EINVAL;
  if (ch->error) return ch->error;
  const ControllerNeighbourOps* n = controller_neighbours();
  // While the registry is stepping, only a stream that the neighbour ops accept may be written.
  if (a->registry && a->registry->stepping_rate && !n->stream_accepted(n->context, stream)) return ZARN_EBUSY;
  uint32_t klass = ch->mode == CHAIN_ANCHORED ? CHAIN_CLASS_ANCHORED : CHAIN_CLASS_HANGING;
  WorldObject* o = ch->object;
  if (a->klass != klass || !o || o->actor != a || o->retired || !ch->registered || !ch->nodes || !ch->impulses ||
      !ch->curves)
    return ZARN_ENODATA;
  uint32_t handle = 0;
  // The handle must lead back to the same object, since a restore has nothing else to find it by.
  if (!world_object_identity(&ch->links, o, &handle) || world_handle_object(&ch->links, handle, nullptr) != o)
    return ZARN_ENODATA;
  if (ch->mode == CHAIN_ANCHORED) {
    if (!ch->retained) return ZARN_ENODATA;
    // Each anchored node's handle must still name the object retained at the same index, or the
    // record would tie the node to something else.
    for (uint64_t i = 0; i < ch->count; ++i)
      if (world_handle_object(&ch->links, ch->nodes[i].handle, nullptr) != ch->retained[i]) return ZARN_ENODATA;
  }
  if (ch->count < CHAIN_MIN_NODES || ch->count > CHAIN_MAX_NODES) return ZARN_ERANGE;
  uint8_t head[CHAIN_RECORD_HEADER_SIZE];
  ChainRecordHeader h = {(uint16_t)klass, a->flags, a->id, handle, o->lit.state};
  chain_record_header_encode(&h, head);
  store_le32(head + 16, (uint32_t)ch->count);
  store_le32(head + 20, ch->rail_mask);
  store_le32(head + 24, x87_bits32(ch->stored[0]));
  store_le32(head + 28, x87_bits32(ch->stored[1]));
  for (int k = 0; k < 8; ++k) store_le32(head + 32 + 4 * k, x87_bits32(ch->bounds[k]));
  store_le32(head + 64, x87_bits32(ch->k));
  store_le32(head + 68, x87_bits32(ch->c));
  store_le32(head + 72, x87_bits32(ch->g));
  int rc = stream_write(stream, head, sizeof head);
  uint32_t size = node_size(klass);
  uint8_t chunk[kNodeChunk * CHAIN_NODE_RECORD_HANGING];
  // The inner loop advances i, so the outer one has no step of its own. 150 nodes go out as 64, 64
  // and 22.
  for (uint64_t i = 0; rc == ZARN_OK && i < ch->count;) {
    uint32_t fill = 0;
    for (; fill < kNodeChunk && i < ch->count; ++fill, ++i) node_encode(ch, i, chunk + fill * size);
    rc = stream_write(stream, chunk, fill * size);
  }
  return rc;
}

int chain_replay_read(Actor** slot, const ActorScriptContext* ctx, uint32_t bucket, void* stream) {
  if (!slot || *slot || !stream) return ZARN_EINVAL;
  int rc = restore_begin(ctx);
  if (rc != ZARN_OK) return rc;
  const ControllerNeighbourOps* n = controller_neighbours();
  uint8_t head[CHAIN_RECORD_HEADER_SIZE];
  rc = n->stream_read(n->context, stream, head, sizeof head);
  if (rc != ZARN_OK) return rc;
  uint32_t klass = 0;
  uint64_t count = 0;
  rc = header_check(head, &klass, &count);
  if (rc != ZARN_OK) return rc;
  uint64_t remaining = 0;
  rc = n->stream_remaining(n->context, stream, &remaining);
  if (rc != ZARN_OK) return rc;
  uint32_t size = node_size(klass);
  // Checked before anything is created, so a header with a huge count cannot cause an allocation
  // that the stream has no bytes for. Bytes beyond the nodes are allowed here, as the stream may
  // go on after this record.
  if (remaining < count * size) return ZARN_ENODATA;
  return restore(slot, ctx, bucket, head, [&](ChainActor* ch, uint64_t total) {
    uint8_t chunk[kNodeChunk * CHAIN_NODE_RECORD_HANGING];
    uint64_t before = remaining;
    for (uint64_t i = 0; i < total;) {
      uint32_t fill = total - i < kNodeChunk ? (uint32_t)(total - i) : kNodeChunk;
      int r = n->stream_read(n->context, stream, chunk, fill * size);
      if (r != ZARN_OK) return r;
      for (uint32_t k = 0; k < fill; ++k, ++i) node_decode(ch, i, chunk + k * size);
    }
    // The stream must have given exactly the node records it was asked for.
    uint64_t after = 0;
    int r = n->stream_remaining(n->context, stream, &after);
    if (r != ZARN_OK) return r;
    // A mismatch is returned through restore, which latches it on the chain that is already
    // registered.
    return before - after == total * size ? (int)ZARN_OK : (int)ZARN_EIO;
  });
}

// Takes the same record from memory. Here the size must match exactly: too short answers
// ZARN_ENODATA and too long ZARN_EIO.
int chain_record_read(Actor** slot, const ActorScriptContext* ctx, uint32_t bucket, const uint8_t* record,
                      uint64_t size) {
  if (!slot || *slot || !record) return ZARN_EINVAL;
  int rc = restore_begin(ctx);
  if (rc != ZARN_OK) return rc;
  if (size < CHAIN_RECORD_HEADER_SIZE) return ZARN_ENODATA;
  uint32_t klass = 0;
  uint64_t count = 0;
  rc = header_check(record, &klass, &count);
  if (rc != ZARN_OK) return rc;
  uint64_t need = chain_record_size(klass, count);
  if (size < need) return ZARN_ENODATA;
  if (size > need) return ZARN_EIO;
  uint32_t node = node_size(klass);
  // The exact size has been proved above, so decoding cannot run past the record and this callback
  // has no failure to report.
  return restore(slot, ctx, bucket, record, [&](ChainActor* ch, uint64_t total) {
    for (uint64_t i = 0; i < total; ++i) node_decode(ch, i, record + CHAIN_RECORD_HEADER_SIZE + i * node);
    return (int)ZARN_OK;
  });
}
