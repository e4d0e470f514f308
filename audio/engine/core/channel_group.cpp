/*
 * Plays streams on a fixed set of channels that share one sound engine and one device. An open
 * puts a stream in a free channel, and the pump, run from a device hook, services the stream and
 * binds a voice to it once its format is known. While a voice exists it holds the stream, and the
 * channel gets it back when the voice goes. Setters store a value first, so a later bind can apply
 * it, and then pass it to a bound voice. Stop, release and release-all are resumable and are
 * called again until they report done; the group can be destroyed only after that.
 */
#include "audio/engine/core/channel_group.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/core/sound_device.h"
#include "host/common/status.h"

namespace {

const int32_t kCodeNone = SOUND_CODE_NONE;
const int32_t kCodeNothing = SOUND_CODE_NOTHING;

// Keeps the first error: a later one never overwrites it, and 0 never clears it. With the slot at
// 0, errors 5 and then 12 leave 5.
int32_t latch(int32_t* slot, int error) {
  if (*slot == 0 && error != 0) *slot = error;
  return *slot;
}

// Creating a voice hands it the channel's stream, so ch->stream alone is not enough to find the
// stream. Code that may run with or without a voice has to go through here.
AudioStream* stream_of(const SoundChannel* ch) { return ch->voice ? ch->voice->stream : ch->stream; }

bool in_use(const SoundChannel* ch) { return ch->stream || ch->voice; }

// False for a null stream and for one that is closing, stopping or in flush phase 1; the pump
// passes over such a channel for this period.
bool stream_ready(const AudioStream* s) {
  return s && !s->closing && !s->closed && !s->stop_busy && s->stop_phase == 0 && s->queue.flush_phase != 1;
}

// A voice counts as bound only while it still holds its first engine record.
bool voice_bound(const ChannelGroup* g, const SoundChannel* ch) {
  // The index is checked against the record count before the record is read, and the record must
  // point back at this voice, since a record of the right kind may belong to another one.
  const SoundVoice* v = ch->voice;
  if (!v || v->channel_count == 0 || v->given_back[0] || !g->engine->records) return false;
  uint16_t i = v->records[0];
  if (i >= g->engine->record_count) return false;
  const SoundEngineVoiceRecord* r = &g->engine->records[i];
  return r->kind == SOUND_RECORD_VOICE && r->voice == v;
}

// The parsed header carries no fixed-rate flag: every item plays at a variable rate.
bool fixed_rate(const StreamHeaderInfo*) { return false; }

// Null for a missing group, an uninitialised one or an index past the end, so callers need only
// one test.
SoundChannel* channel_at(ChannelGroup* g, uint32_t channel) {
  if (!g || !g->channels || channel >= g->count) return nullptr;
  return &g->channels[channel];
}

uint64_t channels_in_use(const ChannelGroup* g) {
  uint64_t n = 0;
  for (uint64_t i = 0; i < g->count; ++i) n += in_use(&g->channels[i]);
  return n;
}

// Clearing pumping lets the next open add the hook again and lets channel_group_destroy go ahead.
void pump_unregister(ChannelGroup* g) {
  sound_device_hook_remove(g->device, channel_group_pump, g);
  g->pumping = 0;
}

// The voice goes and gives its stream back to the channel; 16 while it cannot yet.
int detach_voice(SoundChannel* ch, int32_t* close_error) {
  if (!ch->voice) return ZARN_OK;
  int64_t out[2] = {0, 0};
  int rc = sound_voice_destroy(&ch->voice, &ch->stream, out);
  // out[0] decides whether the voice is gone, not the return code. An unfinished destroy that
  // reports 0 is turned into ZARN_EBUSY, so 0 from here means that no voice is left.
  if (!out[0]) return rc != 0 ? rc : ZARN_EBUSY;
  if (close_error) *close_error = (int32_t)out[1];
  return ZARN_OK;
}

// The item after the one that played: the voice goes, the stream takes the new format.
int restart(SoundChannel* ch) {
  int32_t close_error = 0;
  // The voice must go first, because only then is the stream back in ch->stream for the format
  // change. If the format change fails, a repeated call finds no voice, passes this step at once
  // and tries the format again.
  int rc = detach_voice(ch, &close_error);
  if (rc != 0) return rc;
  ch->voice_prepared = 0;
  AudioStream* s = ch->stream;
  if (s && audio_stream_has_pending_format(s)) {
    rc = audio_stream_apply_pending_format(s);
    if (rc != 0) return rc;
  }
  // Cleared before the voice's close error is answered: the restart itself is complete, and the
  // pump records that error on the channel.
  ch->restart_pending = 0;
  return close_error;
}

// The current item played out and the next one's header is waiting.
bool item_ended(const AudioStream* s) {
  return audio_stream_has_pending_format(s) && audio_stream_buffered(s) == ZARN_OK;
}

// Resumable: each finished step leaves a mark (ch->voice, voice_prepared, v->playing), so a call
// after a busy answer does not repeat the creation, the preparation or the start. The settings in
// between are sent again each time.
int bind(ChannelGroup* g, SoundChannel* ch, uint32_t index) {
  AudioStream* s = stream_of(ch);
  const StreamHeaderInfo* fmt = audio_stream_format(s);
  if (!fmt) return ZARN_EINVAL;
  SoundEngine* e = g->engine;
  SoundInstanceTable* t = e->instance_table;
  // The output count must fit the voice's channel array and cover the speakers the engine pans
  // over.
  if (!t || t->output_channels < 1 || t->output_channels > SOUND_VOICE_CHANNELS ||
      t->output_channels < e->panned_speakers) {
    return ZARN_ENOTSUP;
  }
  if (fixed_rate(fmt) && ch->params.bend != CHANNEL_BEND_NONE) return ZARN_ENOTSUP;
  // Set before the first step that can answer busy, so that the next period comes straight back
  // here without servicing the stream.
  ch->bind_pending = 1;
  if (!ch->voice) {
    int rc = sound_voice_create(&ch->voice, &ch->stream, e, CHANNEL_VOICE_REQUEST, CHANNEL_VOICE_PRIORITY,
                                ch->params.pitch);
    if (rc != 0) return rc;
    // The engine must find this same voice under its handle; otherwise the calls that go by
    // handle, such as the filter and the volume ramp, would miss it.
    if (sound_engine_voice_lookup(e, ch->voice->handle) != ch->voice) return ZARN_ENOTSUP;
  }
  SoundVoice* v = ch->voice;
  if (!ch->voice_prepared) {
    int rc = sound_voice_bind(v, &ch->voice, &ch->stream, &ch->voice_busy, ch->params.volume);
    if (rc != 0) return rc;
    ch->voice_prepared = 1;
  }
  uint32_t n = fmt->channel_count;
  if (n != 1 && n != 2 && n != 6) return ZARN_ENOTSUP;
  // The parsed header has no per-channel pans; the layout's defaults place the channels.
  uint16_t angles[SOUND_VOICE_CHANNELS] = {};
  // Mono keeps its angles at zero and gets its position from the pan offset after the setup;
  // stereo and six-channel items take the engine's layout angles.
  if (n == 2) {
    for (uint32_t c = 0; c < 2; ++c) angles[c] = e->pan_block.stereo_angles[c];
  } else if (n == 6) {
    for (uint32_t c = 0; c < 6; ++c) angles[c] = e->pan_block.six_angles[c];
  }
  int rc = sound_voice_setup(v, SOUND_ENGINE_MASTER_VOLUME, ch->params.gain, ch->params.send, angles,
                             t->output_channels);
  if (rc != 0) return rc;
  if (n == 1) {
    rc = sound_voice_set_pan_offset(v, ch->params.pan);
    if (rc != 0) return rc;
  }
  rc = sound_voice_set_lowpass(v, ch->params.cutoff);
  if (rc != 0) return rc;
  // The high-pass is set only ahead of the start; a bind that finds the voice already playing
  // leaves it alone, and a value of 0 means there is none to set.
  if (ch->params.high_pass != 0 && !v->playing) {
    rc = sound_voice_set_highpass(v, ch->params.high_pass);
    if (rc != 0) return rc;
  }
  if (!v->playing) {
    rc = sound_voice_start(v);
    if (rc != 0) return rc;
  }
  (void)index;
  // Reached only when every step has succeeded. After a busy answer bind_pending stays set and the
  // next period resumes; after any other error the pump clears it.
  ch->bind_pending = 0;
  ch->restart_pending = 0;
  return ZARN_OK;
}

// One channel's turn of the pump; 16 means "again next period", not a failure.
int pump_channel(ChannelGroup* g, SoundChannel* ch, uint32_t index) {
  // An unfinished restart comes before the stream is serviced: the old voice must be gone and the
  // new format applied before a bind can use them.
  if (ch->restart_pending) {
    int rc = restart(ch);
    if (rc != 0) return rc;
    return bind(g, ch, index);
  }
  if (!ch->bind_pending) {
    AudioStream* s = stream_of(ch);
    int rc = audio_stream_service(s);
    // A data block waits for the voice to start the stream: the bind below does that.
    if (rc == ZARN_EINVAL && s->current && !s->started && s->format_known) rc = ZARN_OK;
    // ZARN_EAGAIN from the service is no failure, and the checks below still run, since a header
    // may already be known.
    if (rc != 0 && rc != ZARN_EAGAIN) return rc;
    if (ch->voice && item_ended(s)) {
      ch->restart_pending = 1;
      rc = restart(ch);
      if (rc != 0) return rc;
    }
    // Nothing to do when a voice already plays or no format is known yet. After the restart above
    // there is no voice, so the next item is bound in this same period if its format is known.
    if (!ch->bind_pending && (ch->voice || !audio_stream_format(stream_of(ch)))) return ZARN_OK;
  }
  return bind(g, ch, index);
}

ChannelOpenResult open_result_none() { return ChannelOpenResult{kCodeNothing, -1, 0, 0}; }

// Steps 2 to 5 of an open, the stream made by `create`.
template <typename Create>
ChannelOpenResult open_stream(ChannelGroup* g, const SoundPlayParams* params, Create create) {
  // Everything from here to the unlock runs under the engine lock, so the pump, which takes the
  // same lock, does not see a half-filled channel.
  ChannelOpenResult r = open_result_none();
  int rc = sound_engine_lock(g->engine);
  if (rc != 0) {
    r.error = rc;
    return r;
  }
  // One channel in the middle of a release refuses opens for the whole group. Release-all sets
  // releasing and only destroying the group clears it, so no channel can open after a release-all
  // has begun.
  bool refused = g->releasing != 0;
  for (uint64_t i = 0; i < g->count && !refused; ++i) refused = g->channels[i].release_pending != 0;
  if (refused) {
    r.error = ZARN_EBUSY;
    sound_engine_unlock(g->engine);
    return r;
  }
  // The count stands for "no free channel": with 4 channels all in use the index stays 4. That, or
  // a full feed set, answers the empty result with no error.
  uint64_t index = g->count;
  for (uint64_t i = 0; i < g->count; ++i) {
    if (!in_use(&g->channels[i])) {
      index = i;
      break;
    }
  }
  if (index == g->count || (g->feed && g->feed->queues >= g->count)) {
    sound_engine_unlock(g->engine);
    return r;
  }
  SoundChannel* ch = &g->channels[index];
  AudioStream* s = nullptr;
  rc = create(&s);
  if (rc != 0) {
    r.error = rc;
    sound_engine_unlock(g->engine);
    return r;
  }
  // The first open adds the pump's hook. The channel is not written until this has worked, so a
  // failure only has to destroy the new stream and the slot stays free.
  if (!g->pumping) {
    if (sound_device_hook_count(g->device) >= SOUND_DEVICE_HOOKS) {
      FileStatus status;
      StreamStepResult step;
      int released = audio_stream_destroy(&s, &status, &step, 1);
      r.channel = (int32_t)index;
      r.error = released != 0 ? released : ZARN_ENOSPC;
      sound_engine_unlock(g->engine);
      return r;
    }
    rc = sound_device_hook_add(g->device, channel_group_pump, g);
    if (rc != 0) {
      FileStatus status;
      StreamStepResult step;
      audio_stream_destroy(&s, &status, &step, 1);
      r.channel = (int32_t)index;
      r.error = rc;
      sound_engine_unlock(g->engine);
      return r;
    }
    g->pumping = 1;
  }
  // Calls that take an item id read the channel from its low byte, so the stream's ids are based
  // on the channel's index.
  audio_stream_set_id_base(s, (int32_t)index);
  // The clear removes errors and step marks left by earlier use; a leftover stream_error would
  // make the pump skip the new stream.
  memset(ch, 0, sizeof *ch);
  ch->stream = s;
  ch->params = *params;
  r = ChannelOpenResult{(int32_t)index, (int32_t)index, 0, 1};
  // A failed unlock does not undo the open: the result carries the error but still names the
  // channel, which must be released as usual.
  rc = sound_engine_unlock(g->engine);
  if (rc != 0) r.error = rc;
  return r;
}

bool open_arguments(const ChannelGroup* g, const SoundPlayParams* params, uint32_t queue_capacity,
                    uint32_t feed_budget) {
  return g && g->channels && g->engine && params && queue_capacity <= CHANNEL_QUEUE_ITEMS_MAX &&
         feed_budget >= STREAM_QUEUE_MIN && feed_budget <= STREAM_QUEUE_MAX;
}

// Under the lock: the channel named, with its stream, or a result code.
struct Held {
  ChannelGroup* group;
  SoundChannel* channel;
  int error;
};

// Two outcomes look alike. With an error set the lock is not held and drop must not be called;
// with no error but a null channel the lock is held and every return path must drop it.
Held hold_channel(ChannelGroup* g, uint32_t channel) {
  Held h = {g, nullptr, 0};
  if (!g || !g->engine) {
    h.error = ZARN_EINVAL;
    return h;
  }
  h.error = sound_engine_lock(g->engine);
  if (h.error != 0) return h;
  h.channel = channel_at(g, channel);
  return h;
}

// The unlock's error when nothing else failed.
int drop(Held* h, int error) {
  // The unlock runs whatever error came in: an error of 16 is answered as 16 even if the unlock
  // fails too, while 0 gives way to the unlock's code.
  int rc = sound_engine_unlock(h->group->engine);
  return error != 0 ? error : rc;
}

SoundResult setter_result(int error, int32_t code, int32_t changed, int32_t done) {
  return SoundResult{error, code, changed, done};
}

// The shared shape of the setters: the value is stored, then a bound voice takes it.
template <typename Store, typename Apply>
SoundResult set_value(ChannelGroup* g, uint32_t channel, Store store, Apply apply) {
  Held h = hold_channel(g, channel);
  if (h.error != 0) return setter_result(h.error, 0, 0, 0);
  SoundChannel* ch = h.channel;
  // An empty or unknown channel is not an error: the error field holds only the unlock's result,
  // and the code says there is no such channel.
  if (!ch || !in_use(ch)) return setter_result(drop(&h, 0), kCodeNone, 0, 0);
  if (ch->busy) return setter_result(drop(&h, ZARN_EBUSY), 0, 0, 0);
  int rc = store(ch);
  if (rc != 0) return setter_result(drop(&h, rc), 0, 0, 0);
  // Without a bound voice the stored value counts as done, since the next bind reads it from the
  // channel.
  if (!voice_bound(g, ch)) return setter_result(drop(&h, 0), 0, 1, 1);
  rc = apply(ch);
  // The store is not rolled back when the voice refuses the value: the result then says changed
  // but not done, with the voice's error.
  return setter_result(drop(&h, rc), 0, 1, rc == 0);
}

ChannelItemResult item_result(const StreamQueueResult& q) {
  return ChannelItemResult{q.id, q.id_again, q.code, q.done};
}

// Shared by the queue calls: takes the lock, refuses a channel that is busy, stopping or being
// released, and runs the given call on the channel's stream. If only the unlock fails, the item's
// ids are still answered beside the error.
template <typename Queue>
ChannelItemResult queue_item(ChannelGroup* g, uint32_t channel, Queue queue) {
  Held h = hold_channel(g, channel);
  if (h.error != 0) return ChannelItemResult{AUDIO_STREAM_ID_NONE, AUDIO_STREAM_ID_NONE, h.error, 0};
  SoundChannel* ch = h.channel;
  if (!ch || !stream_of(ch)) {
    drop(&h, 0);
    return ChannelItemResult{AUDIO_STREAM_ID_NONE, AUDIO_STREAM_ID_NONE, ZARN_EINVAL, 0};
  }
  if (ch->busy || ch->stopping || ch->release_pending) {
    drop(&h, 0);
    return ChannelItemResult{AUDIO_STREAM_ID_NONE, AUDIO_STREAM_ID_NONE, ZARN_EBUSY, 0};
  }
  ChannelItemResult r = item_result(queue(stream_of(ch)));
  int rc = drop(&h, 0);
  if (r.error == 0) r.error = rc;
  return r;
}

// The stop of a channel under the lock.
ChannelStopResult stop_held(SoundChannel* ch, int immediate) {
  // Two stages, the voice and then the stream, since the stream is inside the voice until that
  // goes. voice_stopped remembers the first stage, so a repeated call goes on with the stream
  // alone.
  ChannelStopResult r = {};
  if (ch->busy) {
    r.code = ZARN_EBUSY;
    return r;
  }
  if (!in_use(ch)) {
    r.code = ZARN_ENOENT;
    return r;
  }
  // Stays set between calls until the stream reports done. Meanwhile the pump skips the channel
  // and nothing new can be queued on it.
  ch->stopping = 1;
  ++ch->busy;
  int rc = ZARN_OK;
  if (!ch->voice_stopped) {
    int32_t close_error = 0;
    rc = detach_voice(ch, &close_error);
    // Busy (16) and call-again (11) only mean the stop is not finished yet.
    if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) latch(&ch->stop_first_error, rc);
    if (rc == 0) {
      latch(&ch->stop_second_error, close_error);
      ch->voice_prepared = 0;
      ch->voice_stopped = 1;
    }
  }
  if (ch->voice_stopped) {
    StreamStepResult step = {};
    rc = audio_stream_stop(ch->stream, &step, immediate);
    if (step.done) {
      latch(&ch->stop_first_error, step.first_error);
      latch(&ch->stop_second_error, step.second_error);
      // The channel keeps its stream after a stop, so the step marks are cleared for the pump to
      // bind it afresh. The latched stop errors stay until the slot is zeroed.
      ch->stopping = 0;
      ch->voice_prepared = 0;
      ch->restart_pending = 0;
      ch->bind_pending = 0;
      ch->voice_stopped = 0;
      r.done = 1;
      rc = ZARN_OK;
    } else if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) {
      latch(&ch->stop_first_error, rc);
    }
  }
  --ch->busy;
  r.first_error = ch->stop_first_error;
  r.second_error = ch->stop_second_error;
  if (r.done) {
    r.code = ch->stop_second_error;
  } else {
    // An unfinished stop never answers 0: when the stream gave no error but is not done, the code
    // becomes ZARN_EBUSY.
    r.code = rc != 0 ? rc : ZARN_EBUSY;
  }
  return r;
}

}  // namespace

