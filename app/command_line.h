#pragma once
// The console's command line: what `ravelin` was asked to do before any window exists.
//
// Read before the application object is made, so --help, --version and a bad option
// answer on a machine without a display and never open a window. Qt's own display
// options (-platform, -style, -display, -reverse) pass through to the application.
// To add an option: declare it in parseCommandLine, read it there into a member of
// CommandLine, and let runProgram act on that member.

#include <QString>
#include <QStringList>

namespace ravelin {

struct CommandLine {
    // Run the console, or end at once with exit_code after printing `output`
    // (standard output) or `error` (standard error).
    bool run_console = true;
    int exit_code = 0;
    QString output;
    QString error;
    // --import-events FILE: copy that event file into the configured server, then end.
    QString import_events;

    static constexpr int kBadCommandLine = 2;
};

// `arguments` as the program received them, its own path first.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace ravelin
