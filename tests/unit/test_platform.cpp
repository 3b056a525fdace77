// The platform layer against the real operating system: files, processes,
// pipes, folders and (on Windows) the registry. The same file runs as a
// GoogleTest on Linux and, built with MinGW, under Wine through a few
// look-alike macros (tests/platform/mini_test.h), so both implementations
// meet the same cases. The child process is kv_platform_child beside the
// test executable.
#ifdef KV_MINI_TEST
#include "tests/platform/mini_test.h"
#else
#include <gtest/gtest.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/net.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace fs = std::filesystem;
namespace pf = kestrovan::platform;
using namespace std::chrono_literals;

namespace {

// A fresh folder under the temporary folder, removed at the end of the test.
struct Scratch {
    // Each Scratch creates its own uniquely named folder under the temporary folder as soon as it
    // is constructed.
    fs::path path = pf::make_unique_folder("kv_platform_test_");
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of the destructor;
        // long_path lets it remove the deep tree built by the long-path test.
        fs::remove_all(pf::long_path(path), ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

// Binary mode keeps CRLF bytes as written; a file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(pf::long_path(p), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of the statement, so the content is on
// disk before the next line runs.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    // directory_iterator gives no fixed order, so callers comparing more than one name sort the
    // list first.
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    return out;
}

fs::path child_program() {
#ifdef _WIN32
    return pf::executable_folder() / "kv_platform_child.exe";
#else
    return pf::executable_folder() / "kv_platform_child";
#endif
}

// Polls every 20 ms for up to 60 seconds; returns false if the file never appears.
bool wait_for_file(const fs::path& p) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------------ files

TEST(PlatformFiles, ReplaceOverAnExistingFileLeavesOnlyTheNewContent) {
    Scratch dir;
    const fs::path target = dir / "historico.json";
    put(target, "old content, longer than the new one\n");
    std::string error;
    ASSERT_TRUE(pf::replace_file_atomic(target, "new\n", &error)) << error;
    EXPECT_EQ(slurp(target), "new\n");
    // Only the target remains in the folder, so the replacement leaves no temporary file behind.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"historico.json"});
}

TEST(PlatformFiles, ReplaceIntoAMissingFolderFailsWithAReason) {
    Scratch dir;
    const fs::path target = dir / "missing" / "x.json";
    std::string error;
    EXPECT_FALSE(pf::replace_file_atomic(target, "data", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(target));
}

TEST(PlatformFiles, RenameNeverReplacesAndReportsEachOutcome) {
    Scratch dir;
    put(dir / "a.pdf", "A");
    put(dir / "b.pdf", "B");
    // TARGET_EXISTS leaves both files with their own content.
    EXPECT_TRUE(pf::rename_no_replace(dir / "a.pdf", dir / "b.pdf") == pf::RenameResult::TARGET_EXISTS);
    EXPECT_EQ(slurp(dir / "a.pdf"), "A");
    EXPECT_EQ(slurp(dir / "b.pdf"), "B");
    EXPECT_TRUE(pf::rename_no_replace(dir / "none.pdf", dir / "c.pdf") == pf::RenameResult::SOURCE_MISSING);
    EXPECT_TRUE(pf::rename_no_replace(dir / "a.pdf", dir / "c.pdf") == pf::RenameResult::RENAMED);
    EXPECT_FALSE(fs::exists(dir / "a.pdf"));
    EXPECT_EQ(slurp(dir / "c.pdf"), "A");
}

TEST(PlatformFiles, FreeSpaceOfAnExistingFolderAndNoneForAMissingOne) {
    Scratch dir;
    const auto bytes = pf::free_space(dir.path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes > 0);
    EXPECT_FALSE(pf::free_space(dir / "no" / "such" / "folder").has_value());
}

TEST(PlatformFiles, FoldersDeeperThanTheOldPathLimitWork) {
    Scratch dir;
    fs::path deep = dir.path;
    while (deep.native().size() < 300) deep /= "0001234-56.2024.8.26.0100_Autos_1Grau";
    std::error_code ec;
    // Only the test's own creation goes through long_path; the pf calls below get the plain path
    // and must cope with its length themselves.
    fs::create_directories(pf::long_path(deep), ec);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path target = deep / "0001234-56.2024.8.26.0100_CPOPG.pdf";
    std::string error;
    ASSERT_TRUE(pf::replace_file_atomic(target, "%PDF-1.7\n", &error)) << error;
    EXPECT_EQ(slurp(target), "%PDF-1.7\n");
    EXPECT_TRUE(pf::rename_no_replace(target, deep / "renamed.pdf") == pf::RenameResult::RENAMED);
    EXPECT_TRUE(pf::free_space(deep).has_value());
}

TEST(PlatformFiles, UniqueFoldersAreNewAndDistinct) {
    Scratch dir;
    const fs::path a = pf::make_unique_folder("perfil_", dir.path);
    const fs::path b = pf::make_unique_folder("perfil_", dir.path);
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_TRUE(fs::is_directory(b));
    EXPECT_EQ(a.parent_path(), dir.path);
    EXPECT_EQ(a.filename().string().rfind("perfil_", 0), 0u);
}

// ------------------------------------------------------------------ processes

TEST(PlatformCommandLine, QuotingFollowsTheWindowsSplittingRules) {
    struct Row {
        std::string argument;
        std::string quoted;
    };
    // Worked rows: an argument with no blank, tab or quote stays bare; an empty one becomes a pair
    // of quotes; backslashes are doubled only before a quote, so a trailing one inside quotes
    // doubles, and a\\"b turns its two backslashes into four plus one escaping the quote.
    const std::vector<Row> rows = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"C:\\no\\blank\\", "C:\\no\\blank\\"},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pf::quote_windows_argument(row.argument), row.quoted) << "argument: " << row.argument;
    }
    // The program path is quoted because of its blank, and the parts are joined with single
    // spaces.
    EXPECT_EQ(pf::windows_command_line("C:\\Program Files\\Google\\Chrome\\chrome.exe", {"--a", "b c"}),
              "\"C:\\Program Files\\Google\\Chrome\\chrome.exe\" --a \"b c\"");
}

