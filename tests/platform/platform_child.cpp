// The child the platform tests start. Its first argument picks what it does:
//   echo-args ARGS...          prints each argument it received as "[arg]\n"
//   exit CODE                  ends with CODE
//   print-env NAME             prints the variable's value as "[value]\n"
//   sleep [SECONDS]            waits a minute, or SECONDS (to be ended by the parent)
//   spawn-helper [HANDLES]     starts a helper of its own that inherits the
//                              pipe pair and sleeps for minutes, says "helper
//                              started" over the pipe and ends
//   pipe-echo [HANDLES]        reads one line from the inherited pipe and
//                              writes back "echo:" and the line
//   hold FILE READY            opens FILE the way a document viewer does (no
//                              delete sharing on Windows), creates READY and
//                              waits to be ended
// On Windows the arguments are split from the raw command line by
// CommandLineToArgvW, as Chromium splits its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

using kestrovan::platform::NativeHandle;

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, s.data(), size, nullptr, nullptr);
        out.push_back(s);
    }
    LocalFree(wide);
    return out;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

int pipe_echo(const std::vector<std::string>& args) {
    NativeHandle in = 3;
    NativeHandle out = 4;
#ifdef _WIN32
    // "--remote-debugging-io-pipes=<read>,<write>"
    if (args.size() < 3) return 3;
    const std::string& spec = args[2];
    const auto eq = spec.find('=');
    const auto comma = spec.find(',');
    if (eq == std::string::npos || comma == std::string::npos) return 4;
    in = static_cast<NativeHandle>(std::stoull(spec.substr(eq + 1, comma - eq - 1)));
    out = static_cast<NativeHandle>(std::stoull(spec.substr(comma + 1)));
#else
    (void)args;
#endif
    std::string line;
    char c = 0;
    while (kestrovan::platform::read_some(in, &c, 1) == 1 && c != '\n') line.push_back(c);
    return kestrovan::platform::write_all(out, "echo:" + line + "\n") ? 0 : 5;
}

// The write end of the pipe pair: descriptor 4, or the second handle named
// in the last argument on Windows.
NativeHandle pipe_write_end(const std::vector<std::string>& args) {
#ifdef _WIN32
    const std::string& spec = args.back();
    const auto comma = spec.find(',');
    if (comma == std::string::npos) return kestrovan::platform::NO_HANDLE;
    return static_cast<NativeHandle>(std::stoull(spec.substr(comma + 1)));
#else
    (void)args;
    return 4;
#endif
}

int spawn_helper(const std::vector<std::string>& args) {
    const NativeHandle out = pipe_write_end(args);
    if (out == kestrovan::platform::NO_HANDLE) return 4;
#ifdef _WIN32
    // Started the way a browser starts its helpers: inheriting handles, in
    // the same job.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" sleep 300";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        return 7;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
#else
    const pid_t helper = ::fork();  // in this child's process group
    if (helper < 0) return 7;
    if (helper == 0) {
        ::sleep(300);
        ::_exit(0);
    }
#endif
    return kestrovan::platform::write_all(out, "helper started\n") ? 0 : 5;
}

int hold(const std::string& file, const std::string& ready) {
#ifdef _WIN32
    const HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 6;
#else
    std::ifstream h(file);
    if (!h) return 6;
#endif
    std::ofstream(ready) << "ready";
    std::this_thread::sleep_for(std::chrono::seconds(120));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    if (mode == "echo-args") {
        for (std::size_t i = 2; i < args.size(); ++i) std::printf("[%s]\n", args[i].c_str());
        std::fflush(stdout);
        return 0;
    }
    if (mode == "print-env" && args.size() > 2) {
        std::printf("[%s]\n", kestrovan::platform::env_value(args[2]).value_or("<unset>").c_str());
        std::fflush(stdout);
        return 0;
    }
    if (mode == "exit" && args.size() > 2) return std::atoi(args[2].c_str());
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(args.size() > 2 ? std::atoi(args[2].c_str()) : 60));
        return 0;
    }
    if (mode == "spawn-helper") return spawn_helper(args);
    if (mode == "pipe-echo") return pipe_echo(args);
    if (mode == "hold" && args.size() > 3) return hold(args[2], args[3]);
    return 2;
}
