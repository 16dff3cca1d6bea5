/*
 * Collects the serial ports, puts them in a fixed order and maps them to COM buttons. Current
 * picks the source, a folder of symlinks or the system; both sources fill one SerialPortEntry per
 * port and end in Arrange, which drops built-in nodes without hardware and sorts the rest. The
 * position after that sort is the button number, so ForComButton and ComButtonFor need a list that
 * went through Arrange. Environment variables are read anew at each call, and no state is kept
 * between calls.
 */
#include "link/SerialPortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <optional>

namespace {

// A description file is a few lines; anything bigger is not one.
constexpr qint64 kMaxDescriptionBytes = 4096;
const char kDescriptionSuffix[] = ".port";

// The digits from..to without leading zeros (one zero stays).
QStringView Digits(const QString &text, qsizetype from, qsizetype to)
{
    // Stopping one short of the end keeps the last digit, so "000" gives "0" and "007" gives "7".
    // The view returned points into text, which must outlive it.
    while (from < to - 1 && text.at(from) == QLatin1Char('0'))
        ++from;
    return QStringView(text).mid(from, to - from);
}

// "ttyS2" before "ttyS10": runs of digits compare by their value.
bool NaturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            const QStringView na = Digits(a, i, ei);
            const QStringView nb = Digits(b, j, ej);
            // Without leading zeros, the longer run is the larger number, and runs of equal length
            // compare correctly as text. For "ttyS2" and "ttyS10" the runs are "2" and "10": 1 < 2
            // characters, so ttyS2 comes first. No conversion to an integer means that a long
            // serial number cannot overflow.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    // At least one text is used up here, so the one with nothing left sorts first. "a01" and "a1"
    // both end with nothing left: neither is less, and the stable sort keeps their order.
    return a.size() - i < b.size() - j;
}

// The sort's first key: 0 built-in, 1 USB with a by-id name, 2 USB without one.
int Group(const SerialPortEntry &port)
{
    if (!port.IsUsb())
        return 0;
    return port.byId.isEmpty() ? 2 : 1;
}

std::optional<quint16> HexId(const QString &text)
{
    // The pattern rejects empty text, a "0x" prefix and a fifth digit, which the cast to 16 bits
    // would otherwise cut off.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    return quint16(text.toUInt(nullptr, 16));
}

SerialPortEntry::Kind KindOf(const QSerialPortInfo &info)
{
    const QString name = info.portName();
    // Tested before the vendor id, because a ttyACM device usually reports one too and would be
    // taken for an adapter.
    if (name.startsWith(QLatin1String("ttyACM")))
        return SerialPortEntry::Kind::UsbCdc;
    if (info.hasVendorIdentifier() || name.startsWith(QLatin1String("ttyUSB")))
        return SerialPortEntry::Kind::UsbAdapter;
    return SerialPortEntry::Kind::BuiltIn;
}

// /dev/serial/by-id: each link names a USB port by maker, product and serial number.
QHash<QString, QString> ByIdNames(const QString &folder)
{
    QHash<QString, QString> names;
    // QDir::System is needed for the links to show up: their targets are device nodes, which the
    // other filters leave out.
    const QFileInfoList links =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        const QString device = link.canonicalFilePath();
        // Two links may lead to one device. The list is sorted by name, so the first name wins and
        // the choice stays the same from run to run.
        if (!device.isEmpty() && !names.contains(device))
            names.insert(device, link.absoluteFilePath());
    }
    return names;
}

} // namespace

QString SerialPortEntry::KindName(Kind kind)
{
    switch (kind) {
    case Kind::BuiltIn:
        return QStringLiteral("built-in");
    case Kind::UsbAdapter:
        return QStringLiteral("usb");
    case Kind::UsbCdc:
        return QStringLiteral("usb-cdc");
    }
    return QString();
}

QString SerialPortEntry::UsbIds() const
{
    if (!hasUsbIds)
        return QString();
    return QStringLiteral("%1:%2").arg(vendorId, 4, 16, QLatin1Char('0')).arg(productId, 4, 16, QLatin1Char('0'));
}

