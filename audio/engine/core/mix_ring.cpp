/*
 * Keeps a looping output voice fed from one shared block. Creation fills the block with silence
 * and starts the voice on it; each fill then turns the play offset into a target frame, renders
 * chunks into the staging array and copies them into the block until the write position reaches
 * that target. Progress lives in the ring itself, so a failed fill can be called again and carries
 * on. Nothing here takes a lock, so callers must keep calls on one ring from overlapping.
 */
#include "audio/engine/core/mix_ring.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/voice/sound_mix.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"

namespace {

const SoundOutputOps* output() { return sound_neighbours()->output; }

// The first error skips the remaining steps. A voice that was already created stays in the ring,
// and mix_ring_create closes it.
int open_voice(MixRing* ring) {
  const SoundOutputOps* o = output();
  SoundOutputFormat format = {0, MIX_RING_CHANNELS, 16, MIX_RING_FRAME_BYTES, SOUND_ENGINE_RATE, 1};
  int rc = o->output_voice_create(o->context, &format, &ring->voice);
  if (rc != 0) return rc;
  rc = o->output_voice_set_buffer(o->context, ring->voice, ring->block, 0, MIX_RING_BYTES);
  if (rc == 0) rc = o->output_voice_set_volume(o->context, ring->voice, 0, 0);
  SoundMixbinSend sends[MIX_RING_CHANNELS];
  for (uint32_t c = 0; c < MIX_RING_CHANNELS; ++c) sends[c] = {c, 0};
  if (rc == 0) rc = o->output_voice_set_mixbins(o->context, ring->voice, sends, MIX_RING_CHANNELS);
  if (rc == 0) rc = o->output_voice_play(o->context, ring->voice, 1);
  return rc;
}

// Does nothing when no voice was made, and clears the pointer so that a second call is harmless.
void close_voice(MixRing* ring) {
  if (!ring->voice) return;
  const SoundOutputOps* o = output();
  o->output_voice_stop(o->context, ring->voice);
  o->output_voice_destroy(o->context, ring->voice);
  ring->voice = nullptr;
}

void count_rails(MixRing* ring, uint64_t samples) {
  uint64_t rails = 0;
  // Each comparison adds 0 or 1, so only samples at exactly 32767 or -32768 count.
  for (uint64_t k = 0; k < samples; ++k) rails += ring->staging[k] == 32767 || ring->staging[k] == -32768;
  if (rails) {
    uint64_t now = 0;
    monotonic_now_ns(&now);
    ring->last_rail_ns = now;
    // Must run before the total grows, since a total of zero is what marks the first hit.
    if (ring->full_scale_samples == 0) ring->first_rail_ns = now;
    ring->full_scale_samples += rails;
  }
  ring->frames += samples / MIX_RING_CHANNELS;
  ring->profiled_chunk = 1;
}

}  // namespace

uint32_t mix_ring_offset_of_cursor(uint32_t cursor) {
  uint32_t offset = cursor + MIX_RING_MARGIN_BYTES;
  // A cursor of 28600 gives 28984, which wraps to 184. One subtraction is enough for a cursor
  // inside the ring.
  return offset >= MIX_RING_BYTES ? offset - MIX_RING_BYTES : offset;
}

int mix_ring_create(MixRing** slot, SharedBlockProvider* provider, SoundEngine* engine) {
  if (!slot || *slot || !provider || !engine) return ZARN_EINVAL;
  MixRing* ring = (MixRing*)calloc(1, sizeof(MixRing));
  if (!ring) return ZARN_ENOMEM;
  ring->render = sound_engine_render;
  ring->engine = engine;
  int rc = shared_block_alloc(provider, MIX_RING_BYTES, &ring->block);
  const uint64_t piece = sizeof ring->staging;
  // The staging array is still zero from calloc, so this writes silence before the voice can play
  // the block. A piece is 6144 bytes, so the 28800 bytes take four full pieces and a last one of
  // 4224.
  for (uint64_t at = 0; rc == 0 && at < MIX_RING_BYTES; at += piece) {
    uint64_t n = MIX_RING_BYTES - at < piece ? MIX_RING_BYTES - at : piece;
    rc = shared_block_write(ring->block, at, ring->staging, n);
  }
  if (rc == 0) rc = open_voice(ring);
  if (rc != 0) {
    close_voice(ring);
    if (ring->block) shared_block_free(&ring->block);
    free(ring);
    return rc;
  }
  *slot = ring;
  return ZARN_OK;
}

