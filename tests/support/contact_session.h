// A race session of two humans and four computer riders over the synthetic world, with two
// loaded type-3 data blocks, object handles from the rig's own table and a playback token
// taken on request: the riders' contact lists as the replay-state tests fill and compare
// them.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/race_session.h"
#include "game/world/world_data_block.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "replay/contact_block.h"
#include "replay/replay_token.h"
#include "tests/support/nearby_world.h"
#include "tests/support/step_session.h"

// Builds a race session whose riders' contact lists can be filled with predictable contacts and
// compared by value. ContactSession joins the synthetic world, the step session, two data blocks
// and a table that turns objects into handles and back. Its constructor sets up the callbacks and
// pushes a native actor frame; play opens the playback token when a test wants it. A test then
// calls fill for a rider and compares the snapshots that seen or all returns. The installed tables
// and callbacks point at the session, so it must not be moved.
inline constexpr uint32_t kContactSessionLayout = 0x358D1;  // selections 0..5 in frame order

// A rider's contact as the tests compare it.
struct Seen {
  const WorldObject* object;
  uint64_t serial;
  int32_t order;
  uint32_t phase;
  const void* block;
  const void* entry;
  float point0;
  uint32_t word;
  bool operator==(const Seen& o) const {
    return object == o.object && serial == o.serial && order == o.order && phase == o.phase && block == o.block &&
           entry == o.entry && point0 == o.point0 && word == o.word;
  }
};

inline std::vector<Seen> seen(RiderContactList* l) {
  std::vector<Seen> out;
  auto one = [&](const RiderContact& r) {
    out.push_back({r.hit.object, r.stamp.serial, r.stamp.order, r.phase, r.hit.mesh_list, r.hit.mesh_record,
                   r.hit.point[0], r.response.word});
  };
  for (const RiderContact* r = l->head; r; r = r->next) one(*r);
  // The current contact follows the queued ones, and one without an object counts as empty and is
  // left out.
  if (l->current.hit.object) one(l->current);
  return out;
}

// Two humans and four computer riders over the synthetic world, two loaded type-3 data
// blocks, object handles from the rig's own table, and a playback token this thread holds
// on request.
struct ContactSession {
  NearbyWorldBuilder w;
  // Declared after w, because members are initialised in declaration order and this one calls into
  // w.
  WorldOctreeNode* root = w.root(0, 12, 0, 0, 0);
  StepSession rig;
  Rider* riders[6] = {};
  std::vector<WorldObject*> objects;
  uint8_t entries[2][4][16] = {};
  WorldDataBlock blocks[2] = {};
  ContactWorldTables tables = {};
  const ContactWorldTables* before = nullptr;
  NativeActor* actor = nullptr;
  NativeActorFrame update = {};
  int parent = 0, owner = 0;
  ReplayPlaybackToken token = {};
  SnapshotStream stream = {};
  CaptureIdentity id = {};

