// The journal of a neighbour double whose entries are named steps: each step logs its name
// and answers the code `fail` names for it (0 otherwise); `held` counts what the steps take
// and have not given back yet.
#pragma once

#include <map>
#include <string>
#include <vector>

struct StepLog {
  std::vector<std::string> calls;
  std::map<std::string, int> fail;
  std::map<std::string, int> held;  // +1 on take, -1 on give back

  int step(const char* name);
  // The step; on 0 it took (take) or gave back (give) one `what`.
  int take(const char* name, const char* what);
  int give(const char* name, const char* what);
};
