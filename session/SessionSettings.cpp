/*
 * Picks a serial road's device; an empty road.device still wins over serialDevice.
 */
#include "session/SessionSettings.h"

#include "link/CPort.h"

QString SessionSettings::SerialDeviceFor(const SerialRoadSettings &road) const
{
    if (road.device)
        return *road.device;
    return serialDevice.isEmpty() ? CPort::DeviceForComPort(road.comPort) : serialDevice;
}
