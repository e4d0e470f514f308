/*
 * Runs the launcher menu as an engine process: a job loads its assets and game settings, and the
 * ops table then lets the engine update, draw, stop and free it. The load moves `stage` up step by
 * step, and input and the menu's drawing wait for LAUNCHER_STAGE_READY, so a half-loaded module
 * shows no menu. Load errors are latched, so the first cause survives to the results of stop and
 * free. A start from the menu puts a loading module in the loop's `next`, after which the menu
 * takes no more input. Entries called through the ops table refuse any caller but the owner.
 */
#include "ui/shell/fe_module.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/file_service.h"
#include "files/mounted_archive.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/rider/input/input_action.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_manager.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/loading_pictures.h"

namespace {

constexpr int32_t kJobPriority = 100;
constexpr uint32_t kActionConfirm = 101;
constexpr uint32_t kActionDirection = 61;
// Playlist names are 20 bytes in the sound system.
constexpr uint32_t SOUND_PLAYLIST_NAME_BYTES = 20;

// The address of this table also identifies the module: fe_module_is compares a process's ops with
// it before it casts.
const EngineProcessOps kOps = {fe_module_free,   fe_module_stop, fe_module_quiesce, fe_module_start,
                               fe_module_update, fe_module_draw, nullptr,           nullptr,
                               nullptr};

// The cast needs `header` to be the first member of FrontEndModule. fe_module_load casts a
// SourceJob the same way, so `job` must in turn stay first in the header.
FrontEndModule* of(EngineProcess* p) { return reinterpret_cast<FrontEndModule*>(p); }
bool owner(const EngineProcess* p) { return p && native_actor_is_owner(p->owner); }
uint64_t refused() { return engine_result(ZARN_EPERM, 0, 0); }
// Null when a link of the chain is missing. launch_ok tests this before a module is created, so
// later callers use the result without a test.
GameLoop* loop_of(const LaunchContext* l) {
  return l && l->start && l->start->bridge ? &l->start->bridge->loop : nullptr;
}
const ModuleServices* services_of(const FrontEndModule* m) { return m->launch.shell->services; }
DrawContext* draw_of(const FrontEndModule* m) { return services_of(m)->draw_context; }
FileService* files_of(const FrontEndModule* m) { return services_of(m)->file_service; }
int32_t priority_of(const FrontEndModule* m) { return *services_of(m)->read_priority; }
// An error the draw context already holds wins over the given code: with sticky_error 7 and code 5
// the result is 7, with sticky_error 0 it is 5.
int sticky_or(const DrawContext* d, int code) { return d && d->sticky_error ? d->sticky_error : code; }
bool fail(int* err, int code) {
  *err = code;
  return false;
}
// Keeps the first error in the slot but returns the code it was given: with 5 in the slot, a code
// of 22 leaves the 5 there and returns 22.
int latch(int32_t* slot, int code) {
  if (code && !*slot) *slot = code;
  return code;
}
// Ends in 5 so that a failed load cannot yield 0, which callers take for success.
int asset_error(const AssetFile* a) { return a->last_error ? a->last_error : a->status.code ? a->status.code : 5; }
bool not_found(const AssetFile* a) { return a->status.kind == FILE_STATUS_NOT_FOUND; }
// Turns a call's success flag and its err into one code, with ZARN_EIO when a failure left err at
// 0.
int code_of(int ok, int err) { return ok ? 0 : err ? err : ZARN_EIO; }

// -1 marks an empty selector, since 0 counts as a slot. The reset makes a second release do
// nothing, which matters because resources_close may be called again after stopping half-way.
void texture_release(DrawContext* d, int32_t* selector) {
  if (*selector >= 0) texture_slot_release(d, *selector);
  *selector = -1;
}

// ---- resources -------------------------------------------------------------------------------

int assets_open(FrontEndModule* m) {
  LauncherResources* r = &m->resources;
  if (r->in_use) return ZARN_EINVAL;
  memset(r, 0, sizeof *r);
  // After the clear the selectors would read as slot 0, so they become -1 before anything can
  // fail. in_use goes up before the first load so that resources_close also clears away a partial
  // one.
  r->dot = r->menu = -1;
  for (int32_t& p : r->pictures) p = -1;
  r->in_use = 1;
  FontEntry* font = &r->fonts.entries[0];
  font->path = "data/fonts/debugfnt.ffn";
  font->name = "DebugFont";
  font->hash = name_hash("DebugFont");
  r->fonts.count = 1;
  int32_t error = 0;
  if (!font_set_load_step(&r->fonts, reinterpret_cast<RendererContext*>(draw_of(m)), files_of(m), priority_of(m),
                          &error)) {
    return latch(&r->error, error ? error : 5);
  }
  // The load step can succeed and still leave no font in the entry; the style set-up below reads
  // through that pointer.
  if (!font->loaded) return latch(&r->error, ZARN_ENOMEM);
  text_style_init(&r->style, font->loaded, (int16_t)font->loaded->selector);
  r->style.scale[0] = r->style.scale[1] = 1.6f;
  r->stage = 1;
  // A missing dot image is allowed: the load returns 0 and leaves `dot` at -1. The menu image must
  // exist.
  int rc = launcher_image_load(m, "data/textures/dot.xsh", true, false, &r->dot);
  if (rc) return latch(&r->error, rc);
  r->stage = 2;
  rc = launcher_image_load(m, "data/fonts/menu.xsh", false, false, &r->menu);
  if (rc) return latch(&r->error, rc);
  r->stage = 3;
  return 0;
}

// The release in stages; 16 while a step is pending.
int resources_close(FrontEndModule* m) {
  LauncherResources* r = &m->resources;
  if (!r->in_use) return 0;
  DrawContext* d = draw_of(m);
  // A pass may end here or at the fonts and be repeated. Textures released by an earlier pass are
  // at -1 and are skipped, and the final clear drops in_use, so a call after the end returns 0 at
  // once.
  if (r->file.data && !asset_file_release(&r->file, files_of(m))) return ZARN_EBUSY;
  for (int32_t& p : r->pictures) texture_release(d, &p);
  texture_release(d, &r->menu);
  texture_release(d, &r->dot);
  int32_t error = 0;
  if (r->fonts.count && !font_set_unload(&r->fonts, reinterpret_cast<RendererContext*>(d), files_of(m), &error)) {
    return error ? error : ZARN_EBUSY;
  }
  memset(r, 0, sizeof *r);
  return 0;
}

// ---- the settings rows -----------------------------------------------------------------------

FrontEndModule* module_of(void* c) { return static_cast<FrontEndModule*>(c); }
GameDataService* data_of(void* c) { return services_of(module_of(c))->game_data; }
SoundSystem* sound_of(const FrontEndModule* m) {
  const ShellSoundHolder* h = m->launch.shell->sound;
  return h ? h->system : nullptr;
}
// The 1 makes the call store the value; row_value passes 0 to the same function to read it.
// control_map_store follows the same pattern.
int first_time_set(void* c, int32_t value) {
  int err = 0;
  return code_of(game_data_first_time_flag(data_of(c), 1, &value, &err), err);
}
int character_set(void* c, uint32_t index) {
  int err = 0;
  return code_of(game_data_set_first_player_character(data_of(c), (int32_t)index, &err), err);
}
int character_get(void* c, int32_t* index) {
  int err = 0;
  return code_of(game_data_get_player_character(data_of(c), 0, index, &err), err);
}
int control_map_store(void* c, int32_t value) {
  int err = 0;
  return code_of(game_data_control_map_set(data_of(c), 1, &value, &err), err);
}
// board_word is null until step 1 of launcher_setup has fetched it, so an earlier get or set
// returns ZARN_EINVAL.
int board_get(void* c, int32_t* board) {
  const FrontEndModule* m = module_of(c);
  if (!m->board_word) return ZARN_EINVAL;
  *board = *m->board_word;
  return 0;
}
int board_set(void* c, int32_t board) {
  FrontEndModule* m = module_of(c);
  if (!m->board_word) return ZARN_EINVAL;
  *m->board_word = board;
  return 0;
}
int playlist_count(void* c, uint32_t* count) {
  const FeSoundOps* ops = fe_sound_ops();
  return ops->playlist_count(ops->context, sound_of(module_of(c)), count);
}
int playlist_select(void* c, uint32_t index) {
  const FrontEndModule* m = module_of(c);
  const FeSoundOps* ops = fe_sound_ops();
  return ops->playlist_select(ops->context, sound_of(m), index, services_of(m)->read_priority);
}

// ---- set-up ----------------------------------------------------------------------------------

void setup_on_owner(void* data) { launcher_setup(static_cast<FrontEndModule*>(data)); }

// Checks the pointers that the accessors above follow untested. The services must also name the
// renderer's own draw context, because fe_module_draw takes the command list from the renderer but
// the context from the services. game_data is not tested here but in launcher_init.
bool launch_ok(const LaunchContext* l) {
  GameLoop* loop = loop_of(l);
  const ShellContext* s = l ? l->shell : nullptr;
  const ModuleServices* sv = s ? s->services : nullptr;
  return loop && loop->host && s && s->loop == loop && l->render && l->render->renderer && sv && sv->module &&
         sv->draw_context && sv->draw_context == &l->render->renderer->draw && sv->file_service && sv->read_priority;
}

// ---- input -----------------------------------------------------------------------------------

int input(FrontEndModule* m) {
  // A result of 0 covers both cases: nothing was started, or the next module was created.
  if (m->stage != LAUNCHER_STAGE_READY) return ZARN_EINVAL;
  ShellContext* shell = m->launch.shell;
  if (!shell->pads || !shell->pad_count || *shell->pad_count == 0) return ZARN_ENODEV;
  uint32_t confirm = 0;
  float direction = -1.0f;
  m->pad_read(&shell->pads[0], &confirm, &direction);
  bool start = false;
  int rc = launcher_menu_input(&m->menu, &m->events, confirm != 0, direction, &start);
  if (rc || !start) return rc;
  GameModule* g = services_of(m)->module;
  m->launch.start->arguments.realfe = 1;
  GameLoop* loop = loop_of(&m->launch);
  // The lodge is accepted as it is, the title only with menu mode 0 and setup_second 0. When
  // launcher_setup finds no selectable track it sets mode 1, so a start towards the title then
  // gives ZARN_ENOTSUP for as long as the mode stays 1.
  if (shell->next_screen != SHELL_NEXT_SCREEN_LODGE &&
      !(shell->next_screen == SHELL_NEXT_SCREEN_TITLE && m->menu.mode == 0 && g->setup_second == 0)) {
    return ZARN_ENOTSUP;
  }
  if (loop->next) return ZARN_EBUSY;
  int err = 0;
  if (!loading_module_create(&loop->next, &m->launch, &err)) return err ? err : 5;
  // The hand-over after the loading module creates the front end only on a play request,
  // which the launcher's own hand-over consumed.
  if (shell->play_requested_link) *shell->play_requested_link = 1;
  return 0;
}

}  // namespace

