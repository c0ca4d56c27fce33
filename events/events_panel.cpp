#include "events/events_panel.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableView>
#include <QValidator>

#include "base/console_settings.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/engine.h"
#include "events/UDataModule.h"
#include "events/clip_export.h"
#include "events/recording_path.h"
#include "events/tag_color.h"
#include "events/thumbnail_writer.h"

namespace ravelin {

namespace {

// Typing in the grid goes in upper case: each typed character is replaced by its
// upper-case form before the cell editor sees it; what the cell held stays as it is.
class UpperCaseTyping : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QString upper = QLocale().toUpper(key->text());
        if (key->text().isEmpty() || upper == key->text()) return false;
        QKeyEvent typed(QEvent::KeyPress, key->key(), key->modifiers(), upper, key->isAutoRepeat(),
                        ushort(key->count()));
        QCoreApplication::sendEvent(watched, &typed);
        return true;
    }
};

// The project list's text is all capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = QLocale().toUpper(input);
        return Acceptable;
    }
};

// Rows alternate white and silver; the tag column takes its tag's colour; the
// current row is navy with bold yellow text.
class EventGridDelegate : public QStyledItemDelegate {
public:
    EventGridDelegate(TDM& dm, QTableView* grid) : QStyledItemDelegate(grid), dm_(dm), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        QColor background = (index.row() + 1) % 2 == 1 ? QColor(Qt::white) : QColor(0xC0, 0xC0, 0xC0);
        QColor text = Qt::black;
        if (dm_.eventsModel()->fieldOf(index.column()) == QLatin1String("TAG")) {
            // A colour text that is not a colour paints the cell without one.
            const QString color = dm_.fieldAt(index.row(), QStringLiteral("FONT_COLOR")).toString();
            if (auto parsed = parseTagColor(color)) {
                background = *parsed;
                text = tagTextColor(background);
            }
        }
        const bool current = index.row() == dm_.currentRow() || (option.state & QStyle::State_Selected) ||
                             (option.state & QStyle::State_HasFocus);
        if (current) {
            background = QColor(0x00, 0x00, 0x80);
            text = QColor(0xFF, 0xFF, 0x00);
            opt.font.setBold(true);
        }
        painter->fillRect(opt.rect, background);
        painter->setPen(text);
        painter->setFont(opt.font);
        painter->drawText(opt.rect.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, opt.rect.width() - 6));
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor) editor->installEventFilter(new UpperCaseTyping(editor));
        return editor;
    }

private:
    TDM& dm_;
    QTableView* grid_;
};

// What a monitor shows of its picture, without the bars; the whole (black) panel
// when it has none.
QImage monitorPicture(VideoWidget* monitor) {
    const QRect picture = monitor->pictureRect();
    return (picture.isEmpty() ? monitor->grab() : monitor->grab(picture)).toImage();
}

QString projectListPath() {
    return applicationFolder() + QStringLiteral("projetos.txt");
}

