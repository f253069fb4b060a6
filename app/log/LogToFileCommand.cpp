/*
 * Drives logging from a checkable action, with one running log in log_ and the stopped ones in
 * finishing_ until their writers are through. Toggle asks for a path and LogTo starts a log on it.
 * Stop moves the running log to finishing_ without waiting, where a timer closes it once all is
 * written, while EndAll finishes whatever is left at once. A failed write comes back through
 * Failed, whether its log still runs or was already stopped.
 */
#include <vintrel_log/LogToFileCommand.h>

#include <vintrel_echo/RowEcho.h>
#include <vintrel_list/Memo.h>
#include <vintrel_log/RowLog.h>
#include <vintrel_save/SaveRowsCommand.h>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QTimerEvent>

#include <algorithm>

namespace {

// How often a stopped log is looked at, to close it once it has written all.
constexpr int kFinishingLookMs = 50;

// The texts here put their own full stop after the reason, so "Disk full." would otherwise end in
// two.
QString WithoutFullStop(QString reason)
{
    while (reason.endsWith(u'.')) {
        reason.chop(1);
    }
    return reason;
}

void ShowBox(QWidget &window, const QString &text)
{
    // open() returns at once, unlike exec(), so rows keep arriving while the box is up; the box
    // deletes itself when closed.
    auto *box = new QMessageBox(QMessageBox::Critical, QObject::tr("Log to File"), text, QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

}  // namespace

TLogToFileCommand::TLogToFileCommand(TMemo &memo, QWidget &window) : QObject(&window), memo_(memo), window_(window)
{
    action_ = new QAction(tr("Log to File…"), this);
    action_->setCheckable(true);
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    action_->setShortcutContext(Qt::WindowShortcut);
    action_->setShortcutVisibleInContextMenu(true);
    // triggered, unlike toggled, is not emitted by setChecked(), so the calls below that correct
    // the check mark do not come back into Toggle.
    connect(action_, &QAction::triggered, this, &TLogToFileCommand::Toggle);
}

TLogToFileCommand::~TLogToFileCommand()
{
    EndAll();
}

QString TLogToFileCommand::StoppedText(const QString &path, const QString &reason, std::size_t notLogged)
{
    // One arg() call fills all the places in a single pass, so a "%2" within the path stays as it
    // is. 1 gives "1 row was not logged.", 1234 gives "1,234 rows were not logged."
    return tr("Logging to %1 stopped: %2. %3 %4 not logged.")
        .arg(QDir::toNativeSeparators(path),
             WithoutFullStop(reason),
             QLocale(QLocale::English).toString(static_cast<qulonglong>(notLogged)),
             notLogged == 1 ? tr("row was") : tr("rows were"));
}

void TLogToFileCommand::Toggle(bool checked)
{
    if (!checked) {
        Stop();
        return;
    }
    const QString proposed = TSaveRowsCommand::ProposedPath(QDateTime::currentDateTime());
    // An existing file is never replaced, so the dialog does not ask.
    const QString path = QFileDialog::getSaveFileName(&window_,
                                                      tr("Log to File (an existing file is appended to, never "
                                                         "truncated)"),
                                                      proposed,
                                                      tr("Text files (*.txt);;All files (*)"),
                                                      nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) {
        // The click has already flipped the check mark, so a cancelled dialog sets it back to
        // whether a log runs.
        action_->setChecked(log_ != nullptr);
        return;
    }
    LogTo(path);
}

bool TLogToFileCommand::LogTo(const QString &path)
{
    // The old log stops before the new file is tried: if that cannot be opened, no log runs
    // afterwards.
    Stop();
    auto log = std::make_unique<TRowLog>(memo_.Lines().Store(), path);
    if (!log->Start()) {
        action_->setChecked(false);
        ShowBox(window_,
                tr("The rows could not be logged to %1: %2.")
                    .arg(QDir::toNativeSeparators(path), WithoutFullStop(log->ErrorText())));
        return false;
    }
    log_ = std::move(log);
    TSaveRowsCommand::RememberFolderOf(path);
    // Queued, and only while the log is there: the log is ended and freed
    // once its signal has returned.
    connect(
        log_.get(),
        &TRowLog::Failed,
        log_.get(),
        [this, log = log_.get()](const QString &why, std::size_t notLogged) { Failed(*log, why, notLogged); },
        Qt::QueuedConnection);
    // At once, whenever the writer goes: the flow control must let it go
    // first.
    connect(log_.get(), &TRowLog::WriterEnding, this, [this, log = log_.get()] { emit Ending(*log); });
    // True when the list was cleared while the log still held its rows. The connection outlasts
    // Stop, as a stopped log may still be catching up.
    connect(log_.get(), &TRowLog::CaughtUpWith, this, [this](bool rowsLetGo) {
        if (rowsLetGo) {
            emit RowsLetGo();
        }
    });
    action_->setChecked(true);
    emit Started(*log_);
    return true;
}

void TLogToFileCommand::Stop()
{
    if (!log_) {
        return;
    }
    TRowLog &log = *log_;
    // The writer stays until the log is closed; nothing is to watch it from
    // now on, as no row goes to it any more.
    disconnect(&log, &TRowLog::WriterEnding, this, nullptr);
    // Sent while log_ still holds the log. Finish emits WriterEnding later, which without the
    // disconnect would send Ending a second time.
    emit Ending(log);
    finishing_.push_back(std::move(log_));
    action_->setChecked(false);
    if (!finishTimer_.isActive()) {
        finishTimer_.start(kFinishingLookMs, this);
    }
}

// Gives each log's path with its count of rows not logged, the one that was running last. Once a
// log has given up, those after it are told to give up before their Finish, so that a stuck disk
// is not waited for again with each.
std::vector<std::pair<QString, std::size_t>> TLogToFileCommand::EndAll(const std::function<void(int fd)> &giveUpThrough)
{
    Stop();
    finishTimer_.stop();
    std::vector<std::pair<QString, std::size_t>> notLogged;
    bool givenUp = false;
    for (const std::unique_ptr<TRowLog> &log : finishing_) {
        if (givenUp) {
            log->GiveUp();
        }
        notLogged.emplace_back(log->Path(), log->Finish(giveUpThrough));
        givenUp = givenUp || log->GaveUp();
    }
    finishing_.clear();
    return notLogged;
}

std::size_t TLogToFileCommand::End()
{
    std::size_t notLogged = 0;
    for (const auto &[path, rows] : EndAll()) {
        notLogged += rows;
    }
    return notLogged;
}

void TLogToFileCommand::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != finishTimer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    CloseWritten();
}

void TLogToFileCommand::CloseWritten()
{
    std::erase_if(finishing_, [](const std::unique_ptr<TRowLog> &log) {
        const TRowEcho *writer = log->Echo();
        // Both tests are needed: the buffer can be empty for a moment while rows held at the start
        // have yet to be handed to the writer.
        if (writer != nullptr && (!log->CaughtUp() || writer->Buffered() > 0)) {
            return false;
        }
        // All is written: what is left is the flush to the disk.
        log->Finish();
        return true;
    });
    if (finishing_.empty()) {
        finishTimer_.stop();
    }
}

void TLogToFileCommand::Failed(TRowLog &log, const QString &why, std::size_t notLogged)
{
    // Copied first, as both branches below can destroy the log. A stopped log's failure leaves the
    // action and the running log alone, and a log found in neither place is reported no more.
    const QString path = log.Path();
    if (&log == log_.get()) {
        log_.reset();
        action_->setChecked(false);
    } else if (std::erase_if(finishing_,
                             [&log](const std::unique_ptr<TRowLog> &stopped) { return stopped.get() == &log; }) == 0) {
        return;
    }
    const QString text = StoppedText(path, why, notLogged);
    emit Stopped(text);
    ShowBox(window_, text);
}
