// The terminal while `play` runs: raw keys, a screen of its own, a hidden cursor, the stop
// signals, and everything put back on the way out.
#pragma once

#include <termios.h>

#include <deque>
#include <string>

#include "tools/play/keys.h"

namespace kestrune {

class PlayTerminal {
  public:
    // Takes over standard output when it is a terminal and standard input when that is one.
    PlayTerminal();
    ~PlayTerminal() { restore(); }
    PlayTerminal(const PlayTerminal&) = delete;
    PlayTerminal& operator=(const PlayTerminal&) = delete;

    bool screen() const { return screen_; }  // standard output is a terminal
    int width() const;
    int height() const;
    void draw(const std::string& text) const;
    // Returns the next key command, waiting up to timeoutMs for one; None when none came.
    PlayKey waitKey(int timeoutMs);
    // SIGINT, SIGTERM or SIGHUP has arrived.
    static bool stopRequested();
    // Gives back the screen, the cursor, the input mode and the signal handlers; idempotent.
    void restore();

  private:
    bool screen_ = false;
    bool keys_ = false;
    bool termiosSaved_ = false;
    termios saved_{};
    PlayKeyDecoder decoder_;
    std::deque<PlayKey> pending_;  // keys that arrived together, taken in order
};

}  // namespace kestrune