QList<SerialPortEntry> SerialPortList::Current()
{
    const QString folder = qEnvironmentVariable(kFolderVariable);
    return folder.isEmpty() ? FromSystem() : FromFolder(folder);
}

QList<SerialPortEntry> SerialPortList::FromSystem()
{
    const QHash<QString, QString> byId = ByIdNames(QStringLiteral("/dev/serial/by-id"));
    QList<SerialPortEntry> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialPortEntry port;
        port.device = info.systemLocation();
        // sysfs may know a tty whose node this system (a container) lacks.
        if (!QFileInfo::exists(port.device))
            continue;
        port.kind = KindOf(info);
        // ByIdNames keys its table by canonical path, so the device must be resolved the same way
        // before the lookup.
        port.byId = byId.value(QFileInfo(port.device).canonicalFilePath());
        port.hasUsbIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
        port.vendorId = info.vendorIdentifier();
        port.productId = info.productIdentifier();
        port.manufacturer = info.manufacturer();
        port.product = info.description();
        port.serialNumber = info.serialNumber();
        if (!port.IsUsb())
            port.hardware = BuiltInHasHardware(info.portName());
        ports.append(port);
    }
    return Arrange(ports);
}

QList<SerialPortEntry> SerialPortList::FromFolder(const QString &folder)
{
    QList<SerialPortEntry> ports;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : entries) {
        if (!link.isSymLink() || link.fileName().endsWith(QLatin1String(kDescriptionSuffix)))
            continue;
        SerialPortEntry port;
        port.device = link.canonicalFilePath();
        if (port.device.isEmpty())
            continue; // unplugged
        // The default has to stand before the description is read, since a "kind" line there
        // replaces it.
        port.kind = SerialPortEntry::Kind::UsbAdapter;
        QFile description(link.absoluteFilePath() + QLatin1String(kDescriptionSuffix));
        if (description.open(QIODevice::ReadOnly)) {
            QString error;
            if (!ReadDescription(description.read(kMaxDescriptionBytes), port, error)) {
                // A bad description drops the whole port, because ReadDescription may have filled
                // some of the fields before it met the bad line.
                qWarning("%s: %s", qPrintable(description.fileName()), qPrintable(error));
                continue;
            }
        }
        // Decided only now, after the description had its chance to turn the port into a built-in
        // one, which carries no by-id name.
        if (port.IsUsb())
            port.byId = link.absoluteFilePath();
        ports.append(port);
    }
    return Arrange(ports);
}

QList<SerialPortEntry> SerialPortList::Arrange(QList<SerialPortEntry> ports)
{
    ports.removeIf([](const SerialPortEntry &port) { return !port.IsUsb() && !port.hardware; });
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortEntry &a, const SerialPortEntry &b) {
        if (Group(a) != Group(b))
            return Group(a) < Group(b);
        // Only the link's own name counts, not its folder. Entries with the same by-id name fall
        // through to the comparison by device.
        if (Group(a) == 1 && a.byId != b.byId)
            return NaturalLess(QFileInfo(a.byId).fileName(), QFileInfo(b.byId).fileName());
        return NaturalLess(a.device, b.device);
    });
    return ports;
}

bool SerialPortList::BuiltInHasHardware(const QString &ttyName, const QString &sysClassTty)
{
    QFile type(sysClassTty + QLatin1Char('/') + ttyName + QStringLiteral("/type"));
    if (!type.open(QIODevice::ReadOnly))
        return true; // not a serial-core port: nothing says it is empty
    return type.read(32).trimmed() != "0";
}

