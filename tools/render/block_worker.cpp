// A second thread that consumes rendered blocks while the next ones are rendered.
#include "tools/render/block_worker.h"

#include <utility>

namespace kestrune {

// All depth buffers sit in one contiguous vector, with one frame count per slot. The thread starts
// in the body, after every member it touches has been constructed.
BlockWorker::BlockWorker(size_t blockFloats, size_t depth, Consume consume)
    : blockFloats_(blockFloats),
      depth_(depth),
      consume_(std::move(consume)),
      buffers_(blockFloats * depth),
      frames_(depth) {
    thread_ = std::thread(&BlockWorker::run, this);
}

BlockWorker::~BlockWorker() {
    stop();
}

float* BlockWorker::acquire() {
    std::unique_lock lock(mutex_);
    // An error also ends the wait. Without that, a producer waiting on a full ring would hang once
    // the worker had quit.
    freed_.wait(lock, [&] { return queued_ < depth_ || error_; });
    if (error_) std::rethrow_exception(error_);
    // The worker moves next_ up and queued_ down together, so this buffer stays the same.
    return buffers_.data() + (next_ + queued_) % depth_ * blockFloats_;
}

void BlockWorker::submit(size_t frames) {
    {
        const std::lock_guard lock(mutex_);
        // The slot comes after the queued ones. For example, with depth 16, next_ at 14 and 3
        // queued, the block goes in slot 1.
        frames_[(next_ + queued_) % depth_] = frames;
        ++queued_;
    }
    filled_.notify_one();
}

void BlockWorker::finish() {
    {
        const std::lock_guard lock(mutex_);
        // closing_ lets run drain the queue: it returns only once queued_ reaches 0.
        closing_ = true;
    }
    filled_.notify_one();
    thread_.join();
    // error_ is read without the lock because the worker has been joined.
    if (error_) std::rethrow_exception(error_);
}

void BlockWorker::stop() {
    // After finish has joined the thread, it is no longer joinable, so the destructor's stop does
    // nothing.
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    filled_.notify_one();
    thread_.join();
}

void BlockWorker::run() {
    for (;;) {
        size_t slot = 0;
        size_t frames = 0;
        {
            std::unique_lock lock(mutex_);
            filled_.wait(lock, [&] { return queued_ > 0 || closing_ || stopping_; });
            // stopping_ drops whatever is queued. Closing only ends the loop once nothing is left
            // to consume.
            if (stopping_ || queued_ == 0) return;
            slot = next_;
            frames = frames_[slot];
        }
        try {
            // consume runs outside the lock, so the producer can fill other slots meanwhile. This
            // slot is not reused, because queued_ still counts it until the bookkeeping below.
            consume_(buffers_.data() + slot * blockFloats_, frames);
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                // After an error the worker exits. The next acquire, or finish, rethrows the error
                // on the producer's thread.
                error_ = std::current_exception();
            }
            freed_.notify_one();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            next_ = (next_ + 1) % depth_;
            --queued_;
        }
        freed_.notify_one();
    }
}

}  // namespace kestrune
