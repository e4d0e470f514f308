// The fixed track of the replay-state snapshot target and its seeds: six steps of two
// computer riders with one segment at frame 60 after the fourth step, whose actor grid
// carries an empty bucket block, and the snapshot that belongs to that segment.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host/common/bytes.h"
#include "replay/ai_record.h"
#include "replay/contact_block.h"
#include "replay/state_snapshot.h"
#include "replay/track_block.h"

enum : uint32_t { STATE_WORLD_FRAME = 60, STATE_WORLD_POINT = 3 };

struct StateSnapshotWorld {
  TrackBlock track = {};
  uint8_t block[40] = {};
  bool ready = false;

  StateSnapshotWorld() {
    memcpy(block, "ZARNAB01", 8);
    store_le32(block + 8, sizeof block);
    store_le32(block + 16, 16);
    store_le32(block + 36, grid_fnv1a(block, 36));
    SimStepCapture* c = static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture)));
    if (!c) return;
    c->version = SIM_CAPTURE_VERSION;
    c->player_count = 2;
    for (int32_t i = 0; i < 2; ++i) c->players[i] = {i, SIM_CHANNEL_NONE, -1, nullptr, 0, nullptr, 0};
    bool ok = true;
    for (uint32_t i = 0; i < 6 && ok; ++i) {
      TrackPoint p = {};
      p.epoch = 1;
      p.ticks = p.step = i + 1;
      p.epoch_start_ns = 1000;
      p.tick = (int32_t)i;
      p.layout = 1u | (2u << 3);
      ok = track_point_begin(&track, &p) == 0 && track_point_set_value(&track, 0, 10 + i) == 0 &&
           track_point_set_value(&track, 1, 20 + i) == 0 && track_point_commit(&track) == 0;
      if (ok && i == STATE_WORLD_POINT) {
        ActorGrid g = {};
        g.identity = track_point_identity(&p);
        g.block = block;
        g.block_size = sizeof block;
        uint64_t at = 0;
        ok = track_point_time(&p, &at) == 0 && track_segment_add(&track, STATE_WORLD_FRAME, at + 5, 1, c, &g) == 0;
      }
    }
    free(c);
    ready = ok;
  }
  ~StateSnapshotWorld() { track_clear(&track); }
  CaptureIdentity identity() const { return track_point_identity(&track.points[STATE_WORLD_POINT]); }
};

// A snapshot of that segment: module bytes of the given sizes, a PAI1 record of two
// computer riders and the contact block of two riders with rows queued on the second.
inline std::vector<uint8_t> state_world_snapshot(const CaptureIdentity& id, uint32_t module_len, uint32_t focus_len,
                                                 uint32_t rows) {
  std::vector<uint8_t> out;
  AiRecord r;
  memset(&r, 0, sizeof r);
  r.rider_count = 2;
  r.count = 2;
  for (uint32_t j = 0; j < 2; ++j) {
    AiRecordEntry& e = r.entries[j];
    e.group = 0;
    e.index = j;
    e.selection = j;
    e.block.unit = 1.0f;
    e.block.path_node = -1;
    e.block.ints[4] = -1;
  }
  uint8_t* ai = nullptr;
  uint32_t ai_len = 0;
  if (ai_record_encode(&r, &id, &ai, &ai_len) != 0) return out;
  ContactCapture caps[2];
  memset(caps, 0, sizeof caps);
  caps[1].selection = 1;
  caps[1].queued = rows;
  for (uint32_t k = 0; k < rows; ++k) {
    caps[1].rows[k].tick = 5 + k;
    caps[1].rows[k].object_id = 0x101 + (k << 8);
  }
  uint8_t* contacts = nullptr;
  size_t contact_len = 0;
  if (contact_block_encode(caps, 2, 8, &id, &contacts, &contact_len) != 0) {
    free(ai);
    return out;
  }
  out.resize(STATE_SNAPSHOT_HEADER);
  memcpy(out.data(), "ZARNST01", 8);
  for (uint32_t i = 0; i < module_len + focus_len; ++i) out.push_back((uint8_t)(i * 7));
  out.insert(out.end(), ai, ai + ai_len);
  out.insert(out.end(), contacts, contacts + contact_len);
  store_le32(out.data() + 8, (uint32_t)out.size());
  store_le32(out.data() + 12, STATE_WORLD_FRAME);
  store_le32(out.data() + 16, module_len);
  store_le32(out.data() + 20, focus_len);
  store_le32(out.data() + 24, ai_len);
  store_le32(out.data() + 28, (uint32_t)contact_len);
  free(ai);
  free(contacts);
  return out;
}
