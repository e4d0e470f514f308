/*
 * Exercises a mailbox that carries input events from SDL's queue to one attached reader, plus its
 * key and pointer mapping. Tests of the filter push synthetic SDL events, pump() runs the filter
 * with the current generation, and drain() pops what arrived. A reader attaches by popping with
 * its id; a new reader, a changed geometry or a clear moves the generation on. The first filter
 * run under a new generation throws away what it finds, so attach() comes before the events that
 * should get through.
 */
#include "enginehost/input/host_input_mailbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/common/status.h"

namespace {

const uint32_t kWindow = 7;
// The id must not be 0: a pop for reader 0 is refused with ZARN_EINVAL.
const uint64_t kReader = 0x5151;

// Window and drawable agree, so one window pixel is one drawable pixel. The 4:3 picture is 1080 *
// 4 / 3 = 1440 wide, which leaves side bars of (1920 - 1440) / 2 = 240. The pointer tests rely on
// these numbers.
HostInputGeometry geometry_1080() {
  HostInputGeometry g{};
  g.window_id = kWindow;
  g.window_width = 1920;
  g.window_height = 1080;
  g.drawable_width = 1920;
  g.drawable_height = 1080;
  g.aspect_width = 4;
  g.aspect_height = 3;
  g.focused = 1;
  return g;
}

class Mailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    // SDL's queue is shared by the whole process, so leftovers from SDL itself or an earlier test
    // would upset the counts that queued() returns.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    ASSERT_EQ(host_input_mailbox_create(&box_), 0);
    HostInputGeometry g = geometry_1080();
    ASSERT_EQ(host_input_mailbox_set_geometry(box_, &g), 0);
    filter_.mailbox = box_;
    filter_.window_id = kWindow;
  }
  void TearDown() override {
    EXPECT_EQ(host_input_mailbox_destroy(&box_), 0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }

  // Attaches the reader and runs the pump that sees the new generation (it discards).
  void attach() {
    HostInputEvent e;
    uint32_t got = 9;
    ASSERT_EQ(host_input_mailbox_pop(box_, kReader, &e, &got), 0);
    ASSERT_EQ(got, 0u);
    pump();
  }
  // The generation is read just before the run, so the filter acts on the current one. A test that
  // needs a stale generation calls host_input_filter_run() itself.
  void pump() {
    uint32_t attached = 0;
    uint64_t generation = 0;
    ASSERT_EQ(host_input_mailbox_query(box_, &attached, &generation), 0);
    host_input_filter_run(&filter_, generation);
  }
  // 100 turns are more than the 64 events the ring holds, so a full ring is emptied and a pop that
  // never runs dry still ends. ASSERT macros cannot be used here because the function returns a
  // value.
  std::vector<HostInputEvent> drain() {
    std::vector<HostInputEvent> out;
    for (int i = 0; i < 100; ++i) {
      HostInputEvent e;
      uint32_t got = 0;
      EXPECT_EQ(host_input_mailbox_pop(box_, kReader, &e, &got), 0);
      if (!got) break;
      out.push_back(e);
    }
    return out;
  }
  // With a null event array SDL counts the matching events and leaves them in the queue.
  int queued() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT); }

  // SDL_PushEvent returns 1 when the event was queued and 0 when it was filtered out. A fatal
  // failure here returns from the helper, not from the calling test.
  static void key(uint32_t type, SDL_Keycode sym, uint16_t mod = 0, uint8_t repeat = 0,
                  uint32_t window = kWindow) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  static void motion(int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = kWindow;
    e.motion.x = x;
    e.motion.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  static void button(uint32_t type, uint8_t which, int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = kWindow;
    e.button.button = which;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  static void wheel(int32_t y, uint32_t direction) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = kWindow;
    e.wheel.y = y;
    e.wheel.direction = direction;
    e.wheel.mouseX = 11;
    e.wheel.mouseY = 12;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }

  HostInputMailbox* box_ = nullptr;
  HostInputFilter filter_{};
};

