/*
 * Carries out a remote client's JSON commands through the same operations the console's buttons
 * and keys use, and describes the console's state as a JSON object. The constructor fills a table
 * of commands, each with a name, the fields it takes and a handler; run() finds the entry, refuses
 * unknown fields and passes the request on. Handlers check the request's values before they act,
 * and those that need a loaded clip, a mark or a recording check that too. A wrong request is
 * answered with badValue, a correct one that the console cannot follow at present with notNow.
 */
#include "remote/remote_commands.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <cmath>
#include <optional>

#include "base/console_layout.h"
#include "base/console_operations.h"
#include "base/console_settings.h"
#include "engine/play/file_object.h"
#include "engine/play/playlist_object.h"
#include "engine/play/split_player.h"
#include "events/UDataModule.h"

namespace ravelin::remote {

namespace {

// A client's text named in an answer: at most 40 characters, control characters
// shown as "?", so an answer never carries a request's bulk back.
QString quotedExcerpt(const QString& text) {
    constexpr int kMaxShown = 40;
    // A text of 45 characters comes back as its first 40 and "...". Format characters, such as
    // marks that change the writing direction, are replaced too, since they would alter how the
    // answer reads without being seen.
    QString shown = text.left(kMaxShown);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QLatin1Char('?');
    return text.size() > kMaxShown ? shown + QStringLiteral("...") : shown;
}

// 5, 6, 11 and 12 are left out because sourceName() has no name for them. state() asks for a
// button for each code here, so a new entry needs both a name and a button.
constexpr int kSourceCodes[] = {1, 2, 3, 4, 7, 8, 9, 10, 13, 14, 15, 16};

// A whole JSON number within [low, high] (texts and booleans are not numbers).
std::optional<int> wholeNumber(const QJsonValue& value, int low, int high) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // 3.0 passes as 3 and 3.5 does not. The range is tested before the cast because converting a
    // double that does not fit an int is undefined.
    if (!std::isfinite(number) || std::floor(number) != number || number < low || number > high)
        return std::nullopt;
    return static_cast<int>(number);
}

// A finite JSON number within [low, high].
std::optional<double> number(const QJsonValue& value, double low, double high) {
    if (!value.isDouble()) return std::nullopt;
    const double x = value.toDouble();
    // Not a number compares false with both limits, so the range test alone would let it through.
    if (!std::isfinite(x) || x < low || x > high) return std::nullopt;
    return x;
}

QString rangeText(const QString& field, int low, int high) {
    return QStringLiteral("\"%1\" must be a whole number from %2 to %3").arg(field).arg(low).arg(high);
}

// These words are what the client receives, so changing one changes the protocol. A state without
// a word here goes out as its number in text form.
QString stateName(int state) {
    switch (state) {
    case engine::StateError:
        return QStringLiteral("error");
    case engine::StateClosed:
        return QStringLiteral("closed");
    case engine::StateStopped:
        return QStringLiteral("stopped");
    case engine::StatePaused:
        return QStringLiteral("paused");
    case engine::StateRunning:
        return QStringLiteral("running");
    case engine::StateBreak:
        return QStringLiteral("break");
    default:
        return QString::number(state);
    }
}

// Positions and rates to the millisecond and the thousandth: what a panel shows,
// without the last bits of floating-point noise that would push a change each tick.
double rounded(double value, double unit) {
    // With unit 0.001, 1.23456 becomes 1235 units and so 1.235. Infinity and not a number become
    // 0, as JSON has no number for them.
    return std::isfinite(value) ? std::round(value / unit) * unit : 0.0;
}

} // namespace

// The order of these calls is the order in which names() lists the commands.
RemoteCommands::RemoteCommands(ConsoleOperations& console) : console_(console) {
    addRecordingCommands();
    addSourceCommand();
    addReplayCommands();
    addPlaylistCommands();
    addExportCommand();
}