// The record must come in with a null channels pointer, as a zeroed one does, and a device takes
// only one group. The channels are allocated before the record is touched, so running out of
// memory leaves it unchanged. files may be null; only the memory open needs it.
int channel_group_init(ChannelGroup* g, SoundDevice* device, SoundEngine* engine, FileService* files,
                       StreamFeedSet* feed, uint64_t count) {
  if (!g || !device || !engine || !feed || g->channels || count < 1 || count > CHANNEL_GROUP_MAX || device->group) {
    return ZARN_EINVAL;
  }
  SoundChannel* channels = (SoundChannel*)calloc(count, sizeof(SoundChannel));
  if (!channels) return ZARN_ENOMEM;
  memset(g, 0, sizeof *g);
  g->device = device;
  g->engine = engine;
  g->files = files;
  g->feed = feed;
  g->channels = channels;
  g->count = count;
  device->group = g;
  return ZARN_OK;
}

// Answers how many bytes of the block remain for the ring once the records and the alignment are
// taken off, or 0 when the block will not do. It only computes with the address and does not touch
// the memory.
uint64_t channel_memory_ring_size(uint32_t queue_capacity, uint32_t feed_budget, const void* memory, uint64_t size) {
  if (!memory || size >= ((uint64_t)1 << 31)) return 0;
  uint64_t records = (uint64_t)queue_capacity * CHANNEL_MEMORY_ITEM_BYTES + (uint64_t)feed_budget * CHANNEL_MEMORY_FEED_BYTES +
                     CHANNEL_MEMORY_BASE_BYTES;
  records += ((uint64_t)queue_capacity + 2) * CHANNEL_MEMORY_SLOT_BYTES + CHANNEL_MEMORY_SLOT_BASE;
  // Testing records > size first keeps the unsigned subtraction from wrapping; the same order
  // protects end - ring_start below.
  if (records > size || size - records < CHANNEL_MEMORY_AFTER_RECORDS) return 0;
  uint64_t base = (uint64_t)(uintptr_t)memory;
  // Rounds down and then adds a full step, so an aligned address moves up too. If the alignment
  // were 16, an offset of 100 would give 112, and so would 96.
  uint64_t ring_start = ((base + records) & ~(uint64_t)(CHANNEL_MEMORY_ALIGN - 1)) + CHANNEL_MEMORY_ALIGN;
  uint64_t end = base + size;
  if (ring_start > end || end - ring_start < CHANNEL_MEMORY_RING_MIN) return 0;
  return end - ring_start;
}

