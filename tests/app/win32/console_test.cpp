// Tests of the player's Windows console: standard output through one write, and the Escape poll.
#include "app/console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace kestrune {
namespace {

void sendEscape(bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_ESCAPE;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

TEST(Win32Console, WritesTheTextsToTheStandardOutputHandleTakenAtStart) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
    openConsole();
    // The handle is kept: later changes to the process's standard output do not matter.
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    writeConsole("\n\npress ESC to quit\n");
    writeConsole("");
    writeConsole("x");
    CloseHandle(writeEnd);
    std::string got;
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) got.append(buffer, n);
    CloseHandle(readEnd);
    EXPECT_EQ(got, "\n\npress ESC to quit\nx");
    openConsole();  // back to the real standard output for the rest of the run
}

TEST(Win32Console, WaitForEscapeReturnsOnlyOnceTheKeyIsDown) {
    sendEscape(false);
    std::atomic<bool> pressed{false};
    std::thread presser([&pressed] {
        Sleep(100);
        pressed = true;
        sendEscape(true);
    });
    waitForEscape();
    EXPECT_TRUE(pressed.load());
    presser.join();
    sendEscape(false);
}

}  // namespace
}  // namespace kestrune
