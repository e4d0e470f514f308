/*
 * Holds the two tables through which the shell calls the front-end screens and the front-end
 * sound, with a default for both. g_screens and g_sound start at the defaults, whose entries do no
 * work and answer with an error, null or zero. An install call swaps the pointer and hands back
 * the old one, and the getters return whatever is in force at that moment. No table is copied, so
 * an installed one must stay alive while it is in force.
 */
#include "ui/shell/front_screen_ops.h"

#include "game/loop/game_neighbours.h"
#include "host/common/status.h"
#include "ui/shell/fe_sound_ops.h"

namespace {

int create(void*, uint32_t, UiScreen**, FrontEndProcess*, const int32_t*, uint32_t, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
UiScreen* cast(void*, uint32_t, UiScreen* const*) { return nullptr; }
int transition_create(void*, FrontEndProcess*, UiManager*, void*, UiScreen**, void**, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
int transition_attach(void*, UiManager*, void*, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
// A caller must look at the return value before done, because done is left unwritten here.
int transition_play(void*, void*, uint32_t* err, int32_t*) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
int backdrop_finish(void*, UiScreen*, void*, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
int attach(void*, FrontEndProcess*, const void*) { return 0; }
int bind(void*, void*, DrawContext*, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
int slot_load(void*, void*, uint32_t, uint32_t, int32_t, const FeCharacterBinding*, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
int step(void*, FrontEndProcess*, const FeCharacterBinding*, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
int slot_pose(void*, void*, const void*, const FeCharacterBinding*, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
int draw(void*, void*, DrawContext*, DrawCommandList*, const void*, MatrixStack*, int32_t, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}
// By the table's contract 0 reads as still in use, so a wait for 1 does not end while this entry
// is in force.
int release(void*, FrontEndProcess*, DrawContext*) { return 0; }
int mapgfx(void*, MapGraphics*) { return ZARN_ENOTSUP; }
int format_time(void*, const void*, const void*, float, char*, uint32_t) { return ZARN_ENOTSUP; }
// Until the options menu's kind is built its screen runs on the default table.
const ScreenHandlerTable* options_handlers(void*) { return nullptr; }

const FrontScreenOps kUnbuilt = {nullptr, create,    cast,      transition_create, transition_attach, transition_play,
                                 backdrop_finish, attach, bind, slot_load, step, slot_pose, draw, release, mapgfx,
                                 options_handlers, format_time};
const FrontScreenOps* g_screens = &kUnbuilt;

int sound_frame(void*, SoundSystem*, float) { return ZARN_ENOTSUP; }
int sound_start(void*, SoundSystem*) { return ZARN_ENOTSUP; }
// With no return value, the entry reports through out: ZARN_ENOTSUP in the second field, zeros
// around it. A null out is accepted.
void sound_stop(void*, SoundSystem*, GameStepResult* out) {
  if (out) *out = GameStepResult{0, ZARN_ENOTSUP, 0};
}
int sound_teardown(void*, SoundSystem*) { return ZARN_ENOTSUP; }
int sound_idle(void*, SoundSystem*) { return 0; }
// Both words are cleared so that a caller reporting a failed frame does not read uninitialised
// values.
uint32_t sound_state(void*, SoundSystem*, uint32_t* phase, uint32_t* flash) {
  if (phase) *phase = 0;
  if (flash) *flash = 0;
  return 0;
}
int second_intro(void*, SoundSystem*) { return 0; }
int playlist_count(void*, SoundSystem*, uint32_t* count) {
  if (count) *count = 0;
  return ZARN_ENOTSUP;
}
const char* playlist_name(void*, SoundSystem*, uint32_t) { return nullptr; }
int playlist_select(void*, SoundSystem*, uint32_t, const int32_t*) { return ZARN_ENOTSUP; }

// Initialised by position: start, teardown, idle and second_intro share one signature, so the
// compiler would accept them in the wrong order.
const FeSoundOps kSoundUnbuilt = {nullptr,      sound_frame,    sound_start,    sound_stop,
                                  sound_teardown, sound_idle,   sound_state,    second_intro,
                                  playlist_count, playlist_name, playlist_select};
const FeSoundOps* g_sound = &kSoundUnbuilt;

}  // namespace

const FrontScreenOps* front_screen_ops_unbuilt(void) { return &kUnbuilt; }
const FrontScreenOps* front_screen_ops_install(const FrontScreenOps* ops) {
  const FrontScreenOps* previous = g_screens;
  g_screens = ops ? ops : &kUnbuilt;
  return previous;
}
const FrontScreenOps* front_screen_ops(void) { return g_screens; }

const FeSoundOps* fe_sound_ops_unbuilt(void) { return &kSoundUnbuilt; }
const FeSoundOps* fe_sound_ops_install(const FeSoundOps* ops) {
  const FeSoundOps* previous = g_sound;
  g_sound = ops ? ops : &kSoundUnbuilt;
  return previous;
}
const FeSoundOps* fe_sound_ops(void) { return g_sound; }