TEST_F(Mailbox, CreateDestroyAndPushRefusals) {
  HostInputMailbox* other = nullptr;
  EXPECT_EQ(host_input_mailbox_create(nullptr), ZARN_EINVAL);
  EXPECT_EQ(host_input_mailbox_create(&box_), ZARN_EINVAL);  // slot taken
  // Same mailbox, different variable: destroy wants the slot the mailbox was created in, so this
  // is refused and box_ stays usable for the rest of the test.
  HostInputMailbox* moved = box_;
  EXPECT_EQ(host_input_mailbox_destroy(&moved), ZARN_EINVAL);  // not its own slot
  EXPECT_EQ(host_input_mailbox_destroy(&other), ZARN_EINVAL);

  HostInputEvent e{};
  e.kind = HOST_INPUT_UP;
  EXPECT_EQ(host_input_mailbox_push(box_, &e), ZARN_ECANCELED);  // no reader
  HostInputEvent out;
  uint32_t got = 0;
  EXPECT_EQ(host_input_mailbox_pop(box_, 0, &out, &got), ZARN_EINVAL);
  EXPECT_EQ(host_input_mailbox_pop(box_, kReader, nullptr, &got), ZARN_EINVAL);
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader, &out, &got), 0);

  for (uint32_t kind : {0u, 12u}) {
    e.kind = kind;
    EXPECT_EQ(host_input_mailbox_push(box_, &e), ZARN_EINVAL) << kind;
  }
  e.kind = HOST_INPUT_UP;
  uint32_t attached = 0;
  uint64_t generation = 0;
  ASSERT_EQ(host_input_mailbox_query(box_, &attached, &generation), 0);
  EXPECT_EQ(attached, 1u);
  // A non-zero generation must match the mailbox's current one. Zero, as in the events pushed
  // further down, is accepted without such a match.
  e.generation = generation - 1;
  EXPECT_EQ(host_input_mailbox_push(box_, &e), ZARN_NOT_NOW);
  e.generation = generation;
  for (uint32_t i = 0; i < HOST_INPUT_RING; ++i) ASSERT_EQ(host_input_mailbox_push(box_, &e), 0) << i;
  EXPECT_EQ(host_input_mailbox_push(box_, &e), ZARN_EAGAIN);

  // Unfocused or paused windows take nothing; the same geometry again changes nothing.
  HostInputGeometry g = geometry_1080();
  ASSERT_EQ(host_input_mailbox_set_geometry(box_, &g), 0);
  // A geometry that differed would have emptied the ring, so 64 events here show that the repeated
  // one was ignored.
  EXPECT_EQ(drain().size(), 64u);
  g.focused = 0;
  ASSERT_EQ(host_input_mailbox_set_geometry(box_, &g), 0);
  // The geometry change moved the generation, so the old value would be stale. With 0, the missing
  // focus is what causes the refusal.
  e.generation = 0;
  EXPECT_EQ(host_input_mailbox_push(box_, &e), ZARN_ECANCELED);
  g.focused = 1;
  g.pointer_unavailable = 1;
  ASSERT_EQ(host_input_mailbox_set_geometry(box_, &g), 0);
  EXPECT_EQ(host_input_mailbox_push(box_, &e), ZARN_ECANCELED);

  // Clearing detaches the reader.
  g.pointer_unavailable = 0;
  ASSERT_EQ(host_input_mailbox_set_geometry(box_, &g), 0);
  ASSERT_EQ(host_input_mailbox_push(box_, &e), 0);
  ASSERT_EQ(host_input_mailbox_clear(box_), 0);
  EXPECT_EQ(host_input_mailbox_push(box_, &e), ZARN_ECANCELED);
  ASSERT_EQ(host_input_mailbox_query(box_, &attached, &generation), 0);
  EXPECT_EQ(attached, 0u);
}

