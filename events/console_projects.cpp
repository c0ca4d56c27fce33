// Recording projects: the project list, Start / Finish, Delete.

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>

#include "app/UFrmRavelin.h"
#include "app/funcoes.h"
#include "app/messages.h"
#include "capture/MFWriter.h"
#include "events/UDataModule.h"

namespace ravelin {

namespace {
QString projectListPath() {
    return applicationFolder() + QStringLiteral("projetos.txt");
}

// A path lies inside `root` (both made absolute and clean, links resolved where they exist).
bool isInside(const QString& path, const QString& root) {
    auto canonical = [](const QString& p) {
        const QFileInfo info(p);
        const QString c = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
        return c;
    };
    const QString r = canonical(root);
    const QString p = canonical(path);
    return !r.isEmpty() && p.startsWith(r + QLatin1Char('/'));
}

void saveProjectList(const QComboBox* list) {
    QFile file(projectListPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()).toStdString());
    QStringEncoder encode(QStringConverter::System);
    for (int i = 0; i < list->count(); ++i)
        file.write(encode(list->itemText(i) + QStringLiteral("\r\n")));
}
} // namespace

QString TFrmRavelin::projectName() const {
    auto* list = control<QComboBox>(QStringLiteral("lookupEvento"));
    return list ? list->currentText() : QString();
}

QString TFrmRavelin::projectFolderFor(const QString& project) const {
    const QString storage = acessaConfig(QStringLiteral("ler"), QStringLiteral("storage"),
                                         homeFolder() + QStringLiteral("Storage"));
    QString name = project;
    name.remove(QLatin1Char(' '));
    return QDir::cleanPath(storage) + QLatin1Char('/') + name;
}

QString TFrmRavelin::generateProjectName() {
    QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    date.remove(QLatin1Char('/'));
    return date + QLatin1Char('-') + QString::number(QRandomGenerator::global()->bounded(999));
}

void TFrmRavelin::ListaProjetos() {
    auto* list = control<QComboBox>(QStringLiteral("lookupEvento"));
    if (!list) return;
    const QSignalBlocker block(list); // loading the list applies no filter
    list->clear();
    QFile file(projectListPath());
    if (file.open(QIODevice::ReadOnly)) {
        QStringDecoder decode(QStringConverter::System);
        const QString text = decode(file.readAll());
        QStringList names;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const QString name = QString(line).remove(QLatin1Char('\r'));
            if (!name.isEmpty()) names << name;
        }
        names.sort();
        list->addItems(names);
    }
    if (list->count() > 0) list->setCurrentIndex(0);
}

void TFrmRavelin::lookupEventoClick() {
    // The project alone: any tag or stage condition is dropped.
    DM->setFilter(QStringLiteral("event_name=") + quoteFilterValue(projectName()));
    DM->setFiltered(true);
    CarregaThums();
}

void TFrmRavelin::lookupEventoDblClick() {
    if (auto* list = control<QComboBox>(QStringLiteral("lookupEvento"))) list->setEditText(QString());
}

