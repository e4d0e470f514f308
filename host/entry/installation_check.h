// The offline installation check ("--check") of the game and the check program.
#pragma once

#include "host/entry/command_line.h"

struct RetailMedia;
struct ReleaseIdentity;

// The offline installation check; 0 or the first failure's status. Report lines go to
// standard output; the caller prints the failure line.
int run_installation_check(const CommandLineOptions* options, const ReleaseIdentity* expected);
// Parses a game font (its "fonts" override, or font_path on the media) and its atlas
// replacement, and prints its atlas line.
int font_atlases_check(RetailMedia* media, const char* font_name, const char* font_path);