ChannelOpenResult channel_group_open_memory(ChannelGroup* g, const SoundPlayParams* params, uint32_t queue_capacity,
                                            uint32_t feed_budget, const void* memory, uint64_t size) {
  // Bad arguments and a block that is too small answer the empty result with error 0; only a
  // missing file service sets an error. Callers must look at the channel as well as the error.
  if (!open_arguments(g, params, queue_capacity, feed_budget)) return open_result_none();
  uint64_t ring = channel_memory_ring_size(queue_capacity, feed_budget, memory, size);
  if (ring == 0) return open_result_none();
  if (!g->files) {
    ChannelOpenResult r = open_result_none();
    r.error = ZARN_EINVAL;
    return r;
  }
  return open_stream(g, params, [&](AudioStream** s) {
    return audio_stream_create(s, g->files, g->feed, ring, queue_capacity, feed_budget);
  });
}

// Makes its stream on a reader that already exists, taking the reader's channel given by index,
// which must be below its channel_count. It needs no file service.
ChannelOpenResult channel_group_open_source(ChannelGroup* g, const SoundPlayParams* params, uint32_t queue_capacity,
                                            uint32_t feed_budget, StreamReader* source, uint32_t index) {
  if (!open_arguments(g, params, queue_capacity, feed_budget)) return open_result_none();
  if (!source || index >= source->channel_count) {
    ChannelOpenResult r = open_result_none();
    r.error = ZARN_EINVAL;
    return r;
  }
  return open_stream(g, params, [&](AudioStream** s) {
    return audio_stream_create_on_reader(s, g->feed, source, index, queue_capacity, feed_budget);
  });
}

