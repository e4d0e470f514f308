/*
 * Builds a throwaway tree under one temporary root and leaves in the ProgramSandbox the paths and
 * options that a later run_process call takes. Folders come first, then the three programs are
 * placed in them. Closing removes the whole tree by its root.
 */
#include "tests/support/program_sandbox.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/user_env.h"

namespace {

void place(const std::string& from, const std::string& to) {
  if (file_hard_link(from, to)) return;
  std::string bytes;
  if (!file_get(from, &bytes)) abort();
  file_put(to, bytes);
  // A hard link shares the mode of the built program, but a fresh copy needs its execute bits set;
  // without them execve refuses it and the child exits with 127.
  chmod(to.c_str(), 0755);
}

}  // namespace

void program_sandbox_open(ProgramSandbox* s) {
  program_sandbox_open_with(s, ZARN_GAME_PATH, ZARN_CHECK_PATH, ZARN_IMPORT_PATH);
}

void program_sandbox_open_with(ProgramSandbox* s, const char* game_path, const char* check_path,
                               const char* import_path) {
  s->root = temp_dir_make("programs");
  s->program_dir = s->root + "/program";
  folder_make(s->program_dir);
  folder_make(s->root + "/home");
  folder_make(s->root + "/data");
  s->game = s->program_dir + "/zarn_game";
  s->check = s->program_dir + "/zarn_check";
  s->import = s->program_dir + "/zarn_import";
  place(game_path, s->game);
  place(check_path, s->check);
  place(import_path, s->import);
  s->user_data = s->root + "/data/ZARN";
  // Starts from defaults, so a sandbox opened again keeps no time limit or watch from its last
  // use.
  s->options = ProcessOptions();
  s->options.cwd = s->root;
  // No display: SDL answers desktop queries from its dummy driver, and no file chooser is
  // ever shown.
  s->options.env = {"HOME=" + s->root + "/home", "XDG_DATA_HOME=" + s->root + "/data", "LANG=C",
                    "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  s->options.unset_env = {"LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY"};
}

void program_sandbox_close(ProgramSandbox* s) {
  temp_dir_remove(s->root);
  s->root.clear();
}
