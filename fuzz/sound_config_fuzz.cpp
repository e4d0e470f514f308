// Serves arbitrary bytes as playlist.inf and as mix.inf through a file service over a
// synthetic disc image and runs the real readers: the playlist names, the songs of every
// name read (and of a name taken from the input) against a small catalogue, and the mix
// groups. Limits must hold, and no text may be held after a read that succeeded.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "audio/game/sound_config.h"
#include "audio/game/sound_system.h"
#include "tests/support/inf_file_rig.h"

namespace {

void check_reader(const SoundInfReader& r, int rc) {
  if (rc == 0 && r.text.text) abort();
}

void free_reader(SoundInfReader* r) { inf_text_free(&r->text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes((const char*)data, size);
  InfFileRig rig;
  if (!rig.start({inf_file(SOUND_PLAYLIST_PATH, bytes), inf_file(SOUND_MIX_PATH, bytes)}, false)) abort();
  std::unique_ptr<SoundSystem> system(new SoundSystem());
  SoundConfig* c = &system->config;
  MusicLibrary* library = &system->music.library;
  const char* songs[] = {"song00", "song01", "rock", "a", "", "SONG"};
  library->song_count = sizeof songs / sizeof songs[0];
  for (uint64_t i = 0; i < library->song_count; ++i) {
    snprintf(library->songs[i].name, sizeof library->songs[i].name, "%s", songs[i]);
    library->songs[i].category[i % MUSIC_CATEGORIES] = 1;
  }
  int32_t priority = 30;
  int rc = sound_playlist_names_read(system.get(), rig.service, &priority);
  check_reader(c->names_reader, rc);
  free_reader(&c->names_reader);
  if (c->playlist_count > SOUND_PLAYLISTS) abort();
  for (uint64_t i = 0; i <= c->playlist_count && i < SOUND_PLAYLISTS; ++i) {
    const char* name = c->playlist_names[i];
    if (strlen(name) > SOUND_PLAYLIST_NAME_MAX) abort();
    uint64_t before = c->enabled_songs;
    rc = sound_playlist_songs_read(system.get(), rig.service, &priority, name);
    check_reader(c->songs_reader, rc);
    free_reader(&c->songs_reader);
    if (c->playlist_song_count > SOUND_SONGS_MAX || c->playlist_index > SOUND_PLAYLISTS) abort();
    if (c->song_mask >> library->song_count) abort();
    if (rc == 0 && c->enabled_songs != c->song_mask) abort();
    if (rc != 0 && c->enabled_songs != before) abort();
    uint32_t categories = 0;
    for (uint32_t k = 0; k < SOUND_SONG_CATEGORIES; ++k) categories += c->category_counts[k];
    if (categories != c->playlist_song_count) abort();
  }
  // A name from the input itself.
  std::string name = bytes.substr(0, size < 12 ? size : 12);
  name = name.substr(0, strnlen(name.c_str(), name.size()));
  rc = sound_playlist_songs_read(system.get(), rig.service, &priority, name.c_str());
  check_reader(c->songs_reader, rc);
  free_reader(&c->songs_reader);
  rc = sound_mix_groups_read(system.get(), rig.service, &priority);
  check_reader(c->mix_reader, rc);
  free_reader(&c->mix_reader);
  if (c->mix_group_count > SOUND_MIX_GROUPS) abort();
  if (!rig.stop()) abort();
  return 0;
}