void launcher_pad_read(const UiPadRecord* pad, uint32_t* confirm, float* direction) {
  *confirm = 0;
  *direction = -1.0f;
  const auto* program = static_cast<const InputMapProgram*>(pad->input_map);
  const auto* port = static_cast<const InputPortFrame*>(pad->input_state);
  if (!program || !port) return;
  // The resting values, 0 and -1, are written again after a failed call, so that nothing it may
  // have left in the outputs reaches the menu.
  if (!input_action_test(program, port, kActionConfirm, confirm)) *confirm = 0;
  if (!input_action_eval(program, port, kActionDirection, direction)) *direction = -1.0f;
}

namespace {

// ---- draw ------------------------------------------------------------------------------------

const char* const kRows[LAUNCHER_ROWS - 1] = {
    "Game Path: ", "Game Mode: ",  "Game Event: ",  "1st Time WC Flag: ", "Track: ",   "Character: ",
    "Control Map: ", "Board: ", "Number of AI riders: ", "Screen Calibration: ", "HDTV: ", "Playlist: "};

// The value column. The module keeps no name tables of the event modes, types and slots
// nor a second course name, so those show their numbers and the track its short name.
int row_value(FrontEndModule* m, uint32_t row, char* out, uint32_t size) {
  const GameModule* g = services_of(m)->module;
  GameDataService* data = services_of(m)->game_data;
  // An empty text stands for a row without a value, and menu_draw then draws the label alone. A
  // nonzero return, by contrast, ends the drawing of the whole menu.
  out[0] = 0;
  int err = 0;
  int32_t value = 0, slot = 0, count = 0;
  switch (row) {
    case 0: snprintf(out, size, "%u", m->menu.mode); return 0;
    case 1: snprintf(out, size, "%u", m->menu.type); return 0;
    // One query gives both numbers: row 2 prints the slot and row 8 the count.
    case 2:
    case 8: {
      const int rc = code_of(m->events.current(m->events.context, &slot, &count, &err), err);
      if (!rc) snprintf(out, size, "%d", (int)(row == 2 ? slot : count));
      return rc;
    }
    case 3: {
      const int rc = code_of(game_data_first_time_flag(data, 0, &value, &err), err);
      if (!rc) snprintf(out, size, "%d", (int)value);
      return rc;
    }
    case 4: {
      const int32_t t = g->launcher_track;
      if (t < 0 || t >= (int32_t)LAUNCHER_COURSES) return ZARN_EINVAL;
      // The extra byte keeps the copy terminated when the name fills all LAUNCHER_NAME_BYTES.
      char name[LAUNCHER_NAME_BYTES + 1] = {};
      memcpy(name, g->course_tables.world_names[t], LAUNCHER_NAME_BYTES);
      return launcher_track_text(out, size, false, nullptr, nullptr, name);
    }
    case 5: {
      ProfileState* profile = nullptr;
      SessionState* session = nullptr;
      int rc = game_data_get_state_local(data, &profile, &session);
      if (rc) return rc;
      // The name takes two lookups: the profile gives the current player's slot, and the session
      // gives that player's character. Both numbers are range-checked before use; characters run
      // from 0 to 9.
      const uint32_t current = profile->character_slot;
      if (current >= PROFILE_PLAYERS) return ZARN_EINVAL;
      const int32_t character = session->players[current].character;
      if (character < 0 || character > 9) return ZARN_EINVAL;
      const char* name = profile_get_rider_name(profile, (uint32_t)character, character);
      // The precision bounds the read, so a name that fills its field without a terminator is not
      // read past its end.
      snprintf(out, size, "%.*s", (int)RIDER_NAME_SIZE, name ? name : "");
      return 0;
    }
    case 6: {
      const int rc = code_of(game_data_control_map_set(data, 0, &value, &err), err);
      if (!rc) snprintf(out, size, "%d", (int)value);
      return rc;
    }
    // A fixed text is enough, because menu_draw refuses any board but 0.
    case 7: snprintf(out, size, "Board"); return 0;
    case 9: snprintf(out, size, "%d", (int)m->menu.calibration); return 0;
    case 10: snprintf(out, size, "Off (NTSC)"); return 0;
    case 11: {
      const FeSoundOps* ops = fe_sound_ops();
      const char* name = ops->playlist_name(ops->context, sound_of(m), m->menu.playlist);
      snprintf(out, size, "%.*s", (int)SOUND_PLAYLIST_NAME_BYTES, name ? name : "");
      return 0;
    }
    default: return 0;
  }
}


// align 0 left, 1 right (x the right edge), 2 centred.
int text_draw(DrawContext* d, DrawCommandList* l, const TextStyle* style, float x, float y, const char* text,
              uint32_t align) {
  // Measuring takes 16-bit text, so the string is widened into 256 units, room for 255 characters
  // and the terminator; a longer one returns 132. Left-aligned text needs no width and skips both
  // the measuring and the limit. A text 100 wide starts at 480 when right-aligned to x 580, and at
  // 270 when centred on x 320.
  if (align) {
    uint16_t wide[256];
    const size_t n = strlen(text);
    if (n > 255) return 132;
    // Going through uint8_t stops bytes above 127 from being sign-extended where char is signed:
    // 0xE9 stays 0x00E9 instead of becoming 0xFFE9.
    for (size_t i = 0; i <= n; ++i) wide[i] = (uint8_t)text[i];
    const float width = font_measure_text(style, style->scale[0], style->scale[1], wide, nullptr, true);
    x -= align == 1 ? width : width * 0.5f;
  }
  font_draw_text(d, l, style, x, y, text);
  return sticky_or(d, 0);
}

int menu_draw(FrontEndModule* m, DrawContext* d, DrawCommandList* l) {
  LauncherResources* r = &m->resources;
  if (m->stage != LAUNCHER_STAGE_READY || !r->style.font) return ZARN_EINVAL;
  // Only the rider's own board is offered.
  if (m->menu.board != 0) return ZARN_EINVAL;
  // A copy, because colour and scale change below and r->style must keep its values for the next
  // frame.
  TextStyle style = r->style;
  // With the scale of 1.6 from assets_open, a line height of 10 puts the rows 16 apart, at 20, 36,
  // 52 and so on.
  const float line = (float)r->style.font->line_height * style.scale[1];
  float y = 20.0f;
  char value[256];
  for (uint32_t row = 0; row < LAUNCHER_ROWS; ++row) {
    const float b = row == m->menu.cursor ? 0.0f : 0.7843137f;
    const float colour[4] = {1.0f, 0.7843137f, b, b};
    memcpy(style.colour, colour, sizeof colour);
    int rc = 0;
    // The last row has no entry in kRows, so it must be caught before the array is read. For the
    // other rows the kRows index matches the case numbers in row_value.
    if (row == LAUNCHER_ROWS - 1) {
      rc = text_draw(d, l, &style, 320.0f, y, "Real Front End", 2);
    } else {
      rc = text_draw(d, l, &style, 60.0f, y, kRows[row], 0);
      if (!rc) rc = row_value(m, row, value, sizeof value);
      if (!rc && value[0]) rc = text_draw(d, l, &style, 580.0f, y, value, 1);
    }
    if (rc) return rc;
    y += line;
  }
  // The prompt goes away once a next module exists, since fe_module_update then reads no input.
  if (!loop_of(&m->launch)->next) {
    const float colour[4] = {1.0f, 0.9f, 0.9f, 0.0f};
    memcpy(style.colour, colour, sizeof colour);
    int rc = text_draw(d, l, &style, 320.0f, 420.0f, "press <start> to play", 2);
    if (rc) return rc;
  }
  const float colour[4] = {1.0f, 0.5f, 0.5f, 0.5f};
  memcpy(style.colour, colour, sizeof colour);
  style.scale[0] *= 0.5f;
  style.scale[1] *= 0.5f;
  return text_draw(d, l, &style, 60.0f, 420.0f, "Anims: 7", 0);
}

}  // namespace

