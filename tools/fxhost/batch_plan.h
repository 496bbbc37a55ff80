// Which files a batch renders, and where: so that a batch can be split
// across machines by any job runner (a Kubernetes indexed Job, a Slurm job
// array, GNU parallel) without a coordinator of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace fxtools {

// DIR/NAME.EXT for an input: its name without extension, the batch's format.
std::string batchOutputPath(const RenderOptions& options, const std::string& input);

// Two inputs whose outputs would be one file (d1/x.wav and d2/x.wav, x.wav
// and x.flac), said before any work: "" when every output has its own name.
std::string sharedOutput(const std::vector<std::string>& inputs, const RenderOptions& options);

// Shard `index` of `count` (counted from 0) takes the inputs whose file name
// (without its folder) hashes to it: every machine that sees the same names
// makes the same split, whatever the order or the folder they are listed in.
bool inShard(const std::string& input, uint32_t index, uint32_t count);

// The inputs this process renders: its shard's, less those whose output
// exists when `--skip-existing` is given (an output appears only complete,
// by rename, so one that exists is finished). Says on stderr what it left out.
std::vector<std::string> batchSelection(const std::vector<std::string>& inputs, const RenderOptions& options);

} // namespace fxtools
