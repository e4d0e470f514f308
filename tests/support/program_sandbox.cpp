#include "tests/support/program_sandbox.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/user_env.h"

namespace {

void place(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return;
  std::string bytes;
  if (!file_get(from, &bytes)) abort();
  file_put(to, bytes);
  chmod(to.c_str(), 0755);
}

}  // namespace

void program_sandbox_open(ProgramSandbox* s) {
  s->root = temp_dir_make("programs");
  s->program_dir = s->root + "/program";
  mkdir(s->program_dir.c_str(), 0755);
  mkdir((s->root + "/home").c_str(), 0755);
  mkdir((s->root + "/data").c_str(), 0755);
  s->game = s->program_dir + "/zarn_game";
  s->check = s->program_dir + "/zarn_check";
  place(ZARN_GAME_PATH, s->game);
  place(ZARN_CHECK_PATH, s->check);
  s->user_data = s->root + "/data/ZARN";
  s->options = ProcessOptions();
  s->options.cwd = s->root;
  s->options.env = {"HOME=" + s->root + "/home", "XDG_DATA_HOME=" + s->root + "/data", "LANG=C"};
  s->options.unset_env = {"LANGUAGE"};
}

void program_sandbox_close(ProgramSandbox* s) {
  temp_dir_remove(s->root);
  s->root.clear();
}
