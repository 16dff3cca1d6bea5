#pragma once
#include "records/UpdateTranscript.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Gives this test process a state folder of its own (XDG_STATE_HOME), so that
// the transcripts its updates write land there, and reads them back.
class TranscriptProbe
{
public:
    TranscriptProbe() { qputenv("XDG_STATE_HOME", m_state.path().toLocal8Bit()); }

    bool IsValid() const { return m_state.isValid(); }
    QString Folder() const { return UpdateTranscript::DefaultFolder(); }
    QStringList Names() const { return QDir(Folder()).entryList(QDir::Files, QDir::Name); }
    // The transcripts that are not among before.
    QStringList Added(const QStringList &before) const
    {
        QStringList added = Names();
        added.removeIf([&before](const QString &name) { return before.contains(name); });
        return added;
    }
    QString Read(const QString &name) const
    {
        QFile file(QDir(Folder()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The lines of text with the given tag ("PEER", "SEND", ...), without their time.
    static QStringList Lines(const QString &text, const QString &tag)
    {
        QStringList found;
        const QString marker = QLatin1Char(' ') + tag.leftJustified(8);
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const qsizetype at = line.indexOf(marker);
            if (at > 0)
                found << line.mid(at + marker.size());
        }
        return found;
    }

private:
    QTemporaryDir m_state;
};
