#pragma once
#include <QByteArray>
#include <QString>

#include <exception>

// A failure of the instrument link: a fixed text and the error number (errno)
// at the moment of the failure. Thrown by value, caught by const reference.
class CPortException : public std::exception
{
public:
    explicit CPortException(QString text); // takes the current errno
    CPortException(QString text, int error);

    // Renders "%s ERROR #%d" (or "%s ERROR" when the number is 0) into the
    // caller's buffer, cut to size - 1 characters. The help context is not
    // used. Always true.
    bool GetErrorMessage(char *buffer, unsigned size, unsigned *helpContext = nullptr) const;

    // The same text as the 100-character buffer form: at most 99 characters.
    QString GetErrorMessage() const;

    // The full rendered message, as built at construction.
    const char *what() const noexcept override;

    int m_nError;
    QString m_strText;

private:
    QByteArray Render() const;

    QByteArray m_what;
};
