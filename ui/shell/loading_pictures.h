// The loading page's pictures and sound. A PictureSet mounts one picture archive (the
// rider portraits or the course pictures), turns the first image of one or two of its
// SHPX members into texture slots and unmounts it again; the selectors stay valid until
// picture_set_end. A LoadingSound starts and stops the loading-screen sound of the sound
// system's bank slot 13 through LoadingSoundOps, which answer 129 until the game audio
// builds them.
//
// Bool results clear *err first; a null err gives false.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "files/file_service.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/image/shpx.h"

struct ShellContext;
struct ShellSoundHolder;
struct SoundSystem;

enum : uint32_t {
  PICTURE_ARCHIVE_PORTRAITS = 0,  // "data/ui/charpic.big"
  PICTURE_ARCHIVE_COURSES = 1,    // "data/ui/courspic.big"
  PICTURE_SET_MAX = 2,
  LOADING_SOUND_BANK_SLOT = 13,
};

struct PictureSet {
  ShellContext* shell;
  MountedArchive* archive;
  AssetFile asset;
  ShpxDirectory directory;
  TextureCreateReport texture;
  int32_t selectors[PICTURE_SET_MAX];
  uint32_t ready;
  uint32_t begun;
  uint32_t count;
  uint32_t error;
  uint32_t second_error;
};

const char* picture_archive_path(uint32_t archive);

void picture_set_init(PictureSet* set);
// Mounts the archive; true without mounting when the archive does not exist.
bool picture_set_begin(PictureSet* set, ShellContext* shell, uint32_t archive, int* err);
// Reads count members ("|" + member name each) and unmounts the archive.
bool picture_set_load(PictureSet* set, const char* const names[PICTURE_SET_MAX], uint32_t count, int* err);
// Releases the asset, the mount and the textures and resets the set; 16: call again.
bool picture_set_end(PictureSet* set, int* err);

// Submits the job, waits for it and finishes it; true only when all three succeed and the
// job's status is kind 0 with code 0.
bool file_job_run(FileService* service, FileJob* job, int* err);

// What the loading sound needs of the sound system. start plays the loading-screen
// instrument of bank slot 13 at volume 127 scaled by the loading mix level and takes a
// sound slot for it: 0 with the handle, the second status word and whether a slot was
// taken, or an error (16 busy, 19 no bank table or engine link, 1 wrong owner). stop fades
// the handle out over 1.0: 0 with *stopped, or an error (16: call again).
struct LoadingSoundOps {
  void* context;
  int (*start)(void* context, SoundSystem* system, int32_t* handle, uint32_t* second_status, uint32_t* slot_taken);
  int (*stop)(void* context, SoundSystem* system, int32_t handle, uint32_t* stopped);
};
const LoadingSoundOps* loading_sound_ops_unbuilt(void);
const LoadingSoundOps* loading_sound_ops(void);  // the installed table
// Null restores the unbuilt table; returns the table replaced.
const LoadingSoundOps* loading_sound_ops_install(const LoadingSoundOps* ops);

struct LoadingSound {
  ShellSoundHolder* holder;
  int32_t handle;
  uint32_t active;
  uint32_t slot_taken;
  uint32_t second_status;
  uint32_t error;
  uint32_t started;  // the start succeeded, so the holder keeps the handle
};

bool loading_sound_start(LoadingSound* sound, ShellSoundHolder* holder, int* err);
bool loading_sound_stop(LoadingSound* sound, int* err);