  ContactSession() {
    for (int i = 0; i < 2; ++i) riders[i] = rig.add_human();
    for (int i = 2; i < 6; ++i) riders[i] = rig.add_computer();
    // Selection i on rider i is the order kContactSessionLayout states, so the two must change
    // together.
    for (int i = 0; i < 6; ++i) riders[i]->select.selection = i;
    rig.context->course = const_cast<void*>(w.table());
    RaceSession* s = rig.s;
    s->physics.serial = s->physics.last_finished_serial = 1000;
    s->physics.last_finished = 1;
    s->physics.last_finished_tick = s->tick;
    s->staging.step_index = 50;
    // The 50, 1000 and tick repeat the session values set above, so this identity describes the
    // state just built.
    id = {s->epoch, 50, 77, 1000, s->tick, kContactSessionLayout};
    for (int b = 0; b < 2; ++b) {
      WorldDataBlock& k = blocks[b];
      k.loaded = 1;
      k.registered = 1;
      // The session's own reference: retains taken for contacts come on top of it, and their
      // releases bring the count back to 1.
      k.refs = 1;
      k.type = 3;
      k.count = 4;
      k.table = {3, 4, entries[b]};
    }
    w.ops.block_table = [](void*, const void* b, ContactDataTable* out) {
      const WorldDataBlock* k = static_cast<const WorldDataBlock*>(b);
      *out = {};
      // A null or unloaded block reports no data and leaves an empty table; otherwise the stride
      // of 16 matches the rows of entries.
      if (!k || !k->loaded) return (int)ZARN_ENODATA;
      *out = {(uint32_t)k->table.type, (uint32_t)k->table.count, k->table.entries, 16};
      return 0;
    };
    w.ops.block_retain = [](void*, void* b) { return world_data_block_retain(static_cast<WorldDataBlock*>(b)); };
    w.ops.block_release = [](void*, void* b) { world_data_block_release(static_cast<WorldDataBlock*>(b)); };
    w.ops.block_loaded = [](void*, const void* b) { return static_cast<const WorldDataBlock*>(b)->loaded ? 1 : 0; };
    tables = {this,
              [](void* c, RaceSession*, const WorldObject* o) {
                const ContactSession* me = static_cast<const ContactSession*>(c);
                // A handle is the object's index above a low byte of 1: object 2 becomes 0x201.
                for (size_t i = 0; i < me->objects.size(); ++i)
                  if (me->objects[i] == o) return (uint32_t)(i << 8) | 1u;
                return 0xFFFFFFFFu;
              },
              [](void* c, RaceSession*, uint32_t h) -> WorldObject* {
                const ContactSession* me = static_cast<const ContactSession*>(c);
                // The not-found handle 0xFFFFFFFF has low byte 0xFF, so it comes back as null, as
                // does an index past the list.
                if ((h & 0xFF) != 1 || (h >> 8) >= me->objects.size()) return nullptr;
                return me->objects[h >> 8];
              }};
    before = contact_world_tables_install(&tables);
    for (int i = 0; i < 8; ++i) {
      float box[8];
      synth_box(box, (float)i, 0, 0, 1);
      objects.push_back(w.object(root, box));
    }
    snapshot_stream_init(&stream);
    // EXPECT rather than ASSERT, since the fatal form returns from its function and cannot be used
    // in a constructor.
    EXPECT_EQ(snapshot_stream_alloc(&stream, 64), 0);
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error)) << error;
    rig.context->initialised = 1;
    rig.context->source_parent = &parent;
    rig.context->source_actor = actor;
    EXPECT_EQ(native_actor_frame_push(actor, &update, &parent), 0);
    rig.context->source_frame = &update;
  }
  ~ContactSession() {
    // Contacts go first, while the blocks and their callbacks still exist. The token is closed
    // before the frame is popped, and the frame is popped before its actor is destroyed.
    for (Rider* r : riders) rider_contact_clear(rider_contact_list(r));
    if (token.gameplay) replay_playback_token_close(&token);
    snapshot_stream_release(&stream);
    native_actor_frame_pop(&update);
    int error = 0;
    native_actor_destroy(&actor, &error);
    contact_world_tables_install(before);
  }
  void play() { ASSERT_EQ(replay_playback_token_open(&token, rig.context.get(), &owner), 0); }
  RiderContactList* list(int i) { return rider_contact_list(riders[i]); }
  // Queues n contacts on rider i, serials from first, every second one on a data block part.
  void fill(int i, uint32_t n, uint64_t first = 1) {
    for (uint32_t k = 0; k < n; ++k) {
      CollisionHit h = {};
      h.object = objects[(i + k) % objects.size()];
      h.point[0] = (float)(100 * i + (int)k);
      h.normal[1] = 1.0f;
      h.part = (int32_t)k;
      h.cell[1] = 0.5f;
      if (k % 2 == 0) {
        // Even k alternate between the blocks: k = 0 names block 0, entry 0; k = 2 names block 1,
        // entry 2; k = 4 is back at block 0, entry 0. Odd k carry no block.
        h.mesh_list = &blocks[k % 4 / 2];
        h.mesh_record = entries[k % 4 / 2][k % 4];
      }
      RiderContactResponse resp = {};
      resp.rows[2][3] = 2.0f;
      resp.word = 1000 + k;
      ContactStamp st = {rig.s, first + k, i, 0};
      ASSERT_EQ(rider_contact_restore(list(i), &h, &resp, &st, k % 2, 0), 0) << i << " " << k;
    }
  }
  std::vector<std::vector<Seen>> all() {
    std::vector<std::vector<Seen>> out;
    for (int i = 0; i < 6; ++i) out.push_back(seen(list(i)));
    return out;
  }
};
