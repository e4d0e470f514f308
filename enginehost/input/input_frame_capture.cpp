/*
 * Turns the input position of a frame channel into a self-contained capture, turns captures into
 * byte records, and does both in reverse. Capturing exports the ring's backlog, checks the result
 * and then rebases its times; restoring checks first, rebases a private copy and imports the
 * backlog into a new ring. Writing and reading run the same walk over the fields through a Stream,
 * whose direction and sticky error steer it. The check has to come before the rebase, because
 * gathering the times trusts the flags and counts that the check has verified.
 */
#include "enginehost/input/input_frame_capture.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

const uint8_t kMagic[8] = {'Z', 'A', 'R', 'N', 'D', 'I', '0', '1'};
const size_t kPadRecordBytes = 16;  // digital and analog bytes; the axes follow as u16s
const uint32_t kStatusWords = 7;
static_assert(sizeof(PadStatus) == kStatusWords * 4, "a pad status is seven words");

uint32_t float_bits(float v) {
  uint32_t b;
  memcpy(&b, &v, sizeof(b));
  return b;
}

// An exponent of all ones marks infinity or NaN: 0x7F800000 is infinity and is refused, while
// 0x7F7FFFFF, the largest float, passes.
bool finite_bits(uint32_t b) { return (b & 0x7F800000u) != 0x7F800000u; }
bool finite(float v) { return finite_bits(float_bits(v)); }

// Looks at all INPUT_PORT_VALUES entries, even those past count, because the byte form stores
// every entry and same_port compares every entry.
bool port_frame_valid(const InputPortFrame* f) {
  if (f->count > INPUT_PORT_VALUES) return false;
  for (const InputPortFrameEntry& e : f->entries) {
    if (!finite(e.value) || e.went_down > 1 || e.went_up > 1 || e.held > 1 || e.repeat > 1) {
      return false;
    }
  }
  return true;
}

// The channel id must be 0 because an id belongs to a live ring and is not stored in a record.
// port_present has to agree with count: 1 with values, 0 without.
bool frame_valid(const InputFrame* f) {
  if (f->channel_id != 0 || f->end_ns < f->start_ns) return false;
  for (uint32_t p = 0; p < INPUT_FRAME_PORTS; ++p) {
    if (!port_frame_valid(&f->ports[p])) return false;
    if (f->port_present[p] != (f->ports[p].count != 0 ? 1 : 0)) return false;
  }
  return true;
}

// Floats are compared by their bits, so 0.0f and -0.0f (0x00000000 and 0x80000000) differ, and two
// ports that match also have the same byte form.
bool same_port(const InputPortFrame& a, const InputPortFrame& b) {
  if (a.count != b.count) return false;
  for (uint32_t i = 0; i < INPUT_PORT_VALUES; ++i) {
    const InputPortFrameEntry &x = a.entries[i], &y = b.entries[i];
    if (float_bits(x.value) != float_bits(y.value) || x.went_down != y.went_down ||
        x.went_up != y.went_up || x.held != y.held || x.repeat != y.repeat ||
        x.repeat_countdown != y.repeat_countdown || x.age != y.age) {
      return false;
    }
  }
  return true;
}

// ---- the serializer ------------------------------------------------------------------------
//
// One walk over the fields serves measuring (no buffer), writing and reading, so the two
// directions cannot drift apart. Every field is checked against the capacity first.

enum class Dir { Measure, Write, Read };

// State of one walk. Writing uses out, reading uses in, measuring uses neither. The first error
// stays in error and turns every later field into a no-op, so callers can run a series of fields
// and test it once afterwards.
struct Stream {
  Dir dir;
  uint8_t* out;
  const uint8_t* in;
  size_t cap;
  size_t pos;
  int error;
};

