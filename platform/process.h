// Starting, watching and ending child processes with an argument vector
// (never through a shell), and the pipe pair a browser inherits for the
// DevTools protocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::platform {

// A file descriptor (POSIX) or a HANDLE (Windows) as an integer; -1 is none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle NO_HANDLE = -1;

// The parent's ends of the pipe pair a child inherits.
struct PipeEnds {
    NativeHandle to_child = NO_HANDLE;    // we write, the child reads
    NativeHandle from_child = NO_HANDLE;  // the child writes, we read
};

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program name, UTF-8
    // The child's standard output and error; NO_HANDLE discards them. The
    // handle is duplicated for the child; the caller keeps and closes its own.
    NativeHandle output = NO_HANDLE;
    // Gives the child a pipe pair: on POSIX its read end is descriptor 3 and
    // its write end descriptor 4; on Windows the two handle values are
    // appended as one more argument, `pipe_argument_prefix` + "<read>,<write>",
    // and only those handles (with the output) are inherited.
    bool with_pipes = false;
    std::string pipe_argument_prefix = "--remote-debugging-io-pipes=";
    // The child's helpers (whatever it started that still runs) end with it:
    // when wait_for sees the child's end and when it is killed, and on
    // Windows also when this program ends. POSIX: the child's process group,
    // signalled before the child is reaped, so its number cannot have passed
    // to another process; Windows: the child's job object.
    bool helpers_end_with_child = false;
};

class ChildProcess {
public:
    virtual ~ChildProcess() = default;  // never ends the child
    virtual long id() const = 0;
    // The exit code once the child has ended; waits at most `timeout`.
    virtual std::optional<int> wait_for(std::chrono::milliseconds timeout) = 0;
    // Ends the child (and, on POSIX, its process group) at once and reaps it.
    // True when it has ended, also when it had ended before. A child already
    // reaped is never signalled: its number may belong to another process.
    virtual bool kill() = 0;
};

// Starts `request.program`; absent with the reason in `error` when it cannot.
// `pipes` receives the parent's ends when `with_pipes` is set.
std::unique_ptr<ChildProcess> spawn_process(const SpawnRequest& request, PipeEnds* pipes = nullptr,
                                            std::string* error = nullptr);

// Starts a program that outlives us (a file manager); nothing to wait for.
bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    std::string* error = nullptr);

// Writes `text` to the standard error stream in one system call, with no
// lock and no allocation, so a signal handler may call it.
void write_standard_error(std::string_view text);

// Ctrl-C or a request to end (SIGINT and SIGTERM; on Windows the console's
// Ctrl-C, Ctrl-Break and close events) awaited by one thread of a program
// that runs until told to stop. block_stop_signals() comes first, before any
// other thread starts, so that no other thread receives them; then
// wait_for_stop_signal() returns once one has arrived.
void block_stop_signals();
void wait_for_stop_signal();

// Pipe and file handle input/output. read_some gives the bytes read, 0 at the
// end of the stream and -1 on error; write_all writes everything or fails.
long read_some(NativeHandle handle, char* buffer, std::size_t size);
bool write_all(NativeHandle handle, std::string_view data);
void close_handle(NativeHandle handle);
// A file opened for writing (truncated), for a child's output.
NativeHandle open_output_file(const std::filesystem::path& path);

// One argument quoted for a Windows command line so that CommandLineToArgvW
// (and the C runtime) split it back unchanged: blanks, quotes and backslashes
// before a quote or at the end survive.
std::string quote_windows_argument(std::string_view argument);
// The whole command line: the program then each argument, quoted.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace kestrovan::platform
