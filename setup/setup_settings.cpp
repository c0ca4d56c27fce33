// The set-up's "Settings" tab: recording format and codecs on the dialog's
// writer, and the data locations.

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QPlainTextEdit>

#include "base/console_operations.h"
#include "base/console_settings.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "engine/record/writer_object.h"
#include "events/UDataModule.h"
#include "events/event_backend.h"
#include "events/event_import.h"
#include "setup/UFrmSetup.h"
#include "setup/attributes_form.h"

namespace ravelin {

namespace {
const QString kFormat = QStringLiteral("format");
const QString kVideo = QStringLiteral("format::video");
const QString kAudio = QStringLiteral("format::audio");

// A comma-separated list: commas and blanks separate entries, double quotes keep
// an entry whole ("mp4, m4v" gives mp4 and m4v; "\"a b\",c" gives "a b" and c).
QStringList splitCommaText(const QString& text) {
    QStringList entries;
    QString entry;
    bool quoted = false, has_entry = false;
    for (const QChar c : text) {
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                entry += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            has_entry = true;
        } else if (c == QLatin1Char(',') || c.isSpace()) {
            if (has_entry || !entry.isEmpty()) entries << entry;
            entry.clear();
            has_entry = false;
        } else {
            entry += c;
        }
    }
    if (has_entry || !entry.isEmpty()) entries << entry;
    return entries;
}
} // namespace

void TFrmSetup::connectSettings() {
    const auto& t = settings_;
    connect(t.formats, &QComboBox::activated, this, [this] { guarded([this] { formatsChange(); }); });
    connect(t.videocodec, &QComboBox::activated, this,
            [this] { guarded([this] { codecChange(settings_.videocodec, kVideo); }); });
    connect(t.audiocodec, &QComboBox::activated, this,
            [this] { guarded([this] { codecChange(settings_.audiocodec, kAudio); }); });
    connect(t.FormatProps, &QPushButton::clicked, this, [this] { guarded([this] { showProps(kFormat); }); });
    connect(t.VideoCodecProps, &QPushButton::clicked, this,
            [this] { guarded([this] { showProps(kVideo); }); });
    connect(t.AudioCodecProps, &QPushButton::clicked, this,
            [this] { guarded([this] { showProps(kAudio); }); });
    connect(t.BtSaveCodec, &QPushButton::clicked, this, &TFrmSetup::BtSaveCodecClick);
    connect(t.btdados, &QPushButton::clicked, this, &TFrmSetup::btdadosClick);
    connect(t.BtImportarEventos, &QPushButton::clicked, this, &TFrmSetup::BtImportarEventosClick);
    if (TDM* dm = console_ ? console_->dataModule() : nullptr) {
        connect(dm, &TDM::waitingChanged, this, &TFrmSetup::showDatabaseState);
        connect(dm, &TDM::serverLost, this, &TFrmSetup::showDatabaseState);
        connect(dm, &TDM::serverBack, this, &TFrmSetup::showDatabaseState);
    }
    connect(t.BtStorage, &QPushButton::clicked, this, &TFrmSetup::BtStorageClick);
    connect(t.BtClearEventos, &QPushButton::clicked, this,
            [this] { guarded([this] { BtClearEventosClick(); }); });
    connect(t.BtSaveData, &QPushButton::clicked, this, &TFrmSetup::BtSaveDataClick);
    // Without a writer (the database did not open) there are no attributes to show.
    for (QPushButton* props : {t.FormatProps, t.VideoCodecProps, t.AudioCodecProps})
        props->setEnabled(false);
}

void TFrmSetup::tabChanged(int index) {
    if (index == 0)
        settingsTabShown();
    else
        settings_tag_ = 0;
}

// Creation: the format list offers what the writer lists, network formats left
// out; the writer takes the stored format, counted in its own full list.
void TFrmSetup::fillCodecLists() {
    if (!myWriter) return;
    QComboBox* formats = settings_.formats;
    formats->clear();
    const int count = myWriter->GetConfigCount(kFormat);
    for (int position = 0; position < count; ++position) {
        const QString name = myWriter->GetConfigOptionName(kFormat, position);
        engine::WriterAttributes* attributes = myWriter->SetConfigOption(kFormat, name);
        if (attributes->GetAttributeFlag(QStringLiteral("network"), 1) == 0) formats->addItem(name);
    }
    // A stored position the writer does not have (a format GStreamer no longer
    // offers) keeps the writer on its first format.
    const int stored = configInt(QStringLiteral("formato"), 0);
    const QString chosen = myWriter->GetConfigOptionName(kFormat, stored >= 0 && stored < count ? stored : 0);
    myWriter->SetConfigOption(kFormat, chosen);
    fillCodecList(settings_.videocodec, kVideo);
    fillCodecList(settings_.audiocodec, kAudio);
    for (QPushButton* props : {settings_.FormatProps, settings_.VideoCodecProps, settings_.AudioCodecProps})
        props->setEnabled(true);
}