// One channel's failure is latched on that channel and the others still get their turn, so the
// hook answers only argument, lock or unlock errors. A channel with a latched stream_error is
// skipped until its release zeroes the slot.
int channel_group_pump(void* argument) {
  ChannelGroup* g = (ChannelGroup*)argument;
  if (!g || !g->channels || !g->engine) return ZARN_EINVAL;
  int rc = sound_engine_lock(g->engine);
  if (rc != 0) return rc;
  for (uint64_t i = 0; i < g->count; ++i) {
    SoundChannel* ch = &g->channels[i];
    AudioStream* s = stream_of(ch);
    // Bind and restart pending are the pump's own unfinished steps: it resumes them.
    if (!s || !stream_ready(s) || ch->busy || ch->release_pending || ch->stopping || ch->stream_error) continue;
    // While busy is raised, setters, queue calls and stops on this channel answer ZARN_EBUSY
    // instead of changing it in the middle of a step.
    ++ch->busy;
    rc = pump_channel(g, ch, (uint32_t)i);
    --ch->busy;
    if (rc != 0 && rc != ZARN_EBUSY) {
      latch(&ch->stream_error, rc);
      ch->bind_pending = 0;
      ch->restart_pending = 0;
    }
  }
  return sound_engine_unlock(g->engine);
}

