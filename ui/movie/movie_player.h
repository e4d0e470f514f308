// The movie player: one ".mad" movie full screen. A stream reader reads the movie file (and
// a second one a separate sound file); the decoder turns video chunks into pictures, the
// surface shows them; the sound plays on a channel of the sound device's group; the clock
// runs on the 60 Hz ticks, pulled towards the sound's position.
//
// Engine thread only: the entry points answer 1 to any caller that does not own the tick
// thread's HostContext. The first error is latched and every later call returns it, so the
// user treats any error as the end of the movie. Skipping is closing; the close is
// resumable and leaves no reader, channel or texture slot behind.
#pragma once

#include <stdint.h>

#include "files/stream_reader.h"
#include "ui/movie/movie_audio.h"
#include "ui/movie/movie_clock.h"
#include "ui/movie/movie_decoder.h"
#include "ui/movie/movie_surface.h"

struct TickThread;
struct FileService;
struct ChannelGroup;
struct DrawContext;
struct DrawCommandList;
struct MatrixStack;

enum : uint32_t {
  MOVIE_PHASE_CLOSED = 0,
  MOVIE_PHASE_OPENING = 1,
  MOVIE_PHASE_PREPARED = 2,
  MOVIE_PHASE_FIRST_CHUNK = 3,
  MOVIE_PHASE_FIRST_PICTURE = 4,
  MOVIE_PHASE_AUDIO = 5,
  MOVIE_PHASE_CLOCK = 6,
  MOVIE_PHASE_SURFACE = 7,
  MOVIE_PHASE_PLAYING = 8,
};

// Ring sizes: 768 KiB, 576 KiB and 192 KiB, each less 1,152 bytes.
enum : uint64_t {
  MOVIE_RING_WITH_AUDIO = 785280,
  MOVIE_RING_VIDEO_ONLY = 588672,
  MOVIE_RING_AUDIO_FILE = 195456,
};

enum : uint8_t {
  MOVIE_PRIORITY_OPEN = 152,
  MOVIE_PRIORITY_OPEN_URGENT = 52,
  MOVIE_PRIORITY_PLAY = 151,
  MOVIE_PRIORITY_PLAY_URGENT = 51,
};

// The end block that closes a movie's (and a sound file's) chunk stream.
#define MOVIE_END_TAG ((int32_t)0x6C454353)  // "SCEl"

struct MoviePlayer {
  TickThread* ticks;
  ChannelGroup* sound;
  DrawContext* draw;
  FileService* files;
  StreamReader* video_reader;
  StreamReader* audio_reader;
  StreamEntry* video_entry;
  StreamEntry* audio_entry;
  StreamPacket* pending;
  MovieDecoder decoder;
  MovieSurface surface;
  MovieAudio* audio;
  MovieClock clock;
  int32_t start_offset_ms;
  uint32_t layer;
  uint32_t frames;
  uint32_t phase;
  uint32_t closing;
  uint32_t separate_audio;
  uint32_t sound_enabled;
  uint32_t pending_retained, pending_consumed;
  uint32_t new_frame;
  uint32_t video_ended;
  uint32_t finished;
  uint32_t paused;
  uint32_t drained;
  uint32_t hold_after_prepare;
  uint32_t close_busy;
  uint32_t close_status;
  uint32_t counted;
  uint32_t error;
  uint32_t close_error;
};

// 0; 22 bad arguments or a slot in use; 1 off the owner thread (the tick thread's context,
// the file service's and the draw context's); 12 no memory.
int movie_player_create(MoviePlayer** slot, TickThread* ticks, FileService* files, DrawContext* draw);
// 0 when playing (or prepared, with hold_after_prepare); else the latched error.
int movie_player_open(MoviePlayer* player, TickThread* ticks, ChannelGroup* sound, FileService* files,
                      DrawContext* draw, const char* path, const char* audio_path, int32_t start_offset_ms,
                      uint32_t layer);
// The open's phases from where they stand: 0 playing or held prepared; the latched error.
int movie_player_continue_open(MoviePlayer* player);
// Continues an open held in phase 2: 22 when not held there.
int movie_player_start(MoviePlayer* player);
int movie_player_update(MoviePlayer* player, int32_t* finished);
int movie_player_draw(MoviePlayer* player, DrawCommandList* list, MatrixStack* matrices, int32_t show_last);
int movie_player_set_paused(MoviePlayer* player, int32_t paused);
// The pitch and clock rate of the state, without the entry checks.
int movie_player_apply_pause(MoviePlayer* player, int32_t paused);
// One wait for the reader: 0 when the thing waited for is there (or was pumped for); 16 a
// stall; the reader's, the file service's, the host's, the timers' or the sound's error.
int movie_player_wait_io(MoviePlayer* player, StreamReader* reader, int32_t want_data, StreamEntry* entry,
                         int32_t final_wait);
// Resumable: call until result->done; frees the player and clears the slot when done.
int movie_player_close(MoviePlayer** slot, MovieCloseResult* result);
// 1 when the close is done (out: its code), else 0.
int movie_player_close_simple(MoviePlayer** slot, int32_t* code);
// Players in phase 8.
uint32_t movie_player_active_count(void);
