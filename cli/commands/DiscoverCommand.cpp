/*
 * Scans IPv4 subnets for instruments and reports those that answer, marking which of them can take
 * a given release. RunDiscover settles the address list first, then reads the release's model,
 * runs the scan and turns each answer into a Found. That list then feeds either JSON lines or a
 * text table with an optional hosts file. Finish ends the early failures and the JSON run, so a
 * JSON reader gets a closing result line in both cases. In text mode the data goes to out, while
 * errors and the closing summary go to err.
 */
#include "cli/commands/DiscoverCommand.h"

#include "cli/output/CliEvent.h"
#include "cli/ExitCodes.h"
#include "cli/output/HumanText.h"
#include "instrument/InstrumentIdentity.h"
#include "cli/runs/InstrumentScan.h"
#include "cli/Ipv4Subnet.h"
#include "cli/output/JsonSink.h"
#include "cli/output/TextTable.h"
#include "release/UpdatePackage.h"

#include <QIODevice>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// One answering instrument. The compatible flag is worked out once, in RunDiscover, so the table,
// the JSON lines, the count and the hosts file agree on it.
struct Found
{
    QString address;
    InstrumentIdentity identity;
    bool compatible = false;
};

// The three counts default to 0 for runs that end before the scan. In text mode they are not
// printed, and an empty error prints nothing.
int Finish(bool json, QIODevice &out, QIODevice &err, int exitCode, const QString &error, int probed = 0,
           int found = 0, int compatible = 0)
{
    if (json) {
        QJsonObject result = JsonSink::ToJson(CliEvent::Result(exitCode, error, QString()));
        result.insert(QStringLiteral("addresses"), probed);
        result.insert(QStringLiteral("found"), found);
        result.insert(QStringLiteral("compatible"), compatible);
        out.write(JsonSink::Line(result));
    } else if (!error.isEmpty()) {
        err.write((QStringLiteral("tavrin-update: ") + HumanText::OneLine(error) + QLatin1Char('\n')).toUtf8());
    }
    return exitCode;
}

QJsonObject FoundObject(const Found &found)
{
    // The identity fields go in as parsed, without the Printable step that the table and the hosts
    // file apply.
    QJsonObject object = JsonSink::Header(QStringLiteral("instrument_found"));
    object.insert(QStringLiteral("address"), found.address);
    object.insert(QStringLiteral("maker"), found.identity.maker);
    object.insert(QStringLiteral("model"), found.identity.model);
    object.insert(QStringLiteral("serial"), found.identity.serial);
    object.insert(QStringLiteral("firmware"), found.identity.firmware);
    object.insert(QStringLiteral("compatible"), found.compatible);
    return object;
}

