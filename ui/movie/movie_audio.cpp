/*
 * Plays a movie's sound through one channel of the sound engine and reports how far it has come.
 * movie_audio_open opens a source channel and queues one stream item on it; the pitch, hold,
 * position and end calls then address that channel or item, and movie_audio_close stops and
 * releases the channel. Engine calls run between take and drop, which lock and unlock the group's
 * engine. A close that cannot finish leaves the object in its slot, to be closed again.
 */
#include "ui/movie/movie_audio.h"

#include <stdlib.h>

#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "host/common/status.h"

namespace {

// The first non-zero code wins, so follow-on failures do not hide the cause.
void keep(int32_t* first, int32_t code) {
  if (code && !*first) *first = code;
}

// The engine lock, or its failure.
int take(ChannelGroup* g) { return g && g->engine ? sound_engine_lock(g->engine) : ZARN_EINVAL; }
// Call only after take returned 0: the group and its engine are not checked again here.
void drop(ChannelGroup* g) { sound_engine_unlock(g->engine); }

}  // namespace

int movie_sound_running(const ChannelGroup* g) {
  return g && g->device && g->engine && g->device->running && !g->device->first_error ? 1 : 0;
}

// A group without a device answers 0, while a failed lock answers ZARN_EIO in place of its own
// code.
int movie_sound_error(ChannelGroup* g) {
  if (!g || !g->device) return 0;
  if (take(g)) return ZARN_EIO;
  const int32_t e = g->device->first_error;
  drop(g);
  return e;
}

// Until the channel is open, a failure frees everything and leaves *slot null. After that *slot is
// set even when queueing fails, so an error return can still leave an object to close.
int movie_audio_open(MovieAudio** slot, ChannelGroup* g, StreamReader* reader, uint32_t channel, StreamEntry* entry) {
  if (!slot || *slot || !g || !reader || !entry) return ZARN_EINVAL;
  if (!movie_sound_running(g)) return ZARN_ENODEV;
  MovieAudio* a = (MovieAudio*)calloc(1, sizeof(MovieAudio));
  if (!a) return ZARN_ENOMEM;
  a->group = g;
  // -1 marks a missing channel or item, because 0 is a valid id and calloc's zeros would pass for
  // one.
  a->channel = a->close_channel = a->item = -1;
  int rc = take(g);
  if (rc) {
    free(a);
    return rc;
  }
  SoundPlayParams params;
  sound_play_params_init(&params);
  const ChannelOpenResult opened = channel_group_open_source(g, &params, MOVIE_AUDIO_QUEUE, MOVIE_AUDIO_FEED, reader, channel);
  if (opened.error || opened.channel < 0) {
    drop(g);
    free(a);
    return opened.error ? opened.error : ZARN_EIO;
  }
  a->channel = a->close_channel = opened.channel;
  const ChannelItemResult item = sound_channel_queue_source(g, (uint32_t)a->channel, entry, -1);
  drop(g);
  *slot = a;
  if (item.error || item.id < 0) {
    // The caller's close frees the channel that was opened.
    a->error = item.error ? item.error : ZARN_EIO;
    // The item is still -1 here, so the pitch, hold, position and end calls return ZARN_OK without
    // taking the lock.
    return a->error;
  }
  a->item = item.id;
  a->started = 1;
  return ZARN_OK;
}

int movie_audio_set_pitch(MovieAudio* a, uint32_t pitch) {
  if (!a) return ZARN_EINVAL;
  if (a->channel < 0 || a->item < 0) return ZARN_OK;
  int rc = take(a->group);
  if (rc) return rc;
  const SoundResult r = sound_channel_set_pitch(a->group, (uint32_t)a->channel, pitch);
  drop(a->group);
  keep(&a->error, r.error);
  return r.error;
}

int movie_audio_release_hold(MovieAudio* a) {
  if (!a) return ZARN_EINVAL;
  if (a->channel < 0 || a->item < 0) return ZARN_OK;
  int rc = take(a->group);
  if (rc) return rc;
  const SoundResult r = sound_channel_set_item_hold(a->group, a->item, 0);
  drop(a->group);
  keep(&a->error, r.error);
  return r.error;
}

namespace {

// The stream and then the current item, under the lock: 0 with *have 1 when both answer;
// *gone 1 when the stream answers but holds no item any more.
int query(MovieAudio* a, StreamItemQuery* item, int32_t* have, int32_t* gone = nullptr) {
  *have = 0;
  if (gone) *gone = 0;
  if (a->channel < 0 || a->item < 0) return ZARN_OK;
  int rc = take(a->group);
  if (rc) return rc;
  // A stream that refused its data has failed for good: the movie ends on its error.
  const int32_t failed = a->group->channels[a->channel].stream_error;
  if (failed) {
    drop(a->group);
    return failed;
  }
  const ChannelStreamResult s = sound_channel_query_stream(a->group, (uint32_t)a->channel);
  if (s.error || s.code || s.stream.first_id < 0) {
    drop(a->group);
    // An empty stream counts as gone only when the query gave neither error nor code. With a code
    // alone the result is 0 and both flags stay 0.
    if (gone && !s.error && !s.code) *gone = 1;
    return s.error;
  }
  const ChannelPositionResult p = sound_channel_query_position(a->group, s.stream.first_id);
  drop(a->group);
  if (p.error) return p.error;
  // An item whose data has not come yet (state 0) has no position, and no end either.
  if (p.code || p.item.state == 0) return ZARN_OK;
  if (p.item.state == 3) {
    // State 3 is reported like an item the stream has let go: no position, only gone.
    if (gone) *gone = 1;
    return ZARN_OK;
  }
  *item = p.item;
  *have = 1;
  return ZARN_OK;
}

}  // namespace

