// What both end-to-end comparators start from: the recording and an offline render of the song.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "audio/pcm_convert.h"
#include "data/embedded_song.h"
#include "song/song_player.h"

namespace kestrune::e2e {

using Samples = std::vector<int16_t>;

// Raw 16-bit little-endian stereo; exits with 2 when the file cannot be read.
inline Samples readRecording(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", path);
        std::exit(2);
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Samples rec(bytes.size() / 4 * 2);
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return rec;
}

// A song image from its start at 44100 Hz, with the player's 16-bit conversion.
inline Samples renderImage(const uint8_t* image, size_t size, long frames) {
    auto player = std::make_unique<SongPlayer>(1000);
    if (!player->open(image, size, 44100)) {
        std::fprintf(stderr, "the song does not open\n");
        std::exit(2);
    }
    player->play(0);
    Samples out(static_cast<size_t>(frames) * 2);
    std::vector<float> block(1024 * 2);
    for (long done = 0; done < frames;) {
        const long n = frames - done < 1024 ? frames - done : 1024;
        player->render(block.data(), static_cast<int32_t>(n), false);
        convertToPcm16(block.data(), out.data() + done * 2, static_cast<uint32_t>(n * 2), 32768.0f);
        done += n;
    }
    player->close();
    return out;
}

inline Samples renderEmbedded(long frames) {
    return renderImage(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, frames);
}

}  // namespace kestrune::e2e
