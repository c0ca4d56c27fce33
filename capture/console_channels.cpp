// The console's recorder channels: which are configured, opening them, naming them.

#include <QAbstractButton>

#include "app/UFrmRavelin.h"
#include "capture/MFWriter.h"
#include "capture/MPreview.h"

namespace ravelin {

TWriter* TFrmRavelin::writerFrame(int channel) const {
    if (channel < 1 || channel > 4) return nullptr;
    return control<TWriter>(QStringLiteral("Writer%1").arg(channel));
}

void TFrmRavelin::InitFrames() {
    auto* monitor = control<TPreview>(QStringLiteral("Preview1"));
    auto* audio = control<QAbstractButton>(QStringLiteral("ChkAudPVW"));
    if (monitor) monitor->SetControlledObject(myMixerPGM.get(), audio && audio->isChecked());
}

void TFrmRavelin::RefreshFrame(const QString&) {}

}  // namespace ravelin
