// The music library: the song table parsed from "data/config/music.inf" (display texts,
// sequence and stream files, tempo and mixing values per song) and the load of one song's
// music sequence file into a fixed buffer for the music player.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/inf_text.h"
#include "files/file_request.h"
#include "files/file_service.h"

#define MUSIC_LIBRARY_PATH "data/config/music.inf"

enum : uint32_t {
  MUSIC_SONGS_MAX = 64,
  MUSIC_SONG_NAME_MAX = 10,
  MUSIC_SONG_TEXT_MAX = 99,
  MUSIC_FILE_NAME_MAX = 31,
  MUSIC_CATEGORIES = 5,
  MUSIC_SEQUENCE_BYTES = 25600,
  MUSIC_SEQUENCE_PATH_MAX = 255,  // longer paths are not copied (132)
};

struct MusicSongDetail {
  char sequence_file[MUSIC_FILE_NAME_MAX + 1];  // PATHDATA
  char main_stream[MUSIC_FILE_NAME_MAX + 1];    // MUSDATA
  char loop_stream[MUSIC_FILE_NAME_MAX + 1];    // LOOPDATA
  int32_t loop_count;                           // 1 once LOOPDATA is given
  int32_t beats_per_measure;
  int32_t measures_per_bar;
  int32_t phrases_per_bank;
  int32_t beats_per_phrase;
  int32_t phrase_align;
  int32_t delay_count;
  int32_t delay_feedback;
  int32_t delay_time;
  int32_t delay_level;
  int32_t path_level;  // volume in percent
  int32_t async_level;
  float bpm;
  int32_t duck_to_loops;
  int32_t sed_value;
  int32_t lowpass;
  int32_t preview;
  int32_t song_big;  // 1: "data/audio/music.big", else "data/audio/music2.big"
};

struct MusicSong {
  char name[MUSIC_SONG_NAME_MAX + 1];
  char title[MUSIC_SONG_TEXT_MAX + 1];
  char artist[MUSIC_SONG_TEXT_MAX + 1];
  char album[MUSIC_SONG_TEXT_MAX + 1];
  uint8_t category[MUSIC_CATEGORIES];
  MusicSongDetail* detail;
};

struct MusicLibrary {
  InfText text;
  FileService* file_service;
  MusicLibrary** owner_slot;
  const int32_t* file_priority;  // the caller's value, read at each load
  uint8_t* sequence_buffer;      // MUSIC_SEQUENCE_BYTES, owned
  FileRequest* sequence_request;  // an asynchronous load
  char* sequence_path;
  FileHandle* sequence_handle;  // left open by a synchronous load whose close failed
  FileStatus sequence_status;
  uint64_t sequence_bytes;
  int32_t sequence_loaded;
  char global_base_path[MUSIC_FILE_NAME_MAX + 1];
  MusicSong songs[MUSIC_SONGS_MAX];
  uint64_t song_count;
  uint64_t detail_count;
  uint32_t frontend_song_count;  // songs with ADDTOFE 1
  uint64_t song_mask;            // bit n: song n is defined
  void* active_player;           // the music player using the library; opaque here
  int32_t music_active;
  uint32_t parsed;
  int32_t error;  // latched
};

// Defaults: BPM 120, 4 beats per measure, 2 measures per bar, 4 phrases per bank, 8 beats
// per phrase, phrase align 16, delay 0/90/100/50, levels 100, SEDVALUE -1, LOWPASS 65535,
// DUCKTOLOOPS 1, PREVIEW -1, SONGBIG 1. Null without memory.
MusicSongDetail* music_song_detail_new();
void music_song_detail_free(MusicSongDetail** slot);

// Reads and parses music.inf; the owner slot is pointed at the library. 1 on success; 0
// with the latched error. Refused (0, nothing recorded) for null arguments, an owner slot
// already holding a library, a library already parsed or a text record in use.
int music_library_open(MusicLibrary* library, MusicLibrary** owner_slot, FileService* service,
                       const int32_t* file_priority);
// Loads music.inf into the library's text; 1 on success or when the file is absent (no
// text then), 0 with the error in the text's status (see file_status_error).
int music_library_load_text(MusicLibrary* library, FileService* service, int32_t file_priority);
// The last song of that exact name: 0 with its index, 2 when none, 22 for null arguments.
int music_library_find_song(const MusicLibrary* library, const char* name, uint32_t* index);

// Starts loading a sequence file into the buffer: 1 when finished (synchronous) or started
// (asynchronous), 0 with the latched error (16 while a player is active or a previous load
// still holds its handle).
int music_library_load_sequence(MusicLibrary* library, const char* path, int synchronous);
// 1 when the load has finished; 0 while not, or after a poll error (latched).
int music_library_sequence_ready(MusicLibrary* library, int synchronous);
// 1 with the buffer and the byte count after a successful load; 0 otherwise.
int music_library_sequence_data(MusicLibrary* library, const uint8_t** data, uint64_t* size);
// Cancels and closes an outstanding asynchronous load and a synchronous handle; 1 when
// nothing remains open, 0 with the latched error.
int music_library_cancel_sequence(MusicLibrary* library);

// 0 with error 16 while a sequence request is in flight, a player is attached or the owner
// slot points elsewhere; otherwise closes handles, frees everything, clears the owner slot,
// zeroes the library and returns 1. A close failure latches its error and returns 0.
int music_library_free(MusicLibrary* library);
