/*
 * Points the platform path queries at a temporary tree, so that code under test sees a made-up
 * program folder and data folder. Opening builds the tree and installs fakes that read it through
 * g_env; closing undoes that and deletes the tree.
 */
#include "tests/support/user_env.h"

#include <string.h>
#include <sys/stat.h>

#include "host/common/status.h"
#include "host/platform/folder.h"
#include "host/platform/paths.h"

namespace {

UserEnv* g_env = nullptr;

int fake_module_file_name(char** out) {
  // The system's separator before the file name, as the real module name has it.
  *out = strdup((g_env->program + PLATFORM_PATH_SEPARATOR + "zarn_game").c_str());
  return *out ? 0 : ZARN_ENOMEM;
}

int fake_local_app_data(char** out) {
  *out = strdup(g_env->app_data.c_str());
  return *out ? 0 : ZARN_ENOMEM;
}

// A pick ends as cancelled, with no path.
int fake_file_pick(const PlatformFilePick*, char** out) {
  *out = nullptr;
  return ZARN_ECANCELED;
}

const PlatformPathOps kFakeOps = {fake_module_file_name, fake_local_app_data, fake_file_pick};

}  // namespace

void user_env_open(UserEnv* env) {
  env->root = temp_dir_make("user");
  env->program = env->root + "/program";
  env->app_data = env->root + "/appdata";
  folder_make(env->program);
  folder_make(env->app_data);
  g_env = env;
  platform_path_ops_set(&kFakeOps);
}

void user_env_close(UserEnv* env) {
  // The fakes dereference g_env, so they are uninstalled before it is cleared.
  platform_path_ops_set(nullptr);
  g_env = nullptr;
  temp_dir_remove(env->root);
  env->root.clear();
}
