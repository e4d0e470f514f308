// The career link's entries over the event mode's set-up record, the game module's result
// words, the gameplay context and the riders, and the game-module link's entries over the
// set-up record.
#include "game/loop/event_setup_links.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/tricks/trick_feedback_results.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// What a finish's career context takes from the module besides the service, the profile
// and the event definitions: the notices record, the generator, the game type and the next
// threshold. The UI manager stays null until the front end's exists.
void career_links(GameModule* module, CareerContext* context) {
  if (!module || !context) return;
  context->notices = &module->notices;
  context->random = &module->random;
  context->ui = nullptr;
  context->game_type = &module->event_results.game_type;
  context->next_threshold = &module->event_results.next_threshold;
}

RaceSession* race_session(void* gameplay) {
  return gameplay ? &static_cast<GameplayContext*>(gameplay)->session : nullptr;
}

}  // namespace

void product_career_fill(CareerLink* link) {
  event_setup_career_fill(link);
  trick_feedback_results_career_fill(link);
  link->career_links = career_links;
  link->race_session = race_session;
}

void product_event_setup_fill(GameModuleLink* link) { event_setup_data_link_fill(link); }