void RemoteCommands::add(const QString& name, const QStringList& fields,
                         std::function<CommandReply(const QJsonObject&)> run) {
    // run() takes the first entry with a matching name, so a second entry under the same name
    // would never be reached.
    table_.push_back({name, fields, std::move(run)});
}

QStringList RemoteCommands::names() const {
    QStringList list;
    for (const Command& command : table_)
        list << command.name;
    return list;
}

CommandReply RemoteCommands::run(const QJsonObject& request) {
    const QJsonValue name = request.value(QStringLiteral("command"));
    if (!name.isString()) return CommandReply::badValue(QStringLiteral("\"command\" must be a text"));
    for (const Command& command : table_) {
        // Command names are compared with case, unlike the names of tags and sources.
        if (command.name != name.toString()) continue;
        // Unknown keys are refused before the handler runs, so a misspelt optional field such as
        // "stagee" cannot go unnoticed and set a mark with the wrong stage. Missing fields are not
        // noticed here: a handler sees them as undefined and must turn them down itself.
        for (auto it = request.begin(); it != request.end(); ++it)
            if (it.key() != QLatin1String("command") && !command.fields.contains(it.key()))
                return CommandReply::badValue(QStringLiteral("\"%1\" takes no field \"%2\"")
                                                  .arg(command.name, quotedExcerpt(it.key())));
        return command.run(request);
    }
    return CommandReply::badValue(
        QStringLiteral("unknown command \"%1\"").arg(quotedExcerpt(name.toString())));
}

// ---- projects and marks ----------------------------------------------------------------

void RemoteCommands::addRecordingCommands() {
    add(QStringLiteral("start"), {}, [this](const QJsonObject&) {
        // Start and finish press the same button, which toggles, so each checks the recording
        // state first. Without this test a second "start" would press the button that ends the
        // project.
        if (console_.recording()) return CommandReply::notNow(QStringLiteral("a project is recording"));
        // Refused here rather than by Start, whose message box would wait on the console.
        bool any_channel = false;
        for (int n = 1; n <= 4; ++n)
            any_channel = any_channel || console_.channelActive(n);
        if (!any_channel) return CommandReply::notNow(QStringLiteral("no channel is configured to record"));
        console_.BtStartClick();
        // The click's outcome is read back from the console, so the client is told when no project
        // came of it.
        if (!console_.recording()) return CommandReply::notNow(QStringLiteral("the project could not start"));
        // Success means the cameras record, not only that the project is open.
        if (console_.channelsRecording() == 0)
            return CommandReply::notNow(QStringLiteral("the project started, but no channel records"));
        return CommandReply::ok();
    });
    add(QStringLiteral("finish"), {}, [this](const QJsonObject&) {
        if (!console_.recording()) return CommandReply::notNow(QStringLiteral("no project is recording"));
        console_.BtStartClick();
        return CommandReply::ok();
    });
    // Add Mark, with the tag and the stage chosen first as the operator would.
    add(QStringLiteral("mark"), {QStringLiteral("tag"), QStringLiteral("stage")},
        [this](const QJsonObject& r) {
            const ConsoleControls& c = console_.controls();
            // -1 means that the request names no tag, and the console's present choice then stays.
            int tag_index = -1;
            if (r.contains(QStringLiteral("tag"))) {
                const QJsonValue tag = r.value(QStringLiteral("tag"));
                if (!tag.isString()) return CommandReply::badValue(QStringLiteral("\"tag\" must be a text"));
                // MatchFixedString ignores case but compares the whole text, so "goal" finds
                // "GOAL" and "go" does not.
                tag_index = c.ComboTag->findText(tag.toString(), Qt::MatchFixedString);
                if (tag_index < 0)
                    return CommandReply::badValue(
                        QStringLiteral("unknown tag \"%1\"").arg(quotedExcerpt(tag.toString())));
            }
            std::optional<int> stage;
            if (r.contains(QStringLiteral("stage"))) {
                stage = wholeNumber(r.value(QStringLiteral("stage")), 1, 4);
                if (!stage) return CommandReply::badValue(rangeText(QStringLiteral("stage"), 1, 4));
            }
            // Asked after both values are checked and before a control is changed, so a refused
            // request leaves the operator's tag and stage as they were.
            if (!c.BtLance->isEnabled())
                return CommandReply::notNow(QStringLiteral("no project is recording"));
            if (tag_index >= 0) c.ComboTag->setCurrentIndex(tag_index);
            // Stage 1 to 4 is item 0 to 3. click() is used because setChecked() would not emit the
            // button's clicked signal; a stage already chosen is not clicked again.
            if (stage && !c.RgTempoItems[*stage - 1]->isChecked()) c.RgTempoItems[*stage - 1]->click();
            // This call takes no arguments, so the tag and the stage have to be set in the
            // controls before it.
            console_.BtLanceClick();
            return CommandReply::ok();
        });
}

