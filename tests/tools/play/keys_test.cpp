// The playback keys as terminals send them.
#include "tools/play/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

struct KeyCase {
    std::string bytes;
    std::vector<PlayKey> keys;  // including what an idle poll after the bytes yields
};

TEST(PlayKeys, DecodesTheKeysAndIgnoresTheRest) {
    using K = PlayKey;
    const KeyCase cases[] = {
        {" ", {K::PauseResume}},
        {"q", {K::Quit}},
        {"Q", {K::Quit}},
        {"nNpP", {K::Next, K::Next, K::Previous, K::Previous}},
        {"x5\n", {}},
        {"\x1b", {K::Quit}},  // Escape is known once nothing follows it
        // A second ESC shows the first was the key, and may itself start a sequence.
        {"\x1b\x1b", {K::Quit, K::Quit}},
        {"\x1b\x1b[C", {K::Quit, K::SeekForward}},
        {"\x1b[C", {K::SeekForward}},
        {"\x1b[D", {K::SeekBack}},
        {"\x1bOC", {K::SeekForward}},  // application cursor mode
        {"\x1bOD", {K::SeekBack}},
        {"\x1b[1;5C", {K::SeekForward}},
        {"\x1b[H", {K::Restart}},
        {"\x1bOH", {K::Restart}},
        {"\x1b[1~", {K::Restart}},
        {"\x1b[7~", {K::Restart}},
        {"\x1b[5~", {}},  // Page Up
        {"\x1b[A\x1b[B", {}},
        {"\x1b[C\x1b[C ", {K::SeekForward, K::SeekForward, K::PauseResume}},
    };
    for (const KeyCase& c : cases) {
        PlayKeyDecoder d;
        std::vector<PlayKey> got;
        for (char b : c.bytes) {
            const PlayKey k = d.feed(static_cast<uint8_t>(b));
            if (k != PlayKey::None) got.push_back(k);
        }
        if (const PlayKey k = d.idle(); k != PlayKey::None) got.push_back(k);
        EXPECT_EQ(got, c.keys) << "bytes: " << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace kestrune
