#include "replay/program_switch.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <functional>

#include "base/console_settings.h"
#include "capture/MFWriter.h"
#include "capture/channels_panel.h"
#include "engine/file_object.h"
#include "engine/mixer_object.h"
#include "engine/split_player.h"
#include "playlist/playlist_panel.h"
#include "replay/replay_panel.h"

namespace ravelin {

namespace {
// Turns a click on a plain widget (the thumbnails) into a call.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            action_();
            return true;
        }
        return false;
    }

private:
    std::function<void()> action_;
};
} // namespace

ProgramSwitchPanel::ProgramSwitchPanel(const ConsoleControls& controls, engine::MixerObject& program,
                                       PlaylistPanel& playlist, ReplayPanel& replay, ChannelsPanel& channels,
                                       const ConsoleSettings& settings, QObject* parent)
    : QObject(parent), controls_(controls), program_(program), playlist_(playlist), replay_(replay),
      channels_(channels), settings_(settings) {
    for (int code : {1, 2, 3, 4, 7, 8, 9, 10, kSourceTwoUp, kSourceQuad, 13, 14})
        connect(controls_.sourceButton(code), &QAbstractButton::clicked, this,
                [this, code] { sourceButtonClick(code); });
    for (int n = 1; n <= 4; ++n) {
        connect(controls_.Cam[n - 1], &QAction::triggered, this, [this, n] { sourceButtonClick(n); });
        connect(controls_.R[n - 1], &QAction::triggered, this, [this, n] { sourceButtonClick(6 + n); });
        // A thumbnail of the current mark replays that camera.
        controls_.Image[n - 1]->installEventFilter(
            new ClickFilter(controls_.Image[n - 1], [this, n] { sourceButtonClick(6 + n); }));
        // A recorder channel's monitor puts that camera on air.
        connect(channels.writerFrame(n), &TWriter::previewClicked, this,
                [this](int channel) { sourceButtonClick(channel); });
    }
}

void ProgramSwitchPanel::sourceButtonClick(int entrada) {
    controlaBotaoPGM(entrada);
    SelecionaInPGM(entrada);
}

void ProgramSwitchPanel::controlaBotaoPGM(int entrada) {
    // The group releases the others.
    if (QToolButton* button = controls_.sourceButton(entrada)) button->setChecked(true);
}

void ProgramSwitchPanel::SelecionaInPGM(int entrada) {
    engine::FileObject& player = replay_.player();
    // The replay player never keeps a clip once another source is chosen.
    player.OpenFile(QString(), QString());
    const bool split = entrada == kSourceTwoUp || entrada == kSourceQuad;
    if (!split && !(entrada >= 7 && entrada <= 12)) replay_.closeSplit();
    QString source;
    if (entrada >= 1 && entrada <= 4) {
        source = QStringLiteral("mp://input#%1").arg(entrada);
        player.StopFile(0.0);
        playlist_.BtStopClick();
    } else if (entrada == 13) {
        playlist_.BtPlayClick();
        source = QStringLiteral("mp://playlist");
    } else if (entrada >= 7 && entrada <= 12) {
        source = QStringLiteral("mp://REPLAY");
        if (replay_.LoadReplayClip(entrada - 6) == ReplayPanel::ClipLoad::Missing) {
            // The recording is not there: the background goes on air, "BG" pressed.
            source = settings_.background;
            sourceButtonClick(14);
        }
        playlist_.BtStopClick();
    } else if (split) {
        source = QStringLiteral("mp://SPLIT");
        // The split is composed at the program's size, on the program's background.
        const engine::VideoFormatRecord format = program_.GetVideoFormat(1).record;
        replay_.split().setPictureSize(format.width, format.height);
        replay_.split().setBackground(settings_.background);
        const QList<int> cameras = entrada == kSourceQuad
                                       ? QList<int>{1, 2, 3, 4}
                                       : QList<int>{settings_.split_angles[0], settings_.split_angles[1]};
        const auto layout = entrada == kSourceQuad ? engine::SplitLayout::Quad : engine::SplitLayout::TwoUp;
        if (replay_.LoadSplitClip(layout, cameras) == ReplayPanel::ClipLoad::Missing) {
            source = settings_.background;
            sourceButtonClick(14);
        }
        playlist_.BtStopClick();
    } else if (entrada == 14) {
        player.StopFile(0.0);
        source = settings_.background;
        playlist_.BtStopClick();
    }
    program_.SetStreamSource(QStringLiteral("vid000"), source);
    channels_.showOnAir(entrada >= 1 && entrada <= 4 ? entrada : 0);
}

} // namespace ravelin
