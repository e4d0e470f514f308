// The front end's pages on the synthetic disc ("data/ui/fe.lui") and the texts their labels
// name: as much of each screen as the screens look up on the way from the title through the
// start-up autoload to the main menu, its settings page, the bonus material and the options
// menu's credits.
#pragma once

#include <stdint.h>

#include <vector>

#include "tests/support/loct_builder.h"

// The whole layout file: the pages above, the two element-less transition pages and the
// backdrop's page, and the image the settings page's button glyphs show.
std::vector<uint8_t> check_media_frontend_layouts();

// The front-end text table's rows for the pages' labels (the title's start prompt among them).
std::vector<LoctBuildRow> check_media_frontend_texts();

// The bonus material's first movie, a short one, and its path on the disc.
extern const char kCheckMediaBonusMovie[];
