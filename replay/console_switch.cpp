// Program output switching: which source the program mixer's stream "vid000" takes.
// UI thread only.

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include "app/UFrmRavelin.h"
#include "capture/MFWriter.h"

namespace ravelin {

namespace {
// Source code -> button name.
QString buttonName(int entrada) {
    if (entrada >= 1 && entrada <= 4) return QStringLiteral("BT%1").arg(entrada);
    if (entrada >= 7 && entrada <= 10) return QStringLiteral("BT%1").arg(entrada);
    if (entrada == 13) return QStringLiteral("BTPL");
    if (entrada == 14) return QStringLiteral("BTBG");
    return QString();
}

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

void TFrmRavelin::wireSwitchControls() {
    for (int code : {1, 2, 3, 4, 7, 8, 9, 10, 13, 14})
        if (auto* b = control<QAbstractButton>(buttonName(code)))
            connect(b, &QAbstractButton::clicked, this, [this, code] { sourceButtonClick(code); });
    for (int n = 1; n <= 4; ++n) {
        if (QAction* cam = findChild<QAction*>(QStringLiteral("Cam%1").arg(n)))
            connect(cam, &QAction::triggered, this, [this, n] { sourceButtonClick(n); });
        if (QAction* replay = findChild<QAction*>(QStringLiteral("R%1").arg(n)))
            connect(replay, &QAction::triggered, this, [this, n] { sourceButtonClick(6 + n); });
        // A thumbnail of the current mark replays that camera.
        if (auto* image = control<QLabel>(QStringLiteral("Image%1").arg(n)))
            image->installEventFilter(new ClickFilter(image, [this, n] { sourceButtonClick(6 + n); }));
        // A recorder channel's monitor puts that camera on air.
        if (TWriter* writer = writerFrame(n))
            connect(writer, &TWriter::previewClicked, this,
                    [this](int channel) { sourceButtonClick(channel); });
    }
}

void TFrmRavelin::sourceButtonClick(int entrada) {
    controlaBotaoPGM(entrada);
    SelecionaInPGM(entrada);
}

void TFrmRavelin::controlaBotaoPGM(int entrada) {
    const QString name = buttonName(entrada);
    if (name.isEmpty()) return;
    if (auto* b = control<QAbstractButton>(name)) b->setChecked(true); // the group releases the others
}

void TFrmRavelin::SelecionaInPGM(int entrada) {
    // 1. Cue texts of the current mark (used by the clip load).
    // 2. The replay player never keeps a clip once another source is chosen.
    m_FilePGM->OpenFile(QString(), QString());
    QString source;
    if (entrada >= 1 && entrada <= 4) {
        source = QStringLiteral("mp://input#%1").arg(entrada);
        m_FilePGM->StopFile(0.0);
        BtStopClick();
    } else if (entrada == 13) {
        BtPlayClick();
        source = QStringLiteral("mp://playlist");
    } else if (entrada >= 7 && entrada <= 12) {
        source = QStringLiteral("mp://REPLAY");
        if (LoadReplayClip(entrada - 6) == ClipLoad::Missing) {
            // The recording is not there: the background goes on air, "BG" pressed.
            source = background;
            sourceButtonClick(14);
        }
        BtStopClick();
    } else if (entrada == 14) {
        m_FilePGM->StopFile(0.0);
        source = background;
        BtStopClick();
    }
    myMixerPGM->SetStreamSource(QStringLiteral("vid000"), source);
}

void TFrmRavelin::BtPlayClick() {}
void TFrmRavelin::BtStopClick() {}

} // namespace ravelin
