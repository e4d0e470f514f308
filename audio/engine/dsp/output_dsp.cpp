/*
 * Runs the reverb and the speaker stage as one unit that turns a block of mixbin floats into
 * 16-bit device frames. Creation checks its arguments, then builds the link, its lock, the reverb
 * and the speaker buffer from one allocator, which the link keeps for its own release. Block
 * processing, parameter updates and headroom reads take the same lock, so an update lands between
 * two blocks and not inside one.
 */
#include "audio/engine/dsp/output_dsp.h"

#include <stdlib.h>
#include <string.h>

namespace {

void* libc_zeroed(void*, size_t count, size_t size) { return calloc(count, size); }
void libc_release(void*, void* block) { free(block); }
const ReverbAllocator kLibcAllocator = {libc_zeroed, libc_release, nullptr};

int lock(OutputDsp* d) { return platform_mutex_lock(&d->lock) == 0 ? 0 : -5; }
void unlock(OutputDsp* d) { platform_mutex_unlock(&d->lock); }

int process_locked(OutputDsp* d, const float* mix, int16_t* device) {
  for (uint32_t k = 0; k < OUTPUT_DSP_CHUNKS; ++k) {
    uint32_t consumed = 0, produced = 0;
    int rc = dsp_frame_process(d->reverb, d->speaker, mix + (size_t)k * DSP_CHUNK_VALUES, DSP_CHUNK_VALUES,
                               &d->selection, &d->params, device, SPEAKER_BLOCK_FRAMES, &consumed, &produced);
    if (rc < 0) return rc;
    // The speaker buffer gathers frames across chunks, so chunks 0 to 6 must produce nothing and
    // chunk 7 all 256 (8 chunks of 32). A positive result also ends as -7.
    const uint32_t expected = k + 1 == OUTPUT_DSP_CHUNKS ? (uint32_t)SPEAKER_BLOCK_FRAMES : 0u;
    if (rc != 0 || consumed != DSP_CHUNK_FRAMES || produced != expected) return -7;
  }
  return 0;
}

}  // namespace

int output_dsp_create_with(OutputDsp** slot, const ReverbParams* params, const MixbinSelection* selection,
                           const SpeakerParams* speaker, const uint8_t headroom[DSP_MIXBINS],
                           const ReverbAllocator* allocator) {
  // The slot must hold null on entry, or the link already there would be overwritten and lost.
  if (!slot || *slot || !params || !headroom || !allocator || !allocator->zeroed || !allocator->release) return -1;
  if (!mixbin_selection_valid(selection) || !speaker_params_valid(speaker)) return -1;
  for (uint32_t i = 0; i < DSP_MIXBINS; ++i) {
    if (headroom[i] > OUTPUT_DSP_HEADROOM_MAX) return -1;
  }
  const ReverbAllocator a = *allocator;
  // Zeroed memory leaves the reverb pointer null, which the failure path below relies on.
  OutputDsp* d = (OutputDsp*)a.zeroed(a.context, 1, sizeof(OutputDsp));
  if (!d) return -6;
  if (platform_mutex_init(&d->lock) != 0) {
    a.release(a.context, d);
    return -5;
  }
  int rc = 0;
  // Checked apart from creation, because reverb_create_with returns null both for a refused block
  // and for failed memory.
  if (reverb_params_check(params) != 0) {
    rc = -7;
  } else if (!(d->reverb = reverb_create_with(params, &a))) {
    rc = -6;  // the block is acceptable, so only its memory can have failed
  } else if (!(d->speaker = (SpeakerOutBuffer*)a.zeroed(a.context, 1, sizeof(SpeakerOutBuffer)))) {
    rc = -6;
  }
  if (rc) {
    // Does nothing on null. The speaker buffer is the last allocation, so a failure never leaves
    // one to release.
    reverb_destroy(d->reverb);
    platform_mutex_destroy(&d->lock);
    a.release(a.context, d);
    return rc;
  }
  d->selection = *selection;
  d->params = *speaker;
  memcpy(d->headroom, headroom, DSP_MIXBINS);
  d->allocator = a;
  *slot = d;
  return 0;
}

int output_dsp_create(OutputDsp** slot, const ReverbParams* params, const MixbinSelection* selection,
                      const SpeakerParams* speaker, const uint8_t headroom[DSP_MIXBINS]) {
  return output_dsp_create_with(slot, params, selection, speaker, headroom, &kLibcAllocator);
}

void output_dsp_hooks(OutputDsp* link, OutputDspHooks* hooks) {
  if (!link || !hooks) return;
  hooks->link = link;
  hooks->headroom = output_dsp_headroom;
  hooks->process = output_dsp_process;
}

int output_dsp_headroom(void* link, uint8_t out[DSP_MIXBINS]) {
  OutputDsp* d = (OutputDsp*)link;
  if (!d || !out) return -1;
  if (lock(d)) return -5;
  memcpy(out, d->headroom, DSP_MIXBINS);
  unlock(d);
  return 0;
}

int output_dsp_process(void* link, const float* mix, uint32_t values, int16_t* device, uint32_t frames) {
  OutputDsp* d = (OutputDsp*)link;
  if (!d || !mix || !device || values != OUTPUT_DSP_BLOCK_VALUES || frames != SPEAKER_BLOCK_FRAMES) return -1;
  if (lock(d)) return -5;
  int rc = process_locked(d, mix, device);
  // A block that stopped part way must not shift every later block against the device.
  if (rc) d->speaker->fill = 0;
  unlock(d);
  return rc;
}

int output_dsp_set_params(OutputDsp* link, const ReverbUpdate* update) {
  if (!link || !update) return -1;
  if (lock(link)) return -5;
  // A refused update returns before the reverb state is touched, so the old settings keep playing.
  int rc = reverb_apply_update(link->reverb, update);
  unlock(link);
  return rc;
}

void output_dsp_destroy(OutputDsp** slot) {
  if (!slot || !*slot) return;
  OutputDsp* d = *slot;
  // Copied out because the allocator is stored inside the link it frees. The lock is not taken
  // here, so no hook or update may be running or follow.
  const ReverbAllocator a = d->allocator;
  reverb_destroy(d->reverb);
  a.release(a.context, d->speaker);
  platform_mutex_destroy(&d->lock);
  a.release(a.context, d);
  *slot = nullptr;
}
