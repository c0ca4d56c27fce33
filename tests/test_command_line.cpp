// The command lines of `ravelin` and `ravelin-signal`: --help, --version and bad
// options answer at once, with exit status 2 for a bad command line, and never open
// a window: the programs run here with no display at all, where any attempt to make
// the console's window would end them with a different status.

#include <QDir>
#include <QSignalSpy>
#include <cerrno>
#include <csignal>
#include <QProcess>
#include <QTest>

#include "app/command_line.h"
#include "app/quit_signals.h"
#include "support/test_support.h"

using namespace ravelin;

// Checks command-line handling at two levels, then the signal handling that ends the console. The
// parse rows call parseCommandLine inside this process and inspect the result it returns. The
// programs rows start the built executables in an altered environment and judge exit status, both
// output streams and the files left behind. Each data function fills the table its test fetches
// row by row, so column names and types must match on both sides. The signal test changes this
// process's own signal actions, so its order of saving, raising and restoring matters.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    // An empty output or error cell means that text must be empty; a filled one is a fragment that
    // must occur somewhere in it.
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("run");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        const QString version = QStringLiteral("ravelin " RAVELIN_VERSION "\n");
        // The first list element is the program's own name, as in argv, so this row has no options
        // at all.
        QTest::newRow("no options") << QStringList{"/usr/bin/ravelin"} << true << 0 << ""
                                    << "";
        QTest::newRow("--version") << QStringList{"/usr/bin/ravelin", "--version"} << false << 0 << version
                                   << "";
        QTest::newRow("-v") << QStringList{"ravelin", "-v"} << false << 0 << version << "";
        QTest::newRow("--help") << QStringList{"ravelin", "--help"} << false << 0
                                << "Usage: ravelin [options]"
                                << "";
        // The fragment "--version" comes from the option list in the help text. The version
        // answer, "ravelin" and a number, does not contain it, so a match shows that help was
        // chosen.
        QTest::newRow("-h wins over a later option")
            << QStringList{"ravelin", "-h", "--version"} << false << 0 << "--version"
            << "";
        QTest::newRow("unknown option") << QStringList{"ravelin", "--bogus"} << false << 2 << ""
                                        << "ravelin: Unknown option 'bogus'.";
        // One bad option outweighs a good one before it: status 2, and no version text on the
        // output.
        QTest::newRow("unknown option after a good one")
            << QStringList{"ravelin", "--version", "--bogus"} << false << 2 << ""
            << "Unknown option 'bogus'";
        QTest::newRow("argument") << QStringList{"ravelin", "match.db"} << false << 2 << ""
                                  << "ravelin: unexpected argument 'match.db'";
        // Qt's own -platform takes a value, so "offscreen" must be consumed with it and not be
        // refused as a stray argument the way "match.db" is.
        QTest::newRow("display option passes")
            << QStringList{"ravelin", "-platform", "offscreen"} << true << 0 << ""
            << "";
        QTest::newRow("display option without its value")
            << QStringList{"ravelin", "-platform"} << false << 2 << ""
            << "Missing value after '-platform'";
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, run);
        QFETCH(int, code);
        QFETCH(QString, output);
        QFETCH(QString, error);
        const CommandLine line = parseCommandLine(arguments);
        QCOMPARE(line.run_console, run);
        QCOMPARE(line.exit_code, code);
        // Emptiness needs its own check, because contains() with an empty string is true for every
        // text and would let unexpected output pass.
        if (output.isEmpty())
            QVERIFY(line.output.isEmpty());
        else
            QVERIFY2(line.output.contains(output), qPrintable(line.output));
        if (error.isEmpty())
            QVERIFY(line.error.isEmpty());
        else {
            QVERIFY2(line.error.contains(error), qPrintable(line.error));
            // Whatever the mistake, the error text must also point the user to --help.
            QVERIFY(line.error.contains("--help"));
        }
    }

    // The real programs, without a display.
    void programs_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("ravelin --version")
            << "ravelin" << QStringList{"--version"} << 0 << "ravelin " RAVELIN_VERSION "\n"
            << "";
        QTest::newRow("ravelin --help") << "ravelin" << QStringList{"--help"} << 0 << "--version"
                                        << "";
        QTest::newRow("ravelin bad option") << "ravelin" << QStringList{"--no-such-option"} << 2 << ""
                                            << "ravelin: Unknown option 'no-such-option'.";
        // No display to show the console on: told, and status 1 as the manual says (not an abort).
        QTest::newRow("ravelin without a display") << "ravelin" << QStringList{} << 1 << ""
                                                   << "RAVELIN: no display to show the console on";
        QTest::newRow("ravelin-signal --version")
            << "ravelin-signal" << QStringList{"--version"} << 0 << "ravelin-signal " RAVELIN_VERSION "\n"
            << "";
        QTest::newRow("ravelin-signal --help") << "ravelin-signal" << QStringList{"--help"} << 0 << "--port"
                                               << "";
        QTest::newRow("ravelin-signal bad option")
            << "ravelin-signal" << QStringList{"--no-such-option"} << 2 << ""
            << "Unknown option 'no-such-option'";
        // "http" is not a number, so the value itself is refused even though the option is known.
        QTest::newRow("ravelin-signal bad port")
            << "ravelin-signal" << QStringList{"--port", "http"} << 2 << ""
            << "bad --listen or --port";
    }
    void programs() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const QString home = testing::freshTestFolder(QStringLiteral("programs"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Set explicitly so that a platform inherited from the test run, such as offscreen, cannot
        // let a window open unnoticed.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")); // a window would fail here
        // All three variables lead to the same folder, so anything written through them shows up
        // in the listing at the end.
        env.insert(QStringLiteral("RAVELIN_HOME"), home);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TMPDIR"), home);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("RAVELIN_BUILD_DIR") + QLatin1Char('/') + program, arguments);
        // The limit is in milliseconds. A program that failed to start also returns false here.
        QVERIFY2(process.waitForFinished(30000), "the program did not end by itself");
        const QString stdout_text = QString::fromUtf8(process.readAllStandardOutput());
        const QString stderr_text = QString::fromUtf8(process.readAllStandardError());
        // Checked before the status, since exitCode() means something only after a normal exit,
        // not after a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == code, qPrintable(stderr_text));
        // An expected text ending in a newline is the whole output and must match exactly, as for
        // the version line; one without, such as "--port", need only occur in it.
        if (out.isEmpty())
            QVERIFY2(stdout_text.isEmpty(), qPrintable(stdout_text));
        else if (out.endsWith(QLatin1Char('\n')))
            QCOMPARE(stdout_text, out);
        else
            QVERIFY2(stdout_text.contains(out), qPrintable(stdout_text));
        if (err.isEmpty())
            QVERIFY2(stderr_text.isEmpty(), qPrintable(stderr_text));
        else
            QVERIFY2(stderr_text.contains(err), qPrintable(stderr_text));
        // Nothing of the console was made: no event database, no lock, no settings.
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // A signal the process was started with ignored (nohup, a script's background job)
    // stays ignored: SIGHUP does not close the console. The others close it, and the
    // object's end gives every signal back the action it had.
    void quitSignalsKeepWhatTheProcessIgnores() {
        struct sigaction ignore = {}, previous_hup = {}, previous_term = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        // SIGHUP must be ignored before QuitSignals is constructed, since the test is about the
        // action found at that moment. The old action is kept for the last step.
        QCOMPARE(::sigaction(SIGHUP, &ignore, &previous_hup), 0);
        ::sigaction(SIGTERM, nullptr, &previous_term);
        {
            // The inner block ends this object's life before the actions are read back below.
            QuitSignals handlers;
            QVERIFY(handlers.installed());
            QVERIFY(!handlers.takes(SIGHUP));
            QVERIFY(handlers.takes(SIGTERM) && handlers.takes(SIGINT));
            QSignalSpy quit(&handlers, &QuitSignals::quitRequested);
            QCOMPARE(::raise(SIGHUP), 0); // ignored: the process lives on, nothing asked
            // Absence cannot be polled for, so the event loop runs for 100 ms to give a wrong
            // request time to arrive.
            QTest::qWait(100);
            QCOMPARE(quit.count(), 0);
            // A known value to compare with: raise() returns only after the handler has run in
            // this thread.
            errno = EAGAIN;
            QCOMPARE(::raise(SIGTERM), 0);
            QCOMPARE(errno, EAGAIN); // the handler left errno as it found it
            // Keeps the event loop running until the request arrives, so it need not be emitted
            // within raise() itself.
            QTRY_COMPARE(quit.count(), 1);
            QCOMPARE(quit.first().first().toInt(), SIGTERM);
        }
        // A null new action makes sigaction only report the current one.
        struct sigaction now = {};
        ::sigaction(SIGHUP, nullptr, &now);
        QVERIFY(now.sa_handler == SIG_IGN);
        ::sigaction(SIGTERM, nullptr, &now);
        // SIGTERM was taken over, so it must match the action saved before the block, whatever
        // that was.
        QVERIFY(now.sa_handler == previous_term.sa_handler);
        ::sigaction(SIGHUP, &previous_hup, nullptr);
    }
};

// Creates a QCoreApplication rather than a GUI one, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
