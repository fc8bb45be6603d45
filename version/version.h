// The product's version, one for every program of it.
#pragma once

namespace agc {

// The project's version, and for a build from a git checkout the commit it
// was built from: "1.0.0+9d19f70", "1.0.0+9d19f70-dirty" (uncommitted changes
// were built), "1.0.0" (the commit tagged v1.0.0, or sources without git).
// Static storage.
const char* version();

}  // namespace agc
