#include "audio/game/audio_neighbours.h"
#include "audio/game/gameplay_sound.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_gameplay.h"
#include "scene/effects/scene_neighbours.h"
#include "scene/frame/scene_views.h"
#include "files/leaf_targets.h"
#include "game/course/gameplay_loader.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"
#include "frontend/core/frontend_neighbours.h"
#include "frontend/lodge/lodge.h"
#include "frontend/scene/char_speech.h"
#include "ui/shell/loading_modules.h"
#include "ui/shell/loading_pictures.h"
#include "ui/core/ui_widget_neighbours.h"
#include "ui/dialogs/ui_overlay_ops.h"
#include "files/startup_graphics.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/attachment_records.h"
#include "game/actors/class_records.h"
#include "game/rider/anim/anim_manager.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/game_actors.h"
#include "game/actors/mesh_neighbours.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/course/course_ops.h"
#include "game/loop/course_reset.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/game_loop.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session_ops.h"
#include "game/loop/sim_neighbours.h"
#include "game/loop/state_entry_neighbours.h"
#include "game/loop/transport_ops.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/grind_poses.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_crash.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "game/rider/control/rider_race_stop.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/frame/effect_stage_driver.h"
#include "game/rider/frame/rider_post_stages.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/effects/rider_attachments.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/frame/stage_chain.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/physics_step.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/snowfall/snowfall.h"
#include "game/worldjobs/world_jobs.h"
#include "game/world/course_paths.h"
#include "game/world/course_script_bind.h"
#include "game/world/course_sections.h"
#include "game/world/course_setting.h"
#include "game/world/course_world.h"
#include "game/world/debug_font.h"
#include "game/world/fog_pass.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "gfx/effects/bone_effects.h"
#include "game/world/collision/collision_entries.h"
#include "game/world/collision/collision_object.h"
#include "game/world/collision/collision_query.h"
#include "game/world/script_modules.h"
#include "game/world/section_release.h"
#include "game/world/world_registration.h"
#include "script/course/course_script_control.h"
#include "game/world/world_emitters.h"
#include "game/world/world_sound_bank.h"
#include "audio/engine/core/music_ops.h"
#include "gfx/world/terrain_detail.h"
#include "gfx/world/terrain_jobs.h"
#include "gfx/renderer/screen_fade_process.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_handlers.h"
#include "script/host/script_sequences.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"
#include "game/loop/overlay_neighbours.h"
#include "script/natives/script_natives.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_contact.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_snapshot.h"
#include "replay/replay_neighbours.h"
#include "replay/replay_session.h"
#include "replay/replay_save.h"
#include "replay/state_restore.h"
#include "replay/state_snapshot.h"
#include "script/vm/script_vm_neighbours.h"
#include "audio/engine/core/sound_neighbours.h"
#include "files/boot/boot_neighbours.h"
#include "files/font_renderer.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/roster/replay_rider.h"
#include "game/rider/roster/rider_roster.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/effects/trails.h"
#include "gfx/font/font.h"
#include "gfx/texture/texture_slot_ops.h"
#include "gfx/draw/texture_slot_table.h"
#include "script/host/script_host.h"
#include "script/vm/script_interp.h"

// Who builds the owners of the entries that still answer 129.
#define GRAPHICS "game graphics (subsystem 11)"
#define WORLD "world and course (subsystem 7)"
#define RIDERS "rider control and physics (subsystem 8)"
#define FRAMES "rider frame, tricks, animation and roster (subsystem 9)"
#define SCRIPTS "script VM and script host (subsystem 10)"
#define SCENE "scene drawing, cameras and effects (subsystem 12)"
#define SOUND "sound engine (subsystem 13)"
#define AUDIO "game audio (subsystem 14)"
#define SOUND_PLAYERS "sound sequences and the bank loader (subsystem 13)"
#define SOUND_SYSTEM "game audio's sound system over the sound engine (subsystems 14 and 13)"
#define UI "UI framework, front end shell and movies (subsystem 15)"
#define SCREENS "frontend screens (subsystem 16)"
#define OVERLAYS "in-game overlays and HUD (subsystem 17)"
#define REPLAYS "replays (subsystem 18)"
#define LOOP "game loop, modules and race flow (subsystem 5)"

namespace {

// The table in force behind an install that only answers the one it replaces.
template <typename T>
const T* installed(const T* (*install)(const T*)) {
  const T* current = install(nullptr);
  install(current);
  return current;
}

}  // namespace

void product_baselines_capture(ProductState* p) {
  p->unbuilt_boot = *boot_neighbours_unbuilt();
  const CareerLink* career = career_link_install(nullptr);
  p->unbuilt_career = *career_link();
  career_link_install(career);
  const GameModuleLink* data = game_module_link_install(nullptr);
  p->unbuilt_data_link = *game_module_link();
  game_module_link_install(data);
  const SaveNeighbours* saves = save_neighbours_install(nullptr);
  p->unbuilt_saves = *save_neighbours();
  save_neighbours_install(saves);
  const ChainRailOps* rail = chain_rail_ops_install(nullptr);
  p->unbuilt_rail = *chain_rail_ops_install(rail);
  const PropScriptOps* prop = prop_script_ops_install(nullptr);
  p->unbuilt_prop_script = *prop_script_ops_install(prop);
  p->unbuilt_leaf = *script_leaf_ops_unbuilt();
  const RendererLaterOps* later = renderer_later_ops_install(nullptr);
  p->unbuilt_later = *renderer_later_ops_install(later);
  const DynMeshBufferOps* buffers = dyn_mesh_buffer_ops_install(nullptr);
  p->unbuilt_dyn_buffers = *dyn_mesh_buffer_ops_install(buffers);
  const ModelRiderLoaderOps* rider_loader = model_rider_loader_install(nullptr);
  p->unbuilt_rider_loader = *model_rider_loader_install(rider_loader);
  const RiderGraphicsReleaseOps* release = rider_graphics_release_ops();
  rider_graphics_release_ops_install(nullptr);
  p->unbuilt_rider_release = *rider_graphics_release_ops();
  rider_graphics_release_ops_install(release);
}

