// Windows side of the run record's file.
#include <windows.h>

#include <algorithm>

#include "RecordTarget.h"

namespace ketrion::cli {

// One handle and the temporary name. There is no link following and no mode; the move in Commit
// replaces the file named by `path` itself.
struct RecordTarget::Impl {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string path;
    std::string temporary;  // empty for a device ("NUL", "CON", a pipe)
    bool committed = false;
};

namespace {

// The system text for the code, with trailing newlines, carriage returns and periods trimmed. When
// there is no text, it gives "error N".
std::string Why(DWORD error) {
    char text[256] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     error, 0, text, sizeof text, nullptr);
    // n counts the characters written. It is 0 when the lookup fails, which leaves an empty string
    // and the numeric fallback.
    std::string why(text, n);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) why.pop_back();
    return why.empty() ? "error " + std::to_string(error) : why;
}

// WriteFile takes a DWORD length, so text is written in pieces of at most 1 MiB; 3 MiB takes three
// calls. A write of zero bytes counts as failure, so the loop cannot spin.
bool WriteAll(HANDLE file, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (!::WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

RecordTarget::RecordTarget(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Runs after a failed Commit as well: the handle is already invalid then, and the unmoved
// temporary is deleted because committed stays false.
RecordTarget::~RecordTarget() {
    if (m_impl->file != INVALID_HANDLE_VALUE) ::CloseHandle(m_impl->file);
    if (!m_impl->temporary.empty() && !m_impl->committed) ::DeleteFileA(m_impl->temporary.c_str());
}

// The waiting callback is not used here.
std::unique_ptr<RecordTarget> RecordTarget::Prepare(const std::string& path, std::string& error,
                                                    const std::function<void()>& /*waiting*/) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    // A missing name gives INVALID_FILE_ATTRIBUTES and goes on, so a new file can be created.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "'" + path + "' is a folder";
        return nullptr;
    }
    // A device or a pipe is written in place; a file (or a new name) through a temporary file
    // beside it, moved over it in one step.
    HANDLE probe = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Anything that opens and is not a disk file (console, NUL, a pipe) keeps this handle and is
    // written in place.
    if (probe != INVALID_HANDLE_VALUE) {
        if (::GetFileType(probe) != FILE_TYPE_DISK) {
            impl->file = probe;
            return std::unique_ptr<RecordTarget>(new RecordTarget(std::move(impl)));
        }
        ::CloseHandle(probe);
    } else if (const DWORD why = ::GetLastError(); why != ERROR_FILE_NOT_FOUND) {
        // Any open failure other than a missing file ends here; a missing file falls through to be
        // created.
        error = why == ERROR_PATH_NOT_FOUND ? "the folder of '" + path + "' does not exist"
                                            : "cannot write '" + path + "' (" + Why(why) + ")";
        return nullptr;
    }
    // The temporary sits beside the final name, "run.json" becoming "run.json.tmp". CREATE_ALWAYS
    // overwrites a leftover, and share mode 0 keeps others out while it is written.
    impl->temporary = path + ".tmp";
    impl->file = ::CreateFileA(impl->temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl->file == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        impl->temporary.clear();
        error = why == ERROR_PATH_NOT_FOUND ? "the folder of '" + path + "' does not exist"
                                            : "cannot create '" + path + ".tmp' (" + Why(why) + ")";
        return nullptr;
    }
    return std::unique_ptr<RecordTarget>(new RecordTarget(std::move(impl)));
}

// The handle is closed and marked invalid whatever the outcome, so a second call reports "already
// written".
bool RecordTarget::Commit(const std::string& text, std::string& error) {
    Impl& m = *m_impl;
    if (m.file == INVALID_HANDLE_VALUE) {
        error = "'" + m.path + "' is already written";
        return false;
    }
    const bool regular = !m.temporary.empty();
    bool ok = WriteAll(m.file, text);
    // The data is flushed before the move, so the name never points at a file still being written.
    if (ok && regular) ok = ::FlushFileBuffers(m.file) != 0;
    // The error code is taken before CloseHandle can overwrite it.
    DWORD why = ok ? 0 : ::GetLastError();
    ::CloseHandle(m.file);
    m.file = INVALID_HANDLE_VALUE;
    // REPLACE_EXISTING swaps an old record in one step, and WRITE_THROUGH returns only once the
    // move has reached the disk.
    if (ok && regular &&
        !::MoveFileExA(m.temporary.c_str(), m.path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        why = ::GetLastError();
    }
    if (!ok) {
        error = "cannot write '" + m.path + "' (" + Why(why) + ")";
        return false;
    }
    // Once the move has succeeded, the destructor must not delete the temporary name.
    m.committed = true;
    return true;
}

}  // namespace ketrion::cli