// Room for n more bytes: 132 writing, 42 reading past the end.
bool room(Stream* s, size_t n) {
  if (s->error != 0) return false;
  // Measuring counts the bytes here and returns false, so the field helpers leave before they
  // touch out or in, which are null then.
  if (s->dir == Dir::Measure) {
    s->pos += n;
    return false;
  }
  // Comparing with the space left avoids the wrap that pos + n could have; pos never passes cap,
  // so the subtraction cannot wrap either. With cap 10 and pos 8 a u16 still fits, but a u32 ends
  // the walk.
  if (n > s->cap - s->pos) {
    s->error = s->dir == Dir::Write ? ZARN_EOVERFLOW : ZARN_EILSEQ;
    return false;
  }
  return true;
}

void field_u8(Stream* s, uint8_t* v) {
  if (!room(s, 1)) return;
  if (s->dir == Dir::Write) s->out[s->pos] = *v;
  else *v = s->in[s->pos];
  s->pos += 1;
}

void field_u16(Stream* s, uint16_t* v) {
  if (!room(s, 2)) return;
  if (s->dir == Dir::Write) store_le16(s->out + s->pos, *v);
  else *v = load_le16(s->in + s->pos);
  s->pos += 2;
}

void field_u32(Stream* s, uint32_t* v) {
  if (!room(s, 4)) return;
  if (s->dir == Dir::Write) store_le32(s->out + s->pos, *v);
  else *v = load_le32(s->in + s->pos);
  s->pos += 4;
}

void field_u64(Stream* s, uint64_t* v) {
  if (!room(s, 8)) return;
  if (s->dir == Dir::Write) store_le64(s->out + s->pos, *v);
  else *v = load_le64(s->in + s->pos);
  s->pos += 8;
}

// Any 32-bit field kept as its bits (floats, signed words).
template <typename T>
void field_bits32(Stream* s, T* v) {
  static_assert(sizeof(T) == 4, "a 32-bit field");
  uint32_t b;
  memcpy(&b, v, 4);
  field_u32(s, &b);
  // b starts as the old value, which is what writing needs; it is copied back only after a read
  // that succeeded, so a short record leaves the field alone.
  if (s->dir == Dir::Read && s->error == 0) memcpy(v, &b, 4);
}

void field_i16(Stream* s, int16_t* v) {
  uint16_t b;
  memcpy(&b, v, 2);
  field_u16(s, &b);
  if (s->dir == Dir::Read && s->error == 0) memcpy(v, &b, 2);
}

// A 0-or-1 word: a reader that finds anything else stops with 42, since the flags decide
// which parts follow.
void field_flag32(Stream* s, uint32_t* v) {
  field_u32(s, v);
  if (s->dir == Dir::Read && s->error == 0 && *v > 1) s->error = ZARN_EILSEQ;
}

void field_port(Stream* s, InputPortFrame* f) {
  // The whole size is reserved first, since the port functions take bare pointers and no length.
  // 388 is the 4-byte count plus 24 entries of 16 bytes. Whatever they refuse, such as a value
  // that is not finite, becomes the error of the stream.
  if (!room(s, INPUT_PORT_FRAME_BYTES)) return;
  int rc = s->dir == Dir::Write ? input_port_frame_write(f, s->out + s->pos)
                                : input_port_frame_read(s->in + s->pos, f);
  if (rc != 0) {
    s->error = rc;
    return;
  }
  s->pos += INPUT_PORT_FRAME_BYTES;
}

// The channel id is left out of the record, so a frame read into a zeroed capture keeps the id 0
// that frame_valid demands.
void field_frame(Stream* s, InputFrame* f) {
  field_u64(s, &f->sequence);
  field_u64(s, &f->start_ns);
  field_u64(s, &f->end_ns);
  for (uint8_t& present : f->port_present) {
    field_u8(s, &present);
    if (s->dir == Dir::Read && s->error == 0 && present > 1) s->error = ZARN_EILSEQ;
  }
  for (InputPortFrame& port : f->ports) field_port(s, &port);
}

