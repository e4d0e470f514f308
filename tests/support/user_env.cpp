#include "tests/support/user_env.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/common/status.h"
#include "host/platform/paths.h"

namespace {

UserEnv* g_env = nullptr;

int fake_module_file_name(char** out) {
  *out = strdup((g_env->program + "/zarn_game").c_str());
  return *out ? 0 : ZARN_ENOMEM;
}

int fake_local_app_data(char** out) {
  *out = strdup(g_env->app_data.c_str());
  return *out ? 0 : ZARN_ENOMEM;
}

int fake_file_pick(const PlatformFilePick*, char** out) {
  *out = nullptr;
  return ZARN_ECANCELED;
}

const PlatformPathOps kFakeOps = {fake_module_file_name, fake_local_app_data, fake_file_pick};

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

std::string temp_dir_make(const char* tag) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/zarn-" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) abort();
  return std::string(buf.data());
}

void temp_dir_remove(const std::string& path) {
  if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void user_env_open(UserEnv* env) {
  env->root = temp_dir_make("user");
  env->program = env->root + "/program";
  env->app_data = env->root + "/appdata";
  mkdir(env->program.c_str(), 0755);
  mkdir(env->app_data.c_str(), 0755);
  g_env = env;
  platform_path_ops_set(&kFakeOps);
}

void user_env_close(UserEnv* env) {
  platform_path_ops_set(nullptr);
  g_env = nullptr;
  temp_dir_remove(env->root);
  env->root.clear();
}

void file_put(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

bool file_get(const std::string& path, std::string* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  fclose(f);
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string folder_names(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return "";
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  std::string r;
  for (const auto& n : names) r += (r.empty() ? "" : " ") + n;
  return r;
}