int movie_audio_finished(MovieAudio* a, int32_t* finished) {
  if (finished) *finished = 0;
  if (!a || !finished) return ZARN_EINVAL;
  StreamItemQuery item = {};
  int32_t have = 0, gone = 0;
  const int rc = query(a, &item, &have, &gone);
  if (rc) return rc;
  // Tells a played-out item from one not yet begun, as both can be missing from the stream. With
  // have 0 and gone 1 the answer is 0 while heard is 0, and 1 once any poll here or in
  // movie_audio_position has seen the item.
  if (have) a->heard = 1;
  // The stream lets a played-out item go: once heard, its absence is its end.
  *finished = (have && item.remaining_ms == 0) || (!have && gone && a->heard) ? 1 : 0;
  return ZARN_OK;
}

int movie_audio_drained(MovieAudio* a, int32_t* drained) {
  if (drained) *drained = 0;
  if (!a || !drained) return ZARN_EINVAL;
  StreamItemQuery item = {};
  int32_t have = 0;
  // Without the gone flag, a missing item, one still waiting for data and one with buffered_ms 0
  // all count as drained.
  const int rc = query(a, &item, &have);
  if (rc) return rc;
  *drained = !have || item.buffered_ms == 0 ? 1 : 0;
  return ZARN_OK;
}

int movie_audio_position(MovieAudio* a, int32_t* position_ms, int32_t* valid) {
  if (position_ms) *position_ms = 0;
  if (valid) *valid = 0;
  if (!a || !position_ms || !valid) return ZARN_EINVAL;
  StreamItemQuery item = {};
  int32_t have = 0;
  // Without an item the position stays 0, so callers must look at *valid to tell that from a true
  // start.
  const int rc = query(a, &item, &have);
  if (rc) return rc;
  *position_ms = (int32_t)item.position_ms;
  *valid = have;
  if (have) a->heard = 1;
  return ZARN_OK;
}

// Folds failures into 0, a failed lock included, and leaves the stored error untouched.
int movie_audio_consuming(MovieAudio* a) {
  if (!a || a->channel < 0 || a->item < 0 || !movie_sound_running(a->group)) return 0;
  if (take(a->group)) return 0;
  const ChannelStreamResult s = sound_channel_query_stream(a->group, (uint32_t)a->channel);
  drop(a->group);
  return !s.error && !s.code && s.stream.active && s.stream.first_id >= 0 ? 1 : 0;
}

int movie_audio_close(MovieAudio** slot) {
  if (!slot) return ZARN_EINVAL;
  MovieAudio* a = *slot;
  if (!a) return ZARN_OK;
  a->closing = 1;
  if (a->close_channel >= 0) {
    int rc = take(a->group);
    if (rc) {
      keep(&a->close_error, rc);
      return rc;
    }
    const uint32_t ch = (uint32_t)a->close_channel;
    const ChannelStopResult stop = sound_channel_stop(a->group, ch, 1);
    keep(&a->close_error, stop.first_error);
    // The object stays whole for the next call. A stop error kept above is not lost: the close
    // that completes returns it.
    if (!stop.done && stop.code == ZARN_EBUSY) {
      drop(a->group);
      return ZARN_EBUSY;
    }
    ChannelPollResult poll = {};
    sound_channel_poll_stop(a->group, ch, &poll);
    keep(&a->close_error, poll.first_error);
    ChannelReleaseResult released = {};
    rc = sound_channel_release(a->group, ch, &released, 1);
    drop(a->group);
    keep(&a->close_error, released.first_error);
    // A none of -8 ends the close just as a release does.
    if (!released.released && released.none != -8) {
      // Busy, again and a 0 that released nothing all become ZARN_EBUSY, telling the caller to
      // repeat the close. Other codes are returned as they are, with the object still allocated.
      if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN || rc == 0) return ZARN_EBUSY;
      keep(&a->close_error, rc);
      return rc;
    }
    a->close_channel = -1;
    a->channel = -1;
  }
  // Read before the free. A non-zero result can therefore come with a cleared slot, so *slot, not
  // the code, tells whether the close is done.
  const int32_t err = a->close_error;
  free(a);
  *slot = nullptr;
  return err;
}
