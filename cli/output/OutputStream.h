#pragma once
#include <QIODevice>

// stdout or stderr of the program as a write-only device. Its reader may go
// away at any time (a pipe into `head` or `grep -m1`): the first failed write
// (EPIPE with SIGPIPE ignored, or any other error) ends the writing for good,
// and later writes are dropped as if written, so that the update goes on to its
// end, its transcript and its exit status. Unbuffered: every write() is one
// or more write(2) calls at once.
class OutputStream : public QIODevice
{
    Q_OBJECT
public:
    explicit OutputStream(int fd, QObject *parent = nullptr);

    bool isSequential() const override { return true; }
    // True once a write has failed; errno of that write in WriteError().
    bool IsBroken() const { return m_error != 0; }
    int WriteError() const { return m_error; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    const int m_fd;
    int m_error = 0;
};
