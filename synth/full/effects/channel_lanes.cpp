// Plain channel strips side by side in SIMD lanes: each side of each channel in its own lane
// runs the strip's input DC filter, bass boost (where on) and distortion DC filter, exactly as
// the strip's own pass computes them.
#include "synth/full/effects/channel_lanes.h"

#include <algorithm>

#include "synth/dsp/lanes.h"

namespace kestrune::inline KESTRUNE_ENGINE_BUILD {

namespace {

constexpr int MAX_QUADS = 4;  // two channels in each register of four
constexpr int PASS_CHANNELS = MAX_QUADS * LANES / 2;

template <int N>
struct StripLanes {
    using W = Wide<N>;
    W inX, inY, outX, outY;
    W x1, x2, y1, y2, a1, a2, b0, b1, b2;
    W boosted;

    void setUp(Channel* const* channels, int count) {
        *this = StripLanes{};
        for (int k = 0; k < 2 * count; ++k) {
            const Channel& c = *channels[k / 2];
            const int side = k % 2;
            inX.setLane(k, c.inputDcFilter.in(side));
            inY.setLane(k, c.inputDcFilter.out(side));
            outX.setLane(k, c.distortionDcFilter.in(side));
            outY.setLane(k, c.distortionDcFilter.out(side));
            const BassBoost& b = c.boostFilter;
            if (b.enabled == 0) continue;  // the other fields stay zero and unused
            boosted.setLane(k, maskLane(true));
            x1.setLane(k, b.x1[side]);
            x2.setLane(k, b.x2[side]);
            y1.setLane(k, b.y1[side]);
            y2.setLane(k, b.y2[side]);
            a1.setLane(k, b.a1);
            a2.setLane(k, b.a2);
            b0.setLane(k, b.b0);
            b1.setLane(k, b.b1);
            b2.setLane(k, b.b2);
        }
    }

    void putBack(Channel* const* channels, int count) const {
        for (int k = 0; k < 2 * count; ++k) {
            Channel& c = *channels[k / 2];
            const int side = k % 2;
            c.inputDcFilter.in(side) = inX.lane(k);
            c.inputDcFilter.out(side) = inY.lane(k);
            c.distortionDcFilter.in(side) = outX.lane(k);
            c.distortionDcFilter.out(side) = outY.lane(k);
            BassBoost& b = c.boostFilter;
            if (b.enabled == 0) continue;
            b.x1[side] = x1.lane(k);
            b.x2[side] = x2.lane(k);
            b.y1[side] = y1.lane(k);
            b.y2[side] = y2.lane(k);
        }
    }

    template <bool BOOST>
    W step(W v, const W& r) {
        v = DcFilter::step<W>(v, inX, inY, r);
        if constexpr (BOOST) v = select(boosted, BassBoost::step<W>(v, x1, x2, y1, y2, *this), v);
        return DcFilter::step<W>(v, outX, outY, r);
    }
};

// Quad j holds channels 2j and 2j+1, left and right of each, one frame at a time.
template <int N, bool BOOST>
[[gnu::flatten]] void runStrips(Channel* const* channels, float* const* buses, int count,
                                int frames, float rate) {
    StripLanes<N> s;
    s.setUp(channels, count);
    const Wide<N> r = rate;
    for (int i = 0; i < frames; ++i) {
        Wide<N> v;
        for (int j = 0; j < N; ++j)
            v.q[j] = loadPairs(buses[2 * j] + 2 * i, buses[2 * j + 1] + 2 * i);
        v = s.template step<BOOST>(v, r);
        for (int j = 0; j < N; ++j)
            storePairs(v.q[j], buses[2 * j] + 2 * i, buses[2 * j + 1] + 2 * i);
    }
    s.putBack(channels, count);
}

using RunStrips = void (*)(Channel* const*, float* const*, int, int, float);

template <bool BOOST>
RunStrips pickRun(int quads) {
    constexpr RunStrips runs[MAX_QUADS] = {runStrips<1, BOOST>, runStrips<2, BOOST>,
                                           runStrips<3, BOOST>, runStrips<4, BOOST>};
    return runs[quads - 1];
}

}  // namespace

bool Channel::plainStrip() const {
    return auxAReturnGain == 0.0f && auxBReturnGain == 0.0f && compressor.bypassed() &&
           distortion.passesThrough() && modDelay.frozen();
}

void renderPlainStrips(Channel* const* channels, float* const* buses, int count, int frames,
                       float dcRate) {
    // A channel count that leaves a register half empty runs its spare lanes on silence.
    float spare[2 * MAX_FRAME_SAMPLES] = {};
    for (int start = 0; start < count; start += PASS_CHANNELS) {
        const int n = std::min(PASS_CHANNELS, count - start);
        float* b[PASS_CHANNELS];
        bool boost = false;
        for (int k = 0; k < PASS_CHANNELS; ++k) b[k] = k < n ? buses[start + k] : spare;
        for (int k = 0; k < n; ++k) boost = boost || channels[start + k]->boostFilter.enabled != 0;
        const int quads = (n + 1) / 2;
        if (boost) {
            pickRun<true>(quads)(channels + start, b, n, frames, dcRate);
        } else {
            pickRun<false>(quads)(channels + start, b, n, frames, dcRate);
        }
    }
}

}  // namespace kestrune::inline KESTRUNE_ENGINE_BUILD
