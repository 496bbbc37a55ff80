/*
 * Adapts the registered operators' effect loops to plug-in hosts. plugins() lists each registry
 * entry once. controlPorts turns a declaration's slider and choice slots into ports. Each port
 * holds the raw step range the loop takes and, through showSteps and shownText, the range the
 * slider displays. An Instance goes through instantiate, connect, activate, run, deactivate and
 * cleanup. run turns port values into steps with stepOf, caching each reading, and restarts the
 * loop through start whenever the values differ from the last ones set. startBlock and
 * tellPosition, called around each LV2 block, keep the loop's timeline in line with the host's
 * transport by replaying silence after a jump.
 */
#include "plugins.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fxplugins {

const std::vector<Plugin>& plugins() {
    // Built once on the first call and never changed afterwards, so instances and descriptors can
    // keep pointers into it.
    static const std::vector<Plugin> all = [] {
        std::vector<Plugin> some;
        for (const RegistryEntry* entry : pluginEntries()) some.push_back({entry->declaration, entry->plugin});
        return some;
    }();
    return all;
}

namespace {

// The unit after a shown text's number: "Hz" of "2500 Hz".
std::string unitOf(const std::string& text) {
    // Skips the number. For "2500 Hz" the digits and the space are in the set, so i lands on 'H'
    // and "Hz" is returned. "-3.5 dB" gives "dB", and "12" gives "".
    size_t i = text.find_first_not_of(" +-0123456789.");
    if (i == std::string::npos) return "";
    i = text.find_first_not_of(' ', i);
    return i == std::string::npos ? "" : text.substr(i);
}

// A slider's LV2 port as its steps show: where a step shows another number
// than itself, the port takes the shown quantity.
void showSteps(ControlPort& port, const Slider& slider) {
    // Without a display, the shown values equal the raw steps.
    port.shownMinimum = port.minimum;
    port.shownMaximum = port.maximum;
    port.shownDefault = port.defaultValue;
    port.shownInteger = true;
    port.shownUnit = port.unit;
    if ((slider.flags & SLIDER_HAS_DISPLAY) == 0) return;
    const auto quantity = shownQuantity(shownText(slider, slider.minimum).c_str());
    // If the minimum's text names no known quantity, the port keeps its raw values.
    if (!quantity) return;
    std::vector<double> numbers, quantities;
    // Reads every step's text. numbers are what the slider displays; quantities are the same
    // values in the quantity's units, which stepOf searches.
    for (int32_t step = slider.minimum; step <= slider.maximum; ++step) {
        const std::string text = shownText(slider, step);
        numbers.push_back(readNumber(text.c_str()));
        quantities.push_back(notationValue(text.c_str(), *quantity));
    }
    port.quantity = *quantity;
    port.stepQuantities = quantities;
    port.shownUnit = unitOf(shownText(slider, slider.minimum));
    const auto [lowest, highest] = std::minmax_element(numbers.begin(), numbers.end());
    port.shownMinimum = static_cast<float>(*lowest);
    port.shownMaximum = static_cast<float>(*highest);
    // slider.value must lie in minimum..maximum for this index to fall inside numbers.
    port.shownDefault = static_cast<float>(numbers[static_cast<size_t>(slider.value - slider.minimum)]);
    port.shownInteger = std::all_of(numbers.begin(), numbers.end(), [](double n) { return n == std::floor(n); });
    // Only a frequency range spanning at least a factor of 100 is marked logarithmic: 20..2000 Hz
    // qualifies, 20..1000 Hz does not.
    port.logarithmic = *quantity == ValueNotation::frequency && *lowest > 0 && *highest >= 100 * *lowest;
}

} // namespace

std::string shownText(const Slider& slider, int32_t step) {
    // Without a display the text is the step and any unit, such as "5 ms", or just "5".
    if ((slider.flags & SLIDER_HAS_DISPLAY) == 0)
        return std::to_string(step) +
               (slider.unit != nullptr && *slider.unit != 0 ? std::string(" ") + slider.unit : "");
    char text[kNotationBuffer];
    if (slider.unit != nullptr) { // tenths, written through the catalogue's format ("%d.%d Hz")
        // Step 25 passes 2 and 5 to the format, as whole units and tenths.
        std::snprintf(text, sizeof text, slider.unit, static_cast<int>(step / 10),
                      static_cast<int>(std::abs(step % 10)));
    } else { // the fixed form: the step's square in hertz (a wrapping 32-bit product)
        const auto square = static_cast<int32_t>(static_cast<uint32_t>(step) * static_cast<uint32_t>(step));
        // Step 50 gives 2500, padded to " 2500 Hz" and then trimmed.
        std::snprintf(text, sizeof text, "%5ld Hz", static_cast<long>(square));
    }
    std::string shown = text;
    // Trims the padding at both ends; text made only of spaces becomes empty.
    const size_t first = shown.find_first_not_of(' '), last = shown.find_last_not_of(' ');
    return first == std::string::npos ? "" : shown.substr(first, last - first + 1);
}