uint32_t product_table_views(const ProductTableView** out) {
  product_assembly_install();
  ProductState* p = product_state();
  const EngineNeighbours* e = engine_neighbours_unbuilt();
  const GameNeighbours* g = game_neighbours_unbuilt();
  const SimNeighbours* sim = sim_neighbours_unbuilt();
  const GameplayNeighbours* play = gameplay_neighbours_unbuilt();
#define VIEW(type, owner, owners, own, product, unbuilt) {#type, owner, owners, own, product, unbuilt, sizeof(type)}
  // Tables with stand-ins that the product holds no instance of, so none is viewed: the
  // gameplay draw (GameplayDrawOps), the gameplay view set (GameplayViewOps), the menu
  // skin (MenuSkinOps), the prefix buckets' retirement (PrefixRetireOps), the view effects
  // (ViewEffectsOps) and the loading label (LoadingTextOps) are records nothing in the
  // product opens yet (the gameplay module and its load reach that work through their own
  // tables' stand-ins); the rider light sets are applied (RiderLightOps) and riders are
  // placed (RiderPlacementOps) only by their tests. The stream blit's renderer table
  // (StreamBlitOps) is made per blit: its slot entries are built, its readback, upload,
  // drain and quad entries answer 129 until the module draw captures and draws the blit.
  // The sound engine's neighbours (SoundNeighbours) are a table of tables: its output,
  // module and host are viewed.
  static const ProductTableView views[] = {
      VIEW(TitleHostOps, "engine host (subsystem 3)", "", "", &p->title, e->title),
      VIEW(TitleProducerOps, "engine host (subsystem 3)", "", "", p->engine.producer, e->producer),
      VIEW(VideoSettingsOps, "engine host (subsystem 3)", "", "", p->engine.video, e->video),
      VIEW(GraphicsOps, GRAPHICS, "", "", p->engine.graphics, e->graphics),
      // The module's start takes the sound system and world, its steps include the front
      // end's link and first loading module, the render module's open shows the disc error
      // overlay, and the module's avalanche record asks the scene for a trail.
      VIEW(GameOps,
           "game module start (subsystem 5, once the sound system (14), the front end's link, loading module and "
           "disc error overlay (15) and the scene's trails (12) exist)",
           "", "",
           p->engine.game, e->game),
      VIEW(SoundOps, AUDIO, "", "", p->engine.sound, e->sound),
      VIEW(FrontEndOps, UI, "", "", p->engine.front_end, e->front_end),
      VIEW(EngineBridgeNeighbours, "engine bridge (subsystem 3)", "", "", p->engine.bridge,
           engine_bridge_neighbours_unbuilt()),
      VIEW(RenderCoreBackend, "Vulkan renderer (subsystem 4)", "", "", render_core_backend(), &p->unbuilt_core),
      VIEW(SwapchainServices, "Vulkan renderer (subsystem 4)", "", "", swapchain_services(), &p->unbuilt_present),
      VIEW(GameLoopLinks, "engine bridge (subsystem 3)", "",
           "source_worker_submit,source_worker_current_job,source_worker_error,source_worker_wait_event,"
           "source_worker_wait_until,source_worker_service_call",
           p->game.bridge.loop.links ? p->game.bridge.loop.links : game_loop_links_bridge(),
           game_loop_links_default()),
      VIEW(GameGraphicsOps, GRAPHICS, "", "", p->game.neighbours.graphics, g->graphics),
      VIEW(GameWorldOps, WORLD, "", "", p->game.neighbours.world, g->world),
      VIEW(GameSceneOps, SCENE, "", "", p->game.neighbours.scene, g->scene),
      // The course's 2D overlay is the course world's draw.
      VIEW(SceneFrameOps, SCENE, "course_overlay_draw=" WORLD, "", &p->scene_frame, scene_frame_ops_unbuilt()),
      // The views' passes: the world's patch record, lens and mist and the presentation's
      // surfaces are the course world's, the riders' draw the scene's.
      VIEW(SceneViewOps, WORLD, "players_draw=" SCENE, "", product_scene_view_ops(), scene_view_ops_unbuilt()),
      VIEW(GameOverlayOps, OVERLAYS, "", "", p->game.neighbours.overlay, g->overlay),
      VIEW(GameUiOps, UI, "", "", p->game.neighbours.ui, g->ui),
      VIEW(GameFrontendOps, SCREENS, "", "", p->game.neighbours.frontend, g->frontend),
      VIEW(FrontScreenOps, SCREENS, "", "", front_screen_ops(), front_screen_ops_unbuilt()),
      // The career rider details' outfit screen, beside the character select.
      VIEW(LodgeOutfitOps, SCREENS, "", "", lodge_outfit_ops(), lodge_outfit_ops_unbuilt()),
      // The front-end screens' upward calls into the overlays.
      VIEW(FrontendNeighbours, OVERLAYS, "", "", frontend_neighbours(), frontend_neighbours_unbuilt()),
      VIEW(FeSoundOps, AUDIO, "", "", fe_sound_ops(), fe_sound_ops_unbuilt()),
      // The sound frame's loader poll, lightning, world groups and gameplay sound.
      VIEW(SoundFrameOps, AUDIO, "", "", sound_frame_ops(), sound_frame_ops_unbuilt()),
      // The course sound's bank loader behind the sound host's loader record.
      VIEW(SoundCourseOps, AUDIO, "", "", sound_course_ops(), sound_course_ops_unbuilt()),
      // The gameplay sound update's reads of the riders and the race.
      VIEW(GameplaySoundOps, AUDIO, "", "", gameplay_sound_ops(), gameplay_sound_ops_unbuilt()),
      // The scene frame's sound stages and the sound system's other scene uses.
      VIEW(SceneSoundOps, AUDIO, "", "", scene_neighbours()->sound, scene_neighbours_unbuilt()->sound),
      // The scene's game movie player and the front end's camera lens of its camera views.
      VIEW(SceneUiOps, UI, "", "", scene_neighbours()->ui, scene_neighbours_unbuilt()->ui),
      // The front-end rider's spoken line through the sound system's speech channel.
      VIEW(CharSpeechOps, AUDIO, "", "", char_speech_ops(), char_speech_ops_unbuilt()),
      // The loading page's sound of the sound system's loading bank; the lead-in modules'
      // page creators are the shell's own, the launcher is the switchboard's.
      VIEW(LoadingSoundOps, AUDIO, "", "", loading_sound_ops(), loading_sound_ops_unbuilt()),
      VIEW(LoadingNeighbourOps, UI, "", "page_create_menu,page_create_race", loading_neighbour_ops(),
           loading_neighbour_ops_default()),
      VIEW(GameAudioOps, AUDIO, "", "", p->game.neighbours.audio, g->audio),
      VIEW(GameEventOps, LOOP, "", "", p->game.neighbours.events, g->events),
      VIEW(GameScriptOps, SCRIPTS, "", "", p->game.neighbours.script, g->script),
      VIEW(GameplayOps, "gameplay module processes (subsystem 5, over the course of subsystem 7)", "", "",
           p->game.neighbours.gameplay, g->gameplay),
      VIEW(GameBridgeOps, "engine bridge game side (subsystem 3)", "", "", p->game.neighbours.bridge, g->bridge),
      VIEW(GameActorsOps, "actors (subsystem 6)", "", "", p->game.neighbours.actors, game_actors_unbuilt()),
      // The riders' entries are the player frame's, the frame order's, the input maps', the
      // physics step's, the pose timelines' and the contacts' (product_sim.cpp); the replay
      // riders' recorded input is the replay tracks'.
      VIEW(SimRiderOps, RIDERS,
           "rider_replay_input_read=replay track input (subsystem 18), handed over where the gameplay module is made"
           " (subsystems 5 and 9)",
           "", product_sim_neighbours()->riders, sim->riders),
      VIEW(FrameOrderReplayOps, REPLAYS, "", "", frame_order_replay_ops(), frame_order_replay_ops_unbuilt()),
      // The physics step's input bindings read the engine bridge of the running game.
      VIEW(PhysicsInputOps, "engine bridge game side (subsystem 3)", "", "", physics_input_ops(),
           physics_input_ops_unbuilt()),
      // The physics stage's own defaults are the session's step context, the rider stage
      // chain and the staged step's finish; the per-rider work is its owners'.
      VIEW(PhysicsStageOps, FRAMES, "animation_advance=" FRAMES ";anim_view=" FRAMES,
           "step_context,chain,step_finish", physics_stage_ops(), physics_stage_ops_unbuilt()),
      // The player frame's neighbours: the landed watchers, the session's step context, its
      // words and shared state, the race state step, the effect stage as the stage driver, the
      // physics stage and the rider body's position publication, matrix and pose apply are its
      // defaults; the rest are the attachment effects, rider body, animation and replay owners'.
      VIEW(PlayerFrameStageOps, FRAMES,
           "render_settings=world and course (subsystem 7);animation_play=" FRAMES
           ";pose_publish=" RIDERS ";replay_rejoin=" REPLAYS,
           "step_context,race_state_step,world_checks,pose_reset,scope_driven,stage_driver,driver_waits,driver_stop,"
           "watchers_present,tracker_step,"
           "tracker_stop,hub_step,hub_stop,checks_sound_pending,checks_sound_stop,shared_reset,stage_words,physics",
           player_frame_stage_ops(), player_frame_stage_ops_unbuilt()),
      VIEW(RiderStageSteps, FRAMES, "", "step_context,rider_stop", rider_stage_steps(),
           rider_stage_steps_unbuilt()),
      // The rider steps' view of the world's render settings, the model, the animation
      // player and the control record; the board-contact word and the reset are the
      // control record's own, the attribute update and the controller slot the rider
      // control's, the impact note the spray emitters', the flight the airborne body's and the
      // replay value the frame order's replay table's.
      VIEW(RiderStepOps, FRAMES,
           "world_frame=" GRAPHICS
           ";probe_origin=" FRAMES ";probe=" RIDERS ";scope_speed=" FRAMES
           ";wait_fade=" FRAMES ";look_rate=" FRAMES
           ";look_channel=" FRAMES ";look_switch=" FRAMES,
           "board_contact,reset", rider_step_ops(), rider_step_ops_unbuilt()),
      // Course tracking runs the physics stage and its stop and reads the paths' keys (none in
      // the parsed paths) itself; the control, event and path entries are landed.
      VIEW(CourseTrackingOps, FRAMES,
           "course_info=game loop, modules and race flow (subsystem 5)"
           ";module_sound=" AUDIO ";split_record=" REPLAYS ";finish_prepare=" RIDERS ";finish_commit=" RIDERS
           ";camera_finish=" SCENE ";camera_release=" SCENE ";finish_sound=" AUDIO ";finish_sound_stop=" AUDIO
           ";sound_cue=" AUDIO ";feedback_step=" FRAMES ";position_publish=" RIDERS,
           "step_context,physics_run,physics_stop,path_keys", course_tracking_ops(), course_tracking_ops_unbuilt()),
      VIEW(CheckpointSoundOps, AUDIO, "", "", checkpoint_sound_ops(),
           checkpoint_sound_ops_unbuilt()),
      VIEW(OrderedContactOps, RIDERS, "", "", ordered_contact_ops(), ordered_contact_ops_unbuilt()),
      VIEW(PostStageOps, FRAMES,
           "surface_table=" WORLD ";surface_effect_update=" SCENE ";surface_effect_reset=" RIDERS
           ";sound_step=" AUDIO ";sound_stop=" AUDIO ";wake_ready=" SCENE ";wake_update=" SCENE,
           "step_context,course_run,course_stop,alert_update", post_stage_ops(), post_stage_ops_unbuilt()),
      // The sequence waits for the event mode's turn-off flag and the render settings'
      // sequence table, the spray for the animation bank, the spray settings of the render
      // settings and the camera shake list.
      VIEW(EffectDriverOps, FRAMES, "",
           "step_context,wake_run,wake_stop,collect", effect_driver_ops(), effect_driver_ops_unbuilt()),
      VIEW(RiderWorldOps, "terrain patches, world parts, object table, data blocks and lighting (subsystems 7, 11)",
           "actor_facts=actors (subsystem 6);script_contact_deliver=" SCRIPTS ";actor_contact_deliver=" SCRIPTS, "",
           rider_world_ops(), rider_world_ops_unbuilt()),
      VIEW(RiderBodyOps, FRAMES,
           "particle_set_create=" SCENE ";particle_set_free=" SCENE ";particle_slot_release=" SCENE
           ";particle_spawn=" SCENE ";spheres_pose=" SCENE ";bounds_update=" RIDERS ";nearby_refresh=" RIDERS
           ";nearby_light=" RIDERS ";controller_reset=" RIDERS,
           "", rider_body_ops(), rider_body_ops_unbuilt()),
      // The start gate pose is the rider body's; the rest are the frame, sound, script,
      // replay and effects owners' (the stop fade is that of the player's camera view).
      VIEW(RiderControlOps, FRAMES,
           "pose_start_gate=" RIDERS ";stat1_value=" RIDERS ";speed_attribute=" RIDERS ";boost_attribute=" RIDERS
           ";level_reached=" RIDERS ";rumble_pulse=" RIDERS ";spheres_list_create=" SCENE
           ";spheres_list_free=" SCENE ";stop_fade=" SCENE ";sound_wipeout_start=" AUDIO
           ";sound_wipeout_end=" AUDIO ";charge_cue_start=" AUDIO ";charge_cue_end=" AUDIO
           ";empty_boost_cue=" AUDIO ";boost_gain_accent=" AUDIO ";sound_land=" AUDIO
           ";script_post_wipeout=" SCRIPTS ";script_post_launch=" SCRIPTS ";replay_score_event=" REPLAYS
           ";replay_hold_set=" REPLAYS ";game_data_has_section=game data service (subsystem 2)"
           ";game_mode_get=game data service (subsystem 2)"
           ";sound_press_creak=" AUDIO ";sound_board_update=" AUDIO ";sound_attack=" AUDIO
           ";sound_request_finish=" AUDIO ";sound_rider_event=" AUDIO ";sound_event=" AUDIO
           ";camera_restart=" SCENE ";camera_shot_reset=" SCENE ";camera_fade_step=" SCENE
           ";script_post_restart=" SCRIPTS ";size_scale_get=" RIDERS ";start_kind_get=" RIDERS
           ";race_stop=" RIDERS ";rider_pass_check=race session (subsystem 5)"
           ";reset_gate=race session (subsystem 5);retire_wait=race session (subsystem 5)"
           ";game_mode_second_flag=game data service (subsystem 2);result_record=game data service (subsystem 2)"
           ";career_award=game data service (subsystem 2);goal_data=game data service (subsystem 2)"
           ";career_unlock_award=game data service (subsystem 2)"
           ";career_unlock_position=game data service (subsystem 2)",
           "", rider_control_ops(), rider_control_ops_unbuilt()),
      // The rider's visual records and collision spheres over scene drawing.
      VIEW(RiderSceneOps, SCENE, "", "", rider_scene_ops(), rider_scene_ops_unbuilt()),
      // The effect modules' strip texture and spark particles, and the anger halo's view of
      // the gameplay's local players and the relation lookup over the step context.
      VIEW(RiderEffectSceneOps, SCENE, "", "", rider_effect_scene_ops(), rider_effect_scene_ops_unbuilt()),
      VIEW(RiderHaloOps, "gameplay local players and rider relations (subsystems 5 and 9)", "", "step_context",
           rider_halo_ops(), rider_halo_ops_unbuilt()),
      // The snow spray's view of the rider's strands and the attached effect set's advance.
      VIEW(RiderSprayOps, SCENE, "", "", rider_spray_ops(), rider_spray_ops_unbuilt()),
      VIEW(RiderAttachmentOps, SCENE, "", "", rider_attachment_ops(), rider_attachment_ops_unbuilt()),
      VIEW(WatchOps, "game module, gameplay, race session and world holder (subsystems 5, 7)",
           "rider_score=" RIDERS ";rider_progress=" RIDERS ";rank_speech=" AUDIO ";sound_pending=" AUDIO
           ";speech_slot_stop=" AUDIO ";gameplay_cue_stop=" AUDIO ";sound_events_release=" AUDIO
           ";actor_state=actors (subsystem 6);retire_ready=actors (subsystem 6);kind6_retire=actors (subsystem 6)"
           ";spawn=actors (subsystem 6);mode_restore=actors (subsystem 6);kind11_restart=actors (subsystem 6)"
           ";activation=actors (subsystem 6);handler_find=" SCRIPTS ";avalanche_distance=" WORLD,
           "", watch_ops(), watch_ops_unbuilt()),
      VIEW(RiderContactNeighbours, RIDERS,
           "actor_curve_closest=actors (subsystem 6);object_curve_closest=actors (subsystem 6);paths_near=world and "
           "course (subsystem 7);step_world=world and course (subsystem 7);surface_material=world and course "
           "(subsystem 7);hit_sound=" AUDIO ";camera_triggers=" SCENE ";spheres_translate=" SCENE
           ";model_bone=" GRAPHICS,
           "", rider_contact_neighbours(), rider_contact_neighbours_unbuilt()),
      VIEW(SimBridgeOps, "engine bridge channels, handed over where the gameplay module is made (subsystems 5 and 7)",
           "", "", product_sim_neighbours()->bridge, sim->bridge),
      VIEW(SimReplayOps, REPLAYS, "", "", product_sim_neighbours()->replay, sim->replay),
      // The actors' stepping entries over the registry of the course's world-actors record
      // (none until the effect set-up makes it).
      VIEW(SimWorldOps, "actors (subsystem 6), in the simulation neighbours handed over where the gameplay module is made (subsystem 5)",
           "registry=the world-actors record of the course's effect set-up (subsystem 12)", "",
           product_sim_neighbours()->world, sim->world),
      VIEW(SimSceneOps, SCENE, "", "", product_sim_neighbours()->scene, sim->scene),
      VIEW(GameplayNeighbourOps, "effects, crowds, cameras, scripts, replays, course sound, streaming, player frame and UI (subsystems 7, 9, 10, 12, 14, 15, 18)", "", "clock_ns,module_words,data_peek", gameplay_neighbours()->ops, play->ops),
      VIEW(GameplayEntryOps, "the gameplay states' entry sequences (subsystems 15, 17)", "", "", play->entries, play->entries),
      // The render time is the scene's presentation: the renderer reads no clock of its own.
      VIEW(GameplayModuleNeighbours, "course loader, view and scene, overlays, replays, renderer, map graphics and sound set-up (subsystems 7, 11, 12, 14, 17, 18)", "render_time=" SCENE,
           "clock_ns,module_current,event_mode_reset,file_pump,actor_pump,stage_run,teardown_active,teardown_run,"
           "sim_start,binding_query,player_error", &p->gameplay_module,
           gameplay_module_neighbours_unbuilt()),
      // One op for all: the world-holder, load-record and players-retire ops are the course
      // library's, the others still answer 129 through the stand-ins.
      VIEW(PresentationNeighbours, OVERLAYS, "", "", &p->gameplay_course.presentation,
           presentation_neighbours_unbuilt()),
      // Nothing in the product makes a course phase record with its own table, so every record
      // runs on the installed one: the game data, event mode, race session and owner thread are
      // the default's own.
      VIEW(CoursePhaseNeighbours, SCRIPTS,
           "course_entry_store=" WORLD ";sections_refresh_request=" WORLD
           ";career_selected=game data service (subsystem 2)"
           ";session_counters_start=race session (subsystem 5)"
           ";session_started_mark=race session (subsystem 5);first_visit_set=" AUDIO ";sound_request_start=" AUDIO
           ";sound_request_finish=" AUDIO ";music_401_active=" AUDIO ";speech_release=" AUDIO
           ";music_set_paused=" AUDIO ";replay_restart=" REPLAYS ";replay_end_request=" REPLAYS
           ";replay_control_close=" REPLAYS ";view_count=" SCENE ";view_shake_clear=" SCENE,
           "in_event,has_section,get_state,set_context,set_event_count,apply_event_setup,store_players,"
           "score_targets_refresh,event_begin,event_end,event_kind,ridden_last,player_values,rider_count,"
           "group_places_clear,group_placed,group_remove_now,opponents_fill,event_riders_fill,riders_ready,"
           "rider_load_step,session_reset,reset_commit,fill_commit,sound_system,run_on_owner",
           course_phase_neighbours(), course_phase_neighbours_default()),
      VIEW(GameplayLoadOps, "scene buckets and crowds, menu skin, presentation, sound system, riders, replays and renderer (subsystems 5, 7, 8, 11, 12, 14, 17, 18)",
           "", "", gameplay_load_ops(), gameplay_load_ops_unbuilt()),
      // The selection-slot entries read the game module's profile through their own context.
      VIEW(RaceSessionOps, "riders, course placement, replay rider and results (subsystems 7, 9, 18)", "",
           "allocate,free", &p->race_ops, race_session_ops_unbuilt()),
      // The player frame's input fetch and the replay manager's link and exchange.
      // The body clip records, sounds, views, the nearby cache's catch queries and actors.
      VIEW(RiderCrashOps, FRAMES,
           "surface_resets=" WORLD ";sound_stumble=" AUDIO ";sound_grunt=" AUDIO ";sound_board_hit=" AUDIO
           ";sound_impact_voice=" AUDIO ";sound_wipeout_land=" AUDIO ";sound_recover_cue=" AUDIO
           ";sound_loop_stop=" AUDIO ";sound_surface_record=" AUDIO ";view_shake=" SCENE
           ";race_stop=" RIDERS ";object_movable=actors (subsystem 6);actor_push=actors (subsystem 6)"
           ";spheres_translate=" SCENE ";surface_hint_update=" RIDERS ";stuck_add=" FRAMES
           ";catch_query=" RIDERS ";catch_test=" RIDERS ";mode4_setup=" RIDERS ";mode4_state_start=" RIDERS,
           "", rider_crash_ops(), rider_crash_ops_unbuilt()),
      // The motion values the rider loop sounds' hooks read.
      VIEW(RiderLoopOps, RIDERS, "", "", rider_loop_ops(), rider_loop_ops_unbuilt()),
      // The race stop's sound and replay capture stops.
      VIEW(RiderRaceStopOps, AUDIO, "capture_stop=" REPLAYS, "", rider_race_stop_ops(),
           rider_race_stop_ops_unbuilt()),
      // The physics share's submode handlers and contact passes.
      VIEW(RiderControlHandlers, RIDERS, "", "", rider_control_handlers(), rider_control_handlers_unbuilt()),
      // The air stages' orientation turn, ground probe, layer kinds, landing steps, landing
      // event and impact and pair steps; the surface rows, the sphere move, the rating and
      // the wall step are the physics library's own.
      VIEW(AirPhysicsOps, RIDERS,
           "object_contact=actors (subsystem 6)",
           "surface_values,spheres_move,rating,wall_step", air_physics_ops(), air_physics_ops_unbuilt()),
      // The rail grind's curve search, rail actors, attribute, orientation turn, contact
      // passes, wall queries and board sound.
      VIEW(GrindOps, RIDERS, "board_sound_update=" AUDIO, "", grind_ops(), grind_ops_unbuilt()),
      // The grind poses' and board presses' animation layers, plays and root pose.
      VIEW(GrindPoseOps, RIDERS,
           "layer_view=" FRAMES ";node_take_over=" FRAMES ";node_mask_set=" FRAMES ";anim_play_at=" FRAMES,
           "", grind_pose_ops(), grind_pose_ops_unbuilt()),
      // The submode handlers' building blocks, animation states, placement, trick steps,
      // course paths, sounds, screen fade (the player's camera view's) and the 90 Hz staging
      // key.
      VIEW(SubmodeBlockOps, RIDERS,
           "grind_anim_play=" FRAMES ";cruise_stage_key=" FRAMES ";screen_fade_update=" SCENE ";uber_grind_sound=" AUDIO
           ";board_sound=" AUDIO ";paths_near=" WORLD ";path_project=" WORLD ";path_respawn_point=" WORLD
           ";path_nearest_find=" WORLD,
           "", submode_block_ops(), submode_block_ops_unbuilt()),
      // The handplant's edge search, head bone, layer kind, turn and airborne body (the
      // body's own), its control's layer state and speed, tricks, pose placement, grind
      // start, clip lengths, player speed and start cue, and the crash tumble's world,
      // object, effect and fall steps.
      VIEW(HandplantOps, RIDERS, "", "body_start,body_step", handplant_ops(), handplant_ops_default()),
      VIEW(HandplantControlOps, RIDERS,
           "layer_state=" FRAMES ";exit_trick_value=" FRAMES ";anim_duration=" FRAMES ";player_speed_set=" FRAMES ";start_cue=" AUDIO,
           "", handplant_control_ops(), handplant_control_ops_unbuilt()),
      VIEW(TumbleOps, RIDERS,
           "board_hit=" SCENE
           ";board_spheres_move=" SCENE ";sphere_hit=" WORLD ";bounds_refresh=" RIDERS,
           "", tumble_ops(), tumble_ops_unbuilt()),
      // The air tricks' clip records, variant picks, trick feedback and cue.
      VIEW(RiderAirOps, FRAMES,
           "stat2_value=" RIDERS ";handplant_try=" RIDERS ";trick_cue=" AUDIO,
           "", rider_air_ops(), rider_air_ops_unbuilt()),
      // The pair contacts' sphere sets, characters, speech and rival records; the session's
      // riders are read here, the stumble and wipeout starts are the crash code's.
      VIEW(RiderPairOps, FRAMES,
           "spheres_contact=" SCENE ";spheres_translate=" SCENE ";contact_stats=" FRAMES " with the game data (subsystem 2)"
           ";module_options=game module start (subsystem 5);contact_speech=" AUDIO
           ";rival_links=game data service (subsystem 2)",
           "stumble_start,wipeout_start", rider_pair_ops(), rider_pair_ops_unbuilt()),
      // The computer riders' session step state, course lines and the controls of the other
      // submodes (the computer behaviours and tricks).
      VIEW(ComputerControllerOps, RIDERS,
           "step_state=race session (subsystem 5);event_kind=game module start (subsystem 5)"
           ";relation_get=" FRAMES ";empty_text=" OVERLAYS
           ";course_row=game module start (subsystem 5);line_choose=" RIDERS,
           "line_flags", computer_controller_ops(), computer_controller_ops_unbuilt()),
      VIEW(RiderControllerOps, FRAMES, "replay_link=" REPLAYS ";input_exchange=" REPLAYS,
           "module_links,rumble_enabled,rumble_check", rider_controller_ops(), rider_controller_ops_unbuilt()),
      VIEW(RaceFlowOps, "script host, replays, sound, overlays, cameras and riders (subsystems 9, 10, 12, 14, 17, 18)", "", "section_require,data_context_set,data_state,race_quiesce,race_quiesce_finish",
           gameplay_neighbours()->flow ? gameplay_neighbours()->flow : race_flow_ops_unbuilt(), race_flow_ops_unbuilt()),
      // The course load's own states run in game/course; these are the neighbours above it.
      VIEW(CourseOps, WORLD,
           "module_quitting=game module start (subsystem 5);"
           "event_current=event modes (subsystem 5);event_begin=event modes (subsystem 5);"
           "script_host_bind=" SCRIPTS ";course_script_open=" SCRIPTS
           ";sound_borrow_world=" AUDIO ";world_open=" AUDIO
           ";surface_set_open=" SCENE ";actor_list_open=" SCENE
           ";region_bind=" SCENE ";cameras_open=" SCENE ";prefix_buckets_open=" SCENE ";crowd2d_create=" SCENE
           ";crowd3d_create=" SCENE ";effect_groups_create=" SCENE
           ";lens_settings=" GRAPHICS ";stream_blit_create=" GRAPHICS
           ";renderer_claimed_elsewhere=" GRAPHICS ";renderer_claim=" GRAPHICS ";renderer_release=" GRAPHICS
           ";overlay_load=" UI ";loading_text_open=" WORLD
           ";replay_manager_open=" REPLAYS ";replay_control_open=" REPLAYS ";replay_tracks_open=" REPLAYS
           ";replay_setup=" REPLAYS ";replay_attach=" REPLAYS ";replay_import=" REPLAYS ";replay_header_read=" REPLAYS
           ";replay_request=" REPLAYS ";replay_take=" REPLAYS ";replay_give_back=" REPLAYS
           ";riders_init=race session (subsystem 5);riders_setup_step=race session (subsystem 5)"
           ";freeride_setup=race session (subsystem 5)"
           ";reset_may_start=" WORLD
           ";player_frame_release=" FRAMES ";sound_stop_course=" AUDIO ";replay_control_retire=" REPLAYS
           ";session_undo=race session (subsystem 5);replay_manager_close=" REPLAYS,
           "", course_ops(), course_ops_unbuilt()),
      // What the course load hands to the landed world records: their renderer and script
      // host sides.
      VIEW(CourseScriptBindOps, SCRIPTS, "", "",
           course_ops()->script_bind_ops ? course_ops()->script_bind_ops : course_script_bind_ops_unbuilt(),
           course_script_bind_ops_unbuilt()),
      VIEW(DebugFontOps, GRAPHICS, "", "",
           course_ops()->debug_font_ops ? course_ops()->debug_font_ops : debug_font_ops_unbuilt(),
           debug_font_ops_unbuilt()),
      VIEW(FogPassOps, GRAPHICS, "", "", course_ops()->fog_ops ? course_ops()->fog_ops : fog_pass_ops_unbuilt(),
           fog_pass_ops_unbuilt()),
      VIEW(CourseResetOps, "course script, world database, cameras, scene and sound (subsystems 7, 10, 12, 14)", "", "", &p->course_reset, course_reset_ops_unbuilt()),
      VIEW(CourseScriptVmOps, "script VM, game data and replays (subsystems 2, 10, 18)", "", "", course_script_vm_ops(),
           course_script_vm_ops_unbuilt()),
      VIEW(TravelOps, "course streaming, script host, listener, overlays and riders (subsystems 7, 9, 10, 14, 17)", "",
           "event_setup_apply,section10_set,event_count_set,event_kind,event_end,event_ridden_last,course_reset_run,"
           "course_reset_cancel,return_request,return_cancel", &p->travel, travel_ops_unbuilt()),
      VIEW(StateEntryOps, "replays, overlays, course script, sound and script host (subsystems 10, 14, 17, 18)", "",
           "transport_leave,state13_release,state13_teardown_needed,state13_teardown,course_reset_held,"
           "course_reset_teardown", &p->state_entry, state_entry_ops_unbuilt()),
      VIEW(ScriptMovieOps, "game module movies and the music player's script cue (subsystems 12, 13)", "", "",
           script_movie_ops(), script_movie_ops_unbuilt()),
      VIEW(OverlayNeighbourOps, OVERLAYS, "", "", overlay_neighbours(), overlay_neighbours_unbuilt()),
      VIEW(ScriptPresentationOps, "presentation state, overlay layer, HUD screen, screen fades, game sound, movies and the skip input (subsystems 8, 11, 12, 14, 15, 17)", "", "",
           script_presentation_ops(), script_presentation_ops_unbuilt()),
      VIEW(SoundNeighbourOps, AUDIO,
           "focus_records=camera views of the scene (subsystem 12);"
           "bank_loader_init=" SOUND_PLAYERS
           ";bank_loader_finish=" SOUND_PLAYERS ";bank_loader_idle=" SOUND_PLAYERS
           ";bank_loader_destroy=" SOUND_PLAYERS,
           "", &p->sound_host, sound_neighbour_ops_unbuilt()),
      VIEW(SoundMusicOps, AUDIO, "", "",
           sound_music_ops(), sound_music_ops_unbuilt()),
      VIEW(AudioDataOps, AUDIO, "", "", audio_data_ops(), audio_data_ops_unbuilt()),
      VIEW(AudioReplayOps, REPLAYS, "", "", audio_replay_ops(), audio_replay_ops_unbuilt()),
      VIEW(AudioUiOps, UI, "", "", audio_ui_ops(), audio_ui_ops_unbuilt()),
      // The sound engine entries reach the engine, the parameter stack and the slots through
      // the sound system that holds the sound host.
      VIEW(ScriptSoundNeighbours, AUDIO,
           "sound_engine_lock=" SOUND_SYSTEM ";"
           "sound_engine_unlock=" SOUND_SYSTEM ";"
           "sound_engine_bank_count=" SOUND_SYSTEM ";"
           "sound_params_depth=" SOUND_SYSTEM ";"
           "sound_params_push=" SOUND_SYSTEM ";"
           "sound_params_volume=" SOUND_SYSTEM ";"
           "sound_params_pop=" SOUND_SYSTEM ";"
           "sound_instrument_play=" SOUND_SYSTEM ";"
           "sound_slot_acquire=" SOUND_SYSTEM ";"
           "sound_slot_find=" SOUND_SYSTEM ";"
           "sound_slot_stop_by_id=" SOUND_SYSTEM ";"
           "sound_instance_stop=" SOUND_SYSTEM ";"
           "sound_instance_list_stop=" SOUND_SYSTEM ";"
           "course_script=world and course (subsystem 7);"
           "focus_first_word=replays (subsystem 18);"
           "flow_flag=game loop and race flow (subsystem 5);"
           "player_pause=command presentation of the script host (subsystem 10)",
           "", script_sound_neighbours(), script_sound_neighbours_unbuilt()),
      VIEW(ScriptSequenceNeighbours, "game loop, event mode and game data (subsystems 2, 5)",
           "rider_facts=riders (subsystem 8);"
           "character_class=rider roster (subsystem 9);"
           "course_presentation_set=world and course (subsystem 7);"
           "sound_request=game audio (subsystem 14);"
           "sound_quiesce=game audio (subsystem 14)",
           "",
           script_sequence_neighbours(), script_sequence_neighbours_unbuilt()),
      VIEW(ScriptHandlerNeighbours, "cameras, race view anchors, the music stream clock and the command slots' head (subsystems 8, 10, 12, 13)", "", "", script_handler_neighbours(), script_handler_neighbours_unbuilt()),
      VIEW(ScreenFadeNeighbourOps, "effect buckets, script object registry, light region values and game module step rate (subsystems 5, 7, 10, 11, 12)", "", "", screen_fade_neighbours(), screen_fade_neighbours_unbuilt()),
      VIEW(ActorNeighbourOps, "lit draw, effect buckets, world-step context and replay grid (subsystems 7, 11, 12, 18)", "", "", actor_neighbours(), actor_neighbours_unbuilt()),
      VIEW(ControllerNeighbourOps, "avalanche, riders, sound world, collision, path draw, script handlers and replays (subsystems 7, 8, 10, 11, 14, 18)",
           "emitter_spawn=" SCENE ";emitter_emit=" SCENE ";emitter_state=" SCENE ";emitter_state_set=" SCENE
           ";emitter_release=" SCENE ";emitter_draw=" SCENE,
           "", controller_neighbours(), controller_neighbours_unbuilt()),
      VIEW(AvalancheNeighbourOps, "effects, sound system and race session (subsystems 5, 12, 14)", "", "",
           avalanche_neighbours(), avalanche_neighbours_unbuilt()),
      VIEW(SnowfallNeighbours, "zone parameter sets, camera views, effect buckets and renderer (subsystems 11, 12)", "", "",
           snowfall_neighbours(), snowfall_neighbours_unbuilt()),
      VIEW(WorldJobNeighbours, "effect buckets, render settings, zone parameter sets and renderer (subsystems 11, 12)",
           "reload_source=world and course (subsystem 7);reload=world and course (subsystem 7);"
           "run_links=gameplay context and sound system (subsystems 7, 14)", "",
           world_job_neighbours(), world_job_neighbours_unbuilt()),
      VIEW(ScriptActorNeighbourOps, "script host and riders (subsystems 8, 10)", "", "", script_actor_neighbours(),
           script_actor_neighbours_unbuilt()),
      VIEW(MeshNeighbourOps, GRAPHICS, "", "course_data_ready", mesh_neighbours(), mesh_neighbours_unbuilt()),
      VIEW(DynMeshBufferOps, GRAPHICS, "", "", dyn_mesh_buffer_ops(), &p->unbuilt_dyn_buffers),
      VIEW(ModelRiderLoaderOps, FRAMES, "", "", model_rider_loader_ops(), &p->unbuilt_rider_loader),
      VIEW(RiderLoadOps, RIDERS, "", "", rider_load_ops(), rider_load_ops_unbuilt()),
      // The ground stages' control entries are rider control's own; the layer kind is the
      // rider's animation player's.
      VIEW(GroundOps, RIDERS,
           "anim_state=" FRAMES ";board_sound_stop=" AUDIO ";sound_pending=" AUDIO ";sound_play=" AUDIO ";sound_clock=" AUDIO
           ";sound_queue_push=" AUDIO,
           "takeoff_start,set_mode,crash_start,fall_entry,sound_system", ground_ops(), ground_ops_default()),
      // The loader close, contact, nearby cache and surface hint steps are the model
      // library's own.
      VIEW(RiderGraphicsReleaseOps, FRAMES,
           "model_handle_release=" GRAPHICS ";spheres_free=" SCENE ";tracker_detach=" RIDERS
           ";trick_feedback_close=" RIDERS ";attachment_effects_release=" RIDERS ";attachment_owner_release=" RIDERS
           ";skin_texture_release=" GRAPHICS,
           "model_loader_close,contact_clear,nearby_release,surface_hints_free", rider_graphics_release_ops(),
           &p->unbuilt_rider_release),
      VIEW(RiderGraphicsSetupOps, FRAMES, "", "", rider_graphics_setup_ops(), rider_graphics_setup_ops_unbuilt()),
      VIEW(RiderLightSampleOps, GRAPHICS, "", "", rider_light_sample_ops(), rider_light_sample_ops_unbuilt()),
      VIEW(CourseSettingOps, WORLD, "", "", &p->course_setting, course_setting_ops_unbuilt()),
      VIEW(RiderScopeOps, FRAMES,
           "call_args_copy=" SCRIPTS ";voice_slot_handle=" AUDIO ";voice_slot_retain=" AUDIO
           ";voice_slot_release=" AUDIO ";audio_owner=" AUDIO ";sound_busy=" AUDIO ";sound_request_busy=" AUDIO
           ";sound_request_finish=" AUDIO ";voice_exists=" AUDIO ";voice_stop=" AUDIO ";voice_play=" AUDIO
           ";bank_count=" AUDIO ";speech_ready=" AUDIO ";speech_volume=" AUDIO ";view_focus=" SCENE
           ";listener_pick=" AUDIO ";speech_cue_admit=" AUDIO ";voice_masks=" AUDIO
           ";speech_rules=game loop and race flow (subsystem 5);speech_event_mode=" AUDIO
           ";speech_event_request=" AUDIO ";prebind=" RIDERS ";update_transform=" RIDERS
           ";pose_apply=" RIDERS ";graphics_scene=" FRAMES ";pose_record_reset=" RIDERS ";charge_cue_end=" AUDIO
           ";publish_frame=" SCENE ";equipment_scene=" FRAMES ";equipment_tables_game=" FRAMES
           ";world_object=" WORLD ";sound_lock_idle=" AUDIO ";sound_lock_release=" AUDIO ";scope_borrow=" AUDIO
           ";rider_scale=" RIDERS,
           "ground_probe,bone_transform,profile_get", rider_scope_ops(), rider_scope_ops_unbuilt()),
      VIEW(AttachmentRecordOps, REPLAYS, "", "", attachment_record_ops(), attachment_record_ops_unbuilt()),
      VIEW(ActorRecordStreamOps, REPLAYS, "", "", actor_record_stream_ops(),
           actor_record_stream_ops_unbuilt()),
      VIEW(ChainRailOps, RIDERS, "", "", &p->rail, &p->unbuilt_rail),
      VIEW(PropScriptOps, SCRIPTS, "", "", &p->prop_script, &p->unbuilt_prop_script),
      VIEW(ScriptLeafOps, SCRIPTS, "", "", script_leaf_ops(), &p->unbuilt_leaf),
      VIEW(AnimSetOps, FRAMES, "", "", anim_set_ops_installed(), anim_set_ops_unbuilt()),
      VIEW(BootNeighbours, "script host, animation and sound bank slots, sound system and world, draw context and texts (subsystems 9, 10, 11, 13, 14, 15)", "", "", boot_neighbours(), &p->unbuilt_boot),
      VIEW(StartupGraphicsOps, GRAPHICS, "", "", startup_graphics(), startup_graphics_unbuilt()),
      VIEW(RendererLaterOps, GRAPHICS, "disc_screen_open=" UI ";disc_screen_close=" UI, "", renderer_later_ops(),
           &p->unbuilt_later),
      VIEW(TerrainLinkOps, WORLD, "", "", collision_terrain_link_ops(), terrain_link_ops_unbuilt()),
      VIEW(CollisionObjectOps, WORLD, "", "", collision_object_ops(), collision_object_ops_unbuilt()),
      VIEW(CollisionActorOps, "actors (subsystem 6)", "", "", collision_actor_ops(), collision_actor_ops_unbuilt()),
      VIEW(CourseWorldGraphicsOps, GRAPHICS, "", "", course_world_graphics(), course_world_graphics_ops_unbuilt()),
      VIEW(CourseStreamerOps, AUDIO, "init=" SCENE, "", course_streamer(), course_streamer_ops_unbuilt()),
      VIEW(WorldMapsOps, SCRIPTS, "", "", world_maps_ops(), world_maps_ops_unbuilt()),
      VIEW(CourseSectionsOps, "game session course switch and the gameplay release of course groups (subsystems 5, 12)",
           "", "", course_sections_ops(), course_sections_ops_unbuilt()),
      VIEW(GameplayServiceOps, "game module event words, race session transport and event mode (subsystem 5)",
           "surfaces_destroy=" SCENE ";lens_view_mode_set=" WORLD, "data_has_section,data_set_context,data_select_event_type,data_select_event_slot,"
           "data_apply_event_setup,request_transition", gameplay_service_ops(), gameplay_service_ops_landed()),
      VIEW(CourseSkyDrawOps, SCENE,
           "sky_switches=game loop engine state (subsystem 5);state_push=" GRAPHICS ";state_pop=" GRAPHICS
           ";object_draw=" GRAPHICS,
           "", course_sky_draw_ops(), course_sky_draw_ops_unbuilt()),
      VIEW(CoursePathRiderOps, RIDERS, "", "", course_path_rider_ops(), course_path_rider_ops_unbuilt()),
      VIEW(ScriptModuleOps, SCRIPTS, "", "", script_module_ops(), script_module_ops_unbuilt()),
      VIEW(WorldAudioTriggerOps, AUDIO, "", "", world_audio_trigger_ops(),
           world_audio_trigger_ops_unbuilt()),
      VIEW(WorldSoundBankOps, AUDIO, "", "", world_sound_bank_ops(),
           world_sound_bank_ops_unbuilt()),
      VIEW(CourseWorldReaderOps, "file service (subsystem 2)", "", "", course_world_reader(), course_world_reader_ops_unbuilt()),
      VIEW(CourseWorldServiceOps, WORLD,
           "sound_system_settings=" AUDIO ";sound_system_borrow_world=" AUDIO ";sound_system_return_world=" AUDIO, "",
           course_world_service(), course_world_service_ops_unbuilt()),
      VIEW(CourseWorldReleaseOps, "terrain patches, models, sky textures, world objects, actors, cameras, scope data, "
           "avalanche and render effects (subsystems 6, 7, 9, 11, 12)", "", "", course_world_release(),
           course_world_release_ops_unbuilt()),
      VIEW(WorldPropertyOps, "terrain patches, models, sky textures, world objects, actors, data blocks, light grid, "
           "script modules, cameras, scope data, avalanche and render effects (subsystems 6, 7, 9, 10, 11, 12)",
           "", "", world_property_ops(), world_property_ops_unbuilt()),
      VIEW(WorldAvalancheOps, "avalanche (subsystem 7)", "", "", world_avalanche_ops(), world_avalanche_ops_unbuilt()),
      VIEW(TerrainWorldOps, WORLD, "", "", &p->terrain_world, terrain_world_ops_unbuilt()),
      VIEW(TerrainJobDrawOps, GRAPHICS, "", "", terrain_job_draw_ops(), terrain_job_draw_ops_unbuilt()),
      // The game-data entries are the game data's own.
      VIEW(TrickNeighbourOps, AUDIO, "hud_up=" OVERLAYS, "has_section,profile_get,marker_record,rider_best",
           trick_neighbours(), trick_neighbours_unbuilt()),
      VIEW(EmitterSceneOps, SCENE, "", "", particle_emitter_ops(), particle_emitter_ops_unbuilt()),
      VIEW(CareerLink, "event results, riders, tricks and frontend helpers (subsystems 9, 16, 17)", "", "", career_link(), &p->unbuilt_career),
      VIEW(GameModuleLink, "event set-up, option defaults and text lookup (subsystems 15, 16)",
           "message_contact_run=" OVERLAYS, "", game_module_link(),
           &p->unbuilt_data_link),
      VIEW(ScriptVmNeighbourOps, WORLD, "sound_script_call_end=" AUDIO, "", script_vm_neighbours(),
           script_vm_neighbours_unbuilt()),
      VIEW(ScriptInstanceNeighbourOps, WORLD,
           "hud_message_show=" OVERLAYS ";sound_instance_stop=" AUDIO ";sound_object_stop=" AUDIO
           ";replay_control_active=" REPLAYS ";replay_control_poll=" REPLAYS
           ";tracked_positions=world objects and riders of the gameplay (subsystems 7, 8)"
           ";scene_record_active=gameplay module processes (subsystem 5, over the course of subsystem 7)",
           "", script_instance_neighbours(), script_instance_neighbours_unbuilt()),
      VIEW(ScriptChallengeGameOps, "game module, profile, riders, game audio and replays (subsystems 5, 8, 14, 18)", "",
           "", script_challenge_game(), script_challenge_game_unbuilt()),
      VIEW(ScriptNativeNeighbourOps, "gameplay objects, actors, riders, race session and script host (subsystems 5, 6, 7, 8, 10)", "", "",
           script_native_neighbours(), script_native_neighbours_unbuilt()),
      VIEW(ScriptWorldNativeOps, "actors, world and course, riders, scene, game audio and replays (subsystems 6, 7, 8, 9, 12, 14, 18)",
           "", "", script_world_natives(), script_world_natives_unbuilt()),
      VIEW(ScriptContactOps, "game module, gameplay, race session and actors (subsystems 5, 6, 8)", "", "",
           script_contact_ops(), script_contact_ops_unbuilt()),
      VIEW(ScriptSnapshotOps, REPLAYS, "", "", script_snapshot_ops(), script_snapshot_ops_unbuilt()),
      // The replay manager's snapshot writer, and the parts its snapshots hold; the
      // computer riders' part waits for their capture.
      VIEW(ReplayStateSnapshotOps, REPLAYS, "", "", installed(replay_state_snapshot_ops_install),
           replay_state_snapshot_ops_unbuilt()),
      VIEW(StateSnapshotSources, REPLAYS, "", "", installed(state_snapshot_sources_install),
           state_snapshot_sources_unbuilt()),
      // The rebuild's phases over the actor registry, the roster and the computer riders.
      VIEW(ReplayRebuildPhases, REPLAYS, "", "", installed(replay_rebuild_phases_install),
           replay_rebuild_phases_unbuilt()),
      // The state restore jobs' reach into the computer riders and the actor registry.
      VIEW(StateRestoreOps, REPLAYS, "", "", installed(state_restore_ops_install), state_restore_ops_unbuilt()),
      // What replay files reach of the gameplay: the game data's header record, the course
      // script's modules and the world's mask cache.
      VIEW(ReplayFileOps, REPLAYS, "", "", replay_file_ops(), replay_file_ops_unbuilt()),
      VIEW(ReplayNeighbours, UI, "", "", replay_neighbours(), replay_neighbours_unbuilt()),
      VIEW(ReplayPlaybackOps, "cameras, game audio and pads (subsystems 8, 12, 14)", "", "", replay_playback_ops(),
           replay_playback_ops_unbuilt()),
      VIEW(SaveNeighbours, "options backup, language and display, replays, snapshot streams, script VM and memory-card screens (subsystems 10, 15, 16, 18)", "", "", save_neighbours(), &p->unbuilt_saves),
      // What the boot service hands the read queue beside the animation bank slots.
      VIEW(AnimLeafOps, FRAMES, "", "", boot_neighbours()->anim_leaf_ops(boot_neighbours()->context),
           anim_leaf_ops_unbuilt()),
      // The rider frame step's drive carries the product's table (the scope's scripted drive
      // hands the player none).
      VIEW(AnimSoundOps, AUDIO, "", "", product_anim_sound_ops(), anim_sound_ops_unbuilt()),
      VIEW(EnvironmentPushOps, WORLD, "", "", installed(environment_push_ops_install),
           environment_push_ops_unbuilt()),
      // The game renderer's set-up installs the graphics' font entries.
      VIEW(FontRendererOps, GRAPHICS, "", "", gfx_font_renderer_ops(), font_renderer_unbuilt()),
      // The replay state and its stage conditions are the gameplay's words.
      VIEW(ReplayRiderOps, REPLAYS, "replay_state=" LOOP, "", installed(replay_rider_ops_install),
           replay_rider_ops_unbuilt()),
      VIEW(RiderModeBodies, RIDERS, "", "", rider_mode_bodies(), rider_mode_bodies_unbuilt()),
      VIEW(RiderResetOps, AUDIO, "replay_hold_clear=" REPLAYS, "", installed(rider_reset_ops_install),
           rider_reset_ops_unbuilt()),
      // The roster's block allocation, scope, graphics, visual, controller, input port,
      // control shutdown and owner-thread steps are its own.
      VIEW(RiderRosterOps, LOOP,
           "sound_link_check=" AUDIO ";gameplay_borrow=" WORLD ";gameplay_return=" WORLD ";world_borrow=" WORLD
           ";world_return=" WORLD ";replay_borrow=" REPLAYS ";replay_return=" REPLAYS
           ";sound_requests_borrow=" AUDIO ";sound_requests_return=" AUDIO ";voice_open=" AUDIO
           ";voice_close=" AUDIO ";voice_release=" AUDIO ";pose_init=" RIDERS ";sound_request_finish=" AUDIO
           ";sound_release_rider=" AUDIO ";replay_track_destroy=" REPLAYS
           ";computer_inputs=game data service and game module (subsystems 2 and 5)"
           ";course_class=game data service and race session (subsystems 2 and 5);load_inputs=" GRAPHICS
           ";sound_request_state=" AUDIO ";speech_abort_voice=" AUDIO ";sound_slots_present=" AUDIO
           ";sound_slot_holds=" AUDIO ";sound_slot_stop=" AUDIO ";replay_track_read_input=" REPLAYS
           ";replay_input_take=" REPLAYS ";script_call_pending=" SCRIPTS ";tracker_attach=" RIDERS,
           "allocate,release,scope_setup,graphics_setup,scope_bind,visual_open,controller_install,"
           "input_stream_return,port_release,shutdown_step,visual_close,scope_destroy,graphics_release,"
           "computer_controller_install,run_on_owner",
           rider_roster_ops(), rider_roster_ops_unbuilt()),
      VIEW(ScriptHostNeighbours, FRAMES, "", "", script_host_neighbours(), script_host_neighbours_unbuilt()),
      // The natives themselves reach their neighbours through the native and world tables.
      VIEW(ScriptNativeTable, SCRIPTS, "", "", installed(script_natives_install), script_natives_unbuilt()),
      // The sound engine's neighbours: the host table is the sound host's, above; the output
      // and the module's retirement hooks are these.
      VIEW(SoundOutputOps, SOUND, "", "", sound_neighbours()->output, sound_neighbours_unbuilt()->output),
      VIEW(SoundModuleOps, LOOP, "", "", sound_neighbours_module(),
           sound_neighbours_unbuilt()->module),
      // The drain the terrain's patch set puts in the render settings when it opens.
      VIEW(TerrainPrepareOps, GRAPHICS, "", "", terrain_prepare_ops(), terrain_prepare_ops_unbuilt()),
      VIEW(TextureSlotOps, GRAPHICS, "", "", texture_slot_ops(), texture_slot_ops_unbuilt()),
      VIEW(TrailSpriteOps, GRAPHICS, "", "", trail_sprite_ops(), trail_sprite_ops_unbuilt()),
      // The texture slots' refresh of a movie's frame at its bind.
      VIEW(TextureMovieOps, UI, "", "", texture_movie_ops(), product_movie_textures_unbuilt()),
      // The element builder's list nodes: the front-end screens' list widget.
      VIEW(UiWidgetNeighbourOps, SCREENS, "", "", ui_widget_neighbours(), ui_widget_neighbours_unbuilt()),
      // The UI sounds the front end's sound callback plays: the game audio's UI sound events.
      VIEW(UiGameSoundOps, AUDIO, "", "", ui_game_sound_ops(), ui_game_sound_ops_unbuilt()),
      // The dialogs' overlay layer references: the in-game overlays' render layer.
      VIEW(UiOverlayOps, OVERLAYS, "", "", ui_overlay_ops(), ui_overlay_ops_unbuilt()),
  };
#undef VIEW
  *out = views;
  return (uint32_t)(sizeof views / sizeof views[0]);
}
