// The pieces the computer rider benchmarks build their race from: N computer riders on one
// session with the tuning defaults, and the operation tables with the neighbours both
// benchmarks answer the same way. A benchmark sets its further entries, then install().
#pragma once

#include <memory>

#include "game/loop/race_session.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/pair_contacts.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/rider_tuning.h"

template <int N>
struct ComputerRiders {
  std::unique_ptr<Rider> rider[N];
  std::unique_ptr<RiderBody> body[N];
  RiderControl c[N];
  std::unique_ptr<RaceSession> session{new RaceSession()};
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  RiderBodyConstants k;
  RiderControlContext ctx = {};
  RiderControlOps control = *rider_control_ops_unbuilt();
  RiderPairOps pair = *rider_pair_ops_unbuilt();
  ComputerControllerOps ai = *computer_controller_ops_unbuilt();
  const RiderControlOps* control_before = nullptr;
  const RiderPairOps* pair_before = nullptr;
  const ComputerControllerOps* ai_before = nullptr;
  int gameplay = 0, bank = 0, player = 0, game_data = 0;
  uint32_t draw = 12345;
  bool installed = false;
  // The entries reach the race through this: one race at a time.
  static inline ComputerRiders* current = nullptr;

  ComputerRiders() {
    current = this;
    rider_tuning_defaults(tuning.get());
    rider_tuning_engine_defaults(tuning.get());
    rider_body_constants_default(&k);
    ctx.settings = &k;
    ctx.tuning = tuning.get();
    ctx.gameplay = (GameplayContext*)&gameplay;
    ctx.session = session.get();
    ctx.anim_bank = reinterpret_cast<AnimDirectory*>(&bank);
    ctx.random = &bank;
    control.random_value = [](void*, void*, uint32_t* out) {
      current->draw = current->draw * 1103515245u + 12345u;
      *out = current->draw >> 8;
      return 0;
    };
    control.game_data_has_section = [](void*, void*, uint32_t, int32_t* loaded) {
      *loaded = 1;
      return 0;
    };
    control.anim_layer_kind = [](void*, void*, uint32_t, int32_t* kind) {
      *kind = 0;
      return 0;
    };
    pair.session_rider = [](void*, RaceSession*, uint32_t slot, RiderControl** out) {
      *out = slot < (uint32_t)N ? &current->c[slot] : nullptr;
      return *out ? 0 : 120;
    };
    pair.session_rider_count = [](void*, RaceSession*, int32_t* out) {
      *out = N;
      return 0;
    };
    ai.event_kind = [](void*, const RiderControlContext*, int32_t* out) {
      *out = 0;
      return 0;
    };
    ai.relation_get = [](void*, const RiderControlContext*, uint32_t, uint32_t, int32_t* out) {
      *out = 1;
      return 0;
    };
    ai.empty_text = [](void*, const RiderControlContext*) { return 0; };
  }
  ComputerRiders(const ComputerRiders&) = delete;
  ComputerRiders& operator=(const ComputerRiders&) = delete;
  ~ComputerRiders() {
    if (installed) {
      computer_controller_ops_install(ai_before);
      rider_pair_ops_install(pair_before);
      rider_control_ops_install(control_before);
    }
    current = nullptr;
  }
  void install() {
    control_before = rider_control_ops_install(&control);
    pair_before = rider_pair_ops_install(&pair);
    ai_before = computer_controller_ops_install(&ai);
    installed = true;
  }
  // Rider i: an active, loaded computer rider on the path, 40 units apart across the
  // course, moving along it at speed on the ground.
  void rider_make(int i, const void* path, float speed) {
    rider[i].reset(new Rider());
    body[i].reset(new RiderBody());
    RiderCreateParams params = {};
    rider_record_init(rider[i].get(), RIDER_KIND_COMPUTER, &params);
    rider[i]->life.active = 1;
    rider[i]->lifecycle.load_state = 7;
    rider[i]->select.selection = i;
    rider[i]->links.race_session = session.get();
    rider[i]->path.path = path;
    rider_control_init(&c[i], rider[i].get(), body[i].get());
    rider_controller_install_computer(&c[i]);
    c[i].physics_open = c[i].physics_ready = 1;
    c[i].anim_player = &player;
    c[i].game_data = &game_data;
    rider[i]->mode.mode = 0;
    rider[i]->mode.submode = 0;
    body[i]->position[0] = 40.0f * (float)i;
    body[i]->position[3] = 1.0f;
    body[i]->velocity[1] = speed;
    body[i]->forward_axis[1] = 1.0f;
  }
};