TEST_F(Mailbox, NewReaderAndNewGeometryEmptyTheRing) {
  HostInputEvent e{}, out;
  uint32_t got = 0;
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader, &out, &got), 0);
  e.kind = HOST_INPUT_ACCEPT;
  ASSERT_EQ(host_input_mailbox_push(box_, &e), 0);
  // The attaching pop hands out nothing although an event was waiting; the second pop shows that
  // the event is gone and was not merely held back.
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader + 1, &out, &got), 0);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader + 1, &out, &got), 0);
  EXPECT_EQ(got, 0u);  // the new reader saw nothing of the old one's

  ASSERT_EQ(host_input_mailbox_push(box_, &e), 0);
  HostInputGeometry g = geometry_1080();
  g.window_width = 1280;
  ASSERT_EQ(host_input_mailbox_set_geometry(box_, &g), 0);
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader + 1, &out, &got), 0);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(host_input_mailbox_push(box_, &e), 0);
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader + 1, &out, &got), 0);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(out.geometry.window_width, 1280u);  // carries the geometry of its time
}

// With the counter at its maximum there is no next generation, so a clear, a takeover by another
// reader and a new geometry fail with ZARN_EOVERFLOW. Reader, queued event and geometry must stay
// as they were.
TEST_F(Mailbox, GenerationOverflowLeavesTheMailboxAlone) {
  HostInputEvent e{}, out;
  uint32_t got = 0;
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader, &out, &got), 0);
  e.kind = HOST_INPUT_DOWN;
  ASSERT_EQ(host_input_mailbox_push(box_, &e), 0);
  box_->generation = UINT64_MAX;
  EXPECT_EQ(host_input_mailbox_clear(box_), ZARN_EOVERFLOW);
  EXPECT_EQ(host_input_mailbox_pop(box_, kReader + 1, &out, &got), ZARN_EOVERFLOW);
  HostInputGeometry g = geometry_1080();
  g.window_height = 720;
  EXPECT_EQ(host_input_mailbox_set_geometry(box_, &g), ZARN_EOVERFLOW);
  EXPECT_EQ(box_->geometry.window_height, 1080u);
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader, &out, &got), 0);
  EXPECT_EQ(got, 1u);
}

// Kind 0 means the key is not for the mailbox. Shift turns Tab from 2 to 1 but makes S give 0;
// Ctrl, Alt and GUI give 0 with the keys tried here, and Num Lock is ignored.
TEST_F(Mailbox, KeyKinds) {
  struct Case {
    SDL_Keycode key;
    uint16_t mod;
    uint32_t kind;
  } cases[] = {
      {SDLK_UP, 0, 1},          {SDLK_w, 0, 1},         {SDLK_TAB, KMOD_LSHIFT, 1},
      {SDLK_DOWN, 0, 2},        {SDLK_s, 0, 2},         {SDLK_TAB, 0, 2},
      {SDLK_LEFT, 0, 3},        {SDLK_a, 0, 3},         {SDLK_RIGHT, 0, 4},
      {SDLK_d, 0, 4},           {SDLK_RETURN, 0, 5},    {SDLK_SPACE, 0, 5},
      {SDLK_KP_ENTER, 0, 5},    {SDLK_BACKSPACE, 0, 6}, {SDLK_ESCAPE, 0, 6},
      {SDLK_F10, 0, 7},         {SDLK_s, KMOD_LCTRL, 0}, {SDLK_s, KMOD_RSHIFT, 0},
      {SDLK_TAB, KMOD_LALT, 0}, {SDLK_UP, KMOD_RGUI, 0}, {SDLK_q, 0, 0},
      {SDLK_F9, 0, 0},          {SDLK_UP, KMOD_NUM, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_input_key_kind(c.key, c.mod), c.kind) << c.key << " mod " << c.mod;
  }
}

