// SPDX-License-Identifier: MIT
// Runs a batch: lists the movies, converts them on a pool of threads and writes pages, JSON
// lines, the index, failures and progress.
#pragma once

#include "batch/options.h"

namespace reelscan::batch {

/// Converts what `options` names and returns the exit status: 0 when every movie converted,
/// 1 when any failed or an output stream could not be written, 128 plus the signal's number
/// when SIGINT or SIGTERM stopped the run.
int runBatch(const Options& options);

}  // namespace reelscan::batch
