// The terminal while `play` runs: raw keys, a screen of its own, a hidden cursor, the stop
// signals, and everything put back on the way out.
#include "tools/play/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "songsrc/ignored_signal.h"

namespace kestrune {

namespace {

// Set only by onStop and read only by stopRequested. The volatile sig_atomic_t type makes the
// write from a signal handler well defined. The constructor clears it, so a signal caught under an
// earlier PlayTerminal does not carry over.
volatile sig_atomic_t stopSignal = 0;
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Indexed like STOP_SIGNALS. The constructor fills every entry before replacing any handler, and
// restore puts each one back.
struct sigaction savedActions[3];

// The handler only raises the flag. The playing loop notices it through stopRequested, between
// waits.
void onStop(int) {
    stopSignal = 1;
}

// The handler is installed without SA_RESTART, so a stop signal can interrupt a write with EINTR,
// and that write is retried. Any other failure, or a write of zero bytes, drops the rest of the
// text without reporting it.
void writeAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// ENTER_SCREEN switches to the alternate screen, hides the cursor, homes it and clears.
// LEAVE_SCREEN undoes the first two in reverse order, so the shell's own screen comes back as it
// was.
constexpr const char* ENTER_SCREEN = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr const char* LEAVE_SCREEN = "\x1b[?25h\x1b[?1049l";

}  // namespace

PlayTerminal::PlayTerminal() {
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        // The previous action is saved for all three signals, ignored ones included, so restore
        // can reinstate each one exactly.
        sigaction(STOP_SIGNALS[i], nullptr, &savedActions[i]);
        // A signal that signalIgnored reports is left as it is, and only the others get onStop.
        if (!signalIgnored(STOP_SIGNALS[i])) sigaction(STOP_SIGNALS[i], &action, nullptr);
    }

    screen_ = isatty(STDOUT_FILENO) == 1;
    // Raw input is taken only when both streams are terminals and the current attributes can be
    // read. Otherwise keys_ stays false, and waitKey just sleeps.
    if (screen_ && isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved_) == 0) {
        termios raw = saved_;
        // Keys one at a time and unechoed; Ctrl-C still raises SIGINT.
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        // With VMIN and VTIME both 0, read returns at once with whatever bytes are there. The
        // waiting is done by poll in waitKey.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // Both flags follow the result of tcsetattr. restore then resets the attributes only when
        // they were actually changed.
        termiosSaved_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        keys_ = termiosSaved_;
    }
    if (screen_) writeAll(ENTER_SCREEN);
}

// When the ioctl fails, or reports 0 columns, the conventional 80 is used. height does the same
// with 24 rows.
int PlayTerminal::width() const {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int PlayTerminal::height() const {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
    return 24;
}

void PlayTerminal::draw(const std::string& text) const {
    writeAll(text);
}

PlayKey PlayTerminal::waitKey(int timeoutMs) {
    if (!pending_.empty()) {
        const PlayKey k = pending_.front();
        pending_.pop_front();
        return k;
    }
    if (!keys_) {
        // Without key input, the caller's loop keeps its pace by sleeping the whole timeout. For
        // example, 1500 ms becomes 1 s plus 500000000 ns.
        timespec t{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        nanosleep(&t, nullptr);
        return PlayKey::None;
    }
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeoutMs);
    // On a timeout the decoder's idle step is run, and whatever key it gives back is returned.
    if (ready == 0) return decoder_.idle();
    // A poll error, such as EINTR when a stop signal lands, yields None. The caller is left to
    // check stopRequested.
    if (ready < 0) return PlayKey::None;
    uint8_t bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) {
        // The terminal went away: from now on only the signals and the song's end stop us.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) keys_ = false;
        return PlayKey::None;
    }
    // One read can carry several keys. Each decoded key is queued, and later calls hand them out
    // in order before polling again.
    for (ssize_t i = 0; i < n; ++i) {
        const PlayKey k = decoder_.feed(bytes[i]);
        if (k != PlayKey::None) pending_.push_back(k);
    }
    if (pending_.empty()) return PlayKey::None;
    const PlayKey k = pending_.front();
    pending_.pop_front();
    return k;
}

bool PlayTerminal::stopRequested() {
    return stopSignal != 0;
}

void PlayTerminal::restore() {
    // The screen is left before the input mode and the handlers are reset. Clearing the flags
    // keeps a second call from writing or restoring anything again.
    if (screen_) writeAll(LEAVE_SCREEN);
    screen_ = false;
    if (termiosSaved_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    termiosSaved_ = false;
    keys_ = false;
    for (int i = 0; i < 3; ++i) sigaction(STOP_SIGNALS[i], &savedActions[i], nullptr);
}

}  // namespace kestrune
