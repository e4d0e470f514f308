// The records a loading page module reaches, for its tests and benchmarks: a file service
// over the two loading layouts and the two picture archives, the portrait words beside the
// program, a loaded game data service, the game module with its event mode, the shell with
// pads and a sound holder, doubles of the loading sound and of the gameplay creator, and
// the renderer parts its start, draw and drain need (FrameParts).
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/recursive_lock.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/name_hash.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "host/userdata/user_settings.h"
#include "tests/support/big_builder.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/files.h"
#include "tests/support/lui_builder.h"
#include "tests/support/media_identity.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/ui_draw_rig.h"
#include "tests/support/user_env.h"
#include "ui/core/shell_context.h"
#include "ui/shell/loading_page_module.h"
#include "ui/shell/loading_pages.h"

// The image data is 64 bytes, all equal to shade, so a test can tell from the pixels which picture
// was loaded.
inline std::vector<uint8_t> picture_bytes(uint8_t shade) {
  ShpxTestImage image;
  image.data.assign(4 * 4 * 4, shade);
  ShpxTestFile file;
  ShpxTestEntry entry;
  entry.block = shpx_image_block(image);
  file.entries.push_back(entry);
  return shpx_file(file);
}

// Pages are stored under the hash of their name, and all get the same two nodes: a label under
// LOADING_PERCENT_ELEMENT, whose text can show progress, and an image.
inline lui::Bytes layout_file(std::initializer_list<const char*> pages) {
  std::vector<lui::Layout> layouts;
  for (const char* name : pages) {
    std::vector<lui::Bytes> nodes = {lui::node(23, LOADING_PERCENT_ELEMENT, 0x200, uirig::label_data()),
                                     lui::node(17, name_hash("Bitmap0000"), 0x200, uirig::image_data(1))};
    layouts.push_back({name_hash(name), lui::block(lui::node_list(nodes), lui::sequence_table({})), false});
  }
  return lui::file(layouts, lui::animation_table({}), {{50, 0, 0, 0, 1, 1}});
}

inline std::vector<XisoInputFile> page_files(bool with_course_archive = true) {
  std::vector<XisoInputFile> files;
  // The eight pages are split over two layout files, and each layout has a picture file of its own
  // shade beside it, 1 for fl and 2 for gl.
  files.push_back({"data/ui/fl.lui", layout_file({"117loadinlodge", "101QPMPHints", "100QPStat", "103MPStat"})});
  files.push_back({"data/ui/fl_1.xsh", picture_bytes(1)});
  files.push_back({"data/ui/gl.lui", layout_file({"110ctrl_load", "118loadoutlodge", "99QPEvent", "102MPMatch"})});
  files.push_back({"data/ui/gl_1.xsh", picture_bytes(2)});
  XisoInputFile portraits;
  portraits.path = "data/ui/charpic.big";
  // The archive is sparse on purpose of lookup tests: rider 3 has a flat picture, riders 1 and 4
  // have small ones, and a request for another rider finds no member.
  portraits.data = big_build({big_member("rider3_flat.xsh", picture_bytes(0x30)),
                              big_member("rider1_small_flat.xsh", picture_bytes(0x11)),
                              big_member("rider4_small_flat.xsh", picture_bytes(0x14))});
  files.push_back(portraits);
  if (with_course_archive) {
    XisoInputFile courses;
    courses.path = "data/ui/courspic.big";
    // BRA2.xsh exists but holds plain text, so finding the member succeeds while reading it as a
    // picture cannot. Leaving the whole archive out is the separate case chosen by
    // with_course_archive.
    courses.data = big_build({big_member("ARA1.xsh", picture_bytes(0xA1)), big_member("CRA3.xsh", picture_bytes(0xC3)),
                              big_member("BRA2.xsh", std::string("not a picture"))});
    files.push_back(courses);
  }
  return files;
}

// Stands in for the loading sound and counts its calls. ops carries the address of this object, so
// a copy would still report to the original; keep the double in place while its ops are installed.
struct SoundDouble {
  int starts = 0;
  int stops = 0;
  int stops_until_done = 1;
  LoadingSoundOps ops = {this, start, stop};
  static int start(void* c, SoundSystem*, int32_t* handle, uint32_t* second, uint32_t* taken) {
    static_cast<SoundDouble*>(c)->starts++;
    *handle = 7;
    *second = 0;
    *taken = 1;
    return 0;
  }
  // Reports the sound as still running, with 16 and *stopped 0, until call number
  // stops_until_done. With 3, the first two calls return 16 and the third returns 0 with *stopped
  // 1.
  static int stop(void* c, SoundSystem*, int32_t, uint32_t* stopped) {
    SoundDouble* d = static_cast<SoundDouble*>(c);
    *stopped = ++d->stops >= d->stops_until_done ? 1u : 0u;
    return *stopped ? 0 : 16;
  }
};