// Round-trips each argument through the real command line: the child's echo-args mode prints every
// argument it receives in brackets, one per line.
TEST(PlatformProcess, TheChildReceivesEveryArgumentUnchanged) {
    Scratch dir;
    const std::vector<std::string> args = {"plain",
                                           "with blank",
                                           "quote\"inside",
                                           "\"fully quoted\"",
                                           "trailing\\",
                                           "blank and trailing \\",
                                           "C:\\Program Files\\Kestrovan\\",
                                           "\\\\server\\share\\autos\\",
                                           "",
                                           "ação São Paulo",
                                           "--user-data-dir=C:\\Users\\Fulano de Tal\\perfil"};
    const fs::path output = dir / "echo.txt";
    const pf::NativeHandle out = pf::open_output_file(output);
    ASSERT_NE(out, pf::NO_HANDLE);
    pf::SpawnRequest request;
    request.program = child_program();
    request.arguments = {"echo-args"};
    request.arguments.insert(request.arguments.end(), args.begin(), args.end());
    request.output = out;
    std::string error;
    auto child = pf::spawn_process(request, nullptr, &error);
    // Closed straight after the spawn, whether it succeeded or not, so the handle never leaks past
    // a failing ASSERT.
    pf::close_handle(out);
    ASSERT_TRUE(child != nullptr) << error;
    const auto code = child->wait_for(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    std::string got = slurp(output);
    // Erases the \r of each CRLF so the Windows child's output compares equal to the LF-only
    // expectation.
    for (std::size_t p; (p = got.find("\r\n")) != std::string::npos;) got.erase(p, 1);
    EXPECT_EQ(got, expected);
}

TEST(PlatformProcess, ExitCodeIsReported) {
    pf::SpawnRequest request;
    request.program = child_program();
    request.arguments = {"exit", "7"};
    std::string error;
    auto child = pf::spawn_process(request, nullptr, &error);
    ASSERT_TRUE(child != nullptr) << error;
    const auto code = child->wait_for(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 7);
}

TEST(PlatformProcess, KillEndsARunningChild) {
    pf::SpawnRequest request;
    request.program = child_program();
    request.arguments = {"sleep"};
    std::string error;
    auto child = pf::spawn_process(request, nullptr, &error);
    ASSERT_TRUE(child != nullptr) << error;
    // A child in sleep mode is still running after 100 ms, so wait_for comes back empty when its
    // time runs out.
    EXPECT_FALSE(child->wait_for(100ms).has_value());
    EXPECT_TRUE(child->kill());
    const auto code = child->wait_for(30s);
    ASSERT_TRUE(code.has_value());
    // Only a nonzero code is required of a killed child, not a particular value.
    EXPECT_NE(*code, 0);
    EXPECT_TRUE(child->kill());  // a second kill of an ended child is harmless
}

TEST(PlatformProcess, MissingProgramFailsWithAReason) {
    pf::SpawnRequest request;
    // The program sits in a folder that does not exist.
    request.program = fs::temp_directory_path() / "kv-no-such-program" / "chrome.exe";
    std::string error;
    auto child = pf::spawn_process(request, nullptr, &error);
#ifdef _WIN32
    EXPECT_TRUE(child == nullptr);
    EXPECT_FALSE(error.empty());
#else
    // posix_spawn reports a missing file either at once or as exit code 127.
    if (child) {
        const auto code = child->wait_for(60s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 127);
    } else {
        EXPECT_FALSE(error.empty());
    }
#endif
}

TEST(PlatformProcess, InheritedPipePairCarriesBothWays) {
    pf::SpawnRequest request;
    request.program = child_program();
    // In pipe-echo mode the child answers the line it reads prefixed with "echo:".
    request.arguments = {"pipe-echo"};
    request.with_pipes = true;
    pf::PipeEnds pipes;
    std::string error;
    auto child = pf::spawn_process(request, &pipes, &error);
    ASSERT_TRUE(child != nullptr) << error;
    ASSERT_NE(pipes.to_child, pf::NO_HANDLE);
    ASSERT_NE(pipes.from_child, pf::NO_HANDLE);
    EXPECT_TRUE(pf::write_all(pipes.to_child, "Target.getTargets\n"));
    std::string reply;
    char buffer[64];
    // Reads until the first newline, stopping early if read_some returns zero or less.
    while (reply.find('\n') == std::string::npos) {
        const long n = pf::read_some(pipes.from_child, buffer, sizeof(buffer));
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(reply, "echo:Target.getTargets\n");
    const auto code = child->wait_for(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    // The child has ended and ours are the only ends left: reading sees the end.
    EXPECT_EQ(pf::read_some(pipes.from_child, buffer, sizeof(buffer)), 0);
    pf::close_handle(pipes.to_child);
    pf::close_handle(pipes.from_child);
}

TEST(PlatformFiles, ReplaceOverAFileHeldOpenByAnotherProgram) {
    Scratch dir;
    const fs::path target = dir / "autos.pdf";
    put(target, "old");
    pf::SpawnRequest request;
    request.program = child_program();
    // The holder opens the target and then creates the "ready" file; waiting for that file ensures
    // the target is open before the replacement is tried.
    request.arguments = {"hold", target.string(), (dir / "ready").string()};
    std::string error;
    auto holder = pf::spawn_process(request, nullptr, &error);
    ASSERT_TRUE(holder != nullptr) << error;
    ASSERT_TRUE(wait_for_file(dir / "ready"));
    const bool replaced = pf::replace_file_atomic(target, "new", &error);
#ifdef _WIN32
    // A viewer that keeps the file open without delete sharing blocks the
    // replacement: a clear error, and the old file stays whole.
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(error.find("aberto em outro programa") != std::string::npos) << error;
    EXPECT_EQ(slurp(target), "old");
#else
    // POSIX replaces the name; the holder keeps reading the old content.
    EXPECT_TRUE(replaced) << error;
    EXPECT_EQ(slurp(target), "new");
#endif
    holder->kill();
    // In both outcomes the folder ends with just the target and the ready file, so no temporary
    // file from the replacement is left.
    std::vector<std::string> left = names_in(dir.path);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"autos.pdf", "ready"}));
}

