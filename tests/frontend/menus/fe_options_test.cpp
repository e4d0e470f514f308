/*
 * Runs the option screens, their popups and the options menu on a UI manager, with small layouts
 * built in memory and item events sent straight to the handlers. The mixer, renderer, rumble and
 * sound calls beneath them go to functions that record their arguments, most of them through
 * file-level pointers that belong to the Rig built last. Settings live in options.words: 0 and 1
 * are the values being edited, 2 and 3 their committed backup, and many checks compare the two
 * pairs. Opening, closing and answering take several passes, so the tests run frames between an
 * event and its result.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "audio/game/audio_services.h"
#include "audio/game/sound_config.h"
#include "audio/game/sound_system.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/code_entry.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/menus/fe_options.h"
#include "frontend/saves/memcard_screens.h"
#include "frontend/saves/memcard_ui.h"
#include "host/common/name_hash.h"
#include "host/float/x87_expr.h"
#include "game/loop/game_module.h"
#include "host/console/console_clock.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/input/pad_state.h"
#include "tests/support/bridge_rig.h"
#include "tests/support/fe_screen_rig.h"
#include "tests/support/save_fixture.h"
#include "tests/support/saves_fixture.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_parts.h"
#include "ui/dialogs/osk.h"
#include "ui/shell/game_options.h"
#include "ui/shell/screen_switchboard.h"

namespace {

using lui::Bytes;
using uiwidget::choice;
using uiwidget::label;
using uiwidget::menu;
using uiwidget::two_part;

uint32_t h(const char* s) { return name_hash(s); }

// Builds one page from its nodes and a sequence table. The two sequences common to all pages here
// come first and the caller's extras follow, as with "hl right" on the position page.
Bytes layout_page(const std::vector<Bytes>& nodes, const std::vector<Bytes>& extra = {}) {
  // The opening action enters the screen at once; the layouts' own hide actions are played
  // by the rig (below) as the close command they end with.
  std::vector<Bytes> sequences = {lui::sequence(1, 0, {lui::command(66)}), lui::sequence(h("TransitionOut"), 20, {})};
  for (const Bytes& b : extra) sequences.push_back(b);
  return lui::block(lui::node_list(nodes), lui::sequence_table(sequences));
}

// Appends a label for each row to out but only returns the menu node, so the caller has to add
// that itself. The menu refers to its rows by name hash, in the order given.
Bytes rows_menu(const std::vector<const char*>& names, std::vector<Bytes>* out) {
  std::vector<uint32_t> ids;
  for (const char* n : names) {
    out->push_back(label(h(n)));
    ids.push_back(h(n));
  }
  return menu(h("Menu"), 0x240, ids);
}

// Appends the track and thumb labels to out and returns the two-part node that names them by hash.
// For "2sl" the labels are "2slt" and "2slh".
Bytes slider(const char* name, std::vector<Bytes>* out) {
  std::string track = std::string(name) + "t", thumb = std::string(name) + "h";
  out->push_back(label(h(track.c_str())));
  out->push_back(label(h(thumb.c_str())));
  return two_part(22, h(name), 0x200, h(track.c_str()), h(thumb.c_str()));
}

// What the screens reach below them: the mixer's three levels and two links and the
// renderer's offset, recorded.
struct Calls {
  std::vector<std::pair<int, uint32_t>> mix;
  std::vector<std::pair<int32_t, int32_t>> offsets;
  struct Rumble {
    uint32_t pad;
    float low, high;
  };
  std::vector<Rumble> rumble;
  std::vector<uint32_t> formats;
};
// The recorders ignore their context argument and write through this pointer. The Rig constructor
// sets it and the destructor clears it, so they may only be called while a Rig is alive.
Calls* g_calls = nullptr;

// The kind is what the tests compare: 0 to 2 are the volumes a, b and c, 3 and 4 the two links. It
// reports success, as 1 with error 0, so a refusal seen by a test comes from the screen's own
// checks.
int mix(int kind, uint32_t v, int32_t* e) {
  g_calls->mix.push_back({kind, v});
  *e = 0;
  return 1;
}
int vol_a(void*, SoundSystem*, uint32_t v, int32_t* e) { return mix(0, v, e); }
int vol_b(void*, SoundSystem*, uint32_t v, int32_t* e) { return mix(1, v, e); }
int vol_c(void*, SoundSystem*, uint32_t v, int32_t* e) { return mix(2, v, e); }
int link2(void*, SoundSystem*, uint32_t v, int32_t* e) { return mix(3, v, e); }
int link9(void*, SoundSystem*, uint32_t v, int32_t* e) { return mix(4, v, e); }
// The renderer functions answer 0 where the mixer ones answer 1, and the screens' steps succeed
// with both.
int offset(void*, GameRenderer*, int32_t x, int32_t y) {
  g_calls->offsets.push_back({x, y});
  return 0;
}
// The hook has to stay the first member, because raw_play turns the hook pointer it receives back
// into a RawSounds pointer.
struct RawSounds {
  UiSoundHook hook;
  std::vector<uint32_t> played;
};
int raw_play(UiSoundHook* hook, uint32_t sound, uint32_t*) {
  reinterpret_cast<RawSounds*>(hook)->played.push_back(sound);
  return 1;
}

// Calls the function at once on the calling thread, so work meant for the renderer's owner is
// finished when this returns and the tests need not wait for it.
int run_here(void*, DrawContext*, RendererOwnerFn fn, void* data, int32_t* e) {
  fn(data);
  *e = 0;
  return 1;
}
int screen_format(void*, GameRenderer*, uint32_t format) {
  g_calls->formats.push_back(format);
  return 0;
}

// The switchboard's factories as the rig records them: every kind made as a plain screen.
struct Made {
  uint32_t kind;
  std::vector<int32_t> args;
};
std::vector<Made>* g_made = nullptr;
// The option screens go to their real factory. Any other kind becomes a zeroed screen with
// identity 1000 + kind, and its creation arguments are kept in made, so a test can tell what was
// asked for.
int record_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t* args, uint32_t n,
                  uint32_t* err) {
  if (fe_options_kind(kind)) return fe_options_screen_create(kind, slot, p, err);
  g_made->push_back({kind, std::vector<int32_t>(args, args + n)});
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, p->ui);
  s->identity = 1000 + kind;
  s->destroy = [](void*, UiScreen* screen) {
    // A screen still linked into the manager refuses with 0, so whoever destroys it has to unlink
    // it first, as the Rig destructor does.
    if (screen->linked) return 0;
    ui_screen_detach(screen);
    free(screen);
    return 1;
  };
  *slot = s;
  return 1;
}
// Returns whatever the slot holds without checking the kind, which works for both the recorded
// screens and the real ones.
UiScreen* record_cast(void*, uint32_t, UiScreen* const* slot) { return *slot; }

// The speech keeps its language unless a test installs a switch of its own.
int speech_kept(FrontEndProcess*, uint32_t) { return 0; }

int rumble(FrontEndProcess*, uint32_t pad, float low, float high) {
  g_calls->rumble.push_back({pad, low, high});
  return 0;
}

// A front end for one test, with game data, options, audio records and the replaced function
// tables. The constructor keeps each table or sink it displaces and the destructor puts it back,
// so rigs that overlap must end in the reverse order of their creation.
struct Rig : ferig::FeRig {
  Calls calls;
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  ProfileState* profile = nullptr;
  SessionState session = {};
  // This is a copy, so the entries replaced in the constructor do not alter the shared unbuilt
  // table.
  BootNeighbours boot = *boot_neighbours_unbuilt();
  const BootNeighbours* old_boot = nullptr;
  FrontScreenOps screens = *front_screen_ops_unbuilt();
  const FrontScreenOps* old_screens = nullptr;
  FeRumbleSink old_rumble = nullptr;
  FeSpeechLanguageSwitch old_speech = nullptr;
  AudioServices audio = {};
  SoundSystem* sound = static_cast<SoundSystem*>(calloc(1, sizeof(SoundSystem)));
  Bytes files;
  RawSounds raw = {};
  std::vector<Made> made;
  NativeActor* actor = nullptr;
  int actor_error = 0;
  HostContext host = {};
  GameModule* module = nullptr;

  Rig() {
    raw.hook.play = raw_play;
    manager.sound = &raw.hook;
    g_calls = &calls;
    profile = static_cast<ProfileState*>(calloc(1, sizeof(ProfileState)));
    // The record is zeroed, so position 0 already names player 0. Without this line position 1
    // would name player 0 too, and the second player's settings would land in the wrong record.
    profile->player_order[1] = 1;
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.profile = profile;
    data.session = &session;
    data_context.options = &options;
    data.active_context = &data_context;
    services.game_data = &data;
    // A live sound record of its services, which the audio screens ask before each mix call.
    audio.sound_system = sound;
    sound->services = &audio;
    services.sound = sound;
    old_speech = fe_speech_language_install(speech_kept);
    boot.sound_mix_set_volume_a = vol_a;
    boot.sound_mix_set_volume_b = vol_b;
    boot.sound_mix_set_volume_c = vol_c;
    boot.sound_mix_link_bus2 = link2;
    boot.sound_mix_link_buses9_10 = link9;
    boot.game_renderer_set_screen_offset = offset;
    boot.render_view_set_screen_format = screen_format;
    boot.draw_context_run_on_owner = run_here;
    old_boot = boot_neighbours_install(&boot);
    screens.options_handlers = [](void*) { return optionsmenu_handlers(); };
    screens.screen_create = record_create;
    screens.screen_cast = record_cast;
    g_made = &made;
    EXPECT_TRUE(native_actor_create(&actor, &actor_error));
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    module->host = &host;
    services.module = module;
    old_screens = front_screen_ops_install(&screens);
    old_rumble = fe_rumble_sink_install(rumble);
    // The tests count on these defaults. The audio screen's first mix calls, for example, show
    // levels of 10 and both links on.
    game_options_defaults(&options, 0);
    build_layouts();
  }
  ~Rig() {
    // Closing only starts here. The passes that follow carry the screens through hiding and
    // closing while the tables and records they use are still in place.
    ui_close_all(&manager);
    for (int i = 0; i < 8; ++i) frame();
    uint32_t e = 0;
    for (UiScreen*& s : p->screens)
      if (s) {
        ui_screen_unlink(s);
        s->destroy(s->destroy_data, s);
      }
    // The options menu lives in its own field and not in the screens array, so the loop above does
    // not reach it.
    if (p->options) {
      ui_screen_unlink(p->options);
      optionsmenu_destroy(&p->options, &e);
    }
    // The sinks and tables go back only after the screens are gone, because freeing a controller
    // screen whose player is still vibrating calls the rumble sink once more.
    fe_rumble_sink_install(old_rumble);
    fe_speech_language_install(old_speech);
    free(sound);
    front_screen_ops_install(old_screens);
    boot_neighbours_install(old_boot);
    free(profile);
    free(module);
    native_actor_destroy(&actor, &actor_error);
    g_made = nullptr;
    g_calls = nullptr;
  }

  // Builds one layout file with a page for each screen, keyed by the hash of its layout name. The
  // element names have to match those the screens look up, since the lookup goes by hash.
  void build_layouts() {
    std::vector<Bytes> opt, hud, adv, ctl, game, yesno, pos, thx;
    Bytes m = rows_menu({"1", "2", "3", "4", "5", "6", "7", "8"}, &opt);
    opt.push_back(m);
    opt.push_back(label(h("3 help configure")));
    m = rows_menu({"1", "2", "3"}, &hud);
    hud.push_back(m);
    // slider adds its two labels to adv before push_back runs, so each slider node lands behind
    // the labels it refers to.
    for (const char* s : {"2sl", "3sl", "4sl"}) adv.push_back(slider(s, &adv));
    for (const char* c : {"1lb", "5lb", "6lb"}) adv.push_back(choice(h(c)));
    for (const char* c : {"1lb", "2lb", "3lb", "4lb"}) ctl.push_back(choice(h(c)));
    for (const char* l : {"CtrlXBOX_default", "default text", "CtrlXBOX_pro", "pro text", "help_vibration",
                          "help_vibrationSP", "controller1p", "controller2p"})
      ctl.push_back(label(h(l)));
    m = rows_menu({"1", "2", "3", "6", "7"}, &game);
    game.push_back(m);
    game.push_back(choice(h("4lb")));
    game.push_back(label(h("tLanguage")));
    for (const char* l : {"yes", "no", "reset text"}) yesno.push_back(label(h(l)));
    pos.push_back(label(h("frame")));
    for (const char* l : {"brightxbox", "barsxbox", "Text0000", "Text0001"}) thx.push_back(label(h(l)));
    // The bytes are stored in a member, so they last as long as the rig and not just for the
    // attach call.
    files = lui::file({{h("18options"), layout_page(opt)},
                       {h("21hud_opt"), layout_page(hud)},
                       {h("141advsettings"), layout_page(adv)},
                       {h("22control"), layout_page(ctl)},
                       {h("19game_opt"), layout_page(game)},
                       {h("111resetopts"), layout_page(yesno)},
                       {h("24screen_position"), layout_page(pos, {lui::sequence(h("hl right"), 30, {})})},
                       {h("156thx"), layout_page(thx)}});
    ui_manager_detach_layouts(&manager);
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, files.data(), files.size()));
  }

  // Runs one manager pass and then moves each hiding screen on to closing, which the pages' empty
  // hide sequence would not do. The next pass finds it closing, so a screen needs more than one
  // frame to go away. The result is the error of the pass.
  uint32_t frame() {
    uint32_t err = 0;
    ui_manager_frame(&manager, &input, &err);
    for (UiScreen* s = manager.stack_first; s; s = s->next)
      if (ui_screen_phase(s) == SCREEN_PHASE_HIDING) ui_screen_set_phase(s, SCREEN_PHASE_CLOSING);
    return err;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Made through the factory of its kind, opened and brought to running.
  UiScreen* open(uint32_t kind) {
    uint32_t err = 0;
    UiScreen** slot = &p->screens[kind];
    EXPECT_EQ(1, fe_options_screen_create(kind, slot, p, &err)) << err;
    EXPECT_EQ(0, ui_screen_open_next(&manager, *slot));
    frames(4);
    EXPECT_EQ(0u, manager.error);
    return *slot;
  }
  UiElement* element(UiScreen* s, const char* name) {
    // Only the screen's first page is searched, and a screen without a page gives null.
    return s->pages_first ? ui_page_find_element(&s->pages_first->table, h(name)) : nullptr;
  }
  // Calls the handler directly, without any button input. In these tests 9 follows a changed
  // choice or slider, 5 confirms an item, 7 asks for the reset and 6 leaves the screen; 2 and 1
  // are sent to the rows the cursor leaves and reaches.
  int event(UiScreen* s, const char* name, uint32_t ev, uint32_t* err) {
    return s->handlers->item_event(s, element(s, name), ev, err);
  }
  std::vector<uint32_t> sounds() { return raw.played; }
};

TEST(ControllerRumble, LevelsFollowTheStrictFormulaBitForBit) {
  struct Case {
    int32_t a, b;
  } cases[] = {{10, 10}, {0, 0}, {100, 100}, {255, 0}, {0, 255}, {21, 81}, {4000, 0}, {3000, 10}};
  // (21, 81) lies just past two thresholds: u is about 0.66 and v about 80.33, which lifts high to
  // about 0.0016. (4000, 0) gives about 3.64 for low and 0.43 for high, since the formula has a
  // floor of 0 but no ceiling.
  for (const Case& c : cases) {
    float low = -1.0f, high = -1.0f;
    controller_rumble_levels(c.a, c.b, &low, &high);
    // The expected values go through the x87 helpers step by step, because plain float arithmetic
    // could round differently in the last bit and the comparison below allows no tolerance.
    const float u0 = x87_expr_mul_sub(x87_i32_to_f32(c.a), 0.91333336f, 18.518518f);
    const float u = u0 > 0.0f ? u0 : 0.0f;
    const float v = x87_expr_mul(x87_i32_to_f32(c.b), 0.99166667f);
    float l1 = x87_expr_sub(x87_expr_div(u, 972.22223f), 0.1f), l2 = x87_expr_div(x87_expr_sub(v, 0.5f), 200.0f);
    float h1 = x87_expr_sub(x87_expr_div(u, 3888.8889f), 0.5f), h2 = x87_expr_div(x87_expr_sub(v, 80.0f), 200.0f);
    float lw = l2 > l1 ? l2 : l1, hw = h2 > h1 ? h2 : h1;
    lw = lw > 0.0f ? lw : 0.0f;
    hw = hw > 0.0f ? hw : 0.0f;
    // The bytes are compared, so even a negative zero would count as a difference.
    EXPECT_EQ(0, memcmp(&lw, &low, 4)) << "a=" << c.a << " b=" << c.b;
    EXPECT_EQ(0, memcmp(&hw, &high, 4)) << "a=" << c.a << " b=" << c.b;
  }
  float low = 0, high = 1;
  controller_rumble_levels(10, 10, &low, &high);
  // For (10, 10), u is clamped to 0 and v is 9.9166667. Low is then (9.9166667 - 0.5) / 200 =
  // 0.047083333, while both candidates for high are negative and end as 0.
  EXPECT_FLOAT_EQ(0.047083333f, low);
  EXPECT_EQ(0.0f, high);
  controller_rumble_levels(0, 0, &low, &high);
  EXPECT_EQ(0.0f, low);
  EXPECT_EQ(0.0f, high);
}

TEST(ControllerOptions, SwitchingVibrationOnTestsThePadForSixtyUpdatesThenStops) {
  Rig rig;
  UiScreen* s = rig.open(FE_SCREEN_CONTROLLER);
  auto* c = reinterpret_cast<FeControllerOptions*>(s);
  // Both players are stopped on the way in.
  ASSERT_GE(rig.calls.rumble.size(), 2u);
  // The stops made on entry are dropped, so the counts below cover only what the test causes.
  rig.calls.rumble.clear();
  UiChoice* two = reinterpret_cast<UiChoice*>(rig.element(s, "2lb"));
  ASSERT_EQ(2, two->count);
  ui_choice_select(two, 1);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.event(s, "2lb", 9, &err)) << err;
  ASSERT_EQ(1u, rig.calls.rumble.size());
  EXPECT_EQ(1u, rig.calls.rumble[0].pad);
  // These are the levels that (10, 10) gives in the formula test.
  EXPECT_FLOAT_EQ(0.047083333f, rig.calls.rumble[0].low);
  EXPECT_EQ(0.0f, rig.calls.rumble[0].high);
  EXPECT_EQ(1, rig.ctx.options_changed[OPT_CHANGED_CONTROLLER]);
  EXPECT_EQ(PLAYER_FLAG_SETTING, rig.session.players[1].flags & PLAYER_FLAG_SETTING);
  // The first 59 updates add no call. The one after the loop is the sixtieth, and it sends the
  // stop and clears both the test and the vibration mark.
  for (int i = 0; i < 59; ++i) ASSERT_EQ(1, s->handlers->input_update(&rig.input, s));
  EXPECT_EQ(1u, rig.calls.rumble.size());
  ASSERT_EQ(1, s->handlers->input_update(&rig.input, s));
  ASSERT_EQ(2u, rig.calls.rumble.size());
  EXPECT_EQ(1u, rig.calls.rumble[1].pad);
  EXPECT_EQ(0.0f, rig.calls.rumble[1].low);
  EXPECT_EQ(0, c->testing);
  EXPECT_EQ(0, c->vibrating);
}

TEST(ControllerOptions, ReleaseAndAPopupStopBothPlayersAndTheSchemeIsStored) {
  Rig rig;
  UiScreen* s = rig.open(FE_SCREEN_CONTROLLER);
  UiChoice* one = reinterpret_cast<UiChoice*>(rig.element(s, "1lb"));
  ui_choice_select(one, 1);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.event(s, "1lb", 9, &err));
  rig.calls.rumble.clear();
  // A child becoming active stops both players, although only one pad was being tested, so two
  // calls are expected.
  ASSERT_EQ(1, s->handlers->child_event(s, nullptr, UI_CHILD_ACTIVATED, &err));
  ASSERT_EQ(2u, rig.calls.rumble.size());
  EXPECT_EQ(0.0f, rig.calls.rumble[0].low);
  UiChoice* scheme = reinterpret_cast<UiChoice*>(rig.element(s, "4lb"));
  ui_choice_select(scheme, 1);
  ASSERT_EQ(1, rig.event(s, "4lb", 9, &err));
  EXPECT_EQ(1, rig.session.players[1].control_scheme);
  EXPECT_FALSE(rig.element(s, "CtrlXBOX_default")->flags & UI_ELEMENT_VISIBLE);
  EXPECT_TRUE(rig.element(s, "CtrlXBOX_pro")->flags & UI_ELEMENT_VISIBLE);
  // The reset puts vibration on and the default scheme back, and the choices follow.
  int ge = 0;
  ASSERT_EQ(1, game_data_reset_controller_options(&rig.data, &ge));
  EXPECT_EQ(0, rig.session.players[1].control_scheme);
  // The reset is given only the game data and knows nothing of the screen. The choices catch up
  // when controller_sync reads the stored settings again.
  ASSERT_EQ(1, controller_sync(reinterpret_cast<FeControllerOptions*>(s), &err));
  EXPECT_EQ(0, scheme->current);
  EXPECT_EQ(1, one->current);
  // Leaving with a test running stops it.
  ui_choice_select(one, 1);
  ASSERT_EQ(1, rig.event(s, "1lb", 9, &err));
  rig.calls.rumble.clear();
  ASSERT_EQ(1, s->handlers->release(s, &err));
  ASSERT_EQ(2u, rig.calls.rumble.size());
  EXPECT_EQ(0.0f, rig.calls.rumble[0].low);
  EXPECT_EQ(0.0f, rig.calls.rumble[1].low);
}

// Without a sink of its own the screen drives the bridge's rumble cell of the player's port.
TEST(ControllerOptions, TheLevelsReachTheEngineBridgesRumbleCells) {
  BridgeRig bridge;
  ASSERT_EQ(0, bridge_rig_open(&bridge));
  // Declared before the rig, so it runs after the rig's destructor and the bridge stays open while
  // the screens are torn down.
  struct Closer {
    BridgeRig* r;
    ~Closer() { EXPECT_EQ(0, bridge_rig_close(r)); }
  } closer{&bridge};
  EngineBridgeHost host = {};
  host.bridge = bridge.bridge;
  Rig rig;
  // Removing the recording sink makes the screen take its own path to the bridge. The rig's
  // destructor puts the earlier sink back whatever is installed by then.
  fe_rumble_sink_install(nullptr);
  uint32_t err = 0;
  UiScreen** slot = &rig.p->screens[FE_SCREEN_CONTROLLER];
  ASSERT_EQ(1, controller_options_create(slot, rig.p, &err));
  auto* c = reinterpret_cast<FeControllerOptions*>(*slot);
  // No input ports: 19.
  EXPECT_EQ(0, controller_set_rumble(c, 1, 10, 10, &err));
  EXPECT_EQ(19u, err);
  rig.services.input = &host;
  ASSERT_EQ(1, controller_set_rumble(c, 1, 10, 10, &err)) << err;
  EXPECT_EQ(pad_rumble_value(0.047083333f), bridge.pads[1]->requested_low.load());
  EXPECT_EQ(pad_rumble_value(0.0f), bridge.pads[1]->requested_high.load());
  // Port 0 stays at rest, so the level went to player 1's port alone.
  EXPECT_EQ(pad_rumble_value(0.0f), bridge.pads[0]->requested_low.load());
  ASSERT_EQ(1, fe_options_screen_free(slot, &err));
  EXPECT_EQ(pad_rumble_value(0.0f), bridge.pads[1]->requested_low.load());
  rig.services.input = nullptr;
}

// Either motor keeps the player marked, so the free step still stops a pad driven by one.
TEST(ControllerOptions, TheFreeStepStopsEachPlayerLeftVibrating) {
  Rig rig;
  uint32_t err = 0;
  UiScreen** slot = &rig.p->screens[FE_SCREEN_CONTROLLER];
  ASSERT_EQ(1, controller_options_create(slot, rig.p, &err));
  auto* c = reinterpret_cast<FeControllerOptions*>(*slot);
  ASSERT_EQ(1, controller_set_rumble(c, 1, 0, 90, &err));
  // The value 2 is player 1's mark alone, so the free step below makes one call, for pad 1. With b
  // at 90, v is 89.25, which gives low 0.44375 and high 0.04625.
  EXPECT_EQ(2, c->vibrating);
  // Player 2 is out of range and is refused even when the levels asked for are a stop.
  EXPECT_EQ(0, controller_set_rumble(c, 2, 0, 0, &err));
  EXPECT_EQ(22u, err);
  rig.calls.rumble.clear();
  ASSERT_EQ(1, fe_options_screen_free(slot, &err));
  EXPECT_EQ(nullptr, *slot);
  ASSERT_EQ(1u, rig.calls.rumble.size());
  EXPECT_EQ(1u, rig.calls.rumble[0].pad);
  EXPECT_EQ(0.0f, rig.calls.rumble[0].high);
}

TEST(ScreenPosition, ThirtyOneRightsStopAtThirtyWithTheRefusalOnTheLast) {
  Rig rig;
  UiScreen* s = rig.open(FE_SCREEN_GAMEOPTIONS);
  auto* g = reinterpret_cast<FeGameOptions*>(s);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.event(s, "6", 5, &err)) << err;
  ASSERT_NE(nullptr, g->position);
  // While the position screen is open a second request is refused with 16 and no other one is
  // made.
  EXPECT_EQ(0, rig.event(s, "6", 5, &err));
  EXPECT_EQ(16u, err);
  rig.frames(4);
  rig.raw.played.clear();
  // Direction 4 adds 1 to the horizontal offset. The first 30 steps go from 0 to 30 without a
  // sound; the 31st changes nothing and plays sound 4, but still returns 1, so the return value
  // does not tell the caller that the limit was hit.
  for (int i = 0; i < 31; ++i) ASSERT_EQ(1, screen_position_step(g->position, 4, &err)) << i;
  EXPECT_EQ(30, g->position->horizontal);
  EXPECT_EQ(std::vector<uint32_t>{4}, rig.sounds());
  ASSERT_FALSE(rig.calls.offsets.empty());
  EXPECT_EQ(30, rig.calls.offsets.back().first);
  // Down past the limit holds the vertical offset too.
  for (int i = 0; i < 32; ++i) ASSERT_EQ(1, screen_position_step(g->position, 6, &err));
  EXPECT_EQ(-30, g->position->vertical);
  // An unknown direction code is an error, unlike a step at the limit.
  EXPECT_EQ(0, screen_position_step(g->position, 7, &err));
  EXPECT_EQ(22u, err);
}

TEST(ScreenPosition, CancelRestoresTheStoredOffsetsAndAcceptKeepsThem) {
  for (int accept = 0; accept < 2; ++accept) {
    Rig rig;
    // The offsets are signed bytes in words[1], horizontal in bits 16 to 23 and vertical in bits 8
    // to 15. 0xFD read as a signed byte is -3.
    rig.options.words[1] = (rig.options.words[1] & ~0x00FFFF00u) | (5u << 16) | (0xFDu << 8);  // (5, -3)
    game_settings_backup(&rig.options);
    UiScreen* s = rig.open(FE_SCREEN_GAMEOPTIONS);
    auto* g = reinterpret_cast<FeGameOptions*>(s);
    uint32_t err = 0;
    ASSERT_EQ(1, screen_position_open(g, &err));
    rig.frames(4);
    FeScreenPosition* sp = g->position;
    EXPECT_EQ(5, sp->horizontal);
    EXPECT_EQ(-3, sp->vertical);
    // Three steps to the right take the horizontal offset from 5 to 8. Step code 1 then accepts
    // and keeps the 8, while code 2 cancels and returns to 5.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(1, screen_position_step(sp, 4, &err));
    ASSERT_EQ(1, screen_position_step(sp, accept ? 1 : 2, &err));
    rig.frames(8);
    EXPECT_EQ(nullptr, g->position) << accept;
    const int32_t x = (int32_t)(int8_t)(rig.options.words[1] >> 16);
    const int32_t y = (int32_t)(int8_t)(rig.options.words[1] >> 8);
    EXPECT_EQ(accept ? 8 : 5, x);
    EXPECT_EQ(-3, y);
    // The edited word and its backup agree either way: an accept commits the new offsets and a
    // cancel puts the old ones back.
    EXPECT_EQ(rig.options.words[1], rig.options.words[3]);
    if (!accept) {
      ASSERT_FALSE(rig.calls.offsets.empty());
      // The steps have already moved the picture, so a cancel has to send the old offsets to the
      // renderer again as well as restore the word.
      EXPECT_EQ(std::make_pair(5, -3), rig.calls.offsets.back());
    }
    EXPECT_EQ(accept, rig.ctx.options_changed[OPT_CHANGED_GAME]);
  }
}

TEST(Brightness, TheSecondNextClosesItAndPreviousDoesNothing) {
  Rig rig;
  UiScreen* s = rig.open(FE_SCREEN_GAMEOPTIONS);
  auto* g = reinterpret_cast<FeGameOptions*>(s);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.event(s, "7", 5, &err));
  rig.frames(4);
  FeBrightness* b = g->brightness;
  ASSERT_NE(nullptr, b);
  int handled = 0;
  rig.input.current = &rig.pads[0];
  rig.port.entries[uiwidget::BTN_PREVIOUS].value = 1;
  // The press is reported as handled although nothing changes.
  ASSERT_EQ(1, b->base.handlers->input_pre(&rig.input, &b->base, &handled, &err));
  // The button is released again so that the passes below do not see it held.
  rig.port.entries[uiwidget::BTN_PREVIOUS].value = 0;
  EXPECT_EQ(1, handled);
  EXPECT_EQ(0, b->step);
  ASSERT_EQ(1, brightness_step(b, &err));
  EXPECT_EQ(1, b->step);
  EXPECT_TRUE(rig.element(&b->base, "barsxbox")->flags & UI_ELEMENT_VISIBLE);
  EXPECT_FALSE(rig.element(&b->base, "brightxbox")->flags & UI_ELEMENT_VISIBLE);
  EXPECT_EQ(h("kT_THXBars"), reinterpret_cast<UiLabel*>(rig.element(&b->base, "Text0000"))->text_id);
  ASSERT_EQ(1, brightness_step(b, &err));
  // The second step only marks the screen to retire. The passes that follow remove it and clear
  // the owner's pointer.
  EXPECT_TRUE(b->base.flags & UI_SCREEN_RETIRE);
  EXPECT_EQ((std::vector<uint32_t>{6, 6}), rig.sounds());
  rig.frames(8);
  EXPECT_EQ(nullptr, g->brightness);
}

TEST(GameOptions, ActivationHidesTheFirstItemsAndTheResetGoesBackToDefaults) {
  Rig rig;
  // The units, the language and both offsets start away from their defaults, so the reset has to
  // change each of them to pass. The backup is taken afterwards to make them the committed values.
  rig.options.words[0] |= OPT_SPEED_KPH | (2u << OPT_LANGUAGE_SHIFT);
  rig.options.words[1] |= (7u << 16) | (7u << 8);
  game_settings_backup(&rig.options);
  ConsoleSettings console = {};
  console.video_aspect = 2;
  rig.module->clock_settings = &console;
  // The pointer must not be followed. The speech switch in force, speech_kept, answers without
  // looking at it.
  rig.ctx.sound->system = reinterpret_cast<SoundSystem*>(0x40);
  UiScreen* s = rig.open(FE_SCREEN_GAMEOPTIONS);
  auto* g = reinterpret_cast<FeGameOptions*>(s);
  EXPECT_FALSE(rig.element(s, "1")->flags & UI_ELEMENT_VISIBLE);
  EXPECT_TRUE(rig.element(s, "2")->flags & UI_ELEMENT_NO_INPUT);
  UiChoice* speed = reinterpret_cast<UiChoice*>(rig.element(s, "4lb"));
  EXPECT_EQ(2, speed->count);
  EXPECT_EQ(1, speed->current);
  EXPECT_EQ(h("kT_19SpeedUnits"), reinterpret_cast<UiLabel*>(rig.element(s, "tLanguage"))->text_id);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.event(s, "1", 7, &err));
  ASSERT_NE(nullptr, g->popup);
  rig.frames(4);
  ASSERT_EQ(1, confirm_popup_element_event(&g->popup->base, rig.element(&g->popup->base, "yes"), 5, &err));
  // The answer is only noted by the event. The reset and the removal of the popup are carried out
  // in these passes.
  rig.frames(8);
  EXPECT_EQ(nullptr, g->popup);
  EXPECT_EQ(0u, rig.options.words[0] & OPT_SPEED_KPH);
  EXPECT_EQ(0u, rig.options.words[1] & 0x00FFFF00u);
  EXPECT_EQ(0x100000u, rig.options.words[0] & 0x300000u);
  EXPECT_EQ((1u << 25) | (1u << 28), rig.options.words[0] & ((1u << 25) | (1u << 28)));
  EXPECT_EQ(0u, (rig.options.words[0] >> OPT_LANGUAGE_SHIFT) & 7u);  // no user settings: English
  EXPECT_EQ(0, speed->current);
  // The reset commits as well, so the backup already holds the defaults and leaving would not
  // bring the old values back.
  EXPECT_EQ(rig.options.words[0], rig.options.words[2]);
  EXPECT_EQ(1, rig.ctx.options_changed[OPT_CHANGED_GAME]);
  // console is destroyed before the rig, whose destructor still runs passes, so the module must
  // not keep pointing at it.
  rig.module->clock_settings = nullptr;
}

int g_speech_calls = 0;
uint32_t g_speech_language = 99;
// Answers 16 for busy on the first call and 0 from then on, keeping the language asked for. The
// counter is file-level, so a test has to zero it first.
int busy_once(FrontEndProcess*, uint32_t language) {
  g_speech_language = language;
  return ++g_speech_calls == 1 ? 16 : 0;
}

TEST(GameOptions, TheResetReloadsTheSpeechLanguageAskingAgainWhileTheSoundSystemIsBusy) {
  Rig rig;
  ConsoleSettings console = {};
  rig.module->clock_settings = &console;
  rig.holder.system = reinterpret_cast<SoundSystem*>(0x40);
  g_speech_calls = 0;
  // This replaces the speech_kept that the Rig installed, and has to be done before the reset asks
  // for the language.
  FeSpeechLanguageSwitch old = fe_speech_language_install(busy_once);
  UiScreen* s = rig.open(FE_SCREEN_GAMEOPTIONS);
  auto* g = reinterpret_cast<FeGameOptions*>(s);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.event(s, "1", 7, &err));
  rig.frames(4);
  ASSERT_EQ(1, confirm_popup_element_event(&g->popup->base, rig.element(&g->popup->base, "yes"), 5, &err));
  // No pass fails while the switch is busy.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0u, rig.frame()) << i;
  EXPECT_EQ(0u, rig.manager.error);
  // One busy answer and one success make two calls. A third would mean that the reset asked again
  // after it had succeeded.
  EXPECT_EQ(2, g_speech_calls);
  EXPECT_EQ(0u, g_speech_language);
  EXPECT_EQ(nullptr, g->popup);
  EXPECT_EQ(0, g->reset_state);
  fe_speech_language_install(old);
  rig.module->clock_settings = nullptr;
}

TEST(HudOptions, MovingTheCursorSetsTheModeAtOnceAndModeThreeShowsAsZero) {
  Rig rig;
  // The mode is held in the low two bits. The value 3 has no row of its own, so the cursor falls
  // back to row 0 while the word keeps the 3.
  rig.options.words[1] = (rig.options.words[1] & ~3u) | 3u;
  UiScreen* s = rig.open(FE_SCREEN_HUDOPTIONS);
  UiMenu* m = reinterpret_cast<UiMenu*>(rig.element(s, "Menu"));
  EXPECT_EQ(0, m->cursor);
  EXPECT_EQ(3u, rig.options.words[1] & 3u);  // kept until a mode is picked
  EXPECT_TRUE(rig.element(s, "1")->flags & UI_ELEMENT_VISIBLE);
  EXPECT_FALSE(rig.element(s, "2")->flags & UI_ELEMENT_VISIBLE);
  EXPECT_EQ(0, m->options & 1);
  uint32_t err = 0;
  // Moving the cursor is two events, one for the row it leaves and one for the row it reaches. The
  // mode is the row's index, so row "2" stores 1.
  ASSERT_EQ(1, rig.event(s, "1", 2, &err));
  ASSERT_EQ(1, rig.event(s, "2", 1, &err));
  EXPECT_EQ(1u, rig.options.words[1] & 3u);
  EXPECT_EQ(1, rig.ctx.options_changed[OPT_CHANGED_HUD]);
  EXPECT_TRUE(rig.element(s, "2")->flags & UI_ELEMENT_VISIBLE);
  EXPECT_FALSE(rig.element(s, "1")->flags & UI_ELEMENT_VISIBLE);
}

TEST(AdvSettings, EachChangeReachesItsMixCallAndTheResetAnsweredNoStillMarks) {
  Rig rig;
  UiScreen* s = rig.open(FE_SCREEN_ADVSETTINGS);
  auto* a = reinterpret_cast<FeAdvSettings*>(s);
  // The sync on the way in applies all five from the defaults.
  EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{0, 10}, {1, 10}, {2, 10}, {3, 1}, {4, 1}}), rig.calls.mix);
  rig.calls.mix.clear();
  struct Case {
    const char* name;
    int kind;
    int32_t value;
    // Each level has four bits of words[0], and the mixer's order differs from the order of the
    // bits: kind 1 sits at bit 8 and kind 2 at bit 4. After the loop the low twelve bits are
    // 0x7B3, from 7, 11 and 3.
    uint32_t shift;
  } cases[] = {{"2sl", 0, 3, 0}, {"3sl", 1, 7, 8}, {"4sl", 2, 11, 4}};
  uint32_t err = 0;
  for (const Case& c : cases) {
    UiSlider* sl = reinterpret_cast<UiSlider*>(rig.element(s, c.name));
    EXPECT_EQ(12, sl->steps);
    sl->value = c.value;
    ASSERT_EQ(1, rig.event(s, c.name, 9, &err)) << c.name;
    ASSERT_FALSE(rig.calls.mix.empty());
    EXPECT_EQ(std::make_pair(c.kind, (uint32_t)c.value), rig.calls.mix.back());
    EXPECT_EQ((uint32_t)c.value, (rig.options.words[0] >> c.shift) & 15u);
  }
  UiChoice* sw = reinterpret_cast<UiChoice*>(rig.element(s, "6lb"));
  ui_choice_select(sw, 0);
  ASSERT_EQ(1, rig.event(s, "6lb", 9, &err));
  EXPECT_EQ(std::make_pair(4, 0u), rig.calls.mix.back());
  EXPECT_EQ(0u, rig.options.words[0] & OPT_SWITCH_BUSES);
  // A reset answered no changes nothing but still marks the screen.
  rig.ctx.options_changed[OPT_CHANGED_ADVANCED] = 0;
  const uint32_t before = rig.options.words[0];
  ASSERT_EQ(1, rig.event(s, "2sl", 7, &err));
  rig.frames(4);
  ASSERT_EQ(1, confirm_popup_element_event(&a->popup->base, rig.element(&a->popup->base, "no"), 5, &err));
  rig.frames(8);
  EXPECT_EQ(before, rig.options.words[0]);
  EXPECT_EQ(1, rig.ctx.options_changed[OPT_CHANGED_ADVANCED]);
  // Yes puts the levels and both switches back.
  ASSERT_EQ(1, rig.event(s, "2sl", 7, &err));
  rig.frames(4);
  ASSERT_EQ(1, confirm_popup_element_event(&a->popup->base, rig.element(&a->popup->base, "yes"), 5, &err));
  rig.frames(8);
  // The three low hex digits, AAA, are the levels, each back at 10. The bits above them in the
  // mask have to match as well, so the reset covers more than the sliders.
  EXPECT_EQ(0x71AAAu, rig.options.words[0] & 0x7FFFFu);
  EXPECT_EQ(4u, rig.options.words[1] & 0xCu);
  EXPECT_EQ(10, reinterpret_cast<UiSlider*>(rig.element(s, "2sl"))->value);
  EXPECT_EQ(1, sw->current);
}

TEST(AdvSettings, ASoundSystemThatIsNotUsableTakesNoMixCallAndTheLeaveWaitsForIt) {
  Rig rig;
  UiScreen* s = rig.open(FE_SCREEN_ADVSETTINGS);
  auto* a = reinterpret_cast<FeAdvSettings*>(s);
  rig.calls.mix.clear();
  rig.ctx.options_changed[OPT_CHANGED_ADVANCED] = 0;
  uint32_t err = 0;
  // Retiring, torn down or retired: 16 for every kind, and no call reaches the mixer.
  for (int which = 0; which < 3; ++which) {
    // Exactly one condition holds in each pass. The last pass leaves the sound record retired and
    // the other two cleared, and the checks below rely on that until retired is set back to 0.
    rig.audio.retiring = which == 0;
    rig.audio.tearing_down = which == 1;
    rig.sound->retired = which == 2;
    for (uint32_t kind = 0; kind < 5; ++kind) {
      EXPECT_EQ(0, advsettings_apply(a, kind, rig.options.words[0], &err)) << which << " " << kind;
      EXPECT_EQ(16u, err);
    }
  }
  UiSlider* sl = reinterpret_cast<UiSlider*>(rig.element(s, "3sl"));
  sl->value = 5;
  EXPECT_EQ(0, rig.event(s, "3sl", 9, &err));
  EXPECT_EQ(16u, err);
  EXPECT_TRUE(rig.calls.mix.empty());
  // A change that could not be applied does not mark the screen as changed.
  EXPECT_EQ(0, rig.ctx.options_changed[OPT_CHANGED_ADVANCED]);
  // Leaving stops at its first apply and goes on from there once the system is usable.
  EXPECT_EQ(0, rig.event(s, "3sl", 6, &err));
  EXPECT_EQ(16u, err);
  // The screen remembers that it is leaving. The next event 6 continues from there, and the
  // options menu is not created until the mixer calls have gone through.
  EXPECT_EQ(1, a->back_index);
  EXPECT_EQ(nullptr, rig.p->options);
  rig.sound->retired = 0;
  ASSERT_EQ(1, rig.event(s, "3sl", 6, &err)) << err;
  EXPECT_EQ(5u, rig.calls.mix.size());
  // The 5 set on the slider while the system was retired was not lost: it reaches the mixer now,
  // as kind 1.
  EXPECT_EQ(std::make_pair(1, 5u), rig.calls.mix[1]);
  ASSERT_NE(nullptr, rig.p->options);
  EXPECT_EQ(0, a->back_index);
  // Another services' record, or none, is a bad argument.
  rig.audio.sound_system = nullptr;
  EXPECT_EQ(0, advsettings_apply(a, 0, 0, &err));
  EXPECT_EQ(16u, err);
  // Without a sound record the refusal changes from 16 to 22. The check before this one, where the
  // services no longer name the record, still gave 16.
  rig.services.sound = nullptr;
  EXPECT_EQ(0, advsettings_apply(a, 0, 0, &err));
  EXPECT_EQ(22u, err);
}

TEST(GameOptions, TheSpeechReloadIsTheSoundSystemsOwnLanguageSwitch) {
  Rig rig;
  fe_speech_language_install(nullptr);
  // An install returns what was there before. Installing null first brings the built-in switch
  // back, so this call yields a pointer to it that the test can call directly.
  FeSpeechLanguageSwitch real = fe_speech_language_install(speech_kept);
  ASSERT_NE(nullptr, real);
  // Without the shell's sound system, or one without its data: 22.
  EXPECT_EQ(22, real(rig.p, 0));
  rig.holder.system = rig.sound;
  EXPECT_EQ(22, real(rig.p, 0));
  // Its owner thread is checked, and a retired record answers 16 (asked again next pass).
  rig.audio.game_data = &rig.data;
  EXPECT_EQ(1, real(rig.p, 0));
  rig.audio.context = &rig.host;
  rig.sound->retired = 1;
  EXPECT_EQ(16, real(rig.p, 0));
  // The language the options word names is the one it has: nothing to reload.
  rig.sound->retired = 0;
  rig.sound->config.language_mask = sound_language_mask_of(rig.options.words[0]);
  EXPECT_EQ(0, real(rig.p, 0));
  EXPECT_EQ(0u, rig.sound->language_change_pending);
  // The holder must not keep a record that the rig's destructor is about to free.
  rig.holder.system = nullptr;
}

TEST(OptionsFlags, EachFactoryClearsOnlyItsOwnFlag) {
  struct Case {
    uint32_t kind, flag;
  } cases[] = {{FE_SCREEN_HUDOPTIONS, OPT_CHANGED_HUD},
               {FE_SCREEN_ADVSETTINGS, OPT_CHANGED_ADVANCED},
               {FE_SCREEN_CONTROLLER, OPT_CHANGED_CONTROLLER}};
  for (const Case& c : cases) {
    Rig rig;
    // Each flag starts set, so a factory that clears one too many shows up just as one that clears
    // none.
    memset(rig.ctx.options_changed, 1, sizeof rig.ctx.options_changed);
    uint32_t err = 0;
    ASSERT_EQ(1, fe_options_screen_create(c.kind, &rig.p->screens[c.kind], rig.p, &err));
    for (uint32_t f = 0; f < 5; ++f) EXPECT_EQ(f == c.flag ? 0 : 1, rig.ctx.options_changed[f]) << c.kind;
    // A slot still holding an unopened screen refuses (16 for the audio settings).
    EXPECT_EQ(0, fe_options_screen_create(c.kind, &rig.p->screens[c.kind], rig.p, &err));
    EXPECT_EQ(c.kind == FE_SCREEN_ADVSETTINGS ? 16u : 22u, err);
  }
}

// A Rig whose options menu is already created and open. The menu is kept in p->options, so the Rig
// destructor frees it apart from the other screens.
struct MenuRig : Rig {
  OptionsMenu* m = nullptr;
  MenuRig() {
    uint32_t err = 0;
    EXPECT_EQ(1, optionsmenu_create(&p->options, p, 0, &err));
    m = optionsmenu_of(p->options);
    EXPECT_EQ(0, ui_screen_open_next(&manager, p->options));
    frames(4);
  }
};

TEST(OptionsMenu, PreviousLeavesAtOnceWithoutAChangeAndAsksWithOne) {
  MenuRig rig;
  ASSERT_EQ(optionsmenu_handlers(), rig.m->base.handlers);
  uint32_t err = 0;
  // The element is null because leaving does not depend on the focused item.
  ASSERT_EQ(1, rig.m->base.handlers->item_event(&rig.m->base, nullptr, 6, &err));
  EXPECT_TRUE(rig.m->base.flags & UI_SCREEN_RETIRE);
  EXPECT_EQ(nullptr, rig.m->child);

  // Any one of the four screens' flags asks.
  for (uint32_t flag : {OPT_CHANGED_GAME, OPT_CHANGED_ADVANCED, OPT_CHANGED_CONTROLLER}) {
    // Each flag gets a fresh rig, so neither a flag nor an open question carries over to the next
    // round.
    MenuRig one;
    one.ctx.options_changed[flag] = 1;
    ASSERT_EQ(1, one.m->base.handlers->item_event(&one.m->base, nullptr, 6, &err));
    EXPECT_NE(nullptr, one.m->child) << flag;
    EXPECT_FALSE(one.m->base.flags & UI_SCREEN_RETIRE) << flag;
  }

  MenuRig asked;
  asked.ctx.options_changed[OPT_CHANGED_HUD] = 1;
  ASSERT_EQ(1, asked.m->base.handlers->item_event(&asked.m->base, nullptr, 6, &err));
  EXPECT_FALSE(asked.m->base.flags & UI_SCREEN_RETIRE);
  ASSERT_NE(nullptr, asked.m->child);
  // This flag is set while the question is open and cleared once it has been answered.
  EXPECT_EQ(1, asked.ctx.options_changed[OPT_CHANGED_ASKED]);
  EXPECT_EQ(0, asked.m->answered);
  asked.frames(4);
  UiElement* text = asked.element(asked.m->child, "reset text");
  EXPECT_EQ(h("kT_FESaveOptionsQuesXBOX"), reinterpret_cast<UiLabel*>(text)->text_id);
  // No: the menu leaves without saving.
  ASSERT_EQ(1, confirm_popup_element_event(asked.m->child, asked.element(asked.m->child, "no"), 5, &err));
  asked.frames(8);
  EXPECT_EQ(nullptr, asked.m->child);
  EXPECT_EQ(1, asked.m->answered);
  EXPECT_TRUE(asked.m->base.flags & UI_SCREEN_RETIRE);
  EXPECT_EQ(0, asked.ctx.options_changed[OPT_CHANGED_ASKED]);
}

TEST(OptionsMenu, ActivationRestoresTheBackupAndSpanishShowsTheControllerKey) {
  Rig rig;
  rig.options.words[0] = (rig.options.words[0] & ~(7u << OPT_LANGUAGE_SHIFT)) | (3u << OPT_LANGUAGE_SHIFT);
  // The language has to be set before the backup is taken. Activation copies the backup over the
  // edited words, so a later change would be lost, as the one on the next line is.
  game_settings_backup(&rig.options);
  rig.options.words[1] ^= 3u;  // an edit never committed
  uint32_t err = 0;
  ASSERT_EQ(1, optionsmenu_create(&rig.p->options, rig.p, 0, &err));
  ASSERT_EQ(0, ui_screen_open_next(&rig.manager, rig.p->options));
  rig.frames(4);
  EXPECT_EQ(rig.options.words[3], rig.options.words[1]);
  EXPECT_EQ(h("kT_TITLEConfigureControllerXBOX"),
            reinterpret_cast<UiLabel*>(rig.element(rig.p->options, "3"))->text_id);
  EXPECT_EQ(h("kT_18HELPControllerXBOX"),
            reinterpret_cast<UiLabel*>(rig.element(rig.p->options, "3 help configure"))->text_id);
}

TEST(OptionsMenu, TheCodeItemOpensTheKeyboardWithKey75InBothSets) {
  MenuRig rig;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.m->base.handlers->item_event(&rig.m->base, rig.element(rig.p->options, "6"), 5, &err)) << err;
  OnScreenKeyboard* k = static_cast<OnScreenKeyboard*>(rig.m->keyboard);
  ASSERT_NE(nullptr, k);
  // The first index is the key set and the second the key, so key 75 has to be enabled whichever
  // set is showing.
  EXPECT_EQ(1, k->enabled[0][75]);
  EXPECT_EQ(1, k->enabled[1][75]);
  EXPECT_STREQ("", osk_get_text(k));
  EXPECT_TRUE(k->base.linked);
}

TEST(OptionsMenu, AnAcceptedCodePlaysSixAndARefusedOneFour) {
  for (int known = 0; known < 2; ++known) {
    MenuRig rig;
    rig.holder.system = reinterpret_cast<SoundSystem*>(0x40);
    OnScreenKeyboard* k = static_cast<OnScreenKeyboard*>(calloc(1, sizeof(OnScreenKeyboard)));
    const char* text = "nocode";
    // With known at 0 the loop does not run and the text stays "nocode". Otherwise it goes through
    // the whole table, and the last entry with the character effect supplies the text.
    for (uint32_t i = 0; known && i < CODE_ENTRY_COUNT; ++i)
      if (code_entry_table()[i].effect == CODE_CHARACTER) text = code_entry_table()[i].text;
    strncpy(k->text, text, sizeof k->text - 1);
    rig.m->keyboard = k;
    rig.raw.played.clear();
    uint32_t err = 0;
    ASSERT_EQ(1, rig.m->base.handlers->item_event(&rig.m->base, nullptr, 13, &err)) << err;
    EXPECT_EQ(std::vector<uint32_t>{known ? 6u : 4u}, rig.sounds());
    // The menu lets go of the keyboard but does not free it, so the test frees it below.
    EXPECT_EQ(nullptr, rig.m->keyboard);
    free(k);
    // Without a keyboard the report is refused.
    EXPECT_EQ(0, rig.m->base.handlers->item_event(&rig.m->base, nullptr, 13, &err));
    EXPECT_EQ(22u, err);
  }
}

TEST(GameOptions, LeavingCommitsAppliesTheDisplayRekeysTheLabelsAndGoesBackToTheMenu) {
  Rig rig;
  rig.texts.flags |= LOCT_FLAG_LANGUAGE_ONLY;
  // These addresses must not be followed; run_here, for one, takes the draw context without
  // looking at it.
  rig.services.draw_context = reinterpret_cast<DrawContext*>(0x60);
  rig.services.file_service = reinterpret_cast<FileService*>(0x70);
  UiScreen* s = rig.open(FE_SCREEN_GAMEOPTIONS);
  // An edit in place: German, KPH and the screen shifted right 4 and up 2.
  rig.options.words[0] = (rig.options.words[0] & ~(7u << OPT_LANGUAGE_SHIFT)) | (2u << OPT_LANGUAGE_SHIFT);
  rig.options.words[1] = (rig.options.words[1] & ~0x00FFFF00u) | (4u << 16) | (2u << 8);
  std::vector<UiElement*> labels;
  for (uint64_t i = 0; i < s->pages_first->table.count; ++i) {
    UiElement* e = s->pages_first->table.elements[i];
    if (e && ui_is_label(e)) {
      // The mark is put on each label by hand, so finding it cleared afterwards proves that
      // leaving went through all of them.
      e->flags |= UI_ELEMENT_TEXT_KEPT;
      labels.push_back(e);
    }
  }
  ASSERT_GE(labels.size(), 5u);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.event(s, "1", 6, &err)) << err;
  EXPECT_EQ(rig.options.words[0], rig.options.words[2]);
  EXPECT_EQ(rig.options.words[1], rig.options.words[3]);
  ASSERT_FALSE(rig.calls.offsets.empty());
  EXPECT_EQ(std::make_pair(4, 2), rig.calls.offsets.back());
  // Language 2 was written into the options word only. The text store follows when the screen is
  // left.
  EXPECT_EQ(2, rig.texts.language);
  for (UiElement* e : labels) EXPECT_FALSE(e->flags & UI_ELEMENT_TEXT_KEPT);
  ASSERT_NE(nullptr, rig.p->options);
  EXPECT_EQ((uint32_t)SCREEN_OPTIONS, rig.p->options->identity);
  EXPECT_TRUE(rig.p->options->linked);
  // Leaving is done in stages, and 0 means that none is still pending.
  EXPECT_EQ(0, reinterpret_cast<FeGameOptions*>(s)->leave_state);
}

TEST(OptionsMenu, YesLeavesAndOpensTheCardSelectInSaveMode) {
  MenuRig rig;
  rig.ctx.options_changed[OPT_CHANGED_GAME] = 1;
  uint32_t err = 0;
  UiElement* eight = rig.element(rig.p->options, "8");
  ASSERT_EQ(1, rig.m->base.handlers->item_event(&rig.m->base, eight, 5, &err)) << err;
  ASSERT_NE(nullptr, rig.m->child);
  // The question comes first, and the card select is not asked for until it has been answered.
  EXPECT_TRUE(rig.made.empty());
  rig.frames(4);
  ASSERT_EQ(1, confirm_popup_element_event(rig.m->child, rig.element(rig.m->child, "yes"), 5, &err));
  rig.frames(8);
  // The menu left and was freed under the card select.
  EXPECT_EQ(nullptr, rig.p->options);
  ASSERT_EQ(1u, rig.made.size());
  EXPECT_EQ((uint32_t)FE_SCREEN_CARDSELECT, rig.made[0].kind);
  // These are the three integers that real_card_create, further down, passes on to
  // card_select_create in the same order.
  EXPECT_EQ((std::vector<int32_t>{2, 1, 0}), rig.made[0].args);
  EXPECT_TRUE(rig.p->screens[FE_SCREEN_CARDSELECT]->linked);
}

// The card select the switchboard asks for is the save screens' own, bound to the one save
// manager over a real primary store on a temporary user-data folder.
MemcardServices* g_card_services = nullptr;
MemcardServices* card_services() { return g_card_services; }
// A card select with three arguments gets the real factory and other requests fall through to
// record_create. An empty made list therefore shows that the real one was used.
int real_card_create(void* context, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t* args,
                     uint32_t n, uint32_t* err) {
  if (kind == FE_SCREEN_CARDSELECT && n == 3) return card_select_create(slot, p, args[0], args[1], args[2], err);
  return record_create(context, kind, slot, p, args, n, err);
}

TEST(OptionsMenu, YesReachesTheCardSelectInSaveModeOverTheSaveManager) {
  SaveNeighbours table = neighbour_table();
  memcard_save_neighbours_fill(&table);
  NeighbourScope neighbours(table);
  LoadedGameData game;
  ASSERT_TRUE(game.start(true));
  SaveFixture saves;
  save_fixture_open(&saves, "options_yes");
  MemcardServices services = {};
  services.saves = {game.service, nullptr, game.files, {}, 0, 0, nullptr};
  services.game_data = game.service;
  services.saves_folder = saves.saves_handle;
  services.user_data = saves.user_data;
  services.backup_count = 2;
  g_card_services = &services;
  MemcardServicesSource old_source = memcard_screens_services_install(card_services);
  // Runs one step of the file service on this thread and then yields, so that other threads can
  // get on with their part. The waiting loops below call it between attempts.
  auto pump = [&] {
    int32_t pair[2] = {};
    int32_t error = 0;
    file_service_pump_owner(game.files, &error, pair);
    platform_thread_yield();
  };
  {
    MenuRig rig;
    int ui_data = 0;
    rig.ctx.ui_data = &ui_data;
    // The installed table is this member itself, so replacing an entry takes effect without
    // installing it again.
    rig.screens.screen_create = real_card_create;
    rig.ctx.options_changed[OPT_CHANGED_HUD] = 1;
    uint32_t err = 0;
    ASSERT_EQ(1, rig.m->base.handlers->item_event(&rig.m->base, nullptr, 6, &err)) << err;
    ASSERT_NE(nullptr, rig.m->child);
    rig.frames(4);
    ASSERT_EQ(1, confirm_popup_element_event(rig.m->child, rig.element(rig.m->child, "yes"), 5, &err));
    rig.frames(8);
    EXPECT_EQ(nullptr, rig.p->options);
    EXPECT_TRUE(rig.made.empty()) << "no stand-in was made";
    UiScreen*& made = rig.p->screens[FE_SCREEN_CARDSELECT];
    ASSERT_NE(nullptr, made);
    EXPECT_EQ((uint32_t)SCREEN_CARDSELECT, made->identity);
    EXPECT_TRUE(made->linked);
    CardSelect* c = reinterpret_cast<CardSelect*>(made);
    EXPECT_EQ(1, c->save_mode);
    EXPECT_EQ((uint32_t)MEMCARD_TARGET_OPTIONS, c->mc.target);
    EXPECT_EQ(&c->mc, services.holder);
    ASSERT_NE(nullptr, c->mc.manager);
    EXPECT_EQ((int32_t)SAVE_KIND_SETTINGS, c->mc.manager->kind);
    EXPECT_EQ(SAVE_OPTIONS_RECORD_SIZE, c->mc.manager->data_size);
    // The screen lets go of the manager before the rig comes down.
    ui_screen_unlink(made);
    // The destroy answers 0 while the screen cannot be freed yet, so it is tried again after each
    // pump. made refers to the slot, which a successful destroy empties. The limit of 3000 turns a
    // hang into a failed check.
    for (int i = 0; i < 3000 && made; ++i) {
      if (made->destroy(made->destroy_data, made)) break;
      pump();
    }
    EXPECT_EQ(nullptr, made);
  }
  int error = 0;
  // Closing works in steps too and needs the same pumping. The manager has to be gone before the
  // source is restored and the fixture's folders are closed.
  for (int i = 0; i < 3000 && !memcard_services_close_step(&services, &error); ++i) pump();
  EXPECT_EQ(nullptr, services.manager);
  memcard_screens_services_install(old_source);
  g_card_services = nullptr;
  save_fixture_close(&saves);
}

}  // namespace