// Each pad takes 52 bytes: 16 digital and analog bytes, 8 for the four axes and 28 for the seven
// status words.
void field_sample(Stream* s, InputSample* sample) {
  field_u64(s, &sample->sequence);
  field_u64(s, &sample->start_ns);
  field_u64(s, &sample->end_ns);
  for (uint32_t p = 0; p < PAD_PORTS; ++p) {
    PadRecord& r = sample->records[p];
    for (uint8_t& b : r.digital) field_u8(s, &b);
    for (uint8_t& b : r.analog) field_u8(s, &b);
    for (int16_t& a : r.axes) field_i16(s, &a);
    PadStatus& st = sample->status[p];
    field_bits32(s, &st.host_error);
    field_bits32(s, &st.rumble_result);
    field_bits32(s, &st.absent_code);
    field_bits32(s, &st.cleanup_error);
    field_u32(s, &st.map_error);
    field_bits32(s, &st.system_error);
    field_u32(s, &st.record_size);
  }
}
static_assert(sizeof(PadRecord) == kPadRecordBytes + 8, "a pad record is 16 bytes and 4 axes");

// The order of these calls is the payload layout, so moving, adding or dropping one changes the
// format for writer and reader alike. Reading needs a zeroed capture, because a part whose flag is
// 0 is skipped and keeps what was there before.
void serialize(Stream* s, InputFrameCapture* c) {
  field_u32(s, &c->version);
  field_flag32(s, &c->has_current);
  field_flag32(s, &c->has_next);
  for (PadDeadZone& z : c->dead_zones.entries) {
    field_bits32(s, &z.threshold);
    field_bits32(s, &z.floor);
  }
  for (InputPortFrame& port : c->current_ports) field_port(s, &port);
  if (s->error != 0) return;
  if (c->has_next) {
    for (InputPortFrame& port : c->next_ports) field_port(s, &port);
  }
  if (c->has_current) field_frame(s, &c->current_frame);
  if (c->has_next) field_frame(s, &c->next_frame);
  field_u64(s, &c->time_shift);
  InputSampleBacklog& b = c->backlog;
  field_u64(s, &b.first_sequence);
  field_u64(s, &b.last_end_ns);
  field_u32(s, &b.count);
  field_flag32(s, &b.taken);
  field_flag32(s, &b.non_empty);
  if (s->error != 0) return;
  // When reading, count comes from the record and is about to index samples, so it is bounded
  // before the loop. A completely full ring is still allowed.
  if (b.count > INPUT_SAMPLE_RING_SIZE) {
    s->error = ZARN_EILSEQ;
    return;
  }
  for (uint32_t i = 0; i < b.count; ++i) {
    field_sample(s, &b.samples[i]);
    if (s->dir == Dir::Read) b.samples[i].ring_id = 0;
  }
}

// ---- times ---------------------------------------------------------------------------------

enum : uint32_t { kMaxTimes = 2 + 2 + 1 + 2 * INPUT_SAMPLE_RING_SIZE };

// Every time the capture holds; the capture must have passed its check.
uint32_t collect_times(InputFrameCapture* c, uint64_t* times[kMaxTimes]) {
  // Hands back pointers, so the rebase can test all the times first and then change them in place.
  // The most it fills is two per frame, one for last_end_ns and two per sample, which is what
  // kMaxTimes adds up to.
  uint32_t n = 0;
  if (c->has_current) {
    times[n++] = &c->current_frame.start_ns;
    times[n++] = &c->current_frame.end_ns;
  }
  if (c->has_next) {
    times[n++] = &c->next_frame.start_ns;
    times[n++] = &c->next_frame.end_ns;
  }
  if (c->backlog.non_empty) times[n++] = &c->backlog.last_end_ns;
  for (uint32_t i = 0; i < c->backlog.count; ++i) {
    times[n++] = &c->backlog.samples[i].start_ns;
    times[n++] = &c->backlog.samples[i].end_ns;
  }
  return n;
}

template <typename T>
T* alloc_zeroed() {
  return static_cast<T*>(calloc(1, sizeof(T)));
}

}  // namespace

