// `kestrune-song play`: plays a song live on the sound device, with a display and keys.
#include "tools/play/play.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "audio/linux/alsa_device.h"
#include "audio/sound_output.h"
#include "songsrc/song_error.h"
#include "songsrc/song_info.h"
#include "tools/play/display.h"
#include "tools/play/input.h"
#include "tools/play/session.h"
#include "tools/play/terminal.h"
#include "tools/play/watch.h"

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

// waitKey waits at most 20 ms, so an idle loop still polls, draws and checks for the song's end
// about 50 times a second.
constexpr int KEY_WAIT_MS = 20;
constexpr auto REDRAW_PERIOD = std::chrono::milliseconds(100);
constexpr auto STATUS_PERIOD = std::chrono::seconds(10);
constexpr auto WATCH_PERIOD = std::chrono::milliseconds(250);
// 5 s at 44,100 frames a second = 220,500 frames per seek step.
constexpr int64_t SEEK_FRAMES = 5 * int64_t{PLAY_RATE};
// A song whose output never falls silent still ends this long after its last event.
constexpr uint64_t MAX_TAIL_FRAMES = 60 * uint64_t{PLAY_RATE};

// What one loaded song needs while it plays. The image is shared so the session's players can keep
// it alive after a rebuild replaces it here.
struct LoadedSong {
    std::shared_ptr<const std::vector<uint8_t>> image;
    std::string title;
    std::vector<std::string> watch;
    std::vector<int> channels;  // those with notes
    std::vector<std::pair<int, std::string>> drumPrograms;
    uint64_t lengthFrames = 0;
    std::vector<std::string> warnings;
};

LoadedSong loadSong(const std::string& path, std::span<const uint8_t> embedded,
                    const SongAdjustment& adjust) {
    PlayInput in = loadSongForPlay(path, embedded);
    const std::string name = path.empty() ? in.title : path;
    // Adjustments are applied to the image before it is described, so the length and warnings
    // match what actually plays.
    if (adjust.any()) in.image = adjustSong(in.image, name, adjust, in.drumPrograms);
    const SongInfo info = describeSong(in.image.data(), in.image.size(), name);
    // The sequencer's tempo factor is a 32-bit product of the rate and the tempo.
    for (const TempoEvent& t : info.timing) {
        // 441 × microsPerQuarter must fit in 32 bits. 441 × 9,739,155 = 4,294,967,355 exceeds
        // 4,294,967,295, so anything slower than 9,739,154 µs per quarter (about 6 quarters a
        // minute) is refused.
        if (uint64_t{PLAY_RATE / 100} * t.microsPerQuarter > UINT32_MAX)
            failAt(name, 0,
                   "tempo of " + std::to_string(t.microsPerQuarter) +
                       " us per quarter is too slow to play");
    }
    LoadedSong song;
    song.title = in.title;
    song.watch = std::move(in.watch);
    song.warnings = std::move(in.warnings);
    song.drumPrograms = std::move(in.drumPrograms);
    for (const std::string& p : info.problems) song.warnings.push_back(name + ": " + p);
    // Only channels holding notes get a row in the display.
    for (int c = 0; c < 16; ++c)
        if (info.hasNotes[c]) song.channels.push_back(c);
    // The length is the later of the declared song length and the last event, so trailing events
    // are not cut off.
    const double seconds = tickSeconds(info, std::max(info.songLengthTicks, info.lastEventTick));
    // A negative length counts as zero. For example, 2.5 s gives llround(2.5 × 44,100) = 110,250
    // frames.
    song.lengthFrames = static_cast<uint64_t>(std::llround(std::max(0.0, seconds) * PLAY_RATE));
    song.image = std::make_shared<const std::vector<uint8_t>>(std::move(in.image));
    return song;
}

std::string clockTime() {
    const std::time_t now = std::time(nullptr);
    char text[16];
    // "HH:MM:SS" needs 9 bytes with its terminator, well within 16.
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
    return text;
}

PlayView makeView(const LoadedSong& song, const PlaySnapshot& snap, uint64_t heard,
                  const PlaySession& session, const PlayOptions& o) {
    PlayView v;
    v.title = song.title;
    v.position = static_cast<double>(heard) / PLAY_RATE;
    v.length = static_cast<double>(song.lengthFrames) / PLAY_RATE;
    v.paused = session.paused();
    v.looping = o.loop;
    v.watching = o.watch;
    // Entry 16 holds the voice total across all channels.
    v.totalVoices = snap.voices[16];
    v.masterLevel = std::max(snap.masterMeter[0], snap.masterMeter[1]);
    for (int c : song.channels) {
        const int program = snap.programs[c];
        std::string drums;
        // When several entries name the same program, the last one wins.
        for (const auto& [kit, group] : song.drumPrograms) {
            if (kit == program) drums = group;
        }
        v.channels.push_back(
            ChannelView{c, program, drums, snap.voices[c],
                        std::max(snap.channelMeters[c][0], snap.channelMeters[c][1])});
    }
    return v;
}