int mix_ring_fill(MixRing* ring, uint32_t play_offset) {
  if (!ring || !ring->voice || !ring->block || play_offset >= MIX_RING_BYTES) return ZARN_EINVAL;
  bool profiling = trace_switch_enabled() != 0;
  // A resumed fill skips this and keeps its old target, whatever play offset it is given.
  if (!ring->fill_in_progress) {
    // Rounds the play frame down to a multiple of 16 and adds the lead. Offset 20000 is frame
    // 1666, rounded to 1664; adding 960 gives 2624, which wraps to 224. With the write position at
    // 2100, 524 frames remain, mixed as 300 up to the ring's end and then 224.
    uint32_t target = (play_offset / MIX_RING_FRAME_BYTES) / 16 * 16 + MIX_RING_LEAD;
    if (target >= MIX_RING_FRAMES) target -= MIX_RING_FRAMES;
    ring->target = target;
    ring->remaining = (target + MIX_RING_FRAMES - ring->write_position) % MIX_RING_FRAMES;
    // More than the lead remaining means the write position is no longer between the rounded play
    // frame and the target. Nothing is counted before the first profiled chunk.
    if (profiling && ring->profiled_chunk && ring->remaining > MIX_RING_LEAD) ++ring->lead_exceeded;
    ring->fill_in_progress = 1;
  }
  float* buffers[MIX_RING_CHANNELS];
  for (uint32_t c = 0; c < MIX_RING_CHANNELS; ++c) buffers[c] = ring->mix_buffers[c];
  while (ring->remaining != 0) {
    // Still set when the last block write failed: staging then holds a rendered chunk of
    // chunk_frames frames, and rendering again would advance the engine twice for one stretch of
    // sound.
    if (!ring->chunk_mixed) {
      uint64_t chunk = ring->remaining;
      if (chunk > MIX_RING_FRAMES - ring->write_position) chunk = MIX_RING_FRAMES - ring->write_position;
      if (chunk > MIX_RING_CHUNK) chunk = MIX_RING_CHUNK;
      ring->chunk_frames = chunk;
      int rc = ring->render(ring->engine, buffers, MIX_RING_CHANNELS, (uint32_t)chunk, ring->staging,
                            chunk * MIX_RING_CHANNELS);
      if (rc != 0) return rc;
      ring->chunk_mixed = 1;
    }
    uint64_t chunk = ring->chunk_frames;
    int rc = shared_block_write(ring->block, (uint64_t)ring->write_position * MIX_RING_FRAME_BYTES, ring->staging,
                                chunk * MIX_RING_FRAME_BYTES);
    if (rc != 0) return rc;
    // Counted only after the write succeeded, so a chunk that is retried is counted once.
    if (profiling) count_rails(ring, chunk * MIX_RING_CHANNELS);
    ring->write_position = (uint32_t)((ring->write_position + chunk) % MIX_RING_FRAMES);
    ring->remaining -= (uint32_t)chunk;
    ring->chunk_mixed = 0;
  }
  ring->write_position = ring->target;
  ring->fill_in_progress = 0;
  return ZARN_OK;
}

int mix_ring_destroy(MixRing** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  MixRing* ring = *slot;
  // A fill that failed part-way leaves this flag set, so the ring can only be destroyed after a
  // later fill completes.
  if (ring->fill_in_progress) return ZARN_EBUSY;
  // The voice plays out of the block, so it has to go before the block is freed.
  close_voice(ring);
  if (ring->block) shared_block_free(&ring->block);
  if (trace_switch_enabled() && ring->frames > 0) {
    trace_write_line("NATIVE_MIX_RING frames=%llu full_scale_samples=%llu first_rail_ns=%llu last_rail_ns=%llu "
                     "lead_exceeded=%llu\n",
                     (unsigned long long)ring->frames, (unsigned long long)ring->full_scale_samples,
                     (unsigned long long)ring->first_rail_ns, (unsigned long long)ring->last_rail_ns,
                     (unsigned long long)ring->lead_exceeded);
  }
  free(ring);
  *slot = nullptr;
  return ZARN_OK;
}
