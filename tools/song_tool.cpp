// The kestrune-song command line: render, play, info, build, export-embedded and params.
#include "tools/song_tool.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "songsrc/file_io.h"
#include "songsrc/param_table.h"
#include "songsrc/patch_source.h"
#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "songsrc/song_input.h"
#include "tools/info/info.h"
#include "tools/listening_options.h"
#include "tools/param_help.h"
#include "tools/play/play.h"
#include "tools/play/sound_devices.h"
#include "tools/render/audio_format.h"
#include "tools/render/loudness.h"
#include "tools/render/render.h"
#include "tools/render/render_tape.h"
#include "tools/song_adjust.h"

namespace kestrune {

namespace {

struct Loaded {
    std::vector<uint8_t> bytes;
    std::span<const uint8_t> image;
    std::string name;
    KitPrograms kits;  // what the compiler placed; transposing leaves them alone
};

// An empty path selects the embedded song and throws SongError when the build has none. Any other
// path goes through loadSongImage, which compiles MIDI files and song sources and fills kits. Its
// warnings are printed and do not stop the load.
Loaded loadSong(const std::string& path, std::span<const uint8_t> embedded) {
    Loaded l;
    if (path.empty()) {
        // The SongError becomes EXIT_BAD_INPUT in runSongTool's catch.
        if (embedded.empty()) throw SongError("this build has no embedded song; name a song file");
        l.image = embedded;
        l.name = "embedded song";
        return l;
    }
    // MIDI files and song sources are compiled on the way.
    std::vector<std::string> warnings;
    // Only this path fills kits. For the embedded song kits stays empty, so transposing protects
    // only the kits that adjustSong finds in the built-in bank.
    l.bytes = loadSongImage(path, warnings, &l.kits);
    for (const std::string& w : warnings) std::cerr << "warning: " << w << "\n";
    // image views bytes, so it must be set after bytes holds its final contents.
    l.image = l.bytes;
    l.name = path;
    return l;
}

// Transposition and tempo are made to a copy of the image.
void adjust(Loaded& song, const SongAdjustment& a) {
    // With no adjustment the image is left as it was, and the embedded song is not copied.
    if (!a.any()) return;
    // adjustSong copies the image before returning, so reading song.image while song.bytes is
    // replaced is fine.
    song.bytes = adjustSong(song.image, song.name, a, song.kits);
    // image must be pointed at the new buffer, or it would still view the bytes that the
    // assignment above released.
    song.image = song.bytes;
}

// Reports the first extra that looks like an option, cut at '='. For example "--gian=3" is
// reported as "unknown option --gian". A lone "-" (standard output) does not count as an option.
// If no extra looks like an option, the first extra is reported. The caller passes only a
// non-empty list.
std::string unexpectedArgument(const std::vector<std::string>& extras) {
    for (const std::string& a : extras) {
        if (a.size() > 1 && a[0] == '-') return "unknown option " + a.substr(0, a.find('='));
    }
    return "unexpected argument " + extras.front();
}

// Option checks with messages in words (CLI11's own print the limits of a double in full).
CLI::Validator numberIn(double lo, double hi, bool whole, const std::string& what) {
    // Accepts text only if strtod consumes all of it without a range error and the result is
    // finite and within [lo, hi]. With whole set, the result must also have no fraction. For
    // example "2.5", "12abc", "" and "1e400" all fail. An empty return string means accepted.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            const double v = std::strtod(text.c_str(), &end);
            const bool ok = end != text.c_str() && *end == '\0' && errno == 0 && std::isfinite(v) &&
                            v >= lo && v <= hi && (!whole || v == std::trunc(v));
            if (ok) return "";
            return "\"" + text + "\" is not " + what;
        },
        "", "");
}

// Refuses only the empty string, such as -o "".
CLI::Validator notEmpty(const std::string& what) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            return text.empty() ? what + " is empty" : std::string();
        },
        "", "");
}