ChannelPositionResult sound_channel_query_position(ChannelGroup* g, int32_t item_id) {
  ChannelPositionResult r = {};
  r.item.state = 3;
  // The low byte of an item id picks the channel: id 0x0203 goes to channel 3. A negative id also
  // yields some channel number, so its sign is tested separately below.
  Held h = hold_channel(g, (uint32_t)item_id & 0xFF);
  if (h.error != 0) {
    r.error = h.error;
    return r;
  }
  if (!h.channel || !stream_of(h.channel) || item_id < 0) {
    r.code = kCodeNone;
    r.error = drop(&h, 0);
    return r;
  }
  int rc = audio_stream_query_item(stream_of(h.channel), item_id, &r.item);
  r.error = drop(&h, rc);
  return r;
}

SoundResult sound_channel_set_item_hold(ChannelGroup* g, int32_t item_id, int32_t hold) {
  Held h = hold_channel(g, (uint32_t)item_id & 0xFF);
  if (h.error != 0) return setter_result(h.error, 0, 0, 0);
  if (!h.channel || !stream_of(h.channel) || item_id < 0) return setter_result(drop(&h, 0), kCodeNone, 0, 0);
  // An item that is not found is no error: the result is done but not changed.
  int found = audio_stream_set_item_hold(stream_of(h.channel), item_id, hold);
  return setter_result(drop(&h, 0), 0, found == 1, 1);
}