bool SerialPortList::ReadDescription(const QByteArray &text, SerialPortEntry &entry, QString &error)
{
    // Both ids are held back until all lines are read, so that half a pair never reaches the
    // entry. Being optional, an id of 0 still counts as given.
    std::optional<quint16> vendor;
    std::optional<quint16> product;
    int number = 0;
    for (const QByteArray &raw : text.split('\n')) {
        // Counted before blank lines and comments are skipped, so the number in an error is the
        // line's place in the file.
        ++number;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // -1 means no equals sign, 0 an empty key. Only the first sign splits the line:
        // "product=A=B" gives the value "A=B".
        if (equals <= 0) {
            error = QStringLiteral("line %1 is not key=value").arg(number);
            return false;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("kind")) {
            if (value == QLatin1String("built-in"))
                entry.kind = SerialPortEntry::Kind::BuiltIn;
            else if (value == QLatin1String("usb"))
                entry.kind = SerialPortEntry::Kind::UsbAdapter;
            else if (value == QLatin1String("usb-cdc"))
                entry.kind = SerialPortEntry::Kind::UsbCdc;
            else {
                error = QStringLiteral("line %1: kind is built-in, usb or usb-cdc").arg(number);
                return false;
            }
        } else if (key == QLatin1String("hardware")) {
            if (value != QLatin1String("yes") && value != QLatin1String("no")) {
                error = QStringLiteral("line %1: hardware is yes or no").arg(number);
                return false;
            }
            entry.hardware = value == QLatin1String("yes");
        } else if (key == QLatin1String("vid") || key == QLatin1String("pid")) {
            const std::optional<quint16> id = HexId(value);
            if (!id) {
                error = QStringLiteral("line %1: %2 is up to four hexadecimal digits").arg(QString::number(number), key);
                return false;
            }
            (key == QLatin1String("vid") ? vendor : product) = id;
        } else if (key == QLatin1String("serial")) {
            entry.serialNumber = value;
        } else if (key == QLatin1String("manufacturer")) {
            entry.manufacturer = value;
        } else if (key == QLatin1String("product")) {
            entry.product = value;
        } else {
            error = QStringLiteral("line %1: unknown key %2").arg(QString::number(number), key);
            return false;
        }
    }
    if (vendor.has_value() != product.has_value()) {
        error = QStringLiteral("vid and pid go together");
        return false;
    }
    if (vendor) {
        entry.hasUsbIds = true;
        entry.vendorId = *vendor;
        entry.productId = *product;
    }
    return true;
}

QString SerialPortList::ComVariable(int comPort)
{
    // The temporary byte array lives until the end of this expression, so its pointer stays valid
    // for the call.
    return qEnvironmentVariable(QStringLiteral("TAVRIN_COM%1").arg(comPort).toLatin1().constData());
}

const SerialPortEntry *SerialPortList::ForComButton(int comPort, const QList<SerialPortEntry> &ports)
{
    if (comPort < 1 || comPort > kComButtons || comPort > ports.size())
        return nullptr;
    // The pointer leads into the caller's list and is valid only while that list lives unchanged.
    return &ports.at(comPort - 1);
}

int SerialPortList::ComButtonFor(const SerialPortEntry &port, const QList<SerialPortEntry> &ports)
{
    // The lowest button wins. A set variable takes its button away from the list: if TAVRIN_COM1
    // names another device, the first port of the list is not on button 1 and gets 0 unless
    // another variable names it.
    for (int n = 1; n <= kComButtons; ++n) {
        const QString named = ComVariable(n);
        if (!named.isEmpty()) {
            const QList<SerialPortEntry> only{port};
            if (Find(named, only))
                return n;
        } else if (const SerialPortEntry *opened = ForComButton(n, ports); opened && opened->device == port.device) {
            return n;
        }
    }
    return 0;
}

const SerialPortEntry *SerialPortList::Find(const QString &path, const QList<SerialPortEntry> &ports)
{
    // Empty when the path does not exist; then only the literal comparison counts. Without the
    // check for empty below, two missing nodes would compare as equal.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const SerialPortEntry &port : ports) {
        if (path == port.device || (!port.byId.isEmpty() && path == port.byId))
            return &port;
        if (!canonical.isEmpty() && canonical == QFileInfo(port.device).canonicalFilePath())
            return &port;
    }
    return nullptr;
}