void TFrmRavelin::BtStartClick() {
    auto* list = control<QComboBox>(QStringLiteral("lookupEvento"));
    auto* start = control<QAbstractButton>(QStringLiteral("BtStart"));
    auto* mark = control<QAbstractButton>(QStringLiteral("BtLance"));
    if (!list || !start) return;
    if (recordingState == 1) {
        // Finish: the channels stop, the elapsed clock keeps running.
        start->setText(QStringLiteral("Start"));
        recordingState = 0;
        for (int n = 1; n <= 4; ++n)
            if (TWriter* w = writerFrame(n)) w->RecStop();
        start->setEnabled(true);
        if (auto* del = control<QAbstractButton>(QStringLiteral("BtClearClip"))) del->setEnabled(true);
        list->setEnabled(true);
        if (mark) mark->setEnabled(false);
        return;
    }
    // 1-2. A new name, and the events view on it.
    const QString name = generateProjectName();
    {
        const QSignalBlocker block(list);
        list->setCurrentIndex(-1);
        list->setEditText(name);
    }
    DM->setFilter(QStringLiteral("event_name=") + quoteFilterValue(name));
    DM->setFiltered(true);
    // 3. A name already in the list records nothing.
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i) == name) {
            const QSignalBlocker block(list);
            list->setCurrentIndex(i);
            showMessage(this, name + QStringLiteral(" é um projeto Já existente!"));
            return;
        }
    }
    // 4-5. Into the list and its file, then selected.
    list->addItem(name.toUpper());
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->itemText(i);
    names.sort();
    {
        const QSignalBlocker block(list);
        list->clear();
        list->addItems(names);
    }
    saveProjectList(list);
    ListaProjetos();
    {
        const QSignalBlocker block(list);
        list->setCurrentIndex(list->findText(name.toUpper()));
    }
    lookupEventoClick();
    // 6. Project and thumbnail folders.
    storage_ingest = projectFolderFor(list->currentText());
    DM->dir_jpg = storage_ingest + QStringLiteral("/JPG/");
    QDir().mkpath(storage_ingest);
    QDir().mkpath(DM->dir_jpg);
    // 7-8. Recording paths and the channels.
    codecParameters = acessaConfig(QStringLiteral("ler"), QStringLiteral("Parametros_Codec"), QString());
    // Our default recording is Matroska, so its default extension is "mkv".
    const QString extension =
        acessaConfig(QStringLiteral("ler"), QStringLiteral("extensao"), QStringLiteral("mkv")).left(255);
    for (int n = 1; n <= 4; ++n) {
        recordingPaths[n - 1] = storage_ingest + QStringLiteral("/video%1.").arg(n) + extension;
        if (TWriter* w = writerFrame(n)) w->Nomeia_Arquivo(recordingPaths[n - 1]);
    }
    const bool active[4] = {ch1, ch2, ch3, ch4};
    for (int n = 1; n <= 4; ++n)
        if (active[n - 1])
            if (TWriter* w = writerFrame(n)) w->RecStart(codecParameters);
    // 9-10. Marking on, project fixed, clock from now.
    if (mark) mark->setEnabled(true);
    list->setEnabled(false);
    start_time = QDateTime::currentDateTime();
    start->setText(QStringLiteral("Finish"));
    recordingState = 1;
}

void TFrmRavelin::BtClearClipClick() {
    auto* list = control<QComboBox>(QStringLiteral("lookupEvento"));
    auto* start = control<QAbstractButton>(QStringLiteral("BtStart"));
    // 1. Whatever records stops.
    recordingState = 0;
    for (int n = 1; n <= 4; ++n)
        if (TWriter* w = writerFrame(n)) w->RecStop();
    if (start) {
        start->setEnabled(true);
        start->setText(QStringLiteral("Start"));
    }
    if (auto* del = control<QAbstractButton>(QStringLiteral("BtClearClip"))) del->setEnabled(true);
    if (list) list->setEnabled(true);
    // 2-3. The recordings of the current mark, and their folder. Only what lies in this
    // project's folder under the storage root is ever removed, whatever a mark names.
    const QString storage = acessaConfig(QStringLiteral("ler"), QStringLiteral("storage"),
                                         homeFolder() + QStringLiteral("Storage"));
    const QString project_folder = projectFolderFor(projectName());
    const bool project_folder_safe = isInside(project_folder, storage);
    QString folder;
    if (DM->hasCurrent()) {
        folder = QFileInfo(DM->field(QStringLiteral("FILE_CH1")).toString()).absolutePath();
        for (int k = 1; k <= 4; ++k) {
            const QString file = DM->field(QStringLiteral("FILE_CH%1").arg(k)).toString();
            if (file.isEmpty() || !project_folder_safe || !isInside(file, project_folder)) continue;
            QFile::remove(file);
            QFile::remove(file + QStringLiteral(".ridx"));
        }
    }
    // 4. Every mark of the view.
    DM->deleteVisible();
    // 5. The project's folder, silently, and only inside the storage root.
    // A path too long for the removal is left alone rather than cut to another folder's name.
    if (!folder.isEmpty() && folder.size() <= 254 && project_folder_safe && QFileInfo(folder).isDir() &&
        (QFileInfo(folder).canonicalFilePath() == QFileInfo(project_folder).canonicalFilePath() ||
         isInside(folder, project_folder)))
        QDir(folder).removeRecursively();
    // 6. Out of the list and its file.
    if (list && list->currentIndex() >= 0) {
        const QSignalBlocker block(list);
        list->removeItem(list->currentIndex());
        saveProjectList(list);
        ListaProjetos();
    }
}

} // namespace ravelin