TEST(PlatformNet, ClosedPortIsNotOpen) {
    // Port 1 on the loopback has no listener on a test machine.
    EXPECT_FALSE(pf::is_tcp_port_open("127.0.0.1", 1, 2.0));
}

// ------------------------------------------------------------------ folders, environment

TEST(PlatformFolders, UserAndProgramFoldersAreAbsolute) {
    const fs::path home = pf::home_folder();
    EXPECT_TRUE(home.is_absolute());
    EXPECT_TRUE(fs::is_directory(home)) << home.string();
    EXPECT_TRUE(pf::local_app_data_folder().is_absolute());
    EXPECT_TRUE(pf::roaming_app_data_folder().is_absolute());
    EXPECT_TRUE(fs::exists(child_program())) << child_program().string();
#ifdef _WIN32
    // The system's own folders, as Chrome's and the installer's paths use them.
    EXPECT_TRUE(fs::is_directory(pf::local_app_data_folder())) << pf::local_app_data_folder().string();
    EXPECT_TRUE(fs::is_directory(pf::roaming_app_data_folder())) << pf::roaming_app_data_folder().string();
    // On Windows the two folders must equal the LOCALAPPDATA and APPDATA environment values.
    EXPECT_EQ(pf::local_app_data_folder(), fs::path(pf::env_value("LOCALAPPDATA").value_or("")));
    EXPECT_EQ(pf::roaming_app_data_folder(), fs::path(pf::env_value("APPDATA").value_or("")));
    EXPECT_FALSE(pf::running_as_root());
#endif
}

