// One MIDI channel's controls as a song hears them: the pedal and the General MIDI controllers.
#include "songsrc/gm_controls.h"

#include <algorithm>

namespace kestrune {

namespace {

constexpr int MOD_WHEEL = 1;
constexpr int VOLUME = 7;
constexpr int PAN = 10;
constexpr int EXPRESSION = 11;
constexpr int SUSTAIN_PEDAL = 64;
constexpr int ALL_SOUND_OFF = 120;
constexpr int RESET_CONTROLLERS = 121;
constexpr int ALL_NOTES_OFF = 123;

void stream(GmSink& out, int number, int value) {
    out.stream(number, static_cast<uint8_t>(std::clamp(value, 0, 127)));
}

void setPan(GmSink& out, uint8_t pan) {
    stream(out, GM_PAN_LEFT_STREAM, pan < 64 ? (64 - pan) * 2 : 0);
    stream(out, GM_PAN_RIGHT_STREAM, pan > 64 ? (pan - 64) * 2 : 0);
}

void release(GmChannel& s, uint8_t key, GmSink& out) {
    out.note(key, 0);
    if (s.sounding[key] > 0) --s.sounding[key];
}

}  // namespace

void GmChannel::noteOn(uint8_t key, uint8_t velocity, GmSink& out) {
    // A key struck again while the pedal holds it: the old note ends here.
    if (held[key] > 0) {
        --held[key];
        release(*this, key, out);
    }
    out.note(key, velocity);
    if (sounding[key] < 255) ++sounding[key];
}

void GmChannel::noteOff(uint8_t key, GmSink& out) {
    if (pedal && sounding[key] > held[key]) {
        ++held[key];
    } else {
        release(*this, key, out);
    }
}

void GmChannel::pedalUp(GmSink& out) {
    pedal = false;
    for (int k = 0; k < 128; ++k) {
        for (; held[k] > 0; --held[k]) release(*this, static_cast<uint8_t>(k), out);
    }
}

void GmChannel::allNotesOff(GmSink& out) {
    held.fill(0);
    for (int k = 0; k < 128; ++k) {
        while (sounding[k] > 0) release(*this, static_cast<uint8_t>(k), out);
    }
}

void GmChannel::programChanged(GmSink& out) const {
    if (modWheel != 0) stream(out, GM_MOD_WHEEL_STREAM, modWheel);
    if (expression != 127) stream(out, GM_EXPRESSION_STREAM, 127 - expression);
    if (pan != 64) setPan(out, pan);
}

bool GmChannel::controller(uint8_t number, uint8_t value, bool gm, GmSink& out) {
    if (number == SUSTAIN_PEDAL) {
        if (value >= 64) {
            pedal = true;
        } else {
            pedalUp(out);
        }
        return true;
    }
    if (number == ALL_SOUND_OFF || number >= ALL_NOTES_OFF) {
        allNotesOff(out);
        return true;
    }
    if (number == RESET_CONTROLLERS) {
        pedalUp(out);
        if (!gm) return true;
        if (modWheel != 0) stream(out, GM_MOD_WHEEL_STREAM, 0);
        if (expression != 127) stream(out, GM_EXPRESSION_STREAM, 0);
        modWheel = 0;
        expression = 127;
        return true;
    }
    if (!gm) return false;
    switch (number) {
        case MOD_WHEEL:
            modWheel = value;
            stream(out, GM_MOD_WHEEL_STREAM, value);
            return true;
        case VOLUME:
            stream(out, GM_VOLUME_STREAM, value);
            return true;
        case PAN:
            pan = value;
            setPan(out, value);
            return true;
        case EXPRESSION:
            expression = value;
            stream(out, GM_EXPRESSION_STREAM, 127 - value);
            return true;
        default:
            return false;
    }
}

}  // namespace kestrune
