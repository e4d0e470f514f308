// The standard synthetic media of the installation check: the small synthetic disc with
// a real error font in its executable and the two game fonts the check builds atlases of.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/gamedata_builder.h"
#include "tests/support/xiso_builder.h"

XisoInputFile check_media_file(const std::string& path, const std::string& bytes);

// A ".ffn" font of that glyph cell size.
std::string check_media_font(int16_t width, uint16_t height);

// The files, the executable holding the error font and the start-up images' containers.
std::vector<XisoInputFile> check_media_files(bool with_hudfont = true);
// The disc's bolt-on catalogue: the standard one, with riders 0..9 wearing a body (item 30)
// and a textured board (item 4) that name the model packs and texture containers below.
BoltOnFileSpec check_media_bolt_ons();
std::vector<XisoInputFile> check_media_rider_items();
// Writes the start-up images' two containers into a built executable's ".rdata".
void check_media_startup_images(std::vector<uint8_t>* exe);

// The package a clean import of those files gives.
std::vector<uint8_t> check_media_package(const std::vector<XisoInputFile>& files);

// The atlas lines a check of those files prints.
extern const char* const kCheckMediaAtlasLines;
