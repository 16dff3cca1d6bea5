/*
 * Renders a link failure's text and error number into one bounded line, once at construction for
 * what() and afresh in GetErrorMessage.
 */
#include "link/CPortException.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {
constexpr unsigned kWorkBufferSize = 200; // the rendered message is cut here first
constexpr unsigned kMessageBoxBuffer = 100;
} // namespace

// Takes errno as it stands now, so nothing that may change it can run between the failure and the
// throw.
CPortException::CPortException(QString text)
    : CPortException(std::move(text), errno)
{
}

// Render() reads both other members, so they must be declared before m_what.
CPortException::CPortException(QString text, int error)
    : m_nError(error)
    , m_strText(std::move(text))
    , m_what(Render())
{
}

QByteArray CPortException::Render() const
{
    char work[kWorkBufferSize];
    const QByteArray text = m_strText.toUtf8();
    // "Connect" with 110 gives "Connect ERROR #110"; zero leaves the number out.
    if (m_nError != 0)
        std::snprintf(work, sizeof work, "%s ERROR #%d", text.constData(), m_nError);
    else
        std::snprintf(work, sizeof work, "%s ERROR", text.constData());
    return QByteArray(work);
}

bool CPortException::GetErrorMessage(char *buffer, unsigned size, unsigned *helpContext) const
{
    (void)helpContext;
    if (buffer == nullptr || size == 0)
        return true;
    const QByteArray message = Render();
    // Keeps one byte for the terminator: size 100 copies at most 99.
    const unsigned length = std::min<unsigned>(static_cast<unsigned>(message.size()), size - 1);
    std::memcpy(buffer, message.constData(), length);
    buffer[length] = '\0';
    return true;
}

QString CPortException::GetErrorMessage() const
{
    char buffer[kMessageBoxBuffer];
    GetErrorMessage(buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

const char *CPortException::what() const noexcept
{
    return m_what.constData();
}
