// zarn_check: the stand-alone offline installation check.
#pragma once

struct ReleaseIdentity;

// The check program's main function (the game's entry runs it in place of host_main);
// returns the exit code.
int check_main(int argc, char** argv, const ReleaseIdentity* expected);
