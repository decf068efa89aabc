// One MIDI channel's controls as a song hears them: the pedal and the General MIDI controllers.
#include "songsrc/gm_controls.h"

#include <algorithm>

#include "songsrc/gm_curves.h"

namespace kestrune {

namespace {

// MIDI controller numbers; 123 and every number above it end all notes in controller().
constexpr int MOD_WHEEL = 1;
constexpr int VOLUME = 7;
constexpr int PAN = 10;
constexpr int EXPRESSION = 11;
constexpr int SUSTAIN_PEDAL = 64;
constexpr int ALL_SOUND_OFF = 120;
constexpr int RESET_CONTROLLERS = 121;
constexpr int ALL_NOTES_OFF = 123;
constexpr int REVERB_SEND = 91;
constexpr int CHORUS_SEND = 93;

// Clamps before narrowing, so a computed 200 is sent as 127 and a negative value as 0.
void stream(GmSink& out, int number, int value) {
    out.stream(number, static_cast<uint8_t>(std::clamp(value, 0, 127)));
}

void setPan(GmSink& out, uint8_t pan) {
    // Centre 64 goes out as 63 and hard left 0 as 127.
    stream(out, GM_PAN_STREAM, 127 - pan);
}

void sendModulation(GmSink& out, const GmChannel& s) {
    // The higher of the two wins: wheel 20 with pressure 90 sends 90.
    stream(out, GM_MOD_WHEEL_STREAM, std::max(s.modWheel, s.pressure));
}

void sendGain(GmSink& out, const GmChannel& s) {
    // With the General MIDI start values, volume 100 and expression 127, the stream gets 100 * 100
    // / 127 = 78.7, rounded to 79.
    stream(out, GM_VOLUME_STREAM, gmGainStream(s.volume, s.expression));
}

void release(GmChannel& s, uint8_t key, GmSink& out) {
    out.note(key, 0);
    // The count never goes below zero, even for a release of a key that is not sounding.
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
    // Saturates at 255 rather than wrapping to 0.
    if (sounding[key] < 255) ++sounding[key];
}

void GmChannel::noteOff(uint8_t key, GmSink& out) {
    // Holds a release only while some sounding instance is not yet held: a key struck twice under
    // the pedal is held twice, and a third note-off releases at once.
    if (pedal && sounding[key] > held[key]) {
        ++held[key];
    } else {
        release(*this, key, out);
    }
}

void GmChannel::pedalUp(GmSink& out) {
    pedal = false;
    for (int k = 0; k < 128; ++k) {
        // One note-off per held instance, so the engine sees as many releases as it had note-ons
        // waiting.
        for (; held[k] > 0; --held[k]) release(*this, static_cast<uint8_t>(k), out);
    }
}

void GmChannel::allNotesOff(GmSink& out) {
    // Held counts are cleared first, since every sounding instance is released below; the pedal
    // itself stays down.
    held.fill(0);
    for (int k = 0; k < 128; ++k) {
        while (sounding[k] > 0) release(*this, static_cast<uint8_t>(k), out);
    }
}

void GmChannel::sendBend(GmSink& out) {
    const BendStreams b = bend.streams(bendStep);
    // Counted on every send while the bend is clipped, not once per bend.
    if (b.clipped) ++clippedBends;
    // Only the streams that changed are sent, compared with what was sent last.
    if (b.up != bendSent.up) stream(out, GM_BEND_UP_STREAM, b.up);
    if (b.down != bendSent.down) stream(out, GM_BEND_DOWN_STREAM, b.down);
    bendSent = b;
}

void GmChannel::setBendStep(int step, GmSink& out) {
    bendStep = step;
    sendBend(out);
}

void GmChannel::pitchBend(uint8_t lsb, uint8_t msb, GmSink& out) {
    bend.bend(lsb, msb);
    sendBend(out);
}

void GmChannel::channelPressure(uint8_t value, GmSink& out) {
    pressure = value;
    sendModulation(out, *this);
}

void GmChannel::programChanged(GmSink& out) const {
    // Only values the engine's zeroing would change are sent; the volume stream is left alone.
    if (modWheel != 0 || pressure != 0) sendModulation(out, *this);
    if (reverb != 0) stream(out, GM_REVERB_STREAM, reverb);
    setPan(out, pan);  // always: the 0 the engine leaves is hard right
    if (chorus != 0) stream(out, GM_CHORUS_STREAM, chorus);
    if (bendSent.up != 0) stream(out, GM_BEND_UP_STREAM, bendSent.up);
    if (bendSent.down != 0) stream(out, GM_BEND_DOWN_STREAM, bendSent.down);
}

void GmChannel::start(GmSink& out) const {
    // Gain comes first; programChanged then covers streams 1 to 6.
    sendGain(out, *this);
    programChanged(out);
}

bool GmChannel::controller(uint8_t number, uint8_t value, bool gm, GmSink& out) {
    // Pedal, sound-off and reset-controllers are handled even without gm.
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
        // Volume, pan and the effect sends stay, as General MIDI asks.
        if (modWheel != 0 || pressure != 0) stream(out, GM_MOD_WHEEL_STREAM, 0);
        if (expression != 127) {
            expression = 127;
            sendGain(out, *this);
        }
        modWheel = 0;
        pressure = 0;
        bend.reset();
        sendBend(out);
        return true;
    }
    if (!gm) return false;
    // Range selection and data entry are taken by the bend; the streams are resent, since a new
    // range changes a held bend's reach.
    if (bend.controller(number, value)) {
        sendBend(out);
        return true;
    }
    switch (number) {
        case MOD_WHEEL:
            modWheel = value;
            sendModulation(out, *this);
            return true;
        case VOLUME:
            volume = value;
            sendGain(out, *this);
            return true;
        case REVERB_SEND:
            reverb = value;
            stream(out, GM_REVERB_STREAM, value);
            return true;
        case CHORUS_SEND:
            chorus = value;
            stream(out, GM_CHORUS_STREAM, value);
            return true;
        case PAN:
            pan = value;
            setPan(out, value);
            return true;
        case EXPRESSION:
            expression = value;
            sendGain(out, *this);
            return true;
        default:
            return false;
    }
}

}  // namespace kestrune
