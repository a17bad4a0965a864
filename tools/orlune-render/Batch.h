#pragma once

#include "orlune-render/RenderOptions.h"

namespace orlune
{

// Renders every input into the options' output folder under its own name (as
// .wav), several files at once. Each file gets a fresh processor with the
// same rack, built on this thread, and is rendered on a worker thread of its
// own, so no file's result depends on another's. A file that fails gets its
// one-line error and the others go on; problems that concern every file (the
// folder, the rack, the sidechain, two inputs of one name) stop the batch
// before anything renders. Returns the exit code: 0 once every file rendered.
// [message thread]
int runBatch (const RenderOptions& opts);

} // namespace orlune
