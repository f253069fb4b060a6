#include "LogToFileCommand.h"

#include "Memo.h"
#include "RowLog.h"
#include "SaveRowsCommand.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>

namespace {

QString WithoutFullStop(QString reason)
{
    while (reason.endsWith(u'.')) {
        reason.chop(1);
    }
    return reason;
}

void ShowBox(QWidget &window, const QString &text)
{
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
    connect(action_, &QAction::triggered, this, &TLogToFileCommand::Toggle);
}

TLogToFileCommand::~TLogToFileCommand()
{
    End();
}

QString TLogToFileCommand::StoppedText(const QString &path, const QString &reason, std::size_t notLogged)
{
    return tr("Logging to %1 stopped: %2. %3 %4 not logged.")
        .arg(QDir::toNativeSeparators(path),
             WithoutFullStop(reason),
             QLocale(QLocale::English).toString(static_cast<qulonglong>(notLogged)),
             notLogged == 1 ? tr("row was") : tr("rows were"));
}

void TLogToFileCommand::Toggle(bool checked)
{
    if (!checked) {
        End();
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
        action_->setChecked(log_ != nullptr);
        return;
    }
    LogTo(path);
}

bool TLogToFileCommand::LogTo(const QString &path)
{
    End();
    auto log = std::make_unique<TRowLog>(memo_.Lines().Store(), path);
    if (!log->Start()) {
        action_->setChecked(false);
        ShowBox(window_,
                tr("The rows could not be logged to %1: %2.")
                    .arg(QDir::toNativeSeparators(path), WithoutFullStop(log->ErrorText())));
        return false;
    }
    log_ = std::move(log);
    // Queued, and only while the log is there: the log is ended and freed
    // once its signal has returned.
    connect(
        log_.get(),
        &TRowLog::Failed,
        log_.get(),
        [this](const QString &why, std::size_t notLogged) { Failed(why, notLogged); },
        Qt::QueuedConnection);
    // At once, whenever the writer goes: the flow control must let it go
    // first.
    connect(log_.get(), &TRowLog::WriterEnding, this, [this, log = log_.get()] { emit Ending(*log); });
    connect(log_.get(), &TRowLog::CaughtUpWith, this, [this](bool rowsLetGo) {
        if (rowsLetGo) {
            emit RowsLetGo();
        }
    });
    action_->setChecked(true);
    emit Started(*log_);
    return true;
}

std::size_t TLogToFileCommand::End()
{
    if (!log_) {
        return 0;
    }
    const std::size_t notLogged = log_->Finish();
    log_.reset();
    action_->setChecked(false);
    return notLogged;
}

void TLogToFileCommand::Failed(const QString &why, std::size_t notLogged)
{
    if (!log_) {
        return;
    }
    const QString path = log_->Path();
    log_.reset();
    action_->setChecked(false);
    const QString text = StoppedText(path, why, notLogged);
    emit Stopped(text);
    ShowBox(window_, text);
}