// ---- clip export -----------------------------------------------------------------------

// The current mark's clip of camera n to an MP4 in the project's "Exports" folder, as
// the grid's menu starts it; "speed": true applies the replay's speed. The answer
// comes when the export has started; its end is told on the console.
void RemoteCommands::addExportCommand() {
    add(QStringLiteral("export"), {QStringLiteral("camera"), QStringLiteral("speed")},
        [this](const QJsonObject& r) {
            // The camera is required: a missing field reads as undefined, which is not a number
            // and is refused with the range text.
            const auto camera = wholeNumber(r.value(QStringLiteral("camera")), 1, 4);
            if (!camera) return CommandReply::badValue(rangeText(QStringLiteral("camera"), 1, 4));
            const QJsonValue speed = r.value(QStringLiteral("speed"));
            // Leaving the field out means false. A JSON null is not undefined and is refused.
            if (!speed.isUndefined() && !speed.isBool())
                return CommandReply::badValue(QStringLiteral("\"speed\" must be true or false"));
            // An empty text means the export was accepted; otherwise the text is the reason and
            // goes to the client.
            const QString refused = console_.ExportClip(*camera, speed.toBool(false));
            if (!refused.isEmpty()) return CommandReply::notNow(refused);
            return CommandReply::ok();
        });
}

// ---- program source --------------------------------------------------------------------

int RemoteCommands::sourceCode(const QString& name) {
    for (int code : kSourceCodes)
        if (sourceName(code).compare(name, Qt::CaseInsensitive) == 0) return code;
    return -1;
}

QString RemoteCommands::sourceName(int code) {
    if (code >= 1 && code <= 4) return QString::number(code);
    // Replay codes are the camera number plus 6, so 7 is "R1" and 10 is "R4".
    if (code >= 7 && code <= 10) return QStringLiteral("R%1").arg(code - 6);
    if (code == 13) return QStringLiteral("PL");
    if (code == 14) return QStringLiteral("BG");
    if (code == 15) return QStringLiteral("R12");
    if (code == 16) return QStringLiteral("QUAD");
    // An empty name marks a code without a source; the "source" command relies on it to refuse
    // such numbers.
    return QString();
}

// A camera must be open; a replay needs the current mark's recording of that camera.
CommandReply RemoteCommands::sourceAvailable(int code) const {
    if (code >= 1 && code <= 4 && !console_.channelActive(code))
        return CommandReply::notNow(QStringLiteral("camera %1 is not open").arg(code));
    if (code >= 7 && code <= 10) {
        TDM* dm = console_.dataModule();
        // The order counts: the data module is asked for its current mark only once it is known to
        // be open.
        if (!dm->isOpen() || !dm->hasCurrent())
            return CommandReply::notNow(QStringLiteral("no current mark"));
        if (dm->currentRecording(code - 6).isEmpty())
            return CommandReply::notNow(
                QStringLiteral("the current mark has no recording of camera %1").arg(code - 6));
    }
    if (code == 15 || code == 16) {
        TDM* dm = console_.dataModule();
        if (!dm->isOpen() || !dm->hasCurrent())
            return CommandReply::notNow(QStringLiteral("no current mark"));
        const ConsoleSettings& settings = console_.settings();
        // "QUAD" draws on all four cameras, "R12" on the two angles chosen in the settings.
        const QList<int> cameras = code == 16
                                       ? QList<int>{1, 2, 3, 4}
                                       : QList<int>{settings.split_angles[0], settings.split_angles[1]};
        // One recording among the cameras is enough, so a split can go on air with some of its
        // angles missing.
        bool any = false;
        for (int camera : cameras)
            any = any || !dm->currentRecording(camera).isEmpty();
        if (!any)
            return CommandReply::notNow(QStringLiteral("the current mark has no recording of those cameras"));
    }
    // "PL" and "BG" have no condition and always end up here, as does a camera or replay that
    // passed its test.
    return CommandReply::ok();
}

