/* Drives the synthesizer with MIDI bytes as a keyboard would send them, and writes what it plays
   to a WAV file. With a third argument, raw MIDI bytes from that file (or a MIDI device such as
   /dev/snd/midiC1D0) come in instead, one message every 100 ms. */
#include <kestrune/kestrune.h>
#include <stdio.h>
#include <string.h>

#define RATE 44100
#define STEP_FRAMES (RATE / 10)

/* One message every step: a chord, then an arpeggio over it, then all notes off. */
static const uint8_t PHRASE[][3] = {
    {0xB0, 7, 110}, {0x90, 48, 100}, {0x90, 55, 90}, {0x90, 60, 80}, {0x90, 64, 80},
    {0x90, 67, 80}, {0x80, 64, 0},   {0x90, 72, 90}, {0x80, 67, 0},  {0xE0, 0, 80},
    {0xE0, 0, 64},  {0x80, 72, 0},   {0x80, 60, 0},  {0x80, 55, 0},  {0x80, 48, 0},
};

static FILE* wav;
static unsigned long frames;

static void put32(unsigned char* at, unsigned long v) {
    int i;
    for (i = 0; i < 4; ++i) at[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
}

static void writeHeader(void) {
    unsigned char h[44] = "RIFF----WAVEfmt ";
    memcpy(h + 36, "data", 4);
    put32(h + 4, 36 + frames * 8);
    put32(h + 16, 16);
    h[20] = 3; /* float samples */
    h[21] = 0;
    h[22] = 2;
    h[23] = 0;
    put32(h + 24, RATE);
    put32(h + 28, RATE * 8UL);
    h[32] = 8;
    h[33] = 0;
    h[34] = 32;
    h[35] = 0;
    put32(h + 40, frames * 8);
    fseek(wav, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, wav);
}

/* Renders one step's frames into the file. */
static int renderStep(kestrune_player* player) {
    static float block[2 * STEP_FRAMES];
    unsigned char bytes[4];
    size_t i;
    if (kestrune_render(player, block, STEP_FRAMES) != KESTRUNE_OK) return 0;
    for (i = 0; i < 2 * STEP_FRAMES; ++i) {
        uint32_t bits;
        memcpy(&bits, &block[i], sizeof bits);
        put32(bytes, bits);
        fwrite(bytes, 1, 4, wav);
    }
    frames += STEP_FRAMES;
    return 1;
}

static void send(kestrune_player* player, const uint8_t* message, size_t size) {
    if (kestrune_midi(player, message, size) != KESTRUNE_OK)
        fprintf(stderr, "live-midi: skipped: %s\n", kestrune_last_error(player));
}

/* Collects whole channel messages from a byte stream; system bytes are dropped. */
static void playStream(kestrune_player* player, FILE* in) {
    uint8_t message[3];
    size_t have = 0, need = 0;
    int c;
    while ((c = fgetc(in)) != EOF) {
        if (c >= 0xF0) continue;
        if (c >= 0x80) {
            message[0] = (uint8_t)c;
            have = 1;
            need = (c & 0xF0) == 0xC0 || (c & 0xF0) == 0xD0 ? 2 : 3;
            continue;
        }
        if (have == 0) continue; /* data before any status */
        message[have++] = (uint8_t)c;
        if (have == need) {
            send(player, message, need);
            if (!renderStep(player)) return;
            have = 1; /* running status */
        }
    }
}

int main(int argc, char** argv) {
    kestrune_player* player = NULL;
    size_t i;
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s BANK.toml OUT.wav [RAW_MIDI]\n", argv[0]);
        return 2;
    }
    if (kestrune_create(RATE, &player) != KESTRUNE_OK) return 1;
    if (kestrune_open_file(player, argv[1]) != KESTRUNE_OK ||
        kestrune_play(player) != KESTRUNE_OK) {
        fprintf(stderr, "live-midi: %s\n", kestrune_last_error(player));
        kestrune_destroy(player);
        return 1;
    }
    wav = fopen(argv[2], "wb");
    if (wav == NULL) {
        perror(argv[2]);
        kestrune_destroy(player);
        return 1;
    }
    writeHeader();
    if (argc == 4) {
        FILE* in = fopen(argv[3], "rb");
        if (in == NULL) {
            perror(argv[3]);
        } else {
            playStream(player, in);
            fclose(in);
        }
    } else {
        for (i = 0; i < sizeof PHRASE / sizeof PHRASE[0]; ++i) {
            send(player, PHRASE[i], (PHRASE[i][0] & 0xF0) == 0xC0 ? 2 : 3);
            renderStep(player);
        }
    }
    for (i = 0; i < 10; ++i) renderStep(player); /* the release rings out */
    writeHeader();
    fclose(wav);
    kestrune_destroy(player);
    printf("%s: %lu frames\n", argv[2], frames);
    return 0;
}
