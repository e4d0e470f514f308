// A course script's full-screen movie, kept by the game module (GameModule::movie): at most
// one at a time. Starting it pushes the movie mix state (10) on the module's mix stack and
// hands the movie's audio to the sound system; stopping undoes both, resumably. While it
// plays the scene frame draws only the fade layer and the movie. The player lives in the
// UI and the audio in game audio: both are reached through the scene's neighbour table.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameModule;

enum : uint32_t { GAME_MOVIE_MIX_STATE = 10 };

struct GameMovie {
  void* player;  // the open movie, or null
  int32_t pause_count;
  uint8_t playing;      // started; the scene frame's movie flag
  uint8_t frame_ready;  // the last step produced a frame to show
  uint8_t player_paused;
  int32_t starting;    // the audio hand-over of the start is in progress
  int32_t stop_stage;  // 0 nothing stopped; 1 player closed; 2 mix restored; 3 audio release pending
  int32_t retiring;    // 0; 1 stopping; 2 retiring (module close)
  int32_t audio_attached;
  int32_t audio_clean;
  int32_t mix_depth;    // the stack depth after the movie state was pushed
  int32_t retire_step;  // 0 audio, 1 player, 2 mix, 3 finished
  int32_t first_error;
  int32_t second_error;
};

// What the movie reads of the module's links.
struct GameMovieLinks {
  uint32_t ready;         // the module is ready with its host context
  uint32_t engine_thread; // the caller is on the engine thread
  void* sound;            // the sound system
  void* files;            // the file service
  void* draw_context;
  void* render_module;    // with its renderer
};

// The module's movie record, made on first use (12 without memory); null module: null.
GameMovie* game_movie_of(GameModule* module, int make);
// Frees the record of an idle movie (16 while a player or a stop is pending).
int game_movie_free(GameModule* module);

// 16 while a movie exists or one is stopping; 120 without the sound system's movie
// stream; 22 for an empty path or missing links.
int game_module_movie_open(GameModule* module, const GameMovieLinks* links, const char* path);
int game_module_movie_pump(GameModule* module, const GameMovieLinks* links);
// Starts the movie with its audio: 0 once the audio is attached, 16 meanwhile; 34 when the
// mix stack is full.
int game_module_movie_update(GameModule* module, const GameMovieLinks* links);
int game_module_movie_step(GameModule* module, const GameMovieLinks* links);
int game_module_movie_draw(GameModule* module, const GameMovieLinks* links);
int game_module_movie_pause(GameModule* module, const GameMovieLinks* links, int32_t flag);
// Resumable stop; 16 while another mix state lies over the movie's (retry later).
int game_module_movie_stop(GameModule* module, const GameMovieLinks* links, StepResult* out);
// The stop's first error once done, else its status.
int game_module_movie_stop_poll(GameModule* module, const GameMovieLinks* links);
// Resumable retirement of everything at module close; the finished retirement frees the
// module's movie record.
int game_module_movie_retire(GameModule* module, const GameMovieLinks* links, StepResult* out);
// 1 while the movie plays.
int game_module_movie_playing(GameModule* module);
