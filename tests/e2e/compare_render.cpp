// Checks a recording of the player against an offline render of its song.
//
// Usage: kestrune_e2e_compare RECORDING.raw [SONG_IMAGE]   (without an image: the embedded song)
// The recording is raw 16-bit little-endian stereo at 44100 Hz. Prints the
// alignment and correlation, and exits 0 when the correlation is at least 0.999.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "e2e/recording.h"

using namespace kestrune;

namespace {

size_t firstSound(const std::vector<int16_t>& x) {
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) >= 16) return i / 2;
    return x.size() / 2;
}

// Pearson correlation of rec[lag + t] and ref[t] over frames [from, to).
double correlation(const std::vector<int16_t>& rec, const std::vector<int16_t>& ref, long lag,
                   size_t from, size_t to) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    size_t n = 0;
    for (size_t t = from; t < to; ++t) {
        long r = static_cast<long>(t) + lag;
        if (r < 0 || static_cast<size_t>(r) * 2 + 1 >= rec.size() || t * 2 + 1 >= ref.size())
            continue;
        for (int c = 0; c < 2; ++c) {
            double a = rec[r * 2 + c], b = ref[t * 2 + c];
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
            ++n;
        }
    }
    if (n == 0) return 0.0;
    double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s RECORDING.raw [SONG_IMAGE]\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> image;
    if (argc == 3) {
        std::ifstream in(argv[2], std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const e2e::Samples rec = e2e::readRecording(argv[1]);
    size_t recFrames = rec.size() / 2;
    if (recFrames < 44100) {
        std::fprintf(stderr, "recording too short: %zu frames\n", recFrames);
        return 1;
    }
    // The player is cut off on Escape; compare only what it played before that.
    size_t lastSound = 0;
    for (size_t i = rec.size(); i-- > 0;)
        if (rec[i] != 0) {
            lastSound = i / 2;
            break;
        }
    size_t recStart = firstSound(rec);
    if (recStart >= lastSound) {
        std::fprintf(stderr, "the recording is silent\n");
        return 1;
    }
    const long refFrames = static_cast<long>(recFrames) + 44100;
    const e2e::Samples ref = argc == 3 ? e2e::renderImage(image.data(), image.size(), refFrames)
                                       : e2e::renderEmbedded(refFrames);
    size_t refStart = firstSound(ref);
    long coarse = static_cast<long>(recStart) - static_cast<long>(refStart);

    // The recorder may start after the song does, so the first sound of the recording need not
    // be the song's first sound: search a ring length (16384 frames) either way, coarsely on a
    // quarter second, then refine on the first second of sound.
    long bestLag = coarse;
    double best = -2.0;
    for (long lag = coarse - 16384; lag <= coarse + 16384; lag += 8) {
        double c = correlation(rec, ref, lag, refStart, refStart + 11025);
        if (c > best) best = c, bestLag = lag;
    }
    const long found = bestLag;
    best = -2.0;
    for (long lag = found - 8; lag <= found + 8; ++lag) {
        double c = correlation(rec, ref, lag, refStart, refStart + 44100);
        if (c > best) best = c, bestLag = lag;
    }
    size_t spanEnd = lastSound > 22050 ? lastSound - 22050 : lastSound;  // stay clear of the cut
    // The lag is negative when the recorder started after the song did.
    const long toSigned = static_cast<long>(spanEnd) - bestLag;
    size_t to = toSigned > 0 ? static_cast<size_t>(toSigned) : 0;
    double c = correlation(rec, ref, bestLag, refStart, to);
    double seconds = (to > refStart ? to - refStart : 0) / 44100.0;
    std::printf("lag %ld frames, compared %.2f s, correlation %.6f\n", bestLag, seconds, c);
    if (seconds < 3.0) {
        std::fprintf(stderr, "less than 3 s of the song were recorded\n");
        return 1;
    }
    return c >= 0.999 ? 0 : 1;
}