ChannelStreamResult sound_channel_query_stream(ChannelGroup* g, uint32_t channel) {
  ChannelStreamResult r = {};
  r.stream.first_id = AUDIO_STREAM_ID_NONE;
  Held h = hold_channel(g, channel);
  if (h.error != 0) {
    r.error = h.error;
    return r;
  }
  if (!h.channel || !stream_of(h.channel)) {
    r.code = kCodeNone;
    r.error = drop(&h, 0);
    return r;
  }
  int rc = audio_stream_query(stream_of(h.channel), &r.stream);
  r.error = drop(&h, rc);
  return r;
}

// Packs two values: the error in the high 32 bits and the volume, or the "none" code, in the low
// 32. Volume 100 with no error is 0x64. The cast to uint32_t keeps a negative value from spilling
// into the error half.
uint64_t sound_channel_get_volume(ChannelGroup* g, uint32_t channel) {
  Held h = hold_channel(g, channel);
  if (h.error != 0) return (uint64_t)(uint32_t)h.error << 32;
  if (!h.channel || !in_use(h.channel)) {
    int rc = drop(&h, 0);
    return ((uint64_t)(uint32_t)rc << 32) | (uint32_t)kCodeNone;
  }
  int32_t volume = h.channel->params.volume;
  int32_t voice_volume = -1;
  // A bound voice's own volume wins over the stored one; if the voice cannot tell or answers below
  // zero, the stored value stands.
  if (voice_bound(g, h.channel) && sound_voice_get_volume(h.channel->voice, &voice_volume) == 0 && voice_volume >= 0) {
    volume = voice_volume;
  }
  int rc = drop(&h, 0);
  return ((uint64_t)(uint32_t)rc << 32) | (uint32_t)volume;
}

ChannelItemResult sound_channel_queue_file(ChannelGroup* g, uint32_t channel, const char* path, uint64_t start,
                                           int32_t hold) {
  if (!path) return ChannelItemResult{AUDIO_STREAM_ID_NONE, AUDIO_STREAM_ID_NONE, ZARN_EINVAL, 0};
  // Looks at no more than CHANNEL_PATH_MAX + 1 bytes, enough to tell a path of exactly the limit,
  // which passes, from a longer one.
  if (strnlen(path, CHANNEL_PATH_MAX + 1) > CHANNEL_PATH_MAX) {
    return ChannelItemResult{AUDIO_STREAM_ID_NONE, AUDIO_STREAM_ID_NONE, ZARN_ENOTSUP, 0};
  }
  return queue_item(g, channel, [&](AudioStream* s) { return audio_stream_queue_file(s, path, start, hold); });
}

ChannelItemResult sound_channel_queue_source(ChannelGroup* g, uint32_t channel, StreamEntry* entry, int32_t hold) {
  return queue_item(g, channel, [&](AudioStream* s) { return audio_stream_queue_source(s, entry, hold); });
}

ChannelItemResult sound_channel_queue_memory(ChannelGroup* g, uint32_t channel, SharedBuffer* data, uint64_t start,
                                             int32_t hold) {
  return queue_item(g, channel, [&](AudioStream* s) { return audio_stream_queue_memory(s, data, start, hold); });
}

