// A temporary installation for tests: a program folder and a local application-data folder
// under one fresh temporary root, wired into the platform path queries so nothing reaches
// the real user's files.
#pragma once

#include <stdint.h>

#include <string>

#include "tests/support/files.h"

struct UserEnv {
  std::string root;        // removed by user_env_close
  std::string program;     // the program folder (holds the fake program file's name)
  std::string app_data;    // the local application-data folder
};

// Creates the folders and installs the path queries. Only one UserEnv may be open.
void user_env_open(UserEnv* env);
// Restores the system's path queries and removes the whole tree.
void user_env_close(UserEnv* env);
