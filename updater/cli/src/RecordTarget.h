// The file a run record goes to, made ready before any adapter is touched, so that a record that
// could not be written is known before the devices are flashed. A regular file (or a new name) is
// replaced in one step through a temporary file in its folder; a symbolic link is followed and its
// target replaced, the link kept; a pipe or a device is written in place.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ketrion::cli {

class RecordTarget {
public:
    // Checks `path` and prepares the write: creates the temporary file, or opens the pipe or
    // device. `waiting` is called before waiting for a pipe to get its reader. Null with the
    // reason in `error` when the record could not be written there.
    static std::unique_ptr<RecordTarget> Prepare(const std::string& path, std::string& error,
                                                 const std::function<void()>& waiting = {});
    // Removes the temporary file when Commit was not reached.
    ~RecordTarget();
    RecordTarget(const RecordTarget&) = delete;
    RecordTarget& operator=(const RecordTarget&) = delete;

    // Writes the whole text; false with the reason in `error`. Called at most once.
    bool Commit(const std::string& text, std::string& error);

    struct Impl;

private:
    explicit RecordTarget(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ketrion::cli
