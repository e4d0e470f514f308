/*
 * Logs each call before looking up its code, so failed steps are recorded too but leave the held
 * counts unchanged.
 */
#include "tests/support/step_log.h"

int StepLog::step(const char* name) {
  calls.push_back(name);
  auto it = fail.find(name);
  return it == fail.end() ? 0 : it->second;
}

int StepLog::take(const char* name, const char* what) {
  int rc = step(name);
  if (rc == 0) held[what]++;
  return rc;
}

int StepLog::give(const char* name, const char* what) {
  int rc = step(name);
  if (rc == 0) held[what]--;
  return rc;
}
