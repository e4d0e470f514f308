// Feeds arbitrary listener records (52 bytes: change flags and the twelve listener reverb
// values) to the conversion; a converted update is applied to a default reverb, which then
// plays 8 frames of a fixed signal. Every record either converts, applies and plays, or
// is refused with the update (and the reverb) unchanged.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine/dsp/listener.h"
#include "audio/engine/dsp/reverb.h"

namespace {

struct Snapshot {
  ReverbState state;
  std::vector<uint32_t> lines[REVERB_LINES];
  explicit Snapshot(const ReverbState* s) {
    memcpy(&state, s, sizeof state);
    for (uint32_t i = 0; i < REVERB_LINES; ++i) lines[i].assign(s->lines[i].samples, s->lines[i].samples + s->lines[i].length);
  }
  bool same_as(const ReverbState* s) const {
    if (memcmp(&state, s, sizeof state) != 0) return false;
    for (uint32_t i = 0; i < REVERB_LINES; ++i) {
      if (memcmp(lines[i].data(), s->lines[i].samples, lines[i].size() * sizeof(uint32_t)) != 0) return false;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < sizeof(I3dl2Listener)) return 0;
  I3dl2Listener listener;
  memcpy(&listener, data, sizeof listener);
  ReverbParams params;
  reverb_params_default(&params);
  ReverbUpdate update, before;
  memset(&update, 0x5A, sizeof update);
  before = update;
  if (i3dl2_to_reverb_update(&params, &listener, &update) != 0) {
    if (memcmp(&update, &before, sizeof update) != 0) abort();
    return 0;
  }
  ReverbState* reverb = reverb_create(&params);
  if (!reverb) abort();
  const Snapshot kept(reverb);
  if (reverb_apply_update(reverb, &update) != 0) {
    if (!kept.same_as(reverb)) abort();
    reverb_destroy(reverb);
    return 0;
  }
  for (int frame = 0; frame < 8; ++frame) {
    int32_t in[REVERB_BLOCK], out[4][REVERB_BLOCK] = {};
    for (uint32_t n = 0; n < REVERB_BLOCK; ++n) in[n] = (int32_t)((n * 0x45D9F3u + frame * 0x1234u) & 0x3FFFFF) - 0x200000;
    if (reverb_process(reverb, in, out[0], out[1], out[2], out[3]) != 0) abort();
    for (auto& block : out) {
      for (int32_t v : block) {
        if (!dsp_word_valid((uint32_t)v)) abort();
      }
    }
  }
  reverb_destroy(reverb);
  return 0;
}
