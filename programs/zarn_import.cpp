#include "host/platform/entry.h"
#include "tools/import/import_main.h"

int main(int argc, char** argv) { return platform_run_wide_main(argc, argv, import_wmain); }
