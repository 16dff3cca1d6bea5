/*
 * Builds the help and version texts, taking commands and options from OptionTable so that an entry
 * added there appears here too. Usage lays out a command's forms and Row a label with its help;
 * both leave the line breaking to Wrap. Wrap works on ready-made words and puts one space between
 * them, so the callers hand in padding as part of the first word and count that space in their
 * indents.
 */
#include "cli/HelpText.h"

#include "cli/OptionTable.h"

#include <QStringList>

namespace {

constexpr qsizetype kWidth = 80;
constexpr qsizetype kLabelWidth = 19; // the column the help texts start in, less the indent

// words joined into lines of at most width (a longer word stands alone);
// each line after the first starts with indent.
QString Wrap(const QStringList &words, qsizetype width, const QString &indent)
{
    QString text, line;
    for (const QString &word : words) {
        // The 1 counts the joining space. An empty line is not flushed, so a first word that is
        // too long does not leave a blank line above it.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            text += line + QLatin1Char('\n');
            line = indent;
        }
        // A line holding just the indent already ends at the column where the next word belongs; a
        // space here would shift it by one.
        if (!line.isEmpty() && line != indent)
            line += QLatin1Char(' ');
        line += word;
    }
    return text + line + QLatin1Char('\n');
}

// A usage form's pieces: a bracketed or parenthesised group stays on one line.
QStringList UsageWords(const QString &form)
{
    // Starts with one empty word, so that words.last() is valid for the first character.
    QStringList words{QString()};
    int depth = 0;
    for (const QChar c : form) {
        if (c == QLatin1Char(' ') && depth == 0) {
            words << QString();
            continue;
        }
        // In "[--log FILE] RELEASE" the depth is 1 at the first space, which is kept, and 0 at the
        // second, which splits: two words come out.
        depth += (c == QLatin1Char('[') || c == QLatin1Char('(')) ? 1 : (c == QLatin1Char(']') || c == QLatin1Char(')')) ? -1 : 0;
        words.last() += c;
    }
    return words;
}

QString Usage(const CommandEntry &command, bool first)
{
    QString text;
    for (const QString &form : command.usage) {
        // Both prefixes are seven characters wide, so the forms line up below each other.
        const QString start = (first ? QStringLiteral("Usage: ") : QStringLiteral("       "))
            + QStringLiteral("tavrin-update ") + command.name;
        first = false;
        // Wrap puts a space after start, hence the + 1: continuation lines begin under the form's
        // first word.
        text += Wrap(QStringList{start} + UsageWords(form), kWidth, QString(start.size() + 1, QLatin1Char(' ')));
    }
    return text;
}

// "  LABEL   help", the help wrapped in its column; a long label has the help on the next line.
QString Row(const QString &label, const QString &help)
{
    const QString indent(2 + kLabelWidth, QLatin1Char(' '));
    const QString head = QStringLiteral("  ") + label;
    const QStringList words = help.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Labels of up to 17 characters share the line with their help, which leaves at least two
    // spaces between them.
    if (label.size() > kLabelWidth - 2)
        return head + QLatin1Char('\n') + Wrap(QStringList{indent} + words, kWidth, indent);
    // For "--yes" the head of 7 characters is padded to 20, and Wrap's joining space makes it 21,
    // the width of indent.
    return Wrap(QStringList{head.leftJustified(indent.size() - 1)} + words, kWidth, indent);
}

QString OptionRows(const QString &command)
{
    QString text;
    for (const OptionEntry &option : OptionTable::Options()) {
        // An empty command name selects every option, which HelpText relies on.
        if (!command.isEmpty() && !option.Takes(command))
            continue;
        QString label = QStringLiteral("--") + option.name;
        if (option.name == QLatin1String("help"))
            label.prepend(QStringLiteral("-h, "));
        if (!option.value.isEmpty())
            label += QLatin1Char(' ') + option.value;
        text += Row(label, option.help);
    }
    return text;
}

} // namespace

QString VersionText()
{
    // The literals are joined by the compiler, so TAVRIN_VERSION must be a macro that expands to a
    // string literal.
    return QStringLiteral("tavrin-update " TAVRIN_VERSION "\n");
}

QString HelpText()
{
    QString text;
    for (const CommandEntry &command : OptionTable::Commands())
        text += Usage(command, text.isEmpty());
    text += QStringLiteral("\nLoads a firmware release into a Tavrin instrument without a window.\n\nCommands:\n");
    // trimmed() drops the space left over when a command has no operand.
    for (const CommandEntry &command : OptionTable::Commands())
        text += Row((command.name + QLatin1Char(' ') + command.operand).trimmed(), command.summary);
    text += QStringLiteral("\nOptions:\n") + OptionRows(QString());
    // The table is typed by hand and does not pass through Wrap: a change in ExitCodes.h has to be
    // repeated here, with lines kept within 80 columns.
    return text
        + QStringLiteral(
               "\n"
               "Exit status:\n"
               "  0    updated (check: the release is complete); with several instruments: all\n"
               "  1    the update failed after it began; with several: any instrument not updated\n"
               "       (discover: 0 when an instrument answered, 3 when none did)\n"
               "  2    bad arguments, or the release is missing, incomplete, damaged or\n"
               "       (as required) not signed\n"
               "  3    the instrument did not answer or could not be reached\n"
               "  4    the instrument refused the release as incompatible\n"
               "  5    the file server could not start\n"
               "  6    --verify: the instrument came back running another version\n"
               "  7    --verify: the instrument did not come back in time\n"
               "  130  interrupted (SIGINT, SIGTERM or SIGHUP)\n");
}

QString CommandHelpText(const QString &name)
{
    const CommandEntry *command = OptionTable::FindCommand(name);
    // An unknown name gets the full help instead of an error.
    if (!command)
        return HelpText();
    return Usage(*command, true) + QLatin1Char('\n') + Wrap(command->summary.split(QLatin1Char(' ')), kWidth, QString())
        + QStringLiteral("\nOptions:\n") + OptionRows(name)
        + QStringLiteral("\nThe exit status and every other command: tavrin-update --help\n");
}
