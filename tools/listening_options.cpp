// The options play and render share for listening: gain, transposition and tempo.
#include "tools/listening_options.h"

#include <cmath>

namespace kestrune {

// Converts decibels to amplitude as 10 to the power dB/20: 0 dB gives 1, -6 dB about 0.501, 20 dB
// gives 10.
float ListeningOptions::linearGain() const {
    return static_cast<float>(std::pow(10.0, gainDb / 20.0));
}

// Each option writes into o when the command line is parsed, so o must outlive parsing; values
// outside their range are rejected before they are stored.
CLI::Option* addListeningOptions(CLI::App& command, ListeningOptions& o) {
    CLI::Option* gain =
        command.add_option("--gain", o.gainDb, "Change the level by this many dB (-60 to 24)")
            ->check(CLI::Range(MIN_GAIN_DB, MAX_GAIN_DB));
    command
        .add_option("--transpose", o.adjust.semitones,
                    "Move every pitched patch by this many semitones (-48 to 48); drum kits "
                    "stay (in a song image, those of the built-in bank)")
        ->check(CLI::Range(-MAX_TRANSPOSE, MAX_TRANSPOSE));
    command
        .add_option("--tempo", o.adjust.tempoPercent,
                    "Play at this percentage of the song's tempo (10 to 1000)")
        ->check(CLI::Range(MIN_TEMPO_PERCENT, MAX_TEMPO_PERCENT));
    return gain;
}

}  // namespace kestrune