// A path lies inside `root` (both made absolute and clean, links resolved where they exist).
bool isInside(const QString& path, const QString& root) {
    auto canonical = [](const QString& p) {
        const QFileInfo info(p);
        return info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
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

EventsPanel::EventsPanel(const ConsoleControls& controls, TDM& dm, ChannelsPanel& channels,
                         const ConsoleSettings& settings, engine::Engine& engine,
                         std::function<double()> replay_speed, QWidget* window)
    : QObject(window), controls_(controls), dm_(dm), channels_(channels), settings_(settings),
      window_(window) {
    wireControls();
    export_ = std::make_unique<ClipExport>(
        controls_, dm_, engine, settings_,
        [this](const QString& project) { return projectFolderFor(project); }, std::move(replay_speed),
        window_);
    connect(export_.get(), &ClipExport::progressed, this, &EventsPanel::exportProgress);
    connect(export_.get(), &ClipExport::finished, this, &EventsPanel::exportFinished);
    connect(export_.get(), &ClipExport::failed, this, &EventsPanel::exportFailed);
    watchSharedDatabase();
    thumbnails_ = std::make_unique<ThumbnailWriter>(engine.loadShedding());
    connect(thumbnails_.get(), &ThumbnailWriter::written, this, [this](qint64, const QStringList& unwritten) {
        // Thumbnails that could not be written (a full disk): one message for the mark.
        if (!unwritten.isEmpty())
            reportInBackground(QStringLiteral("Disco"),
                               QStringLiteral("Cannot write %1").arg(unwritten.join(QStringLiteral("\n"))));
        CarregaThums();
    });
}

EventsPanel::~EventsPanel() = default;

QString EventsPanel::ExportClip(int camera, bool applySpeed) {
    return export_->ExportClip(camera, applySpeed);
}

void EventsPanel::wireControls() {
    connect(controls_.NewEvent, &QAction::triggered, this, &EventsPanel::NewEventExecute);
    connect(controls_.TagUp, &QAction::triggered, this, &EventsPanel::TagUpExecute);
    connect(controls_.TagDown, &QAction::triggered, this, &EventsPanel::TagDownExecute);
    connect(controls_.BtStart, &QAbstractButton::clicked, this, &EventsPanel::BtStartClick);
    connect(controls_.BtClearClip, &QAbstractButton::clicked, this, &EventsPanel::BtClearClipClick);
    connect(controls_.BtLance, &QAbstractButton::clicked, this, &EventsPanel::BtLanceClick);
    connect(controls_.VrZero, &QAbstractButton::clicked, this, &EventsPanel::VrZeroClick);
    connect(controls_.lookupEvento, &QComboBox::activated, this, [this] { lookupEventoClick(); });
    if (QLineEdit* edit = controls_.lookupEvento->lineEdit()) {
        edit->setValidator(new UpperCaseValidator(edit));
        // Typing a name, a click and the focus coming in filter again; a double
        // click empties the text.
        connect(edit, &QLineEdit::textEdited, this, [this] { lookupEventoClick(); });
        edit->installEventFilter(this);
    }
    controls_.lookupEvento->installEventFilter(this);
    QTabBar* tabs = controls_.TabTipos;
    connect(tabs, &QTabBar::currentChanged, this, [this] { TabTiposClick(); });
    // A click on the tab already selected applies tag and stage again (after a
    // project pick showed the whole project).
    connect(tabs, &QTabBar::tabBarClicked, this, [this, tabs](int index) {
        if (index >= 0 && index == tabs->currentIndex()) TabTiposClick();
    });
    for (QRadioButton* stage : controls_.RgTempoItems)
        connect(stage, &QRadioButton::clicked, this, &EventsPanel::TabTiposClick);

    QTableView* grid = controls_.DBGridClipList;
    grid->setModel(dm_.eventsModel());
    grid->setItemDelegate(new EventGridDelegate(dm_, grid));
    for (int c = 0; c < dm_.eventsModel()->columnCount(); ++c)
        if (const int width = dm_.eventsModel()->designWidth(c)) grid->setColumnWidth(c, width);
    // Ctrl+Delete deletes the current mark at once, also from an open cell editor.
    auto* remove = new QAction(QStringLiteral("Delete event"), grid);
    remove->setObjectName(QStringLiteral("DeleteEvent"));
    remove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    grid->addAction(remove);
    connect(remove, &QAction::triggered, this, &EventsPanel::deleteCurrentEvent);
    // The grid's current row is the data module's current mark, both ways.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && current.row() != dm_.currentRow()) dm_.setCurrentRow(current.row());
            });
    connect(&dm_, &TDM::afterScroll, this, [this, grid] {
        const int row = dm_.currentRow();
        if (row >= 0 && grid->currentIndex().row() != row)
            grid->setCurrentIndex(grid->model()->index(row, std::max(0, grid->currentIndex().column())));
        grid->viewport()->update();
    });
    connect(&dm_, &TDM::afterScroll, this, &EventsPanel::CarregaThums);
}

// ---- projects -----------------------------------------------------------------------

