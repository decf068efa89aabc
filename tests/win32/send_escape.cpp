// Test helper: presses, holds or lets go of the Escape key through SendInput.
//
// Usage: send_escape [press|down|up]   (press: down, 250 ms, up; the default)
// Prints "down" once the key is down. Exits 0 when every key event was accepted.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

bool sendKey(bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_ESCAPE;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    return SendInput(1, &input, sizeof input) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "press";
    bool ok;
    if (std::strcmp(what, "down") == 0) {
        ok = sendKey(true);
    } else if (std::strcmp(what, "up") == 0) {
        ok = sendKey(false);
    } else if (std::strcmp(what, "press") == 0) {
        ok = sendKey(true);
        // The driver times the player's shut-down from this line.
        std::printf("down\n");
        std::fflush(stdout);
        // Held for several poll periods, as a person would, so a busy machine cannot hide it.
        Sleep(250);
        ok = sendKey(false) && ok;
    } else {
        std::fprintf(stderr, "usage: send_escape [press|down|up]\n");
        return 2;
    }
    if (!ok)
        std::fprintf(stderr, "send_escape: SendInput refused the key (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
    return ok ? 0 : 1;
}