void RemoteCommands::addSourceCommand() {
    // By name ("1" .. "4", "R1" .. "R4", "R12", "QUAD", "PL", "BG") or by the console's source code.
    add(QStringLiteral("source"), {QStringLiteral("value")}, [this](const QJsonObject& r) {
        const QJsonValue value = r.value(QStringLiteral("value"));
        int code = -1;
        // A text is looked up as a name and a number is taken as a code, so 8 means "R2" while "8"
        // is refused. The number 5 lies in the range but has no name, so it is refused as well.
        if (value.isString()) {
            code = sourceCode(value.toString());
        } else if (const auto number = wholeNumber(value, 1, 16)) {
            code = sourceName(*number).isEmpty() ? -1 : *number;
        }
        if (code < 0)
            return CommandReply::badValue(QStringLiteral(
                "\"value\" must be a source: 1-4, R1-R4, R12, QUAD, PL, BG or a code 1-4, 7-10, 13-16"));
        // An unknown source was a bad value above; a known one that cannot be shown at present
        // passes on the reason from sourceAvailable().
        if (const CommandReply available = sourceAvailable(code); available.status != 200) return available;
        console_.sourceButtonClick(code);
        return CommandReply::ok();
    });
}

// ---- replay ----------------------------------------------------------------------------

CommandReply RemoteCommands::needClip() const {
    // Either player will do: the request is refused only when the single replay player has no file
    // and the split player is closed.
    if (console_.replayPlayer()->currentPath().isEmpty() &&
        console_.splitPlayer()->GetObjectState() == engine::StateClosed)
        return CommandReply::notNow(QStringLiteral("no replay clip is loaded"));
    return CommandReply::ok();
}

