// The parent's ends of a pipe to a child process, read and written by threads
// that another thread may stop at any moment: a read blocked on a silent
// child, or a write to a child that stopped reading, returns as soon as
// cancel() is called (POSIX: a wake-up pipe beside the data pipe; Windows:
// CancelSynchronousIo on the blocked thread).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace kestrovan::platform {

// A new pipe; neither end is inherited by children (spawn_process gives a
// child its own copy of what it should have). False, with the reason in
// `error`, when the system could not make one.
bool create_pipe(NativeHandle& read_end, NativeHandle& write_end, std::string* error = nullptr);

// Reads one pipe end, which it owns and closes.
class PipeReader {
public:
    explicit PipeReader(NativeHandle handle);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Waits for data: the bytes read, 0 at the end of the stream or once
    // cancel() was called, -1 on an error. One thread reads at a time.
    long read(char* buffer, std::size_t size);
    // Ends the read under way (and every later one) from any thread; returns
    // once no read is blocked any more.
    void cancel();
    bool cancelled() const;
    // Closes the pipe end; call it once no read runs (after cancel() and the
    // reading thread's end).
    void close();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Writes one pipe end, which it owns and closes.
class PipeWriter {
public:
    explicit PipeWriter(NativeHandle handle);
    ~PipeWriter();
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // Writes all of `data`. False when the reader has gone (never a signal
    // that ends the program), on an error, after cancel(), or when the reader
    // has not taken all of it within `limit`: a stuck child never blocks the
    // caller for longer. One thread writes at a time.
    bool write_all(std::string_view data, std::chrono::milliseconds limit);
    // Ends the write under way (and every later one) from any thread; returns
    // once no write is blocked any more.
    void cancel();
    // Closes the pipe end, so the child reads the end of the stream; call it
    // once no write runs.
    void close();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace kestrovan::platform
