// Writes the player's texts to standard output.
#include "app/console.h"

#include <unistd.h>

#include <cstring>

namespace kestrune {

void writeConsole(const char* text) {
    const ssize_t written = write(STDOUT_FILENO, text, std::strlen(text));
    (void)written;
}

}  // namespace kestrune
