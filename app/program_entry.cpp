#include "app/program_entry.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "app/UFrmRavelin.h"
#include "app/UFrmSplash.h"
#include "app/command_line.h"
#include "app/quit_signals.h"
#include "app/ravelin_application.h"
#include "app/single_instance.h"
#include "base/funcoes.h"
#include "base/install_paths.h"
#include "base/messages.h"
#include "base/style.h"
#include "engine/engine.h"
#include "events/UDataModule.h"
#include "events/event_import.h"

namespace ravelin {

namespace {

// The framework is not usable: run the station's registration script hidden, give
// it a moment, tell the operator and end.
int frameworkMissing(const QString& reason) {
    std::fprintf(stderr, "RAVELIN: media framework check failed: %s\n", reason.toUtf8().constData());
    // The application folder's own script when it has one (a station's, or one
    // RAVELIN_HOME points at), otherwise the one installed with the program.
    QString script = applicationFolder() + QStringLiteral("lib/registra.sh");
    if (!QFileInfo::exists(script)) script = programFilesFolder() + QStringLiteral("lib/registra.sh");
    if (QFileInfo::exists(script)) QProcess::startDetached(QStringLiteral("/bin/sh"), {script});
    QThread::msleep(1000);
    showMessage(nullptr,
                QStringLiteral("bibliotecas não registradas!\n\r O Corvane irá tentar efetuar o registro "
                               "automaticamente\n\r Reinicie o sistema ou contate o suporte técnico"));
    return 1;
}

// While the application object connects to the display, a failure there (no display,
// one that refuses us, no platform plugin) is Qt's fatal message, which would abort
// the process (status 134): it is told and the console ends with status 1 instead.
QtMessageHandler g_previous_handler = nullptr;

void displayStartHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (g_previous_handler) g_previous_handler(type, context, text);
        return;
    }
    std::fprintf(stderr, "RAVELIN: no display to show the console on: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

long raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

int runProgram(int argc, char** argv) {
    // The command line first: --help, --version and a bad option answer without a
    // display and without any window.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine command_line = parseCommandLine(arguments);
    if (!command_line.run_console) {
        std::fputs(command_line.output.toLocal8Bit().constData(), stdout);
        std::fputs(command_line.error.toLocal8Bit().constData(), stderr);
        return command_line.exit_code;
    }

    raiseDescriptorLimit();
    g_previous_handler = qInstallMessageHandler(displayStartHandler);
    RavelinApplication app(argc, argv);
    qInstallMessageHandler(g_previous_handler);
    // The user's data folder of an installed console: ~/.local/share/Brackwell/RAVELIN.
    QApplication::setOrganizationName(QStringLiteral("Brackwell"));
    QApplication::setApplicationName(QStringLiteral("RAVELIN"));
    QApplication::setApplicationVersion(QStringLiteral(RAVELIN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.brackwell.ravelin"));
    // `ravelin --import-events FILE` copies an event file into the configured server and ends.
    if (!command_line.import_events.isEmpty()) return runImportEventsCommand(command_line.import_events);

    QString reason;
    if (!engine::Engine::checkFramework(&reason)) return frameworkMissing(reason);

    // The claim comes before anything is created, so a second start during this
    // console's creation already finds it taken.
    SingleInstance instance;
    if (!instance.claim()) {
        SingleInstance::askRunningToActivate(); // the first console may still be starting
        showConfirmation(nullptr,
                         QStringLiteral("O RAVELIN já está aberto. A cópia   anterior será ativada. "));
        return 0;
    }
    instance.listen();

    applyVisualStyle(app);
    auto* splash = new TFrmSplash(applicationFolder());
    splash->show();
    QApplication::processEvents();

    // The data module comes first; the console opens its database when first shown.
    TDM data_module;
    engine::Engine engine;
    auto* console = new TFrmRavelin(engine, &data_module);
    delete splash; // the only place the splash goes away
    if (!console->engineReady()) {
        delete console;
        return 1;
    }

    QObject::connect(&instance, &SingleInstance::activateRequested, console, [console] {
        // A hidden console is restored first; a visible one is only brought to the front.
        if (!console->isVisible()) console->showNormal();
        console->raise();
        console->activateWindow();
    });

    // The session ending, systemd or Ctrl+C close the console as its "Sair" menu does,
    // without its question: nobody is there to answer it.
    QuitSignals quit_signals;
    QObject::connect(&quit_signals, &QuitSignals::quitRequested, console, [console] { console->quitNow(); });

    console->show();
    const int code = app.exec();
    delete console;
    return code;
}

} // namespace ravelin
