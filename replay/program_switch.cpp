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
#include "engine/mix/mixer_object.h"
#include "engine/play/file_object.h"
#include "engine/play/playlist_object.h"
#include "engine/play/split_player.h"
#include "events/UDataModule.h"
#include "playlist/playlist_panel.h"
#include "replay/replay_panel.h"

#include <QButtonGroup>
#include <cmath>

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
                                       engine::PlaylistObject& roll, const ConsoleSettings& settings,
                                       QObject* parent)
    : QObject(parent), controls_(controls), program_(program), playlist_(playlist), replay_(replay),
      channels_(channels), roll_(roll), settings_(settings) {
    connect(controls_.BtAngleRoll, &QAbstractButton::clicked, this, [this] { angleRoll(); });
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
    stopRoll();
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

void ProgramSwitchPanel::stopRoll() {
    if (!rolling_) return;
    rolling_ = false;
    roll_.StopFile(0.0);
    int count = 0;
    roll_.GetPlaylistCount(&count, nullptr);
    for (int i = count - 1; i >= 0; --i)
        roll_.RemoveFromPlaylist(i, 0);
}

QString ProgramSwitchPanel::angleRoll() {
    TDM& dm = replay_.dataModule();
    if (!dm.isOpen() || !dm.hasCurrent()) return QStringLiteral("no current mark");
    QStringList paths;
    for (int camera = 1; camera <= 4; ++camera)
        if (const QString path = dm.currentRecording(camera); !path.isEmpty()) paths << path;
    if (paths.isEmpty()) return QStringLiteral("the current mark has no recording");
    const double cue_in = dm.field(QStringLiteral("CUE_IN")).toDouble();
    const double cue_out = dm.field(QStringLiteral("CUE_OUT")).toDouble();
    // The roll's angles play forwards: a replay running backwards would otherwise roll
    // forwards at its speed, the opposite of what the operator is showing.
    const double speed = replay_.rate();
    if (speed < 0.0)
        return QStringLiteral("the angle roll plays forwards only; choose a forward speed first");
    const double rate = speed >= 0.01 ? std::min(speed, 4.0) : 1.0;
    const bool dissolve = settings_.roll_transition == QLatin1String("dissolve");
    const bool keep = settings_.roll_keep_moment;
    // Media seconds each angle plays; with the moment kept, the whole clip is shared out.
    const double clip = std::max(0.0, cue_out - cue_in);
    double share = settings_.roll_seconds > 0.0 ? std::min(settings_.roll_seconds, clip) : clip;
    if (keep && settings_.roll_seconds <= 0.0) share = clip / paths.size();
    if (share <= 0.0) return QStringLiteral("the current mark has no clip to roll");
    // A dissolve lasts 1 s on air: rate seconds of the media, both angles playing.
    const double overlap = dissolve ? rate * 1.0 : 0.0;

    // Whatever was on air lets go, as for any other source.
    replay_.player().OpenFile(QString(), QString());
    replay_.closeSplit();
    stopRoll();
    playlist_.BtStopClick();
    double start = cue_in;
    for (int k = 0; k < paths.size(); ++k) {
        const double in = keep ? start : cue_in;
        const double out = std::min(cue_out, in + share);
        if (out - in < 1.0 / 25.0) break; // the moment kept has reached the cue-out
        int index = -1;
        engine::PlaylistItem* item = nullptr;
        try {
            roll_.AddToPlaylist(0, paths[k], QString(), &index, &item);
        } catch (const engine::EngineError& e) {
            qWarning("%s", qPrintable(e.text()));
            continue;
        }
        item->SetInOut(in, out);
        item->SetRate(rate);
        if (index > 0 && dissolve)
            item->SetProperty(QStringLiteral("transition_in::time"), QStringLiteral("1"));
        start = out - overlap;
    }
    int count = 0;
    roll_.GetPlaylistCount(&count, nullptr);
    if (count == 0) return QStringLiteral("the current mark has no recording");
    roll_.SetPlaylistBackground(0, settings_.background);
    rolling_ = true;
    roll_.JumpToItem(0, 0.0);
    roll_.PlayFile();
    // No source button stands for the roll: the group lets go of them all.
    if (QAbstractButton* checked =
            controls_.BT1->group() ? controls_.BT1->group()->checkedButton() : nullptr) {
        controls_.BT1->group()->setExclusive(false);
        checked->setChecked(false);
        controls_.BT1->group()->setExclusive(true);
    }
    program_.SetStreamSource(QStringLiteral("vid000"), QStringLiteral("mp://ROLL"));
    channels_.showOnAir(0);
    return QString();
}

} // namespace ravelin
