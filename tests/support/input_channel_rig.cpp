/*
 * Pushes made-up pad samples into a ring and takes them out as frames through a channel. Open the
 * rig first, push samples, then run steps.
 */
#include "tests/support/input_channel_rig.h"

#include <string.h>

namespace {

int attach_at_end(void* context, InputSampleRing** ring, InputSampleReader* reader) {
  InputSampleRing* r = static_cast<InputSampleRing*>(context);
  *ring = r;
  // The ring is still empty when the rig opens, so its end is also its start and the reader misses
  // no later push.
  return input_sample_ring_attach(r, 0, INPUT_ATTACH_AT_END, 0, 0, reader);
}

}  // namespace

InputSample input_sample_make(uint64_t start_ns, uint64_t end_ns, uint32_t present, uint8_t level) {
  InputSample s;
  memset(&s, 0, sizeof(s));
  s.start_ns = start_ns;
  s.end_ns = end_ns;
  for (uint32_t p = 0; p < PAD_PORTS; ++p) {
    // An absent port keeps a zeroed record and gets only its absent code.
    if (!(present & (1u << p))) {
      s.status[p].absent_code = 1;
      continue;
    }
    s.records[p].digital[0] = level != 0 ? 1 : 0;
    s.records[p].analog[0] = level;
    // Level 200 gives 25600; 255 gives 32640, still within 16 bits.
    s.records[p].axes[0] = static_cast<int16_t>(level * 128);
    s.status[p].record_size = PAD_RECORD_SIZE;
  }
  return s;
}

int input_channel_rig_open(InputChannelRig* rig) {
  pad_dead_zone_table_init(&rig->zones);
  int rc = input_sample_ring_create(&rig->ring);
  if (rc == 0) rc = input_frame_channel_open(&rig->channel, &rig->zones, attach_at_end, rig->ring);
  return rc;
}

int input_channel_rig_push(InputChannelRig* rig, uint64_t start_ns, uint32_t count, uint32_t present) {
  for (uint32_t i = 0; i < count; ++i) {
    // The 64-bit constant keeps the product from wrapping, which 32 bits would do from i = 269.
    // The level pattern restarts with each call.
    uint64_t t = start_ns + i * 16000000ull;
    InputSample s = input_sample_make(t, t + 1000000, present, (i / 5) % 2 ? 200 : 0);
    int rc = input_sample_ring_push(rig->ring, &s);
    if (rc != 0) return rc;
  }
  return 0;
}

int input_channel_rig_steps(InputFrameChannel* channel, uint64_t deadline_ns, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    InputFrameLease lease = {};
    int rc = input_frame_acquire_next(channel, deadline_ns, &lease);
    if (rc == 0) rc = input_frame_commit(channel, &lease);
    if (rc != 0) return rc;
  }
  return 0;
}

void input_channel_rig_close(InputChannelRig* rig) {
  // The channel reads from the ring, so it closes first.
  input_frame_channel_close(&rig->channel);
  input_sample_ring_destroy(&rig->ring);
}