// Replaces the creator of the gameplay module: it counts the calls and returns answer, which a
// test sets beforehand to choose the outcome. As with the sound double, ops points at this object.
struct GameplayDouble {
  int calls = 0;
  int answer = 0;
  LoadingPageOps ops = {this, create};
  static int create(void* c, const LaunchContext*) {
    GameplayDouble* d = static_cast<GameplayDouble*>(c);
    d->calls++;
    return d->answer;
  }
};

// The records a page module reaches: the launch with its loop and render module, the shell
// with pads and a sound holder, a loaded game data service with its profile and session, the
// game module with its event mode, a file service over the loading layouts and the two
// picture archives, and the portrait words beside the program.
struct PageRig {
  UserEnv env;
  UserSettings settings = {};
  FileServiceRig files;
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module = nullptr;
  EventMode* events = nullptr;
  EventRecord record = {};
  GameBridgeRecord bridge = {};
  GameLaunch launch = {};
  LoadingProgress progress = {};
  ModuleServices services = {};
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  ProfileState profile = {};
  SessionState session = {};
  int ui_block = 0;
  ShellSceneRecord scene = {};
  ShellContext shell = {};
  // The address 0x40 is a marker and no object stands behind it. The sound doubles ignore that
  // argument, so code that follows the pointer cannot run on this rig.
  ShellSoundHolder holder = {reinterpret_cast<SoundSystem*>(0x40), nullptr, nullptr, nullptr, nullptr, -1};
  UiPadRecord pads[4] = {};
  uint32_t pad_count = 1;
  SourceWorker worker_record = {};
  int32_t priority = 10;
  DrawRig draw;
  LaunchContext lc = {};
  SoundDouble sound;
  GameplayDouble gameplay;
  const LoadingSoundOps* old_sound = nullptr;
  const LoadingPageOps* old_ops = nullptr;
  bool ok = true;       // every set-up step succeeded
  int last_error = 0;   // of the last creation or load entry

  // extra: files the disc holds beside the pages' own.
  explicit PageRig(bool words = true, bool course_archive = true, std::vector<XisoInputFile> extra = {})
      : files(with_files(page_files(course_archive), std::move(extra))) {
    user_env_open(&env);
    // The steps below put their own result before && ok, so they still run after an earlier
    // failure and one failure keeps ok false.
    ok = user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity) == 0;
    folder_make(env.program + "/assets");
    folder_make(env.program + "/assets/ui");
    // Writes ten lines, rider0 to rider9. Without words the folders exist but the file does not,
    // which is the missing-words case.
    if (words) {
      std::string text;
      for (int i = 0; i < 10; ++i) text += "rider" + std::to_string(i) + "\n";
      file_put(env.program + "/assets/ui/portraits.txt", text);
    }
    int error = 0;
    ok = native_actor_create(&actor, &error) && ok;
    host_context_init(&host, actor);
    platform_mutex_init(&worker_record.mutex);
    // Zeroed memory stands in for a constructed module, so its mutex has to be initialised before
    // use; the destructor pairs these two calls with free.
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    events = static_cast<EventMode*>(calloc(1, sizeof(EventMode)));
    platform_mutex_init(&module->mutex);
    module->host = &host;
    module->event_mode = events;
    events->current = &record;
    bridge.loop.host = &host;
    bridge.loop.source = &worker_record;
    launch.ready = 1;
    launch.bridge = &bridge;
    launch.module = module;
    launch.record = &progress;
    // The thread that builds the rig becomes the owner of the game data, so tests that need the
    // owner's thread have to run on the same one.
    data.owner = platform_thread_identity();
    // The service is filled in by hand and marked loaded, without any database being read.
    data.loaded = 1;
    data_context.options = &options;
    data.active_context = &data_context;
    data.profile = &profile;
    data.session = &session;
    // Players start in identity order, and the port -1 leaves them without a pad.
    for (int i = 0; i < 6; ++i) {
      profile.player_order[i] = i;
      session.players[i].port = -1;
    }
    services.module = module;
    services.game_data = &data;
    services.draw_context = draw.d;
    services.renderer = draw.renderer();
    services.file_service = files.service;
    services.read_priority = &priority;
    scene.ui_data = &ui_block;
    shell.services = &services;
    shell.loop = &bridge.loop;
    // Services and loop are set before the context is initialised. The sound holder and the pads
    // follow it, so nothing the call does to the shell can undo them.
    ok = shell_context_init(&shell, &scene) == 0 && ok;
    shell.sound = &holder;
    shell.pads = pads;
    shell.pad_count = &pad_count;
    draw.module.ready = 1;
    draw.module.matrices = draw.stack;
    // The launch context points at members of this rig, which therefore must not move. Its boot
    // service, 0x90, is another marker address without an object.
    lc = LaunchContext{&launch, &shell, reinterpret_cast<BootService*>(0x90), &draw.module};
    // The doubles are installed globally, so the previous tables are kept for the destructor to
    // put back; two rigs alive together must be destroyed in reverse order.
    old_sound = loading_sound_ops_install(&sound.ops);
    old_ops = loading_page_ops_install(&gameplay.ops);
  }
  static std::vector<XisoInputFile> with_files(std::vector<XisoInputFile> files, std::vector<XisoInputFile> extra) {
    // Extra files go behind the pages' own and are moved, since both lists were passed by value.
    for (XisoInputFile& f : extra) files.push_back(std::move(f));
    return files;
  }
  ~PageRig() {
    // The previous tables return first, because the installed ones point into members that are
    // about to go. The mutexes are destroyed before the memory that holds them is released.
    loading_page_ops_install(old_ops);
    loading_sound_ops_install(old_sound);
    platform_mutex_destroy(&module->mutex);
    free(events);
    free(module);
    platform_mutex_destroy(&worker_record.mutex);
    int error = 0;
    native_actor_destroy(&actor, &error);
    user_settings_close(&settings);
    user_env_close(&env);
  }
  LoadingPageModule* make(uint32_t direction) {
    EngineProcess* p = nullptr;
    // last_error stays -1 unless the creator writes a code. Any direction other than LOADING_RACE
    // creates the menu page.
    int err = -1;
    const bool made = direction == LOADING_RACE ? loading_page_create_race(&p, &lc, &err)
                                              : loading_page_create_menu(&p, &lc, &err);
    last_error = err;
    return made ? reinterpret_cast<LoadingPageModule*>(p) : nullptr;
  }
  // The load entry on the owner's thread: the owner-thread choices run at once.
  LoadingPageModule* loaded(uint32_t direction) {
    LoadingPageModule* m = make(direction);
    if (!m) return nullptr;
    // Runs the load job directly on the calling thread, so it is over when this returns. A failed
    // load still returns the module; the failure shows in last_error, while null means that
    // creation failed.
    m->header.job.run(&m->header.job);
    last_error = m->header.job.error;
    return m;
  }
  // A negative selector means no texture, and is turned away before the slot lookup.
  bool live(int32_t selector) { return selector >= 0 && texture_slot_at(&draw.d->textures, selector) != nullptr; }
  uint32_t live_textures() {
    uint32_t n = 0;
    for (TextureSlot* s : draw.d->textures.slots) n += s != nullptr;
    return n;
  }
};

