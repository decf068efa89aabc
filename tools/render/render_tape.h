// A render's blocks kept in memory, so that the same render with another gain replays them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrune/song_player.h"

namespace kestrune {

// The first render records each block as the player made it (before any gain) and then hands
// over its player, still in place after the last block. A second render of the same song and
// options replays the blocks and, if it runs longer (a gain can lift a quiet tail above the
// silence that ends a render), goes on with that player: its samples are those of a fresh render.
class RenderTape {
  public:
    // Keeps at most maxFrames frames; a longer render is not kept and the replay renders afresh.
    explicit RenderTape(uint64_t maxFrames = DEFAULT_MAX_FRAMES);
    ~RenderTape();
    RenderTape(const RenderTape&) = delete;
    RenderTape& operator=(const RenderTape&) = delete;

    // 10 minutes of 44100 Hz stereo floats: 424 MB.
    static constexpr uint64_t DEFAULT_MAX_FRAMES = 10 * 60 * 44100;

    // Recording: a block as rendered, whether the song was still playing after it and the
    // engine's count of frames that were not finite so far.
    void record(const float* block, size_t frames, bool playing, uint32_t nonFinite);
    // Recording ends: the player that rendered the blocks, to go on with.
    void keep(std::unique_ptr<SongPlayback> player);

    // Starts replaying from the first block.
    void rewind() { next_ = 0, outrun_ = false; }
    // True while the tape holds a whole recording: a replay takes its blocks and player.
    bool replays() const { return kept_ != nullptr; }
    // The next block's samples and playing state, of the size it was recorded with; false once
    // the tape has run out.
    bool next(float* block, size_t frames, bool& playing);
    std::unique_ptr<SongPlayback> takePlayer() { return std::move(kept_); }
    // The engine's count of frames that were not finite after the last block replayed; only
    // while the replay has not run out.
    uint32_t nonFiniteFrames() const { return next_ > 0 ? blocks_[next_ - 1].nonFinite : 0; }
    bool ranOut() const { return next_ == blocks_.size() && outrun_; }

    uint64_t frames() const { return frames_; }

  private:
    struct Block {
        std::vector<float> samples;
        bool playing;
        uint32_t nonFinite;
    };

    uint64_t maxFrames_;
    uint64_t frames_ = 0;
    bool overflowed_ = false;
    std::vector<Block> blocks_;
    std::unique_ptr<SongPlayback> kept_;
    size_t next_ = 0;      // the next block to replay
    bool outrun_ = false;  // the replay wanted a block beyond the last
};

}  // namespace kestrune
