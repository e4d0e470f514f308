// The movie clock: 60 Hz ticks scaled by a rate (1/4096 units, 0 while paused), turned into
// milliseconds since the movie started and, when the movie has a sound, pulled towards the
// sound's play position so that the pictures follow the voices.
#pragma once

#include <stdint.h>

struct TickThread;
struct MovieAudio;

enum : uint32_t {
  MOVIE_CLOCK_RATE_NORMAL = 4096,
  MOVIE_CLOCK_NO_TICK_RATE_MS = 33,   // what a tick source without a rate reads as
};
enum : int32_t { MOVIE_CLOCK_DRIFT_LIMIT = 265 };

struct MovieClock {
  TickThread* ticks;
  MovieAudio* audio;       // or null
  uint64_t total;          // scaled ticks since init
  uint32_t last;           // tick count at the last accumulation
  uint32_t rate;
  uint32_t start_ms;
  int32_t audio_max_ms;    // highest audio position seen
  int32_t drift;           // filtered audio-minus-clock difference
  uint32_t started;
  uint32_t follows_audio;
  float position;          // last computed frame position
};

// 22 when already bound or without ticks.
int movie_clock_init(MovieClock* clock, TickThread* ticks);
// Adds the ticks since the last accumulation at the current rate.
void movie_clock_accumulate(MovieClock* clock);
// Clock milliseconds since init (accumulates first).
uint32_t movie_clock_now_ms(MovieClock* clock);
// 22 when already started, or for an audio voice that is not started or is closing.
int movie_clock_start(MovieClock* clock, MovieAudio* audio);
int movie_clock_set_rate(MovieClock* clock, uint32_t rate);
// One audio reading against the clock's elapsed c: moves drift and, past the limit,
// start_ms. Returns the elapsed milliseconds afterwards.
uint32_t movie_clock_follow(MovieClock* clock, uint32_t elapsed, int32_t audio_ms);
// Milliseconds since the start, corrected towards the audio: 0 or the sound's error.
int movie_clock_elapsed(MovieClock* clock, uint32_t* out);
// The frame position at offset + elapsed; *due 1 when picture frames + 1 should show.
int movie_clock_frame_due(MovieClock* clock, int32_t offset_ms, float fps, uint32_t frames, int32_t* due);
// Back to a zeroed clock.
void movie_clock_reset(MovieClock* clock);