// ---- creation --------------------------------------------------------------------------------

const EngineProcessOps* fe_module_ops(void) { return &kOps; }

bool fe_module_create(EngineProcess** slot, const LaunchContext* l, int* err) {
  if (!err) return false;
  *err = 0;
  // The slot must be empty, so that a live module is not overwritten and lost. On success it holds
  // the new module, which fe_module_free later releases; on failure it is left as it was.
  if (!slot || *slot || !launch_ok(l)) return fail(err, ZARN_EINVAL);
  GameLoop* loop = loop_of(l);
  if (!host_context_is_owner(loop->host)) return fail(err, ZARN_EPERM);
  FrontEndModule* m = static_cast<FrontEndModule*>(calloc(1, sizeof *m));
  if (!m) return fail(err, ZARN_ENOMEM);
  m->launch = *l;
  m->header.ops = &kOps;
  m->header.job.run = fe_module_load;
  m->header.owner = loop->host->actor;
  module_fade_init(&m->fade);
  m->events = launcher_event_ops_game_data(l->shell->services->game_data);
  m->pad_read = launcher_pad_read;
  // The settings carry m as their context and the menu points at them inside the same allocation,
  // so a module must not be copied or moved once it is created.
  m->settings = LauncherSettingOps{m,         first_time_set, character_set,  character_get,
                                   control_map_store, board_get, board_set, playlist_count, playlist_select};
  m->menu.settings = &m->settings;
  m->resources.dot = m->resources.menu = -1;
  *slot = &m->header;
  return true;
}

