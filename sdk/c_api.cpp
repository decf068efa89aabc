// The C interface: checks every argument, keeps exceptions inside and turns them into statuses.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "kestrune/kestrune.h"
#include "sdk/midi_bytes.h"
#include "sdk/song_session.h"

// The opaque handle behind the C interface; magic tells live handles from others, and error holds
// the message of the last failed call, cleared on success.
struct kestrune_player {
    uint32_t magic;
    kestrune::sdk::SongSession* session;
    bool open;
    bool playing;  // between kestrune_play and kestrune_stop (the song may have ended)
    // Set by openImage from the opened song; kestrune_seek accepts positions from 0 up to and
    // including this value.
    int32_t lengthMs;
    // Where playback starts or resumes; positionOf adds the time rendered since the start to it.
    int32_t startMs;
    uint64_t renderedFrames;  // since the last start
    int32_t sampleRate;
    uint32_t seed;
    float gain;
    char error[1024];
};

namespace {

// Live handles carry this; kestrune_destroy clears it so a stale handle is caught while its
// memory has not been reused.
constexpr uint32_t LIVE = 0x4B535450u;
// Written by kestrune_destroy just before the memory is freed, so live() rejects the handle
// afterwards.
constexpr uint32_t DEAD = 0xDEADu;
constexpr float MAX_GAIN = 16.0f;

// Allocates nothing, so the exception handlers below can use it safely.
kestrune_status fail(kestrune_player* p, kestrune_status status, const char* what) {
    // snprintf truncates a longer message to 1023 characters plus the NUL.
    std::snprintf(p->error, sizeof p->error, "%s", what);
    return status;
}

kestrune_status fail(kestrune_player* p, kestrune_status status, const std::string& what) {
    return fail(p, status, what.c_str());
}

// Clearing the message makes kestrune_last_error give an empty string after any successful call.
kestrune_status succeed(kestrune_player* p) {
    p->error[0] = '\0';
    return KESTRUNE_OK;
}

bool live(const kestrune_player* p) {
    return p != nullptr && p->magic == LIVE;
}

// Runs body on a live player, turning what it throws into a status and a message.
template <typename Body>
kestrune_status guarded(kestrune_player* p, Body&& body) {
    // Null is tested first, so a null handle gives NULL_ARGUMENT rather than BAD_HANDLE; neither
    // case writes a message, since there is no live player to hold one.
    if (p == nullptr) return KESTRUNE_ERROR_NULL_ARGUMENT;
    if (!live(p)) return KESTRUNE_ERROR_BAD_HANDLE;
    try {
        // The catch clauses are tried in order, so bad_alloc and FileError get their own statuses
        // before the general std::exception clause.
        return body();
    } catch (const std::bad_alloc&) {
        return fail(p, KESTRUNE_ERROR_NO_MEMORY, "out of memory");
    } catch (const kestrune::sdk::FileError& e) {
        return fail(p, KESTRUNE_ERROR_FILE, e.what());
    } catch (const std::exception& e) {
        return fail(p, KESTRUNE_ERROR_BAD_SONG, e.what());
    } catch (...) {
        return fail(p, KESTRUNE_ERROR_INTERNAL, "unexpected internal error");
    }
}

// Everything is reset before openSong, so if it throws, the player is left closed with position
// and length at zero; open becomes true only once openSong has returned.
kestrune_status openImage(kestrune_player* p, std::vector<uint8_t> image, const std::string& name) {
    p->open = false;
    p->playing = false;
    p->lengthMs = p->startMs = 0;
    p->renderedFrames = 0;
    // Every open starts from the stored seed, so a seed set with kestrune_set_seed takes effect at
    // the next open.
    kestrune::sdk::reseedSession(*p->session, p->seed);
    p->lengthMs = kestrune::sdk::openSong(*p->session, std::move(image), name);
    p->open = true;
    return succeed(p);
}

// Example: startMs 1000 with 44100 frames rendered at 44100 Hz gives 1000 + 1000 = 2000; division
// truncates to whole milliseconds and the sum is capped at INT32_MAX.
int32_t positionOf(const kestrune_player* p) {
    if (!p->playing) return p->startMs;
    const uint64_t ms = p->renderedFrames * 1000u / static_cast<uint32_t>(p->sampleRate);
    const uint64_t at = static_cast<uint64_t>(p->startMs) + ms;
    return at > INT32_MAX ? INT32_MAX : static_cast<int32_t>(at);
}

}  // namespace

