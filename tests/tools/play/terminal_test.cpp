// The stop signals while `play` runs: heard when the tool may stop on them, left alone when
// they were ignored at start (nohup, a background job).
#include "tools/play/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "songsrc/ignored_signal.h"

namespace kestrune {
namespace {

TEST(PlayTerminal, StopsOnASignalUnlessItWasIgnoredAtStart) {
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
        for (const bool ignored : {false, true}) {
            struct sigaction before {};
            ASSERT_EQ(sigaction(sig, nullptr, &before), 0);
            // Raised from here, a handled signal must reach the terminal's handler, never the
            // default action that would end this test.
            struct sigaction start {};
            start.sa_handler = ignored ? SIG_IGN : +[](int) {};
            sigaction(sig, &start, nullptr);
            {
                PlayTerminal terminal;
                EXPECT_EQ(signalIgnored(sig), ignored) << sig;
                raise(sig);
                EXPECT_EQ(PlayTerminal::stopRequested(), !ignored) << sig;
                terminal.restore();
                EXPECT_EQ(signalIgnored(sig), ignored) << sig;
            }
            sigaction(sig, &before, nullptr);
        }
    }
}

}  // namespace
}  // namespace kestrune
