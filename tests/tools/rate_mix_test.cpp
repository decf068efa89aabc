// The same mix at every sample rate: loudness, stereo balance and octave bands of real songs
// rendered at 22.05 to 96 kHz, each compared with the song's 44.1 kHz render.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "data/embedded_song.h"
#include "songsrc/song_input.h"
#include "tool_fixture.h"
#include "tools/render/render.h"

namespace kestrune {
namespace {

constexpr int RATES[] = {22050, 32000, 44100, 48000, 88200, 96000};
constexpr double OCTAVE_CENTRES[] = {63, 125, 250, 500, 1000, 2000, 4000, 8000};
constexpr int BANDS = static_cast<int>(std::size(OCTAVE_CENTRES));
// Every band is cut off here, the Nyquist frequency of the lowest rate less a margin, so that
// the 8 kHz band covers the same frequencies at every rate.
constexpr double BAND_CEILING_HZ = 11000.0;
// Bands more than this far below the loudest band are too quiet to hear in the mix; their
// level is set by the smallest details (aliases, rounding) and is not compared.
constexpr double AUDIBLE_BAND_RANGE_DB = 40.0;

constexpr double LOUDNESS_TOLERANCE_LU = 0.5;
constexpr double BALANCE_TOLERANCE_DB = 1.0;
constexpr double BAND_TOLERANCE_DB = 1.0;

constexpr int LOUDNESS = -2;
constexpr int BALANCE = -1;  // otherwise an octave band's index
// Deviations still open, each held to the bound it reaches today so that it cannot grow
// unseen; docs/song-format.md lists them with their causes. Everything else meets the
// tolerances above.
struct OpenDeviation {
    const char* song;
    int measure;
    double bound;
};
constexpr OpenDeviation OPEN_DEVIATIONS[] = {
    {"embedded song", 7, 1.3},  // 8 kHz at 22050 Hz (-1.22)
    {"speech demo", 6, 2.1},    // 4 kHz: +1.96 at 22050, +1.71 at 32000, -1.20 at 96000 Hz
    {"GM file", 7, 2.3},        // 8 kHz at 22050 Hz (-2.19)
};

double tolerance(const std::string& song, int measure) {
    for (const OpenDeviation& d : OPEN_DEVIATIONS) {
        if (song == d.song && measure == d.measure) return d.bound;
    }
    if (measure == LOUDNESS) return LOUDNESS_TOLERANCE_LU;
    return measure == BALANCE ? BALANCE_TOLERANCE_DB : BAND_TOLERANCE_DB;
}

struct MixFigures {
    double lufs = 0.0;
    double balanceDb = 0.0;  // left over right energy
    double bandsDb[BANDS] = {};
};

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> z = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * z;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                z *= w;
            }
        }
    }
}

// Mean power per octave band of the mid signal (Welch, Hann windows of 8192 samples at 44100 Hz
// and as long in time at other rates, half overlapping, each padded with zeros to a power of
// two), in dB. Bins that straddle a band's edge count by the part of them inside it, so that
// the bands hold the same frequencies whatever the bins' spacing at a rate.
void octaveBands(const std::vector<float>& stereo, int rate, double* bandsDb) {
    const size_t m = static_cast<size_t>(std::lround(rate * 8192.0 / 44100.0));
    size_t n = 1;
    while (n < m) n <<= 1;
    const size_t frames = stereo.size() / 2;
    std::vector<double> power(n / 2, 0.0);
    std::vector<double> window(m);
    for (size_t i = 0; i < m; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / m);
    std::vector<std::complex<double>> a(n);
    int blocks = 0;
    for (size_t start = 0; start + m <= frames; start += m / 2, ++blocks) {
        std::fill(a.begin(), a.end(), 0.0);
        for (size_t i = 0; i < m; ++i) {
            const size_t f = start + i;
            a[i] = window[i] * 0.5 * (static_cast<double>(stereo[2 * f]) + stereo[2 * f + 1]);
        }
        fft(a);
        for (size_t k = 0; k < n / 2; ++k) power[k] += std::norm(a[k]);
    }
    ASSERT_GT(blocks, 0);
    const double binHz = static_cast<double>(rate) / static_cast<double>(n);
    // Parseval over the padded block, with the Hann window's mean square of 3/8: mean power per
    // sample.
    const double scale = 2.0 / (static_cast<double>(blocks) * n * m * 0.375);
    for (int b = 0; b < BANDS; ++b) {
        const double lo = OCTAVE_CENTRES[b] / std::sqrt(2.0);
        const double hi = std::min(OCTAVE_CENTRES[b] * std::sqrt(2.0), BAND_CEILING_HZ);
        double sum = 1e-30;
        for (size_t k = 1; k < n / 2; ++k) {
            const double f = k * binHz;
            const double inside = std::min(f + binHz / 2, hi) - std::max(f - binHz / 2, lo);
            if (inside > 0.0) sum += power[k] * inside / binHz;
        }
        bandsDb[b] = 10.0 * std::log10(sum * scale);
    }
}

