// A render's blocks kept in memory, so that the same render with another gain replays them.
#include "tools/render/render_tape.h"

#include <algorithm>
#include <stdexcept>

namespace kestrune {

RenderTape::RenderTape(uint64_t maxFrames) : maxFrames_(maxFrames) {}

RenderTape::~RenderTape() {
    if (kept_) kept_->close();
}

void RenderTape::record(const float* block, size_t frames, bool playing, uint32_t nonFinite) {
    if (overflowed_) return;
    if (frames_ + frames > maxFrames_) {
        overflowed_ = true;
        blocks_ = {};
        frames_ = 0;
        return;
    }
    blocks_.push_back({std::vector<float>(block, block + 2 * frames), playing, nonFinite});
    frames_ += frames;
}

void RenderTape::keep(std::unique_ptr<SongPlayback> player) {
    if (overflowed_) {
        player->close();
        return;
    }
    kept_ = std::move(player);
}

bool RenderTape::next(float* block, size_t frames, bool& playing) {
    if (next_ == blocks_.size()) {
        outrun_ = true;
        return false;
    }
    const Block& b = blocks_[next_++];
    // Both renders cut their blocks alike; a difference means their options differ.
    if (b.samples.size() != 2 * frames) throw std::logic_error("replayed a render of other blocks");
    std::copy(b.samples.begin(), b.samples.end(), block);
    playing = b.playing;
    return true;
}

}  // namespace kestrune
