// The option table against what is written elsewhere from it by hand: the
// usage forms of --help, the bash completion and the man page.
#include <QtTest>

#include "cli/OptionTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

// Each test boils both sides down to a set of option or command names and compares those, so the
// order in which a usage form, the script or the page lists names does not matter. The two files
// are read at paths given by macros. A name missing on either side fails, as does one too many.
class TestOptionTable : public QObject
{
    Q_OBJECT

    static QString Read(const char *path)
    {
        // A file that cannot be opened gives a null string, which the callers turn into a failure
        // with isEmpty(). Without that check, searches in the text would fail later with a less
        // clear message.
        QFile file(QString::fromUtf8(path));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

    // Every "--name" in text, without the dashes.
    static QSet<QString> OptionsIn(const QString &text)
    {
        // A set, so an option named in several usage forms or paragraphs counts once.
        QSet<QString> names;
        // The lookbehind lets a match start only where no letter, digit or dash comes before, so
        // "a--b" and "---b" give nothing. The name ends at the first character that is neither a
        // lowercase letter nor a dash: "[--dry-run]" gives "dry-run".
        static const QRegularExpression option(QStringLiteral("(?<![a-z0-9-])--([a-z][a-z-]*)"));
        QRegularExpressionMatchIterator found = option.globalMatch(text);
        while (found.hasNext())
            names.insert(found.next().captured(1));
        return names;
    }

    // What command takes, less the options every command takes for itself.
    static QSet<QString> Expected(const QString &command, const QStringList &without)
    {
        // An empty command is passed further down to get the names of the whole table, not those
        // of one command.
        QSet<QString> names;
        for (const QString &name : OptionTable::NamesFor(command)) {
            if (!without.contains(name))
                names.insert(name);
        }
        return names;
    }

    static QSet<QString> CommandNames()
    {
        // Duplicate names collapse here; tableIsConsistent() relies on that to find them.
        QSet<QString> names;
        for (const CommandEntry &command : OptionTable::Commands())
            names.insert(command.name);
        return names;
    }

    static QString Sorted(const QSet<QString> &names)
    {
        // QSet has no fixed order, so the names are sorted before they are joined. Comparing
        // strings instead of sets makes a failed QCOMPARE print both lists in full.
        QStringList list(names.begin(), names.end());
        list.sort();
        return list.join(QLatin1Char(' '));
    }

private slots:
    // No command takes two meanings of one name, and each row is for known commands.
    void tableIsConsistent()
    {
        const QSet<QString> commands = CommandNames();
        // The set drops repeats, so equal sizes mean that no command is listed twice.
        QCOMPARE(commands.size(), OptionTable::Commands().size());
        QSet<QString> seen;
        for (const OptionEntry &option : OptionTable::Options()) {
            QVERIFY2(!option.help.isEmpty() && !option.help.contains(QLatin1Char('\n')), qPrintable(option.name));
            // A misspelt command in a row would otherwise just never match, and the option would
            // silently be missing for the command meant.
            for (const QString &command : option.commands)
                QVERIFY2(commands.contains(command), qPrintable(command));
            for (const QString &command : commands) {
                if (!option.Takes(command))
                    continue;
                // The key joins command and option. Two rows may therefore share an option name as
                // long as no command takes both; the second row that the same command takes fails
                // here.
                const QString key = command + QLatin1Char(' ') + option.name;
                QVERIFY2(!seen.contains(key), qPrintable(key));
                seen.insert(key);
                // One placeholder per name: the parser knows a name once.
                QCOMPARE(option.value.isEmpty(), OptionTable::Find(QString(), option.name)->value.isEmpty());
            }
        }
    }

    // The usage forms of a command name exactly the options it takes.
    void usageFormsFollowTheTable()
    {
        for (const CommandEntry &command : OptionTable::Commands()) {
            // QCOMPARE takes no message, so the command name is appended to both sides to show
            // which command failed. The usage forms leave out help and version, hence the two
            // exceptions.
            QCOMPARE(Sorted(OptionsIn(command.usage.join(QLatin1Char(' '))))
                         + QStringLiteral(" (") + command.name + QLatin1Char(')'),
                     Sorted(Expected(command.name, {QStringLiteral("help"), QStringLiteral("version")}))
                         + QStringLiteral(" (") + command.name + QLatin1Char(')'));
        }
    }

    void completionFollowsTheTable()
    {
        const QString script = Read(TAVRIN_COMPLETION);
        QVERIFY(!script.isEmpty());
        const QSet<QString> commands = CommandNames();

        // The words that make a command, and what is offered before one.
        const QRegularExpressionMatch words =
            QRegularExpression(QStringLiteral("\\n\\s*([a-z|]+)\\) command=")).match(script);
        QVERIFY(words.hasMatch());
        // The script must list its commands in one case arm: a line starting "a|b) command=" gives
        // "a" and "b". Only the first such line is read.
        const QStringList listed = words.captured(1).split(QLatin1Char('|'));
        QCOMPARE(Sorted(QSet<QString>(listed.begin(), listed.end())), Sorted(commands));
        const QRegularExpressionMatch first =
            QRegularExpression(QStringLiteral("\\*\\) COMPREPLY=\\(\\$\\(compgen -W \"([^\"]*)\"")).match(script);
        QVERIFY(first.hasMatch());
        QSet<QString> offered = commands;
        offered << QStringLiteral("--help") << QStringLiteral("--version");
        // Empty parts are kept, so a double blank between the quotes adds an empty word and the
        // comparison fails.
        const QStringList firstWords = first.captured(1).split(QLatin1Char(' '));
        QCOMPARE(Sorted(QSet<QString>(firstWords.begin(), firstWords.end())), Sorted(offered));

        // Each command's options: those the table gives it.
        const qsizetype from = script.indexOf(QLatin1String("case \"$command\" in"));
        QVERIFY(from > 0);
        // The slice ends at the first "esac" after the start, so this case block must not contain
        // a nested one.
        const QString perCommand = script.mid(from, script.indexOf(QLatin1String("esac"), from) - from);
        // The middle group cannot cross ";;", so an arm that sets no options= is skipped instead
        // of being paired with the options of the arm after it. The label must be a single
        // command, as "a|b)" does not match.
        QRegularExpressionMatchIterator blocks =
            QRegularExpression(QStringLiteral("\\n\\s*([a-z]+)\\)((?:(?!;;).)*?)options=\"([^\"]*)\""),
                               QRegularExpression::DotMatchesEverythingOption)
                .globalMatch(perCommand);
        QSet<QString> completed;
        while (blocks.hasNext()) {
            const QRegularExpressionMatch block = blocks.next();
            const QString command = block.captured(1);
            completed.insert(command);
            // Only version is left out here: unlike the usage forms, the completion has to offer
            // --help after each command.
            QCOMPARE(Sorted(OptionsIn(block.captured(3))) + QStringLiteral(" (") + command + QLatin1Char(')'),
                     Sorted(Expected(command, {QStringLiteral("version")})) + QStringLiteral(" (") + command
                         + QLatin1Char(')'));
        }
        // The loop sees only the arms it finds, so a command without one shows up only in this
        // comparison.
        QCOMPARE(Sorted(completed), Sorted(commands));

        // An option with a value is not answered with more options.
        const qsizetype prev = script.indexOf(QLatin1String("case \"$prev\" in"));
        QVERIFY(prev > 0);
        const QString values = script.mid(prev, script.indexOf(QLatin1String("esac"), prev) - prev);
        for (const OptionEntry &option : OptionTable::Options()) {
            // The option must stand as a whole alternative in a case pattern. "--a|--b)" holds
            // both names, while "--a-b)" does not count as "--a", because "|" or ")" has to follow
            // the name.
            if (!option.value.isEmpty())
                QVERIFY2(QRegularExpression(QStringLiteral("[\\s|]--%1[|)]").arg(option.name)).match(values).hasMatch(),
                         qPrintable(option.name));
        }
        // This goes one way only: the script may name nothing that the table lacks, also outside
        // the blocks checked above.
        QVERIFY(Expected(QString(), {}).contains(OptionsIn(script)));
    }

    void manPageFollowsTheTable()
    {
        // The man page writes dashes as "\-", so "\-\-name" must become "--name" before
        // OptionsIn() can find it.
        const QString page = Read(TAVRIN_MAN_PAGE).replace(QLatin1String("\\-"), QLatin1String("-"));
        QVERIFY(!page.isEmpty());
        const qsizetype from = page.indexOf(QLatin1String(".SH SYNOPSIS"));
        const qsizetype to = page.indexOf(QLatin1String("\n.SH"), from + 4);
        // If no section follows the synopsis, to is -1 and the check fails, so page.mid(to) below
        // starts at a real heading.
        QVERIFY(from >= 0 && to > from);

        // Each synopsis line names one command; together a command's lines
        // name the options it takes.
        QHash<QString, QSet<QString>> synopsis;
        for (const QString &line : page.mid(from, to - from).split(QLatin1String("\n.br\n"))) {
            const QRegularExpressionMatch command =
                QRegularExpression(QStringLiteral("\\.B tavrin-update ([a-z]+)")).match(line);
            QVERIFY2(command.hasMatch(), qPrintable(line));
            // The first line of a command creates an empty set, and further lines add to it.
            synopsis[command.captured(1)] += OptionsIn(line);
        }
        // The loop below visits only commands that have a synopsis line; one without a line is
        // caught here.
        QCOMPARE(Sorted(QSet<QString>(synopsis.keyBegin(), synopsis.keyEnd())), Sorted(CommandNames()));
        for (auto it = synopsis.cbegin(); it != synopsis.cend(); ++it) {
            QCOMPARE(Sorted(it.value()) + QStringLiteral(" (") + it.key() + QLatin1Char(')'),
                     Sorted(Expected(it.key(), {QStringLiteral("help"), QStringLiteral("version")}))
                         + QStringLiteral(" (") + it.key() + QLatin1Char(')'));
        }

        // Every option is described after the synopsis, and nothing the table lacks is.
        const QSet<QString> described = OptionsIn(page.mid(to));
        // Nothing is left out this time, so help and version need a description too.
        QCOMPARE(Sorted(described), Sorted(Expected(QString(), {})));
        QVERIFY(Expected(QString(), {}).contains(OptionsIn(page)));
    }
};

// No GUI application is created, so the test runs without a display. The moc output is included
// below because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestOptionTable)
#include "tst_optiontable.moc"