std::vector<ControlPort> controlPorts(const OperatorDeclaration& declaration) {
    std::vector<ControlPort> ports;
    for (size_t i = 0; i < declaration.controls.size(); ++i) {
        const ControlSlot& slot = declaration.controls[i];
        ControlPort port{};
        // slot is the 1-based position in declaration.controls. Empty slots skipped below still
        // count, so a port keeps its slot's number.
        port.slot = static_cast<int>(i) + 1;
        if (const Slider* s = slot.slider) {
            port.name = s->name;
            // A unit is kept only for sliders without a display; displayed sliders take their unit
            // from the text in showSteps.
            port.unit = s->unit != nullptr && (s->flags & SLIDER_HAS_DISPLAY) == 0 ? s->unit : "";
            port.minimum = static_cast<float>(s->minimum);
            port.maximum = static_cast<float>(s->maximum);
            port.defaultValue = static_cast<float>(s->value);
            showSteps(port, *s);
        } else if (const Choice* c = slot.choice) {
            port.name = c->name;
            // The choice list ends at the first zero entry, with texts running parallel to it.
            for (size_t k = 0; c->choices[k] != 0; ++k) port.choices.emplace_back(c->texts[k]);
            port.minimum = port.shownMinimum = 0;
            port.maximum = port.shownMaximum = static_cast<float>(port.choices.size() - 1);
            port.defaultValue = port.shownDefault = static_cast<float>(c->value);
            port.shownInteger = true;
        } else {
            continue;
        }
        // The symbol lowercases letters and digits and turns everything else into '_': "Room size"
        // gives "room_size".
        for (unsigned char ch : port.name)
            port.symbol.push_back(std::isalnum(ch) ? static_cast<char>(std::tolower(ch)) : '_');
        ports.push_back(port);
    }
    return ports;
}

int32_t stepOf(const ControlPort& port, float value, bool shown) {
    if (!shown || port.stepQuantities.empty()) {
        // Raw mode clamps into minimum..maximum and rounds, so 3.6 gives step 4.
        if (!(value >= port.minimum)) value = port.minimum; // NaN too
        if (value > port.maximum) value = port.maximum;
        return static_cast<int32_t>(std::lround(value));
    }
    if (!(value >= port.shownMinimum)) value = port.shownMinimum;
    if (value > port.shownMaximum) value = port.shownMaximum;
    // Written with its unit and read as fxhost reads "--set speed=2.5Hz".
    char text[kNotationBuffer];
    // The 16 characters held back leave room for the space, up to 14 unit characters and the
    // terminator.
    formatFixed(text, sizeof text - 16, value, 0, 6, false, false);
    std::strncat(text, " ", 2);
    std::strncat(text, port.shownUnit.c_str(), 14);
    // The step is the index of the nearest step quantity, offset by the minimum. For steps
    // -10..10, a nearest index of 12 gives step 2.
    const double wanted = notationValue(text, port.quantity);
    return static_cast<int32_t>(port.minimum) +
           static_cast<int32_t>(
               nearestValue(port.stepQuantities.data(), port.stepQuantities.size(), wanted, port.quantity));
}

std::string pluginTitle(const OperatorDeclaration& declaration) {
    std::string summary = declaration.summary;
    // Colons become commas: name "echo" with summary "Delay: long" gives "echo - Delay, long".
    for (char& c : summary)
        if (c == ':') c = ',';
    return std::string(declaration.name) + " - " + summary;
}

std::string pluginUri(const OperatorDeclaration& declaration) {
    return std::string("urn:audio-operators:") + declaration.name;
}

Instance* instantiate(const Plugin& plugin, double sampleRate, bool shownValues) {
    // The rate must be a whole number from 1 to 65535; any other value, NaN included, fails.
    if (!(sampleRate >= 1 && sampleRate <= 65535) || sampleRate != std::floor(sampleRate)) return nullptr;
    void* loop = plugin.functions.create(static_cast<uint32_t>(sampleRate), kFramesPerSecond);
    if (loop == nullptr) return nullptr;
    auto* instance = new Instance{};
    instance->plugin = &plugin;
    instance->loop = loop;
    instance->ports = controlPorts(*plugin.declaration);
    instance->controls.assign(instance->ports.size(), nullptr);
    // Readings start invalid, so the first read of each connected port converts it.
    instance->readings.assign(instance->ports.size(), Instance::Reading{});
    instance->shownValues = shownValues;
    // silence feeds both inputs during a catch-up; scratch holds the left and right outputs, which
    // are thrown away.
    instance->silence.assign(kCatchUpBlock, 0.0f);
    instance->scratch.assign(2 * kCatchUpBlock, 0.0f);
    instance->sampleRate = static_cast<uint32_t>(sampleRate);
    return instance;
}

