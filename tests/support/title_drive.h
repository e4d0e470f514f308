// Drives a title producer on an engine thread of its own while the host thread makes main
// loop passes, so that every wait of the producer is answered.
#pragma once

#include <functional>

#include "enginehost/title/title_producer.h"
#include "tests/support/thread_runner.h"

// Runs fn on the engine thread, calling pass on this thread until fn is done; false when it
// did not finish within 10 s.
bool title_drive(ThreadRunner& engine, const std::function<void()>& pass, std::function<void()> fn);

// Runs one frame to its end: begun once, then continued while it times out or is not
// possible yet and the frame is still active.
TitleStatus title_drive_frame(ThreadRunner& engine, const std::function<void()>& pass, TitleProducer* producer,
                              const std::function<TitleStatus(TitleFrameRecord*)>& begin, TitleFrameRecord* record);
