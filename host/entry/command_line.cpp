/*
 * Scans the arguments once from left to right into a zeroed CommandLineOptions, and stops at the
 * first error, at "--help" or at "--". The stored media path points into argv, which must
 * therefore outlive the options.
 */
#include "host/entry/command_line.h"

#include <stdio.h>
#include <string.h>

#include "host/common/status.h"

int parse_command_line(CommandLineOptions* options, int argc, char** argv, int check_only) {
  if (!options) return ZARN_EINVAL;
  memset(options, 0, sizeof *options);
  if (argc < 0 || (argc > 0 && !argv)) return ZARN_EINVAL;
  options->check = check_only ? 1 : 0;
  // Without "--" this stays at argc, so the game gets an empty argument range.
  options->first_game_arg = argc;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!check_only && strcmp(arg, "--") == 0) {
      options->first_game_arg = i + 1;
      break;
    }
    if (strcmp(arg, "--portable") == 0) {
      options->portable = 1;
    } else if (strcmp(arg, "--check") == 0) {
      options->check = 1;
    } else if (strcmp(arg, "--classic") == 0 || strcmp(arg, "--remix") == 0) {
      // Any second style is refused, even the same one repeated.
      if (options->artwork_style != ARTWORK_STYLE_NONE) {
        fputs("Choose one artwork style\n", stderr);
        return ZARN_EINVAL;
      }
      // Index 2 is the first letter after the dashes, enough to tell the two apart.
      options->artwork_style = arg[2] == 'c' ? ARTWORK_STYLE_CLASSIC : ARTWORK_STYLE_REMIX;
    } else if (strcmp(arg, "--help") == 0) {
      printf("usage: %s [--portable] [--classic | --remix] [--check] [GAME.iso | zarn.pak]%s\n",
             argc > 0 && argv[0] ? argv[0] : "", check_only ? "" : " [-- game arguments]");
      fflush(stdout);
      options->help = 1;
      return ZARN_OK;
    } else if (arg[0] == '-' || options->media_path) {
      fprintf(stderr, "Unexpected argument %s\n", arg);
      return ZARN_EINVAL;
    } else {
      options->media_path = arg;
    }
  }
  return ZARN_OK;
}