// Each byte is xored in before the multiplication, and the product wraps at 32 bits. Zero bytes of
// input give the starting value.
uint32_t input_capture_hash(const uint8_t* bytes, size_t size) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

int input_port_frame_write(const InputPortFrame* frame, uint8_t bytes[INPUT_PORT_FRAME_BYTES]) {
  if (frame == nullptr || bytes == nullptr) return ZARN_EINVAL;
  // Validation comes before the first store, so a refused frame leaves the buffer untouched. Entry
  // i starts at 4 + 16 * i, which puts the last of 24 entries at 372 and its end at 388.
  if (!port_frame_valid(frame)) return ZARN_EILSEQ;
  store_le32(bytes, frame->count);
  uint8_t* p = bytes + 4;
  for (const InputPortFrameEntry& e : frame->entries) {
    store_le32(p, float_bits(e.value));
    p[4] = e.went_down;
    p[5] = e.went_up;
    p[6] = e.held;
    p[7] = e.repeat;
    store_le32(p + 8, static_cast<uint32_t>(e.repeat_countdown));
    store_le32(p + 12, static_cast<uint32_t>(e.age));
    p += 16;
  }
  return ZARN_OK;
}

int input_port_frame_read(const uint8_t bytes[INPUT_PORT_FRAME_BYTES], InputPortFrame* frame) {
  if (frame == nullptr || bytes == nullptr) return ZARN_EINVAL;
  // Decoding goes to a local, so the caller's frame changes only once the count, floats and flags
  // have passed.
  InputPortFrame f;
  f.count = load_le32(bytes);
  const uint8_t* p = bytes + 4;
  for (InputPortFrameEntry& e : f.entries) {
    uint32_t bits = load_le32(p);
    memcpy(&e.value, &bits, 4);
    e.went_down = p[4];
    e.went_up = p[5];
    e.held = p[6];
    e.repeat = p[7];
    e.repeat_countdown = static_cast<int32_t>(load_le32(p + 8));
    e.age = static_cast<int32_t>(load_le32(p + 12));
    p += 16;
  }
  if (!port_frame_valid(&f)) return ZARN_EILSEQ;
  *frame = f;
  return ZARN_OK;
}

int input_frame_capture_check(const InputFrameCapture* c) {
  if (c == nullptr) return ZARN_EINVAL;
  const InputSampleBacklog& b = c->backlog;
  // taken must equal has_next, since a prepared frame comes from a sample that was taken from the
  // ring but not yet committed.
  if (c->version != INPUT_CAPTURE_VERSION || c->has_current > 1 || c->has_next > 1 ||
      b.count > INPUT_SAMPLE_RING_SIZE || b.taken != c->has_next ||
      input_sample_backlog_check(&b) != 0) {
    return ZARN_EILSEQ;
  }
  for (const PadDeadZone& z : c->dead_zones.entries) {
    // A threshold of 0.0 passes and 1.0 fails; the floor only has to be finite.
    if (!finite(z.threshold) || !finite(z.floor) || !(z.threshold >= 0.0f) || !(z.threshold < 1.0f)) {
      return ZARN_EILSEQ;
    }
  }
  if (c->has_current) {
    const InputFrame& f = c->current_frame;
    // The backlog continues right after the current frame: sequence 41 needs first_sequence 42.
    // UINT64_MAX is refused first because adding 1 would wrap to 0.
    if (!frame_valid(&f) || f.sequence == UINT64_MAX || f.sequence + 1 != b.first_sequence) {
      return ZARN_EILSEQ;
    }
    // With no samples waiting, the backlog's last end must be the end of the current frame.
    // Otherwise the first sample may not end before the current frame does.
    if (b.count == 0 ? b.last_end_ns != f.end_ns : b.samples[0].end_ns < f.end_ns) return ZARN_EILSEQ;
  }
  for (uint32_t p = 0; p < INPUT_FRAME_PORTS; ++p) {
    if (!port_frame_valid(&c->current_ports[p])) return ZARN_EILSEQ;
    if (!c->has_current) continue;
    // A frame's copy of a port that gave no values has its edges cleared.
    InputPortFrame expected = c->current_ports[p];
    if (expected.count == 0) {
      for (InputPortFrameEntry& e : expected.entries) e.went_down = e.went_up = e.repeat = 0;
    }
    if (!same_port(c->current_frame.ports[p], expected)) return ZARN_EILSEQ;
  }
  if (c->has_next) {
    if (!frame_valid(&c->next_frame)) return ZARN_EILSEQ;
    InputPortFrame ports[INPUT_FRAME_PORTS];
    InputFrame built;
    // The prepared frame must be exactly what input_frame_build makes from the first sample, the
    // dead zones and the current ports, so it is built again and compared. A next frame paired
    // with another sample or other dead zones fails here.
    if (input_frame_build(&b.samples[0], &c->dead_zones, c->current_ports, ports, &built) != 0) {
      return ZARN_EILSEQ;
    }
    const InputFrame& n = c->next_frame;
    if (built.sequence != n.sequence || built.start_ns != n.start_ns || built.end_ns != n.end_ns ||
        memcmp(built.port_present, n.port_present, sizeof(n.port_present)) != 0) {
      return ZARN_EILSEQ;
    }
    for (uint32_t p = 0; p < INPUT_FRAME_PORTS; ++p) {
      if (!same_port(built.ports[p], n.ports[p]) || !same_port(ports[p], c->next_ports[p])) {
        return ZARN_EILSEQ;
      }
    }
  }
  return ZARN_OK;
}

