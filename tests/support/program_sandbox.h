// The game and check programs run from a temporary program folder (hard links to the
// built programs, or copies), with HOME and XDG_DATA_HOME pointing into the same
// temporary tree: whatever a run writes beside the program or into the user's data stays
// there and is removed with it.
#pragma once

#include <string>

#include "tests/support/process.h"

struct ProgramSandbox {
  std::string root;
  std::string program_dir;  // holds zarn_game and zarn_check
  std::string game;
  std::string check;
  std::string import;       // zarn_import, beside the other two
  std::string user_data;    // the non-portable user-data folder: XDG_DATA_HOME/ZARN
  ProcessOptions options;   // the environment for run_process
};

void program_sandbox_open(ProgramSandbox* sandbox);
// The same with other builds of the programs (the synthetic-identity test builds).
void program_sandbox_open_with(ProgramSandbox* sandbox, const char* game_path, const char* check_path,
                               const char* import_path);
void program_sandbox_close(ProgramSandbox* sandbox);