SoundResult sound_channel_set_pitch(ChannelGroup* g, uint32_t channel, uint32_t pitch) {
  // The cap comes before the narrowing to 16 bits; otherwise 65536 would become 0 instead of the
  // maximum.
  uint16_t capped = (uint16_t)(pitch > CHANNEL_PITCH_MAX ? CHANNEL_PITCH_MAX : pitch);
  return set_value(
      g, channel,
      [&](SoundChannel* ch) {
        const StreamHeaderInfo* fmt = audio_stream_format(stream_of(ch));
        if (fmt && fixed_rate(fmt) && ch->params.bend != CHANNEL_BEND_NONE) return (int)ZARN_ENOTSUP;
        ch->params.pitch = capped;
        return (int)ZARN_OK;
      },
      [&](SoundChannel* ch) { return sound_voice_set_pitch(ch->voice, capped); });
}

SoundResult sound_channel_set_pan(ChannelGroup* g, uint32_t channel, int16_t pan, int32_t second) {
  return set_value(
      g, channel,
      [&](SoundChannel* ch) {
        ch->params.pan = pan;
        // The second value is only stored; the voice is given the pan alone.
        ch->pan_second = second;
        return (int)ZARN_OK;
      },
      [&](SoundChannel* ch) { return sound_voice_set_pan_offset(ch->voice, pan); });
}

SoundResult sound_channel_set_filter(ChannelGroup* g, uint32_t channel, uint16_t cutoff) {
  return set_value(
      g, channel,
      [&](SoundChannel* ch) {
        ch->params.cutoff = cutoff;
        return (int)ZARN_OK;
      },
      [&](SoundChannel* ch) {
        int32_t first = 0;
        return sound_instance_set_filter_held(g->engine->instance_table, ch->voice->handle, cutoff, &first);
      });
}

SoundResult sound_channel_ramp_volume(ChannelGroup* g, uint32_t channel, int32_t time_ms, int32_t target) {
  return set_value(
      g, channel,
      [&](SoundChannel* ch) {
        // The end value is stored at once, so a channel without a bound voice has no ramp: its
        // next bind uses the target directly.
        ch->params.volume = (int8_t)target;
        return (int)ZARN_OK;
      },
      [&](SoundChannel* ch) {
        int32_t first = 0;
        // The ramp takes the time in units of 10 ms, rounded down: 250 becomes 25, and anything
        // under 10 becomes 0.
        return sound_instance_ramp_volume_held(g->engine->instance_table, ch->voice->handle, time_ms / 10, target,
                                               &first);
      });
}

SoundResult sound_channel_set_volume(ChannelGroup* g, uint32_t channel, int8_t volume) {
  return set_value(
      g, channel,
      [&](SoundChannel* ch) {
        ch->params.volume = volume;
        return (int)ZARN_OK;
      },
      [&](SoundChannel* ch) { return sound_voice_set_fade_volume(ch->voice, volume); });
}

SoundResult sound_channel_set_gain(ChannelGroup* g, uint32_t channel, int8_t gain) {
  return set_value(
      g, channel,
      [&](SoundChannel* ch) {
        ch->params.gain = gain;
        return (int)ZARN_OK;
      },
      [&](SoundChannel* ch) { return sound_voice_set_level(ch->voice, gain); });
}

SoundResult sound_channel_set_send(ChannelGroup* g, uint32_t channel, int32_t selector, int8_t send) {
  return set_value(
      g, channel,
      [&](SoundChannel* ch) {
        // Only the selector's low byte counts, so 0x100 passes as 0. A non-zero one is refused
        // while a voice is bound, before the value is stored; without a bound voice the send is
        // stored whatever the selector.
        if ((selector & 0xFF) != 0 && voice_bound(g, ch)) return (int)ZARN_ENOTSUP;
        ch->params.send = send;
        return (int)ZARN_OK;
      },
      [&](SoundChannel* ch) { return sound_voice_set_send(ch->voice, send); });
}

// Call again until done is set; a busy code means the stop goes on at the next call. The channel
// and its stream remain and still need a release.
ChannelStopResult sound_channel_stop(ChannelGroup* g, uint32_t channel, int immediate) {
  Held h = hold_channel(g, channel);
  if (h.error != 0) return ChannelStopResult{0, h.error, 0, 0};
  if (!h.channel) {
    drop(&h, 0);
    return ChannelStopResult{0, ZARN_EINVAL, 0, 0};
  }
  ChannelStopResult r = stop_held(h.channel, immediate);
  int rc = drop(&h, 0);
  if (r.code == 0) r.code = rc;
  return r;
}