bool fe_module_is(const EngineProcess* p, const ShellContext* shell) {
  return p && p->ops == &kOps && reinterpret_cast<const FrontEndModule*>(p)->launch.shell == shell;
}

// ---- the load entry --------------------------------------------------------------------------

void launcher_courses_of(const GameModule* g, LauncherCourse out[LAUNCHER_COURSES]) {
  for (uint32_t i = 0; i < LAUNCHER_COURSES; ++i) {
    memcpy(out[i].name, g->course_tables.world_names[i], LAUNCHER_NAME_BYTES);
    out[i].word = 0;
  }
}

// Fills one selector or, with as_list, the picture table; `selector` is then unused and may be
// null. A missing file with missing_allowed returns 0 and leaves the selectors as they were, so
// they must be -1 beforehand.
int launcher_image_load(FrontEndModule* m, const char* path, bool missing_allowed, bool as_list, int32_t* selector) {
  LauncherResources* r = &m->resources;
  FileService* files = files_of(m);
  if (!asset_file_load_unpacked(&r->file, files, path, priority_of(m))) {
    // The cause is read out before the release, which works on the same record.
    const bool missing = not_found(&r->file);
    const int code = asset_error(&r->file);
    asset_file_release(&r->file, files);
    return missing && missing_allowed ? 0 : code;
  }
  int rc = 0;
  const int parsed = shpx_parse(&r->directory, r->file.data, r->file.size);
  if (parsed != SHPX_OK) {
    rc = parsed == SHPX_PARSE_NO_MEMORY ? ZARN_ENOMEM : ZARN_EINVAL;
  } else if (r->directory.count == 0 && !as_list) {
    rc = ZARN_EINVAL;
  } else {
    // A list takes at most LAUNCHER_PICTURES_MAX entries and ignores the rest; a single image
    // takes entry 0. An empty directory is an error for a single image but just gives an empty
    // list.
    const uint32_t n = as_list ? (r->directory.count < LAUNCHER_PICTURES_MAX ? r->directory.count
                                                                              : (uint32_t)LAUNCHER_PICTURES_MAX)
                               : 1u;
    for (uint32_t i = 0; i < n && !rc; ++i) {
      const ShpxEntry* e = &r->directory.entries[i];
      int32_t* out = as_list ? &r->pictures[i] : selector;
      memset(&r->texture, 0, sizeof r->texture);
      if (!texture_slot_create(draw_of(m), -1, 1, e->block, e->remaining, out, &r->texture)) {
        fprintf(stderr, "alternate frontend image load failed: path=%s decode=%d native=%d\n", path,
                (int)r->texture.result, (int)r->texture.second);
        *out = -1;
        rc = r->texture.second ? (int)r->texture.second : 5;
      } else if (as_list) {
        // Counts up only after a success: if entry 3 fails, picture_count is 3 and pictures 0 to 2
        // stay for resources_close to release.
        r->picture_count = i + 1;
      }
    }
  }
  // Parse and texture failures come through here too, so the directory and the file are given back
  // either way. A failed release is reported only when there is no earlier error for it to hide.
  shpx_free(&r->directory);
  if (!asset_file_release(&r->file, files) && !rc) rc = asset_error(&r->file);
  return rc;
}

