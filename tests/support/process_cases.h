// Tables of program runs: arguments in, exact standard output, standard error and exit
// code out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

struct ProcessCase {
  const char* label;
  const std::string* program;
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

inline void run_process_cases(const std::vector<ProcessCase>& cases, const ProcessOptions& options = ProcessOptions()) {
  for (const ProcessCase& c : cases) {
    ProcessResult r = run_process(*c.program, c.args, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}