// Resumable: first the stop, then the destruction of the stream. release_pending marks the change
// between them, so later calls do not stop the channel again. An empty channel answers 0 with
// absent set.
int sound_channel_release(ChannelGroup* g, uint32_t channel, ChannelReleaseResult* out, int immediate) {
  if (!out) return ZARN_EINVAL;
  *out = ChannelReleaseResult{};
  Held h = hold_channel(g, channel);
  if (h.error != 0) {
    out->code = h.error;
    return h.error;
  }
  SoundChannel* ch = h.channel;
  if (!ch || (!in_use(ch) && !ch->release_pending)) {
    out->absent = 1;
    out->none = kCodeNone;
    out->code = kCodeNone;
    drop(&h, 0);
    return ZARN_OK;
  }
  int rc = ZARN_OK;
  if (!ch->release_pending) {
    ChannelStopResult stop = stop_held(ch, immediate);
    if (!stop.done) {
      out->code = stop.code;
      out->first_error = stop.first_error;
      out->second_error = stop.second_error;
      return drop(&h, stop.code);
    }
    // The order decides which error is reported: the stop's own first, then the one the pump
    // latched while playing.
    latch(&ch->release_first_error, stop.first_error);
    latch(&ch->release_first_error, ch->stream_error);
    latch(&ch->release_second_error, stop.second_error);
    ch->release_pending = 1;
  }
  if (ch->busy) {
    rc = ZARN_EBUSY;
  } else {
    // This channel still counts as in use, so a count of 1 means it is the last. The hook goes
    // before the stream does, and if the destroy has to be repeated, pumping is already 0 and the
    // hook is not removed twice.
    if (g->pumping && channels_in_use(g) <= 1) pump_unregister(g);
    StreamStepResult step = {};
    rc = ch->stream ? audio_stream_destroy(&ch->stream, &out->stream_status, &step, immediate) : ZARN_OK;
    // The cleared stream pointer is the sign of completion, whatever the return code. The errors
    // are copied out before the slot is zeroed, which also makes it free for a new open.
    if (!ch->stream) {
      latch(&ch->release_first_error, step.first_error);
      latch(&ch->release_second_error, step.second_error);
      out->first_error = ch->release_first_error;
      out->second_error = ch->release_second_error;
      memset(ch, 0, sizeof *ch);
      out->released = 1;
      rc = ZARN_OK;
    }
  }
  if (!out->released) {
    out->first_error = ch->release_first_error;
    out->second_error = ch->release_second_error;
  }
  int unlocked = sound_engine_unlock(g->engine);
  if (unlocked != 0 && out->second_error == 0) out->second_error = unlocked;
  out->code = rc;
  return rc;
}

int channel_group_release_all(ChannelGroup* g, ChannelReleaseResult* record, ChannelReleaseAllResult* out) {
  if (!out) return ZARN_EINVAL;
  *out = ChannelReleaseAllResult{};
  if (!g || !g->channels || !record) return ZARN_EINVAL;
  if (g->release_all_busy) return ZARN_EBUSY;
  g->release_all_busy = 1;
  g->releasing = 1;
  int rc = ZARN_OK;
  // The cursor outlives the call: with 3 channels and channel 1 still busy, the call answers
  // ZARN_EBUSY with the cursor at 1, and the next call starts there. Empty channels are stepped
  // over.
  while (g->release_cursor < g->count) {
    rc = sound_channel_release(g, (uint32_t)g->release_cursor, record, 1);
    if (!record->released && !record->absent) {
      if (rc == 0) rc = ZARN_EBUSY;
      break;
    }
    latch(&g->first_error, record->first_error);
    latch(&g->second_error, record->second_error);
    ++g->release_cursor;
    rc = ZARN_OK;
  }
  if (g->release_cursor >= g->count) g->release_all_done = 1;
  out->done = g->release_all_done;
  out->first_error = g->first_error;
  out->second_error = g->second_error;
  g->release_all_busy = 0;
  return rc;
}

// Refuses with ZARN_EBUSY while the hook is registered or a channel still holds a stream or voice,
// so the releases must have finished. The record is zeroed at the end, so channel_group_init
// accepts it again.
int channel_group_destroy(ChannelGroup* g) {
  if (!g || !g->channels || !g->device) return ZARN_EINVAL;
  if (g->device->group != g) return ZARN_EINVAL;
  if (g->pumping) return ZARN_EBUSY;
  for (uint64_t i = 0; i < g->count; ++i) {
    const SoundChannel* ch = &g->channels[i];
    if (ch->stream || ch->voice || ch->busy) return ZARN_EBUSY;
  }
  free(g->channels);
  g->device->group = nullptr;
  memset(g, 0, sizeof *g);
  return ZARN_OK;
}

// Only reports and does not move a stop on; for that sound_channel_stop must be called again.
// finished means no stop is under way, so a channel that was never stopped answers it too.
int sound_channel_poll_stop(ChannelGroup* g, uint32_t channel, ChannelPollResult* out) {
  if (!out) return ZARN_EINVAL;
  *out = ChannelPollResult{};
  Held h = hold_channel(g, channel);
  if (h.error != 0) return h.error;
  SoundChannel* ch = h.channel;
  if (!ch) return drop(&h, ZARN_EINVAL);
  int rc = ZARN_OK;
  if (ch->stopping && !in_use(ch)) {
    rc = ZARN_ENODATA;
  } else if (!ch->stopping) {
    out->finished = 1;
  }
  // An error latched by the pump hides the stop's first error here.
  out->first_error = ch->stream_error != 0 ? ch->stream_error : ch->stop_first_error;
  out->second_error = ch->stop_second_error;
  return drop(&h, rc);
}