void connect(Instance& instance, unsigned port, void* data) {
    // Port numbers past the last control are ignored; the LV2 atom port is taken before this call.
    if (port < 2)
        instance.audioIn[port] = static_cast<const float*>(data);
    else if (port < kAudioPorts)
        instance.audioOut[port - 2] = static_cast<float*>(data);
    else if (port - kAudioPorts < instance.controls.size())
        instance.controls[port - kAudioPorts] = static_cast<const float*>(data);
}

namespace {

// The values the control ports hold now, by slot (a port not connected
// holds its default).
ControlValues portValues(Instance& instance) {
    ControlValues values{};
    for (size_t i = 0; i < instance.ports.size(); ++i) {
        const ControlPort& port = instance.ports[i];
        // Values are indexed by slot, so slots without a port stay zero.
        int32_t& value = values[static_cast<size_t>(port.slot - 1)];
        if (instance.controls[i] == nullptr) {
            value = static_cast<int32_t>(port.defaultValue);
            continue;
        }
        const float read = *instance.controls[i];
        Instance::Reading& last = instance.readings[i];
        // Bit patterns are compared because in shown mode the conversion formats text and searches
        // every step. It therefore runs only when the host changes a value. A NaN also equals
        // itself by bits, so it is not converted again every block.
        if (!last.valid || std::bit_cast<uint32_t>(read) != last.bits)
            last = {std::bit_cast<uint32_t>(read), stepOf(port, read, instance.shownValues), true};
        value = last.step;
    }
    return values;
}

// The instance's own values set the effect up, handed to the loop.
void setUp(Instance& instance, const ControlValues& values) {
    // The values are recorded so that run can tell when the ports change.
    instance.values = values;
    instance.plugin->functions.start(instance.loop, values);
}

bool connected(const Instance& instance) {
    return instance.audioIn[0] != nullptr && instance.audioIn[1] != nullptr && instance.audioOut[0] != nullptr &&
           instance.audioOut[1] != nullptr;
}

} // namespace

void activate(Instance& instance) {
    instance.active = true;
    instance.timelineFrame = 0;
    // -1 means no rolling block-start frame has been seen, so the first report cannot be taken as
    // standing.
    instance.lastBlockFrame = instance.blockFrame = -1;
    setUp(instance, portValues(instance));
}

void run(Instance& instance, uint32_t offset, uint32_t frames) {
    // With any audio buffer missing, nothing is written and the timeline does not advance.
    if (!connected(instance)) return;
    if (instance.active) {
        const ControlValues values = portValues(instance);
        // start runs only when a value changed, so steady controls never restart the effect.
        if (values != instance.values) setUp(instance, values);
    }
    instance.plugin->functions.run(instance.loop, instance.audioIn[0] + offset, instance.audioIn[1] + offset,
                                   instance.audioOut[0] + offset, instance.audioOut[1] + offset, frames);
    // timelineFrame counts the frames processed since activation or the last jump; tellPosition
    // compares the host's frame with it.
    instance.timelineFrame += frames;
}

void startBlock(Instance& instance) {
    // The previous block's start frame is kept for the standing test; the new one stays -1 until a
    // position arrives at frame 0.
    instance.lastBlockFrame = instance.blockFrame;
    instance.blockFrame = -1;
}

void tellPosition(Instance& instance, int64_t frame, double speed, bool atBlockStart) {
    const bool rolling = std::fabs(speed) > 0;
    // Standing means the host reports, at block start, the same frame as at the previous block's
    // start while claiming to roll, so the transport has not moved.
    const bool standing = atBlockStart && frame == instance.lastBlockFrame;
    instance.blockFrame = atBlockStart && rolling && frame >= 0 ? frame : -1;
    // Contiguous playback, where the host's frame equals timelineFrame, needs no catch-up.
    if (!instance.active || !rolling || frame < 0 || frame == instance.timelineFrame || standing) return;
    setUp(instance, instance.values);
    // The restarted loop is advanced on silence for at most 60 seconds. At 48000 Hz, a jump to
    // frame 10,000,000 replays 2,880,000 frames in kCatchUpBlock pieces, while a jump to 1000
    // replays 1000.
    const int64_t catchUp = std::min<int64_t>(frame, int64_t{60} * instance.sampleRate);
    float* left = instance.scratch.data();
    float* right = left + kCatchUpBlock;
    for (int64_t done = 0; done < catchUp;) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(kCatchUpBlock, catchUp - done));
        instance.plugin->functions.run(instance.loop, instance.silence.data(), instance.silence.data(), left, right, n);
        done += n;
    }
    instance.timelineFrame = frame;
}

void deactivate(Instance& instance) {
    // While inactive, run stops re-reading the controls and tellPosition ignores positions.
    instance.active = false;
    instance.plugin->functions.stop(instance.loop);
}

void cleanup(Instance* instance) {
    // A null instance from a failed instantiate is accepted and ignored.
    if (instance == nullptr) return;
    instance->plugin->functions.destroy(instance->loop);
    delete instance;
}

} // namespace fxplugins