TEST(PlatformFolders, EnvironmentSetIsSeenByThisProcessAndItsChildren) {
    // A non-ASCII value, so the test also checks that the encoding survives both the read-back and
    // the child's inheritance.
    ASSERT_TRUE(pf::set_env("KV_PLATFORM_TEST_VALUE", "São Paulo"));
    EXPECT_EQ(pf::env_value("KV_PLATFORM_TEST_VALUE").value_or(""), "São Paulo");
    EXPECT_FALSE(pf::env_value("KV_PLATFORM_TEST_SURELY_UNSET").has_value());

    Scratch dir;
    const fs::path output = dir / "env.txt";
    const pf::NativeHandle out = pf::open_output_file(output);
    ASSERT_NE(out, pf::NO_HANDLE);
    pf::SpawnRequest request;
    request.program = child_program();
    request.arguments = {"print-env", "KV_PLATFORM_TEST_VALUE"};
    request.output = out;
    std::string error;
    auto child = pf::spawn_process(request, nullptr, &error);
    pf::close_handle(out);
    ASSERT_TRUE(child != nullptr) << error;
    ASSERT_TRUE(child->wait_for(60s).has_value());
    std::string got = slurp(output);
    for (std::size_t p; (p = got.find("\r\n")) != std::string::npos;) got.erase(p, 1);
    // The child's print-env mode prints the inherited value in brackets, and it arrives unchanged.
    EXPECT_EQ(got, "[São Paulo]\n");
}

TEST(PlatformShell, FileManagerGetsTheFolderAsItsOnlyArgument) {
    const fs::path folder = fs::temp_directory_path() / "Kestrovan downloads";
    const pf::FileManagerCommand command = pf::file_manager_command(folder);
    // The folder name has a blank yet must reach the file manager as exactly one argument, with
    // the platform's preferred separators.
    ASSERT_EQ(command.arguments.size(), 1u);
    fs::path expected = folder;
    expected.make_preferred();
    EXPECT_EQ(command.arguments[0], expected.string());
    EXPECT_FALSE(command.program.empty());
}

// ------------------------------------------------------------------ registry

