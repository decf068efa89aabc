// A second thread that consumes rendered blocks while the next ones are rendered.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune {

// Blocks pass through a ring of preallocated buffers, so the renderer only waits when every
// buffer is still queued, and no block allocates. The consumer sees the blocks in order, one at
// a time, on the worker thread.
class BlockWorker {
  public:
    using Consume = std::function<void(const float* samples, size_t frames)>;

    // Buffers of blockFloats floats, depth of them; consume runs on the worker thread.
    BlockWorker(size_t blockFloats, size_t depth, Consume consume);
    // Stops the worker without consuming what is still queued, and joins it.
    ~BlockWorker();
    BlockWorker(const BlockWorker&) = delete;
    BlockWorker& operator=(const BlockWorker&) = delete;

    // The next buffer to fill; waits while every buffer is queued. Rethrows what consume threw.
    float* acquire();
    // Queues the buffer acquire returned, holding frames frames.
    void submit(size_t frames);
    // Waits until every queued block is consumed and joins the worker. Rethrows what consume
    // threw.
    void finish();

  private:
    void run();
    void stop();

    const size_t blockFloats_;
    const size_t depth_;
    Consume consume_;
    std::vector<float> buffers_;
    std::vector<size_t> frames_;
    size_t next_ = 0;    // the buffer the worker consumes next
    size_t queued_ = 0;  // blocks submitted and not yet fully consumed
    bool closing_ = false;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable freed_;
    std::thread thread_;
};

}  // namespace kestrune
