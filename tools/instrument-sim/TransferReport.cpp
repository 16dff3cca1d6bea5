/*
 * Gathers a verdict for each file and the failures outside any file, and turns them into a pass or
 * fail and one summary line. Nothing is cached, so both can be asked for at any moment. A reason
 * given to Fail stays for good, since ClearFiles drops only the files.
 */
#include "tools/instrument-sim/TransferReport.h"

void TransferReport::Fail(const QString& reason)
{
    m_failures << reason;
}

// The number of files must match exactly, so an empty report fails when five are expected.
bool TransferReport::Success() const
{
    if (!m_failures.isEmpty() || m_files.size() != m_expectedFiles)
        return false;
    for (const File& file : m_files) {
        if (!file.ok)
            return false;
    }
    return true;
}

// Counts the bytes of failed files too.
qint64 TransferReport::Bytes() const
{
    qint64 total = 0;
    for (const File& file : m_files)
        total += file.bytes;
    return total;
}

QString TransferReport::SummaryLine(double seconds) const
{
    int good = 0;
    QStringList problems;
    for (const File& file : m_files) {
        if (file.ok)
            ++good;
        else
            problems << QStringLiteral("%1: %2").arg(file.name, file.problem);
    }
    problems << m_failures;
    // The shortfall is named only when nothing else explains the failure: three good files of five
    // give "3 of 5 files transferred".
    if (problems.isEmpty() && m_files.size() != m_expectedFiles)
        problems << QStringLiteral("%1 of %2 files transferred").arg(m_files.size()).arg(m_expectedFiles);
    QString line = QStringLiteral("RESULT %1 files=%2/%3 bytes=%4 seconds=%5")
                       .arg(Success() ? QStringLiteral("ok") : QStringLiteral("failed"))
                       .arg(good)
                       .arg(m_expectedFiles)
                       .arg(Bytes())
                       .arg(seconds, 0, 'f', 1);
    if (!problems.isEmpty())
        line += QStringLiteral(" problems: ") + problems.join(QStringLiteral("; "));
    return line;
}