TEST(PlatformRegistry, NativeMessagingHostRegisteredReadBackAndRemoved) {
    const std::string key = "Software\\Google\\Chrome\\NativeMessagingHosts\\br.com.kestrovan.platformtest";
    const std::string manifest = "C:\\Users\\Fulano de Tal\\AppData\\Local\\Kestrovan\\host manifest.json";
    std::string error;
    // Where there is no registry, a write fails with a reason and a read finds nothing, and the
    // test ends there.
    if (!pf::registry_available()) {
        EXPECT_FALSE(pf::registry_write_default_string(pf::RegistryHive::CURRENT_USER, key, manifest, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(pf::registry_read_string(pf::RegistryHive::CURRENT_USER, key, "").has_value());
        return;
    }
    ASSERT_TRUE(pf::registry_write_default_string(pf::RegistryHive::CURRENT_USER, key, manifest, &error)) << error;
    EXPECT_TRUE(pf::registry_key_exists(pf::RegistryHive::CURRENT_USER, key));
    EXPECT_EQ(pf::registry_read_string(pf::RegistryHive::CURRENT_USER, key, "").value_or("<none>"), manifest);
    // The key is removed at the end so the test leaves nothing in the user's registry.
    ASSERT_TRUE(pf::registry_delete_key(pf::RegistryHive::CURRENT_USER, key, &error)) << error;
    EXPECT_FALSE(pf::registry_key_exists(pf::RegistryHive::CURRENT_USER, key));
    EXPECT_FALSE(pf::registry_read_string(pf::RegistryHive::CURRENT_USER, key, "").has_value());
    // Removing what is already gone is not a failure.
    EXPECT_TRUE(pf::registry_delete_key(pf::RegistryHive::CURRENT_USER, key, &error)) << error;
}

// A thread running `body`, with a generous wait for its end; `unblock` is the
// way out when the behaviour under test fails, so a failure never hangs.
class Background {
public:
    // The lambda captures this and runs at once, so mu_, ended_ and done_ must be constructed
    // first; they are declared before thread_ for that reason.
    explicit Background(std::function<void()> body)
        : thread_([this, b = std::move(body)] {
              b();
              std::lock_guard lock(mu_);
              done_ = true;
              ended_.notify_all();
          }) {}
    ~Background() {
        // Joins only if ends_within has not already joined the thread.
        if (thread_.joinable()) thread_.join();
    }
    // True when the thread ended within `limit`; otherwise `unblock` runs
    // and the thread is waited for.
    bool ends_within(std::chrono::seconds limit, const std::function<void()>& unblock) {
        bool ended;
        {
            std::unique_lock lock(mu_);
            // The predicate covers a thread that ended before the wait began and any spurious
            // wakeup.
            ended = ended_.wait_for(lock, limit, [this] { return done_; });
        }
        // unblock runs outside the lock; if it fails to free the thread, the join that follows
        // still blocks.
        if (!ended) unblock();
        thread_.join();
        return ended;
    }

private:
    std::mutex mu_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

TEST(PlatformPipe, DataWrittenAtOneEndIsReadAtTheOther) {
    pf::NativeHandle r = pf::NO_HANDLE, w = pf::NO_HANDLE;
    std::string error;
    ASSERT_TRUE(pf::create_pipe(r, w, &error)) << error;
    pf::PipeReader reader(r);
    {
        pf::PipeWriter writer(w);
        EXPECT_TRUE(writer.write_all("{\"id\":1}", 60s));
    }  // closed: the reader then sees the end of the stream
    std::string got;
    char buffer[16];
    long n;
    while ((n = reader.read(buffer, sizeof(buffer))) > 0) got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, "{\"id\":1}");
    // An end of stream reached without cancel leaves cancelled() false.
    EXPECT_FALSE(reader.cancelled());
}

TEST(PlatformPipe, CancelEndsAReadBlockedOnASilentWriter) {
    pf::NativeHandle r = pf::NO_HANDLE, w = pf::NO_HANDLE;
    std::string error;
    ASSERT_TRUE(pf::create_pipe(r, w, &error)) << error;
    pf::PipeReader reader(r);
    std::atomic<bool> reading{false};
    // Starts at 99 so a read that never returned shows up as a wrong result.
    long result = 99;
    Background blocked([&] {
        char buffer[16];
        reading = true;
        result = reader.read(buffer, sizeof(buffer));
    });
    while (!reading) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // most likely inside the read by now; either way it must end
    reader.cancel();
    // Should the cancel not reach the read, closing the writer's end ends it.
    EXPECT_TRUE(blocked.ends_within(60s, [&] { pf::close_handle(std::exchange(w, pf::NO_HANDLE)); }));
    // A cancelled read returns 0 like an end of stream; cancelled() is what tells the two apart.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(reader.cancelled());
    char buffer[4];
    EXPECT_EQ(reader.read(buffer, sizeof(buffer)), 0);  // later reads end at once
    pf::close_handle(w);
}

TEST(PlatformPipe, WriteToAReaderThatTakesNothingFailsAtItsDeadline) {
    pf::NativeHandle r = pf::NO_HANDLE, w = pf::NO_HANDLE;
    std::string error;
    ASSERT_TRUE(pf::create_pipe(r, w, &error)) << error;
    pf::PipeWriter writer(w);
    // 8 << 20 is 8 MiB.
    const std::string big(8 << 20, 'x');  // far more than any pipe buffer
    bool ok = true;
    // The write must give up and return false once its 200 ms deadline passes with nothing read.
    Background blocked([&] { ok = writer.write_all(big, 200ms); });
    // Closing the read end is only the way out if the deadline fails to end the write.
    EXPECT_TRUE(blocked.ends_within(60s, [&] { pf::close_handle(std::exchange(r, pf::NO_HANDLE)); }));
    EXPECT_FALSE(ok);
    pf::close_handle(r);
}

TEST(PlatformPipe, CancelEndsAWriteBlockedOnAFullPipe) {
    pf::NativeHandle r = pf::NO_HANDLE, w = pf::NO_HANDLE;
    std::string error;
    ASSERT_TRUE(pf::create_pipe(r, w, &error)) << error;
    pf::PipeWriter writer(w);
    const std::string big(8 << 20, 'x');
    std::atomic<bool> writing{false};
    bool ok = true;
    Background blocked([&] {
        writing = true;
        ok = writer.write_all(big, std::chrono::minutes(10));
    });
    while (!writing) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    // Cancels from this thread while the background thread is blocked on the full pipe.
    writer.cancel();
    EXPECT_TRUE(blocked.ends_within(60s, [&] { pf::close_handle(std::exchange(r, pf::NO_HANDLE)); }));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(writer.write_all("more", 60s));  // later writes fail at once
    pf::close_handle(r);
}

TEST(PlatformPipe, WriteAfterTheReaderWentAwayFailsAndTheProgramGoesOn) {
    pf::NativeHandle r = pf::NO_HANDLE, w = pf::NO_HANDLE;
    std::string error;
    ASSERT_TRUE(pf::create_pipe(r, w, &error)) << error;
    // The read end is closed before any write. On POSIX such a write raises SIGPIPE by default,
    // which would end the test program, so the write has to just fail.
    pf::close_handle(r);
    pf::PipeWriter writer(w);
    EXPECT_FALSE(writer.write_all("{\"id\":2}", 60s));
}

TEST(PlatformProcess, HelpersLeftRunningEndWhenTheChildsEndIsSeen) {
    // The child starts a helper that inherits the pipe's write end and sleeps
    // for minutes, then ends; the read end sees the end of the stream only
    // once the helper has ended too.
    pf::SpawnRequest request;
    request.program = child_program();
    request.arguments = {"spawn-helper"};
    request.with_pipes = true;
    // Asks for helpers started by the child to be ended together with it, which the last check
    // depends on.
    request.helpers_end_with_child = true;
    pf::PipeEnds pipes;
    std::string error;
    auto child = pf::spawn_process(request, &pipes, &error);
    ASSERT_TRUE(child != nullptr) << error;
    // The parent sends nothing to this child, so its write end is closed at once.
    pf::close_handle(pipes.to_child);
    pf::PipeReader reader(pipes.from_child);
    std::string said;
    char buffer[64];
    while (said.find('\n') == std::string::npos) {
        const long n = reader.read(buffer, sizeof(buffer));
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    // The child reports its helper as started before it ends.
    ASSERT_EQ(said.substr(0, said.find('\n')), "helper started");
    const auto code = child->wait_for(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    long rest = 1;
    // Reads until the pipe's end; rest is 0 only if every write end, the helper's included, was
    // closed.
    Background drain([&] {
        while ((rest = reader.read(buffer, sizeof(buffer))) > 0) {
        }
    });
    // If the helper still holds the write end, the read stays blocked and cancel is the way out,
    // which also fails this check.
    EXPECT_TRUE(drain.ends_within(60s, [&] { reader.cancel(); })) << "the helper outlived the child";
    EXPECT_EQ(rest, 0);
    // False shows the end came from the pipe closing, not from a cancel.
    EXPECT_FALSE(reader.cancelled());
}

#ifdef KV_MINI_TEST
// Supplies main for the mini-test build, which runs without GoogleTest.
MINI_TEST_MAIN
#endif
