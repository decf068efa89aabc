// Whether a signal is ignored: one ignored at start (nohup, a background job) must stay ignored.
#pragma once

#include <signal.h>

namespace kestrune {

inline bool signalIgnored(int sig) {
    struct sigaction current {};
    return sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_IGN;
}

}  // namespace kestrune
