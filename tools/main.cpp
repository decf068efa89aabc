// kestrune-song: the song tool, with the player's embedded song.
#include "data/embedded_song.h"
#include "tools/song_tool.h"

int main(int argc, char** argv) {
    return kestrune::runSongTool(argc, argv,
                                 {kestrune::EMBEDDED_SONG, kestrune::EMBEDDED_SONG_SIZE});
}