void RemoteCommands::addReplayCommands() {
    add(QStringLiteral("speed"), {QStringLiteral("value")}, [this](const QJsonObject& r) {
        const auto preset = wholeNumber(r.value(QStringLiteral("value")), 1, 5);
        if (!preset) return CommandReply::badValue(rangeText(QStringLiteral("value"), 1, 5));
        // No clip is asked for, so a preset can be chosen before a replay is loaded.
        console_.presetClick(*preset);
        return CommandReply::ok();
    });
    // Fine speed: `value` steps of the console's keys (each 1 % of normal speed).
    add(QStringLiteral("speed_step"), {QStringLiteral("value")}, [this](const QJsonObject& r) {
        const auto steps = wholeNumber(r.value(QStringLiteral("value")), -400, 400);
        if (!steps || *steps == 0)
            return CommandReply::badValue(QStringLiteral("\"value\" must be a whole number of steps, "
                                                         "-400 to 400, not 0"));
        // One key press per step: -3 calls SlowdownExecute() three times. The limit of 400 also
        // bounds how long a single request can keep this loop going.
        for (int i = 0; i < std::abs(*steps); ++i)
            *steps > 0 ? console_.SlowUpExecute() : console_.SlowdownExecute();
        return CommandReply::ok();
    });
    add(QStringLiteral("play_pause"), {}, [this](const QJsonObject&) {
        if (const CommandReply clip = needClip(); clip.status != 200) return clip;
        // The toggle acts on the player's state as polled: poll it now, as the display tick would.
        console_.pollReplay();
        console_.PlayPauseExecute();
        return CommandReply::ok();
    });
    add(QStringLiteral("scrub"), {QStringLiteral("frames"), QStringLiteral("seconds")},
        [this](const QJsonObject& r) {
            const bool by_frames = r.contains(QStringLiteral("frames"));
            // The two flags are equal when both fields are given or neither is, so this one test
            // refuses both cases.
            if (by_frames == r.contains(QStringLiteral("seconds")))
                return CommandReply::badValue(QStringLiteral("give either \"frames\" or \"seconds\""));
            double seconds = 0.0;
            if (by_frames) {
                const auto frames = wholeNumber(r.value(QStringLiteral("frames")), -100000, 100000);
                if (!frames)
                    return CommandReply::badValue(rangeText(QStringLiteral("frames"), -100000, 100000));
                const engine::SplitPlayer& split = *console_.splitPlayer();
                // An open split sets the frame rate, otherwise the single player does. At 25
                // frames per second 50 frames become 2 s; when no rate is known, 30 is assumed and
                // 45 frames become 1.5 s.
                const double rate = split.GetObjectState() != engine::StateClosed
                                        ? split.frameRate()
                                        : console_.replayPlayer()->frameRate();
                seconds = *frames / (rate > 0 ? rate : 30.0);
            } else {
                const QJsonValue value = r.value(QStringLiteral("seconds"));
                if (!value.isDouble() || !std::isfinite(value.toDouble()) ||
                    std::abs(value.toDouble()) > 3600)
                    return CommandReply::badValue(
                        QStringLiteral("\"seconds\" must be a number from -3600 to 3600"));
                seconds = value.toDouble();
            }
            // Asked after the values are checked, so a malformed request is reported as such even
            // with no clip loaded.
            if (const CommandReply clip = needClip(); clip.status != 200) return clip;
            console_.scrubBy(seconds);
            return CommandReply::ok();
        });
    // The operator's hands (keys, jog wheels, levers, a tablet's fader): one detent is
    // one recorded frame; the shuttle plays at a rate; the lever's travel is the speed.
    add(QStringLiteral("jog"), {QStringLiteral("frames")}, [this](const QJsonObject& r) {
        const auto frames = wholeNumber(r.value(QStringLiteral("frames")), -1000, 1000);
        if (!frames || *frames == 0)
            return CommandReply::badValue(QStringLiteral("\"frames\" must be a whole number of frames, "
                                                         "-1000 to 1000, not 0"));
        if (const CommandReply clip = needClip(); clip.status != 200) return clip;
        // Whole frames are passed on as they are, with no conversion to seconds as in "scrub".
        console_.jog(*frames);
        return CommandReply::ok();
    });
    add(QStringLiteral("shuttle"), {QStringLiteral("rate")}, [this](const QJsonObject& r) {
        // The limits come from the player's own constant, so the check and the error text follow
        // when it changes. Unlike "jog", a value of 0 is accepted here.
        const auto rate = number(r.value(QStringLiteral("rate")), -engine::FileObject::kMaxRate,
                                 engine::FileObject::kMaxRate);
        if (!rate)
            return CommandReply::badValue(QStringLiteral("\"rate\" must be a number from %1 to %2")
                                              .arg(-engine::FileObject::kMaxRate)
                                              .arg(engine::FileObject::kMaxRate));
        if (const CommandReply clip = needClip(); clip.status != 200) return clip;
        console_.shuttle(*rate);
        return CommandReply::ok();
    });
    add(QStringLiteral("lever"), {QStringLiteral("position")}, [this](const QJsonObject& r) {
        const auto position = number(r.value(QStringLiteral("position")), 0.0, 1.0);
        if (!position)
            return CommandReply::badValue(QStringLiteral("\"position\" must be a number from 0.0 to 1.0"));
        // As with "speed", no clip is needed to move the lever.
        console_.lever(*position);
        return CommandReply::ok();
    });
    // The current mark from each camera that recorded it, in turn.
    add(QStringLiteral("angle_roll"), {}, [this](const QJsonObject&) {
        // As with ExportClip(), a text that is not empty is the reason for a refusal.
        const QString refused = console_.angleRoll();
        if (!refused.isEmpty()) return CommandReply::notNow(refused);
        return CommandReply::ok();
    });
    // Registers two commands with one body. `in` is captured by value because the loop variable no
    // longer exists when a handler runs.
    for (const bool in : {true, false}) {
        add(in ? QStringLiteral("cue_in") : QStringLiteral("cue_out"), {}, [this, in](const QJsonObject&) {
            if (const CommandReply clip = needClip(); clip.status != 200) return clip;
            // A loaded clip is not enough, since the cue points belong to the current mark.
            if (!console_.dataModule()->hasCurrent())
                return CommandReply::notNow(QStringLiteral("no current mark"));
            in ? console_.BtCueIn2Click() : console_.BtCueOut2Click();
            return CommandReply::ok();
        });
    }
}

