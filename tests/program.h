// Running one of the built programs (agc-check, agc-diff) as a user would,
// for its output and exit status.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace agc::testing {

struct ProgramRun {
  int status;
  std::string output;  // standard output and standard error
};

// The built program `name` ("agc-check"): at `build_path`, or on Windows
// the .exe beside the test folder (the build's own path is a host path where
// the tests run under an emulator).
inline std::string program_path(const std::string& name, const std::string& build_path) {
#ifdef _WIN32
  (void)build_path;
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return (std::filesystem::path(path).parent_path().parent_path() / (name + ".exe")).string();
#else
  (void)name;
  return build_path;
#endif
}

// Runs `command` through the shell, standard error joined to standard output.
inline ProgramRun run_command(std::string command) {
  command += " 2>&1";
#ifdef _WIN32
  // cmd.exe takes the quotes off the ends of a command that holds more than
  // two: one more pair keeps the program's own.
  command = "\"" + command + "\"";
  FILE* pipe = ::_popen(command.c_str(), "rb");
#else
  FILE* pipe = ::popen(command.c_str(), "r");
#endif
  if (!pipe) return {-1, "popen failed"};
  ProgramRun run{-1, {}};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.output.append(buf, n);
#ifdef _WIN32
  run.status = ::_pclose(pipe);
#else
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return run;
}

// Runs `program` with `args`, each in double quotes, which both shells take;
// no argument may hold one, nor a "$".
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
  std::string command = "\"" + program + "\"";
  for (const std::string& a : args) command += " \"" + a + "\"";
  return run_command(command);
}

}  // namespace agc::testing