// Maps a window pixel into a space 480 high in which 4:3 content is 640 wide. The scale is 640 /
// 1440 at first, so x = 960 gives (960 - 240) * 640 / 1440 = 320.
TEST_F(Mailbox, PointerMapLetterboxes) {
  HostInputEvent e{};
  e.geometry = geometry_1080();
  float vx = -1, vy = -1;
  ASSERT_EQ(host_input_pointer_map(&e, 240, 0, &vx, &vy), 0);
  EXPECT_FLOAT_EQ(vx, 0.0f);
  EXPECT_FLOAT_EQ(vy, 0.0f);
  ASSERT_EQ(host_input_pointer_map(&e, 1679, 1079, &vx, &vy), 0);
  EXPECT_LT(vx, 640.0f);
  EXPECT_GT(vx, 639.0f);
  EXPECT_LT(vy, 480.0f);
  ASSERT_EQ(host_input_pointer_map(&e, 960, 540, &vx, &vy), 0);
  EXPECT_FLOAT_EQ(vx, 320.0f);
  EXPECT_FLOAT_EQ(vy, 240.0f);
  EXPECT_EQ(host_input_pointer_map(&e, 239, 10, &vx, &vy), ZARN_ERANGE);  // side bar
  EXPECT_EQ(host_input_pointer_map(&e, 1680, 10, &vx, &vy), ZARN_ERANGE);
  EXPECT_EQ(host_input_pointer_map(&e, 960, 1080, &vx, &vy), ZARN_ERANGE);
  EXPECT_EQ(host_input_pointer_map(&e, -1, 10, &vx, &vy), ZARN_ERANGE);
  EXPECT_EQ(host_input_pointer_map(nullptr, 1, 1, &vx, &vy), ZARN_EINVAL);

  // A half-size window over a full-size drawable scales up; 16:9 fills it and extends x.
  e.geometry.window_width = 960;
  e.geometry.window_height = 540;
  // Window x 120 is drawable x 120 * 1920 / 960 = 240, the first pixel of the picture.
  ASSERT_EQ(host_input_pointer_map(&e, 120, 0, &vx, &vy), 0);
  EXPECT_FLOAT_EQ(vx, 0.0f);
  e.geometry.aspect_width = 16;
  e.geometry.aspect_height = 9;
  ASSERT_EQ(host_input_pointer_map(&e, 0, 0, &vx, &vy), 0);
  // Content wider than 4:3 stays centred on x = 320. At 16:9 it is 480 * 16 / 9 = 853.33 wide, so
  // the left edge lies at 320 - 426.67 = -106.67.
  EXPECT_NEAR(vx, 320.0 - 16.0 * 480.0 / 9.0 / 2.0, 1e-3);

  // Each copy breaks one field. The geometry is still 16:9 here, so pixel (10, 10) is not in a bar
  // and the refusal must come from the broken field.
  HostInputGeometry broken[4];
  for (HostInputGeometry& g : broken) g = e.geometry;
  broken[0].focused = 0;
  broken[1].pointer_unavailable = 1;
  broken[2].aspect_height = 0;
  broken[3].drawable_width = 0;
  for (const HostInputGeometry& g : broken) {
    e.geometry = g;
    EXPECT_EQ(host_input_pointer_map(&e, 10, 10, &vx, &vy), ZARN_ERANGE);
  }
}

