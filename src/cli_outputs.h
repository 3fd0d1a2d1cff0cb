// The files the command writes: each under a temporary beside its target,
// published by a rename once every row is in, so that a run stopped or
// failed leaves no part of a file and nothing it was given is overwritten.
#ifndef ZYGOTAB_CLI_OUTPUTS_H
#define ZYGOTAB_CLI_OUTPUTS_H

#include "pass.h"

#include <string>
#include <vector>

// Opens a temporary beside `target` (made by the engine: see run_outputs.h)
// into `out`; false with `error` set when
// the target is a folder, is one of `inputs` (the same file), or its folder
// cannot be written.
bool openOutput(const std::string& target, const std::vector<std::string>& inputs,
                TextOutput& out, std::string& error);
// Closes every output and renames each temporary to its target; false with
// `error` set when one cannot be written or renamed (the rest are removed).
bool publishOutputs(std::vector<TextOutput>& outputs, std::string& error);
// Closes and removes the temporaries not yet published: on a fault, a stop,
// and at exit.
void dropOutputs();

#endif
