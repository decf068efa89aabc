// Checks a recording of the player under wine against an offline render of the embedded song.
//
// Usage: kestrune_wine_compare RECORDING.raw [REFERENCE.raw]
// The recording is raw 16-bit little-endian stereo at 44100 Hz; so is the reference, the render
// of another player's song (by default the embedded song is rendered here). Wine's sound path may
// swallow the first moments of a stream, now and then drops a frame or a short run of frames, and
// under load lets the sound server run dry, which puts runs of digital silence into the recording.
// So the recording is aligned once over the song's first seconds and then followed block by block,
// each block at the lag that fits it best near the previous one; blocks touching a silent run
// are left out and the next one is looked for further away, and so are the blocks a dropout
// splits, which fit no single lag. Prints what it found and exits 0 when the correlation over
// the followed blocks is at least 0.999, they cover 3 s or more, and no more than a tenth of the
// blocks were left out; 1 when they do not match, 3 when too little of the recording could be
// compared for silence.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "e2e/recording.h"

using namespace kestrune;

namespace {

constexpr long RATE = 44100;
constexpr long BLOCK = 256;         // frames aligned together
constexpr long NUDGE = 8;           // lag change searched between neighbouring blocks
constexpr long RESYNC = 4096;       // search after a block fits nowhere near
constexpr long OPENING = 6 * RATE;  // how far into the song the recording may begin
constexpr long PROBE = RATE / 2;    // length of the opening alignment probe
constexpr long DECIMATE = 8;        // coarse opening search
constexpr double BLOCK_FIT = 0.99;  // below this a block is looked for further away
constexpr double REQUIRED = 0.999;
constexpr long SILENT_RUN = 16;        // frames of exact zeros that the song itself never has
constexpr double MOST_LEFT_OUT = 0.1;  // share of the blocks that may be left out
constexpr int UNUSABLE = 3;            // exit code: too little sound to judge by

using e2e::Samples;

struct Sums {
    double a = 0, b = 0, aa = 0, bb = 0, ab = 0, n = 0;
    void add(double x, double y) { a += x, b += y, aa += x * x, bb += y * y, ab += x * y, ++n; }
    double correlation() const {
        if (n == 0) return 0.0;
        const double cov = ab - a * b / n, va = aa - a * a / n, vb = bb - b * b / n;
        return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0.0;
    }
};

// Correlation of rec frames [at, at + len) with ref frames [at - lag, ...), both channels.
double blockCorrelation(const Samples& rec, const Samples& ref, long at, long len, long lag) {
    Sums s;
    const long refAt = at - lag;
    if (refAt < 0 || (refAt + len) * 2 > static_cast<long>(ref.size())) return -2.0;
    for (long i = 0; i < len * 2; ++i) s.add(rec[at * 2 + i], ref[refAt * 2 + i]);
    return s.correlation();
}

long bestLag(const Samples& rec, const Samples& ref, long at, long len, long from, long to,
             double* best) {
    long lag = from;
    *best = -3.0;
    for (long l = from; l <= to; ++l) {
        const double c = blockCorrelation(rec, ref, at, len, l);
        if (c > *best) *best = c, lag = l;
    }
    return lag;
}

// Mono, averaged over DECIMATE frames: enough to find the song position coarsely.
std::vector<float> coarse(const Samples& x, long from, long frames) {
    std::vector<float> out(static_cast<size_t>(frames / DECIMATE));
    for (size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (long k = 0; k < DECIMATE; ++k) {
            const long f = from + static_cast<long>(i) * DECIMATE + k;
            sum += static_cast<float>(x[f * 2]) + static_cast<float>(x[f * 2 + 1]);
        }
        out[i] = sum;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s RECORDING.raw [REFERENCE.raw]\n", argv[0]);
        return 2;
    }
    const Samples rec = e2e::readRecording(argv[1]);
    const long frames = static_cast<long>(rec.size() / 2);
    long first = 0;
    while (first < frames && std::abs(rec[first * 2]) < 16 && std::abs(rec[first * 2 + 1]) < 16)
        ++first;
    long last = frames - 1;
    while (last > first && rec[last * 2] == 0 && rec[last * 2 + 1] == 0) --last;
    // Stay clear of the start and of where Escape cut the stream off.
    const long from = first + RATE / 10;
    const long to = last - RATE / 2;
    if (to - from < 3 * RATE) {
        std::fprintf(stderr, "less than 3 s of sound were recorded (%.2f s)\n",
                     static_cast<double>(last - first) / RATE);
        return UNUSABLE;
    }
    const long refFrames = OPENING + (to - from) + 2 * RATE;
    Samples ref = argc == 3 ? e2e::readRecording(argv[2]) : e2e::renderEmbedded(refFrames);
    // After its end the song is silence.
    if (ref.size() < static_cast<size_t>(refFrames) * 2)
        ref.resize(static_cast<size_t>(refFrames) * 2);

    // Where in the song does the recording begin? Coarse search, then exact.
    const std::vector<float> probe = coarse(rec, from, PROBE);
    const std::vector<float> song = coarse(ref, 0, OPENING + PROBE);
    long coarseAt = 0;
    double coarseBest = -3.0;
    for (size_t o = 0; o + probe.size() <= song.size(); ++o) {
        Sums s;
        for (size_t i = 0; i < probe.size(); ++i) s.add(probe[i], song[o + i]);
        const double c = s.correlation();
        if (c > coarseBest) coarseBest = c, coarseAt = static_cast<long>(o) * DECIMATE;
    }
    double fit = 0;
    long lag = bestLag(rec, ref, from, PROBE, from - coarseAt - 2 * DECIMATE,
                       from - coarseAt + 2 * DECIMATE, &fit);
    const long openingLag = lag;

    // Runs of digital silence: the sound server ran dry while the player was streaming.
    std::vector<long> silentUpTo(static_cast<size_t>(frames) + 1, 0);  // zeros in frames [0, i)
    long silentFrames = 0, silentRuns = 0;
    for (long i = from; i < to;) {
        long j = i;
        while (j < to && rec[j * 2] == 0 && rec[j * 2 + 1] == 0) ++j;
        if (j - i >= SILENT_RUN) {
            silentFrames += j - i, ++silentRuns;
            for (long k = i; k < j; ++k) silentUpTo[k + 1] = 1;
        }
        i = j > i ? j : i + 1;
    }
    for (long i = 0; i < frames; ++i) silentUpTo[i + 1] += silentUpTo[i];
    auto touchesSilence = [&](long at) {
        const long lo = at - BLOCK > 0 ? at - BLOCK : 0;
        const long hi = at + 2 * BLOCK < frames ? at + 2 * BLOCK : frames;
        return silentUpTo[hi] - silentUpTo[lo] > 0;
    };

    // Follow the song block by block: each block's lag and how well it fits there.
    struct Block {
        long at, lag;
        double fit;
    };
    std::vector<Block> followed;
    long dropouts = 0, resyncs = 0, droppedFrames = 0, skipped = 0;
    bool lost = false;  // after a silent run the lag may have moved far
    for (long at = from; at + BLOCK <= to; at += BLOCK) {
        if (touchesSilence(at)) {
            ++skipped, lost = true;
            continue;
        }
        long next = bestLag(rec, ref, at, BLOCK, lag - NUDGE, lag + NUDGE, &fit);
        if (fit < BLOCK_FIT || lost) {
            lost = false;
            double wide = 0;
            const long far = bestLag(rec, ref, at, BLOCK, lag - RESYNC, lag + RESYNC, &wide);
            if (wide > fit + 0.01) next = far, fit = wide, ++resyncs;
        }
        if (fit < -1.5) {  // the song does not reach this far: nothing to compare with
            ++skipped;
            continue;
        }
        if (next != lag) ++dropouts, droppedFrames += next - lag;
        lag = next;
        followed.push_back({at, lag, fit});
    }
    // A block in which frames were dropped or repeated fits no single lag: the lag changes at it
    // or right after it. Such blocks are left out like silent ones; everywhere else the
    // recording must match the song.
    Sums total;
    long splitBlocks = 0;
    for (size_t k = 0; k < followed.size(); ++k) {
        const Block& b = followed[k];
        const bool lagChanges = (k > 0 && followed[k - 1].lag != b.lag) ||
                                (k + 1 < followed.size() && followed[k + 1].lag != b.lag);
        if (lagChanges && b.fit < BLOCK_FIT) {
            ++skipped, ++splitBlocks;
            continue;
        }
        for (long i = 0; i < BLOCK * 2; ++i)
            total.add(rec[b.at * 2 + i], ref[(b.at - b.lag) * 2 + i]);
    }
    const double c = total.correlation();
    const double seconds = static_cast<double>(to - from) / RATE;
    std::printf(
        "recording begins %.3f s into the song, compared %.2f s, %ld lag changes (%ld frames net, "
        "%ld wide, %ld blocks split by one), %ld silent runs (%.3f s), %ld blocks left out in all, "
        "correlation %.6f\n",
        static_cast<double>(from - openingLag) / RATE, seconds, dropouts, droppedFrames, resyncs,
        splitBlocks, silentRuns, static_cast<double>(silentFrames) / RATE, skipped, c);
    const long blocks = (to - from) / BLOCK;
    const long silentBlocks = skipped - splitBlocks;
    if (static_cast<double>(silentBlocks) > MOST_LEFT_OUT * static_cast<double>(blocks) ||
        (blocks - skipped) * BLOCK < 3 * RATE) {
        std::fprintf(stderr, "too much of the recording could not be compared\n");
        return silentBlocks > splitBlocks ? UNUSABLE : 1;
    }
    // Many blocks that fit no lag are a recording of something else, not of a few dropouts.
    if (static_cast<double>(skipped) > MOST_LEFT_OUT * static_cast<double>(blocks)) return 1;
    return c >= REQUIRED ? 0 : 1;
}
