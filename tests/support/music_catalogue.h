// A music catalogue of chosen titles for the gameplay music tests: music.inf written with
// the inf writer (one section per track with its streams, ADDTOFE mark and categories) and
// each track's sequence file inside the music archive the track names.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/inf_file_rig.h"

struct MusicCatalogueTrack {
  std::string name;
  bool frontend = false;            // ADDTOFE 1
  std::vector<uint8_t> categories;  // 0..4
  bool loop = true;                 // a LOOPDATA stream, so the player loads a loop bank
};

// The base path every track's files sit under.
#define MUSIC_CATALOGUE_BASE "/m/"

// music.inf and the sequence files (the given bytes for every track, a generated filler
// when empty).
std::vector<XisoInputFile> music_catalogue_files(const std::vector<MusicCatalogueTrack>& tracks,
                                                 const std::vector<uint8_t>& sequence = {});
// Eight front-end tracks "song00".."song07" without categories, then the theme titles
// "Peak1".."Peak3", "pktrans", "Peak1Amb".."Peak3Amb" and "chartune".
std::vector<MusicCatalogueTrack> music_catalogue_gameplay(uint32_t frontend_tracks = 8);
// Replaces the music.inf of a served set with the catalogue's files.
void music_catalogue_serve(std::vector<XisoInputFile>* served, const std::vector<XisoInputFile>& catalogue);
