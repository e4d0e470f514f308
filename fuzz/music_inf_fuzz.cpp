// Serves arbitrary bytes as music.inf through a file service over a synthetic disc image and
// runs the whole open, a lookup of every song, a sequence load and the free. The song
// table must hold what the limits allow, and nothing may be left open.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "audio/engine/stream/music_library.h"
#include "tests/support/inf_file_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes((const char*)data, size);
  InfFileRig rig;
  if (!rig.start({inf_file(MUSIC_LIBRARY_PATH, bytes), inf_file("data/audio/a.seq", bytes)}, false)) abort();
  MusicLibrary library = {};
  MusicLibrary* owner = nullptr;
  int32_t priority = 30;
  int opened = music_library_open(&library, &owner, rig.service, &priority);
  if (library.song_count > MUSIC_SONGS_MAX) abort();
  for (uint64_t i = 0; i < library.song_count; ++i) {
    const MusicSong& song = library.songs[i];
    if (strlen(song.name) > MUSIC_SONG_NAME_MAX || strlen(song.title) > MUSIC_SONG_TEXT_MAX || !song.detail) abort();
    uint32_t index = 0;
    if (music_library_find_song(&library, song.name, &index) != 0 || index < i) abort();
  }
  if (opened) {
    if (!music_library_load_sequence(&library, "data/audio/a.seq", 1)) abort();
    const uint8_t* seq = nullptr;
    uint64_t seq_size = 0;
    if (!music_library_sequence_data(&library, &seq, &seq_size) || seq_size > MUSIC_SEQUENCE_BYTES) abort();
  }
  if (music_library_free(&library) != 1 || owner) abort();
  if (!rig.stop()) abort();
  return 0;
}
