// The player-rate option: the host's rate hears the 44.1 kHz engine through the resampler, and
// nothing else.
#include "plugin/rate_bridge.h"

#include <gtest/gtest.h>
#include <samplerate.h>

#include <cmath>

#include "plugin/lv2_host.h"

namespace kestrune {
namespace {

using test::Lv2Host;
using test::Lv2World;

struct HostEvent {
    uint64_t frame;
    std::vector<uint8_t> bytes;
};

// Runs a host over `total` frames in blocks of `block`, each event at its frame.
std::vector<float> play(Lv2Host& host, const std::vector<HostEvent>& events, uint64_t total,
                        uint32_t block) {
    std::vector<float> out;
    size_t next = 0;
    for (uint64_t pos = 0; pos < total; pos += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, total - pos));
        for (; next < events.size() && events[next].frame < pos + n; ++next)
            host.midi(static_cast<uint32_t>(events[next].frame - pos), events[next].bytes);
        host.run(n, out);
    }
    return out;
}

TEST(Lv2PlayerRate, TheHostsRateHearsThePlayersSamplesResampled) {
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    for (uint64_t rate : {48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const std::vector<HostEvent> atHost = {
            {0, {0x90, 60, 100}},        {0, {0xC1, 81}},           {rate / 10, {0x91, 67, 90}},
            {rate / 3, {0xB0, 64, 127}}, {rate / 2, {0x80, 60, 0}}, {rate * 3 / 4, {0xB0, 64, 0}}};
        const uint64_t total = rate;
        Lv2Host bridged(w, static_cast<double>(rate));
        const std::vector<float> heard = play(bridged, atHost, total, 333);

        // The same events at the engine frames the bridge gives them, at the player's rate.
        std::vector<HostEvent> atPlayer;
        for (const HostEvent& e : atHost) {
            atPlayer.push_back({static_cast<uint64_t>(plugin::bridgeEngineFrame(
                                    static_cast<int64_t>(e.frame), static_cast<int32_t>(rate))),
                                e.bytes});
        }
        Lv2Host player(w, plugin::PLAYER_RATE);
        const std::vector<float> engine = play(player, atPlayer, plugin::PLAYER_RATE + 4096, 1000);

        std::vector<float> expected(2 * total);
        SRC_STATE* src = src_new(plugin::BRIDGE_CONVERTER, 2, nullptr);
        ASSERT_NE(src, nullptr);
        SRC_DATA data{};
        data.data_in = engine.data();
        data.input_frames = static_cast<long>(engine.size() / 2);
        data.data_out = expected.data();
        data.output_frames = static_cast<long>(total);
        data.src_ratio = static_cast<double>(rate) / plugin::PLAYER_RATE;
        ASSERT_EQ(src_process(src, &data), 0);
        src_delete(src);
        ASSERT_EQ(data.output_frames_gen, static_cast<long>(total));

        ASSERT_EQ(heard.size(), expected.size());
        float peak = 0.0f, worst = 0.0f;
        for (size_t i = 0; i < heard.size(); ++i) {
            peak = std::max(peak, std::fabs(expected[i]));
            worst = std::max(worst, std::fabs(heard[i] - expected[i]));
        }
        EXPECT_GT(peak, 0.05f);
        // The resampler's arithmetic does not depend on how its input is cut into pieces, up
        // to rounding.
        EXPECT_LT(worst, 1e-6f);
    }
}

}  // namespace
}  // namespace kestrune
