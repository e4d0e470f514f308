/*
 * Stands in for the sample pool and the DSP stage through the function tables that link() hands
 * out, with the double itself as the opaque first argument. A pool lease is p->lock, held from
 * pool_lock to pool_unlock, while counts_lock guards the lists and counters for short stretches
 * only. A read needs both an open view and a live lease. The DSP side copies each accepted mix
 * block under its own lock, so that mix_at can look into it afterwards.
 */
#include "tests/support/output_doubles.h"

#include <string.h>

namespace {

int pool_open(void* provider, const OutputRegion* region, void** out_view) {
  PoolDouble* p = (PoolDouble*)provider;
  std::lock_guard<std::mutex> g(p->counts_lock);
  if (p->open_code != 0) return p->open_code;
  if (p->open_empty) return 0;
  bool known = false;
  // The offset is tested before the subtraction, which therefore cannot wrap: in a buffer of 100
  // bytes, offset 90 with length 20 leaves 10 and answers -4.
  for (auto* b : p->buffers)
    if ((void*)b == region->buffer) known = region->offset <= b->size() && b->size() - region->offset >= region->length;
  if (!known) return -4;
  PoolDoubleView* v = new PoolDoubleView{*region, 1};
  p->views.push_back(v);
  ++p->opens;
  *out_view = v;
  return 0;
}

int pool_lock(void* provider, void** out_lease) {
  PoolDouble* p = (PoolDouble*)provider;
  {
    std::lock_guard<std::mutex> g(p->counts_lock);
    if (p->lock_code != 0) return p->lock_code;
    // A trylock that succeeds means the outer lock was free to take, which is the break being
    // counted.
    if (p->outer && platform_mutex_trylock(p->outer) == 0) {
      (void)platform_mutex_unlock(p->outer);
      ++p->order_breaks;
    }
  }
  // Taken only after counts_lock is dropped: the current lease holder needs counts_lock to read
  // and to unlock, so waiting here with it held would deadlock.
  p->lock.lock();
  std::lock_guard<std::mutex> g(p->counts_lock);
  ++p->locks;
  p->leased = 1;
  *out_lease = p;
  return 0;
}

int pool_read(void* provider, void* lease, const void* view, uint64_t offset, void* destination, uint64_t length,
              uint64_t* bytes_read) {
  PoolDouble* p = (PoolDouble*)provider;
  std::lock_guard<std::mutex> g(p->counts_lock);
  *bytes_read = 0;
  ++p->reads;
  if (lease != p || !p->leased || !view) return -1;
  if (p->read_code != 0) return p->read_code;
  const PoolDoubleView* v = (const PoolDoubleView*)view;
  if (!v->open || offset > v->region.length || v->region.length - offset < length) {
    ++p->outside_reads;
    return -4;
  }
  const auto* b = (const std::vector<uint8_t>*)v->region.buffer;
  memcpy(destination, b->data() + v->region.offset + offset, length);
  *bytes_read = length;
  return 0;
}

void pool_unlock(void* provider, void* lease) {
  PoolDouble* p = (PoolDouble*)provider;
  if (lease != p) return;
  {
    std::lock_guard<std::mutex> g(p->counts_lock);
    ++p->unlocks;
    // Cleared before the lease lock is released, or it could wipe the 1 set by the next holder.
    p->leased = 0;
  }
  p->lock.unlock();
}

int pool_close(void* provider, void* view) {
  PoolDouble* p = (PoolDouble*)provider;
  std::lock_guard<std::mutex> g(p->counts_lock);
  if (p->close_code != 0) return p->close_code;
  PoolDoubleView* v = (PoolDoubleView*)view;
  if (!v->open) return -1;
  // The view stays allocated until the double is destroyed, so a second close or a late read finds
  // open at 0 and is refused.
  v->open = 0;
  ++p->closes;
  return 0;
}

int dsp_headroom(void* link, uint8_t out[OUTPUT_MIXBINS]) {
  DspDouble* d = (DspDouble*)link;
  std::lock_guard<std::mutex> g(d->lock);
  ++d->headroom_calls;
  if (d->headroom_code != 0) return d->headroom_code;
  memcpy(out, d->headroom, OUTPUT_MIXBINS);
  return 0;
}

// Clips at both ends: 1.0 scales to 32768 and is held to 32767, while -1.0 gives -32768 exactly.
int16_t to16(float v) {
  float s = v * 32768.0f;
  if (s > 32767.0f) return 32767;
  if (s < -32768.0f) return -32768;
  return (int16_t)s;
}

int dsp_process(void* link, const float* mix, uint32_t values, int16_t* device, uint32_t frames) {
  DspDouble* d = (DspDouble*)link;
  std::lock_guard<std::mutex> g(d->lock);
  ++d->process_calls;
  if (d->process_code != 0) return d->process_code;
  if (values != OUTPUT_MIX_VALUES || frames != OUTPUT_BLOCK_FRAMES) return -1;
  d->last_mix.assign(mix, mix + values);
  if (d->keep_mixes) d->mixes.push_back(d->last_mix);
  for (uint32_t f = 0; f < frames; ++f) {
    // The mix comes in sections of 32 frames, 1024 values each, 32 per mixbin. Frame 40 reads 1 *
    // 1024 + 8 = 1032 for mixbin 0 and 1064 for mixbin 1.
    uint32_t base = (f / 32) * 1024 + f % 32;
    device[2 * f] = to16(mix[base]);
    device[2 * f + 1] = to16(mix[base + 32]);
  }
  return 0;
}

}  // namespace

PoolDouble::~PoolDouble() {
  for (auto* b : buffers) delete b;
  for (auto* v : views) delete v;
}

std::vector<uint8_t>* PoolDouble::buffer(uint64_t size) {
  auto* b = new std::vector<uint8_t>(size);
  std::lock_guard<std::mutex> g(counts_lock);
  buffers.push_back(b);
  return b;
}

OutputPoolLink PoolDouble::link() { return {this, pool_open, pool_lock, pool_read, pool_unlock, pool_close}; }

uint64_t PoolDouble::open_views() {
  std::lock_guard<std::mutex> g(counts_lock);
  uint64_t n = 0;
  for (auto* v : views) n += v->open;
  return n;
}

OutputDspLink DspDouble::link() { return {this, dsp_headroom, dsp_process}; }

float DspDouble::mix_at(uint32_t mixbin, uint32_t frame) {
  std::lock_guard<std::mutex> g(lock);
  // -99 marks that no block has been kept yet.
  if (last_mix.size() != OUTPUT_MIX_VALUES) return -99.0f;
  return last_mix[(frame / 32) * 1024 + mixbin * 32 + frame % 32];
}

void dsp_double_device_headroom(DspDouble* dsp) {
  for (uint32_t m = 0; m < OUTPUT_MIXBINS; ++m) dsp->headroom[m] = m < 31 ? 1 : 0;
}
