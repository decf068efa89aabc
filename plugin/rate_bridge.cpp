// The engine at the player's rate, resampled to the host's rate with events at their times.
#include "plugin/rate_bridge.h"

#include <algorithm>
#include <cstring>

namespace kestrune::plugin {

namespace {

constexpr size_t EVENT_CAPACITY = 2048;
// Engine frames rendered at a time: small, so the engine runs little ahead of what is heard.
constexpr size_t FILL_FRAMES = 16;
constexpr size_t OUTPUT_FRAMES = 512;

}  // namespace

RateBridge::~RateBridge() {
    if (state_ != nullptr) src_delete(state_);
}

bool RateBridge::open(int32_t hostRate) {
    int error = 0;
    state_ = src_new(BRIDGE_CONVERTER, 2, &error);
    if (state_ == nullptr) return false;
    hostRate_ = hostRate;
    ratio_ = static_cast<double>(hostRate) / PLAYER_RATE;
    events_.resize(EVENT_CAPACITY);
    input_.resize(2 * FILL_FRAMES);
    output_.resize(2 * OUTPUT_FRAMES);
    restart(0);
    return true;
}

uint32_t RateBridge::latency() const {
    return static_cast<uint32_t>(BRIDGE_DELAY_FRAMES * hostRate_ / PLAYER_RATE);
}

void RateBridge::restart(uint32_t offset) {
    src_reset(state_);
    hostFrame_ = -static_cast<int64_t>(offset);
    engineFrame_ = 0;
    eventCount_ = eventNext_ = 0;
    inputStart_ = inputCount_ = 0;
}

void RateBridge::queue(const uint8_t* bytes, uint32_t size, uint32_t offset) {
    if (size == 0 || size > 3 || eventCount_ == events_.size()) return;
    Event& e = events_[eventCount_++];
    e.frame = bridgeEngineFrame(hostFrame_ + offset, hostRate_);
    std::memcpy(e.bytes, bytes, size);
    e.size = static_cast<uint8_t>(size);
}

// Renders the next few engine frames, each event heard from its own frame on.
void RateBridge::fill(Engine& engine, LiveMidi& live, Bank& bank) {
    const int64_t end = engineFrame_ + static_cast<int64_t>(FILL_FRAMES);
    float* out = input_.data();
    while (engineFrame_ < end) {
        int64_t until = end;
        if (eventNext_ < eventCount_)
            until = std::clamp(events_[eventNext_].frame, engineFrame_, end);
        if (until > engineFrame_) {
            engine.render(out, static_cast<int32_t>(until - engineFrame_), nullptr, false);
            out += 2 * (until - engineFrame_);
            engineFrame_ = until;
        }
        for (; eventNext_ < eventCount_ && events_[eventNext_].frame <= engineFrame_;
             ++eventNext_) {
            live.play(events_[eventNext_].bytes, events_[eventNext_].size, engine, bank);
        }
    }
    inputStart_ = 0;
    inputCount_ = FILL_FRAMES;
}

void RateBridge::run(uint32_t frames, float* left, float* right, Engine& engine, LiveMidi& live,
                     Bank& bank) {
    uint32_t done = 0;
    while (done < frames) {
        if (inputCount_ == 0) fill(engine, live, bank);
        SRC_DATA data{};
        data.data_in = input_.data() + 2 * inputStart_;
        data.input_frames = static_cast<long>(inputCount_);
        data.data_out = output_.data();
        data.output_frames = static_cast<long>(std::min<size_t>(frames - done, OUTPUT_FRAMES));
        data.src_ratio = ratio_;
        if (src_process(state_, &data) != 0) {
            // Cannot happen with the buffers given; silence rather than stale samples.
            std::fill(left + done, left + frames, 0.0f);
            std::fill(right + done, right + frames, 0.0f);
            break;
        }
        inputStart_ += static_cast<size_t>(data.input_frames_used);
        inputCount_ -= static_cast<size_t>(data.input_frames_used);
        for (long i = 0; i < data.output_frames_gen; ++i) {
            left[done + i] = output_[2 * i];
            right[done + i] = output_[2 * i + 1];
        }
        done += static_cast<uint32_t>(data.output_frames_gen);
    }
    // Events are kept until heard; the ones heard make room.
    std::copy(events_.begin() + static_cast<long>(eventNext_),
              events_.begin() + static_cast<long>(eventCount_), events_.begin());
    eventCount_ -= eventNext_;
    eventNext_ = 0;
    hostFrame_ += frames;
}

}  // namespace kestrune::plugin