// ---- playlist --------------------------------------------------------------------------

void RemoteCommands::addPlaylistCommands() {
    // " →  Play List" of camera `value`: the current mark's recording, trimmed to its cue points.
    add(QStringLiteral("playlist_add"), {QStringLiteral("value")}, [this](const QJsonObject& r) {
        const auto camera = wholeNumber(r.value(QStringLiteral("value")), 1, 4);
        if (!camera) return CommandReply::badValue(rangeText(QStringLiteral("value"), 1, 4));
        // Camera 2 is checked as code 8, "R2", so adding a clip needs the same open database,
        // current mark and recording as putting its replay on air.
        if (const CommandReply available = sourceAvailable(6 + *camera); available.status != 200)
            return available;
        console_.BtPlClick(*camera);
        return CommandReply::ok();
    });
    // Each handler keeps its own copy of this small function, which therefore outlives the method.
    // It asks the playlist anew at every call, so the handlers do not work with a state remembered
    // from earlier.
    auto playlistState = [this] { return console_.playlist()->GetObjectState(); };
    // Play and pause are the Play button's toggle, taken only when it moves the list
    // the way asked; asking for the state the list is in changes nothing.
    add(QStringLiteral("playlist_play"), {}, [this, playlistState](const QJsonObject&) {
        int count = 0;
        console_.playlist()->GetPlaylistCount(&count, nullptr);
        if (count <= 0) return CommandReply::notNow(QStringLiteral("the playlist is empty"));
        // The button toggles, so pressing it for a list that is already running would pause it.
        if (playlistState() == engine::StateRunning) return CommandReply::ok();
        // The tick comes before the click so that the toggle decides on the list's present state
        // and not on the one read at the last display tick.
        console_.playlistTick();
        console_.BtPlayClick();
        return CommandReply::ok();
    });
    add(QStringLiteral("playlist_pause"), {}, [this, playlistState](const QJsonObject&) {
        // A paused, stopped or empty list gets a success answer and is left alone, as the toggle
        // would set it playing.
        if (playlistState() != engine::StateRunning) return CommandReply::ok();
        console_.playlistTick();
        console_.BtPlayClick();
        return CommandReply::ok();
    });
    add(QStringLiteral("playlist_stop"), {}, [this](const QJsonObject&) {
        // Unlike play and pause this is no toggle, so it needs no look at the list's state first.
        console_.BtStopClick();
        return CommandReply::ok();
    });
}

// ---- state -----------------------------------------------------------------------------

