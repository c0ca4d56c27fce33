/*
 * Builds the capture set-up dialog and manages its engine objects from creation to release. The
 * constructor makes and connects the controls before FormCreate, since that step already fills
 * lists and reads check boxes. The first show then loads the stored values and clears tag_, which
 * marks the loading period. FormClose runs once, from done() or else from the destructor, with
 * closed_ as its guard. Without a console or an open database the engine pointers stay null, so
 * code that uses them has to check.
 */
#include "setup/UFrmSetup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/console_operations.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "engine/capture/live_input.h"
#include "engine/engine.h"
#include "engine/play/file_object.h"
#include "engine/play/playlist_object.h"
#include "engine/record/writer_object.h"
#include "setup/controllers_tab.h"
#include "setup/setup_layout.h"

namespace ravelin {

TFrmSetup::TFrmSetup(ConsoleOperations* console)
    : QDialog(console ? console->consoleWindow() : nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                  Qt::MSWindowsFixedSizeDialogHint),
      console_(console) {
    setObjectName(QStringLiteral("FrmSetup"));
    setWindowTitle(QStringLiteral("Configuração do dispositivo de captura"));
    setModal(true);
    buildLayout();
    connectLists();
    connectInputs();
    connectSettings();
    connectOutputs();
    FormCreate();
}

// Covers a dialog destroyed without passing through done(), for example one that was created but
// never shown.
TFrmSetup::~TFrmSetup() {
    if (!closed_) FormClose();
}

void TFrmSetup::buildLayout() {
    setFixedSize(kClientWidth, kClientHeight);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl1"));
    tabs->setGeometry(4, 4, kClientWidth - 8, kClientHeight - 8);
    const char* names[3] = {"TSSettings", "TSInputs", "TSOutputs"};
    const char* captions[3] = {"Settings", "Inputs", "Outputs"};
    QWidget* pages[3];
    for (int i = 0; i < 3; ++i) {
        pages[i] = new QWidget;
        pages[i]->setObjectName(QString::fromLatin1(names[i]));
    }
    settings_ = setup_layout::buildSettingsTab(pages[0]);
    inputs_ = setup_layout::buildInputsTab(pages[1]);
    outputs_ = setup_layout::buildOutputsTab(pages[2]);
    for (int i = 0; i < 3; ++i)
        tabs->addTab(pages[i], QString::fromLatin1(captions[i]));
    // The hardware controllers the console reads, with their mappings.
    if (console_)
        tabs->addTab(new ControllersTab(console_->controllerHub(), console_->commandNames()),
                     QStringLiteral("Controles"));
    // The first tab is made current before the connection, so building the tabs does not call
    // tabChanged. FormShow calls settingsTabShown itself for that reason.
    tabs->setCurrentIndex(0);
    connect(tabs, &QTabWidget::currentChanged, this, &TFrmSetup::tabChanged);

    // The device panel is the one in use until a channel says otherwise.
    inputs_.PanelNetwork->setEnabled(false);
    EnabledAsParent(inputs_.PanelNetwork);
    setActionButtons(true, false, true);
}

// An error ends the action at the step that raised it: earlier steps stay done, later ones are
// skipped. FormClose tests each pointer because FormCreate may have stopped half-way.
void TFrmSetup::guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const engine::EngineError& e) {
        showMessage(this, e.text());
    } catch (const std::exception& e) {
        showMessage(this, QString::fromLocal8Bit(e.what()));
    }
}

void TFrmSetup::engineWarning(const QString& prefix, const engine::EngineError& error) {
    showWarning(this, warningCaption(), prefix + QStringLiteral("\r\n") + error.text());
}

// Creation: with the event database open, the dialog's own engine objects; the
// live capture object is the one item of its playlist.
void TFrmSetup::FormCreate() {
    tag_ = 1;
    if (!console_ || !console_->databaseOpen()) return;
    guarded([this] {
        engine::Engine& engine = console_->engine();
        m_objPlaylist = engine.createPlaylist();
        m_pFile = engine.createFileObject();
        // An IP camera connects on the engine's threads: "Inicializar" reports the
        // outcome when it arrives.
        connect(m_pFile.get(), &engine::MediaObject::stateChanged, this, [this](int state) {
            // Only the running state is passed on here; failures arrive through errorRaised. With
            // the dialog as context, a signal raised on another thread is queued to the dialog's
            // thread, and the connection ends with the dialog.
            if (state == engine::StateRunning) streamTried(QString());
        });
        connect(m_pFile.get(), &engine::MediaObject::errorRaised, this,
                [this](const QString& text) { streamTried(text); });
        // The playlist is current until InitObjects puts the live object in its place; if no live
        // item turns up, the closing step in the loop below acts on the playlist.
        m_pObject = m_objPlaylist.get();

        int count = 0;
        m_objPlaylist->GetPlaylistCount(&count, nullptr);
        // Counting down keeps the remaining indexes valid: three items go as 2, 1, 0.
        for (int i = count - 1; i >= 0; --i)
            m_objPlaylist->RemoveFromPlaylist(i, 0);
        int index = -1;
        engine::PlaylistItem* item = nullptr;
        m_objPlaylist->AddToPlaylist(0, QStringLiteral("capture_live1"), QStringLiteral("live"), &index,
                                     &item);

        m_objPlaylist->GetPlaylistCount(&count, nullptr);
        for (int i = 0; i < count; ++i) {
            QString path;
            m_objPlaylist->GetPlaylistItem(i, nullptr, &path, &item);
            if (item && item->GetItemKind() == 1) {
                m_objLive = item->liveInput();
                InitObjects();
                m_objPlaylist->PlayFile();
            }
            // The operator starts an input with "Inicializar".
            if (m_pObject) m_pObject->CloseObject();
        }

        myWriter = engine.createWriter();
        fillCodecLists();
    });
}

