/* Renders a song (image, source or MIDI file) to a 32-bit float WAV file through the C API. */
#include <kestrune/kestrune.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define RATE 44100
#define BLOCK 4096
/* The song tool's render stops alike: after the song's end and a second below -96 dBFS, or after
   a minute of tail that never falls silent. */
#define SILENCE 1.5848932e-5f
#define MAX_TAIL_FRAMES (60L * RATE)

static void put32(unsigned char* at, unsigned long v) {
    at[0] = (unsigned char)(v & 0xFF);
    at[1] = (unsigned char)((v >> 8) & 0xFF);
    at[2] = (unsigned char)((v >> 16) & 0xFF);
    at[3] = (unsigned char)((v >> 24) & 0xFF);
}

/* A 44-byte header for float stereo at RATE; dataBytes is patched in when known. */
static void wavHeader(unsigned char h[44], unsigned long dataBytes) {
    static const unsigned char fmt[16] = {3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 32, 0};
    int i;
    for (i = 0; i < 4; ++i) {
        h[i] = (unsigned char)"RIFF"[i];
        h[8 + i] = (unsigned char)"WAVE"[i];
        h[12 + i] = (unsigned char)"fmt "[i];
        h[36 + i] = (unsigned char)"data"[i];
    }
    put32(h + 4, 36 + dataBytes);
    put32(h + 16, 16);
    for (i = 0; i < 16; ++i) h[20 + i] = fmt[i];
    put32(h + 24, RATE);
    put32(h + 28, RATE * 8UL);
    put32(h + 40, dataBytes);
}

/* Frames of silence at the end of the block; before counts on when all of it is silent. */
static long trailingSilence(const float* block, long frames, long before) {
    long i;
    for (i = frames; i-- > 0;) {
        if (fabsf(block[2 * i]) >= SILENCE || fabsf(block[2 * i + 1]) >= SILENCE)
            return frames - 1 - i;
    }
    return before + frames;
}

static int writeSamples(FILE* out, const float* block, long frames) {
    unsigned char bytes[4];
    long i;
    for (i = 0; i < 2 * frames; ++i) {
        uint32_t bits;
        memcpy(&bits, &block[i], sizeof bits); /* the float's bits, written little-endian */
        put32(bytes, bits);
        if (fwrite(bytes, 1, 4, out) != 4) return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    static float block[2 * BLOCK];
    unsigned char header[44];
    kestrune_player* player = NULL;
    kestrune_status status;
    long frames = 0, silent = 0, ended = 0;
    FILE* out;
    int playing = 1;
    int ok = 1;

    if (argc != 3) {
        fprintf(stderr, "usage: %s SONG OUT.wav\n", argv[0]);
        return 2;
    }
    status = kestrune_create(RATE, &player);
    if (status != KESTRUNE_OK) {
        fprintf(stderr, "render-c: %s\n", kestrune_status_text(status));
        return 1;
    }
    if (kestrune_open_file(player, argv[1]) != KESTRUNE_OK ||
        kestrune_play(player) != KESTRUNE_OK) {
        fprintf(stderr, "render-c: %s\n", kestrune_last_error(player));
        kestrune_destroy(player);
        return 1;
    }
    out = fopen(argv[2], "wb");
    if (out == NULL) {
        perror(argv[2]);
        kestrune_destroy(player);
        return 1;
    }
    wavHeader(header, 0);
    fwrite(header, 1, sizeof header, out);
    for (;;) {
        if (kestrune_render(player, block, BLOCK) != KESTRUNE_OK ||
            !writeSamples(out, block, BLOCK)) {
            ok = 0;
            break;
        }
        silent = trailingSilence(block, BLOCK, silent);
        frames += BLOCK;
        kestrune_is_playing(player, &playing);
        if (!playing) {
            ended += BLOCK;
            if (silent >= RATE || ended >= MAX_TAIL_FRAMES) break;
        }
    }
    wavHeader(header, (unsigned long)frames * 8UL);
    if (!ok || fseek(out, 0, SEEK_SET) != 0 ||
        fwrite(header, 1, sizeof header, out) != sizeof header || fclose(out) != 0) {
        fprintf(stderr, "render-c: cannot finish %s\n", argv[2]);
        kestrune_destroy(player);
        return 1;
    }
    kestrune_destroy(player);
    printf("%s: %ld frames\n", argv[2], frames);
    return 0;
}
