// The audio side of `play`: the song player the sound output renders, and safe hand-overs to a
// new one for seeks, restarts, loops and rebuilt songs.
#include "tools/play/session.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/sound_output.h"
#include "songsrc/song_error.h"

namespace kestrune {

namespace {

constexpr float SILENCE_LEVEL = 1.5848932e-5f;  // -96 dBFS

// The display reads the engine's peak meters; this is the one place that asks for them.
void enableMeters(SongPlayback& player) {
    Engine engine = player.engine();
    engine.setMetersEnabled(true);
    engine.setMeterMode(MeterMode::Peak);
}

uint64_t framesToMs(uint64_t frame) {
    return frame * 1000 / PLAY_RATE;
}

}  // namespace

PlaySession::PlaySession(uint32_t seed, bool loop, SoundOutput* output)
    : seed_(seed), loop_(loop), output_(output) {}

PlaySession::~PlaySession() {
    delete current_;
    delete loopNext_;
    delete retired_;
}

void PlaySession::lock() {
    if (output_) output_->lock();
}

void PlaySession::unlock() {
    if (output_) output_->unlock();
}

std::unique_ptr<PlaySlot> PlaySession::newSlot() const {
    // The player zero-fills its workspace here, not while the audio waits for the lock.
    auto slot = std::make_unique<PlaySlot>();
    slot->player.engine().fixSeed(seed_);
    return slot;
}

bool PlaySession::openSlot(PlaySlot& slot, uint64_t startFrame, char* reason, size_t reasonBytes) {
    if (startFrame == CONTINUE_FRAME) {
        startFrame = current_ ? current_->startFrame + current_->rendered : 0;
    }
    // The player seeks in whole milliseconds.
    const uint64_t ms = std::min<uint64_t>(framesToMs(startFrame), INT32_MAX);
    slot.startFrame = ms * PLAY_RATE / 1000;
    if (!slot.player.open(slot.image->data(), slot.image->size(), PLAY_RATE, reason, reasonBytes))
        return false;
    slot.player.play(static_cast<int32_t>(ms));
    enableMeters(slot.player);
    return true;
}

void PlaySession::start(std::shared_ptr<const std::vector<uint8_t>> image, uint64_t lengthFrames,
                        uint64_t startFrame, const std::string& name) {
    std::unique_ptr<PlaySlot> slot = newSlot();
    slot->image = image;
    slot->lengthFrames = lengthFrames;
    char reason[512] = "";
    // Engine set-up rewrites tables that all engines share, so it must not overlap a render;
    // holding the lock through the swap also makes CONTINUE_FRAME exact.
    lock();
    if (!openSlot(*slot, startFrame, reason, sizeof reason)) {
        unlock();
        failAt(name, 0, std::string("the player refused the image: ") + reason);
    }
    PlaySlot* old = current_;
    current_ = slot.release();
    // A prepared loop start of another image must not follow this one.
    PlaySlot* staleLoop = loopNext_ && loopNext_->image != image ? loopNext_ : nullptr;
    if (staleLoop) loopNext_ = nullptr;
    silentFrames_ = 0;
    unlock();
    image_ = std::move(image);
    lengthFrames_ = lengthFrames;
    delete old;
    delete staleLoop;
}

void PlaySession::seek(int64_t frame) {
    if (!image_) return;
    const int64_t last = static_cast<int64_t>(lengthFrames_);
    start(image_, lengthFrames_, static_cast<uint64_t>(std::clamp<int64_t>(frame, 0, last)),
          "song");
}

void PlaySession::tidy() {
    lock();
    PlaySlot* done = retired_;
    retired_ = nullptr;
    const bool wantLoop = loop_ && image_ && lengthFrames_ > 0 && loopNext_ == nullptr;
    unlock();
    delete done;
    if (!wantLoop) return;
    std::unique_ptr<PlaySlot> next = newSlot();
    next->image = image_;
    next->lengthFrames = lengthFrames_;
    lock();
    // The image has played already, so it opens again.
    if (loopNext_ == nullptr && openSlot(*next, 0, nullptr, 0)) loopNext_ = next.release();
    unlock();
}

PlaySnapshot PlaySession::snapshot() {
    PlaySnapshot s;
    lock();
    if (current_) {
        const Engine e = current_->player.engine();
        s.state = current_->player.state();
        s.startFrame = current_->startFrame;
        s.position = current_->startFrame + current_->rendered;
        s.silentFrames = silentFrames_;
        e.programs(s.programs);
        e.voiceCounts(s.voices);
        for (int c = 0; c < CHANNEL_COUNT; ++c)
            e.channelMeter(c, &s.channelMeters[c][0], &s.channelMeters[c][1]);
        e.masterMeter(&s.masterMeter[0], &s.masterMeter[1]);
    }
    unlock();
    return s;
}

void PlaySession::render(float* buffer, int32_t frames) {
    if (paused() || current_ == nullptr) {
        std::fill(buffer, buffer + 2 * static_cast<size_t>(std::max(frames, 0)), 0.0f);
        return;
    }
    while (frames > 0) {
        PlaySlot* slot = current_;
        int32_t n = frames;
        if (loop_ && slot->lengthFrames > 0) {
            const uint64_t at = slot->startFrame + slot->rendered;
            if (at >= slot->lengthFrames) {
                // Until the next start is ready (or the last one is freed), play on.
                if (loopNext_ != nullptr && retired_ == nullptr) {
                    retired_ = slot;
                    current_ = loopNext_;
                    loopNext_ = nullptr;
                    continue;
                }
            } else {
                n = static_cast<int32_t>(std::min<uint64_t>(n, slot->lengthFrames - at));
            }
        }
        slot->player.render(buffer, n, false);
        if (gain_ != 1.0f) {
            for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) buffer[i] *= gain_;
        }
        const bool sounding = std::any_of(buffer, buffer + 2 * static_cast<size_t>(n),
                                          [](float v) { return std::fabs(v) >= SILENCE_LEVEL; });
        silentFrames_ = sounding ? 0 : silentFrames_ + static_cast<uint64_t>(n);
        slot->rendered += static_cast<uint64_t>(n);
        buffer += 2 * static_cast<size_t>(n);
        frames -= n;
    }
}

void PlaySession::renderCallback(void* user, float* buffer, int32_t frames) {
    static_cast<PlaySession*>(user)->render(buffer, frames);
}

}  // namespace kestrune
