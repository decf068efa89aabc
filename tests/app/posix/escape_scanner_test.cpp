// Tests of telling the Escape key from escape sequences.
#include "app/posix/escape_scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

struct Case {
    const char* name;
    bool terminal;
    std::string bytes;
    bool pressedWhileFeeding;
    bool pressedWhenIdle;  // no byte followed within a poll period
};

// Each case runs on a fresh scanner, and idle is asked only when feed reported no press, so idle
// judges just the bytes left pending. Two ESCs in a row are reported while feeding, yet an ESC
// after a finished sequence waits for idle; on a pipe, the ESC that starts "\x1b[A" already counts
// while feeding.
TEST(EscapeScanner, TellsTheKeyFromSequences) {
    const Case cases[] = {
        {"lone ESC on a terminal", true, "\x1b", false, true},
        {"arrow key", true, "\x1b[A", false, false},
        {"function key with parameters", true, "\x1b[15~", false, false},
        {"keypad key", true, "\x1bOP", false, false},
        {"alt and a letter", true,
         "\x1b"
         "x",
         false, false},
        {"two presses", true, "\x1b\x1b", true, false},
        {"ESC after a sequence", true, "\x1b[B\x1b", false, true},
        {"plain typing", true, "abc\n", false, false},
        {"ESC inside piped text", false, "ab\x1b[A", true, false},
        {"pipe without ESC", false, "hello\n", false, false},
    };
    for (const Case& c : cases) {
        EscapeScanner scanner;
        scanner.reset(c.terminal);
        const bool fed =
            scanner.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(fed, c.pressedWhileFeeding) << c.name;
        if (!fed) {
            EXPECT_EQ(scanner.idle(), c.pressedWhenIdle) << c.name;
        }
    }
}

// A lone ESC at the end of one read must not count while the next read can still complete it, and
// once "[C" arrives, idle finds nothing pending.
TEST(EscapeScanner, SequenceSplitAcrossReadsIsNotAKeyPress) {
    EscapeScanner scanner;
    scanner.reset(true);
    const uint8_t first[] = {0x1b};
    const uint8_t rest[] = {'[', 'C'};
    EXPECT_FALSE(scanner.feed(first, 1));
    EXPECT_FALSE(scanner.feed(rest, 2));
    EXPECT_FALSE(scanner.idle());
}

}  // namespace
}  // namespace kestrune
