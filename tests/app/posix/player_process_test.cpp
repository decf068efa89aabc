// Runs the player executable and checks what it prints, how it ends and what it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/banner.h"

namespace kestrune {
namespace {

using Clock = std::chrono::steady_clock;

// Each player names its own song; the build says which line this one prints.
const std::string ALL_TEXTS =
    std::string(BANNER_TITLE) + BANNER_CREDITS + KESTRUNE_PLAYER_NOW_PLAYING + BANNER_PROMPT;

// Reads what is available from fd into text until `until` appears or the time runs out.
bool readUntil(int fd, std::string& text, const std::string& until, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find(until) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return text.find(until) != std::string::npos;
        text.append(buf, size_t(n));
    }
    return true;
}

// Waits up to timeoutMs for the child; returns its wait status or -1 if it still runs.
int waitFor(pid_t pid, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

// Standard error goes to errorFd, or nowhere when it is -1.
void execPlayer(int errorFd = -1) {
    if (errorFd < 0) errorFd = open("/dev/null", O_WRONLY);
    dup2(errorFd, STDERR_FILENO);
    execl(KESTRUNE_PLAYER_PATH, "kestrune", static_cast<char*>(nullptr));
    _exit(127);
}

// The player with its standard input and output on pipes.
struct PipedPlayer {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;  // standard error, when started with keepErrors

    // With alsaConfig the sound library reads that file as its whole configuration.
    void start(bool keepErrors = false, const char* alsaConfig = nullptr) {
        int in[2], out[2], err[2] = {-1, -1};
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        if (keepErrors) {
            ASSERT_EQ(pipe(err), 0);
        }
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            if (err[0] >= 0) close(err[0]);
            if (alsaConfig) setenv("ALSA_CONFIG_PATH", alsaConfig, 1);
            execPlayer(err[1]);
        }
        close(in[0]);
        close(out[1]);
        if (err[1] >= 0) close(err[1]);
        input = in[1];
        output = out[0];
        errors = err[0];
    }
    // End of input, as when the terminal or pipe the player reads from goes away.
    void closeInput() {
        close(input);
        input = -1;
    }
    ~PipedPlayer() {
        if (input >= 0) close(input);
        if (output >= 0) close(output);
        if (errors >= 0) close(errors);
        if (pid > 0 && waitFor(pid, 0) == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(PlayerProcess, EscapeFromAPipePrintsTheFourTextsAndExitsPromptly) {
    PipedPlayer player;
    player.start();
    std::string out;
    ASSERT_TRUE(readUntil(player.output, out, BANNER_PROMPT, 10000)) << out;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(waitFor(player.pid, 0), -1) << "the player ended before Escape";
    const auto pressed = Clock::now();
    ASSERT_EQ(write(player.input, "\x1b", 1), 1);
    const int status = waitFor(player.pid, 5000);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count();
    player.pid = -1;
    ASSERT_NE(status, -1) << "the player did not end after Escape";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A loose bound: the key is seen at once, so a hang or a missed key shows up far above it.
    EXPECT_LT(ms, 500) << "took " << ms << " ms after Escape";
    readUntil(player.output, out, "\x01", 1000);  // drain to end of file
    EXPECT_EQ(out, ALL_TEXTS);
}

TEST(PlayerProcess, EndOfInputDoesNotEndItButStopSignalsDo) {
    for (int sig : {SIGTERM, SIGINT}) {
        PipedPlayer player;
        player.start();
        std::string out;
        ASSERT_TRUE(readUntil(player.output, out, BANNER_PROMPT, 10000)) << out;
        player.closeInput();
        ASSERT_EQ(waitFor(player.pid, 300), -1) << "end of input ended the player";
        kill(player.pid, sig);
        const int status = waitFor(player.pid, 5000);
        player.pid = -1;
        ASSERT_NE(status, -1) << "signal " << sig << " did not end the player";
        EXPECT_TRUE(WIFEXITED(status)) << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0) << sig;
        readUntil(player.output, out, "\x01", 1000);
        EXPECT_EQ(out, ALL_TEXTS) << sig;
    }
}

// Context switches the process's main thread has made of its own accord.
long voluntarySwitches(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long n = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
    }
    std::fclose(f);
    return n;
}

// Waiting for Escape costs nothing: the main thread sleeps until a key or a signal comes, with
// input open and after it ended (a thread that polled every 10 ms would wake 100 times a second).
TEST(PlayerProcess, TheMainThreadSleepsWhileWaiting) {
    for (bool closeInput : {false, true}) {
        PipedPlayer player;
        player.start();
        std::string out;
        ASSERT_TRUE(readUntil(player.output, out, BANNER_PROMPT, 10000)) << out;
        if (closeInput) {
            player.closeInput();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long before = voluntarySwitches(player.pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long after = voluntarySwitches(player.pid);
        ASSERT_GE(before, 0);
        EXPECT_LT(after - before, 10) << (closeInput ? "after end of input" : "input open");
        kill(player.pid, SIGTERM);
        const int status = waitFor(player.pid, 5000);
        player.pid = -1;
        ASSERT_NE(status, -1);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Without a usable sound device the user reads one line that says why, not the sound library's
// trace of its configuration, and the player still plays its part until Escape.
TEST(PlayerProcess, MissingSoundDeviceIsOneLineOnStandardError) {
    PipedPlayer player;
    player.start(true, "/nonexistent/kestrune-test/asound.conf");
    std::string out;
    ASSERT_TRUE(readUntil(player.output, out, BANNER_PROMPT, 10000)) << out;
    ASSERT_EQ(write(player.input, "\x1b", 1), 1);
    const int status = waitFor(player.pid, 5000);
    player.pid = -1;
    ASSERT_NE(status, -1) << "the player did not end after Escape";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string errors;
    readUntil(player.errors, errors, "\x01", 1000);  // to end of file
    EXPECT_EQ(errors.find("ALSA lib"), std::string::npos) << errors;
    ASSERT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.rfind("kestrune: no sound output could be started: ", 0), 0u) << errors;
    // The library's first message names the cause: here the missing configuration file.
    EXPECT_NE(errors.find("asound.conf"), std::string::npos) << errors;
    readUntil(player.output, out, "\x01", 1000);
    EXPECT_EQ(out, ALL_TEXTS);
}

// The player on a pseudo-terminal, as a user runs it.
struct TerminalPlayer {
    pid_t pid = -1;
    int master = -1;

    void start() {
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) execPlayer();
    }
    bool terminalIsRaw() {
        termios t{};
        tcgetattr(master, &t);  // on Linux this reads the terminal side's settings
        return (t.c_lflag & (ICANON | ECHO)) == 0;
    }
    ~TerminalPlayer() {
        if (pid > 0 && waitFor(pid, 0) == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
};

TEST(PlayerProcess, TerminalArrowKeysAreIgnoredEscapeEndsAndModeIsRestored) {
    TerminalPlayer player;
    player.start();
    std::string out;
    ASSERT_TRUE(readUntil(player.master, out, "press ESC to quit", 10000)) << out;
    EXPECT_TRUE(player.terminalIsRaw());
    ASSERT_EQ(write(player.master, "\x1b[A\x1b[D", 6), 6);
    EXPECT_EQ(waitFor(player.pid, 300), -1) << "an arrow key ended the player";
    ASSERT_EQ(write(player.master, "\x1b", 1), 1);
    const int status = waitFor(player.pid, 5000);
    ASSERT_NE(status, -1) << "Escape did not end the player";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(player.terminalIsRaw());
    player.pid = -1;
}

TEST(PlayerProcess, TerminalModeIsRestoredAfterAStopSignal) {
    TerminalPlayer player;
    player.start();
    std::string out;
    ASSERT_TRUE(readUntil(player.master, out, "press ESC to quit", 10000)) << out;
    EXPECT_TRUE(player.terminalIsRaw());
    kill(player.pid, SIGTERM);
    const int status = waitFor(player.pid, 5000);
    ASSERT_NE(status, -1);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(player.terminalIsRaw());
    player.pid = -1;
}

}  // namespace
}  // namespace kestrune
