#pragma once
#include <QList>
#include <QString>

#include <optional>

// An IPv4 subnet in CIDR form ("192.168.1.0/24") and the host addresses it
// holds. Subnets larger than /16 are refused: a search of one takes too long
// to be what was meant.
struct Ipv4Subnet
{
    static constexpr int kWidestPrefix = 16;

    quint32 network = 0; // host bits cleared
    int prefix = 32;

    bool operator==(const Ipv4Subnet &other) const = default;

    // nullopt with a one-line reason when text is not a subnet this program searches.
    static std::optional<Ipv4Subnet> Parse(const QString &text, QString &error);
    // The host addresses: without the network and broadcast addresses, except
    // for /31 and /32, which have none to spare.
    QList<quint32> Hosts() const;
    // The host addresses of several subnets, each once, in the order given.
    static QList<quint32> HostsOf(const QList<Ipv4Subnet> &subnets);
    QString ToString() const;
    static QString AddressText(quint32 address);

    // The IPv4 subnets of this PC's interfaces that are up (loopback left
    // out); error names one that is wider than /16, or says there is none.
    static QList<Ipv4Subnet> OwnSubnets(QString &error);
};
