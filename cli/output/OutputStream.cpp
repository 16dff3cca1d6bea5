#include "cli/output/OutputStream.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

OutputStream::OutputStream(int fd, QObject *parent)
    : QIODevice(parent)
    , m_fd(fd)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 OutputStream::readData(char *, qint64)
{
    return -1;
}

qint64 OutputStream::writeData(const char *data, qint64 size)
{
    qint64 done = 0;
    while (!m_error && done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor handed down by the caller: wait until it takes more.
            pollfd wait{m_fd, POLLOUT, 0};
            ::poll(&wait, 1, -1);
        } else {
            m_error = n < 0 ? errno : EIO;
        }
    }
    return size; // what could not be written is dropped: nobody reads it any more
}
