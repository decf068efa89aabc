// The presets shipped in the bundle, written from the built-in bank.
#include "plugin/preset_ttl.h"

#include <cstdio>
#include <memory>

#include "plugin/bank.h"
#include "plugin/bank_source.h"
#include "plugin/port_layout.h"

namespace kestrune::plugin {

namespace {

// A Turtle string literal.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

std::string portValue(const std::string& symbol, float value) {
    char number[32];
    // Written as decimals, which hosts read as the float a control port holds.
    std::snprintf(number, sizeof number, "%.1f", static_cast<double>(value));
    return "[ lv2:symbol \"" + symbol + "\" ; pset:value " + number + " ]";
}

}  // namespace

std::string presetsTtl(const std::string& prefixes) {
    const std::unique_ptr<Bank> bank = defaultBank();
    // The parameters come with the state: restoring a bank reports their values to the host.
    std::string t = prefixes + "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n\n";
    t += std::string("<") + GM_PRESET_URI + ">\n    a pset:Preset ;\n    lv2:appliesTo <" +
         PLUGIN_URI + "> ;\n    rdfs:label \"" + GM_PRESET_LABEL + "\" ;\n    lv2:port " +
         portValue("program", 0.0f) + ", " + portValue("playerRate", 1.0f);
    t += " ;\n    state:state [\n        <" + std::string(BANK_SOURCE_URI) + "> " +
         literal(bankToSource(*bank)) + "\n    ] .\n";
    return t;
}

}  // namespace kestrune::plugin
