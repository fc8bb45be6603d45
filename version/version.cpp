#include "version/version.h"

#include "agc_version.h"  // made at each build by cmake/version.cmake

namespace agc {

const char* version() { return AGC_VERSION; }

}  // namespace agc
