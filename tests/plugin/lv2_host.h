// A small LV2 host on lilv for the instrument's tests: URID map, log, a worker run in place, atom
// input and output buffers, and the state interface driven directly.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::test {

// The lilv world with the bundle from the build tree loaded.
struct Lv2World {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    Lv2World();
    ~Lv2World();
    Lv2World(const Lv2World&) = delete;
    Lv2World& operator=(const Lv2World&) = delete;
    // Port index by symbol, or -1.
    int port(const char* symbol) const;
};

struct SavedValue {
    uint32_t type;
    std::vector<uint8_t> bytes;
};
using SavedState = std::map<std::string, SavedValue>;  // by key URI

class Lv2Host {
  public:
    Lv2Host(const Lv2World& world, double rate);
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    bool ok() const { return instance_ != nullptr; }
    void setControl(const char* symbol, float value);
    float control(const char* symbol) const;
    // A patch:Set of the parameter with a symbol, its value an atom of `type` holding `body`.
    void setParam(uint32_t offset, const std::string& symbol, const char* type, const void* body,
                  uint32_t size);
    void setParam(uint32_t offset, const std::string& symbol, int32_t value);
    void setParam(uint32_t offset, const std::string& symbol, float value);
    // A patch:Get, of one property (a parameter's symbol or a URI) or, when empty, of all.
    void getParams(uint32_t offset, const std::string& property = "");
    // The notify buffer offered to the plugin, in bytes (at most 64 KiB).
    void setNotifyBytes(uint32_t bytes);
    // Events for the next run, at frame offsets within that block, in order.
    void midi(uint32_t offset, const std::vector<uint8_t>& bytes);
    void loadBank(uint32_t offset, const std::string& path);
    // Asks the plugin to write its bank to path.
    void exportBank(uint32_t offset, const std::string& path);
    // The transport's position at an offset: its frame and speed (0 stopped, 1 rolling).
    void position(uint32_t offset, int64_t frame, float speed);
    // Runs one block and appends its interleaved output to `out`; then delivers worker replies.
    void run(uint32_t frames, std::vector<float>& out);

    SavedState save();
    // The bank's source text as the plugin saves it.
    std::string savedBank();
    bool restore(const SavedState& state);
    // The plugin's extension data for uri, or null.
    const void* extension(const char* uri) const;
    void* handle() const;
    // Applies a preset of the bundle through lilv: its port values and its state.
    bool applyPreset(const char* uri);

    // What the plugin logged, and the bank file paths it reported on its notify port.
    std::string log;
    std::vector<std::string> notifiedPaths;
    // The parameter values the plugin reported, by symbol: what a host shows. A report that is
    // not an Int is recorded as INT32_MIN.
    std::map<std::string, int32_t> shown;
    size_t lastReports = 0;   // parameter reports in the last block
    bool notifyValid = true;  // every block's notify output was a sequence within its buffer

    LV2_URID map(const char* uri);
    std::string unmap(LV2_URID urid) const;

  private:
    void beginEvents();
    void setPath(uint32_t offset, const char* property, const std::string& path);
    std::string propertyUri(const std::string& symbolOrUri) const;
    void readNotify();

    const Lv2World& world_;
    LilvInstance* instance_ = nullptr;
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Log_Log log_{};
    LV2_Worker_Schedule schedule_{};
    LV2_Feature mapFeature_{}, unmapFeature_{}, logFeature_{}, scheduleFeature_{};
    const LV2_Feature* features_[5] = {};
    const LV2_Worker_Interface* worker_ = nullptr;
    std::vector<std::vector<uint8_t>> replies_;
    std::vector<float> controls_;
    std::vector<uint64_t> input_, notify_;
    uint32_t notifyBytes_ = 0;
    std::vector<float> left_, right_;
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame sequence_{};
    bool eventsOpen_ = false;

    friend struct HostCallbacks;
};

// The first sample at which two renders differ in any bit (the shorter length if one is a prefix
// of the other, the length if none).
size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b);
float peak(const std::vector<float>& s);

}  // namespace kestrune::test
