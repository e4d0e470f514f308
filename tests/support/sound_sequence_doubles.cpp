/*
 * Stands in for the music sequence, the bank slots and the sound system at once, through a single
 * table of callbacks. Each callback gets the double back from its context pointer, logs or counts
 * what matters to a test and answers from scripted fields, some of which count down as they are
 * used. When a stream set and a group are supplied, open_stream also opens a real channel track
 * and queues the file, and set_volume then passes volumes on to the main track.
 */
#include "tests/support/sound_sequence_doubles.h"

#include "host/common/status.h"

namespace {

SoundSequenceDouble* of(void* context) { return (SoundSequenceDouble*)context; }

int load(void* c, void*, const uint8_t*, uint64_t size, int32_t* out_slot) {
  SoundSequenceDouble* d = of(c);
  d->loads++;
  d->loaded_bytes = size;
  *out_slot = d->load_slot;
  return 0;
}

// The return value tells whether the open was taken, and failures travel through out_error: 0 with
// an error is a failure, 0 without one means not taken yet, and 1 means the stream is open.
int open_stream(void* c, void*, void** out_stream, uint32_t id, const char* path, int32_t value,
                const SoundPlayParams* frame, uint32_t tracks, int32_t second, void* buffer, uint64_t size,
                int32_t* out_slot, int32_t* out_error) {
  SoundSequenceDouble* d = of(c);
  *out_error = 0;
  if (d->open_error) {
    *out_error = d->open_error;
    return 0;
  }
  if (d->open_not_taken) return 0;
  // Logged before the real track is tried, so an open that fails further down still appears in
  // these lists.
  d->opened_ids.push_back(id);
  d->opened_paths.push_back(path);
  d->opened_values.push_back(value);
  // Odd ids use track 0, the main stream, and even ids track 1: id 3 gets the first and id 4 the
  // second.
  SoundStreamTrack* t = &d->tracks[id & 1 ? 0 : 1];
  *out_stream = t;
  *out_slot = (int32_t)d->opened_ids.size() - 1;
  // Only a stream with room for a channel's ring goes through the group.
  if (d->set && d->group && size >= 65536) {
    // A second of 0 is passed as 1, while other values go through unchanged.
    int err = sound_stream_track_open_channel(d->set, t, d->group, path, frame, tracks, second ? (uint32_t)second : 1,
                                              buffer, size, out_slot);
    // A negative slot without an error code also counts as a failure and is reported as an I/O
    // error.
    if (err != 0 || *out_slot < 0) {
      *out_error = err != 0 ? err : ZARN_EIO;
      return 0;
    }
    std::string file = path;
    // rfind from position 0 is a starts-with test, so only a leading prefix is cut: with prefix
    // "d:/", "d:/a/b" is queued as "a/b".
    if (!d->prefix_strip.empty() && file.rfind(d->prefix_strip, 0) == 0) file = file.substr(d->prefix_strip.size());
    int32_t item = -1;
    err = sound_stream_track_queue_file(t, file.c_str(), 0, 0, value, 0, &item);
    if (err != 0) {
      *out_error = err;
      return 0;
    }
  }
  return 1;
}

int close_stream(void* c, void*, void** stream, int32_t* slot) {
  SoundSequenceDouble* d = of(c);
  d->closes++;
  // A refused close leaves the stream pointer and the slot as they were, so the caller can try
  // again. The close has already been counted by then.
  if (*stream == &d->tracks[0] && d->main_bound) return ZARN_EBUSY;
  *stream = nullptr;
  *slot = -1;
  return 0;
}

int cue(void* c, void*, int32_t value, int32_t* out_value) {
  of(c)->cues.push_back(value);
  *out_value = value;
  return 0;
}

int command(void* c, void*, uint32_t, int32_t, int32_t* delivered) {
  of(c)->commands++;
  *delivered = of(c)->delivered;
  return 0;
}

int event_time(void* c, void*, uint32_t, int32_t time, int32_t* taken) {
  of(c)->fades.push_back(time);
  *taken = 1;
  return 0;
}

int position(void* c, void*, float* out_ms) {
  *out_ms = of(c)->position_ms;
  return 0;
}

int set_lowpass(void* c, void*, int32_t lowpass) {
  of(c)->lowpasses.push_back(lowpass);
  return 0;
}

int set_volume(void* c, void*, float volume) {
  SoundSequenceDouble* d = of(c);
  d->volumes.push_back(volume);
  // Without a real main track owned by the set, the volume is only logged.
  if (!d->set || d->tracks[0].owner != d->set) return 0;
  int32_t code = 0;
  return sound_stream_track_set_volume(&d->tracks[0], d->engine, (int32_t)volume, &code);
}

int set_paused(void* c, void*, int32_t paused, int32_t* taken) {
  SoundSequenceDouble* d = of(c);
  d->paused_calls.push_back(paused);
  *taken = d->paused_not_taken > 0 ? 0 : 1;
  // Counts refusals down: with paused_not_taken at 2, two calls answer 0 and the third answers 1.
  // The value is logged each time, so retries are visible in paused_calls.
  if (d->paused_not_taken > 0) d->paused_not_taken--;
  return 0;
}

int pause_event(void* c, void*, uint32_t, int32_t paused, int32_t* done) {
  SoundSequenceDouble* d = of(c);
  d->pause_events.push_back(paused);
  // On a scripted error done is left unwritten and the pending count is not used up.
  if (d->pause_event_error) return d->pause_event_error;
  *done = d->pause_event_pending > 0 ? 0 : 1;
  if (d->pause_event_pending > 0) d->pause_event_pending--;
  return 0;
}

int cancel_pause(void* c, void*, int32_t* done) {
  of(c)->cancels++;
  *done = 1;
  return 0;
}

int stop_id(void* c, void*, uint32_t id) {
  of(c)->stop_ids.push_back(id);
  return 0;
}

int slot_load(void* c, SoundSystem*, int32_t, const char* path, FileService*, int32_t, int32_t* loaded) {
  SoundSequenceDouble* d = of(c);
  d->bank_paths.push_back(path);
  *loaded = d->bank_loads_pending > 0 ? 0 : 1;
  if (d->bank_loads_pending > 0) d->bank_loads_pending--;
  return 0;
}

int slot_retire(void* c, SoundSystem*, int32_t, int32_t* done) {
  of(c)->bank_retires++;
  *done = 1;
  return 0;
}

int top_frame_of(void* c, SoundSystem*, SoundPlayParams** out_frame, int32_t* out_depth) {
  *out_frame = of(c)->top_frame;
  *out_depth = of(c)->depth;
  return 0;
}

int scale_volume(void* c, SoundSystem*, float factor) {
  of(c)->scaled.push_back(factor);
  return 0;
}

int mix_level_of(void* c, SoundSystem*, int32_t depth, const float** out_level) {
  of(c)->mix_depth = depth;
  *out_level = of(c)->mix_level;
  return 0;
}

int uses(void* c, SoundSystem*, const MusicPlayer*, MusicPlayer* const*, int32_t* out) {
  *out = of(c)->uses_player;
  return 0;
}

}  // namespace

SoundSequenceDouble::SoundSequenceDouble() {
  // The initialiser is positional, so the callbacks must stay in the field order of SoundMusicOps,
  // with the context first.
  ops = SoundMusicOps{this,       load,        open_stream, close_stream, cue,          command,     event_time,
                      position,   set_lowpass, set_volume,  set_paused,   pause_event,  cancel_pause, stop_id,
                      slot_load,  slot_retire, top_frame_of, scale_volume, mix_level_of, uses};
}
