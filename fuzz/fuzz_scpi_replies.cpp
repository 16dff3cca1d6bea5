// The readers of the instrument's SCPI replies: the model field of the
// identity reply, the "OK" of the echo and update acknowledgements, and the
// hardware identity with the image it chooses. Byte 0 picks the reader; the
// rest is the reply as the port delivers it.
// Invariants: no reader returns more than it was given, the model field is a
// piece of the reply, an acknowledgement is judged like an ASCII upper-case
// search, and every hardware answer chooses one of the three images.

#include "fuzz/FuzzSupport.h"
#include "instrument/InstrumentDialogue.h"
#include "release/PackageFiles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace {

void CheckModel(const QByteArray &reply)
{
    const QString model = InstrumentDialogue::ModelField(reply);
    FUZZ_CHECK(model.isEmpty() || model.size() < reply.size());
    FUZZ_CHECK(!model.contains(QLatin1Char(',')));
    if (!model.isEmpty())
        FUZZ_CHECK(reply.contains(model.toLatin1()));
    // Fewer than two commas give no model.
    if (reply.count(',') < 2)
        FUZZ_CHECK(model.isEmpty());
}

void CheckAcknowledgement(const QByteArray &reply)
{
    QByteArray kept = reply;
    const bool ok = InstrumentDialogue::HoldsOk(kept);
    FUZZ_CHECK(kept.size() == reply.size());
    bool expected = false;
    for (qsizetype i = 0; i + 1 < reply.size() && !expected; ++i)
        expected = (reply[i] | 0x20) == 'o' && (reply[i + 1] | 0x20) == 'k';
    FUZZ_CHECK(ok == expected);
    // The reply is kept upper-cased: a second look finds the same.
    FUZZ_CHECK(InstrumentDialogue::HoldsOk(kept) == ok);
}

void CheckHardwareId(const QByteArray &reply)
{
    QString id = QString::fromLatin1(reply);
    StripReply(id);
    FUZZ_CHECK(id.size() <= reply.size());
    FUZZ_CHECK(!id.contains(QLatin1Char('\r')) && !id.contains(QLatin1Char('\n')) && !id.contains(QLatin1Char('"')));
    const int n = ParseLeadingInt(id);
    QString image;
    const QString command = SelectAppImage(id, UpdateRoad::Serial, image);
    const QString expected = n >= 5 ? QStringLiteral("app_H3.bin") : n >= 3 ? QStringLiteral("app_32.bin")
                                                                            : QStringLiteral("app_sw.bin");
    FUZZ_CHECK(image == expected);
    FUZZ_CHECK(command.contains(QLatin1Char('"') + expected + QLatin1Char('"')));
    FUZZ_CHECK(command.size() < 120);
    // The stripped answer chooses the same image as the raw one.
    SelectAppImage(QString::fromLatin1(reply), UpdateRoad::Lan, image);
    FUZZ_CHECK(image == expected);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return RunPickedReader(data, size, {CheckModel, CheckAcknowledgement, CheckHardwareId});
}
