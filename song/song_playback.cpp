// The public song player: forwards to a player it allocates once, outside any audio path.
#include <cstring>

#include "kestrune/song_player.h"
#include "song/song_player.h"

namespace kestrune {
namespace {

SongPlayer& player(void* p) {
    return *static_cast<SongPlayer*>(p);
}

}  // namespace

SongPlayback::SongPlayback(int32_t timeUnitsPerSecond)
    : player_(new SongPlayer(timeUnitsPerSecond)) {
    // The engine's seed and fault count live in the workspace and must start at zero.
    std::memset(player(player_).workspace, 0, ENGINE_WORKSPACE_BYTES);
}

SongPlayback::~SongPlayback() {
    delete &player(player_);
}

bool SongPlayback::open(const uint8_t* image, std::size_t length, uint32_t sampleRate, char* reason,
                        std::size_t reasonBytes) {
    ImageError error{};
    if (player(player_).open(image, length, sampleRate, &error)) return true;
    if (reason != nullptr && reasonBytes != 0) describeImageError(error, reason, reasonBytes);
    return false;
}

void SongPlayback::close() {
    player(player_).close();
}

void SongPlayback::play(int32_t startTime) {
    player(player_).play(startTime);
}

void SongPlayback::stop(int32_t fadeTime) {
    player(player_).stop(fadeTime);
}

void SongPlayback::render(float* buffer, int32_t frames, bool add) {
    player(player_).render(buffer, frames, add);
}

bool SongPlayback::isOpen() const {
    return player(player_).isOpen();
}

bool SongPlayback::isPlaying() const {
    return player(player_).playState() == PlayState::Playing;
}

PlayState SongPlayback::state() const {
    return player(player_).playState();
}

Engine SongPlayback::engine() {
    return Engine(player(player_).workspace);
}

}  // namespace kestrune
