#include "MboxFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFiles.h"

namespace exportfiles {

namespace {

// True when `line` starts with any number of ">" and then "From ".
bool NeedsQuote(std::string_view line)
{
    const size_t marks = line.find_first_not_of('>');
    return marks != std::string_view::npos && line.substr(marks).starts_with("From ");
}

} // namespace

int OpenMboxFile(std::string_view path, std::string_view root)
{
    const std::string file(path);
    if (!root.empty() && !LiesUnder(root, file))
        return -1;
    // Not blocking on open: a planted pipe of that name must not hang the export; it is refused below.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_RDWR | O_APPEND);
    return fd;
}

int CloseMboxFile(int& mboxFile)
{
    int error = 0;
    if (mboxFile >= 0 && ::close(mboxFile) != 0 && errno != EINTR)
        error = errno;
    mboxFile = -1;
    return error;
}

bool AppendMboxMessage(int mboxFile, std::string_view dateText, std::span<const uint8_t> message)
{
    if (mboxFile < 0)
        return false;
    const std::string_view bytes(reinterpret_cast<const char*>(message.data()), message.size());
    std::string text;
    text.reserve(bytes.size() + dateText.size() + 64);
    text.append("From - ").append(dateText).append("\r\n");
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\n', start);
        const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        const std::string_view line = bytes.substr(start, next - start);
        if (NeedsQuote(line))
            text.push_back('>');
        text.append(line);
        start = next;
    }
    text.append("\r\n");

    // The file is opened for appending: every write lands at its end, so the end before the message
    // is looked up only when a write fails, as the end now less what reached the file.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(mboxFile, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC; // a write that takes nothing: the device has no room
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done == text.size())
        return true;
    // Whatever part of the message reached the file goes again; errno keeps why the write failed.
    const int error = errno;
    if (done > 0) {
        if (const off_t end = ::lseek(mboxFile, 0, SEEK_END); end >= static_cast<off_t>(done))
            while (::ftruncate(mboxFile, end - static_cast<off_t>(done)) != 0 && errno == EINTR) {
            }
    }
    errno = error;
    return false;
}

} // namespace exportfiles