// One decimal place, so -23.04 prints as "-23.0". Silence gives minus infinity for loudness and
// peak, which prints as "-inf".
std::string decibels(double db) {
    if (!std::isfinite(db)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

}  // namespace

// Returns 0 on success and EXIT_USAGE for argument errors. Any exception raised while running a
// command returns EXIT_BAD_INPUT. Help returns app.exit's code, and play returns playSong's.
int runSongTool(int argc, char** argv, std::span<const uint8_t> embedded) {
    CLI::App app{"Renders, describes and builds Kestrune song images.", "kestrune-song"};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Show the help of every subcommand");

    // songPath and outPath are shared between subcommands. Only one subcommand is ever parsed, so
    // they never carry two meanings at once.
    std::string songPath, outPath;
    RenderOptions ro;
    bool json = false;

    CLI::App* render = app.add_subcommand(
        "render", "Render a song (the embedded one without SONG) to an audio file");
    const CLI::Validator fileName = notEmpty("the file name");
    render->add_option("SONG", songPath, "Song image, MIDI file or song source")->check(fileName);
    render
        ->add_option("-o,--output", outPath,
                     "Audio file to write, its format chosen by its extension (.wav, .flac, "
                     ".ogg, .opus, .aiff, .raw); - for standard output")
        ->required()
        ->check(fileName);
    // The precedence is --raw, then --format, then the output path's extension.
    std::optional<AudioFormat> format;
    std::map<std::string, AudioFormat> formatNames;
    for (const AudioFormatInfo& f : audioFormats()) formatNames.emplace(f.name, f.format);
    render->add_option("--format", format, "Audio format, whatever the extension")
        ->transform(CLI::CheckedTransformer(formatNames));
    bool raw = false;
    render->add_flag("--raw", raw,
                     "Write bare little-endian samples without a header (as --format raw)");
    // The lower bound is the smallest positive double, so 0 and negative numbers are refused while
    // any positive length is accepted.
    render
        ->add_option("--seconds", ro.seconds,
                     "Stop after this many seconds (needed for more than 24 hours)")
        ->check(numberIn(0x1p-1074, DBL_MAX, false, "a number of seconds above 0"));
    render->add_option("--start-ms", ro.startMs, "Start this many milliseconds into the song")
        ->check(
            numberIn(0, INT32_MAX, true, "a whole number of milliseconds from 0 to 2147483647"));
    render->add_option("--seed", ro.seed, "Seed of the LFO sample-and-hold generators")
        ->check(numberIn(0, UINT32_MAX, true, "a whole number from 0 to 4294967295"));
    render->add_option("--sample-rate", ro.sampleRate, "Frames per second")
        ->check(numberIn(MIN_RENDER_RATE, MAX_RENDER_RATE, true,
                         "a whole number of frames per second from " +
                             std::to_string(MIN_RENDER_RATE) + " to " +
                             std::to_string(MAX_RENDER_RATE)));
    render->add_flag("--float", ro.floatOutput, "Write 32-bit float samples instead of 16-bit");
    std::optional<double> normalize;
    ListeningOptions renderListen;
    // --normalize excludes the listening gain because the measuring pass computes the gain and
    // overwrites ro.gain.
    CLI::Option* renderGain = addListeningOptions(*render, renderListen);
    render
        ->add_option("--normalize", normalize,
                     "Scale the output to this integrated loudness in LUFS (the true peak "
                     "stays at or below -1 dBTP)")
        ->check(CLI::Range(-70.0, 0.0))
        ->excludes(renderGain);

    PlayOptions po;
    CLI::App* play = app.add_subcommand(
        "play", "Play song images, song sources or MIDI files (the embedded song without SONG)");
    play->add_option("SONG", po.songs,
                     "Song images, sources (.toml) or MIDI files, played in turn (n and p for "
                     "the next and previous)");
    play->add_option("--start-ms", po.startMs, "Start this many milliseconds into the song")
        ->check(
            numberIn(0, INT32_MAX, true, "a whole number of milliseconds from 0 to 2147483647"));
    play->add_flag("--loop", po.loop, "Start again at the end instead of stopping");
    play->add_flag("--watch", po.watch, "Rebuild and play on when the song's files change");
    play->add_option("--seed", po.seed, "Seed of the LFO sample-and-hold generators")
        ->check(numberIn(0, UINT32_MAX, true, "a whole number from 0 to 4294967295"));
    play->add_option("--device", po.device, "ALSA device to play on (see --list-devices)")
        ->check(notEmpty("the device name"));
    bool listDevices = false;
    play->add_flag("--list-devices", listDevices,
                   "List the ALSA playback devices, the system's default first, and exit");
    ListeningOptions playListen;
    addListeningOptions(*play, playListen);

    CLI::App* info = app.add_subcommand("info", "Describe a song image");
    info->add_option("SONG", songPath, "Song image, MIDI file or song source")
        ->required()
        ->check(fileName);
    info->add_flag("--json", json, "Write JSON");
    std::optional<int> patchProgram;
    info->add_option("--patch", patchProgram,
                     "Print the patch of program N as a [[patch]] table of a song source")
        ->check(numberIn(0, 127, true, "a program number from 0 to 127"))
        ->excludes("--json");

    CLI::App* build =
        app.add_subcommand("build", "Compile a song source (TOML manifest) into an image");
    build->add_option("SOURCE", songPath, "Song source (.toml) or MIDI file (General MIDI bank)")
        ->required()
        ->check(fileName);
    build->add_option("-o,--output", outPath, "Song image to write")->required()->check(fileName);

    CLI::App* exportCmd = app.add_subcommand("export-embedded", "Write the embedded song image");
    exportCmd->add_option("-o,--output", outPath, "Song image to write")
        ->required()
        ->check(fileName);

    CLI::App* params = app.add_subcommand(
        "params", "List the parameters with their ranges, defaults, meanings and units");
    bool paramsAsToml = false;
    params->add_flag("--toml", paramsAsToml,
                     "Print a source's [globals] and [[patch]] with every key at its default");

    // Unexpected arguments are gathered here rather than reported together, so that an unknown
    // option is named on its own.
    app.allow_extras();
    for (CLI::App* command : app.get_subcommands({})) command->allow_extras();
    try {
        app.parse(argc, argv);
        // remaining(true) also collects the subcommands' leftovers.
        if (const std::vector<std::string> extras = app.remaining(true); !extras.empty()) {
            std::cerr << "kestrune-song: " << unexpectedArgument(extras)
                      << "\nRun with --help or --help-all for more information.\n";
            return EXIT_USAGE;
        }
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the error; the code is then forced to EXIT_USAGE whatever app.exit
        // returned.
        app.exit(e);
        return EXIT_USAGE;
    }

    // This is set up only after parsing succeeds, so help output and usage errors never reach it.
    removePartialFileOnSignal("kestrune-song");
    try {
        if (render->parsed()) {
            const AudioFormat outputFormat = raw      ? AudioFormat::Raw
                                             : format ? *format
                                                      : audioFormatForPath(outPath);
            // The format's preferred rate replaces the default only when --sample-rate was not
            // given. The format is checked before the song is loaded, so a bad output choice fails
            // without compiling anything.
            if (render->count("--sample-rate") == 0)
                ro.sampleRate = preferredSampleRate(outputFormat, ro.sampleRate);
            checkAudioFormat(outputFormat, ro.floatOutput, ro.sampleRate, outPath);
            Loaded song = loadSong(songPath, embedded);
            adjust(song, renderListen.adjust);
            ro.gain = renderListen.linearGain();
            // The progress bar is shown only when standard error is a terminal.
            ro.progress = isatty(STDERR_FILENO) != 0;
            // A measuring pass first; it keeps what it rendered for the pass that writes.
            RenderTape tape;
            double measuredSeconds = 0.0;
            if (normalize) {
                // Apart from the tape, the measuring pass uses the same options as the writing
                // pass, and the gain is excluded by --normalize. A replay needs exactly this: the
                // same options but the gain. Its sink discards the samples, and only the stats are
                // used.
                RenderOptions measure = ro;
                measure.tape = &tape;
                const RenderStats m = renderSong(song.image.data(), song.image.size(), song.name,
                                                 measure, [](const float*, size_t) {});
                measuredSeconds = m.wallSeconds;
                // Rewinding makes the writing pass replay from the first block. ro.tape is set
                // only now because measure already held its own copy of the options.
                tape.rewind();
                ro.tape = &tape;
                const NormalizeGain g = normalizeGain(m.loudnessLufs, m.truePeakDb, *normalize);
                ro.gain = static_cast<float>(g.gain);
                // The held gain is shown in dB as 20·log10(gain), so a gain of 0.5 prints as
                // "-6.0".
                if (g.limitedByPeak) {
                    std::fprintf(stderr,
                                 "%s: normalizing to %s LUFS would lift the true peak above %s "
                                 "dBTP; gain held at %s dB\n",
                                 outPath.c_str(), decibels(*normalize).c_str(),
                                 decibels(NORMALIZE_PEAK_CEILING_DB).c_str(),
                                 decibels(20.0 * std::log10(g.gain)).c_str());
                }
            }
            RenderStats s = renderSongToFile(song.image.data(), song.image.size(), song.name,
                                             outPath, outputFormat, ro);
            // The wall time counts both passes, so the real-time factor below includes the
            // measuring pass.
            s.wallSeconds += measuredSeconds;
            // For example, 2,646,000 frames at 44100 Hz give 60.00 s. Clipped samples are counted
            // out of 2·frames because the output is stereo.
            const double audio = static_cast<double>(s.frames) / ro.sampleRate;
            std::fprintf(
                stderr,
                "%s: %.2f s of audio (song %.2f s) in %.2f s, %.1fx real time; %llu of %llu "
                "samples at +-%d\n",
                outPath.c_str(), audio, s.songSeconds, s.wallSeconds,
                s.wallSeconds > 0 ? audio / s.wallSeconds : 0.0,
                static_cast<unsigned long long>(s.clippedSamples),
                static_cast<unsigned long long>(2 * s.frames), PCM_LIMIT);
            std::fprintf(
                stderr,
                "%s: integrated loudness %s LUFS, true peak %s dBTP, %llu clipped samples\n",
                outPath.c_str(), decibels(s.loudnessLufs).c_str(), decibels(s.truePeakDb).c_str(),
                static_cast<unsigned long long>(s.clippedSamples));
        } else if (play->parsed()) {
            // Listing devices exits before any song is loaded or played.
            if (listDevices) {
                std::cout << formatSoundDevices(listSoundDevices());
                return 0;
            }
            po.adjust = playListen.adjust;
            po.gain = playListen.linearGain();
            // playSong takes over the process's outcome and returns its own exit code.
            return playSong(po, embedded);
        } else if (info->parsed()) {
            const Loaded song = loadSong(songPath, embedded);
            if (patchProgram) {
                const std::vector<uint8_t> patch =
                    patchBytes(song.image.data(), song.image.size(), song.name, *patchProgram);
                std::cout << patchSource(*patchProgram, patch);
            } else {
                const SongInfo i = describeSong(song.image.data(), song.image.size(), song.name);
                std::cout << (json ? formatInfoJson(i) : formatInfoText(i));
            }
        } else if (build->parsed()) {
            const InputKind kind = detectFileKind(songPath);
            // Song images are refused here because they are already built; render and info accept
            // them unchanged.
            if (kind == InputKind::SongImage) {
                failAt(songPath, 0,
                       "this is not a song source (TOML text) or a MIDI file; if it is a song "
                       "image, render and info take it as it is");
            }
            const CompiledSong compiled = compileSource(songPath, kind);
            for (const std::string& w : compiled.warnings) std::cerr << "warning: " << w << "\n";
            writeOutputBytes(outPath, compiled.image);
        } else if (exportCmd->parsed()) {
            // An empty path forces the embedded song, so a build without one ends in SongError and
            // EXIT_BAD_INPUT.
            const Loaded song = loadSong("", embedded);
            writeOutputBytes(outPath, std::vector<uint8_t>(song.image.begin(), song.image.end()));
        } else if (params->parsed()) {
            std::cout << (paramsAsToml ? paramsToml() : paramsTable());
        }
    } catch (const SongError& e) {
        std::cerr << "kestrune-song: " << e.what() << "\n";
        return EXIT_BAD_INPUT;
    } catch (const std::exception& e) {
        std::cerr << "kestrune-song: " << e.what() << "\n";
        return EXIT_BAD_INPUT;
    }
    return 0;
}

}  // namespace kestrune
