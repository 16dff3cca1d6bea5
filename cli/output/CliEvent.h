#pragma once
#include <QDateTime>
#include <QList>
#include <QString>

// What happens during a run of tavrin-update, as the sinks see it. One plain
// struct: each type fills the fields its JSON object documents
// (docs/cli-events.md); the rest stay at their defaults.
enum class CliEventType {
    Package,      // the release: model, version, text line, folder
    PackageFile,  // one file of the release with its size and SHA-256, or missing
    ImageRange,   // which application image a range of hardware ids selects
    Manifest,     // the release's SHA256SUMS and its signature
    Connected,    // the link to the instrument is open
    Model,        // the instrument's model field
    Identity,     // the instrument's maker, model, serial number and firmware
    Verified,     // --verify: the instrument came back running the release's firmware
    ImageChosen,  // the hardware id and the image it selects
    Plan,         // a dry run's plan: files, sizes, the update command
    Status,       // a status line, e.g. "Press any key on the Tavrin to start update"
    Question,     // a question and the answer given
    Message,      // a message box's text (level info or error)
    FileStarted,
    Progress,
    FileDone,
    Stall,
    FreshAttempt,
    Result,       // the last event: exit code and error text
};

struct CliFile
{
    QString name;
    qint64 size = -1;  // -1: unknown or missing
    QString sha256;    // lower-case hex; empty when not computed
    bool present = true;
};

struct CliEvent
{
    CliEventType type = CliEventType::Status;
    QDateTime at = QDateTime::currentDateTime();

    QString text;      // status, message, question, stall, fresh attempt, result error
    bool error = false; // message: an error box
    bool warning = false; // message: a warning (check: a release that works but looks wrong)
    // message, result: the system's words for the error number of a link
    // error ("Connect ERROR #111": "connection refused"); "" when none.
    QString systemError;
    QString road;      // connected: "serial" or "lan"
    QString target;    // connected: device or address:port
    QString model;     // package, model, plan, identity
    QString maker;     // identity
    QString serial;    // identity
    QString firmware;  // identity, verified
    QString version;   // package
    QString folder;    // package
    QString hardwareId; // image chosen
    QString image;     // image chosen, image range, plan
    QString command;   // plan: the update command
    bool answer = false; // question
    CliFile file;      // package file, file started/done, progress
    QList<CliFile> files; // plan
    int lowest = 0, highest = 0; // image range (INT_MIN / INT_MAX: open end)
    qint64 fileBytes = 0, fileSize = 0, totalBytes = 0, totalSize = 0; // progress
    double rate = -1;  // progress: bytes per second, negative when unknown
    qint64 secondsLeft = -1; // progress: negative when unknown
    int exitCode = 0;  // result
    QString transcript; // result: the transcript's path, if any
    QString transcriptError; // result: why the transcript stops early, if it does
    QString manifest;   // manifest: absent, ok or damaged (file: the file at fault; text: why)
    QString manifestSha256;
    QString signature;  // manifest: absent, valid, invalid or untrusted
    QString keyId;      // manifest: the signer's key id
    QString comment;    // manifest: the signature's trusted comment, when valid
    QString outcome;    // result: the outcome word when the exit code alone does not say it ("current")

    static CliEvent Package(const QString &model, const QString &version, const QString &text,
                            const QString &folder);
    static CliEvent PackageFile(const CliFile &file);
    static CliEvent ImageRange(int lowest, int highest, const QString &image, bool present);
    static CliEvent Manifest(const QString &manifest, const QString &manifestSha256, const QString &file,
                             const QString &reason, const QString &signature, const QString &keyId,
                             const QString &comment);
    static CliEvent Connected(const QString &road, const QString &target);
    static CliEvent Model(const QString &model);
    // Fields as read (untrusted); stored printable-escaped.
    static CliEvent Verified(const QString &firmware);
    static CliEvent Identity(const QString &maker, const QString &model, const QString &serial,
                             const QString &firmware);
    static CliEvent ImageChosen(const QString &hardwareId, const QString &image);
    static CliEvent Plan(const QString &model, const QString &image, const QList<CliFile> &files,
                         const QString &command);
    static CliEvent Status(const QString &text);
    static CliEvent Question(const QString &text, bool answer);
    static CliEvent Message(const QString &text, bool error);
    static CliEvent Warning(const QString &text);
    static CliEvent FileStarted(const QString &name, qint64 size);
    static CliEvent Progress(const QString &name, qint64 fileBytes, qint64 fileSize, qint64 totalBytes,
                             qint64 totalSize, double rate, qint64 secondsLeft);
    static CliEvent FileDone(const QString &name, qint64 size);
    static CliEvent Stall(const QString &text);
    static CliEvent FreshAttempt(const QString &text);
    static CliEvent Result(int exitCode, const QString &error, const QString &transcript);
};

// The system's words for the number of a link error text ("<what> ERROR #<n>",
// n > 0): "connection refused" for "Connect ERROR #111"; "" for other texts.
QString SystemErrorWords(const QString &text);

// The event's name in the JSON stream ("file_started", ...); stable.
QString EventTypeName(CliEventType type);
// The outcome word of an exit code in the result ("ok", "failed", ...); stable.
QString OutcomeName(int exitCode);
// A result's outcome word: its own when set, else the exit code's.
QString OutcomeOf(const CliEvent &result);
