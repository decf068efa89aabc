// kestrune-lv2-describe: writes the instrument's bundle description (manifest.ttl and
// kestrune.ttl) from the parameter table and the built-in bank, so port names, ranges, defaults and
// program names never drift from them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "plugin/bank.h"
#include "plugin/midi_names.h"
#include "plugin/port_layout.h"
#include "plugin/preset_ttl.h"
#include "songsrc/param_table.h"

namespace {

using namespace kestrune;
using namespace kestrune::plugin;

const char* const PREFIXES =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

std::string uri(const char* u) {
    return std::string("<") + u + ">";
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// "12 marimba" for each program the built-in bank names, "12" for the others.
std::vector<std::string> programLabels() {
    const std::unique_ptr<Bank> bank = defaultBank();
    std::vector<std::string> labels;
    for (int p = 0; p < PROGRAM_COUNT; ++p) {
        labels.push_back(std::to_string(p));
        if (bank->names[p][0] != '\0') labels.back() += std::string(" ") + bank->names[p];
    }
    return labels;
}

// The parameters whose value is a unit a host can show as it stands. The rest are bytes on their
// own scales (levels over 0..128, exponential curves, offsets from 64), which no unit describes.
struct ParamUnit {
    const char* param;
    const char* unit;
};
// The lookahead is in milliseconds at every rate (up to the 5699 samples its ring holds).
constexpr ParamUnit PARAM_UNITS[] = {{"compressor.lookahead", "units:ms"}};

const char* unitOf(const ParamInfo& p) {
    for (const ParamUnit& u : PARAM_UNITS) {
        if (std::string_view(p.name) == u.param) return u.unit;
    }
    return nullptr;
}

template <typename Label>
std::string controlPort(uint32_t index, const std::string& symbol, const std::string& name, int low,
                        int high, int value, const char* group, std::span<const Label> choices,
                        const char* unit = nullptr) {
    std::string t = "[\n        a lv2:InputPort, lv2:ControlPort ;\n";
    t += "        lv2:index " + std::to_string(index) + " ;\n";
    t += "        lv2:symbol \"" + symbol + "\" ;\n";
    t += "        lv2:name \"" + name + "\" ;\n";
    t += "        lv2:default " + std::to_string(value) + " ;\n";
    t += "        lv2:minimum " + std::to_string(low) + " ;\n";
    t += "        lv2:maximum " + std::to_string(high) + " ;\n";
    t += "        pg:group " + uri(group) + " ;\n";
    if (unit != nullptr) t += std::string("        units:unit ") + unit + " ;\n";
    if (!choices.empty()) {
        t += "        lv2:portProperty lv2:integer, lv2:enumeration ;\n";
        for (size_t c = 0; c < choices.size(); ++c) {
            t += "        lv2:scalePoint [ rdfs:label \"" + escaped(choices[c]) +
                 "\" ; rdf:value " + std::to_string(c) + " ] ;\n";
        }
    } else if (low == 0 && high == 1) {
        t += "        lv2:portProperty lv2:integer, lv2:toggled ;\n";
    } else {
        t += "        lv2:portProperty lv2:integer ;\n";
    }
    t.resize(t.size() - 2);  // the last " ;" ends the description
    return t + "\n    ]";
}

std::string pluginTtl() {
    std::string t = PREFIXES;
    t += uri(BANK_FILE_URI) +
         "\n    a lv2:Parameter ;\n    rdfs:label \"bank file\" ;\n"
         "    rdfs:comment \"A song source (.toml) or song image whose patches, song-wide "
         "settings and speech texts replace the bank.\" ;\n    rdfs:range atom:Path .\n\n";
    t +=
        uri(EXPORT_FILE_URI) +
        "\n    a lv2:Parameter ;\n    rdfs:label \"save bank as\" ;\n"
        "    rdfs:comment \"Writes the edited bank as a song source (.toml); add a MIDI file to it "
        "to build a song.\" ;\n    rdfs:range atom:Path .\n\n";
    // MIDI name data, which some hosts read for program names.
    t += uri(MIDNAM_INTERFACE_URI) + "\n    a lv2:ExtensionData .\n\n" + uri(MIDNAM_UPDATE_URI) +
         "\n    a lv2:Feature .\n\n";
    t += uri(BANK_SOURCE_URI) +
         "\n    a rdf:Property ;\n    rdfs:label \"bank source\" ;\n"
         "    rdfs:comment \"The edited bank as song source text, as saved with a project.\" ;\n"
         "    rdfs:range atom:String .\n\n";
    t +=
        uri(EDITED_GROUP_URI) +
        "\n    a pg:Group ;\n    lv2:symbol \"program\" ;\n    rdfs:label \"Edited program\" .\n\n";
    t += uri(SONG_GROUP_URI) +
         "\n    a pg:Group ;\n    lv2:symbol \"song\" ;\n    rdfs:label \"Song-wide\" .\n\n";
    t += "<urn:kestrune:lv2:output>\n    a pg:StereoGroup, pg:OutputGroup ;\n"
         "    lv2:symbol \"output\" ;\n    rdfs:label \"Output\" .\n\n";
    t += uri(PLUGIN_URI) +
         "\n    a lv2:Plugin, lv2:InstrumentPlugin, doap:Project ;\n"
         "    doap:name \"Kestrune\" ;\n"
         "    doap:maintainer [ foaf:name \"Kestrune\" ] ;\n"
         "    rdfs:comment \"A 64-voice synthesizer over 16 MIDI channels, with per-channel effect "
         "strips, song-wide reverb, delay and compressor, and a speaking sixteenth channel.\" ;\n"
         "    lv2:minorVersion 1 ;\n    lv2:microVersion 0 ;\n"
         "    lv2:requiredFeature urid:map ;\n"
         "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, log:log, state:mapPath, "
         "state:freePath, <" +
         std::string(MIDNAM_UPDATE_URI) +
         "> ;\n"
         "    lv2:extensionData state:interface, work:interface, <" +
         MIDNAM_INTERFACE_URI +
         "> ;\n"
         "    patch:writable " +
         uri(BANK_FILE_URI) + ", " + uri(EXPORT_FILE_URI) +
         " ;\n"
         "    pg:mainOutput <urn:kestrune:lv2:output> ;\n";
    t += "    lv2:port [\n"
         "        a lv2:InputPort, atom:AtomPort ;\n"
         "        atom:bufferType atom:Sequence ;\n"
         "        atom:supports midi:MidiEvent, patch:Message, time:Position ;\n"
         "        lv2:designation lv2:control ;\n"
         "        lv2:index " +
         std::to_string(CONTROL_IN) +
         " ;\n        lv2:symbol \"control\" ;\n        lv2:name \"MIDI in\"\n    ], [\n"
         "        a lv2:OutputPort, atom:AtomPort ;\n"
         "        atom:bufferType atom:Sequence ;\n"
         "        atom:supports patch:Message ;\n"
         "        lv2:designation lv2:control ;\n"
         "        lv2:index " +
         std::to_string(NOTIFY_OUT) +
         " ;\n        lv2:symbol \"notify\" ;\n        lv2:name \"Notify\"\n    ]";
    const char* sides[2][3] = {{"left", "Left", "pg:left"}, {"right", "Right", "pg:right"}};
    for (uint32_t s = 0; s < 2; ++s) {
        t += ", [\n        a lv2:OutputPort, lv2:AudioPort ;\n        lv2:index " +
             std::to_string(AUDIO_LEFT + s) + " ;\n        lv2:symbol \"" + sides[s][0] +
             "\" ;\n        lv2:name \"" + sides[s][1] +
             "\" ;\n        pg:group <urn:kestrune:lv2:output> ;\n        lv2:designation " +
             sides[s][2] + "\n    ]";
    }
    // The defaults are what a new instance plays: the built-in bank's program 0.
    float defaults[PORT_COUNT];
    publishedDefaults(defaults);
    auto value = [&](uint32_t port) { return static_cast<int>(defaults[port]); };
    const std::vector<std::string> programs = programLabels();
    t += ", " + controlPort(EDIT_PROGRAM, "program", "edited program", 0, PROGRAM_COUNT - 1, 0,
                            EDITED_GROUP_URI, std::span<const std::string>(programs));
    t += ", " + controlPort(POLYPHONY, "polyphony", "polyphony", 1, MAX_POLYPHONY, value(POLYPHONY),
                            EDITED_GROUP_URI, std::span<const char* const>());
    for (size_t i = 0; i < patchParams().size(); ++i) {
        const ParamInfo& p = patchParams()[i];
        const uint32_t port = FIRST_PATCH_PARAM + static_cast<uint32_t>(i);
        t += ", " + controlPort(port, portSymbol(p.name, false), p.name, 0, p.maxValue, value(port),
                                EDITED_GROUP_URI, p.choices, unitOf(p));
    }
    for (size_t i = 0; i < globalParams().size(); ++i) {
        const ParamInfo& p = globalParams()[i];
        const uint32_t port = FIRST_GLOBAL_PARAM + static_cast<uint32_t>(i);
        t += ", " + controlPort(port, portSymbol(p.name, true), songWideName(p.name), 0, p.maxValue,
                                value(port), SONG_GROUP_URI, p.choices, unitOf(p));
    }
    t += ", [\n        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index " +
         std::to_string(PLAYER_RATE_PORT) +
         " ;\n        lv2:symbol \"playerRate\" ;\n"
         "        lv2:name \"render at the player's rate\" ;\n"
         "        rdfs:comment \"Renders at 44.1 kHz, as the player does, and resamples to the "
         "host's rate: the samples before resampling are the player's. Always on above 96 "
         "kHz.\" ;\n"
         "        lv2:default 1 ;\n        lv2:minimum 0 ;\n        lv2:maximum 1 ;\n"
         "        lv2:portProperty lv2:integer, lv2:toggled\n    ], [\n"
         "        a lv2:OutputPort, lv2:ControlPort ;\n        lv2:index " +
         std::to_string(LATENCY_PORT) +
         " ;\n        lv2:symbol \"latency\" ;\n        lv2:name \"latency\" ;\n"
         "        lv2:designation lv2:latency ;\n        units:unit units:frame ;\n"
         "        lv2:minimum 0 ;\n        lv2:maximum 4096 ;\n"
         "        lv2:portProperty lv2:reportsLatency, lv2:integer\n    ]";
    return t + " .\n";
}

std::string manifestTtl(const std::string& binary) {
    return std::string(PREFIXES) + "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n\n" +
           uri(PLUGIN_URI) + "\n    a lv2:Plugin ;\n    lv2:binary <" + binary +
           "> ;\n    rdfs:seeAlso <kestrune.ttl> .\n\n" + uri(GM_PRESET_URI) +
           "\n    a pset:Preset ;\n    lv2:appliesTo " + uri(PLUGIN_URI) +
           " ;\n    rdfs:seeAlso <presets.ttl> .\n";
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "kestrune-lv2-describe: cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kestrune-lv2-describe BUNDLE_DIR BINARY_NAME\n";
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = writeText(dir + "/manifest.ttl", manifestTtl(argv[2])) &&
                    writeText(dir + "/kestrune.ttl", pluginTtl()) &&
                    writeText(dir + "/presets.ttl", presetsTtl(PREFIXES));
    return ok ? 0 : 1;
}