int launcher_world_open(FrontEndModule* m) {
  memset(&m->tracks, 0, sizeof m->tracks);
  FileService* files = files_of(m);
  const char* archive = "data/worlds/bam.big";
  uint32_t size = 0;
  FileStatus status = {};
  int rc = 0;
  // The archive is optional: when it is not found, the track file is tried without a mount. Any
  // other failure of the query ends here, before there is anything to release.
  if (file_service_query_size(files, nullptr, archive, &size, &status)) {
    FileJob job = {};
    job.kind = FILE_JOB_MOUNT;
    job.priority = kJobPriority;
    job.target = archive;
    job.name = "";
    int err = 0;
    const bool ok = file_job_run(files, &job, &err);
    // Kept even when the job failed, so that the unmount below covers an archive the job left
    // behind.
    if (job.status.archive) m->archive = job.status.archive;
    if (!ok) rc = latch(&m->world_error, err ? err : 5);
  } else if (status.kind != FILE_STATUS_NOT_FOUND) {
    return latch(&m->world_error, status.code ? status.code : 5);
  }
  // A track file that cannot be loaded is no error here: the list stays zeroed, and launcher_setup
  // turns to its fallback event.
  if (!rc && asset_file_load_lenient(&m->world_file, files, "|data/worlds/bam.xdb", priority_of(m))) {
    LauncherCourse courses[LAUNCHER_COURSES];
    launcher_courses_of(services_of(m)->module, courses);
    rc = latch(&m->world_error,
               launcher_tracks_build(&m->tracks, m->world_file.data, m->world_file.size, courses));
  }
  asset_file_release(&m->world_file, files);
  if (m->archive) {
    FileJob job = {};
    job.kind = FILE_JOB_UNMOUNT;
    job.priority = kJobPriority;
    job.target = m->archive;
    int err = 0;
    if (file_job_run(files, &job, &err)) m->archive = nullptr;
    else latch(&m->world_error, err ? err : 5);
  }
  // Returns the latched error and not rc, so that a failed unmount after a good read also counts.
  return m->world_error;
}