// Capturing subtracts the smallest time m and keeps base - m in time_shift. With base 1000 and an
// earliest time of 900, that time becomes 0 and time_shift 100; restoring at base 5000 gives 0 +
// 5000 - 100 = 4900, again 100 before the base. Both modes test every time before they change one.
int input_frame_capture_rebase(InputFrameCapture* c, uint64_t time_base_ns, uint32_t mode) {
  if (c == nullptr || mode > INPUT_REBASE_RESTORE) return ZARN_EINVAL;
  uint64_t* times[kMaxTimes];
  uint32_t n = collect_times(c, times);
  if (mode == INPUT_REBASE_CAPTURE) {
    // Starting the search at the base keeps base - m from going below 0. If every time lies after
    // the base, m is the base and time_shift is 0.
    uint64_t m = time_base_ns;
    if (c->has_current && c->current_frame.start_ns < m) m = c->current_frame.start_ns;
    if (c->backlog.non_empty && c->backlog.last_end_ns < m) m = c->backlog.last_end_ns;
    for (uint32_t i = 0; i < c->backlog.count; ++i) {
      if (c->backlog.samples[i].start_ns < m) m = c->backlog.samples[i].start_ns;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // The search above looked at starts and last_end_ns only. This catches the others, such as
      // an end before m, whose subtraction would wrap.
      if (*times[i] < m) return ZARN_ERANGE;
    }
    for (uint32_t i = 0; i < n; ++i) *times[i] -= m;
    c->time_shift = time_base_ns - m;
    return ZARN_OK;
  }
  // Each time becomes time + base - shift, which must stay within 0..2^64-1.
  for (uint32_t i = 0; i < n; ++i) {
    // The sum can need 65 bits although the result fits in 64. For time 0 and shift 100, base 50
    // is refused and base 100 gives 0.
    unsigned __int128 up = static_cast<unsigned __int128>(*times[i]) + time_base_ns;
    if (up < c->time_shift) return ZARN_ERANGE;
    if (up - c->time_shift > UINT64_MAX) return ZARN_EOVERFLOW;
  }
  for (uint32_t i = 0; i < n; ++i) {
    *times[i] = static_cast<uint64_t>(static_cast<unsigned __int128>(*times[i]) + time_base_ns - c->time_shift);
  }
  return ZARN_OK;
}

