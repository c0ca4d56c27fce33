#include "app/program_entry.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cstdio>

#include "app/UFrmRavelin.h"
#include "app/UFrmSplash.h"
#include "app/funcoes.h"
#include "app/messages.h"
#include "app/ravelin_application.h"
#include "app/single_instance.h"
#include "app/style.h"
#include "engine/engine.h"
#include "events/UDataModule.h"
#include "events/event_import.h"

namespace ravelin {

namespace {

// The framework is not usable: run the station's registration script hidden, give
// it a moment, tell the operator and end.
int frameworkMissing(const QString& reason) {
    std::fprintf(stderr, "RAVELIN: media framework check failed: %s\n", reason.toUtf8().constData());
    const QString script = applicationFolder() + QStringLiteral("lib/registra.sh");
    if (QFileInfo::exists(script)) QProcess::startDetached(QStringLiteral("/bin/sh"), {script});
    QThread::msleep(1000);
    showMessage(nullptr,
                QStringLiteral("bibliotecas não registradas!\n\r O Corvane irá tentar efetuar o registro "
                               "automaticamente\n\r Reinicie o sistema ou contate o suporte técnico"));
    return 1;
}

} // namespace

int runProgram(int argc, char** argv) {
    RavelinApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("RAVELIN"));
    // `ravelin --import-events FILE` copies an event file into the configured server and ends.
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--import-events")); at >= 0)
        return at + 1 < arguments.size() ? runImportEventsCommand(arguments[at + 1]) : 2;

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

    console->show();
    const int code = app.exec();
    delete console;
    return code;
}

} // namespace ravelin
