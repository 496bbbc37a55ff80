/*
 * Works out which inputs a batch renders and where each output goes. batchOutputPath maps an input
 * to DIR/NAME.EXT. sharedOutput uses that path to refuse a batch before any work when two inputs
 * would collide. inShard splits the inputs by a hash of their file names alone. batchSelection
 * keeps this shard's inputs and, with --skip-existing, drops those whose output is already there.
 */
#include "batch_plan.h"

#include "output_file.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace fxtools {

std::string batchOutputPath(const RenderOptions& options, const std::string& input) {
    // stem() drops the folder and only the last extension, so "in/take.1.flac" with format "wav"
    // becomes DIR/take.1.wav.
    return (fs::path(options.outputDirectory) / fs::path(input).stem()).string() + "." + options.batchFormat;
}

std::string sharedOutput(const std::vector<std::string>& inputs, const RenderOptions& options) {
    // Each normalised output path maps to the first input that claimed it; lexically_normal makes
    // "out/./x.wav" and "out/x.wav" one key, and the first repeat returns the message at once.
    std::map<std::string, const std::string*> firstFor;
    for (const std::string& input : inputs) {
        const std::string output = fs::path(batchOutputPath(options, input)).lexically_normal().string();
        const auto [at, added] = firstFor.emplace(output, &input);
        if (!added)
            return *at->second + " and " + input + " would both be rendered into " + output +
                   "; rename one, or render them into separate folders";
    }
    return "";
}

bool inShard(const std::string& input, uint32_t index, uint32_t count) {
    // FNV-1a, 64 bits, then mixed (the finaliser of MurmurHash3) so that
    // names differing in one letter spread over the shards: the same on
    // every machine and build.
    uint64_t hash = 14695981039346656037ull;
    // Only the file name's bytes feed the hash, read as unsigned char, so the same name in any
    // folder lands in the same shard.
    for (const unsigned char c : fs::path(input).filename().string()) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ (hash >> 33)) * 0xff51afd7ed558ccdull;
    hash = (hash ^ (hash >> 33)) * 0xc4ceb9fe1a85ec53ull;
    // count must be at least 1, or the modulo divides by zero.
    return (hash ^ (hash >> 33)) % count == index;
}

std::vector<std::string> batchSelection(const std::vector<std::string>& inputs, const RenderOptions& options) {
    std::vector<std::string> selected;
    size_t otherShards = 0, finished = 0;
    for (const std::string& input : inputs) {
        if (!inShard(input, options.shardIndex, options.shardCount)) {
            ++otherShards;
            continue;
        }
        std::error_code ec;
        // Stale temporaries are cleared only for inputs of this shard, and before the existence
        // test.
        if (options.skipExisting) removeStaleTemporaries(batchOutputPath(options, input));
        // An error from exists counts as "not there", so the input is rendered again rather than
        // skipped.
        if (options.skipExisting && fs::exists(batchOutputPath(options, input), ec)) {
            ++finished;
            continue;
        }
        selected.push_back(input);
    }
    // The summary appears only when sharding or skipping can leave inputs out, and never under
    // --quiet.
    if (options.verbosity != Verbosity::quiet && (options.shardCount > 1 || options.skipExisting))
        std::fprintf(stderr, "fxhost: shard %u/%u: %zu of %zu inputs (%zu in other shards, %zu already rendered)\n",
                     options.shardIndex, options.shardCount, selected.size(), inputs.size(), otherShards, finished);
    return selected;
}

} // namespace fxtools
