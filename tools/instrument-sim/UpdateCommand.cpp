/*
 * Checks an update command by strict comparison and picks the application image for a hardware-id
 * reply. Parse tests the shape of the whole line, then extracts the quoted names and compares them
 * with a fixed list. Road and names are stored only after every test has passed, so a failed call
 * leaves the former result in place.
 */
#include "tools/instrument-sim/UpdateCommand.h"

#include <QRegularExpression>

bool UpdateCommand::Parse(const QByteArray& line, QString* error)
{
    static const QRegularExpression form(
        QStringLiteral("^SERVICE:UPDATE (RS232|FTP)((?:, \"[^\"]*\")*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(line));
    if (!match.hasMatch()) {
        *error = QStringLiteral("not of the form SERVICE:UPDATE RS232|FTP, \"name\", ...");
        return false;
    }
    QStringList names;
    static const QRegularExpression quoted(QStringLiteral(", \"([^\"]*)\""));
    for (auto it = quoted.globalMatch(match.captured(2)); it.hasNext();)
        names << it.next().captured(1);

    static const QStringList images = {QStringLiteral("app_sw.bin"), QStringLiteral("app_32.bin"),
                                       QStringLiteral("app_H3.bin")};
    // The second entry is copied from the input, so the loop below cannot fail on it; the images
    // list judges it instead. With fewer than two names value(1) gives an empty string, so this
    // may run before the count is checked, whereas names[1] may not.
    const QStringList expected = {QStringLiteral("gui.znc"), names.value(1), QStringLiteral("NewVers"),
                                  QStringLiteral("fpga/digi_zf.hex"), QStringLiteral("fpga/frac_n.hex")};
    if (names.size() != expected.size()) {
        *error = QStringLiteral("names %1 files, expected 5").arg(names.size());
        return false;
    }
    if (!images.contains(names[1])) {
        *error = QStringLiteral("\"%1\" is not an application image").arg(names[1]);
        return false;
    }
    for (int i = 0; i < expected.size(); ++i) {
        if (names[i] != expected[i]) {
            *error = QStringLiteral("file %1 is \"%2\", expected \"%3\"").arg(i + 1).arg(names[i], expected[i]);
            return false;
        }
    }
    m_road = match.captured(1) == QLatin1String("FTP") ? Road::Lan : Road::Serial;
    m_files = names;
    return true;
}

QString UpdateCommand::ImageForHardware(const QString& hwidReply)
{
    QString text = hwidReply;
    text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char('"'));
    // Leading digits only, like atoi: "4x" is 4, "x" is 0.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    // Twelve characters always fit a long long. Without the cut, a number of twenty nines would
    // fail to convert and count as 0, not as at least 5.
    const long long generation = match.hasMatch() ? match.captured(1).left(12).toLongLong() : 0;
    if (generation >= 5)
        return QStringLiteral("app_H3.bin");
    if (generation >= 3)
        return QStringLiteral("app_32.bin");
    return QStringLiteral("app_sw.bin");
}
