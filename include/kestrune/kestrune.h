/* The C interface of the Kestrune synthesizer: open a song, render it, drive it with MIDI. */
#ifndef KESTRUNE_KESTRUNE_H
#define KESTRUNE_KESTRUNE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(KESTRUNE_BUILDING_SHARED)
#define KESTRUNE_API __declspec(dllexport)
#elif defined(__GNUC__)
#define KESTRUNE_API __attribute__((visibility("default")))
#else
#define KESTRUNE_API
#endif

#define KESTRUNE_VERSION_MAJOR 0
#define KESTRUNE_VERSION_MINOR 1
#define KESTRUNE_VERSION_PATCH 0

/* Rates a player accepts, in frames per second. */
#define KESTRUNE_MIN_SAMPLE_RATE 8000
#define KESTRUNE_MAX_SAMPLE_RATE 96000
/* Most frames one kestrune_render call fills. */
#define KESTRUNE_MAX_RENDER_FRAMES 65536
/* The seed a new player starts with: the song tool's render uses the same one. */
#define KESTRUNE_DEFAULT_SEED 0x4B455354u

/* Every call returns one of these; 0 is success. */
typedef enum kestrune_status {
    KESTRUNE_OK = 0,
    KESTRUNE_ERROR_NULL_ARGUMENT = 1,    /* a pointer that must not be null was null */
    KESTRUNE_ERROR_INVALID_ARGUMENT = 2, /* a size, rate, time or value out of range */
    KESTRUNE_ERROR_BAD_HANDLE = 3,       /* not a live player made by kestrune_create */
    KESTRUNE_ERROR_NO_MEMORY = 4,
    KESTRUNE_ERROR_FILE = 5,     /* a file could not be read */
    KESTRUNE_ERROR_BAD_SONG = 6, /* damaged image, bad source or MIDI file */
    KESTRUNE_ERROR_NOT_OPEN = 7, /* the call needs an open song */
    KESTRUNE_ERROR_BAD_MIDI = 8, /* MIDI bytes that are not whole channel messages */
    KESTRUNE_ERROR_INTERNAL = 9
} kestrune_status;

/* One player: a song, its sequencer and one synthesizer (about 3 MiB, on the heap). */
typedef struct kestrune_player kestrune_player;

/* "0.1.0": the library's own version, whatever the header said at compile time. */
KESTRUNE_API const char* kestrune_version(void);
/* A fixed English text for a status; unknown values get a text too. */
KESTRUNE_API const char* kestrune_status_text(kestrune_status status);

/* Makes a player rendering at sample_rate frames per second into *out (null on failure). */
KESTRUNE_API kestrune_status kestrune_create(int32_t sample_rate, kestrune_player** out);
/* Frees the player; null is ignored. The handle is dead afterwards. */
KESTRUNE_API void kestrune_destroy(kestrune_player* player);
/* What went wrong in the player's last failed call, naming the file or what was given; "" after
   a success. Valid until the next call on the player. A bad handle gets a fixed text. */
KESTRUNE_API const char* kestrune_last_error(const kestrune_player* player);

/* Opens a song from memory: a song image, a song source (TOML text; the MIDI file it names is
   read relative to name's folder, and must lie in that folder or below it: an absolute path or
   one that leads out of the folder is refused) or a Standard MIDI File (played with the General
   MIDI bank). name appears in messages and may be null; a source without a name may name no
   file. The bytes are copied. On failure the player's previous song is closed. */
KESTRUNE_API kestrune_status kestrune_open_memory(kestrune_player* player, const void* data,
                                                  size_t size, const char* name);
/* The same for a file: an image, a source (.toml) or a MIDI file (.mid), told apart by content.
   A source's MIDI file must lie in the source's folder or below it. */
KESTRUNE_API kestrune_status kestrune_open_file(kestrune_player* player, const char* path);
/* Closes the song; rendering yields silence until the next open. */
KESTRUNE_API kestrune_status kestrune_close(kestrune_player* player);

/* Starts the song from the position (0 after open, or where kestrune_seek put it). */
KESTRUNE_API kestrune_status kestrune_play(kestrune_player* player);
/* Stops, fading out over fade_ms milliseconds (0: silent at once). A stopped player renders
   silence until kestrune_play. */
KESTRUNE_API kestrune_status kestrune_stop(kestrune_player* player, int32_t fade_ms);
/* Moves to position_ms (0 to the song's length); a playing song goes on from there. */
KESTRUNE_API kestrune_status kestrune_seek(kestrune_player* player, int32_t position_ms);
/* Where playback stands, in milliseconds from the start of the song. */
KESTRUNE_API kestrune_status kestrune_position(const kestrune_player* player, int32_t* position_ms);
/* The song's length from its first event to its last, in milliseconds. */
KESTRUNE_API kestrune_status kestrune_length(const kestrune_player* player, int32_t* length_ms);
/* *playing becomes 1 while the song's events still run, else 0. */
KESTRUNE_API kestrune_status kestrune_is_playing(const kestrune_player* player, int* playing);

/* Fills frames x 2 interleaved floats (left first), at most KESTRUNE_MAX_RENDER_FRAMES. Allocates
   nothing and makes no system call, so it may run in an audio callback. Without an open song, or
   after the song's end, the synthesizer's remaining sound (then silence) comes out. */
KESTRUNE_API kestrune_status kestrune_render(kestrune_player* player, float* out, size_t frames);
/* Sends MIDI channel messages (note on/off, controllers, program change, pressure, pitch bend;
   running status allowed; at most 4095 bytes) to the open song's synthesizer, effective at the
   next rendered frame; heard while the song plays and after its end, not while stopped. Anything
   else is refused whole: nothing of a refused buffer is played. */
KESTRUNE_API kestrune_status kestrune_midi(kestrune_player* player, const uint8_t* bytes,
                                           size_t size);
/* Scales the output; gain is finite and from 0 to 16 (1: unchanged). */
KESTRUNE_API kestrune_status kestrune_set_gain(kestrune_player* player, float gain);
/* Seeds the LFOs' random generators so renders repeat; takes effect at the next open. */
KESTRUNE_API kestrune_status kestrune_set_seed(kestrune_player* player, uint32_t seed);

#ifdef __cplusplus
}
#endif

#endif