// Terrain preparation that does nothing and reports success, so frames can run without terrain
// data.
inline int page_terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
inline const TerrainPrepareOps kPageTerrain = {page_terrain_ok};

// The renderer as its frame controller expects it, for the modules that start, draw and
// drain it.
struct FrameParts {
  // Held by reference and used again in the destructor, so the rig has to outlive these parts.
  DrawRig& draw;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  int patches = 0;
  RenderSettingsLink link = {};
  bool ok = true;
  explicit FrameParts(DrawRig& rig) : draw(rig) {
    ok = draw.started;
    draw.bind_main_output(640, 480);
    ok = draw_list_create(&list, &first) == 1 && ok;
    // The renderer borrows the list owned here; the destructor takes the pointer back before
    // destroying the list.
    draw.renderer()->draw_list = &list;
    draw.renderer()->matrices = &draw.module.matrices;
    ok = frame_vertex_buffers_create(draw.d) == 1 && frame_vertex_buffer_select(draw.d) == 1 && ok;
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(draw.d, k);
    ok = game_renderer_mutex_create(draw.renderer()) == 1 && ok;
    draw.settings.terrain_patches = &patches;
    draw.settings.terrain_ops = &kPageTerrain;
    draw.d->clear_mode = 1;
    for (uint32_t i = 0; i < 4; i++) ok = draw_list_rotate(draw.d, &list, 0) == 1 && ok;
    // Opened last, when the settings and the renderer it joins are filled in, and closed first in
    // the destructor.
    ok = render_settings_link_open(&link, &draw.settings, draw.renderer()) == 0 && ok;
  }
  ~FrameParts() {
    render_settings_link_close(&link);
    // Queued batches are dropped while the list, pools and vertex buffers still exist.
    graphics_batcher_clear_queue(draw.batcher);
    draw.renderer()->draw_list = nullptr;
    // Clears the mark a test may have left by stopping in the middle of a frame, so the list is
    // destroyed as an idle one.
    list.executing = 0;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(draw.d, k);
    frame_vertex_buffers_destroy(draw.d);
    draw.d->main_colour_view = nullptr;
    recursive_lock_destroy(&draw.renderer()->mutex);
    // The flag is cleared together with the mutex, so the renderer does not claim one that is
    // gone.
    draw.renderer()->mutex_created = 0;
  }
};

