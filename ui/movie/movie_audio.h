// The movie's sound: one stream channel of the sound device's channel group, fed from an
// output channel of a stream reader, with the movie's playlist entry queued on it. Every
// call into the sound engine runs under its lock, because the mix thread consumes the same
// stream.
#pragma once

#include <stdint.h>

struct ChannelGroup;
struct StreamReader;
struct StreamEntry;

enum : uint32_t {
  MOVIE_AUDIO_QUEUE = 1,    // the movie's one item
  MOVIE_AUDIO_FEED = 30,    // packets the channel may take ahead
};

struct MovieAudio {
  ChannelGroup* group;
  int32_t channel;          // -1 none
  int32_t close_channel;    // -1 none
  int32_t item;             // -1 none
  uint32_t started;
  uint32_t closing;
  int32_t error;
  int32_t close_error;
  uint32_t heard;           // the item has been seen playing in the stream
};

// 1 when the group's sound device runs without a latched error.
int movie_sound_running(const ChannelGroup* group);
// The device's latched error read under the engine lock (0 without one).
int movie_sound_error(ChannelGroup* group);

// 0; 19 when the sound host is not running; 22 bad arguments or a filled slot; 12 no
// memory; the channel's failure. A failure leaves the slot empty.
int movie_audio_open(MovieAudio** slot, ChannelGroup* group, StreamReader* reader, uint32_t channel,
                     StreamEntry* entry);
int movie_audio_set_pitch(MovieAudio* audio, uint32_t pitch);
int movie_audio_release_hold(MovieAudio* audio);
// *finished 1 when the item has 0 ms left, or has played out of the stream after it was
// heard there; no stream or an invalid position before that is not finished.
int movie_audio_finished(MovieAudio* audio, int32_t* finished);
// *drained 1 when the item holds no sound still to play: every sample it was given has
// played (less than a millisecond may be left), or it was given none. Whether more can come
// is the reader's to say.
int movie_audio_drained(MovieAudio* audio, int32_t* drained);
// The current item's play position; *valid 0 while it has none.
int movie_audio_position(MovieAudio* audio, int32_t* position_ms, int32_t* valid);
// 1 when the channel's stream exists and holds items (it will consume data).
int movie_audio_consuming(MovieAudio* audio);
// Resumable: 0 once the channel is closed and the voice freed (slot cleared); 16 while the
// stop runs; the first close error stays in the voice until then.
int movie_audio_close(MovieAudio** slot);
