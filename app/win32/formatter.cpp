// The player's printf-style formatting on Windows: the C runtime's own formatter.
// The C++ library sends every snprintf to its complete, standalone formatter, which the song
// reader's error texts alone would link into the player (about 20 KiB, never used there). The
// player's link routes those calls here instead (--wrap), keeping C99 results: the output is
// always terminated and the full length is returned.
#include <cstdarg>
#include <cstddef>
#include <cstdio>

extern "C" int __cdecl __wrap___mingw_vsnprintf(char* out, size_t size, const char* format,
                                                va_list args) {
    va_list again;
    va_copy(again, args);
    int n = _vsnprintf(out, size, format, args);
    if (size > 0) out[size - 1] = '\0';
    if (n < 0 || static_cast<size_t>(n) >= size) n = _vscprintf(format, again);
    va_end(again);
    return n;
}
