// The MLT module: one audio filter per operator that runs on the plug-in
// loop. A filter takes each frame's audio as 16-bit stereo at the rate MLT
// hands it, and runs the operator on it one video frame at a time at the
// profile's frame rate (a fractional rate at the nearest whole one: 29.97
// runs as 30, as `fxhost --fps 30` does). The effect is set up from the
// filter's properties at the first frame, again when a property, the rate
// or the frame rate changes, and when the frames stop following each other
// (a seek): it then starts as on a clip that begins at that frame. Played
// in order, a clip gives fxhost's bytes for the same samples.
#include <framework/mlt.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filters.h"

namespace {

struct State {
    const fxmlt::Filter* filter = nullptr;
    std::vector<fxmlt::Parameter> parameters;
    void* loop = nullptr;
    uint32_t sampleRate = 0, framesPerSecond = 0;
    std::vector<std::string> texts;  // the properties the effect was set up with
    bool configured = false;         // the texts were read
    bool running = false;            // false: the values are wrong, the audio passes unchanged
    mlt_position next = -1;          // the frame that continues the run
    std::vector<StereoFrame> stereo; // a frame's audio of other than two channels
};

void destroyState(void* data) {
    auto* state = static_cast<State*>(data);
    if (state->loop != nullptr) state->filter->entry->plugin.destroy(state->loop);
    delete state;
}

std::vector<std::string> propertyTexts(mlt_properties properties, const State& state) {
    std::vector<std::string> texts;
    for (const fxmlt::Parameter& p : state.parameters) {
        const char* text = mlt_properties_get(properties, p.key.c_str());
        texts.emplace_back(text != nullptr ? text : std::to_string(p.control.defaultValue));
    }
    return texts;
}

// Sets the effect up for what this frame needs; false leaves the audio as it is.
bool prepare(mlt_filter filter, State& state, uint32_t sampleRate, uint32_t framesPerSecond, mlt_position position) {
    const PluginFunctions& plugin = state.filter->entry->plugin;
    std::vector<std::string> texts = propertyTexts(MLT_FILTER_PROPERTIES(filter), state);
    const bool sameRun = state.configured && texts == state.texts && sampleRate == state.sampleRate &&
                         framesPerSecond == state.framesPerSecond;
    if (sameRun && (!state.running || position == state.next)) return state.running;
    if (state.loop == nullptr || sampleRate != state.sampleRate || framesPerSecond != state.framesPerSecond) {
        if (state.loop != nullptr) plugin.destroy(state.loop);
        state.loop = plugin.create(sampleRate, framesPerSecond);
    }
    state.sampleRate = sampleRate;
    state.framesPerSecond = framesPerSecond;
    state.texts = std::move(texts);
    state.configured = true;
    state.running = false;
    if (state.loop == nullptr) {
        mlt_log_error(MLT_FILTER_SERVICE(filter), "%s cannot run at %u Hz, %u frames a second\n",
                      state.filter->service.c_str(), sampleRate, framesPerSecond);
        return false;
    }
    ControlValues values{};
    for (size_t i = 0; i < state.parameters.size(); ++i) {
        const fxmlt::Parameter& p = state.parameters[i];
        const fxtools::ControlValue value = fxmlt::readValue(*state.filter->entry->declaration, p, state.texts[i]);
        if (!value.step) {
            mlt_log_error(MLT_FILTER_SERVICE(filter), "%s: %s\n", state.filter->service.c_str(), value.error.c_str());
            return false;
        }
        values[static_cast<size_t>(p.control.slot - 1)] = *value.step;
    }
    state.running = plugin.start(state.loop, values);
    if (!state.running)
        mlt_log_error(MLT_FILTER_SERVICE(filter), "%s cannot run with these values\n", state.filter->service.c_str());
    return state.running;
}

int getAudio(mlt_frame frame, void** buffer, mlt_audio_format* format, int* frequency, int* channels, int* samples) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_audio(frame));
    *format = mlt_audio_s16;
    const int error = mlt_frame_get_audio(frame, buffer, format, frequency, channels, samples);
    if (error != 0 || *format != mlt_audio_s16 || *samples <= 0 || *channels <= 0 || *frequency <= 0) return error;

    auto* state = static_cast<State*>(mlt_properties_get_data(MLT_FILTER_PROPERTIES(filter), "_state", nullptr));
    const double fps = mlt_profile_fps(mlt_service_profile(MLT_FILTER_SERVICE(filter)));
    const auto framesPerSecond = static_cast<uint32_t>(std::lround(std::max(1.0, std::min(fps, 1000.0))));
    const mlt_position position = mlt_filter_get_position(filter, frame);
    const auto count = static_cast<uint32_t>(*samples);

    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    if (prepare(filter, *state, static_cast<uint32_t>(*frequency), framesPerSecond, position)) {
        const PluginFunctions& plugin = state->filter->entry->plugin;
        auto* data = static_cast<int16_t*>(*buffer);
        if (*channels == 2) {
            auto* frames = reinterpret_cast<StereoFrame*>(data);
            plugin.runStereo(state->loop, frames, frames, count);
        } else {
            // Mono feeds both channels and gives stereo, as in fxhost; more
            // than two channels: the first two are the operator's.
            const int n = *channels;
            state->stereo.resize(count);
            for (uint32_t i = 0; i < count; ++i) state->stereo[i] = {data[i * n], data[i * n + (n > 1 ? 1 : 0)]};
            plugin.runStereo(state->loop, state->stereo.data(), state->stereo.data(), count);
            if (n > 1) {
                for (uint32_t i = 0; i < count; ++i) {
                    data[i * n] = state->stereo[i].left;
                    data[i * n + 1] = state->stereo[i].right;
                }
            } else {
                const int size = static_cast<int>(count * sizeof(StereoFrame));
                void* out = mlt_pool_alloc(size);
                std::memcpy(out, state->stereo.data(), static_cast<size_t>(size));
                mlt_frame_set_audio(frame, out, mlt_audio_s16, size, mlt_pool_release);
                *buffer = out;
                *channels = 2;
            }
        }
        state->next = position + 1;
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return 0;
}

mlt_frame process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_audio(frame, filter);
    mlt_frame_push_audio(frame, reinterpret_cast<void*>(getAudio));
    return frame;
}

mlt_filter createFilter(mlt_profile, mlt_service_type, const char* id, char*) {
    const fxmlt::Filter* known = fxmlt::findFilter(id);
    if (known == nullptr) return nullptr;
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) return nullptr;
    auto* state = new State();
    state->filter = known;
    state->parameters = fxmlt::parameters(*known->entry->declaration);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_data(properties, "_state", state, 0, destroyState, nullptr);
    for (const fxmlt::Parameter& p : state->parameters)
        mlt_properties_set_int(properties, p.key.c_str(), p.control.defaultValue);
    filter->process = process;
    return filter;
}

// The filter's .yml in MLT_DATA/audio-operators.
mlt_properties metadata(mlt_service_type, const char* id, void*) {
    const char* data = mlt_environment("MLT_DATA");
    if (data == nullptr) return nullptr;
    char file[PATH_MAX];
    std::snprintf(file, sizeof file, "%s/%s/%s.yml", data, fxmlt::kModuleName, id);
    return mlt_properties_parse_yaml(file);
}

} // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
    for (const fxmlt::Filter& filter : fxmlt::filters()) {
        MLT_REGISTER(mlt_service_filter_type, filter.service.c_str(), createFilter);
        MLT_REGISTER_METADATA(mlt_service_filter_type, filter.service.c_str(), metadata, nullptr);
    }
}
