#include "records/UpdateTranscript.h"

#include "release/Release.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first line of every transcript; rotation deletes only files that begin with it.
const QString kHeader = QStringLiteral("tavrin-update transcript");

// A file this program wrote: its first line is the header note.
bool HasHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray first = file.readLine(256);
    return first.endsWith(" NOTE    " + kHeader.toUtf8() + '\n');
}

// Deletes path unless a process holds it open with its lock (a live transcript).
void RemoveUnlocked(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0)
        return;
    QFile::remove(path); // the lock goes with the close
}

// Creates the missing folders of folder one by one, as the path is written.
// A missing folder followed by ".." (or ".") would create folders off the
// path that end up holding nothing: refused before anything is made.
bool MakeFolders(const QString &folder, QString &error)
{
    const QString full = QDir::isAbsolutePath(folder) ? folder : QDir::currentPath() + QLatin1Char('/') + folder;
    const QStringList parts = full.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    qsizetype firstMissing = -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        prefix += QLatin1Char('/') + parts.at(i);
        if (firstMissing < 0 && !QFileInfo::exists(prefix))
            firstMissing = i;
        if (firstMissing >= 0 && (parts.at(i) == QLatin1String("..") || parts.at(i) == QLatin1String("."))) {
            error = QStringLiteral("the folder %1 does not exist").arg(
                QStringLiteral("/") + parts.mid(0, firstMissing + 1).join(QLatin1Char('/')));
            return false;
        }
    }
    if (firstMissing < 0)
        return true;
    prefix.clear();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        prefix += QLatin1Char('/') + parts.at(i);
        if (i < firstMissing)
            continue;
        if (::mkdir(QFile::encodeName(prefix).constData(), 0777) != 0 && errno != EEXIST) {
            error = QStringLiteral("cannot create the folder %1: %2").arg(prefix, qt_error_string(errno));
            return false;
        }
    }
    return true;
}

const QRegularExpression &TranscriptName()
{
    static const QRegularExpression re(QStringLiteral("^\\d{8}T\\d{6}Z-[A-Za-z0-9._-]+\\.txt$"));
    return re;
}

QString RoadName(UpdateRoad road)
{
    return road == UpdateRoad::Serial ? QStringLiteral("serial") : QStringLiteral("lan");
}

} // namespace

UpdateTranscript::UpdateTranscript(Clock clock)
    : m_clock(std::move(clock))
{
}

UpdateTranscript::~UpdateTranscript()
{
    StopSyncer();
}

void UpdateTranscript::StopSyncer()
{
    if (!m_syncer.joinable())
        return;
    {
        std::lock_guard lock(m_syncLock);
        m_closing = true;
    }
    m_syncWake.notify_one();
    m_syncer.join();
    m_closing = false;
}

void UpdateTranscript::SyncLoop(int fd)
{
    std::unique_lock lock(m_syncLock);
    for (;;) {
        m_syncWake.wait(lock, [this] { return m_syncPending || m_closing; });
        const bool last = m_closing;
        m_syncPending = false;
        lock.unlock();
        // Special files (a pipe, /dev/full) cannot be synced; that is no loss.
        if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
            Failed(qt_error_string(errno));
        lock.lock();
        if (last && !m_syncPending)
            return;
    }
}

QString UpdateTranscript::DefaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG says a relative value is to be ignored.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tavrin-update/transcripts");
}

QString UpdateTranscript::FileName(const QDateTime &at, UpdateRoad road, const QString &label)
{
    QString name = at.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z-'"))
        + RoadName(road);
    QString safe;
    for (QChar c : label) {
        const bool keep = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('.')
            || c == QLatin1Char('_') || c == QLatin1Char('-');
        safe += keep ? c : QLatin1Char('_');
    }
    if (!safe.isEmpty())
        name += QLatin1Char('-') + safe;
    return name + QStringLiteral(".txt");
}

void UpdateTranscript::Rotate(const QString &folder, int keep, const QString &current)
{
    QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    const QString currentName = QFileInfo(current).fileName();
    files.removeIf([&](const QFileInfo &file) {
        return !TranscriptName().match(file.fileName()).hasMatch() || file.fileName() == currentName;
    });
    // Newest first by the time of last change; names settle ties.
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const qint64 at = a.lastModified().toMSecsSinceEpoch(), bt = b.lastModified().toMSecsSinceEpoch();
        return at != bt ? at > bt : a.fileName() > b.fileName();
    });
    qsizetype kept = current.isEmpty() ? 0 : 1;
    for (const QFileInfo &file : std::as_const(files)) {
        if (!HasHeader(file.filePath()))
            continue; // not ours, or one whose writer has just created it
        if (kept < keep) {
            ++kept;
            continue;
        }
        RemoveUnlocked(file.filePath());
    }
}

bool UpdateTranscript::OpenNew(const QString &folder, UpdateRoad road, const QString &label, int keep)
{
    StopSyncer();
    m_file.close();
    if (!MakeFolders(folder, m_strError))
        return false;
    const QString base = FileName(m_clock(), road, label);
    // Two updates within one second (several instruments) each get a file.
    for (int n = 1; n < 100; ++n) {
        QString name = base;
        if (n > 1)
            name.insert(name.size() - 4, QStringLiteral("-%1").arg(n));
        m_file.setFileName(folder + QLatin1Char('/') + name);
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            // Held until the file closes: rotation elsewhere leaves a live transcript alone.
            ::flock(m_file.handle(), LOCK_EX | LOCK_NB);
            if (!Begin(true))
                return false;
            Rotate(folder, keep, m_file.fileName());
            return true;
        }
        if (!m_file.exists())
            break;
    }
    m_strError = QStringLiteral("cannot create %1: %2").arg(m_file.fileName(), m_file.errorString());
    return false;
}

