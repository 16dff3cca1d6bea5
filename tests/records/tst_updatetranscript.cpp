/*
 * Tests the transcript of an update run by comparing the bytes that reach the disk.
 * UpdateTranscript is opened either with OpenNew, which makes a new file in a folder and removes
 * the oldest ones, or with OpenPath, which writes to the path it is given; after that its event
 * calls append lines. TranscriptRecorder drives such a transcript from what a run reports, and the
 * last tests check what it writes, what it leaves out and when it opens the file. StepClock fixes
 * the time where names or lines are compared, while the age that decides on removal is the files'
 * real time of change.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "session/TranscriptRecorder.h"
#include "release/Release.h"
#include "records/UpdateTranscript.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets UpdateResult be a column of the data table for recorderOutcomes, which stores its values by
// metatype.
Q_DECLARE_METATYPE(UpdateResult)

namespace {

// A clock that reads a fixed instant and moves on only when told.
struct StepClock
{
    // Shows as 20261215T213735Z in file names and as 2026-12-15T21:37:35.120Z in lines, so the
    // milliseconds are seen in the lines alone.
    QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(21, 37, 35, 120), Qt::UTC);
    UpdateTranscript::Clock Get()
    {
        // The function keeps a pointer to this object, so a later change of now is seen by the
        // transcript. The clock has to outlive the transcript and is therefore declared before it
        // in each test.
        return [this] { return now; };
    }
};

// Opens the file anew on each call, so it sees what has been handed to the system and not what a
// writer still holds in its buffer. A file that cannot be opened reads as empty.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by name, which for names that begin with a UTC time is also the order of those times.
QStringList Names(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// A transcript as an earlier run left it, changed last at modified.
bool PutTranscript(const QString &path, const QDateTime &modified)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // This first line marks the file as a transcript. rotationByAgeNotName has a file with a
    // fitting name but another text, and that one must be spared.
    file.write("2026-01-01T00:00:00.000Z NOTE    tavrin-update transcript\n");
    // Written out before the time is set: data still in the buffer would be written on closing and
    // move the time of change to now.
    file.flush();
    return file.setFileTime(modified, QFileDevice::FileModificationTime); // needs it open
}

// SIGPIPE ignored while it lives, as the programs do.
struct IgnoreSigpipe
{
    // What was set before, put back by the destructor so that other tests are not affected.
    // Without the guard, a write to a pipe whose reader is gone would end the test process instead
    // of returning EPIPE.
    struct sigaction before = {};
    IgnoreSigpipe()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
    }
    ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &before, nullptr); }
};

} // namespace

// Each test and each data row starts in a new empty folder made by init, so the file counts below
// can be exact.
class TestUpdateTranscript : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString Root() const { return m_dir->path(); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // A null QByteArray stands for an unset variable. Both an unset and a relative value lead to
    // the folder under the home folder.
    void defaultFolder_data()
    {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/srv/state") << "/srv/state/tavrin-update/transcripts";
        QTest::newRow("unset") << QByteArray() << QDir::homePath() + "/.local/state/tavrin-update/transcripts";
        QTest::newRow("relative is ignored") << QByteArray("state") << QDir::homePath() + "/.local/state/tavrin-update/transcripts";
    }

    void defaultFolder()
    {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        if (stateHome.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);
        // The result is taken before anything is compared: a failing QCOMPARE returns at once and
        // would leave the test's value in the environment for the tests that follow.
        const QString folder = UpdateTranscript::DefaultFolder();
        qputenv("XDG_STATE_HOME", saved);
        QCOMPARE(folder, expected);
    }

    void fileName()
    {
        // 03:04:05 at one hour east of UTC is 02:04:05 UTC, so the names begin with
        // 20260102T020405Z whatever zone the time came in.
        const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(3600));
        QCOMPARE(UpdateTranscript::FileName(at, UpdateRoad::Serial), QStringLiteral("20260102T020405Z-serial.txt"));
        QCOMPARE(UpdateTranscript::FileName(at, UpdateRoad::Lan, QStringLiteral("192.168.1.20")),
                 QStringLiteral("20260102T020405Z-lan-192.168.1.20.txt"));
        // Slashes and the space turn into underscores, so a device path adds no folders to the
        // name; hyphens stay, as do the dots of the address above.
        QCOMPARE(UpdateTranscript::FileName(at, UpdateRoad::Serial, QStringLiteral("/dev/serial/by-id/usb x")),
                 QStringLiteral("20260102T020405Z-serial-_dev_serial_by-id_usb_x.txt"));
    }

    // Each line is on disk as soon as the call returns, while the file is open.
    void writeThrough()
    {
        StepClock clock;
        UpdateTranscript transcript(clock.Get());
        // The folder t does not exist yet, so OpenNew has to create it.
        QVERIFY2(transcript.OpenNew(Root() + QStringLiteral("/t"), UpdateRoad::Lan, QStringLiteral("10.0.0.5")),
                 qPrintable(transcript.ErrorString()));
        const QString path = transcript.Path();
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("20261215T213735Z-lan-10.0.0.5.txt"));
        transcript.Settings(QStringLiteral("host"), QStringLiteral("10.0.0.5:49200"));
        QVERIFY(ReadAll(path).contains("SETTING host = 10.0.0.5:49200\n"));
        transcript.Command(QStringLiteral("*IDN?"));
        transcript.Reply(QStringLiteral("Maker,Tavrin,123,1.10\r\n"));
        transcript.Package(QStringLiteral("gui.znc"), 3, QStringLiteral("ba78"));
        transcript.PackageMissing(QStringLiteral("newvers"));
        transcript.PeerRequest(QStringLiteral("RETR gui.znc"));
        transcript.Stall(QStringLiteral("Connection timed out, aborting transfer"));
        transcript.Result(QStringLiteral("transfer failed"), QStringLiteral("stalled"));
        const QList<QByteArray> lines = ReadAll(path).split('\n');
        QCOMPARE(lines.size(), 10); // opening note, eight events, nothing after the last newline
        // Entry 0 is the opening note and entry 1 the setting checked above, so the command stands
        // at 2. The kind is padded to seven characters, the length of PACKAGE, which lines the
        // texts up.
        QCOMPARE(lines.at(2), QByteArray("2026-12-15T21:37:35.120Z SEND    *IDN?"));
        // The line end of the reply is written as \x0d\x0a, so one event stays on one line
        // whatever the instrument sends.
        QCOMPARE(lines.at(3), QByteArray("2026-12-15T21:37:35.120Z RECV    Maker,Tavrin,123,1.10\\x0d\\x0a"));
        QCOMPARE(lines.at(4), QByteArray("2026-12-15T21:37:35.120Z PACKAGE gui.znc 3 bytes sha256 ba78"));
        QCOMPARE(lines.at(5), QByteArray("2026-12-15T21:37:35.120Z PACKAGE newvers missing"));
        QCOMPARE(lines.at(6), QByteArray("2026-12-15T21:37:35.120Z PEER    RETR gui.znc"));
        QCOMPARE(lines.at(7), QByteArray("2026-12-15T21:37:35.120Z STALL   Connection timed out, aborting transfer"));
        QCOMPARE(lines.at(8), QByteArray("2026-12-15T21:37:35.120Z RESULT  transfer failed: stalled"));
    }

    // The files an update would send, in its order, as found on disk.
    void packageCheck()
    {
        const QString release = Root() + QStringLiteral("/release");
        // The first file is GUI.znc on disk and gui.znc in the transcript, so it is found without
        // regard to case and reported under its expected name. The last one is empty, to tell an
        // empty file from a missing one.
        const QList<std::pair<QString, QByteArray>> files{{QStringLiteral("Update/GUI.znc"), "abc"},
                                                          {QStringLiteral("Update/app_32.bin"), "image"},
                                                          {QStringLiteral("Update/fpga/digi_zf.hex"), ""}};
        for (const auto &[relative, bytes] : files) {
            QVERIFY(QDir().mkpath(QFileInfo(release + QLatin1Char('/') + relative).path()));
            QFile file(release + QLatin1Char('/') + relative);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        StepClock clock;
        UpdateTranscript transcript(clock.Get());
        QVERIFY(transcript.OpenPath(Root() + QStringLiteral("/t.txt")));
        transcript.PackageCheck(Release::Read(release), QStringLiteral("app_32.bin"));
        // Leaves out the opening note and takes the five package lines. The loop then cuts each
        // one behind " PACKAGE ", which is nine characters long, so that name, size and digest
        // remain.
        QList<QByteArray> lines = ReadAll(transcript.Path()).split('\n').mid(1, 5);
        for (QByteArray &line : lines)
            line = line.mid(line.indexOf(" PACKAGE ") + 9);
        // The empty file is listed with 0 bytes and the SHA-256 of no data, while the two that
        // were not created are called missing. Missing files keep their place in the order.
        QCOMPARE(lines, (QList<QByteArray>{
                            "gui.znc 3 bytes sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                            "app_32.bin 5 bytes sha256 "
                            "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d",
                            "fpga/digi_zf.hex 0 bytes sha256 "
                            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                            "fpga/frac_n.hex missing", "newvers missing"}));
    }

    // The escape character, U+009B and DEL become \x with two hex digits. A backslash is doubled,
    // so text that contains a backslash cannot be mistaken for an escape made here. "[2J" stays,
    // being plain text without the character before it.
    void escapesUntrustedText()
    {
        QCOMPARE(UpdateTranscript::Escape(QStringLiteral("a\x1b[2Jb\\c\u009bd\x7f")),
                 QStringLiteral("a\\x1b[2Jb\\\\c\\x9bd\\x7f"));
    }

    // The clock stands still, so both transcripts ask for the same name, and the second gets -2
    // before the extension instead of overwriting the first. It is listed first because "-" sorts
    // before ".".
    void sameSecondGetsItsOwnFile()
    {
        StepClock clock;
        UpdateTranscript first(clock.Get()), second(clock.Get());
        QVERIFY(first.OpenNew(Root(), UpdateRoad::Serial));
        QVERIFY(second.OpenNew(Root(), UpdateRoad::Serial));
        QVERIFY(first.Path() != second.Path());
        QCOMPARE(Names(Root()), (QStringList{QStringLiteral("20261215T213735Z-serial-2.txt"),
                                             QStringLiteral("20261215T213735Z-serial.txt")}));
    }

    // The newest 50 stay; files that are not transcripts are never touched.
    void rotation()
    {
        StepClock clock;
        // Has no transcript name, so it must survive; it accounts for the one file beyond kKeep at
        // the end.
        QFile foreign(Root() + QStringLiteral("/notes.txt"));
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.close();
        QString oldest, second;
        // Of 55 transcripts the last 50 stay: those of i = 0 to 4 are removed, which leaves i = 5
        // as the oldest and i = 6 after it.
        for (int i = 0; i < 55; ++i) {
            // Closed at the end of each round, which gives up its lock. A transcript still open
            // would be spared by the later rounds and upset the count.
            UpdateTranscript transcript(clock.Get());
            QVERIFY(transcript.OpenNew(Root(), i % 2 ? UpdateRoad::Lan : UpdateRoad::Serial));
            if (i == 5)
                oldest = QFileInfo(transcript.Path()).fileName();
            if (i == 6)
                second = QFileInfo(transcript.Path()).fileName();
            // Moves each name on by 61 s, so no two are the same and none needs a number at its
            // end.
            clock.now = clock.now.addSecs(61);
        }
        const QStringList names = Names(Root());
        QCOMPARE(names.size(), UpdateTranscript::kKeep + 1);
        QVERIFY(names.contains(QStringLiteral("notes.txt")));
        QCOMPARE(names.first(), oldest); // the five before it are gone
        QCOMPARE(names.at(1), second);
    }

    // Transcripts named by a clock that ran ahead look new by name; by their
    // time of change they are older than the new one, which is never deleted.
    void rotationByAgeNotName()
    {
        StepClock ahead;
        ahead.now = ahead.now.addYears(3);
        const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-2);
        // kKeep transcripts, changed two days ago and one second apart, with i = 0 the oldest. The
        // new one makes kKeep + 1, so exactly one of them has to go.
        for (int i = 0; i < UpdateTranscript::kKeep; ++i)
            QVERIFY(PutTranscript(Root() + QLatin1Char('/') + UpdateTranscript::FileName(ahead.now.addSecs(i), UpdateRoad::Lan),
                                  past.addSecs(i)));
        // Not ours: the right name, but not written by this program.
        QFile foreign(Root() + QLatin1Char('/') + UpdateTranscript::FileName(ahead.now.addYears(-10), UpdateRoad::Lan));
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("someone else's notes\n");
        foreign.flush();
        QVERIFY(foreign.setFileTime(past.addYears(-1), QFileDevice::FileModificationTime));
        foreign.close();

        UpdateTranscript transcript; // today's clock
        QVERIFY(transcript.OpenNew(Root(), UpdateRoad::Lan));
        QVERIFY(QFileInfo::exists(transcript.Path()));
        // Reading the note back through the path shows that the open file is still the one in the
        // folder. Had it been deleted, the write would succeed all the same and the text be lost.
        transcript.Note(QStringLiteral("still here"));
        QVERIFY(ReadAll(transcript.Path()).contains("still here"));
        const QStringList names = Names(Root());
        // kKeep transcripts, the new one among them, and the foreign file.
        QCOMPARE(names.size(), UpdateTranscript::kKeep + 1);
        QVERIFY(foreign.exists());
        // The oldest by time of change went: the first one written.
        QVERIFY(!names.contains(UpdateTranscript::FileName(ahead.now, UpdateRoad::Lan)));
        QVERIFY(names.contains(UpdateTranscript::FileName(ahead.now.addSecs(1), UpdateRoad::Lan)));
    }

    // Another process's transcript that is still being written is never
    // deleted, however old it looks: its writer holds its lock.
    void rotationSparesALiveTranscript()
    {
        StepClock clock;
        // Oldest by name and by time of change, and with a transcript's first line, so nothing but
        // the lock keeps it from being removed.
        const QString live = Root() + QStringLiteral("/20200101T000000Z-serial-other.txt");
        QVERIFY(PutTranscript(live, QDateTime::currentDateTimeUtc().addYears(-5)));
        // Its writer's lock: another open file description, as another process has.
        const int fd = ::open(QFile::encodeName(live).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
        // The names run backwards from the clock while the times of change run forwards, so the
        // two orders disagree. With the new transcript and the live one there are kKeep + 7 files
        // before the removal.
        for (int i = 0; i < UpdateTranscript::kKeep + 5; ++i)
            QVERIFY(PutTranscript(Root() + QLatin1Char('/') + UpdateTranscript::FileName(clock.now.addSecs(-i - 10), UpdateRoad::Lan),
                                  past.addSecs(i)));
        UpdateTranscript transcript(clock.Get());
        QVERIFY(transcript.OpenNew(Root(), UpdateRoad::Serial));
        QVERIFY(QFileInfo::exists(live));
        QVERIFY(QFileInfo::exists(transcript.Path()));
        QCOMPARE(Names(Root()).size(), UpdateTranscript::kKeep + 1); // the live one beyond the count
        ::close(fd);

        // This transcript holds its own lock while it is open.
        const int probe = ::open(QFile::encodeName(transcript.Path()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(probe >= 0);
        // LOCK_NB makes a refused flock return -1 at once instead of waiting, and a handle opened
        // for reading is enough to ask.
        QCOMPARE(::flock(probe, LOCK_EX | LOCK_NB), -1);
        ::close(probe);
    }

    // A transcript that cannot take its first line is not opened, and a new
    // file that stayed empty does not stay behind.
    void firstLineRefused()
    {
        // /dev/full opens like any file and refuses each write as if the disk were full, so the
        // open succeeds and the first line fails.
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full on this machine");
        UpdateTranscript transcript;
        int reports = 0;
        QVERIFY(!transcript.OpenPath(QStringLiteral("/dev/full")));
        transcript.SetFailureHandler([&reports](const QString &) { ++reports; });
        QVERIFY2(transcript.ErrorString().contains(QLatin1String("/dev/full")), qPrintable(transcript.ErrorString()));
        QVERIFY(!transcript.IsOpen());
        // A failed open is told by the return value and ErrorString. The handler, set afterwards,
        // must not be given it late.
        QCOMPARE(reports, 0);
    }

    // A write that fails during the update (its reader gone, a full disk) is
    // reported once; the lines after it are dropped, nothing else happens.
    void failureDuringTheUpdate()
    {
        // Declared first and so destroyed last: SIGPIPE stays ignored until the transcript has
        // closed its end.
        IgnoreSigpipe ignore;
        const QString fifo = Root() + QStringLiteral("/fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The reading end comes first and is non-blocking, so this open returns at once. A FIFO
        // opened for writing would have to wait for a reader, or fail without one.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        StepClock clock;
        UpdateTranscript transcript(clock.Get());
        QVERIFY2(transcript.OpenPath(fifo), qPrintable(transcript.ErrorString()));
        QStringList reports;
        transcript.SetFailureHandler([&reports](const QString &text) { reports << text; });
        transcript.Command(QStringLiteral("*IDN?"));
        char bytes[512] = {};
        // The opening note and the command are both in the pipe by now, and one read takes them
        // together.
        QVERIFY(::read(reader, bytes, sizeof bytes) > 0);
        QVERIFY(QByteArray(bytes).contains("SEND    *IDN?"));
        ::close(reader);
        // The first write without a reader gets EPIPE and is reported. The Result after it is
        // dropped without a second report.
        transcript.Reply(QStringLiteral("Maker,Tavrin,1,1.0"));
        transcript.Result(QStringLiteral("succeeded"));
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(fifo) && reports.first().contains(QLatin1String("pipe")),
                 qPrintable(reports.first()));
        // The same text can still be asked for afterwards, by a caller that set no handler.
        QCOMPARE(transcript.WriteError(), reports.first());
    }

    // --log with ".." under a folder that does not exist: refused before any
    // folder is made.
    void dotDotMakesNoFolder()
    {
        UpdateTranscript transcript;
        // Taken step by step, the path climbs out of the test's folder to elsewhere-<name> beside
        // it, and creating it piece by piece would make the folder new on the way. The name of the
        // test's own folder is part of it, so parallel runs do not meet.
        const QString path = Root() + QStringLiteral("/new/../../elsewhere-%1/t.txt").arg(QFileInfo(Root()).fileName());
        QVERIFY(!transcript.OpenPath(path));
        QVERIFY2(transcript.ErrorString().contains(QLatin1String("does not exist")), qPrintable(transcript.ErrorString()));
        QVERIFY(!QFileInfo::exists(Root() + QStringLiteral("/new")));
        QVERIFY(!QFileInfo::exists(Root() + QStringLiteral("/../elsewhere-") + QFileInfo(Root()).fileName()));
        // Folders along the path are still made.
        QVERIFY(transcript.OpenPath(Root() + QStringLiteral("/a/b/t.txt")));
        QVERIFY(QFileInfo::exists(Root() + QStringLiteral("/a/b/t.txt")));
    }

    // A path given outright is emptied and written again, where OpenNew would have looked for a
    // free name.
    void explicitPath()
    {
        StepClock clock;
        const QString path = Root() + QStringLiteral("/logs/run.log");
        QFile old(path);
        QVERIFY(QDir().mkpath(Root() + QStringLiteral("/logs")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content\n");
        old.close();
        UpdateTranscript transcript(clock.Get());
        QVERIFY(transcript.OpenPath(path));
        transcript.Note(QStringLiteral("new"));
        const QByteArray content = ReadAll(path);
        QVERIFY(!content.contains("old content"));
        QVERIFY(content.endsWith("NOTE    new\n"));
    }

    void unwritableFolder()
    {
        // A plain file stands where a folder is needed. Unlike a missing permission, this fails
        // for root as well.
        QFile blocker(Root() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        UpdateTranscript transcript;
        QVERIFY(!transcript.OpenNew(Root() + QStringLiteral("/file/sub"), UpdateRoad::Serial));
        QVERIFY(!transcript.ErrorString().isEmpty());
        QVERIFY(!transcript.IsOpen());
        transcript.Note(QStringLiteral("dropped")); // no file: nothing happens
    }

    // What a run reports, as its transcript holds it: a repeated status once,
    // the stall as a stall, the result once with the last error shown, and
    // nothing after it. A fixed path (--log) is not opened again by a later
    // transfer of the same run, which would truncate it.
    void recorderOfARun()
    {
        StepClock clock;
        // A plan with a path leads to that one file; recorderArmedRoad gives a folder instead and
        // gets a new file in it.
        TranscriptRecorder::Plan plan;
        plan.road = UpdateRoad::Serial;
        plan.path = Root() + QStringLiteral("/log.txt");
        plan.settings = {{QStringLiteral("road"), QStringLiteral("serial")}};
        TranscriptRecorder recorder(plan, clock.Get());
        // There is no path until Open has succeeded, although the plan already names it.
        QCOMPARE(recorder.Path(), QString());
        QVERIFY(recorder.Open());
        recorder.InfoText(QStringLiteral("Update in progress..."));
        recorder.InfoText(QStringLiteral("Update in progress..."));
        recorder.PeerRequest(QStringLiteral("req gui.znc 0400"));
        recorder.Question({UpdateQuestion::Stall, QStringLiteral("Connection timed out, aborting transfer")});
        // The error is written as a note and shown again as the reason in the result line. Its
        // newline becomes \x0a and the spaces before it stay, so each of the two keeps to one
        // line.
        recorder.Question({UpdateQuestion::Error, QStringLiteral("No request!     \nUpdate failed")});
        recorder.End(UpdateResult::TransferFailed);
        // This End and the two calls after it come once the result is written, and must leave the
        // file as it is.
        recorder.End(UpdateResult::Stopped);
        recorder.OpenIfClosed();
        recorder.PeerRequest(QStringLiteral("late"));

        QCOMPARE(recorder.Path(), plan.path);
        QList<QByteArray> lines = ReadAll(plan.path).split('\n');
        // The time takes 24 characters and the space after it one. The empty last entry is what
        // follows the final newline.
        for (QByteArray &line : lines)
            line = line.mid(25); // after the time
        QCOMPARE(lines, (QList<QByteArray>{"NOTE    tavrin-update transcript",
                                           "SETTING road = serial",
                                           "NOTE    Update in progress...",
                                           "PEER    req gui.znc 0400",
                                           "STALL   Connection timed out, aborting transfer",
                                           "NOTE    Error: No request!     \\x0aUpdate failed",
                                           "RESULT  transfer failed: No request!     \\x0aUpdate failed",
                                           ""}));
    }

    // A failed hardware id reads "not connected", the same as NotConnected; the other results each
    // have a text of their own.
    void recorderOutcomes_data()
    {
        QTest::addColumn<UpdateResult>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("succeeded") << UpdateResult::Succeeded << "succeeded";
        QTest::newRow("stopped") << UpdateResult::Stopped << "stopped";
        QTest::newRow("not connected") << UpdateResult::NotConnected << "not connected";
        QTest::newRow("hardware id failed") << UpdateResult::HardwareIdFailed << "not connected";
        QTest::newRow("incompatible") << UpdateResult::Incompatible << "incompatible package";
        QTest::newRow("package incomplete") << UpdateResult::PackageIncomplete << "package incomplete";
        QTest::newRow("link error") << UpdateResult::LinkError << "link error";
        QTest::newRow("unexpected") << UpdateResult::UnexpectedError << "unexpected error";
        QTest::newRow("transfer failed") << UpdateResult::TransferFailed << "transfer failed";
    }
    void recorderOutcomes()
    {
        QFETCH(UpdateResult, result);
        QFETCH(QString, text);
        QCOMPARE(TranscriptRecorder::OutcomeText(result), text);
    }

    // An armed road's transfer opens a new file in the folder, with the package check.
    void recorderArmedRoad()
    {
        TranscriptRecorder::Plan plan;
        plan.road = UpdateRoad::Lan;
        plan.folder = Root() + QStringLiteral("/armed");
        // There is no such folder, so the package check finds nothing and calls the image missing,
        // while the transcript is still written.
        plan.release = Release::Read(Root() + QStringLiteral("/no-release"));
        plan.image = QStringLiteral("app_sw.bin");
        TranscriptRecorder recorder(plan);
        recorder.PeerRequest(QStringLiteral("USER vqx")); // before the transfer: kept for the transcript
        // A folder that does not exist gives an empty list too, so this holds whether or not it
        // has been made yet.
        QVERIFY(Names(plan.folder).isEmpty());
        recorder.OpenIfClosed();
        // The second call finds the transcript open and must not start another file.
        recorder.OpenIfClosed();
        QCOMPARE(Names(plan.folder).size(), 1);
        recorder.End(UpdateResult::Stopped);
        const QByteArray written = ReadAll(recorder.Path());
        QVERIFY(written.contains("NOTE    The instrument began a transfer on the armed road\n"));
        QVERIFY(written.contains("PACKAGE app_sw.bin missing\n"));
        // The client's lines from its first one on, after the transfer's note.
        QVERIFY2(written.indexOf("PEER    USER vqx\n") > written.indexOf("NOTE    The instrument began a transfer"), written.constData());
        QVERIFY(written.endsWith("RESULT  stopped\n"));
    }
};

QTEST_GUILESS_MAIN(TestUpdateTranscript)
#include "tst_updatetranscript.moc"