void TFrmSetup::fillCodecList(QComboBox* list, const QString& category) {
    list->clear();
    const int count = myWriter->GetConfigCount(category);
    for (int position = 0; position < count; ++position)
        list->addItem(myWriter->GetConfigOptionName(category, position));
    list->setCurrentIndex(count > 0 ? 0 : -1);
}

// The tab shown: the stored choice in the controls; the writer is not changed.
void TFrmSetup::settingsTabShown() {
    settings_tag_ = 1;
    const auto& t = settings_;
    // Our recording format is Matroska, so the extension defaults to "mkv".
    t.ComboExt->setEditText(
        acessaConfig(QStringLiteral("ler"), QStringLiteral("extensao"), QStringLiteral("mkv")));
    auto position = [](QComboBox* list, const char* name) {
        const int stored = configInt(QString::fromLatin1(name), 0);
        list->setCurrentIndex(stored >= 0 && stored < list->count() ? stored : -1);
    };
    position(t.formats, "formato");
    position(t.videocodec, "video_codec");
    position(t.audiocodec, "audio_codec");
    t.EdParCodec->setPlainText(
        acessaConfig(QStringLiteral("ler"), QStringLiteral("Parametros_Codec"), QString()));
}

void TFrmSetup::formatsChange() {
    if (!settings_tag_ || !myWriter) return;
    const auto& t = settings_;
    engine::WriterAttributes* attributes = myWriter->SetConfigOption(kFormat, t.formats->currentText());
    fillCodecList(t.videocodec, kVideo);
    fillCodecList(t.audiocodec, kAudio);
    const QString configuration = myWriter->GetConfigString(1);
    t.ComboExt->clear();
    t.ComboExt->addItems(splitCommaText(attributes->GetAttributeText(QStringLiteral("extensions"))));
    t.ComboExt->setCurrentIndex(t.ComboExt->count() > 0 ? 0 : -1);
    t.EdParCodec->setPlainText(configuration);
}

void TFrmSetup::codecChange(QComboBox* list, const QString& category) {
    if (!settings_tag_ || !myWriter || list->currentText().isEmpty()) return;
    myWriter->SetConfigOption(category, list->currentText());
    settings_.EdParCodec->setPlainText(myWriter->GetConfigString(1));
}

void TFrmSetup::showProps(const QString& category) {
    if (!myWriter) return;
    QString name;
    engine::WriterAttributes* attributes = nullptr;
    myWriter->GetConfigOption(category, &name, &attributes);
    {
        TFRmAttributes editor(this, console_ ? console_->consoleWindow() : nullptr);
        editor.setWindowTitle(name);
        editor.WriterProps = attributes;
        editor.UpdateList();
        editor.exec();
    }
    settings_.EdParCodec->setPlainText(myWriter->GetConfigString(1));
}

void TFrmSetup::BtSaveCodecClick() {
    if (!settings_tag_) return;
    const auto& t = settings_;
    auto write = [](const char* name, const QString& value) {
        acessaConfig(QStringLiteral("escrever"), QString::fromLatin1(name), value);
    };
    write("formato", QString::number(t.formats->currentIndex()));
    write("video_codec", QString::number(t.videocodec->currentIndex()));
    write("audio_codec", QString::number(t.audiocodec->currentIndex()));
    write("Parametros_Codec", t.EdParCodec->toPlainText());
    write("extensao", t.ComboExt->currentText());
}

// ---- data settings ---------------------------------------------------------------

void TFrmSetup::fillDataSettings() {
    const auto& t = settings_;
    t.EdBanco->setText(acessaConfig(QStringLiteral("ler"), QStringLiteral("database"),
                                    applicationFolder() + TDM::defaultDatabaseName()));
    t.EdStorage->setText(acessaConfig(QStringLiteral("ler"), QStringLiteral("storage"),
                                      homeFolder() + QStringLiteral("Storage")));
    t.CHKSaveRecStorage->setChecked(configBool(QStringLiteral("SaveRecStorage"), true));
    t.CHKSavePVWProcess->setChecked(configBool(QStringLiteral("SavePVWProcess"), false));
    const ConsoleSettings console = ConsoleSettings::read();
    // The console's real state: a port another program holds says so.
    t.LblRemotePort->setText(console_ ? console_->remoteControlState()
                                      : remoteControlStateText(console.remote_port, true, QString()));
    t.EdRemoteKey->setText(console.remote_key);
    showDatabaseState();
}

