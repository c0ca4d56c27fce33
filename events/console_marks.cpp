// Marking events: Add Mark with its thumbnails, and the tag keys.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QRadioButton>

#include "app/UFrmRavelin.h"
#include "app/funcoes.h"
#include "app/messages.h"
#include "app/video_widget.h"
#include "capture/MFWriter.h"
#include "events/UDataModule.h"

namespace ravelin {

QString TFrmRavelin::elapsedTimeText() const {
    // What the elapsed-time clock shows: hours, minutes and seconds since the last
    // Start or "Reset Time", as a time of day in the workstation's long time format.
    const qint64 seconds = start_time.isValid() ? start_time.secsTo(QDateTime::currentDateTime()) % 86400 : 0;
    // A QTime holds less than a day, hence the remainder above: 90061 seconds show as 1:01:01.
    // Before the first Start the clock stands at zero.
    return LongTimeText(QTime(0, 0).addSecs(static_cast<int>(seconds)));
}

namespace {
// Falls back to "1" just as TabTiposClick does, so a new mark gets the stage that the filter is
// showing.
QString stageText(const TFrmRavelin& console) {
    for (int k = 1; k <= 4; ++k)
        if (auto* b = console.control<QRadioButton>(QStringLiteral("RgTempo%1").arg(k)))
            if (b->isChecked()) return QString::number(k);
    return QStringLiteral("1");
}
} // namespace

// The row is stored first because its id names the thumbnail files.
void TFrmRavelin::BtLanceClick() {
    const QString tag = control<QComboBox>(QStringLiteral("ComboTag"))
                            ? control<QComboBox>(QStringLiteral("ComboTag"))->currentText()
                            : QString();
    const QString stage = stageText(*this);
    TWriter* channel1 = writerFrame(1);
    // Channel 1 gives the time for all four cameras; without it the position is 0. At position
    // 120, offsets of -5 and 3 would give cues of 115 and 123.
    auto position = [&] { return channel1 ? ParseDecimalText(channel1->GetPosition()) : 0.0; };
    QVariantMap row;
    row.insert(QStringLiteral("EVENT_NAME"), projectName());
    row.insert(QStringLiteral("CUE_IN"), position() + cue_in_offset);
    row.insert(QStringLiteral("CUE_OUT"), position() + cue_out_offset);
    row.insert(QStringLiteral("MEMO"),
               tag + QStringLiteral(" aos ") + elapsedTimeText() + QStringLiteral(" da etapa ") + stage);
    // Field names count from 1, the array from 0.
    for (int k = 1; k <= 4; ++k)
        row.insert(QStringLiteral("FILE_CH%1").arg(k), recordingPaths[k - 1]);
    row.insert(QStringLiteral("TAG"), tag);
    row.insert(QStringLiteral("ETAPA"), stage);
    row.insert(QStringLiteral("DECORRIDO"), elapsedTimeText());
    qint64 id = 0;
    try {
        id = DM->appendEvent(row);
    } catch (const DatabaseError& e) {
        showMessage(this, QString::fromUtf8(e.what()));
        // Without an id there is nothing to name pictures after, so none are taken.
        return;
    }
    // Thumbnails: what each camera's monitor shows now, at the monitor's size.
    QDir().mkpath(DM->dir_jpg);
    for (int k = 1; k <= 4; ++k) {
        TWriter* writer = writerFrame(k);
        if (!writer) continue;
        const QImage picture = writer->preview()->grab().toImage();
        // Mark 37 on camera 2 becomes "37_2.jpg".
        const QString path = DM->dir_jpg + QString::number(id) + QStringLiteral("_%1.jpg").arg(k);
        // A failed save is reported and the remaining cameras still get their pictures.
        if (!picture.save(path, "JPG", 50)) showMessage(this, QStringLiteral("Cannot write %1").arg(path));
    }
    // Comes last because CarregaThums shows only files already on disk.
    CarregaThums();
}

void TFrmRavelin::NewEventExecute() {
    auto* mark = control<QAbstractButton>(QStringLiteral("BtLance"));
    // The slot is called directly, so the button's enabled state has to be checked here;
    // BtStartClick switches it on at Start and off at Finish.
    if (mark && mark->isEnabled()) BtLanceClick();
}

// Moves towards the end of the list and stops there without wrapping. An empty list has index -1
// and count 0, so nothing happens.
void TFrmRavelin::TagUpExecute() {
    auto* tags = control<QComboBox>(QStringLiteral("ComboTag"));
    if (tags && tags->currentIndex() < tags->count() - 1) tags->setCurrentIndex(tags->currentIndex() + 1);
}

void TFrmRavelin::TagDownExecute() {
    auto* tags = control<QComboBox>(QStringLiteral("ComboTag"));
    // The test also excludes -1, where no tag is selected.
    if (tags && tags->currentIndex() > 0) tags->setCurrentIndex(tags->currentIndex() - 1);
}

} // namespace ravelin
