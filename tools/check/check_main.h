// zarn_check: the stand-alone offline installation check.
#pragma once

#include "host/platform/text.h"

// The check program's main function (replaces host_main); returns the exit code.
int check_main(int argc, char** argv);

// Its wide entry: the game's entry with check_main in place of host_main.
int check_wmain(int argc, PlatformWChar** argv);
