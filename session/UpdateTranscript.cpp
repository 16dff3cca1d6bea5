/*
 * Writes an update's log as stamped, tagged lines and has a background thread push them to the
 * disk. OpenNew() and OpenPath() end the previous thread, open the file and pass to Begin(), which
 * starts a new thread on the file's descriptor. The record methods format their text and end in
 * Line(), which writes it, sets m_syncPending and wakes SyncLoop(). As the thread holds the bare
 * descriptor, it has to be joined before the file is closed.
 */
#include "UpdateTranscript.h"

#include "UpdatePackage.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

namespace {

const QRegularExpression &TranscriptName()
{
    // Anchored at both ends, so a file such as notes.txt in the same folder is not taken for a
    // transcript and Rotate() leaves it alone.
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
    // Destroying a joinable std::thread ends the program, and m_file closes the descriptor once
    // this body is done, so the thread has to finish here.
    StopSyncer();
}

void UpdateTranscript::StopSyncer()
{
    // True before the first open and after an earlier stop, so repeated calls do nothing.
    if (!m_syncer.joinable())
        return;
    {
        // Without the lock the flag could change between the waiter's check and its sleep; the
        // wake-up would be lost and join() would hang.
        std::lock_guard lock(m_syncLock);
        m_closing = true;
    }
    m_syncWake.notify_one();
    m_syncer.join();
    // Left true, it would make the next thread quit as soon as nothing was pending, and later
    // lines would go without a sync.
    m_closing = false;
}

void UpdateTranscript::SyncLoop(int fd)
{
    std::unique_lock lock(m_syncLock);
    for (;;) {
        m_syncWake.wait(lock, [this] { return m_syncPending || m_closing; });
        // Both flags are read before the sync. A line written or a stop requested while
        // fdatasync() runs therefore gets another round, and lines that pile up meanwhile share
        // one sync.
        const bool last = m_closing;
        m_syncPending = false;
        lock.unlock();
        ::fdatasync(fd);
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
    // Converted to UTC first, because the quoted 'Z' is plain text that Qt does not check against
    // the time.
    QString name = at.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z-'"))
        + RoadName(road);
    QString safe;
    for (QChar c : label) {
        // isLetterOrNumber() alone would also keep letters such as é, which TranscriptName() does
        // not match, so Rotate() would never delete that file. "/dev/ttyUSB0" becomes
        // "_dev_ttyUSB0".
        const bool keep = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == QLatin1Char('.')
            || c == QLatin1Char('_') || c == QLatin1Char('-');
        safe += keep ? c : QLatin1Char('_');
    }
    if (!safe.isEmpty())
        name += QLatin1Char('-') + safe;
    return name + QStringLiteral(".txt");
}

void UpdateTranscript::Rotate(const QString &folder, int keep)
{
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    names.removeIf([](const QString &name) { return !TranscriptName().match(name).hasMatch(); });
    // Names begin with the UTC time, so name order is age order.
    for (qsizetype i = 0; i + keep < names.size(); ++i)
        QFile::remove(folder + QLatin1Char('/') + names.at(i));
}

bool UpdateTranscript::OpenNew(const QString &folder, UpdateRoad road, const QString &label, int keep)
{
    // Closing first would let the old thread sync a closed descriptor, or one that the system has
    // since given to another file.
    StopSyncer();
    m_file.close();
    if (!QDir().mkpath(folder)) {
        m_strError = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    const QString base = FileName(m_clock(), road, label);
    // Two updates within one second (several instruments) each get a file.
    for (int n = 1; n < 100; ++n) {
        QString name = base;
        // The 4 is the length of ".txt": a base ending in "Z-lan.txt" becomes "Z-lan-2.txt", which
        // TranscriptName() still matches.
        if (n > 1)
            name.insert(name.size() - 4, QStringLiteral("-%1").arg(n));
        m_file.setFileName(folder + QLatin1Char('/') + name);
        // NewOnly fails on an existing name, so an earlier transcript is not overwritten even when
        // two programs pick the same one. Rotation follows the open, so the new file counts
        // towards keep.
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            Rotate(folder, keep);
            return Begin();
        }
        // No file by that name means that the open failed for another reason, such as missing
        // rights, which a further number would not cure.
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
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        m_strError = QStringLiteral("cannot create the folder %1").arg(parent);
        return false;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_strError = QStringLiteral("cannot write %1: %2").arg(path, m_file.errorString());
        return false;
    }
    return Begin();
}

bool UpdateTranscript::Begin()
{
    m_strError.clear();
    // The descriptor is copied into the thread, which thus never touches m_file while Line() is
    // using it.
    m_syncer = std::thread([this, fd = m_file.handle()] { SyncLoop(fd); });
    Note(QStringLiteral("tavrin-update transcript"));
    return true;
}

QString UpdateTranscript::Escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // A newline becomes \x0a, so one record stays one line. The backslash is doubled below to
        // keep this unambiguous: a literal \x0a in the text is written \\x0a.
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
    // Taken before m_syncLock, and nowhere in the reverse order, so the two can't deadlock.
    std::lock_guard<std::mutex> lock(m_writeLock);
    // Records made without an open file are dropped silently, so callers need not ask IsOpen()
    // first.
    if (!m_file.isOpen())
        return;
    // Read under the lock, so stamps are taken in the order in which the lines are written.
    const QDateTime now = m_clock();
    // With its UTC offset, so that lines read the same in any time zone.
    const QString line = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + QLatin1Char(' ')
        + QString::fromLatin1(tag).leftJustified(8) + Escape(text) + QLatin1Char('\n');
    m_file.write(line.toUtf8()); // unbuffered: one write() per line
    {
        // Set after the write: set earlier, a sync could clear the flag and finish without this
        // line.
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

void UpdateTranscript::PackageCheck(const UpdatePackage &package, const QString &image,
                                    const ReleaseDigests *digests)
{
    for (const QString &name : UpdatePackage::FileNames(image)) {
        const QString path = package.FindFile(name);
        if (path.isEmpty()) {
            PackageMissing(name);
            continue;
        }
        // Also empty when no digests were given; the file is then read through to hash it.
        const QString known = digests ? digests->PackageDigest(name) : QString();
        Package(name, UpdatePackage::QueryFileSize(path), known.isEmpty() ? Sha256OfFile(path) : known);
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
    // The comment is left out for any other state, so the transcript does not show text that no
    // valid signature covers.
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
    // Gives "succeeded" alone, or "transfer failed: ..." with a text, whose line ends Line()
    // escapes.
    Line("RESULT", text.isEmpty() ? outcome : outcome + QStringLiteral(": ") + text);
}
