// What a render of the embedded song costs, part by part: CPU seconds per second of audio for the
// synthesis, the metering and the writing alone, and for the whole render as the song tool runs
// it, with and without a normalizing pass. CPU time survives a loaded machine where wall-clock
// does not; the quiet-machine estimate is the busier of the render's two threads.
// Usage: kestrune_render_cost [repeats]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "data/embedded_song.h"
#include "kestrune/song_player.h"
#include "songsrc/file_io.h"
#include "tools/render/audio_writer.h"
#include "tools/render/loudness.h"
#include "tools/render/render.h"
#include "tools/render/render_tape.h"

namespace kestrune {
namespace {

struct Cost {
    double wall = 0.0;
    double process = 0.0;  // user + system, every thread
    double thread = 0.0;   // user + system of the calling thread
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpu(int who) {
    rusage u{};
    getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

template <typename Work>
Cost measure(Work work) {
    const auto start = std::chrono::steady_clock::now();
    const double process = cpu(RUSAGE_SELF), thread = cpu(RUSAGE_THREAD);
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            cpu(RUSAGE_SELF) - process, cpu(RUSAGE_THREAD) - thread};
}

// Of the repeats, the one that took least CPU time (its threads' split with it) and the shortest
// wall-clock: the runs least disturbed by other work on the machine.
template <typename Work>
Cost best(int repeats, Work work) {
    Cost b{1e9, 1e9, 1e9};
    for (int i = 0; i < repeats; ++i) {
        const Cost c = measure(work);
        const double wall = std::min(b.wall, c.wall);
        if (c.process < b.process) b = c;
        b.wall = wall;
    }
    return b;
}

void row(const char* what, const Cost& c, double audio) {
    std::printf("%-34s %8.3f %8.3f %8.3f %9.1fx %9.1fx\n", what, c.wall, c.process,
                c.process / audio * 1000.0, audio / c.wall, audio / c.process);
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
    using namespace kestrune;
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string out = "/tmp/kestrune_render_cost_" + std::to_string(getpid()) + ".wav";
    RenderOptions options;
    options.warnings = false;

    // The render as the tool writes it, keeping its samples for the parts measured alone.
    RenderTape tape(UINT64_MAX);
    RenderOptions recording = options;
    recording.tape = &tape;
    const RenderStats stats = renderSong(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, "embedded", recording,
                                         [](const float*, size_t) {});
    const double audio = static_cast<double>(stats.frames) / options.sampleRate;
    std::vector<float> samples;
    samples.reserve(2 * stats.frames);
    tape.rewind();
    for (size_t left = stats.frames; left > 0;) {
        const size_t n = std::min<size_t>(left, 4096);
        std::vector<float> block(2 * n);
        bool playing = false;
        if (!tape.next(block.data(), n, playing)) break;
        samples.insert(samples.end(), block.begin(), block.end());
        left -= n;
    }

    const Cost synthesis = best(repeats, [&] {
        SongPlayback player(1000);
        player.open(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, options.sampleRate, nullptr, 0);
        player.play(0);
        std::vector<float> block(2 * 4096);
        for (uint64_t done = 0; done < stats.frames; done += 4096)
            player.render(block.data(), 4096, false);
        player.close();
    });
    const Cost metering = best(repeats, [&] {
        LoudnessMeter meter(options.sampleRate);
        for (size_t at = 0; at < samples.size(); at += 2 * 4096)
            meter.add(samples.data() + at, std::min<size_t>(4096, (samples.size() - at) / 2));
        if (meter.integratedLufs() > 100.0) std::puts("");
    });
    const Cost writing = best(repeats, [&] {
        writeOutput(out, [&](int fd) {
            AudioWriter writer(fd, AudioFormat::Wav, options.sampleRate, false, out);
            for (size_t at = 0; at < samples.size(); at += 2 * 4096)
                writer.write(samples.data() + at,
                             std::min<size_t>(4096, (samples.size() - at) / 2));
            writer.finish();
        });
    });
    const Cost render = best(repeats, [&] {
        renderSongToFile(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, "embedded", out, AudioFormat::Wav,
                         options);
    });
    // --normalize: a measuring pass that keeps its blocks, then the writing pass replays them.
    const Cost normalize = best(repeats, [&] {
        RenderTape kept;
        RenderOptions measuring = options;
        measuring.tape = &kept;
        const RenderStats m = renderSong(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, "embedded", measuring,
                                         [](const float*, size_t) {});
        kept.rewind();
        RenderOptions writing = options;
        writing.tape = &kept;
        writing.gain = static_cast<float>(normalizeGain(m.loudnessLufs, m.truePeakDb, -16.0).gain);
        renderSongToFile(EMBEDDED_SONG, EMBEDDED_SONG_SIZE, "embedded", out, AudioFormat::Wav,
                         writing);
    });
    std::remove(out.c_str());

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("embedded song: %.2f s of audio; best of %d; load average %.2f %.2f %.2f\n", audio,
                repeats, load[0], load[1], load[2]);
    std::printf("%-34s %8s %8s %8s %10s %10s\n", "part", "wall s", "cpu s", "cpu ms/s", "wall rt",
                "cpu rt");
    row("synthesis alone", synthesis, audio);
    row("loudness and true peak alone", metering, audio);
    row("conversion and WAV writing alone", writing, audio);
    row("render to WAV", render, audio);
    row("render to WAV with --normalize", normalize, audio);
    // The render's main thread synthesizes; its worker meters, converts and writes. On two idle
    // cores they run side by side, so the render takes as long as the busier of the two.
    const double worker = render.process - render.thread;
    const double quiet = std::max(render.thread, worker);
    std::printf(
        "render threads: main %.3f s cpu, worker %.3f s cpu; quiet two-core estimate "
        "%.3f s, %.1fx real time\n",
        render.thread, worker, quiet, audio / quiet);
    return 0;
}
