// Tests for the channel effect strip: gains, chain order, returns and sends.
#include "synth/effects/channel.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/dsp/dsp_math.h"
#include "synth/engine_harness.h"
#include "synth/full/effects/channel_lanes.h"

namespace kestrune {
namespace {

const RateConstants kRates = makeRateConstants(44100);
constexpr int N = 128;
using Params = std::array<float, 29>;

// A strip with nothing switched on except the volume: DC filters only.
Params plainParams() {
    Params p{};
    p[0] = 128;                                     // volume
    p[10] = 32, p[11] = 64, p[12] = 64;             // distortion off, unity drive
    p[13] = 64, p[14] = 64, p[18] = 0, p[19] = 64;  // modulated delay frozen
    p[24] = 64, p[28] = 64;                         // compressor bypassed (detector 0)
    return p;
}

// Everything on, so that the order of the units shows in the output.
Params busyParams(float effectOrder) {
    Params p = plainParams();
    p[7] = effectOrder;
    p[8] = 100;                                     // bass boost
    p[9] = 2, p[10] = 70, p[11] = 100, p[12] = 80;  // clip with drive and bias
    p[13] = 96, p[14] = 90, p[15] = 3, p[16] = 4, p[17] = 80, p[18] = 20, p[19] = 30;
    p[20] = 1, p[21] = 0, p[22] = 0, p[23] = 2, p[24] = 40, p[25] = 90, p[26] = 10,
    p[27] = 30;  // peak compressor with 88 samples of lookahead
    return p;
}

struct Buses {
    float channel[2 * N], main[2 * N], auxA[2 * N], auxB[2 * N];
    float reverb[N], delay[N], levels[2 * N];
    ChannelBuses view() { return {channel, main, auxA, auxB, reverb, delay, levels}; }
};

// A zeroed strip whose chorus owns its rings, as the engine sets it up.
struct Strip {
    std::unique_ptr<Channel> ch = std::make_unique<Channel>();
    std::vector<float> ringL = std::vector<float>(2048), ringR = std::vector<float>(2048);
    Strip() {
        ch->modDelay.ringLeft = ringL.data();
        ch->modDelay.ringRight = ringR.data();
        ch->modDelay.indexMask = 2047;
        ch->init();
    }
    void update(const Params& p) { ch->update(p.data(), kRates); }
};

void fillSignal(float* buf, int count, float scale, uint32_t seed) {
    for (int i = 0; i < count; ++i) {
        seed = nextRandom(seed);
        buf[i] = scale * static_cast<float>(static_cast<int32_t>(seed)) * 4.656613e-10f;
    }
}

TEST(Channel, UpdateComputesGains) {
    Strip s;
    Params p = plainParams();
    p[1] = 128, p[2] = 64, p[3] = 32, p[4] = 128, p[5] = 128, p[6] = 64;
    s.update(p);
    const Channel& c = *s.ch;
    EXPECT_EQ(c.volumeGain, 0.6f);
    EXPECT_EQ(c.auxAReturnGain, 1.0f);
    EXPECT_EQ(c.auxBReturnGain, 0.5f);
    EXPECT_EQ(c.auxASendGain, 0.25f * 0.6f);
    EXPECT_EQ(c.auxBSendGain, 0.6f);
    EXPECT_FLOAT_EQ(c.reverbSendGain, 0.36f);
    EXPECT_FLOAT_EQ(c.delaySendGain, 0.18f);

    // Effect sends follow the volume.
    p[0] = 0;
    s.update(p);
    EXPECT_EQ(s.ch->reverbSendGain, 0.0f);
    EXPECT_EQ(s.ch->delaySendGain, 0.0f);
    EXPECT_EQ(s.ch->auxBSendGain, 0.6f);
}

TEST(Channel, EffectOrderRoundsTiesToEven) {
    for (auto [value, expected] : {std::pair{0.5f, 0}, {1.5f, 2}, {0.49f, 0}, {1.0f, 1}}) {
        Strip s;
        Params p = plainParams();
        p[7] = value;
        s.update(p);
        EXPECT_EQ(s.ch->effectOrder, expected) << value;
    }
}

// Runs the strip's units one by one in the expected order on a copy of the input.
void referenceChain(const Params& p, int order, const float* in, float* out, int frames) {
    auto ref = std::make_unique<Channel>();
    std::vector<float> l(2048), r(2048);
    ref->modDelay.ringLeft = l.data();
    ref->modDelay.ringRight = r.data();
    ref->modDelay.indexMask = 2047;
    ref->modDelay.init();
    ref->compressor.init();
    ref->distortion.reset();
    ref->distortion.set(p.data() + 9, kRates);
    ref->modDelay.set(p.data() + 13, kRates);
    ref->compressor.set(p.data() + 20, kRates);
    ref->boostFilter.set(p[8], kRates);
    std::vector<float> levels(2 * N);
    const float dc = kRates.dcCoefficient;
    for (int start = 0; start < frames; start += N) {
        float* b = out + 2 * start;
        std::memcpy(b, in + 2 * start, 2 * N * sizeof(float));
        ref->inputDcFilter.renderStereo(b, b, N, dc);
        ref->compressor.render(b, N, levels.data());
        ref->boostFilter.render(b, N);
        if (order == 0) {
            ref->distortion.renderStereo(b, b, N);
            ref->distortionDcFilter.renderStereo(b, b, N, dc);
            ref->modDelay.renderChannel(b, N);
        } else {
            ref->modDelay.renderChannel(b, N);
            ref->distortion.renderStereo(b, b, N);
            ref->distortionDcFilter.renderStereo(b, b, N, dc);
        }
    }
}

TEST(Channel, ChainRunsUnitsInEffectOrder) {
    const int frames = 8 * N;
    std::vector<float> in(2 * frames);
    fillSignal(in.data(), 2 * frames, 0.8f, 21);
    for (auto [setting, order] : {std::pair{0.5f, 0}, {1.5f, 2}}) {
        SCOPED_TRACE(setting);
        const Params p = busyParams(setting);
        std::vector<float> expected(2 * frames), other(2 * frames);
        referenceChain(p, order, in.data(), expected.data(), frames);
        referenceChain(p, order == 0 ? 1 : 0, in.data(), other.data(), frames);
        ASSERT_NE(expected, other) << "the fixture does not tell the orders apart";

        Strip s;
        Buses b{};
        for (int start = 0; start < frames; start += N) {
            s.update(p);
            std::memcpy(b.channel, in.data() + 2 * start, sizeof b.channel);
            s.ch->render(N, b.view(), kRates);
            ASSERT_EQ(0, std::memcmp(b.channel, expected.data() + 2 * start, sizeof b.channel))
                << "block " << start / N;
        }
    }
}

TEST(Channel, MixesIntoMainAndSendBuses) {
    Strip s;
    Params p = plainParams();
    p[3] = 64, p[4] = 128, p[5] = 128, p[6] = 32;
    s.update(p);
    Buses b{};
    fillSignal(b.channel, 2 * N, 0.5f, 1);
    fillSignal(b.main, 2 * N, 0.1f, 2);
    fillSignal(b.auxA, 2 * N, 0.1f, 3);
    fillSignal(b.reverb, N, 0.1f, 4);
    const Buses before = b;
    s.ch->render(N, b.view(), kRates);

    const Channel& c = *s.ch;
    for (int i = 0; i < N; ++i) {
        const float l = b.channel[2 * i], r = b.channel[2 * i + 1];
        // Mono sends carry the sum of both sides, not halved.
        ASSERT_EQ(b.reverb[i], before.reverb[i] + (l + r) * c.reverbSendGain);
        ASSERT_EQ(b.delay[i], (l + r) * c.delaySendGain);
        for (int k = 0; k < 2; ++k) {
            const float x = b.channel[2 * i + k];
            ASSERT_EQ(b.main[2 * i + k], before.main[2 * i + k] + x * 0.6f);
            ASSERT_EQ(b.auxB[2 * i + k], x * 0.6f);
        }
    }
    // The channel bus keeps the processed signal without the volume: here the two DC filters.
    std::vector<float> expected(2 * N);
    referenceChain(p, 0, before.channel, expected.data(), N);
    EXPECT_EQ(0, std::memcmp(b.channel, expected.data(), sizeof b.channel));
    // The aux A send went through the same path at 0.3 (the return is off).
    for (int i = 0; i < 2 * N; ++i) ASSERT_EQ(b.auxA[i], before.auxA[i] + b.channel[i] * 0.3f);
}

TEST(Channel, ZeroVolumeSilencesMainAndEffectSendsButNotAuxSends) {
    Strip s;
    Params p = plainParams();
    p[0] = 0, p[3] = 128, p[5] = 128, p[6] = 128;
    s.update(p);
    Buses b{};
    fillSignal(b.channel, 2 * N, 0.5f, 5);
    // Negative zeros show any skipped send that was made anyway (-0 + 0 is +0).
    for (float& x : b.reverb) x = -0.0f;
    for (float& x : b.delay) x = -0.0f;
    fillSignal(b.main, 2 * N, 0.2f, 6);
    const Buses before = b;
    s.ch->render(N, b.view(), kRates);

    EXPECT_EQ(0, std::memcmp(b.reverb, before.reverb, sizeof b.reverb));
    EXPECT_EQ(0, std::memcmp(b.delay, before.delay, sizeof b.delay));
    for (int i = 0; i < 2 * N; ++i) {
        ASSERT_EQ(b.main[i], before.main[i]);
        ASSERT_EQ(b.auxA[i], b.channel[i] * 0.6f);
    }
    float peak = 0.0f;
    for (float x : b.auxA) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);
}

TEST(Channel, ReturnsAddAuxBusesBeforeTheEffects) {
    Buses src{};
    fillSignal(src.channel, 2 * N, 0.3f, 7);
    fillSignal(src.auxA, 2 * N, 0.4f, 8);
    fillSignal(src.auxB, 2 * N, 0.4f, 9);

    Params p = plainParams();
    p[1] = 128, p[2] = 64;
    std::vector<float> mixed(2 * N), expected(2 * N);
    for (int i = 0; i < 2 * N; ++i) mixed[i] = src.channel[i] + src.auxA[i] + src.auxB[i] * 0.5f;
    referenceChain(p, 0, mixed.data(), expected.data(), N);

    Strip s;
    s.update(p);
    Buses b = src;
    s.ch->render(N, b.view(), kRates);
    for (int i = 0; i < 2 * N; ++i) ASSERT_NEAR(b.channel[i], expected[i], 1e-6f) << i;
}

// A strip that returns from and sends to the same aux bus hears only what was there before.
TEST(Channel, NeverHearsItsOwnAuxSend) {
    Params p = plainParams();
    p[1] = 128, p[3] = 128;
    Params noSend = p;
    noSend[3] = 0;
    Buses a{};
    fillSignal(a.channel, 2 * N, 0.5f, 10);
    fillSignal(a.auxA, 2 * N, 0.25f, 11);
    Buses b = a;

    Strip looped, plain;
    looped.update(p);
    plain.update(noSend);
    looped.ch->render(N, a.view(), kRates);
    plain.ch->render(N, b.view(), kRates);
    EXPECT_EQ(0, std::memcmp(a.channel, b.channel, sizeof a.channel));
    // The send still reaches the bus for the channels after this one.
    for (int i = 0; i < 2 * N; ++i) ASSERT_EQ(a.auxA[i], b.auxA[i] + a.channel[i] * 0.6f);
}

// In the engine the strips run in ascending channel order over aux buses cleared every frame:
// a return hears lower-numbered channels' sends of the same frame and never higher ones.
TEST(ChannelInEngine, AuxReturnHearsOnlyLowerChannels) {
    test::TestPatch listener = test::simplePatch();
    constexpr int CH = Patch::CHANNEL_FIRST;
    listener.set(VoiceParam::OSC1 + OscSetting::GAIN, 0);  // its own oscillator silent
    listener.set(CH + ChannelParam::AUX_B_RETURN, 128);    // aux B return at full level
    test::TestPatch sender = test::simplePatch();
    sender.set(CH + ChannelParam::VOLUME, 0);        // nothing to the main mix
    sender.set(CH + ChannelParam::AUX_B_SEND, 128);  // aux B send
    const std::vector<test::TestPatch> patches{listener, sender};

    auto play = [&](std::initializer_list<int> senders, bool withListener) {
        test::EngineHarness h(patches);
        for (int c : senders) {
            h.midi({static_cast<uint8_t>(0xC0 + c), 1});
            h.midi({static_cast<uint8_t>(0x90 + c), 60, 100});
        }
        if (withListener) h.midi({0x95, 64, 100});
        return h.render(4 * N);
    };
    const std::vector<float> alone = play({}, true);
    const std::vector<float> lower = play({2}, true);
    const std::vector<float> higher = play({9}, true);
    EXPECT_TRUE(test::allZero(play({2}, false))) << "the sender alone must be inaudible";

    // Channel 2's send is heard from the first frame on.
    float firstFrameDiff = 0.0f;
    for (int i = 0; i < 2 * N; ++i)
        firstFrameDiff = std::max(firstFrameDiff, std::fabs(lower[i] - alone[i]));
    EXPECT_GT(firstFrameDiff, 0.01f);
    // Channel 9's send never reaches channel 5.
    for (size_t i = 0; i < alone.size(); ++i) ASSERT_EQ(higher[i], alone[i]) << i;
}

// Plain strips side by side must process each bus exactly as each strip's own render does,
// with the boost on in some and off in others, and more strips than one pass takes.
TEST(Channel, PlainStripsSideBySideMatchEachStripAlone) {
    constexpr int COUNT = 11;
    std::vector<Strip> laned(COUNT), alone(COUNT);
    std::vector<Channel*> channels;
    std::vector<std::vector<float>> lanedBuses(COUNT, std::vector<float>(2 * N));
    std::vector<float*> buses;
    for (int k = 0; k < COUNT; ++k) {
        Params p = plainParams();
        p[8] = k % 3 == 0 ? 0.0f : 30.0f + 8.0f * static_cast<float>(k);  // bass boost
        laned[k].update(p);
        alone[k].update(p);
        ASSERT_TRUE(laned[k].ch->plainStrip());
        channels.push_back(laned[k].ch.get());
        buses.push_back(lanedBuses[k].data());
    }
    for (int frame = 0; frame < 3; ++frame) {
        // The middle frame is shorter, as at other sample rates.
        const int n = frame == 1 ? N - 5 : N;
        for (int k = 0; k < COUNT; ++k) {
            fillSignal(buses[k], 2 * n, 0.5f, static_cast<uint32_t>(7 * k + frame));
        }
        renderPlainStrips(channels.data(), buses.data(), COUNT, n, kRates.dcCoefficient);
        for (int k = 0; k < COUNT; ++k) {
            Buses b{};
            fillSignal(b.channel, 2 * n, 0.5f, static_cast<uint32_t>(7 * k + frame));
            Buses mixed{};
            // render mixes out at volume 1 x the send scale; mixing the laned bus out the same
            // way must give the same main bus.
            alone[k].ch->render(n, b.view(), kRates);
            laned[k].ch->mixOut(buses[k], n, mixed.view());
            for (int i = 0; i < 2 * n; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(buses[k][i]),
                          std::bit_cast<uint32_t>(b.channel[i]))
                    << "strip " << k << ", frame " << frame << ", sample " << i / 2;
                ASSERT_EQ(mixed.main[i], b.main[i]);
            }
        }
    }
}

// The engine clears its whole record, then starts each strip with initCleared: the strip must be
// the one init gives on that cleared record.
TEST(Channel, InitClearedOnAZeroRecordIsInit) {
    std::vector<float> rings(4 * 64, 0.0f);
    auto initialized = std::make_unique<Channel>();
    auto cleared = std::make_unique<Channel>();
    for (Channel* c : {initialized.get(), cleared.get()}) {
        std::memset(static_cast<void*>(c), 0, sizeof(Channel));
        c->modDelay.ringLeft = rings.data();
        c->modDelay.ringRight = rings.data() + 64;
        c->modDelay.indexMask = 63;
    }
    initialized->init();
    cleared->initCleared();
    EXPECT_EQ(std::memcmp(initialized.get(), cleared.get(), sizeof(Channel)), 0);
    EXPECT_EQ(cleared->compressor.mode, 2);
}

}  // namespace
}  // namespace kestrune
