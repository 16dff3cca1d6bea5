/*
 * Lists the machine's serial ports in one of three forms: JSON Lines, a table for a terminal, or
 * plain lines for anything else. RunPorts reads the port list once and hands that same list to
 * ComButtonFor for each row, so the rows and their COM numbers belong to one look at the system.
 * Every form returns ExitUpdated, an empty list included.
 */
#include "cli/commands/PortsCommand.h"

#include "cli/output/CliEvent.h"
#include "cli/ExitCodes.h"
#include "instrument/InstrumentIdentity.h"
#include "cli/output/JsonSink.h"
#include "link/SerialPortList.h"
#include "cli/output/TextTable.h"

#include <QFileInfo>
#include <QIODevice>
#include <QJsonObject>

namespace {

// Texts from the system (a USB product name) are shown escaped.
QString Safe(const QString &text)
{
    return InstrumentIdentity::Printable(text);
}

// Empty text becomes JSON null, so the key stays in the object and a reader needs one test for a
// value the port lacks.
QJsonValue OrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// Zero or less means no COM number: 3 gives "COM3", 0 gives an empty string, which ends as null in
// JSON and as an empty cell in the table.
QString ComName(int button)
{
    return button > 0 ? QStringLiteral("COM%1").arg(button) : QString();
}

QJsonObject PortObject(const SerialPortEntry &port, int button)
{
    // Split at the colon: "0403:6001" would give vendor "0403" and product "6001", and an empty
    // text gives null for both.
    const QString ids = port.UsbIds();
    QJsonObject object = JsonSink::Header(QStringLiteral("port"));
    const QJsonObject fields{{QStringLiteral("device"), port.device},
            {QStringLiteral("by_id"), OrNull(port.byId)},
            {QStringLiteral("kind"), SerialPortEntry::KindName(port.kind)},
            {QStringLiteral("vendor_id"), OrNull(ids.section(QLatin1Char(':'), 0, 0))},
            {QStringLiteral("product_id"), OrNull(ids.section(QLatin1Char(':'), 1, 1))},
            {QStringLiteral("manufacturer"), OrNull(port.manufacturer)},
            {QStringLiteral("product"), OrNull(port.product)},
            {QStringLiteral("serial_number"), OrNull(port.serialNumber)},
            {QStringLiteral("com"), OrNull(ComName(button))}};
    // insert() replaces a key that is already there, so a field wins over a header key of the same
    // name.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace

int RunPorts(bool json, bool stdoutIsTerminal, QIODevice &out)
{
    const QList<SerialPortEntry> ports = SerialPortList::Current();
    if (json) {
        for (const SerialPortEntry &port : ports)
            out.write(JsonSink::Line(PortObject(port, SerialPortList::ComButtonFor(port, ports))));
        // The closing line carries the count; with no port present it is the only line, with
        // "ports" at 0.
        QJsonObject result = JsonSink::ToJson(CliEvent::Result(ExitUpdated, QString(), QString()));
        result.insert(QStringLiteral("ports"), int(ports.size()));
        out.write(JsonSink::Line(result));
        return ExitUpdated;
    }
    TextTable table({QStringLiteral("DEVICE"), QStringLiteral("BY-ID"), QStringLiteral("KIND"),
                     QStringLiteral("USB ID"), QStringLiteral("MANUFACTURER"), QStringLiteral("PRODUCT"),
                     QStringLiteral("SERIAL"), QStringLiteral("COM")});
    for (const SerialPortEntry &port : ports) {
        // The table shows the by-id name, the lines its whole path.
        const QString byId = stdoutIsTerminal && !port.byId.isEmpty() ? QFileInfo(port.byId).fileName() : port.byId;
        table.AddRow({Safe(port.device), Safe(byId), SerialPortEntry::KindName(port.kind), port.UsbIds(),
                      Safe(port.manufacturer), Safe(port.product), Safe(port.serialNumber),
                      ComName(SerialPortList::ComButtonFor(port, ports))});
    }
    // The sentence for an empty list goes to a terminal only, so a script that reads the lines
    // never takes it for a port.
    if (!stdoutIsTerminal)
        out.write(table.Lines().toUtf8());
    else if (table.IsEmpty())
        out.write("No serial port found.\n");
    else
        out.write(table.Table().toUtf8());
    return ExitUpdated;
}