// The live capture object becomes the current object and preview; the lists are filled.
void TFrmSetup::InitObjects() {
    if (!m_objLive) {
        showMessage(this, QStringLiteral("Can't create media engine objects: \r\n") +
                              QStringLiteral("the live item has no capture object"));
        QCoreApplication::exit(1);
        return;
    }
    m_pObject = m_objLive;
    m_pPreviewObject = m_objLive;
    auto* preview = m_objLive->preview();
    // The preview is off while its window is assigned, then comes on as the check boxes say.
    preview->EnablePreview(0, false, false);
    preview->SetPreviewWindow(0, inputs_.panelPreview->previewWindow());
    preview->EnablePreview(0, inputs_.checkBoxAudio->isChecked(), inputs_.checkBoxVideo->isChecked());

    FillVideoDeviceList();
    comboBoxVideoChange(); // nothing while the dialog loads
    FillAudioDeviceList();
    comboBoxAudioChange();
    FillVideoFormats();
    FillAudioFormats();
}

void TFrmSetup::showEvent(QShowEvent* event) {
    if (!shown_once_) {
        // Set before FormShow, so showing the dialog again does not load the stored values over
        // the operator's changes.
        shown_once_ = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

// Opening: centred on the console; the "Settings" and "Outputs" tabs take their
// stored values here. No channel is selected.
void TFrmSetup::FormShow() {
    if (console_) {
        const QRect area = console_->consoleWindow()->frameGeometry();
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    fillDataSettings();
    loadOutputsTab();
    // The dialog opens on the "Settings" tab.
    settingsTabShown();
    // Cleared last, so loadingFlag() still reports loading while the steps above fill the
    // controls.
    tag_ = 0;
}

void TFrmSetup::done(int result) {
    if (!closed_) FormClose();
    QDialog::done(result);
}

// Closing: every object the dialog started is closed and released.
void TFrmSetup::FormClose() {
    closed_ = true;
    guarded([this] {
        // m_pObject owns nothing: it can be the playlist or its live object, which then gets
        // CloseObject twice.
        if (m_pObject) m_pObject->CloseObject();
        if (m_pFile) m_pFile->CloseObject();
        if (m_objPlaylist) m_objPlaylist->CloseObject();
        if (myWriter) myWriter->CloseObject();
    });
    if (m_objLive) m_objLive->CloseObject();
    // The raw pointers are cleared before the resets, because the live object belongs to the
    // playlist's item and may go with it.
    m_pObject = nullptr;
    m_pPreviewObject = nullptr;
    m_objLive = nullptr;
    m_pFile.reset();
    m_objPlaylist.reset();
    myWriter.reset();
}

bool TFrmSetup::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        // Qt sends a press before the double-click event, so a double-click on EdUrl runs
        // EdUrlClick and then EdUrlDblClick.
        if (watched == inputs_.EdUrl) {
            if (type == QEvent::MouseButtonDblClick)
                EdUrlDblClick();
            else
                EdUrlClick();
        } else if (watched == inputs_.EdCanalName && type == QEvent::MouseButtonPress) {
            EdCanalNameClick();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Qt keeps a child that was itself disabled in that state even when its parent is enabled again.
// Because the state is set on each child here, this has to be called after every change of the
// container's own state, as buildLayout does for PanelNetwork.
void TFrmSetup::EnabledAsParent(QWidget* container) {
    const bool enabled = container->isEnabled();
    for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->setEnabled(enabled);
        // Panels and group boxes hold controls of their own; other controls are leaves.
        const QMetaObject* kind = child->metaObject();
        // The exact class is compared for the first two: QLabel derives from QFrame, and a cast
        // would take it for a panel. The inner widgets of a leaf control are left to that control.
        const bool holds_controls = kind == &QWidget::staticMetaObject || kind == &QFrame::staticMetaObject ||
                                    qobject_cast<QGroupBox*>(child) != nullptr;
        if (holds_controls) EnabledAsParent(child);
    }
}

} // namespace ravelin