int input_frame_channel_capture(InputFrameChannel* channel, uint64_t time_base_ns,
                                InputFrameCapture* capture) {
  // Cleared up front, so a failed call leaves a zeroed capture rather than old contents.
  if (capture != nullptr) memset(capture, 0, sizeof(*capture));
  if (channel == nullptr || capture == nullptr) return ZARN_EINVAL;
  if (channel->stopped) return ZARN_ECANCELED;
  if (channel->error != 0) return static_cast<int>(channel->error);
  if (channel->lease_kind != INPUT_LEASE_NONE || channel->reader_detached) return ZARN_EBUSY;
  uint64_t ring_id = channel->reader.ring_id;
  // A frame stamped with the id of another ring does not belong to this reader's position and
  // cannot be stored beside this ring's backlog.
  if ((channel->has_current && channel->current_frame.channel_id != ring_id) ||
      (channel->has_next && channel->next_frame.channel_id != ring_id)) {
    return ZARN_NOT_NOW;
  }
  InputFrameCapture* c = alloc_zeroed<InputFrameCapture>();
  if (c == nullptr) return ZARN_ENOMEM;
  c->version = INPUT_CAPTURE_VERSION;
  c->has_current = channel->has_current;
  c->has_next = channel->has_next;
  c->dead_zones = channel->dead_zones;
  memcpy(c->current_ports, channel->current_ports, sizeof(c->current_ports));
  if (c->has_current) {
    c->current_frame = channel->current_frame;
    c->current_frame.channel_id = 0;
  }
  if (c->has_next) {
    memcpy(c->next_ports, channel->next_ports, sizeof(c->next_ports));
    c->next_frame = channel->next_frame;
    c->next_frame.channel_id = 0;
  }
  int rc = input_sample_ring_export(channel->ring, &channel->reader, &c->backlog);
  if (rc == 0) rc = input_frame_capture_check(c);
  if (rc == 0) rc = input_frame_capture_rebase(c, time_base_ns, INPUT_REBASE_CAPTURE);
  if (rc == 0) memcpy(capture, c, sizeof(*c));
  free(c);
  return rc;
}

int input_frame_channel_from_capture(InputFrameChannel** slot, const InputFrameCapture* capture,
                                     uint64_t time_base_ns) {
  if (slot == nullptr || *slot != nullptr || capture == nullptr) return ZARN_EINVAL;
  int rc = input_frame_capture_check(capture);
  if (rc != 0) return rc;
  InputFrameCapture* c = alloc_zeroed<InputFrameCapture>();
  if (c == nullptr) return ZARN_ENOMEM;
  // The rebase works in place, so it gets a copy; the caller's capture stays as it was and can be
  // restored again at a different base.
  memcpy(c, capture, sizeof(*c));
  rc = input_frame_capture_rebase(c, time_base_ns, INPUT_REBASE_RESTORE);
  InputFrameChannel* channel = nullptr;
  if (rc == 0) {
    channel = alloc_zeroed<InputFrameChannel>();
    if (channel == nullptr) rc = ZARN_ENOMEM;
  }
  if (rc == 0) rc = input_sample_ring_import(&channel->ring, &channel->reader, &c->backlog);
  if (rc != 0) {
    free(channel);
    free(c);
    return rc;
  }
  // Makes input_frame_channel_close destroy the imported ring too. It also lets
  // input_frame_channel_rebind replace a current frame of the same sequence without a seek.
  channel->owns_ring = 1;
  channel->dead_zones = c->dead_zones;
  channel->has_current = c->has_current;
  channel->has_next = c->has_next;
  memcpy(channel->current_ports, c->current_ports, sizeof(channel->current_ports));
  memcpy(channel->next_ports, c->next_ports, sizeof(channel->next_ports));
  channel->current_frame = c->current_frame;
  channel->next_frame = c->next_frame;
  // The captured frames carry id 0 and take the id of the new ring here; without it a later
  // capture of this channel would be refused.
  if (channel->has_current) channel->current_frame.channel_id = channel->reader.ring_id;
  if (channel->has_next) channel->next_frame.channel_id = channel->reader.ring_id;
  free(c);
  *slot = channel;
  return ZARN_OK;
}