extern "C" {

const char* kestrune_version(void) {
    return KESTRUNE_VERSION_TEXT;
}

const char* kestrune_status_text(kestrune_status status) {
    switch (status) {
        case KESTRUNE_OK:
            return "success";
        case KESTRUNE_ERROR_NULL_ARGUMENT:
            return "a required pointer is null";
        case KESTRUNE_ERROR_INVALID_ARGUMENT:
            return "an argument is out of range";
        case KESTRUNE_ERROR_BAD_HANDLE:
            return "not a live player handle";
        case KESTRUNE_ERROR_NO_MEMORY:
            return "out of memory";
        case KESTRUNE_ERROR_FILE:
            return "a file could not be read";
        case KESTRUNE_ERROR_BAD_SONG:
            return "the song cannot be played";
        case KESTRUNE_ERROR_NOT_OPEN:
            return "no song is open";
        case KESTRUNE_ERROR_BAD_MIDI:
            return "the MIDI bytes are not whole channel messages";
        case KESTRUNE_ERROR_INTERNAL:
            return "internal error";
    }
    // Reached by any value outside the enumeration.
    return "unknown status";
}

kestrune_status kestrune_create(int32_t sample_rate, kestrune_player** out) {
    // Clearing *out first means the caller sees null after every failure that follows.
    if (out == nullptr) return KESTRUNE_ERROR_NULL_ARGUMENT;
    *out = nullptr;
    if (sample_rate < KESTRUNE_MIN_SAMPLE_RATE || sample_rate > KESTRUNE_MAX_SAMPLE_RATE)
        return KESTRUNE_ERROR_INVALID_ARGUMENT;
    try {
        auto* p = new kestrune_player{};
        // If newSession throws, the half-built player is freed and the exception rethrown to the
        // outer clauses that map it to a status.
        try {
            p->session = kestrune::sdk::newSession(static_cast<uint32_t>(sample_rate),
                                                   KESTRUNE_DEFAULT_SEED);
        } catch (...) {
            delete p;
            throw;
        }
        // The magic is set only once the session exists, so no handle is ever live without a
        // session.
        p->magic = LIVE;
        p->sampleRate = sample_rate;
        p->seed = KESTRUNE_DEFAULT_SEED;
        p->gain = 1.0f;
        *out = p;
        return KESTRUNE_OK;
    } catch (const std::bad_alloc&) {
        return KESTRUNE_ERROR_NO_MEMORY;
    } catch (...) {
        return KESTRUNE_ERROR_INTERNAL;
    }
}

void kestrune_destroy(kestrune_player* player) {
    if (!live(player)) return;
    player->magic = DEAD;
    kestrune::sdk::deleteSession(player->session);
    delete player;
}

// The returned pointer is the player's own buffer, so its text changes with the next call on that
// player and is gone after kestrune_destroy.
const char* kestrune_last_error(const kestrune_player* player) {
    if (player == nullptr) return "the player handle is null";
    if (!live(player)) return "not a live player handle";
    return player->error;
}

kestrune_status kestrune_open_memory(kestrune_player* player, const void* data, size_t size,
                                     const char* name) {
    return guarded(player, [&] {
        const std::string label = name != nullptr ? name : "<memory>";
        if (data == nullptr) return fail(player, KESTRUNE_ERROR_NULL_ARGUMENT, "data is null");
        if (size == 0) return fail(player, KESTRUNE_ERROR_BAD_SONG, label + ": no bytes");
        // The current song is closed before the new one is read, so a failed open leaves no song
        // open.
        kestrune::sdk::closeSong(*player->session);
        player->open = false;
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Without a name nothing places the source, so it may refer to no file.
        const auto references = name != nullptr && name[0] != '\0'
                                    ? kestrune::FileReferences::InsideFolder
                                    : kestrune::FileReferences::Refused;
        return openImage(player, kestrune::sdk::imageFromBytes(bytes, size, label, references),
                         label);
    });
}

// The path doubles as the label passed to openImage.
kestrune_status kestrune_open_file(kestrune_player* player, const char* path) {
    return guarded(player, [&] {
        if (path == nullptr) return fail(player, KESTRUNE_ERROR_NULL_ARGUMENT, "path is null");
        if (path[0] == '\0') return fail(player, KESTRUNE_ERROR_INVALID_ARGUMENT, "path is empty");
        kestrune::sdk::closeSong(*player->session);
        player->open = false;
        return openImage(player, kestrune::sdk::imageFromFile(path), path);
    });
}

kestrune_status kestrune_close(kestrune_player* player) {
    return guarded(player, [&] {
        kestrune::sdk::closeSong(*player->session);
        player->open = player->playing = false;
        return succeed(player);
    });
}

// Resetting renderedFrames makes the position count again from startMs.
kestrune_status kestrune_play(kestrune_player* player) {
    return guarded(player, [&] {
        if (!player->open) return fail(player, KESTRUNE_ERROR_NOT_OPEN, "no song is open");
        kestrune::sdk::playSong(*player->session, player->startMs);
        player->playing = true;
        player->renderedFrames = 0;
        return succeed(player);
    });
}

kestrune_status kestrune_stop(kestrune_player* player, int32_t fade_ms) {
    return guarded(player, [&] {
        // The fade is checked before the open state, so a bad fade gives INVALID_ARGUMENT even
        // with no song open.
        if (fade_ms < 0 || fade_ms > 60000)
            return fail(player, KESTRUNE_ERROR_INVALID_ARGUMENT,
                        "fade time " + std::to_string(fade_ms) + " ms is outside 0 to 60000");
        if (!player->open) return fail(player, KESTRUNE_ERROR_NOT_OPEN, "no song is open");
        kestrune::sdk::stopSong(*player->session, fade_ms);
        // Only an immediate stop freezes the position into startMs; during a fade, playing stays
        // true and the position keeps advancing as frames are rendered.
        if (fade_ms == 0) {
            player->startMs = positionOf(player);
            player->playing = false;
        }
        return succeed(player);
    });
}

kestrune_status kestrune_seek(kestrune_player* player, int32_t position_ms) {
    return guarded(player, [&] {
        if (!player->open) return fail(player, KESTRUNE_ERROR_NOT_OPEN, "no song is open");
        // Both ends are allowed: 0 and lengthMs itself are valid positions.
        if (position_ms < 0 || position_ms > player->lengthMs)
            return fail(player, KESTRUNE_ERROR_INVALID_ARGUMENT,
                        "position " + std::to_string(position_ms) + " ms is outside 0 to " +
                            std::to_string(player->lengthMs));
        player->startMs = position_ms;
        player->renderedFrames = 0;
        // A stopped player only records startMs, which the next kestrune_play uses.
        if (player->playing) kestrune::sdk::playSong(*player->session, position_ms);
        return succeed(player);
    });
}

kestrune_status kestrune_position(const kestrune_player* player, int32_t* position_ms) {
    // Failure paths write the error buffer, so a player passed as const is still changed when a
    // call fails.
    auto* p = const_cast<kestrune_player*>(player);
    return guarded(p, [&] {
        if (position_ms == nullptr)
            return fail(p, KESTRUNE_ERROR_NULL_ARGUMENT, "position_ms is null");
        *position_ms = positionOf(p);
        return succeed(p);
    });
}

kestrune_status kestrune_length(const kestrune_player* player, int32_t* length_ms) {
    auto* p = const_cast<kestrune_player*>(player);
    return guarded(p, [&] {
        if (length_ms == nullptr) return fail(p, KESTRUNE_ERROR_NULL_ARGUMENT, "length_ms is null");
        *length_ms = 0;
        if (!p->open) return fail(p, KESTRUNE_ERROR_NOT_OPEN, "no song is open");
        *length_ms = p->lengthMs;
        return succeed(p);
    });
}

kestrune_status kestrune_is_playing(const kestrune_player* player, int* playing) {
    auto* p = const_cast<kestrune_player*>(player);
    return guarded(p, [&] {
        if (playing == nullptr) return fail(p, KESTRUNE_ERROR_NULL_ARGUMENT, "playing is null");
        *playing = p->open && p->playing && kestrune::sdk::songPlaying(*p->session) ? 1 : 0;
        return succeed(p);
    });
}

// Rendering does not check whether a song is open; renderedFrames advances only while playing, so
// the position stands still otherwise.
kestrune_status kestrune_render(kestrune_player* player, float* out, size_t frames) {
    return guarded(player, [&] {
        if (out == nullptr) return fail(player, KESTRUNE_ERROR_NULL_ARGUMENT, "out is null");
        if (frames > KESTRUNE_MAX_RENDER_FRAMES)
            return fail(player, KESTRUNE_ERROR_INVALID_ARGUMENT, "too many frames in one call");
        // Zero frames succeed without touching the session or the buffer.
        if (frames == 0) return succeed(player);
        kestrune::sdk::renderSong(*player->session, out, static_cast<int32_t>(frames));
        if (player->gain != 1.0f) {
            // The gain scales 2 * frames samples of interleaved output; with a gain of 1 this loop
            // is skipped.
            for (size_t i = 0; i < 2 * frames; ++i) out[i] *= player->gain;
        }
        if (player->playing) player->renderedFrames += frames;
        player->error[0] = '\0';
        return KESTRUNE_OK;
    });
}

kestrune_status kestrune_midi(kestrune_player* player, const uint8_t* bytes, size_t size) {
    return guarded(player, [&] {
        if (bytes == nullptr) return fail(player, KESTRUNE_ERROR_NULL_ARGUMENT, "bytes is null");
        if (!player->open) return fail(player, KESTRUNE_ERROR_NOT_OPEN, "no song is open");
        // The checks run in order: bytes, open song, size, then content, so a message that is not
        // whole is only reported once the size is acceptable.
        if (size > kestrune::sdk::MAX_MIDI_BYTES)
            return fail(player, KESTRUNE_ERROR_INVALID_ARGUMENT,
                        "more than 4095 MIDI bytes in one call");
        if (const char* why = kestrune::sdk::checkChannelMessages(bytes, size))
            return fail(player, KESTRUNE_ERROR_BAD_MIDI, why);
        // An empty but non-null buffer passes every check and sends nothing.
        if (size > 0) kestrune::sdk::sendMidi(*player->session, bytes, size);
        return succeed(player);
    });
}

kestrune_status kestrune_set_gain(kestrune_player* player, float gain) {
    return guarded(player, [&] {
        // isfinite turns away NaN and the infinities; 0 is accepted and silences the output.
        if (!std::isfinite(gain) || gain < 0.0f || gain > MAX_GAIN)
            return fail(player, KESTRUNE_ERROR_INVALID_ARGUMENT,
                        "gain must be a finite number from 0 to 16");
        player->gain = gain;
        return succeed(player);
    });
}

kestrune_status kestrune_set_seed(kestrune_player* player, uint32_t seed) {
    return guarded(player, [&] {
        // Only stored here; openImage applies it when a song is next opened.
        player->seed = seed;
        return succeed(player);
    });
}

}  // extern "C"
