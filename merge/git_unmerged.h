// Placeholder until git stages are read (see git_stages.h).
#pragma once
#include <string>
#include <vector>
#include "merge/merge.h"
namespace agc::merge {
// git_stages.h defines its own Unmerged and StageFiles in this same namespace, so one source file
// cannot include both headers.
struct Unmerged { std::string path; };
// Returns false on every call, with the reason in `*error` and the vector left as it was.
inline bool list_unmerged(const std::vector<std::string>&, std::string*, std::vector<Unmerged>*, std::string* error) { *error = "--git-unmerged: not yet"; return false; }
struct StageFiles { bool extract(const std::string&, const Unmerged&, std::string*) { return false; } std::string path(Side) const { return ""; } };
inline bool stage_path(const std::string&, const std::string&, std::string*) { return false; }
}