MixFigures measure(const std::vector<uint8_t>& image, int rate, double seconds) {
    RenderOptions o;
    o.sampleRate = rate;
    o.seconds = seconds;
    o.warnings = false;
    std::vector<float> out;
    const RenderStats stats = renderSong(
        image.data(), image.size(), "song", o,
        [&](const float* s, size_t frames) { out.insert(out.end(), s, s + 2 * frames); });
    MixFigures m;
    m.lufs = stats.loudnessLufs;
    double left = 0.0;
    double right = 0.0;
    for (size_t i = 0; i < out.size(); i += 2) {
        left += static_cast<double>(out[i]) * out[i];
        right += static_cast<double>(out[i + 1]) * out[i + 1];
    }
    m.balanceDb = 10.0 * std::log10((left + 1e-30) / (right + 1e-30));
    octaveBands(out, rate, m.bandsDb);
    return m;
}

void expectSameMix(const std::string& name, const std::vector<uint8_t>& image, double seconds) {
    ASSERT_FALSE(image.empty()) << name;
    MixFigures figures[std::size(RATES)];
    int reference = 0;
    for (size_t r = 0; r < std::size(RATES); ++r) {
        figures[r] = measure(image, RATES[r], seconds);
        if (RATES[r] == 44100) reference = static_cast<int>(r);
    }
    const MixFigures& ref = figures[reference];
    ASSERT_TRUE(std::isfinite(ref.lufs)) << name << " is heard at 44100 Hz";
    double loudest = -1e300;
    for (const double b : ref.bandsDb) loudest = std::max(loudest, b);

    // The table goes to the log, so that a failure shows every figure at once.
    std::printf("%s: LUFS, balance L/R dB, octave bands 63 Hz..8 kHz dB (relative to 44.1 kHz)\n",
                name.c_str());
    for (size_t r = 0; r < std::size(RATES); ++r) {
        const MixFigures& m = figures[r];
        std::printf("  %6d Hz %7.2f %+6.2f |", RATES[r], m.lufs, m.balanceDb);
        for (int b = 0; b < BANDS; ++b) std::printf(" %+6.2f", m.bandsDb[b] - ref.bandsDb[b]);
        std::printf("\n");
    }
    for (size_t r = 0; r < std::size(RATES); ++r) {
        const MixFigures& m = figures[r];
        const std::string at = name + " at " + std::to_string(RATES[r]) + " Hz";
        EXPECT_NEAR(m.lufs, ref.lufs, tolerance(name, LOUDNESS)) << at;
        EXPECT_NEAR(m.balanceDb, ref.balanceDb, tolerance(name, BALANCE)) << at;
        for (int b = 0; b < BANDS; ++b) {
            if (ref.bandsDb[b] < loudest - AUDIBLE_BAND_RANGE_DB) continue;
            EXPECT_NEAR(m.bandsDb[b], ref.bandsDb[b], tolerance(name, b))
                << at << ", octave band " << OCTAVE_CENTRES[b] << " Hz";
        }
    }
}

TEST(RateMix, EmbeddedSongSoundsTheSameAtEveryRate) {
    expectSameMix("embedded song",
                  std::vector<uint8_t>(EMBEDDED_SONG, EMBEDDED_SONG + EMBEDDED_SONG_SIZE), 30.0);
}

TEST(RateMix, SpeechDemoSoundsTheSameAtEveryRate) {
    expectSameMix("speech demo", test::readBytes(KESTRUNE_SPEECH_DEMO), 0.0);
}

TEST(RateMix, GeneralMidiFileSoundsTheSameAtEveryRate) {
    std::vector<std::string> warnings;
    // The embedded song's own MIDI file, played by the General MIDI bank.
    expectSameMix("GM file", loadSongImage("songs/velmora.mid", warnings), 30.0);
}

}  // namespace
}  // namespace kestrune