void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Opens the named ALSA device, or the system's default; says why when none answers.
bool openOutput(SoundOutput& output, PlaySession& session, const std::string& device) {
    // A null device argument makes init open the system's default device.
    const bool opened =
        device.empty()
            ? output.init(PlaySession::renderCallback, &session, static_cast<void*>(nullptr))
            : output.init(PlaySession::renderCallback, &session, namedAlsaDevice(device.c_str()));
    if (opened) return true;
    const char* why = output.lastError();
    std::fprintf(stderr,
                 "kestrune-song: no sound on %s: %s\n"
                 "kestrune-song: no sound server or sound card answered; `render` writes the "
                 "song to a WAV file instead\n",
                 device.empty() ? "the default device" : device.c_str(),
                 why ? why : "the sound device could not be opened");
    // Closed even after a failed init, so a half-opened output is not left behind.
    output.close();
    return false;
}

// What is shown while --watch waits for a song that builds.
PlayView waitingView(const std::string& file, const PlayOptions& o) {
    PlayView v;
    v.title = file;
    // Shown as paused with no position or length, since nothing is playing yet.
    v.paused = true;
    v.looping = o.loop;
    v.watching = o.watch;
    return v;
}

}  // namespace

int playSong(const PlayOptions& o, std::span<const uint8_t> embedded) {
    if (o.watch && o.songs.empty()) throw SongError("--watch needs a song file to watch");
    if (o.watch && o.songs.size() > 1) throw SongError("--watch watches one song, not a list");
    if (o.startMs < 0) throw SongError("the start time must not be negative");
    // No songs given means one empty name, which loadSongForPlay reads as the embedded song.
    const std::vector<std::string> files = o.songs.empty() ? std::vector<std::string>{""} : o.songs;
    auto nameOf = [&](size_t item, const LoadedSong& s) {
        return files[item].empty() ? s.title : files[item];
    };

    // With --watch a song that does not build yet is waited for; otherwise it is refused here.
    std::string message;
    std::optional<LoadedSong> song;
    try {
        song = loadSong(files[0], embedded, o.adjust);
        for (const std::string& w : song->warnings)
            std::fprintf(stderr, "warning: %s\n", w.c_str());
    } catch (const SongError& e) {
        // Without --watch, a song that fails to build ends the command with the error.
        if (!o.watch) throw;
        message = clockTime() + " waiting for a version that builds: " + e.what();
    }
    // Computed in 64 bits: 1,500 ms gives 1,500 × 44,100 / 1,000 = 66,150 frames.
    const uint64_t startFrame = static_cast<uint64_t>(o.startMs) * PLAY_RATE / 1000;
    // A start exactly at the song's end is allowed; only one past it is refused.
    if (song && startFrame > song->lengthFrames) {
        failAt(nameOf(0, *song), 0,
               "the start at " + formatClock(o.startMs / 1000.0) +
                   " lies beyond the song's end at " +
                   formatClock(static_cast<double>(song->lengthFrames) / PLAY_RATE));
    }

    // Large (it holds a whole ring of samples), so not on the stack.
    auto output = std::make_unique<SoundOutput>();
    // CloseFirst is declared after the session, so it is destroyed first and the output closes
    // before the session's players are freed.
    PlaySession session(o.seed, o.loop, output.get());
    session.setGain(o.gain);
    // The feeder calls into the session, so the output closes first, whichever way we leave.
    struct CloseFirst {
        SoundOutput& output;
        ~CloseFirst() { output.close(); }
    } closeFirst{*output};
    // The player is in place before the output opens, so its first render pass already has a song.
    if (song) session.start(song->image, song->lengthFrames, startFrame, nameOf(0, *song));
    if (!openOutput(*output, session, o.device)) return EXIT_NO_SOUND;
    // The ring holds frames that are rendered but not yet heard; the heard position below
    // subtracts it.
    const uint64_t ring = output->ringFrames();

    PlayTerminal term;
    FileWatch watch;
    // While no version has built, the named file itself is watched.
    if (o.watch) watch.reset(song ? song->watch : std::vector<std::string>{files[0]});
    if (o.watch && song) message = "watching " + std::to_string(song->watch.size()) + " file(s)";
    // Without a full-screen terminal, progress is printed as plain lines instead.
    if (!term.screen())
        printLine(song ? "playing " + song->title + " (" +
                             formatClock(static_cast<double>(song->lengthFrames) / PLAY_RATE) + ")"
                       : message);
    size_t item = 0;
    // Plays another song of the list from its start; one that cannot be played is said so.
    auto switchTo = [&](size_t next) {
        try {
            LoadedSong loaded = loadSong(files[next], embedded, o.adjust);
            session.start(loaded.image, loaded.lengthFrames, 0, nameOf(next, loaded));
            song = std::move(loaded);
            item = next;
            message.clear();
            if (!term.screen()) printLine("playing " + song->title);
            return true;
        } catch (const SongError& e) {
            message = std::string("skipped: ") + e.what();
            if (!term.screen()) printLine(message);
            return false;
        }
    };
    // lastDraw starts at the clock's epoch, so the first pass draws at once.
    Clock::time_point lastDraw{}, lastStatus = Clock::now(), lastWatch = Clock::now();
    bool quit = false;
    bool ended = false;
    uint64_t heard = startFrame;
    while (!quit && !ended) {
        const PlayKey key = term.waitKey(KEY_WAIT_MS);
        // A stop signal leaves the loop without "ended", so the final line reads "stopped at".
        if (PlayTerminal::stopRequested()) break;
        switch (key) {
            case PlayKey::PauseResume:
                session.setPaused(!session.paused());
                break;
            case PlayKey::SeekBack:
                // Seeks count from what is heard, not from what is rendered. From 1 s heard
                // (44,100), going back gives −176,400, which seek clamps to 0.
                session.seek(static_cast<int64_t>(heard) - SEEK_FRAMES);
                break;
            case PlayKey::SeekForward:
                session.seek(static_cast<int64_t>(heard) + SEEK_FRAMES);
                break;
            case PlayKey::Restart:
                session.seek(0);
                break;
            case PlayKey::Next:
                // Tries each later song until one starts. On the last song nothing changes.
                for (size_t n = item + 1; n < files.size() && !switchTo(n); ++n) {
                }
                break;
            case PlayKey::Previous:
                // On the first song, or when the previous one cannot be played, the current song
                // restarts instead.
                if (item == 0 || !switchTo(item - 1)) session.seek(0);
                break;
            case PlayKey::Quit:
                quit = true;
                break;
            case PlayKey::None:
                break;
        }
        // Runs on every pass so a looping song always has its next start ready before the render
        // reaches the end.
        session.tidy();
        const PlaySnapshot snap = session.snapshot();
        // What is heard now was rendered one ring earlier.
        heard = std::max(snap.startFrame, snap.position > ring ? snap.position - ring : 0);
        const Clock::time_point now = Clock::now();

        if (o.watch && now - lastWatch >= WATCH_PERIOD) {
            lastWatch = now;
            if (watch.settledChange()) {
                try {
                    // No embedded bytes are passed, because --watch always names a file. The first
                    // build that succeeds plays from 0; later ones continue where playback is.
                    LoadedSong next = loadSong(files[0], {}, o.adjust);
                    session.start(next.image, next.lengthFrames, song ? CONTINUE_FRAME : 0,
                                  files[0]);
                    watch.reset(next.watch);
                    message = "rebuilt at " + clockTime();
                    if (!next.warnings.empty())
                        message += " with " + std::to_string(next.warnings.size()) +
                                   " warning(s): " + next.warnings.front();
                    song = std::move(next);
                } catch (const std::exception& e) {
                    message = clockTime() +
                              (song ? " not rebuilt, the last good version plays on: "
                                    : " waiting for a version that builds: ") +
                              e.what();
                }
                if (!term.screen()) printLine(message);
            }
        }

        // A song ends only when it is not looping, not paused and the player has stopped. It also
        // needs either a full second of silence (44,100 frames) or a position 60 s past its
        // length.
        if (song && !o.loop && !session.paused() && snap.state != PlayState::Playing &&
            (snap.silentFrames >= PLAY_RATE ||
             snap.position >= song->lengthFrames + MAX_TAIL_FRAMES)) {
            bool moved = false;
            for (size_t n = item + 1; n < files.size() && !moved; ++n) moved = switchTo(n);
            if (!moved) {
                // Let the ring play out what it still holds.
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(ring * 1000 / PLAY_RATE + 50));
                ended = true;
            }
        }

        PlayView view = song ? makeView(*song, snap, heard, session, o) : waitingView(files[0], o);
        view.item = static_cast<int>(item);
        view.items = static_cast<int>(files.size());
        view.message = message;
        if (term.screen()) {
            // The screen redraws at most every 100 ms; plain output prints a status line every 10
            // s.
            if (now - lastDraw >= REDRAW_PERIOD) {
                lastDraw = now;
                term.draw(formatScreen(view, term.width(), term.height()));
            }
        } else if (now - lastStatus >= STATUS_PERIOD) {
            lastStatus = now;
            printLine(formatStatusLine(view));
        }
    }
    // The feeder calls into the session, so the output goes first.
    output->close();
    term.restore();
    const PlaySnapshot last = session.snapshot();
    const uint64_t lastHeard =
        std::max(last.startFrame, last.position > ring ? last.position - ring : 0);
    const double at = static_cast<double>(lastHeard) / PLAY_RATE;
    const double length = song ? static_cast<double>(song->lengthFrames) / PLAY_RATE : 0.0;
    printLine((ended ? "ended at " : "stopped at ") + formatClock(at) + " / " +
              formatClock(length));
    // Both an ended and a stopped playback return 0.
    return 0;
}

}  // namespace kestrune