bool UpdateTranscript::OpenPath(const QString &path)
{
    StopSyncer();
    m_file.close();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !MakeFolders(path.left(slash), m_strError))
        return false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_strError = QStringLiteral("cannot write %1: %2").arg(path, m_file.errorString());
        return false;
    }
    return Begin(false);
}

// The first line decides: a transcript that cannot take it is not opened (a
// new file that stayed empty is removed again).
bool UpdateTranscript::Begin(bool removeOnFailure)
{
    m_strError.clear();
    {
        std::lock_guard lock(m_failLock);
        m_strWriteError.clear();
        m_failureReported = false;
        m_onFailure = nullptr; // an opening's failure is its result, not a report
    }
    Note(kHeader);
    const QString failure = WriteError();
    if (!failure.isEmpty()) {
        m_strError = failure;
        {
            std::lock_guard lock(m_failLock);
            m_failureReported = true; // the opening's result says it
        }
        const QString path = m_file.fileName();
        m_file.close();
        if (removeOnFailure)
            QFile::remove(path);
        return false;
    }
    m_syncer = std::thread([this, fd = m_file.handle()] { SyncLoop(fd); });
    return true;
}

void UpdateTranscript::SetFailureHandler(FailureHandler handler)
{
    FailureHandler now;
    QString failure;
    {
        std::lock_guard lock(m_failLock);
        m_onFailure = std::move(handler);
        if (m_strWriteError.isEmpty() || m_failureReported || !m_onFailure)
            return;
        m_failureReported = true;
        now = m_onFailure;
        failure = m_strWriteError;
    }
    now(failure);
}

QString UpdateTranscript::WriteError() const
{
    std::lock_guard lock(m_failLock);
    return m_strWriteError;
}

void UpdateTranscript::Failed(const QString &reason)
{
    FailureHandler handler;
    QString failure;
    {
        std::lock_guard lock(m_failLock);
        if (!m_strWriteError.isEmpty())
            return;
        m_strWriteError = QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), reason);
        if (!m_onFailure)
            return;
        m_failureReported = true;
        handler = m_onFailure;
        failure = m_strWriteError;
    }
    handler(failure);
}

QString UpdateTranscript::Escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else if (u == '\\')
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

void UpdateTranscript::Line(const char *tag, const QString &text)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    if (!m_file.isOpen() || !WriteError().isEmpty())
        return; // after a failure the transcript ends; a line with a gap before it would mislead
    const QDateTime now = m_clock();
    // With its UTC offset, so that lines read the same in any time zone.
    const QString line = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + QLatin1Char(' ')
        + QString::fromLatin1(tag).leftJustified(8) + Escape(text) + QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    if (m_file.write(bytes) != bytes.size()) { // unbuffered: one write() per line
        Failed(m_file.errorString());
        return;
    }
    {
        std::lock_guard syncLock(m_syncLock);
        m_syncPending = true;
    }
    m_syncWake.notify_one();
}

void UpdateTranscript::Settings(const QString &name, const QString &value)
{
    Line("SETTING", name + QStringLiteral(" = ") + value);
}

void UpdateTranscript::Command(const QString &command)
{
    Line("SEND", command);
}

void UpdateTranscript::Reply(const QString &reply)
{
    Line("RECV", reply);
}

void UpdateTranscript::Package(const QString &file, qint64 size, const QString &sha256)
{
    Line("PACKAGE", QStringLiteral("%1 %2 bytes sha256 %3").arg(file).arg(size).arg(sha256));
}

void UpdateTranscript::PackageMissing(const QString &file)
{
    Line("PACKAGE", file + QStringLiteral(" missing"));
}

void UpdateTranscript::PackageCheck(const ::Release &release, const QString &image, const ReleaseDigests *digests)
{
    for (const ::Release::File &file : release.FilesFor(image)) {
        if (file.path.isEmpty()) {
            PackageMissing(file.name);
            continue;
        }
        const QString known = digests ? digests->PackageDigest(file.name) : QString();
        Package(file.name, file.size, known.isEmpty() ? Sha256OfFile(file.path) : known);
    }
}

void UpdateTranscript::Release(const ReleaseDigests &digests)
{
    QString manifest = QStringLiteral("manifest ") + ReleaseDigests::ManifestText(digests.manifest);
    if (!digests.manifestSha256.isEmpty())
        manifest += QStringLiteral(" sha256 ") + digests.manifestSha256;
    Line("RELEASE", manifest);
    QString signature = QStringLiteral("signature ") + ReleaseDigests::SignatureText(digests.signature);
    if (!digests.keyId.isEmpty())
        signature += QStringLiteral(" key ") + digests.keyId;
    if (digests.signature == ReleaseDigests::Signature::Valid)
        signature += QStringLiteral(" comment ") + digests.trustedComment;
    Line("RELEASE", signature);
    if (!digests.problem.isEmpty())
        Line("RELEASE", QStringLiteral("refused: ") + digests.problem);
}

void UpdateTranscript::PeerRequest(const QString &request)
{
    Line("PEER", request);
}

void UpdateTranscript::Stall(const QString &text)
{
    Line("STALL", text);
}

void UpdateTranscript::Note(const QString &text)
{
    Line("NOTE", text);
}

void UpdateTranscript::Result(const QString &outcome, const QString &text)
{
    Line("RESULT", text.isEmpty() ? outcome : outcome + QStringLiteral(": ") + text);
}