// An odd margin is halved downward: the extra pixel lies right of or below the picture.
TEST_F(Mailbox, OddLetterboxMarginsLeaveTheSparePixelAfterThePicture) {
  HostInputEvent e{};
  e.geometry = geometry_1080();
  float vx = -1, vy = -1;
  struct Case {
    uint32_t width, height;  // window and drawable alike, 4:3 content
    int32_t first_x, first_y;  // the picture's first pixel
    int32_t end_x, end_y;      // one past its last
  } cases[] = {
      {1921, 1080, 240, 0, 1680, 1080},  // side bars of 240 and 241
      {1440, 1081, 0, 0, 1440, 1080},    // a bottom bar of 1
      {1440, 1083, 0, 1, 1440, 1081},    // bars of 1 and 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    e.geometry.window_width = e.geometry.drawable_width = c.width;
    e.geometry.window_height = e.geometry.drawable_height = c.height;
    ASSERT_EQ(host_input_pointer_map(&e, c.first_x, c.first_y, &vx, &vy), 0);
    EXPECT_FLOAT_EQ(vx, 0.0f);
    EXPECT_FLOAT_EQ(vy, 0.0f);
    ASSERT_EQ(host_input_pointer_map(&e, c.end_x - 1, c.end_y - 1, &vx, &vy), 0);
    // The picture is 1440 by 1080 in each case, so its last pixel lies 640 / 1440 = 0.444 short of
    // the far edge, at (639.556, 479.556).
    EXPECT_FLOAT_EQ(vx, 640.0f - 640.0f / 1440.0f);
    EXPECT_FLOAT_EQ(vy, 480.0f - 480.0f / 1080.0f);
    if (c.first_x > 0) {
      EXPECT_EQ(host_input_pointer_map(&e, c.first_x - 1, c.first_y, &vx, &vy), ZARN_ERANGE);
    }
    if (c.first_y > 0) {
      EXPECT_EQ(host_input_pointer_map(&e, c.first_x, c.first_y - 1, &vx, &vy), ZARN_ERANGE);
    }
    if ((uint32_t)c.end_x < c.width) {
      EXPECT_EQ(host_input_pointer_map(&e, c.end_x, c.first_y, &vx, &vy), ZARN_ERANGE);
    }
    if ((uint32_t)c.end_y < c.height) {
      EXPECT_EQ(host_input_pointer_map(&e, c.first_x, c.end_y, &vx, &vy), ZARN_ERANGE);
    }
  }
}

// Queues a mixture and lets one pump sort it. An event becomes a mailbox event, is consumed
// without one, or stays in SDL's queue. The 20 motions collapse into the last position, (19, 38).
TEST_F(Mailbox, FilterTurnsWindowEventsIntoMailboxEvents) {
  attach();
  for (int i = 0; i < 20; ++i) motion(i, 2 * i);
  key(SDL_KEYDOWN, SDLK_ESCAPE);
  key(SDL_KEYDOWN, SDLK_ESCAPE, 0, 1);  // held: no more
  key(SDL_KEYUP, SDLK_ESCAPE);
  key(SDL_KEYDOWN, SDLK_DOWN);
  key(SDL_KEYDOWN, SDLK_DOWN, 0, 1);  // held: repeats
  key(SDL_KEYDOWN, SDLK_s, KMOD_LCTRL);
  key(SDL_KEYDOWN, SDLK_UP, 0, 0, kWindow + 1);  // another window
  // The press yields no event of its own; the release yields kind 9 with its own position and the
  // press position (100, 200).
  button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 200);
  button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 110, 210);
  button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 120, 220);  // no press: nothing
  button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 1);
  button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 5, 6);
  button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 1, 1);  // kept
  // Flipped scrolling negates the steps, and the result is limited to 8 either way: 3 becomes -3,
  // 100 becomes 8.
  wheel(3, SDL_MOUSEWHEEL_FLIPPED);
  wheel(100, SDL_MOUSEWHEEL_NORMAL);
  // INT32_MIN has no positive int32_t counterpart, so a plain negation would overflow; the
  // expected result is 8.
  wheel(INT32_MIN, SDL_MOUSEWHEEL_FLIPPED);
  wheel(INT32_MIN, SDL_MOUSEWHEEL_NORMAL);
  wheel(0, SDL_MOUSEWHEEL_NORMAL);
  pump();

  std::vector<HostInputEvent> got = drain();
  struct Want {
    uint32_t kind;
    int32_t x, y, px, py, steps;
  } want[] = {
      {8, 19, 38, 0, 0, 0},  {6, 0, 0, 0, 0, 0},       {2, 0, 0, 0, 0, 0},    {2, 0, 0, 0, 0, 0},
      {9, 110, 210, 100, 200, 0}, {10, 5, 6, 0, 0, 0}, {11, 11, 12, 0, 0, -3}, {11, 11, 12, 0, 0, 8},
      {11, 11, 12, 0, 0, 8}, {11, 11, 12, 0, 0, -8},
  };
  ASSERT_EQ(got.size(), sizeof(want) / sizeof(want[0]));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << i;
    EXPECT_EQ(got[i].x, want[i].x) << i;
    EXPECT_EQ(got[i].y, want[i].y) << i;
    EXPECT_EQ(got[i].press_x, want[i].px) << i;
    EXPECT_EQ(got[i].press_y, want[i].py) << i;
    EXPECT_EQ(got[i].wheel_steps, want[i].steps) << i;
    EXPECT_EQ(got[i].geometry.drawable_width, 1920u) << i;
  }
  // Ctrl+S, the other window's key and the middle button stay in SDL's queue.
  SDL_Event left[4];
  ASSERT_EQ(SDL_PeepEvents(left, 4, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 3);
  EXPECT_EQ(left[0].key.keysym.sym, SDLK_s);
  EXPECT_EQ(left[1].key.windowID, kWindow + 1);
  EXPECT_EQ(left[2].button.button, SDL_BUTTON_MIDDLE);
}

