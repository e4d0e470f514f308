// The program as a player runs it. The libraries below meet only through tables of
// operations; this is the one place that fills them: every entry whose owner exists gets
// its real implementation, every other entry keeps the stand-in that answers 129. The
// checked-in ledger (ledger.txt beside this header) lists the entries still answering 129,
// and its test keeps it exact.
#pragma once

#include <stdint.h>

#include "enginehost/engine/engine_neighbours.h"
#include "host/entry/engine_host_config.h"

// Declared only: the session's header brings in SDL's, which takes over main on Windows.
struct HostSessionConfig;

// Installs the process-wide tables (the render core's backend, the swapchain services, the
// actor kinds and the files' entries) and builds the engine host's neighbours. Host thread,
// once, before the engine host exists; later calls do nothing. 0, or 16 when a render core
// or a swapchain table other than the stand-ins is installed already.
int product_assembly_install(void);
// The entry's way to the engine host over the program's neighbours (installs first).
const TitleEngine* product_title_engine(void);
// The engine host's neighbours of the program (installs first).
const EngineNeighbours* product_engine_neighbours(void);

// The host session's configuration for the engine host's render parameters: the session
// record's version and seal mode, the executor record as the executor's configuration,
// and a window of the presenter record's size paced at its frame limit. 0, or 22 when a
// record does not describe a usable session.
int product_session_config(const EngineHostRenderParams* params, HostSessionConfig* out);

// One table of the product beside the stand-in table the same slots held before anything
// was assembled. own names the stand-in table's entries that are already real (the lower
// library's own defaults), comma-separated; owner says who builds the owner of the entries
// still answering 129; entry=owner pairs in owners override it per entry.
struct ProductTableView {
  const char* table;  // the structure's name
  const char* owner;
  const char* owners;
  const char* own;
  const void* product;
  const void* unbuilt;
  uint32_t bytes;
};

// Every table the product composes (installs first).
uint32_t product_table_views(const ProductTableView** out);

// An entry that does several operations by a number: each case the product's entry does
// not build answers 129 and has its own ledger line ("Table entry:case owner").
struct ProductCaseView {
  const char* table;
  const char* entry;
  const char* owner;
  const uint32_t* values;
  const char* const* names;
  uint32_t count;
  int (*built)(uint32_t value);
  // The product's entry for the case on an empty record; called only for unbuilt cases.
  int (*call)(uint32_t value);
};
uint32_t product_case_views(const ProductCaseView** out);

// The gameplay module the product launches from a game module: its links and boot, the
// product's gameplay module neighbours and the simulation's table set, whose input channel
// is the running game's engine bridge and whose selection slots read the game data's
// profile and session set-up as they are now. 22 for a missing module, links or out, 16
// while the module has a gameplay (the tables stay as that gameplay took them).
struct BootService;
struct GameModule;
struct GameplayModuleRequest;
struct ModuleLinks;
int product_gameplay_request(GameModule* module, ModuleLinks* links, BootService* boot, GameplayModuleRequest* out);
// The simulation's table set every product gameplay module takes (installs first).
struct SimNeighbours;
const SimNeighbours* product_sim_neighbours(void);
// The course's world-actors record as the simulation steps it: the registry it holds, for
// the course world it was made for, until it is unbound (a null registry). 22 for a
// registry without a course, 16 while another registry is bound.
struct ActorRegistry;
int product_world_actors_bind(const void* course, ActorRegistry* registry);
