// The command line shared by the game and the installation-check program.
#pragma once

#include <stdint.h>

struct CommandLineOptions {
  const char* media_path;    // the one positional argument (not copied), null when none
  uint32_t artwork_style;    // 0 none, 1 "--classic", 2 "--remix"
  uint32_t portable;         // "--portable"
  uint32_t check;            // "--check"; preset to 1 for the check-only program
  int32_t first_game_arg;    // index of the first argument after "--", else argc
  uint32_t help;             // "--help"
};

enum : uint32_t { ARTWORK_STYLE_NONE = 0, ARTWORK_STYLE_CLASSIC = 1, ARTWORK_STYLE_REMIX = 2 };

// Fills options from argv (argument 0 is skipped). Returns 0, or ZARN_EINVAL after printing
// "Choose one artwork style" or "Unexpected argument %s" on standard error. "--help" prints
// the usage line on standard output and stops parsing. With check_only set, "--" is an
// unexpected argument and the usage line has no game-argument suffix.
int parse_command_line(CommandLineOptions* options, int argc, char** argv, int check_only);