// The filter remembers a press between runs. A change of reader must make it forget, or the new
// reader would get a click that began under the old one.
TEST_F(Mailbox, PressBeforeTheReaderAttachedGivesNoClick) {
  attach();
  button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 100, 200);
  button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 100, 200);
  pump();
  HostInputEvent out;
  uint32_t got = 0;
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader + 1, &out, &got), 0);  // a new reader
  // Lets the filter notice the new generation while the queue is empty, so the releases below are
  // judged in a normal run and not simply discarded.
  pump();
  button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 110, 210);
  button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 110, 210);
  key(SDL_KEYDOWN, SDLK_RETURN);
  pump();
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader + 1, &out, &got), 0);
  ASSERT_EQ(got, 1u);
  EXPECT_EQ(out.kind, HOST_INPUT_ACCEPT);
  EXPECT_EQ(queued(), 0);
}

TEST_F(Mailbox, EventsOfTheChangedGenerationPumpAreDropped) {
  HostInputEvent out;
  uint32_t got = 0;
  ASSERT_EQ(host_input_mailbox_pop(box_, kReader, &out, &got), 0);
  key(SDL_KEYDOWN, SDLK_RETURN);
  motion(3, 4);
  pump();  // first pump of this reader
  EXPECT_EQ(queued(), 0);
  EXPECT_TRUE(drain().empty());
}

TEST_F(Mailbox, FullRingLeavesTheRestInSdlsQueue) {
  attach();
  // 69 presses and one motion make 70 events; 64 fit into the ring and 6 stay with SDL.
  for (uint32_t i = 0; i < HOST_INPUT_RING + 5; ++i) key(SDL_KEYDOWN, SDLK_UP);
  motion(1, 1);
  pump();
  EXPECT_EQ(queued(), 6);  // the 65th press stopped the filter; the rest waits
  EXPECT_EQ(drain().size(), 64u);
  pump();
  std::vector<HostInputEvent> next = drain();
  ASSERT_EQ(next.size(), 6u);  // five presses and the motion
  EXPECT_EQ(next[5].kind, HOST_INPUT_MOTION);

  // A reader change between pumps stops the filter at the next event and keeps it.
  key(SDL_KEYDOWN, SDLK_UP);
  uint32_t attached = 0;
  uint64_t generation = 0;
  ASSERT_EQ(host_input_mailbox_query(box_, &attached, &generation), 0);
  // The generation was read before the clear, so the run below works with a stale value. pump()
  // would fetch the new one and discard the key instead of keeping it.
  ASSERT_EQ(host_input_mailbox_clear(box_), 0);
  host_input_filter_run(&filter_, generation);
  EXPECT_EQ(queued(), 1);
}

}  // namespace
