// The stream reader against the file service's raw sequential read of the same file in the
// same run (6,144-byte and 1 MiB rings, packets/s and MB/s, a consumer that stalls now and
// then so the reader has to recover), and a 64 MiB whole-file request against one
// synchronous read of the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "files/file_request.h"
#include "files/stream_reader.h"
#include "files/sync_load.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/stream_builder.h"
#include "tests/support/synthetic_volume.h"

namespace {

// Compares ways of reading generated files through one file service: a stream of tagged chunks
// read raw in 1 MiB blocks or through the stream reader, and a larger file read by a request or by
// one synchronous call. The volume, actor, context and service are built once, on first use, and
// shared, so setup stays out of the timed loops. A benchmark reports an error and stops if that
// setup failed. This tag closes the generated stream and is also given to the reader when the file
// is queued.
const uint32_t kEnd = stream_tag('E', 'N', 'D', '!');
const uint64_t kBig = 64ull << 20;

// Builds its parts in dependency order: the volume and actor, the context on the actor, then the
// service on volume and context. An early return leaves ok false.
struct Media {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;
  uint64_t stream_size = 0;
  uint64_t packets = 0;
  bool ok = false;

  Media() {
    StreamBuilder b;
    uint32_t n = 0;
    while (b.bytes.size() < (32u << 20)) {
      // Chunk 0 and every third one after it get the SCAU tag, the others MVID. The sizes asked
      // for stay within 1000 to 3799: chunk 100 gets 1000 + 3700 % 2800 = 1900.
      b.chunk(n % 3 ? stream_tag('M', 'V', 'I', 'D') : stream_tag('S', 'C', 'A', 'U'), 1000 + (n * 37) % 2800, n);
      n++;
    }
    b.chunk(kEnd, 4, n);
    stream_size = b.bytes.size();
    packets = n + 1;
    XisoInputFile stream;
    stream.path = "data/movie.mad";
    stream.data = b.bytes;
    std::vector<XisoInputFile> files = {stream, synthetic_generated_file("data/big.bin", kBig, 11)};
    int error = 0;
    FileStatus status;
    if (!media.open(files) || !native_actor_create(&actor, &error)) return;
    host_context_init(&context, actor);
    ok = file_service_create(&service, media.filesystem, &context, &status);
  }
};

Media& media() {
  static std::unique_ptr<Media> m = std::make_unique<Media>();
  return *m;
}

void raw_read(benchmark::State& state) {
  Media& m = media();
  if (!m.ok) return state.SkipWithError("media");
  std::vector<uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    // Jobs live on the stack, so each is submitted, waited for and finished before its scope ends.
    // The handle comes from the finished open job's status.
    FileJob open = {};
    open.kind = FILE_JOB_OPEN;
    open.target = "data/movie.mad";
    int32_t error = 0;
    file_service_submit(m.service, &open);
    file_service_wait(m.service, &open, &error);
    file_service_finish(m.service, &open);
    FileHandle* handle = open.status.handle;
    // The stream is slightly longer than 32 MiB, so the last read asks for more than is left.
    // Throughput is therefore counted from stream_size, not from the requested lengths.
    for (uint64_t at = 0; at < m.stream_size; at += buffer.size()) {
      FileJob read = {};
      read.kind = FILE_JOB_READ;
      read.target = handle;
      read.offset = at;
      read.buffer = buffer.data();
      read.length = buffer.size();
      file_service_submit(m.service, &read);
      file_service_wait(m.service, &read, &error);
      file_service_finish(m.service, &read);
    }
    FileJob close = {};
    close.kind = FILE_JOB_CLOSE;
    close.target = handle;
    file_service_submit(m.service, &close);
    file_service_wait(m.service, &close, &error);
    file_service_finish(m.service, &close);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * m.stream_size));
}

// Two consumer threads; the second stalls for a moment every 500 packets.
void stream(benchmark::State& state) {
  Media& m = media();
  if (!m.ok) return state.SkipWithError("media");
  // 0x4D is the letter M; 0x4353 is S in the low byte with C above it. The first rule thus matches
  // MVID by one byte, the second SCAU by two.
  const StreamChannelSpec rules[] = {{0xFF, 0x4D, 1, {}}, {0xFFFF, 0x4353, 2, {}}};
  uint64_t ring = (uint64_t)state.range(0);
  for (auto _ : state) {
    StreamReader* r = nullptr;
    if (stream_reader_create(&r, m.service, ring, 4, rules, 2, 2) != 0) return state.SkipWithError("create");
    int32_t added = 0;
    stream_reader_queue_file(r, "data/movie.mad", 0, (int32_t)kEnd, &added);
    stream_reader_start_next(r);
    std::atomic<uint64_t> popped{0};
    auto consumer = [&](uint32_t channel, bool stalls) {
      uint64_t mine = 0;
      StreamResult result;
      for (;;) {
        StreamPacket* p = nullptr;
        if (stream_reader_pop_packet(r, channel, &p) != 0) break;
        if (p) {
          // The count advances only for the stalling consumer, as the test short-circuits. The
          // yield comes before the consume, so the packet is still held during the stall.
          if (stalls && ++mine % 500 == 0) std::this_thread::yield();
          stream_packet_consume(p, &result);
          popped++;
          continue;
        }
        // A successful pop without a packet may only mean that none is ready yet, so the thread
        // leaves when the channel is idle and otherwise yields and polls again.
        int32_t idle = 0;
        stream_reader_channel_idle(r, channel, &idle);
        if (idle) break;
        std::this_thread::yield();
      }
    };
    std::thread a(consumer, 0, false), b(consumer, 1, true);
    a.join();
    b.join();
    StreamResult result;
    stream_reader_stop_wait(r, &result);
    FileStatus status;
    // Destroying can return 11, which is answered by waiting on the reader and trying again.
    while (stream_reader_destroy(&r, &status, &result) == 11) {
      int32_t waited = 0;
      stream_reader_wait(r, &waited);
    }
    state.counters["packets/s"] = benchmark::Counter((double)popped.load(), benchmark::Counter::kIsRate);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * m.stream_size));
}

void whole_file_request(benchmark::State& state) {
  Media& m = media();
  if (!m.ok) return state.SkipWithError("media");
  for (auto _ : state) {
    FileRequest* request = nullptr;
    FileStatus status;
    uint64_t total = 0;
    file_request_load(&request, m.service, "data/big.bin", &status);
    if (!file_request_wait(request, &total, &status) || total != kBig) state.SkipWithError("request");
    uint8_t* data = nullptr;
    uint64_t size = 0;
    // The buffer passes to the benchmark here, before the request is closed, and is freed below.
    file_request_take_data(request, &data, &size);
    free(data);
    file_request_close(&request, &status);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kBig));
}

void sync_read(benchmark::State& state) {
  Media& m = media();
  if (!m.ok) return state.SkipWithError("media");
  for (auto _ : state) {
    uint8_t* data = (uint8_t*)malloc(kBig);
    FileHandle* slot = nullptr;
    FileStatus status;
    if (!file_service_read_exact_sync(m.service, "data/big.bin", data, kBig, 20, &slot, &status)) {
      state.SkipWithError("sync read");
    }
    free(data);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * kBig));
}

}  // namespace

// Wall-clock time is used because waits and work on other threads would not show in the calling
// thread's CPU time.
BENCHMARK(raw_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(stream)->Arg(6144)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sync_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(whole_file_request)->Unit(benchmark::kMillisecond)->UseRealTime();
