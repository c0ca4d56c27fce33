// The console's operations as the set-up dialog and the remote control see them
// (ConsoleOperations): each is handed to the panel that owns it.

#include "app/UFrmRavelin.h"
#include "capture/channels_panel.h"
#include "events/events_panel.h"
#include "outputs/outputs_panel.h"
#include "playlist/playlist_panel.h"
#include "remote/remote_control.h"
#include "replay/program_switch.h"
#include "replay/replay_panel.h"

namespace ravelin {

// ---- recording projects and marks --------------------------------------------------------

bool TFrmRavelin::recording() const {
    // Asks the events panel afresh each time and keeps no copy here, so the answer agrees with the
    // check confirmQuit makes before it asks about a running recording. As in the other calls
    // below, the panel must already exist, because its pointer is used without a test.
    return events_->recording();
}

QString TFrmRavelin::projectName() const {
    return events_->projectName();
}

void TFrmRavelin::BtStartClick() {
    events_->BtStartClick();
}

void TFrmRavelin::BtLanceClick() {
    events_->BtLanceClick();
}

QString TFrmRavelin::ExportClip(int camera, bool apply_speed) {
    return events_->ExportClip(camera, apply_speed);
}

// ---- recorder channels --------------------------------------------------------------------

bool TFrmRavelin::channelActive(int channel) const {
    return channels_->active(channel);
}

int TFrmRavelin::channelsRecording() const {
    return channels_->recordingCount();
}

void TFrmRavelin::RefreshFrame(const QString& channel) {
    channels_->RefreshFrame(channel);
}

// ---- program source -----------------------------------------------------------------------

void TFrmRavelin::sourceButtonClick(int code) {
    // FormShow makes this same call on the switch with code 1 to start the program output on
    // camera 1.
    switch_->sourceButtonClick(code);
}

// ---- clip player --------------------------------------------------------------------------

void TFrmRavelin::presetClick(int preset) {
    replay_->presetClick(preset);
}

void TFrmRavelin::SlowUpExecute() {
    replay_->SlowUpExecute();
}

void TFrmRavelin::SlowdownExecute() {
    replay_->SlowdownExecute();
}

void TFrmRavelin::pollReplay() {
    replay_->poll();
}

void TFrmRavelin::PlayPauseExecute() {
    replay_->PlayPauseExecute();
}

void TFrmRavelin::scrubBy(double seconds) {
    replay_->scrubBy(seconds);
}

// Takes whole frames, while scrubBy takes seconds and accepts fractions; neither is converted
// here, so the caller must use the right unit.
void TFrmRavelin::jog(int frames) {
    replay_->jog(frames);
}

void TFrmRavelin::shuttle(double rate) {
    replay_->shuttle(rate);
}

void TFrmRavelin::lever(double position) {
    replay_->lever(position);
}

// The angle roll belongs to the program switch, not the replay panel, so this and angleRolling go
// to switch_ although they sit among the clip player's calls.
QString TFrmRavelin::angleRoll() {
    return switch_->angleRoll();
}

bool TFrmRavelin::angleRolling() const {
    return switch_->rolling();
}

// The names come from the same command set in which eventFilter runs the commands of the replay
// keys.
QStringList TFrmRavelin::commandNames() const {
    return remote_->commands().names();
}

void TFrmRavelin::BtCueIn2Click() {
    replay_->BtCueIn2Click();
}

void TFrmRavelin::BtCueOut2Click() {
    replay_->BtCueOut2Click();
}

// ---- playlist -----------------------------------------------------------------------------

void TFrmRavelin::BtPlClick(int camera) {
    playlist_->BtPlClick(camera);
}

void TFrmRavelin::playlistTick() {
    playlist_->tick();
}

void TFrmRavelin::BtPlayClick() {
    playlist_->BtPlayClick();
}

void TFrmRavelin::BtStopClick() {
    playlist_->BtStopClick();
}

int TFrmRavelin::playlistItem() const {
    return playlist_->currentItem();
}

// ---- outputs ------------------------------------------------------------------------------

void TFrmRavelin::StartNDIOut1(bool enable) {
    // The panel gets a plain pointer and the console keeps ownership of the mixer; at closing,
    // CloseEngineObjects closes the mixer before the panel's own objects.
    outputs_->StartNDIOut1(enable, myMixerPGM.get());
}

void TFrmRavelin::StartRTCOut1(bool enable, bool turn) {
    // Both flags are bool, so swapping enable and turn would compile unnoticed; the panel takes
    // the mixer between them.
    outputs_->StartRTCOut1(enable, myMixerPGM.get(), turn);
}

void TFrmRavelin::showSecondMonitor() {
    outputs_->showSecondMonitor();
}

void TFrmRavelin::closeSecondMonitor() {
    // quitNow makes this panel call directly, before it closes the database and the window.
    outputs_->closeSecondMonitor();
}

} // namespace ravelin