bool EventsPanel::eventFilter(QObject* watched, QEvent* event) {
    QComboBox* list = controls_.lookupEvento;
    if (watched == list || watched == list->lineEdit()) {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            lookupEventoDblClick();
            break;
        case QEvent::MouseButtonPress:
            if (list->isEnabled()) lookupEventoClick();
            break;
        case QEvent::FocusIn: {
            // The operator entering the list (a click or Tab), not the window coming
            // to the front with the focus left there.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (list->isEnabled() && (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                                      reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason))
                lookupEventoClick();
            break;
        }
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

QString EventsPanel::projectName() const {
    return controls_.lookupEvento->currentText();
}

QString EventsPanel::recordingPath(int channel) const {
    return channel >= 1 && channel <= 4 ? recordingPaths_[channel - 1] : QString();
}

// What the operator must know of the event database beyond each action: an edit
// it refused (a mark another station changed first), a shared server that stops
// answering and comes back (once each), and the marks waiting for it on the
// window's status line.
void EventsPanel::watchSharedDatabase() {
    connect(dm_.eventsModel(), &EventsModel::editRefused, this,
            [this](const QString& message) { showMessage(window_, message); });
    connect(&dm_, &TDM::serverLost, this, [this] {
        showMessage(window_, QStringLiteral("O banco de dados não responde. As marcas ficam aguardando neste "
                                            "computador e serão gravadas quando ele voltar."));
    });
    connect(&dm_, &TDM::serverBack, this, [this] {
        showMessage(window_, QStringLiteral("O banco de dados voltou a responder. As marcas que aguardavam "
                                            "foram gravadas."));
    });
    connect(&dm_, &TDM::waitingChanged, this, [this] {
        auto* main_window = qobject_cast<QMainWindow*>(window_);
        if (!main_window) return;
        const QString text = dm_.waitingText();
        // The status line exists only while marks wait.
        if (!text.isEmpty())
            main_window->statusBar()->showMessage(text);
        else if (QStatusBar* status =
                     main_window->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly))
            status->clearMessage();
    });
    connect(&dm_, &TDM::waitingPosted, this, [this](qint64 waiting_id, qint64 id, const QString& project) {
        const QString folder = projectFolderFor(project) + QStringLiteral("/JPG/");
        for (int k = 1; k <= 4; ++k) {
            const QString suffix = QStringLiteral("_%1.jpg").arg(k);
            const QString to = folder + QString::number(id) + suffix;
            QFile::remove(to);
            QFile::rename(folder + QString::number(waiting_id) + suffix, to);
        }
    });
}

QString EventsPanel::projectFolderFor(const QString& project) const {
    const QString storage = storageRoot();
    QString name = project;
    name.remove(QLatin1Char(' '));
    return QDir::cleanPath(storage) + QLatin1Char('/') + name;
}

QString EventsPanel::generateProjectName() {
    QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    date.remove(QLatin1Char('/'));
    return date + QLatin1Char('-') + QString::number(QRandomGenerator::global()->bounded(kProjectNumbers));
}

bool EventsPanel::holdsRecordings(const QString& project) const {
    const QDir folder(projectFolderFor(project));
    return folder.exists() &&
           !folder.entryList({QStringLiteral("video[1-4].*")}, QDir::Files | QDir::Hidden).isEmpty();
}

QString EventsPanel::nextFreeProjectName(const QString& generated) const {
    const int dash = generated.lastIndexOf(QLatin1Char('-'));
    bool numbered = false;
    const int first = dash < 0 ? 0 : generated.mid(dash + 1).toInt(&numbered);
    if (!numbered) return holdsRecordings(generated) ? QString() : generated;
    const QString day = generated.left(dash + 1);
    QComboBox* list = controls_.lookupEvento;
    for (int step = 0; step < kProjectNumbers; ++step) {
        const QString candidate = day + QString::number((first + step) % kProjectNumbers);
        const bool listed = list->findText(candidate, Qt::MatchFixedString) >= 0;
        // The generated name of a listed project stays as it is: Start then says the
        // project exists.
        if (step == 0 && listed) return candidate;
        if (!listed && !holdsRecordings(candidate)) return candidate;
    }
    return QString();
}

void EventsPanel::ListaProjetos() {
    QComboBox* list = controls_.lookupEvento;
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

void EventsPanel::lookupEventoClick() {
    // The project alone: any tag or stage condition is dropped.
    dm_.setFilter(QStringLiteral("event_name=") + quoteFilterValue(projectName()));
    dm_.setFiltered(true);
    CarregaThums();
}

void EventsPanel::lookupEventoDblClick() {
    controls_.lookupEvento->setEditText(QString());
}

void EventsPanel::BtStartClick() {
    QComboBox* list = controls_.lookupEvento;
    QPushButton* start = controls_.BtStart;
    if (recordingState_ == 1) {
        // Finish: the channels stop, the elapsed clock keeps running.
        start->setText(QStringLiteral("Start"));
        recordingState_ = 0;
        for (int n = 1; n <= 4; ++n)
            channels_.writerFrame(n)->RecStop();
        start->setEnabled(true);
        controls_.BtClearClip->setEnabled(true);
        list->setEnabled(true);
        controls_.BtLance->setEnabled(false);
        showRecordingSign(QDateTime::currentDateTime());
        return;
    }
    // A project with no channel to record would show REC over nothing: it does not start.
    if (channels_.activeCount() == 0) {
        showMessage(window_, noChannelToRecordText());
        return;
    }
    // 1-2. A new name, and the events view on it. A name whose folder already holds
    // recordings (a list edited by hand, another station on the same storage) gives
    // way to the next free number of the day, so no recording is ever written over.
    const QString generated = generateProjectName();
    const QString name = nextFreeProjectName(generated);
    if (name.isEmpty()) {
        showMessage(window_, generated + QStringLiteral(" é um projeto Já existente!"));
        return;
    }
    {
        const QSignalBlocker block(list);
        list->setCurrentIndex(-1);
        list->setEditText(name);
    }
    dm_.setFilter(QStringLiteral("event_name=") + quoteFilterValue(name));
    dm_.setFiltered(true);
    // 3. A name already in the list records nothing.
    for (int i = 0; i < list->count(); ++i) {
        if (list->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
            const QSignalBlocker block(list);
            list->setCurrentIndex(i);
            showMessage(window_, name + QStringLiteral(" é um projeto Já existente!"));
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
    storage_ingest_ = projectFolderFor(list->currentText());
    dm_.dir_jpg = storage_ingest_ + QStringLiteral("/JPG/");
    QDir().mkpath(storage_ingest_);
    QDir().mkpath(dm_.dir_jpg);
    // 7-8. Recording paths and the channels.
    codecParameters_ = acessaConfig(QStringLiteral("ler"), QStringLiteral("Parametros_Codec"), QString());
    // Our default recording is Matroska, so its default extension is "mkv".
    const QString extension =
        acessaConfig(QStringLiteral("ler"), QStringLiteral("extensao"), QStringLiteral("mkv")).left(255);
    for (int n = 1; n <= 4; ++n) {
        recordingPaths_[n - 1] = storage_ingest_ + QStringLiteral("/video%1.").arg(n) + extension;
        channels_.writerFrame(n)->Nomeia_Arquivo(recordingPaths_[n - 1]);
    }
    for (int n = 1; n <= 4; ++n)
        if (channels_.active(n)) channels_.writerFrame(n)->RecStart(codecParameters_);
    // 9-10. Marking on, project fixed, clock from now.
    controls_.BtLance->setEnabled(true);
    list->setEnabled(false);
    start_time_ = QDateTime::currentDateTime();
    start->setText(QStringLiteral("Finish"));
    recordingState_ = 1;
    recording_since_ = start_time_;
    showRecordingSign(start_time_);
}

void EventsPanel::BtClearClipClick() {
    QComboBox* list = controls_.lookupEvento;
    const QString project = projectName();
    const QString project_filter = QStringLiteral("event_name=") + quoteFilterValue(project);
    const QString shown_filter = dm_.filter();
    const bool shown_filtered = dm_.filtered();
    // The whole project, whatever tag or stage the grid shows: the question counts
    // every mark, and a Yes removes them all (a mark left behind would name deleted files).
    const bool database = dm_.isOpen();
    if (database) {
        dm_.setFilter(project_filter);
        dm_.setFiltered(true);
    }
    const int marks = database ? dm_.visibleCount() : 0;
    QStringList recordings;
    if (database && dm_.hasCurrent())
        for (int k = 1; k <= 4; ++k) {
            const QString file = dm_.field(QStringLiteral("FILE_CH%1").arg(k)).toString();
            if (!file.isEmpty() && QFileInfo::exists(file)) recordings << QFileInfo(file).fileName();
        }
    if (!askYesNo(window_, deleteProjectQuestion(project, marks, recordings, recordingState_ == 1),
                  QMessageBox::No)) {
        if (database) {
            dm_.setFilter(shown_filter);
            dm_.setFiltered(shown_filtered);
        }
        return;
    }
    // 1. Whatever records stops.
    recordingState_ = 0;
    for (int n = 1; n <= 4; ++n)
        channels_.writerFrame(n)->RecStop();
    showRecordingSign(QDateTime::currentDateTime());
    controls_.BtStart->setEnabled(true);
    controls_.BtStart->setText(QStringLiteral("Start"));
    controls_.BtClearClip->setEnabled(true);
    list->setEnabled(true);
    // 2-3. The recordings of the current mark, and their folder. Only what lies in this
    // project's folder under the storage root is ever removed, whatever a mark names.
    const QString storage = storageRoot();
    const QString project_folder = projectFolderFor(project);
    const bool project_folder_safe = isInside(project_folder, storage);
    QString folder;
    if (database && dm_.hasCurrent()) {
        folder = QFileInfo(dm_.field(QStringLiteral("FILE_CH1")).toString()).absolutePath();
        for (int k = 1; k <= 4; ++k) {
            const QString file = dm_.field(QStringLiteral("FILE_CH%1").arg(k)).toString();
            if (file.isEmpty() || !project_folder_safe || !isInside(file, project_folder)) continue;
            QFile::remove(file);
            QFile::remove(file + QStringLiteral(".ridx"));
        }
    }
    // 4. Every mark of the project; the grid then keeps the filter it showed (empty now).
    if (database) {
        dm_.deleteVisible();
        dm_.setFilter(shown_filter);
        dm_.setFiltered(shown_filtered);
    }
    // 5. The project's folder, silently, and only inside the storage root.
    // A path too long for the removal is left alone rather than cut to another folder's name.
    if (!folder.isEmpty() && folder.size() <= 254 && project_folder_safe && QFileInfo(folder).isDir() &&
        (QFileInfo(folder).canonicalFilePath() == QFileInfo(project_folder).canonicalFilePath() ||
         isInside(folder, project_folder)))
        QDir(folder).removeRecursively();
    // 6. Out of the list and its file.
    if (list->currentIndex() >= 0) {
        const QSignalBlocker block(list);
        list->removeItem(list->currentIndex());
        saveProjectList(list);
        ListaProjetos();
    }
}

// ---- marks --------------------------------------------------------------------------

QString EventsPanel::elapsedTimeText() const {
    // What the elapsed-time clock shows: hours, minutes and seconds since the last
    // Start or "Reset Time", as a time of day in the workstation's long time format.
    const qint64 seconds =
        start_time_.isValid() ? start_time_.secsTo(QDateTime::currentDateTime()) % 86400 : 0;
    return LongTimeText(QTime(0, 0).addSecs(static_cast<int>(seconds)));
}

QString EventsPanel::stageText() const {
    for (int k = 1; k <= 4; ++k)
        if (controls_.RgTempoItems[k - 1]->isChecked()) return QString::number(k);
    return QStringLiteral("1");
}

void EventsPanel::BtLanceClick() {
    const QString tag = controls_.ComboTag->currentText();
    const QString stage = stageText();
    TWriter* channel1 = channels_.writerFrame(1);
    auto position = [&] { return ParseDecimalText(channel1->GetPosition()); };
    QVariantMap row;
    row.insert(QStringLiteral("EVENT_NAME"), projectName());
    row.insert(QStringLiteral("CUE_IN"), position() + settings_.cue_in_offset);
    row.insert(QStringLiteral("CUE_OUT"), position() + settings_.cue_out_offset);
    row.insert(QStringLiteral("MEMO"),
               tag + QStringLiteral(" aos ") + elapsedTimeText() + QStringLiteral(" da etapa ") + stage);
    for (int k = 1; k <= 4; ++k)
        row.insert(QStringLiteral("FILE_CH%1").arg(k), recordingPaths_[k - 1]);
    row.insert(QStringLiteral("TAG"), tag);
    row.insert(QStringLiteral("ETAPA"), stage);
    row.insert(QStringLiteral("DECORRIDO"), elapsedTimeText());
    qint64 id = 0;
    try {
        id = dm_.appendEvent(row);
    } catch (const DatabaseError& e) {
        // Marks come by Enter in the middle of a match: the keyboard stays with the console.
        reportInBackground(QStringLiteral("Banco de dados"), QString::fromUtf8(e.what()));
        return;
    }
    // Thumbnails: what each camera's monitor shows now, at the monitor's size, written
    // off this thread; the grid's thumbnails are loaded again once they are on disk.
    QDir().mkpath(dm_.dir_jpg);
    std::vector<ThumbnailWriter::Picture> pictures;
    for (int k = 1; k <= 4; ++k)
        pictures.push_back({monitorPicture(channels_.writerFrame(k)->preview()),
                            dm_.dir_jpg + QString::number(id) + QStringLiteral("_%1.jpg").arg(k)});
    thumbnails_->write(id, std::move(pictures));
    CarregaThums();
}

void EventsPanel::NewEventExecute() {
    if (controls_.BtLance->isEnabled()) BtLanceClick();
}

void EventsPanel::TagUpExecute() {
    QComboBox* tags = controls_.ComboTag;
    if (tags->currentIndex() < tags->count() - 1) tags->setCurrentIndex(tags->currentIndex() + 1);
}

void EventsPanel::TagDownExecute() {
    QComboBox* tags = controls_.ComboTag;
    if (tags->currentIndex() > 0) tags->setCurrentIndex(tags->currentIndex() - 1);
}

// ---- browsing -----------------------------------------------------------------------

void EventsPanel::montaFiltro() {
    // Called once the database is open: a file on a network share is told once.
    if (dm_.onNetworkShare() && !told_network_share_) {
        told_network_share_ = true;
        showMessage(window_,
                    QStringLiteral("O banco de dados está numa pasta de rede e é usado sem o registro "
                                   "WAL. Para várias estações, use um servidor PostgreSQL."));
    }
    QTabBar* tabs = controls_.TabTipos;
    QComboBox* tags = controls_.ComboTag;
    {
        const QSignalBlocker block(tabs);
        while (tabs->count() > 0)
            tabs->removeTab(0);
        tabs->addTab(QStringLiteral("TODOS"));
        tags->clear();
        for (int row = 0; row < dm_.tagCount(); ++row) {
            tabs->addTab(dm_.tagName(row));
            tags->addItem(dm_.tagName(row));
        }
        tabs->setCurrentIndex(0);
    }
    TabTiposClick(); // selecting the first tab is a tab click
    if (tags->count() > 0) tags->setCurrentIndex(0);
}

void EventsPanel::TabTiposClick() {
    if (!dm_.isOpen()) return;
    QTabBar* tabs = controls_.TabTipos;
    QString filter = QStringLiteral("event_name=") + quoteFilterValue(projectName());
    if (tabs->currentIndex() > 0)
        filter += QStringLiteral(" and tag=") + quoteFilterValue(tabs->tabText(tabs->currentIndex()));
    filter += QStringLiteral(" and etapa=") + quoteFilterValue(stageText());
    dm_.setFilter(filter);
    dm_.setFiltered(true);
}

void EventsPanel::CarregaThums() {
    storage_ingest_ = projectFolderFor(projectName());
    dm_.dir_jpg = storage_ingest_ + QStringLiteral("/JPG/");
    for (int k = 1; k <= 4; ++k) {
        QLabel* image = controls_.Image[k - 1];
        const QString path =
            dm_.hasCurrent() ? dm_.field(QStringLiteral("THUMB%1").arg(k)).toString() : QString();
        QPixmap picture;
        if (!path.isEmpty() && QFileInfo(path).isFile()) picture.load(path);
        if (picture.isNull())
            image->clear();
        else
            image->setPixmap(picture);
    }
}

// Every column at least as wide as its heading, and all of them within the grid's
// width: what the headings need comes out of "Memo", the one column of free text.
void EventsPanel::fitGridHeadings() {
    QTableView* grid = controls_.DBGridClipList;
    QHeaderView* header = grid->horizontalHeader();
    const int columns = grid->model()->columnCount();
    if (columns == 0) return;
    int memo = -1, sum = 0;
    for (int c = 0; c < columns; ++c) {
        grid->setColumnWidth(c, std::max(grid->columnWidth(c), headingWidth(c)));
        sum += grid->columnWidth(c);
        if (dm_.eventsModel()->fieldOf(c) == QLatin1String("MEMO")) memo = c;
    }
    // Room is kept for the vertical scroll bar that more marks bring, and for the
    // frame the style may still give the grid once shown.
    const int available = grid->viewport()->width() - 4 -
                          (grid->verticalScrollBar()->isVisible()
                               ? 0
                               : grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid));
    const int excess = sum - available;
    if (excess > 0 && memo >= 0)
        grid->setColumnWidth(memo, std::max(headingWidth(memo), grid->columnWidth(memo) - excess));
    header->setTextElideMode(Qt::ElideRight);
}

int EventsPanel::headingWidth(int column) const {
    QHeaderView* header = controls_.DBGridClipList->horizontalHeader();
    const QString title = header->model()->headerData(column, Qt::Horizontal).toString();
    // The heading's text, the section's padding and border, and the sort mark's room.
    return header->fontMetrics().horizontalAdvance(title) + 14;
}

void EventsPanel::deleteCurrentEvent() {
    if (!dm_.hasCurrent()) return;
    try {
        dm_.deleteCurrent(); // its thumbnails stay on disk
    } catch (const DatabaseError& e) {
        showMessage(window_, QString::fromUtf8(e.what()));
    }
}

// ---- elapsed-time clock -------------------------------------------------------------

void EventsPanel::VrZeroClick() {
    start_time_ = QDateTime::currentDateTime();
}

// The REC sign in the top bar: shown while the project records, with the time
// since its Start (the elapsed-time clock may have been reset meanwhile).
void EventsPanel::showRecordingSign(const QDateTime& now) {
    QLabel* sign = controls_.LblRec;
    sign->setVisible(recordingState_ == 1);
    if (recordingState_ != 1) return;
    // REC only while a channel really records; otherwise the sign says so.
    if (channels_.recordingCount() == 0) {
        sign->setText(QStringLiteral("● SEM GRAVAÇÃO"));
        sign->setToolTip(QStringLiteral("Nenhum canal está gravando: veja as mensagens dos canais."));
        return;
    }
    sign->setToolTip(QString());
    const qint64 seconds = std::max<qint64>(0, recording_since_.secsTo(now));
    sign->setText(QStringLiteral("● REC %1:%2:%3")
                      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                      .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void EventsPanel::showElapsedTime(const QDateTime& now) {
    showRecordingSign(now);
    if (!start_time_.isValid()) return;
    const qint64 seconds = start_time_.secsTo(now);
    controls_.VrDecorrido->setText(
        QTime(0, 0).addSecs(static_cast<int>(seconds % 86400)).toString(QStringLiteral("HH:mm:ss")));
}

} // namespace ravelin
