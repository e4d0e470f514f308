// The game program with scripted neighbours around its engine host, for process tests:
//   zarn_engine_script SCRIPT [game options...]
// runs the game's start-up with the synthetic release, the engine host over the doubles
// the script drives, and the game's exit rules.
#include <stdio.h>

#include <string>
#include <vector>

#include "enginehost/engine/engine_host.h"
#include "host/entry/host_entry.h"
#include "host/platform/interrupt.h"
#include "programs/identity/release_identity_table.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/files.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s SCRIPT [game options]\n", argv[0]);
    return 2;
  }
  std::string text;
  if (!file_get(argv[1], &text)) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  EngineScript script;
  int bad = engine_script_parse(text, &script);
  if (bad != 0) {
    fprintf(stderr, "script line %d not understood\n", bad);
    return 2;
  }
  // As the game does: an interrupt stops it in order.
  (void)platform_interrupt_catch();
  EngineDoubles* doubles = engine_doubles_create(script);
  TitleEngine engine = engine_host_title_engine_with(engine_doubles_neighbours(doubles));
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  int rc = host_main_with((int)args.size() - 1, args.data(), release_identity_builtin(), &engine);
  engine_doubles_free(doubles);
  return rc;
}
