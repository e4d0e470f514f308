/*
 * Builds a set of in-memory input files from a list of tracks. One pass over the tracks gathers
 * both the index sections and the sequence files, then the finished index is written and put
 * first. music_catalogue_gameplay supplies a track list, and music_catalogue_serve merges the
 * resulting files into a set that already exists.
 */
#include "tests/support/music_catalogue.h"

#include <stdio.h>

#include "audio/engine/stream/music_library.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/inf_writer.h"
#include "tests/support/synthetic_volume.h"

std::vector<XisoInputFile> music_catalogue_files(const std::vector<MusicCatalogueTrack>& tracks,
                                                 const std::vector<uint8_t>& sequence) {
  std::vector<InfSection> sections(1);
  sections[0].name = "GLOBAL";
  sections[0].keys.push_back(inf_quoted("BASEPATH", MUSIC_CATALOGUE_BASE));
  std::vector<XisoInputFile> files;
  for (const MusicCatalogueTrack& t : tracks) {
    InfSection s;
    s.name = t.name;
    s.keys = {inf_quoted("TITLE", "Title of " + t.name), inf_quoted("ARTIST", "Artist"), inf_quoted("ALBUM", "Album"),
              inf_quoted("PATHDATA", t.name + ".seq"), inf_quoted("MUSDATA", t.name + ".asf"),
              inf_bare("BPM", "120.0"), inf_bare("ADDTOFE", t.frontend ? "1" : "0"), inf_bare("Pathlevel", "100"),
              inf_bare("LOWPASS", "0"), inf_bare("SONGBIG", "1")};
    if (t.loop) s.keys.push_back(inf_quoted("LOOPDATA", t.name + "_loop.asf"));
    for (uint8_t c : t.categories) s.keys.push_back(inf_bare("CATEGORY", std::to_string(c)));
    sections.push_back(s);
    // The two literals join first, giving for example data/audio/music.big/m/song00.seq: the
    // archive path followed by the path inside it, which matches BASEPATH plus PATHDATA.
    const std::string path = "data/audio/music.big" MUSIC_CATALOGUE_BASE + t.name + ".seq";
    if (sequence.empty()) files.push_back(synthetic_generated_file(path.c_str(), 512, 7));
    else files.push_back(bytes_file_of(path.c_str(), sequence));
  }
  files.insert(files.begin(), inf_file(MUSIC_LIBRARY_PATH, inf_write(sections)));
  return files;
}

std::vector<MusicCatalogueTrack> music_catalogue_gameplay(uint32_t frontend_tracks) {
  std::vector<MusicCatalogueTrack> tracks;
  for (uint32_t i = 0; i < frontend_tracks; ++i) {
    // Room for "song", up to ten digits and the terminator, 15 bytes at most.
    char name[16];
    snprintf(name, sizeof name, "song%02u", i);
    tracks.push_back({name, true, {}, true});
  }
  for (const char* name : {"Peak1", "Peak2", "Peak3", "pktrans", "Peak1Amb", "Peak2Amb", "Peak3Amb", "chartune"})
    tracks.push_back({name, false, {}, true});
  return tracks;
}

void music_catalogue_serve(std::vector<XisoInputFile>* served, const std::vector<XisoInputFile>& catalogue) {
  // The position stays put after an erase because the next file moves into that slot. Only the
  // index file is replaced; other files with equal paths remain beside the appended ones.
  for (size_t i = 0; i < served->size();) {
    if ((*served)[i].path == MUSIC_LIBRARY_PATH) served->erase(served->begin() + (long)i);
    else ++i;
  }
  served->insert(served->end(), catalogue.begin(), catalogue.end());
}
