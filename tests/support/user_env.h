// A temporary installation for tests: a program folder and a local application-data folder
// under one fresh temporary root, wired into the platform path queries so nothing reaches
// the real user's files.
#pragma once

#include <stdint.h>

#include <string>

struct UserEnv {
  std::string root;        // removed by user_env_close
  std::string program;     // the program folder (holds the fake program file's name)
  std::string app_data;    // the local application-data folder
};

// Creates the folders and installs the path queries. Only one UserEnv may be open.
void user_env_open(UserEnv* env);
// Restores the system's path queries and removes the whole tree.
void user_env_close(UserEnv* env);

// A fresh temporary folder (mkdtemp) and its recursive removal.
std::string temp_dir_make(const char* tag);
void temp_dir_remove(const std::string& path);

// Whole-file helpers.
void file_put(const std::string& path, const std::string& bytes);
bool file_get(const std::string& path, std::string* bytes);
bool file_exists(const std::string& path);
// The names in a folder (no "." and ".."), sorted.
std::string folder_names(const std::string& path);
