#pragma once
#include <QList>
#include <QString>

// The outcome of one update as the instrument saw it: every file with its
// bytes and verdict, and a one-line summary for scripts.
class TransferReport
{
public:
    struct File
    {
        QString name;
        qint64 bytes = 0;
        bool ok = false;
        QString problem;
    };

    void SetExpectedFiles(int count) { m_expectedFiles = count; }
    void AddFile(const File& file) { m_files << file; }
    // The instrument starts its download again: the files so far no longer count.
    void ClearFiles() { m_files.clear(); }
    // A failure outside any one file (login refused, line dropped, ...).
    void Fail(const QString& reason);

    bool Success() const;
    const QList<File>& Files() const { return m_files; }
    qint64 Bytes() const;
    // "RESULT ok files=5/5 bytes=N seconds=S" or "RESULT failed ... problems: ...".
    QString SummaryLine(double seconds) const;

private:
    int m_expectedFiles = 5;
    QList<File> m_files;
    QStringList m_failures;
};