int input_frame_capture_write(const InputFrameCapture* capture, uint8_t** record, size_t* size) {
  if (size != nullptr) *size = 0;
  if (record == nullptr || *record != nullptr || size == nullptr || capture == nullptr) {
    return ZARN_EINVAL;
  }
  int rc = input_frame_capture_check(capture);
  if (rc != 0) return rc;
  // The serializer walks a non-const capture in every direction; writing reads it only.
  InputFrameCapture* c = const_cast<InputFrameCapture*>(capture);
  // The first walk only counts, which gives the exact buffer size. The second must stop at the
  // same position, or the record is thrown away.
  Stream measure = {Dir::Measure, nullptr, nullptr, 0, 0, 0};
  serialize(&measure, c);
  if (measure.error != 0) return measure.error;
  size_t payload = measure.pos;
  // Keeps the total within the 32-bit size field of the header.
  if (payload > UINT32_MAX - INPUT_CAPTURE_MIN_SIZE) return ZARN_EOVERFLOW;
  size_t total = payload + INPUT_CAPTURE_MIN_SIZE;
  uint8_t* bytes = static_cast<uint8_t*>(calloc(1, total));
  if (bytes == nullptr) return ZARN_ENOMEM;
  memcpy(bytes, kMagic, sizeof(kMagic));
  // Only the low byte is stored. calloc left bytes 9 to 11 at zero, so the reader can load all
  // four as one little-endian version.
  bytes[8] = INPUT_CAPTURE_VERSION;
  store_le32(bytes + 12, static_cast<uint32_t>(total));
  Stream out = {Dir::Write, bytes + INPUT_CAPTURE_HEADER_SIZE, nullptr, payload, 0, 0};
  serialize(&out, c);
  rc = out.error != 0 ? out.error : (out.pos != payload ? ZARN_EILSEQ : ZARN_OK);
  if (rc != 0) {
    free(bytes);
    return rc;
  }
  store_le32(bytes + total - INPUT_CAPTURE_TRAILER_SIZE,
             input_capture_hash(bytes, total - INPUT_CAPTURE_TRAILER_SIZE));
  *record = bytes;
  *size = total;
  return ZARN_OK;
}

int input_frame_capture_read(const uint8_t* record, size_t size, InputFrameCapture* capture) {
  if (record == nullptr || capture == nullptr) return ZARN_EINVAL;
  if (size < INPUT_CAPTURE_MIN_SIZE || size > INPUT_CAPTURE_MAX_SIZE) return ZARN_EILSEQ;
  // The size field must equal the number of bytes passed in, so a shortened record and one with
  // extra bytes behind it are both refused.
  if (memcmp(record, kMagic, sizeof(kMagic)) != 0 || load_le32(record + 8) != INPUT_CAPTURE_VERSION ||
      load_le32(record + 12) != size) {
    return ZARN_EILSEQ;
  }
  size_t body = size - INPUT_CAPTURE_TRAILER_SIZE;
  if (input_capture_hash(record, body) != load_le32(record + body)) return ZARN_EBADMSG;
  InputFrameCapture* c = alloc_zeroed<InputFrameCapture>();
  if (c == nullptr) return ZARN_ENOMEM;
  size_t payload = body - INPUT_CAPTURE_HEADER_SIZE;
  Stream in = {Dir::Read, nullptr, record + INPUT_CAPTURE_HEADER_SIZE, payload, 0, 0};
  serialize(&in, c);
  // Payload left over after the walk is an error as well: the flags and the count then do not
  // account for the record's length.
  int rc = in.error != 0 ? in.error : (in.pos != payload ? ZARN_EILSEQ : ZARN_OK);
  if (rc == 0) rc = input_frame_capture_check(c);
  if (rc == 0) memcpy(capture, c, sizeof(*c));
  free(c);
  return rc;
}