QJsonObject RemoteCommands::state() const {
    const ConsoleControls& c = console_.controls();
    QJsonObject s;
    s.insert(QStringLiteral("recording"), console_.recording());
    s.insert(QStringLiteral("channels_recording"), console_.channelsRecording());
    s.insert(QStringLiteral("project"), console_.projectName());
    s.insert(QStringLiteral("elapsed"), c.VrDecorrido->text());

    QString source;
    // Takes the name of the checked button; with none checked, "source" stays an empty text.
    for (int code : kSourceCodes)
        if (c.sourceButton(code)->isChecked()) source = sourceName(code);
    s.insert(QStringLiteral("source"), source);
    s.insert(QStringLiteral("angle_roll"), console_.angleRolling());

    const engine::SplitPlayer& split = *console_.splitPlayer();
    // An open split takes precedence over the single player. Both branches fill the same four
    // keys, so a client reads them without knowing which player is on air; a key added to one
    // belongs in the other too.
    if (split.GetObjectState() != engine::StateClosed) {
        // A split on air: its first angle's file, and the position all angles share.
        QString first;
        // Tiles without a file are passed over, and the search stops at the first path found.
        for (int tile = 0; tile < split.tileCount() && first.isEmpty(); ++tile)
            first = split.anglePath(tile);
        s.insert(QStringLiteral("replay_file"), first);
        s.insert(QStringLiteral("replay_position"), rounded(split.GetFilePosition(), 0.001));
        s.insert(QStringLiteral("replay_rate"), rounded(split.GetRate(), 0.001));
        s.insert(QStringLiteral("replay_state"), stateName(split.GetObjectState()));
    } else {
        const engine::FileObject& player = *console_.replayPlayer();
        s.insert(QStringLiteral("replay_file"), player.currentPath());
        s.insert(QStringLiteral("replay_position"), rounded(player.GetFilePosition(), 0.001));
        s.insert(QStringLiteral("replay_rate"), rounded(player.GetRate(), 0.001));
        s.insert(QStringLiteral("replay_state"), stateName(player.GetObjectState()));
    }

    TDM* dm = console_.dataModule();
    const bool mark = dm->isOpen() && dm->hasCurrent();
    // Reads from the data module only when there is a current mark, so `mark` must be settled
    // before this function is used.
    auto field = [&](const char* name) { return mark ? dm->field(QString::fromLatin1(name)) : QVariant(); };
    // Without a mark the five keys stay in the object with the value null, so a client can tell
    // "no mark" from a mark whose tag is empty or whose cue point is 0.
    s.insert(QStringLiteral("mark_id"), mark ? QJsonValue(field("ID").toLongLong()) : QJsonValue());
    s.insert(QStringLiteral("mark_tag"), mark ? QJsonValue(field("TAG").toString()) : QJsonValue());
    s.insert(QStringLiteral("mark_stage"), mark ? QJsonValue(field("ETAPA").toString()) : QJsonValue());
    s.insert(QStringLiteral("mark_cue_in"), mark ? QJsonValue(field("CUE_IN").toDouble()) : QJsonValue());
    s.insert(QStringLiteral("mark_cue_out"), mark ? QJsonValue(field("CUE_OUT").toDouble()) : QJsonValue());

    // Stays 0 if the call below sets nothing.
    int count = 0;
    console_.playlist()->GetPlaylistCount(&count, nullptr);
    s.insert(QStringLiteral("playlist_state"), stateName(console_.playlist()->GetObjectState()));
    s.insert(QStringLiteral("playlist_count"), count);
    s.insert(QStringLiteral("playlist_item"), console_.playlistItem());
    // The clip (CP) and list (BL) counters as the console shows them.
    s.insert(QStringLiteral("clip_duration"), c.LblDurClip->text());
    s.insert(QStringLiteral("clip_elapsed"), c.LblProgClip->text());
    s.insert(QStringLiteral("clip_remaining"), c.LblRegClip->text());
    s.insert(QStringLiteral("list_duration"), c.LbLDur_break->text());
    s.insert(QStringLiteral("list_elapsed"), c.LblPrgBreak->text());
    s.insert(QStringLiteral("list_remaining"), c.LblRegBreak->text());
    return s;
}

} // namespace ravelin::remote
