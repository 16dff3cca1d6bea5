#pragma once
#include <QString>

// One serial port as the port list shows it and the COM buttons open it.
struct SerialPortEntry
{
    enum class Kind { BuiltIn, UsbAdapter, UsbCdc };

    QString device;       // the node opened, e.g. /dev/ttyUSB0
    QString byId;         // its /dev/serial/by-id name; empty when it has none
    Kind kind = Kind::BuiltIn;
    bool hasUsbIds = false;
    quint16 vendorId = 0;
    quint16 productId = 0;
    QString manufacturer;
    QString product;
    QString serialNumber;
    // Built-in only: a UART answers behind the node. Every PC has /dev/ttyS0..
    // whether or not a UART is there; those without one are left out.
    bool hardware = true;

    bool IsUsb() const { return kind != Kind::BuiltIn; }
    // "usb", "usb-cdc" or "built-in": the words of the listing and its JSON.
    static QString KindName(Kind kind);
    // "0403:6001"; empty without USB ids.
    QString UsbIds() const;
};
