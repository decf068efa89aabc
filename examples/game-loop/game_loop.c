/* A game's main loop with music: a song plays through SDL2's audio callback, Space starts the
   other song, Escape (or closing the window) ends. With --demo the program presses Space itself
   after a second and ends after two, for runs without a keyboard. */
/* The program keeps its own main: on Windows SDL's would pass the arguments as UTF-8, which
   kestrune_open_file does not take (it reads narrow paths as the C runtime's fopen does). */
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <kestrune/kestrune.h>
#include <stdio.h>
#include <string.h>

#define RATE 44100

typedef struct Music {
    kestrune_player* songs[2]; /* both made before the sound starts: the callback never allocates */
    int current;
} Music;

/* SDL's audio thread. kestrune_render allocates nothing and makes no system call; the main
   thread changes songs only while it holds the device's lock, so the two never overlap. */
static void SDLCALL fillAudio(void* user, Uint8* stream, int length) {
    Music* music = (Music*)user;
    const size_t frames = (size_t)length / (2 * sizeof(float));
    if (kestrune_render(music->songs[music->current], (float*)stream, frames) != KESTRUNE_OK)
        memset(stream, 0, (size_t)length);
}

static int openSong(kestrune_player** player, const char* path) {
    if (kestrune_create(RATE, player) != KESTRUNE_OK) return 0;
    if (kestrune_open_file(*player, path) != KESTRUNE_OK) {
        fprintf(stderr, "game-loop: %s\n", kestrune_last_error(*player));
        return 0;
    }
    return 1;
}

static void pressSpace(void) {
    SDL_Event event;
    memset(&event, 0, sizeof event);
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = SDLK_SPACE;
    SDL_PushEvent(&event);
}

int main(int argc, char** argv) {
    Music music = {{NULL, NULL}, 0};
    SDL_AudioSpec want, have;
    SDL_AudioDeviceID device;
    SDL_Window* window;
    int demo = argc == 4 && strcmp(argv[3], "--demo") == 0;
    int running = 1, status = 1;
    Uint32 started;

    if (argc != 3 && !demo) {
        fprintf(stderr, "usage: %s SONG SECOND_SONG [--demo]\n", argv[0]);
        return 2;
    }
    if (!openSong(&music.songs[0], argv[1]) || !openSong(&music.songs[1], argv[2])) goto done;
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "game-loop: %s\n", SDL_GetError());
        goto done;
    }
    window = SDL_CreateWindow("Kestrune game loop: Space for the other song, Escape to quit",
                              SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 480, 120, 0);
    SDL_zero(want);
    want.freq = RATE;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = fillAudio;
    want.userdata = &music;
    /* No changes allowed: SDL converts to whatever the device wants. */
    device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (window == NULL || device == 0) {
        fprintf(stderr, "game-loop: %s\n", SDL_GetError());
        SDL_Quit();
        goto done;
    }
    kestrune_play(music.songs[0]);
    SDL_PauseAudioDevice(device, 0);
    started = SDL_GetTicks();
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) running = 0;
            if (event.type != SDL_KEYDOWN) continue;
            if (event.key.keysym.sym == SDLK_ESCAPE) running = 0;
            if (event.key.keysym.sym == SDLK_SPACE) {
                SDL_LockAudioDevice(device);
                kestrune_stop(music.songs[music.current], 0);
                music.current = 1 - music.current;
                kestrune_seek(music.songs[music.current], 0);
                kestrune_play(music.songs[music.current]);
                SDL_UnlockAudioDevice(device);
                printf("now playing %s\n", argv[1 + music.current]);
            }
        }
        if (demo && music.current == 0 && SDL_GetTicks() - started > 1000) pressSpace();
        if (demo && SDL_GetTicks() - started > 2000) running = 0;
        SDL_Delay(16); /* the game's frame */
    }
    SDL_CloseAudioDevice(device);
    SDL_DestroyWindow(window);
    SDL_Quit();
    status = 0;
done:
    kestrune_destroy(music.songs[0]);
    kestrune_destroy(music.songs[1]);
    return status;
}