// Finds the first selectable entry: with the flags 0, 0, 1 it stores 2 and returns true. A false
// result leaves 0 in *entry.
bool launcher_setup_track(const LauncherTrackList* list, int32_t* entry) {
  *entry = 0;
  if (!list || !list->present) return false;
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->entries[i].selectable) {
      *entry = (int32_t)i;
      return true;
    }
  }
  return false;
}

int launcher_setup(FrontEndModule* m) {
  GameDataService* data = services_of(m)->game_data;
  GameModule* g = services_of(m)->module;
  if (!data) return latch(&m->error, ZARN_EINVAL);
  const LauncherEventOps* e = &m->events;
  int err = 0;
  int rc = 0;
  // setup_step moves on only after a success, so another call would resume at the step that
  // failed. A failure that left err at 0 counts as 5. The order matters: the game data is loaded
  // before its board word is fetched, and step 6 chooses the track that step 7 writes to the game
  // module.
  while (m->setup_step < LAUNCHER_SETUP_DONE && !rc) {
    int32_t flag = 0;
    bool ok = true;
    switch (m->setup_step) {
      case 0: ok = game_data_ensure_loaded(data, &err) != 0; break;
      case 1:
        ok = game_data_board_word(data, &m->board_word, &err) != 0;
        if (ok) *m->board_word = 0;
        m->menu.board = 0;
        break;
      case 2: ok = (err = race_setup_reset(event_mode_event_setup(g->event_mode), 1)) == 0; break;
      case 3: ok = e->select_mode(e->context, 0, &err) != 0; break;
      case 4: ok = e->select_type(e->context, 4, &flag, &err) != 0; break;
      case 5: ok = e->select_slot(e->context, 12, &flag, &err) != 0; break;
      case 6: {
        g->setup_second = 0;
        m->menu.selection.track_cursor = 0;
        for (uint32_t& t : m->menu.remembered) t = 4;
        int32_t entry = 0;
        if (launcher_setup_track(&m->tracks, &entry)) {
          m->menu.selection.track_cursor = entry;
        } else {
          // No list, or none of it selectable: the event of the plain set-up.
          m->tracks.present = 0;
          // With `present` cleared, step 7 leaves the module's track alone. If selecting mode 1
          // fails, the type is not tried and err keeps the cause.
          ok = e->select_mode(e->context, 1, &err) != 0 && e->select_type(e->context, 4, &flag, &err) != 0;
          m->menu.mode = 1;
        }
        m->menu.type = 4;
        break;
      }
      case 7:
        if (m->tracks.present) {
          g->launcher_track = m->tracks.entries[m->menu.selection.track_cursor].course;
          g->track_from_list = 1;
        }
        // Row 4 is the track row in kRows, so the cursor starts there.
        m->menu.cursor = 4;
        m->menu.calibration = -1;
        m->menu.pictures = m->resources.picture_count;
        m->menu.playlist = 0;
        m->menu.character = 2;
        m->menu.selection.tracks = &m->tracks;
        // The menu gets the addresses of the game module's fields, not copies, so both work on the
        // same track.
        m->menu.selection.module_track = &g->launcher_track;
        m->menu.selection.from_list = &g->track_from_list;
        break;
      case 8: ok = game_data_player_setup_init(data, &m->menu.control_map, &err) != 0; break;
      case 9: {
        // Without playlists (no playlist.inf) there is nothing to select.
        uint32_t count = 0;
        err = m->settings.playlist_count(m->settings.context, &count);
        if (!err && count) err = m->settings.playlist_select(m->settings.context, 0);
        ok = err == 0;
        break;
      }
      case 10: ok = game_data_store_players(data, &err) != 0; break;
      case 11: ok = e->apply(e->context, &err) != 0; break;
      default: break;
    }
    if (!ok) rc = err ? err : 5;
    else ++m->setup_step;
  }
  return latch(&m->error, rc);
}

