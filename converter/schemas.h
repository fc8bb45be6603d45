// The schema files compiled into the program, and lookups of record types.
#pragma once

#include <string_view>

namespace google::protobuf {
class Descriptor;
}

namespace agc {

// Registers the three schema files with the runtime, pbdata first, builds
// what the runtime builds on first use for every table's records, and routes
// the runtime's own log messages away from standard error. Call once, before
// any other thread uses the runtime.
void register_schemas();

// The record type `server.<name>`, or null.
const google::protobuf::Descriptor* find_record(std::string_view name);

}  // namespace agc
