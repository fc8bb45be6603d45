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

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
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

#ifdef _WIN32
// A program run to its end, or for as long as a test waits.
struct Ran {
  bool ended = false;  // false: it was still running when the wait ran out, and was ended
  DWORD status = 0;
  std::string output;  // standard output and standard error
};

// Runs `program` with `args` (a command line's arguments, quoted as the
// program's C runtime reads them) in the folder `dir`, its standard output
// and standard error into one pipe, for at most `limit`. No shell comes
// between.
//
// Under Wine, starting a process fails now and then on a loaded machine
// before the program runs any code of its own (cmd.exe then says it "can't
// recognize" the program); a start that fails is tried again, a few times,
// so that the test sees the program and not the emulator.
inline Ran run_in(const std::filesystem::path& dir, const std::filesystem::path& program,
                  const std::wstring& args = L"", std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE from_child = nullptr, to_parent = nullptr;
  if (!CreatePipe(&from_child, &to_parent, &inherited, 0)) return {false, 0, "no pipe"};
  SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = to_parent;
  PROCESS_INFORMATION process{};
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
    std::wstring command = L"\"" + program.wstring() + L"\" " + args;
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.wstring().c_str(),
                             &startup, &process);
    if (!started) error = GetLastError();
  }
  CloseHandle(to_parent);
  if (!started) {
    CloseHandle(from_child);
    return {false, 0, "cannot start " + program.string() + ": error " + std::to_string(error)};
  }
  auto reading = std::async(std::launch::async, [from_child] {
    std::string out;
    char buffer[4096];
    for (DWORD n = 0; ReadFile(from_child, buffer, sizeof buffer, &n, nullptr) && n > 0;) out.append(buffer, n);
    return out;
  });
  Ran ran;
  ran.ended = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  if (!ran.ended) {
    TerminateProcess(process.hProcess, 255);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &ran.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ran.output = reading.get();
  CloseHandle(from_child);
  return ran;
}
#else
// Runs `command` through the shell, standard error joined to standard output.
inline ProgramRun run_command(std::string command) {
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  ProgramRun run{-1, {}};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.output.append(buf, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
#endif

// Runs `program` with `args`, each in double quotes; no argument may hold
// one, nor a "$", nor end in a backslash.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
  std::wstring command;
  for (const std::string& a : args) command += L" \"" + std::filesystem::path(a).wstring() + L"\"";
  Ran ran = run_in(std::filesystem::current_path(), std::filesystem::path(program), command);
  return {ran.ended ? static_cast<int>(ran.status) : -1, std::move(ran.output)};
#else
  std::string command = "\"" + program + "\"";
  for (const std::string& a : args) command += " \"" + a + "\"";
  return run_command(command);
#endif
}

// Whether this build runs under a sanitizer, whose shadow memory reserves
// terabytes of address space: no program of it runs under an address-space
// limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

#ifndef _WIN32
// Whether `prlimit` (util-linux) is there to limit a program's address space.
inline bool has_prlimit() { return run_command("command -v prlimit").status == 0; }

// run_program() within `bytes` of address space (prlimit --as): memory
// beyond it is refused to the program, as on a machine that has no more.
inline ProgramRun run_program_within(std::size_t bytes, const std::string& program,
                                     const std::vector<std::string>& args) {
  std::string command = "prlimit --as=" + std::to_string(bytes) + " \"" + program + "\"";
  for (const std::string& a : args) command += " \"" + a + "\"";
  return run_command(command);
}
#endif

}  // namespace agc::testing
