// The bank's program names as a MIDINameDocument.
#include "plugin/midi_names.h"

namespace kestrune::plugin {

namespace {

std::string xmlText(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += *c;
        }
    }
    return out;
}

}  // namespace

std::string midiNameDocument(const Bank& bank, const std::string& model) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE MIDINameDocument PUBLIC \"-//MIDI Manufacturers Association//DTD "
        "MIDINameDocument 1.0//EN\" \"http://www.midi.org/dtds/MIDINameDocument10.dtd\">\n"
        "<MIDINameDocument>\n  <Author>Kestrune</Author>\n"
        "  <MasterDeviceNames>\n    <Manufacturer>Kestrune</Manufacturer>\n    <Model>" +
        xmlText(model.c_str()) +
        "</Model>\n    <CustomDeviceMode Name=\"Default\">\n"
        "      <ChannelNameSetAssignments>\n";
    for (int c = 1; c <= 16; ++c) {
        x += "        <ChannelNameSetAssign Channel=\"" + std::to_string(c) +
             "\" NameSet=\"Programs\"/>\n";
    }
    x += "      </ChannelNameSetAssignments>\n    </CustomDeviceMode>\n"
         "    <ChannelNameSet Name=\"Programs\">\n      <AvailableForChannels>\n";
    for (int c = 1; c <= 16; ++c) {
        x += "        <AvailableChannel Channel=\"" + std::to_string(c) +
             "\" Available=\"true\"/>\n";
    }
    x +=
        "      </AvailableForChannels>\n      <PatchBank Name=\"Bank\">\n        <PatchNameList>\n";
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        const std::string name =
            bank.names[p][0] != '\0' ? xmlText(bank.names[p]) : "program " + std::to_string(p);
        x += "          <Patch Number=\"" + std::to_string(p) + "\" Name=\"" + name +
             "\" ProgramChange=\"" + std::to_string(p) + "\"/>\n";
    }
    x += "        </PatchNameList>\n      </PatchBank>\n    </ChannelNameSet>\n"
         "  </MasterDeviceNames>\n</MIDINameDocument>\n";
    return x;
}

}  // namespace kestrune::plugin
