// The sound system's configuration: "data/config/playlist.inf" (the playlists and the songs
// of each), "data/config/mix.inf" (the levels of the sound groups), the default bus gains
// set before they are read, and the language archive mounted for the spoken audio.
//
// Both files are outside bytes. The readers return 120 for a missing or empty file, 22 for
// a bad header, bad value syntax, a bad priority or size, 34 for a name or value too long
// or out of range, 12 without memory, and the read's code (or 5) when the read fails. A
// read that fails after its text was loaded keeps the text until the teardown frees it.
//
// Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/inf_text.h"
#include "files/file_service.h"

struct MixBuses;
struct SoundSystem;

#define SOUND_PLAYLIST_PATH "data/config/playlist.inf"
#define SOUND_MIX_PATH "data/config/mix.inf"

enum : uint32_t {
  SOUND_PLAYLISTS = 20,
  SOUND_PLAYLIST_NAME_MAX = 19,
  SOUND_PLAYLIST_SECTION_MAX = 63,  // longer section names in the songs read give 34
  SOUND_SONG_NAME_MAX = 63,
  SOUND_SONGS_MAX = 64,
  SOUND_SONG_CATEGORIES = 5,
  SOUND_MIX_GROUPS = 25,
  SOUND_MIX_GROUP_LEVEL_DEFAULT = 100,
  SOUND_CONFIG_SIZE_MAX = 2147483646u,  // bytes; larger files give 22
  SOUND_LANGUAGE_JOB_PRIORITY = 100,
};

// The levels of one mix.inf section, in the file's key order.
enum : uint32_t {
  SOUND_MIX_MUSIC = 0,
  SOUND_MIX_DJ,
  SOUND_MIX_PA,
  SOUND_MIX_CHARACTER,
  SOUND_MIX_BOARD,
  SOUND_MIX_COLLISION,
  SOUND_MIX_AMBIENT,
  SOUND_MIX_ARCADESFX,
  SOUND_MIX_ARCADESPEECH,
  SOUND_MIX_LEVELS,  // nine integer levels, then TIME
};

struct SoundMixGroup {
  int32_t level[SOUND_MIX_LEVELS];
  float time;  // seconds (the file gives milliseconds)
};
static_assert(sizeof(SoundMixGroup) == 40, "ten 32-bit fields");

// One read of a configuration file: the service, the job slot of an asynchronous read (none
// here: the reads are synchronous), the text with its status, and the priority it ran at.
struct SoundInfReader {
  FileService* file_service;
  FileJob* job;
  InfText text;
  int32_t read_priority;
};

// Languages by mask.
enum : int32_t {
  SOUND_LANGUAGE_NONE = -1,
  SOUND_LANGUAGE_ENGLISH = 1,
  SOUND_LANGUAGE_FRENCH = 2,
  SOUND_LANGUAGE_GERMAN = 4,
  SOUND_LANGUAGE_SPANISH = 8,
};

enum : uint32_t {
  SOUND_LANGUAGE_PHASES = 10,  // 0..9
};

struct SoundConfig {
  SoundInfReader names_reader;
  SoundInfReader songs_reader;
  SoundInfReader mix_reader;
  FileService* file_service;
  // The language archive.
  FileJob language_job;  // mount (4) and unmount (5), priority 100
  uint32_t language_job_pending;
  MountedArchive* language_archive;
  int32_t language_mask;  // SOUND_LANGUAGE_*; -1 before the first mount
  // mix.inf
  SoundMixGroup mix_groups[SOUND_MIX_GROUPS];
  uint64_t mix_group_count;
  // playlist.inf
  char playlist_names[SOUND_PLAYLISTS][SOUND_PLAYLIST_NAME_MAX + 1];
  uint64_t playlist_count;
  uint64_t song_mask;      // bit i: catalogue entry i is in the playlist being read
  uint64_t enabled_songs;  // song_mask as the last successful read left it
  uint32_t playlist_index;  // 0..19, 20 when the name is not among playlist_names
  uint32_t playlist_song_count;
  uint32_t category_counts[SOUND_SONG_CATEGORIES];
};

// The file calls of the readers and the language jobs, so tests can fail or resize them.
// Null entries (or a null table) take the file service's own calls.
struct SoundConfigFileOps {
  void* user;
  bool (*query_size)(void* user, FileService* service, const char* path, uint32_t* size, FileStatus* status);
  bool (*read_min_sync)(void* user, FileService* service, const char* path, void* buffer, uint64_t size,
                        uint64_t minimum, int32_t priority, FileHandle** handle_slot, FileStatus* status);
  bool (*submit)(void* user, FileService* service, FileJob* job);
  int (*wait_status)(void* user, FileService* service, FileJob* job, FileWaitResult* result);
  int (*finish_status)(void* user, FileService* service, FileJob* job, FileFinishResult* result);
};
// Returns the table it replaces.
const SoundConfigFileOps* sound_config_file_ops_install(const SoundConfigFileOps* ops);
// The installed table; null when none.
const SoundConfigFileOps* sound_config_file_ops(void);

// Creation stage 7: buses 1, 5, 2, 3, 4, 6, 7, 8, 9, 10 to 10/11, then buses 9 and 10 linked.
int sound_bus_defaults_apply(MixBuses* mix);
// Creation stage 8: the section names of playlist.inf; a missing file is no playlists.
int sound_playlist_names_read(SoundSystem* system, FileService* files, const int32_t* read_priority);
// Creation stage 9 and the body of a selection: the songs of the first section whose name
// contains the wanted one or is contained in it.
int sound_playlist_songs_read(SoundSystem* system, FileService* files, const int32_t* read_priority,
                              const char* name);
// Creation stage 10: mix.inf's sections fill the groups in file order.
int sound_mix_groups_read(SoundSystem* system, FileService* files, const int32_t* read_priority);
// The front end's choice of playlist by index; frame_executing guards the read.
int sound_playlist_select(SoundSystem* system, uint32_t index, const int32_t* read_priority);

// The language option (bits 22-24 of the options flags) as a mask: 1 French 2, 2 German 4,
// 3 Spanish 8, anything else English 1.
int32_t sound_language_mask_of(uint32_t option_flags);
// The archive of a mask; English for any mask but 2, 4 and 8.
const char* sound_language_archive_path(int32_t mask);
int sound_language_job_finish(SoundSystem* system);
int sound_language_archive_mount(SoundSystem* system);
int sound_language_archive_unmount(SoundSystem* system, int32_t* error);
// Resumable: call once per frame until it returns something other than 16.
int sound_language_switch(SoundSystem* system, int32_t* out);