int launcher_init(FrontEndModule* m) {
  // in_use is tested so that a second load cannot run over resources that are still held.
  if (m->resources.in_use || !launch_ok(&m->launch) || !services_of(m)->game_data) return latch(&m->error, 22);
  int rc = assets_open(m);
  if (rc) return latch(&m->error, rc);
  m->stage = 1;
  rc = launcher_world_open(m);
  if (rc) return latch(&m->error, rc);
  m->stage = 2;
  rc = launcher_image_load(m, "data/textures/backs.xsh", true, true, nullptr);
  if (rc) return latch(&m->error, rc);
  m->resources.stage = 4;
  m->stage = 3;
  int32_t status = 0;
  // setup_on_owner returns nothing, so the outcome of launcher_setup comes back through m->error.
  // That is checked separately from the hand-over, which can fail by itself.
  if (!draw_context_run_on_owner(draw_of(m), setup_on_owner, m, &status)) return latch(&m->error, status ? status : 5);
  if (m->error) return m->error;
  // Set last, because input and menu_draw test for this stage and must not meet selections that
  // are still being filled in.
  m->stage = LAUNCHER_STAGE_READY;
  return 0;
}

void fe_module_load(SourceJob* job) {
  FrontEndModule* m = reinterpret_cast<FrontEndModule*>(job);
  const int rc = launcher_init(m);
  if (rc) job->error = rc;
}

// ---- the slots -------------------------------------------------------------------------------

uint64_t fe_module_update(EngineProcess* p) {
  if (!owner(p)) return refused();
  FrontEndModule* m = of(p);
  module_fade_step(&m->fade);
  if (!loop_of(&m->launch)->next) {
    // Until the load has finished, input returns ZARN_EINVAL and the update passes it on, leaving
    // the dots where they are.
    const int rc = input(m);
    if (rc) return engine_result(rc, 0, 0);
  }
  launcher_dots_step(&m->dots);
  launcher_dots_step(&m->dots);
  return 0;
}

