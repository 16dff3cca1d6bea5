/*
 * Turns subnets into the lists of addresses to search, either from the --subnet text or from this
 * PC's own interfaces. Parse and OwnSubnets both store the network address with its host bits
 * cleared and refuse a prefix shorter than kWidestPrefix, which bounds the size of what Hosts
 * returns. HostsOf joins several subnets into one list. Addresses are quint32 in host byte order,
 * so adding 1 gives the next address.
 */
#include "cli/Ipv4Subnet.h"

#include "cli/CliOptions.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSet>

namespace {

quint32 Mask(int prefix)
{
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 24 shifts
    // by 8 and gives 0xFFFFFF00.
    return prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
}

} // namespace

std::optional<Ipv4Subnet> Ipv4Subnet::Parse(const QString &text, QString &error)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QString address = slash < 0 ? text : text.left(slash);
    const QString length = slash < 0 ? QString() : text.mid(slash + 1);
    if (slash < 0 || !IsDottedIpv4(address)) {
        error = QStringLiteral("--subnet %1 is not a subnet: write ADDRESS/LENGTH, e.g. 192.168.1.0/24").arg(text);
        return std::nullopt;
    }
    bool ok = false;
    const int prefix = length.toInt(&ok);
    // toInt alone would accept "+8" or "024"; the digit and size tests refuse them. An empty
    // length already fails toInt, so at(0) is not reached for it.
    if (!ok || length.size() > 2 || !length.at(0).isDigit() || prefix < 0 || prefix > 32) {
        error = QStringLiteral("--subnet %1: the length after / is a number from 16 to 32").arg(text);
        return std::nullopt;
    }
    if (prefix < kWidestPrefix) {
        // Computed in 64 bits, because /0 has 2^32 addresses, one more than a quint32 can hold.
        error = QStringLiteral("--subnet %1 is larger than /%2 (%3 addresses): name a smaller part of it")
                    .arg(text, QString::number(kWidestPrefix), QString::number(quint64(1) << (32 - prefix)));
        return std::nullopt;
    }
    Ipv4Subnet subnet;
    subnet.prefix = prefix;
    subnet.network = QHostAddress(address).toIPv4Address() & Mask(prefix);
    return subnet;
}

QList<quint32> Ipv4Subnet::Hosts() const
{
    const quint64 size = quint64(1) << (32 - prefix);
    QList<quint32> hosts;
    // A /32 is one host and a /31 two, with no network or broadcast address to leave out.
    if (size <= 2) {
        for (quint64 i = 0; i < size; ++i)
            hosts << quint32(network + i);
        return hosts;
    }
    hosts.reserve(qsizetype(size - 2));
    // Skips the first and last address: a /24 has size 256 and yields .1 to .254, which are 254
    // hosts.
    for (quint64 i = 1; i + 1 < size; ++i)
        hosts << quint32(network + i);
    return hosts;
}

QString Ipv4Subnet::AddressText(quint32 address)
{
    return QHostAddress(address).toString();
}

QString Ipv4Subnet::ToString() const
{
    return QStringLiteral("%1/%2").arg(AddressText(network)).arg(prefix);
}

// An empty list comes with error set; otherwise error is left untouched.
QList<Ipv4Subnet> Ipv4Subnet::OwnSubnets(QString &error)
{
    QList<Ipv4Subnet> subnets;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            // A negative prefix length means that Qt does not know the netmask.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.prefixLength() < 0)
                continue;
            Ipv4Subnet subnet;
            subnet.prefix = entry.prefixLength();
            subnet.network = entry.ip().toIPv4Address() & Mask(subnet.prefix);
            if (subnet.prefix < kWidestPrefix) {
                error = QStringLiteral("the subnet %1 of %2 is larger than /%3: name the part to search with --subnet")
                            .arg(subnet.ToString(), interface.humanReadableName(), QString::number(kWidestPrefix));
                // One subnet that is too large ends the whole search, dropping those already
                // found, so that no part is left out silently.
                return {};
            }
            // Two interfaces, such as cable and wireless, may be on the same subnet.
            if (!subnets.contains(subnet))
                subnets << subnet;
        }
    }
    if (subnets.isEmpty())
        error = QStringLiteral("this PC has no IPv4 network up: name the subnet to search with --subnet");
    return subnets;
}

QList<quint32> Ipv4Subnet::HostsOf(const QList<Ipv4Subnet> &subnets)
{
    QList<quint32> addresses;
    QSet<quint32> seen;
    for (const Ipv4Subnet &subnet : subnets) {
        for (quint32 address : subnet.Hosts()) {
            if (!seen.contains(address)) {
                seen.insert(address);
                addresses << address;
            }
        }
    }
    return addresses;
}
