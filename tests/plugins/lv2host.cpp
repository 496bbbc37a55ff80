// A small LV2 host on lilv, for the tests: renders a 16-bit WAV through one
// plug-in and writes 16-bit samples converted exactly (sample ÷ 32768 in,
// × 32768 out), so its bytes can be compared with fxhost's.
//   lv2host URI IN.wav OUT.wav [--set SYMBOL=VALUE]... [--blocks N | --random-blocks SEED]
//           [--preroll FRAMES]
// --preroll runs that much silence first with the transport stopped, then
// rolls from the timeline's frame 0 with the clip, telling the position
// (time:Position) as Ardour does when it exports.
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/lv2_host.h"

namespace {

// Prints the message with the tool's prefix and returns 1, so main can return its result directly
// as the exit status.
int fail(const std::string& message) {
    std::fprintf(stderr, "lv2host: %s\n", message.c_str());
    return 1;
}

// A sequence holding one time:Position at frame 0 of the block, or none.
struct PositionPort {
    // Connected straight to every atom port, so it must stay put for all runs; the 8-byte
    // alignment matches the alignment LV2 atoms need.
    alignas(8) uint8_t buffer[512];
    LV2_Atom_Forge forge;
    // Each call resets the forge to the start of the buffer, so the sequence holds only this
    // block's event; without a position the plug-in sees an empty sequence.
    void write(bool withPosition, int64_t frame, float speed) {
        lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        if (withPosition) {
            lv2_atom_forge_frame_time(&forge, 0);
            fxtest::forgePosition(forge, frame, speed);
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return fail("usage: lv2host URI IN.wav OUT.wav [--set SYMBOL=VALUE]... [--blocks N | --random-blocks SEED]");
    const std::string uri = argv[1], in = argv[2], out = argv[3];
    std::map<std::string, float> settings;
    uint32_t fixedBlock = 4096, preroll = 0;
    bool randomBlocks = false;
    std::mt19937 random(1);
    // Options come in pairs; the loop reads one only while a value follows it.
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--set") {
            // Splits at the first '=', so "gain=0.5" sets settings["gain"] to 0.5.
            const auto equals = value.find('=');
            settings[value.substr(0, equals)] = std::stof(value.substr(equals + 1));
        } else if (option == "--blocks") {
            fixedBlock = static_cast<uint32_t>(std::stoul(value));
        } else if (option == "--preroll") {
            preroll = static_cast<uint32_t>(std::stoul(value));
        } else if (option == "--random-blocks") {
            randomBlocks = true;
            random.seed(static_cast<uint32_t>(std::stoul(value)));
        } else {
            return fail("unknown option " + option);
        }
    }

    SF_INFO info{};
    SNDFILE* source = sf_open(in.c_str(), SFM_READ, &info);
    if (source == nullptr || info.channels != 2) return fail("cannot read " + in + " as stereo");
    // Interleaved stereo: frame f has its left sample at 2f and its right at 2f+1.
    std::vector<short> samples(static_cast<size_t>(info.frames) * 2);
    sf_readf_short(source, samples.data(), info.frames);
    sf_close(source);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uriNode = lilv_new_uri(world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    if (plugin == nullptr) return fail("no plug-in " + uri);
    // The URID map is the only feature offered; the time:Position atoms forged below need the same
    // map.
    const LV2_Feature mapFeature{LV2_URID__map, &fxtest::uridMap};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, info.samplerate, features);
    if (instance == nullptr) return fail("cannot instantiate " + uri);

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> controls(ports, 0), defaults(ports, 0);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    std::vector<float> leftIn(4096), rightIn(4096), leftOut(4096), rightOut(4096);
    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    LilvNode* atomClass = lilv_new_uri(world, LILV_URI_ATOM_PORT);
    PositionPort position{};
    lv2_atom_forge_init(&position.forge, &fxtest::uridMap);
    position.write(false, 0, 0);
    std::vector<float*> audio;
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        if (lilv_port_is_a(plugin, port, audioClass)) {
            const bool input = lilv_port_is_a(plugin, port, inputClass);
            // Audio buffers go by the order the ports appear: for ports in L, in R, out L, out R
            // the counts are 0, 1, 2, 3, giving leftIn, rightIn, leftOut, rightOut.
            float* buffer = input ? (audio.size() == 0 ? leftIn.data() : rightIn.data())
                                  : (audio.size() == 2 ? leftOut.data() : rightOut.data());
            audio.push_back(buffer);
            lilv_instance_connect_port(instance, p, buffer);
        } else if (lilv_port_is_a(plugin, port, atomClass)) {
            // Every atom port shares the one position sequence.
            lilv_instance_connect_port(instance, p, position.buffer);
        } else {
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            // A --set value for the port's symbol wins; otherwise the plug-in's own default is
            // used.
            controls[p] = settings.count(symbol) ? settings[symbol] : defaults[p];
            lilv_instance_connect_port(instance, p, &controls[p]);
        }
    }
    lilv_instance_activate(instance);
    // Silence is run in chunks of at most 4096 frames; only the first chunk carries a position
    // (frame 0, speed 0), and later chunks get empty sequences.
    for (uint32_t done = 0; done < preroll;) { // the transport stopped at frame 0
        const uint32_t n = std::min<uint32_t>(4096, preroll - done);
        // The whole buffers are zeroed, so each chunk's input is silent whatever its length.
        std::fill(leftIn.begin(), leftIn.end(), 0.0f);
        std::fill(rightIn.begin(), rightIn.end(), 0.0f);
        position.write(done == 0, 0, 0);
        lilv_instance_run(instance, n);
        done += n;
    }

    std::vector<short> output(samples.size());
    for (sf_count_t done = 0; done < info.frames;) {
        // Random sizes fall in 1..4096, matching the buffer length; the next line trims the last
        // block to the frames left.
        uint32_t n = randomBlocks ? 1 + random() % 4096 : fixedBlock;
        n = static_cast<uint32_t>(std::min<sf_count_t>(n, info.frames - done));
        for (uint32_t i = 0; i < n; ++i) {
            // Exact conversion: -32768 becomes -1.0 and 16384 becomes 0.5.
            leftIn[i] = samples[2 * (done + i)] / 32768.0f;
            rightIn[i] = samples[2 * (done + i) + 1] / 32768.0f;
        }
        // With a pre-roll, each block starts with the position of its first clip frame at speed 1;
        // without one, no position is ever sent.
        position.write(preroll > 0, done, 1); // rolling from frame 0
        lilv_instance_run(instance, n);
        for (uint32_t i = 0; i < n; ++i) {
            // Scales by 32768 and rounds to nearest, so 0.5 becomes 16384.
            output[2 * (done + i)] = static_cast<short>(std::lrint(leftOut[i] * 32768.0f));
            output[2 * (done + i) + 1] = static_cast<short>(std::lrint(rightOut[i] * 32768.0f));
        }
        done += n;
    }
    // The instance is deactivated and freed before the world whose plug-in data it came from.
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_node_free(audioClass);
    lilv_node_free(inputClass);
    lilv_node_free(atomClass);
    lilv_node_free(uriNode);
    lilv_world_free(world);

    // Rate, channels and frame count are copied from the input; only the format is set to 16-bit
    // PCM WAV.
    SF_INFO outInfo = info;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sink = sf_open(out.c_str(), SFM_WRITE, &outInfo);
    if (sink == nullptr) return fail("cannot write " + out);
    sf_writef_short(sink, output.data(), info.frames);
    sf_close(sink);
    return 0;
}