uint64_t fe_module_draw(EngineProcess* p) {
  if (!owner(p)) return refused();
  FrontEndModule* m = of(p);
  RenderModule* render = m->launch.render;
  GameRenderer* r = render->renderer;
  DrawContext* d = draw_of(m);
  int empty = 0;
  if (!game_renderer_ready(r, &empty)) return engine_result(sticky_or(d, 5), 0, 0);
  // A result of 0 lacks the drew flag, so the caller can tell this case from a finished frame.
  if (!empty) return 0;
  DrawCommandList* list = static_cast<DrawCommandList*>(r->draw_list);
  int32_t covered = 0, error = 0;
  if (!module_fade_draw(m->fade.value, d, list, &render->matrices, &covered, &error)) {
    return engine_result(error ? error : 5, 0, 0);
  }
  // The fade is drawn first and reports through `covered` whether the menu is to be left out. The
  // frame is still finished below and reported as drawn.
  if (!covered && m->stage == LAUNCHER_STAGE_READY) {
    draw_matrix_reset(d, &render->matrices);
    // menu_draw places its text in this 640 by 480 space, which makes its x of 320 the middle.
    draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, -1.0f, 1.0f, 1, 0);
    d->state->textures[0] = (int16_t)m->resources.dot;
    launcher_dots_draw_rects(&m->dots, d, list);
    const int rc = menu_draw(m, d, list);
    if (rc) return engine_result(rc, 0, 0);
  }
  game_renderer_frame(d, list);
  if (draw_context_failed(d)) return engine_result(sticky_or(d, 5), 0, 0);
  return engine_result(0, 1, ENGINE_RESULT_DREW_SHIFT);
}

int32_t fe_module_start(EngineProcess* p) {
  if (!owner(p)) return ZARN_EPERM;
  FrontEndModule* m = of(p);
  if (m->started) return 0;
  // `started` is set only after a successful commit, so a failed start can be tried again, while a
  // repeated one returns 0 without a second commit.
  const int rc = texture_marks_commit(draw_of(m));
  if (rc) return rc;
  m->started = 1;
  return 0;
}

uint64_t fe_module_quiesce(EngineProcess* p) {
  if (!owner(p)) return refused();
  // Starts the fade and passes its answer on as the ready flag; the error part of the result is 0
  // either way.
  return engine_result(0, module_fade_start(&of(p)->fade) ? 1u : 0u, ENGINE_RESULT_READY_SHIFT);
}

uint64_t fe_module_stop(EngineProcess* p) {
  if (!owner(p)) return refused();
  FrontEndModule* m = of(p);
  if (!m->stopped) {
    // Stopping may take several calls: while the release is pending, its code comes back without
    // the stopped flag. If the shell check below refuses, the next call finds the resources
    // already closed and goes straight to that check.
    const int rc = resources_close(m);
    if (rc) return engine_result(rc, 0, 0);
    ShellContext* shell = m->launch.shell;
    // Refuses while the shell holds a front end or names another launcher, so that the clear below
    // can remove only this module's own entry.
    if (shell->frontend || (shell->launcher && shell->launcher != p)) return engine_result(ZARN_EBUSY, 0, 0);
    shell->launcher = nullptr;
    m->stopped = 1;
  }
  // The load's error travels with the stopped flag, so the flag and not the code tells whether the
  // stop is complete.
  return engine_result(m->error, 1, ENGINE_RESULT_STOPPED_SHIFT);
}

uint64_t fe_module_free(EngineProcess* p) {
  if (!owner(p)) return refused();
  FrontEndModule* m = of(p);
  // Read before the stop, which sets the flag. If this call did the stopping, the result carries
  // both done and stopped; if the module was already stopped, it carries done alone.
  const bool was_stopped = m->stopped != 0;
  const uint64_t stopped = fe_module_stop(p);
  // Without the stopped flag the module stays allocated, and the caller must call again.
  if (!engine_result_flag(stopped, ENGINE_RESULT_STOPPED_SHIFT)) return stopped;
  // Taken out first, because m may not be read after free.
  const int32_t error = m->error;
  free(m);
  return engine_result(error, 1, ENGINE_RESULT_DONE_SHIFT) |
         (was_stopped ? 0 : ((uint64_t)1 << ENGINE_RESULT_STOPPED_SHIFT));
}