// "Importar eventos": an event file chosen by the operator is copied into the
// server that is open; the counts are shown.
void TFrmSetup::BtImportarEventosClick() {
    TDM* dm = console_ ? console_->dataModule() : nullptr;
    if (!dm || dm->databaseKind() != QLatin1String("PostgreSQL")) {
        showMessage(this, QStringLiteral("Abra antes um banco de dados em servidor com \"Dados\""));
        return;
    }
    QFileDialog dialog(this, QStringLiteral("Importar eventos"), applicationFolder());
    dialog.setObjectName(QStringLiteral("ImportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Banco de dados (*.db)"), QStringLiteral("Todos os arquivos (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString file = dialog.selectedFiles().first();
    try {
        showMessage(this, importCountsText(importEventFile(*dm, file)));
    } catch (const DatabaseError& error) {
        showMessage(this, QStringLiteral("Não foi possível importar %1\n%2")
                              .arg(file, QString::fromStdString(error.what())));
    }
}

void TFrmSetup::showDatabaseState() {
    TDM* dm = console_ ? console_->dataModule() : nullptr;
    settings_.LblBancoEstado->setText(dm ? dm->stateText() : QStringLiteral("Banco de dados fechado"));
}

// "Dados": a server address typed in "Banco de dados" (postgresql://user@host:port/
// database) is connected to as it is; otherwise the chosen file (the default file
// when cancelled). Either becomes the shared connection at once; it is stored only
// by "Salvar". A password written into the address is taken out of the text shown.
void TFrmSetup::btdadosClick() {
    QLineEdit* banco = settings_.EdBanco;
    QString target = banco->text().trimmed();
    if (!eventdb::isServerAddress(target)) {
        QFileDialog dialog(this, QStringLiteral("Banco de dados"), applicationFolder());
        dialog.setObjectName(QStringLiteral("OpenDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(
            {QStringLiteral("Banco de dados (*.db)"), QStringLiteral("Todos os arquivos (*)")});
        dialog.setDefaultSuffix(QStringLiteral("db"));
        dialog.selectFile(TDM::defaultDatabaseName());
        target = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                     ? dialog.selectedFiles().first()
                     : applicationFolder() + TDM::defaultDatabaseName();
    }
    const QString shown = eventdb::shownDatabaseText(target);
    banco->setText(shown);
    TDM* dm = console_ ? console_->dataModule() : nullptr;
    // The database in use stays in use when the new one cannot be opened: marks go on
    // being logged mid-match.
    const QString previous = dm && dm->isOpen() ? dm->databasePath() : QString();
    try {
        if (!dm) throw DatabaseError("no data module");
        dm->open(target);
        banco->setText(shown);
        if (eventdb::isServerAddress(target)) {
            const QString typed = eventdb::parseDatabaseTarget(target).password;
            if (!typed.isEmpty()) database_password_ = typed;
        }
    } catch (const DatabaseError&) {
        showMessage(this, QStringLiteral(" Não foi possível conectar com o banco ") + shown);
        banco->clear();
        if (!previous.isEmpty()) {
            try {
                dm->open(previous);
                banco->setText(previous);
            } catch (const DatabaseError& e) {
                showMessage(this, QStringLiteral(" Não foi possível conectar com o banco ") + previous +
                                      QStringLiteral("\n") + QString::fromUtf8(e.what()));
            }
        }
    }
    showDatabaseState();
}

// "Storage": a folder under the home folder's "Storage" (created when missing);
// a typed folder that does not exist is created after the operator agrees.
void TFrmSetup::BtStorageClick() {
    const QString start = homeFolder() + QStringLiteral("Storage");
    QDir().mkpath(start);
    QFileDialog dialog(this, QStringLiteral("Armazenamento de clipes"), start);
    dialog.setObjectName(QStringLiteral("SelectDirectory"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Any name may be typed; a folder that does not exist is offered for creation below.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString folder = QDir::cleanPath(dialog.selectedFiles().first());
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir()) {
        showMessage(this, folder + QStringLiteral(" não é uma pasta"));
        return;
    }
    if (!info.exists()) {
        if (!askYesNo(this,
                      QStringLiteral("A pasta ") + folder + QStringLiteral(" não existe. Deseja criá-la?")))
            return;
        if (!QDir().mkpath(folder)) {
            showMessage(this, QStringLiteral("Não foi possível criar a pasta ") + folder);
            return;
        }
    }
    settings_.EdStorage->setText(folder);
}

// "Limpar eventos": every event of every project, the filter switched off.
void TFrmSetup::BtClearEventosClick() {
    TDM* dm = console_ ? console_->dataModule() : nullptr;
    if (!dm) return;
    dm->setFiltered(false);
    dm->first();
    dm->deleteVisible();
}

void TFrmSetup::BtSaveDataClick() {
    const auto& t = settings_;
    // A server's password goes to its own setting, never into the address shown.
    const QString database = t.EdBanco->text();
    if (eventdb::isServerAddress(database)) {
        try {
            const QString typed = eventdb::parseDatabaseTarget(database).password;
            if (!typed.isEmpty()) database_password_ = typed;
        } catch (const DatabaseError&) {
        }
    }
    acessaConfig(QStringLiteral("escrever"), QStringLiteral("database"),
                 eventdb::shownDatabaseText(database));
    if (!database_password_.isEmpty())
        acessaConfig(QStringLiteral("escrever"), QStringLiteral("database_password"), database_password_);
    acessaConfig(QStringLiteral("escrever"), QStringLiteral("storage"), t.EdStorage->text());
    acessaConfig(QStringLiteral("escrever"), QStringLiteral("SaveRecStorage"),
                 configBoolText(t.CHKSaveRecStorage->isChecked()));
    acessaConfig(QStringLiteral("escrever"), QStringLiteral("SavePVWProcess"),
                 configBoolText(t.CHKSavePVWProcess->isChecked()));
}

} // namespace ravelin
