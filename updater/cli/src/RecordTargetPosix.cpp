// POSIX side of the run record's file.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "RecordTarget.h"

namespace ketrion::cli {

struct RecordTarget::Impl {
    int fd = -1;
    std::string path;       // as given, for messages
    std::string finalName;  // regular files: the name the temporary file is renamed to
    std::string temporary;  // empty for a pipe or a device
    mode_t mode = 0;        // regular files: the permissions the record gets
    bool committed = false;
};

namespace {

// Links followed before a name is taken as a loop, as the kernel does.
constexpr int kMaxLinks = 40;

std::string Why(int error) { return std::strerror(error); }

std::string FolderOf(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// The name a dangling symbolic link points to in the end (the file it would create), or the
// name itself when it is no link. Empty with errno set on a loop or a failed read.
std::string FollowLinks(std::string name) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st{};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
        if (n < 0) return {};
        target[n] = '\0';
        name = target[0] == '/' ? std::string(target) : FolderOf(name) + "/" + target;
    }
    errno = ELOOP;
    return {};
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

RecordTarget::RecordTarget(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

RecordTarget::~RecordTarget() {
    if (m_impl->fd >= 0) ::close(m_impl->fd);
    if (!m_impl->temporary.empty() && !m_impl->committed) ::unlink(m_impl->temporary.c_str());
}

std::unique_ptr<RecordTarget> RecordTarget::Prepare(const std::string& path, std::string& error,
                                                    const std::function<void()>& waiting) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "'" + path + "' is a folder";
            return nullptr;
        }
        if (!S_ISREG(st.st_mode)) {
            // A pipe or a device: written in place, never replaced. A pipe without a reader yet
            // is waited for before the run, not after it.
            impl->fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            if (impl->fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
                if (waiting) waiting();
                // Not repeated after a signal: Ctrl+C ends the wait.
                impl->fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            }
            if (impl->fd < 0) {
                error = "cannot open '" + path + "' for writing (" + Why(errno) + ")";
                return nullptr;
            }
            const int flags = ::fcntl(impl->fd, F_GETFL);
            if (flags >= 0) ::fcntl(impl->fd, F_SETFL, flags & ~O_NONBLOCK);
            return std::unique_ptr<RecordTarget>(new RecordTarget(std::move(impl)));
        }
        // A regular file, perhaps behind links: its real name is replaced, the links stay.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            error = "cannot resolve '" + path + "' (" + Why(errno) + ")";
            return nullptr;
        }
        impl->finalName = real;
        std::free(real);
        if (::access(impl->finalName.c_str(), W_OK) != 0) {
            error = "'" + path + "' is not writable (" + Why(errno) + ")";
            return nullptr;
        }
        impl->mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        impl->finalName = FollowLinks(path);
        if (impl->finalName.empty()) {
            error = "cannot follow '" + path + "' (" + Why(errno) + ")";
            return nullptr;
        }
        impl->mode = NewFileMode();
    } else {
        error = "cannot write '" + path + "' (" + Why(errno) + ")";
        return nullptr;
    }
    // The temporary file sits beside the final one: the rename then never crosses file systems,
    // and creating it now proves that the folder exists and takes new files.
    const std::string folder = FolderOf(impl->finalName);
    const std::string base = impl->finalName.substr(impl->finalName.find_last_of('/') + 1);
    std::string pattern = folder + "/." + base + ".XXXXXX";
    impl->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (impl->fd < 0) {
        error = errno == ENOENT || errno == ENOTDIR
                    ? "the folder '" + folder + "' of '" + path + "' does not exist"
                    : "cannot create a file in the folder '" + folder + "' (" + Why(errno) + ")";
        return nullptr;
    }
    impl->temporary = pattern;
    return std::unique_ptr<RecordTarget>(new RecordTarget(std::move(impl)));
}

bool RecordTarget::Commit(const std::string& text, std::string& error) {
    Impl& m = *m_impl;
    if (m.fd < 0) {
        error = "'" + m.path + "' is already written";
        return false;
    }
    const bool regular = !m.temporary.empty();
    bool ok = WriteAll(m.fd, text);
    // The data reaches the disk before the name points at it: a crash leaves the old record or
    // the new one, never an empty file.
    if (ok && regular) ok = ::fchmod(m.fd, m.mode) == 0 && ::fsync(m.fd) == 0;
    int why = ok ? 0 : errno;
    if (::close(m.fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    m.fd = -1;
    if (ok && regular && ::rename(m.temporary.c_str(), m.finalName.c_str()) != 0) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        error = "cannot write '" + m.path + "' (" + Why(why) + ")";
        return false;
    }
    m.committed = true;
    return true;
}

}  // namespace ketrion::cli