bool WriteHostsFile(const QString &path, const QList<Found> &instruments, const QString &releaseModel,
                    QString &error)
{
    QString text = QStringLiteral("# Instruments found by tavrin-update discover that take a %1 release;\n"
                                  "# for tavrin-update lan --hosts.\n")
                       .arg(InstrumentIdentity::Printable(releaseModel));
    for (const Found &found : instruments) {
        if (!found.compatible)
            continue;
        // A '#' opens the remark on each line, so one inside an instrument's own reply becomes
        // '_': a serial A#7 is written as A_7.
        const auto field = [](const QString &value) {
            return InstrumentIdentity::Printable(value).replace(QLatin1Char('#'), QLatin1Char('_'));
        };
        // One arg() call with all five strings fills the places in a single pass. With chained
        // calls, a reply that contains "%2" would itself be taken for a place.
        text += QStringLiteral("%1  # %2 %3 serial %4 firmware %5\n")
                    .arg(found.address, field(found.identity.maker), field(found.identity.model),
                         field(found.identity.serial), field(found.identity.firmware));
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failure at any
    // of the three steps leaves an existing hosts file as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        error = QStringLiteral("cannot write the hosts file %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool IsCompatibleModel(const QString &model, const QString &releaseModel)
{
    // The comparison is exact, letter case included. The empty test matters when the release names
    // no model: without it, an instrument that gave no model would match, as two empty strings are
    // equal.
    return model == QLatin1String("Tavrin") || (!model.isEmpty() && model == releaseModel);
}

int RunDiscover(const CliOptions &options, const QString &release, bool stdoutIsTerminal, QIODevice &out,
                QIODevice &err)
{
    QString error;
    QList<Ipv4Subnet> subnets;
    for (const QString &text : options.subnets) {
        // The first subnet that does not parse ends the run before any address is asked.
        if (const std::optional<Ipv4Subnet> subnet = Ipv4Subnet::Parse(text, error))
            subnets << *subnet;
        else
            return Finish(options.json, out, err, ExitUsage, error);
    }
    if (subnets.isEmpty()) {
        subnets = Ipv4Subnet::OwnSubnets(error);
        if (subnets.isEmpty())
            return Finish(options.json, out, err, ExitUsage, error);
    }
    const QList<quint32> addresses = Ipv4Subnet::HostsOf(subnets);

    // An empty model is not an error here: the scan still runs, and then only instruments that
    // call themselves Tavrin count as compatible.
    UpdatePackage package(release);
    package.ReadVersionFile();
    const QString releaseModel = package.Model();

    // The cast keeps the low 16 bits, so tcpPort must already be in range: 70561 would become
    // 5025.
    InstrumentScan scan(addresses, quint16(options.tcpPort), options.discoverTimeoutMs);
    QList<Found> instruments;
    for (const InstrumentScan::Answer &answer : scan.Run()) {
        Found found;
        found.address = Ipv4Subnet::AddressText(answer.address);
        found.identity = InstrumentIdentity::Parse(answer.line);
        found.compatible = IsCompatibleModel(found.identity.model, releaseModel);
        instruments << found;
    }
    const int compatible = int(std::count_if(instruments.cbegin(), instruments.cend(),
                                             [](const Found &found) { return found.compatible; }));
    // Compatibility plays no part in the exit code: three answers of which none fits the release
    // still give ExitUpdated.
    const int exitCode = instruments.isEmpty() ? ExitUnreachable : ExitUpdated;
    const QString summary = QStringLiteral("%1 addresses asked, %2 instruments answered, %3 take the %4 release")
                                .arg(QString::number(addresses.size()), QString::number(instruments.size()),
                                     QString::number(compatible), InstrumentIdentity::Printable(releaseModel));

    if (options.json) {
        for (const Found &found : std::as_const(instruments))
            out.write(JsonSink::Line(FoundObject(found)));
        // When nobody answered, the summary serves as the error text of the result line; otherwise
        // the error stays empty.
        return Finish(true, out, err, exitCode, instruments.isEmpty() ? summary : QString(), int(addresses.size()),
                      int(instruments.size()), compatible);
    }
    TextTable table({QStringLiteral("ADDRESS"), QStringLiteral("MAKER"), QStringLiteral("MODEL"),
                     QStringLiteral("SERIAL"), QStringLiteral("FIRMWARE"), QStringLiteral("COMPATIBLE")});
    for (const Found &found : std::as_const(instruments)) {
        const InstrumentIdentity &id = found.identity;
        table.AddRow({found.address, InstrumentIdentity::Printable(id.maker), InstrumentIdentity::Printable(id.model),
                      InstrumentIdentity::Printable(id.serial), InstrumentIdentity::Printable(id.firmware),
                      found.compatible ? QStringLiteral("yes") : QStringLiteral("no")});
    }
    // On a terminal an empty result prints nothing rather than a lone heading.
    out.write((stdoutIsTerminal ? (table.IsEmpty() ? QString() : table.Table()) : table.Lines()).toUtf8());
    // The table is already out at this point, so a failed write changes the exit code but loses no
    // results. With no compatible instrument the file still gets written, holding just its two
    // heading lines.
    if (!options.hostsFileOut.isEmpty() && !WriteHostsFile(options.hostsFileOut, instruments, releaseModel, error))
        return Finish(false, out, err, ExitUsage, error);
    err.write((summary + QLatin1Char('\n')).toUtf8());
    return exitCode;
}
