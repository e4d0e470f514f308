// The sound core: one engine with its attached instance table (six outputs), the stream
// feed set and the mix ring, as the sound device owns them. Mixing one tick fills the ring
// and then runs the feed update under one hold of the engine lock.
#pragma once

#include <stdint.h>

#include "audio/engine/core/mix_ring.h"
#include "audio/engine/stream/stream_feed.h"
#include "audio/engine/voice/sound_instance.h"

enum : uint32_t { SOUND_CORE_FEED_ENTRIES = 96 };

struct SoundCore {
  SoundEngine* engine;
  SoundInstanceTable table;
  StreamFeedSet feed;
  MixRing* ring;
  int feed_pending;  // the ring was filled and the feed update of that mix is still due
  int started;
  int closed;
  int32_t borrows;   // -1 is the full mark
};

// 22 bad arguments or a full slot, 12 memory; the engine's, table's or feed set's error
// (the caller destroys what was built).
int sound_core_create(SoundCore** slot, SoundInstanceShared* device_shared);
int sound_core_start_mix_ring(SoundCore* core, SharedBlockProvider* provider);

SoundEngine* sound_core_engine(const SoundCore* core);
SoundEngine* sound_core_engine_started(const SoundCore* core);
SoundInstanceTable* sound_core_instance_table(SoundCore* core);
StreamFeedSet* sound_core_stream_feed(SoundCore* core);
void* sound_core_mix_ring_voice(const SoundCore* core);

// 22 without an engine or on a core not started or closed; 132 at the full mark.
int sound_core_borrow(SoundCore* core);
// 22 at 0.
int sound_core_return(SoundCore* core);

// Fills the ring from the play offset (bytes) and runs the stream feed update. A feed
// error leaves the fill done, so that a retry does not mix the same frames twice.
int sound_core_mix(SoundCore* core, uint32_t play_offset);
// Resumable: 16 while a borrow, a pending feed update, an instance or a used record
// remains; then the ring, the table and the feed set go, the first error returned.
int sound_core_close(SoundCore* core);
int sound_core_destroy(SoundCore** slot);
