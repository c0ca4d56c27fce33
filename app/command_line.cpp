/*
 * Turns the argument list into a CommandLine value with a local QCommandLineParser, printing
 * nothing and ending nothing itself. The checks run in a fixed order, and the first that applies
 * decides the result: parse error, help, version, stray argument, then a normal run.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace ravelin {

namespace {

// Options the application object itself reads; accepted here and left to it.
const QStringList kDisplayOptions = {QStringLiteral("platform"), QStringLiteral("style"),
                                     QStringLiteral("display")};

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    const QString program =
        arguments.isEmpty() ? QStringLiteral("ravelin") : QFileInfo(arguments.first()).fileName();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("RAVELIN %1: instant-replay console for live sports production.\n"
                       "Without options it opens the console (one per user).")
            .arg(QStringLiteral(RAVELIN_VERSION)));
    // "-platform offscreen" as the application object reads it: single-dash words are long options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows these options and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption import_events(
        QStringLiteral("import-events"),
        QStringLiteral("Copies the marks of a SQLite event file into the configured server and exits."),
        QStringLiteral("file"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(import_events);
    // Each of these takes a value, so in "-platform offscreen" the second word is consumed here
    // and is not rejected below as a positional argument.
    for (const QString& name : kDisplayOptions) {
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // Declared apart from the loop because it takes no value; with one it would swallow the
    // argument after it.
    QCommandLineOption reverse(QStringLiteral("reverse"));
    reverse.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(reverse);

    CommandLine line;
    // Returns a copy of `line`, so output or error must be filled in before the call.
    auto stop = [&line](int code) {
        line.run_console = false;
        line.exit_code = code;
        return line;
    };
    // parse() reports failure through its result, where process() would print and exit by itself.
    if (!parser.parse(arguments)) {
        line.error =
            QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n").arg(program, parser.errorText());
        return stop(CommandLine::kBadCommandLine);
    }
    if (parser.isSet(help)) {
        // The parser names the program only once an application object exists: name it here.
        const QString text = parser.helpText();
        // Replaces the parser's first line and keeps the rest from its newline on.
        line.output =
            QStringLiteral("Usage: %1 [options]").arg(program) + text.mid(text.indexOf(QLatin1Char('\n')));
        return stop(0);
    }
    if (parser.isSet(version)) {
        line.output = QStringLiteral("%1 %2\n").arg(program, QStringLiteral(RAVELIN_VERSION));
        return stop(0);
    }
    if (!parser.positionalArguments().isEmpty()) {
        line.error = QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help' for the options.\n")
                         .arg(program, parser.positionalArguments().first());
        return stop(CommandLine::kBadCommandLine);
    }
    // Empty when the option is absent; run_console stays true either way, so an import shows in
    // this member alone.
    line.import_events = parser.value(import_events);
    return line;
}

} // namespace ravelin
