#include "host/entry/host_entry.h"
#include "host/platform/entry.h"

int main(int argc, char** argv) { return platform_run_wide_main(argc, argv, host_wmain); }
