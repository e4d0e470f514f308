#include "host/platform/entry.h"
#include "tools/check/check_main.h"

int main(int argc, char** argv) { return platform_run_wide_main(argc, argv, check_wmain); }
