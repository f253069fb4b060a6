#include <vintrel_save/RowSave.h>

#include <QTimerEvent>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

// A slice leaves most of a display frame to the window.
constexpr auto kSliceTime = std::chrono::milliseconds(4);
// How many rows between looks at the clock.
constexpr std::size_t kRowsBetweenClocks = 512;
// What is written at once: large enough that a write costs little, small
// enough that a save of any number of rows adds little memory.
constexpr std::size_t kBufferBytes = std::size_t(64) << 10;

// The system's own words for why it refused: "No space left on device",
// "File too large".
QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

TRowSave::TRowSave(TSavedRows rows, bool details, const QString &path, QObject *parent)
    : QObject(parent), rows_(std::move(rows)), format_(details), path_(path), file_(path)
{
}

TRowSave::TRowSave(TSavedRows rows, TJsonLineFormat json, const QString &path, QObject *parent)
    : QObject(parent), rows_(std::move(rows)), format_(false), json_(std::move(json)), path_(path), file_(path)
{
}

TRowSave::~TRowSave()
{
    if (syncer_.joinable()) {
        syncer_.join();
    }
    // An unfinished file goes with the QSaveFile.
}

bool TRowSave::Start()
{
    if (!file_.open(QIODevice::WriteOnly)) {
        error_ = file_.errorString();
        return false;
    }
    buffer_.reserve(kBufferBytes + 4096);
    sliceTimer_.start(0, this);
    return true;
}

void TRowSave::Cancel()
{
    if (ended_) {
        return;
    }
    cancelled_ = true;
    sliceTimer_.stop();
    // The flush to the disk cannot be stopped; once it is done the file is
    // thrown away.
    if (!syncing_) {
        End(false);
    }
}

void TRowSave::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == sliceTimer_.timerId()) {
        WriteSlice();
    } else {
        QObject::timerEvent(event);
    }
}

void TRowSave::WriteSlice()
{
    const auto deadline = std::chrono::steady_clock::now() + kSliceTime;
    const TRowStore &store = rows_.Store();
    const std::size_t count = rows_.Count();
    while (next_ < count) {
        const std::size_t end = std::min(count, next_ + kRowsBetweenClocks);
        for (; next_ < end; ++next_) {
            if (json_) {
                json_->Append(buffer_, store, rows_.StoredOf(next_));
            } else {
                format_.Append(buffer_, store, rows_.StoredOf(next_));
            }
            if (buffer_.size() >= kBufferBytes && !WriteBuffer()) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    emit Progressed();
    if (next_ < count) {
        return;
    }
    sliceTimer_.stop();
    if (WriteBuffer()) {
        StartSync();
    }
}

bool TRowSave::WriteBuffer()
{
    // Written to the descriptor itself, for the reason a write fails: the
    // file device keeps only "Unknown error" of it. A write past the
    // process's file-size limit fails with EFBIG, since the program ignores
    // SIGXFSZ; one onto a full disk with ENOSPC, once what fits is written.
    const int fd = file_.handle();
    const char *at = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(SystemReason(errno));
            return false;
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    buffer_.clear();
    return true;
}

void TRowSave::StartSync()
{
    syncing_ = true;
    const int fd = file_.handle();
    syncer_ = std::thread([this, fd] {
        // A file that cannot be flushed (EINVAL: not a disk's) has nothing
        // to flush.
        if (::fdatasync(fd) != 0 && errno != EINVAL) {
            syncError_ = errno;
        }
        QMetaObject::invokeMethod(this, &TRowSave::SyncDone, Qt::QueuedConnection);
    });
}

void TRowSave::SyncDone()
{
    syncer_.join();
    syncing_ = false;
    if (cancelled_) {
        End(false);
        return;
    }
    if (syncError_ != 0) {
        Fail(SystemReason(syncError_));
        return;
    }
    if (!file_.commit()) {
        Fail(file_.errorString());
        return;
    }
    End(true);
}

void TRowSave::Fail(const QString &why)
{
    error_ = why;
    sliceTimer_.stop();
    End(false);
}

void TRowSave::End(bool saved)
{
    if (ended_) {
        return;
    }
    ended_ = true;
    if (!saved && file_.isOpen()) {
        // What was written goes at once, not with this object.
        file_.cancelWriting();
        file_.commit();
    }
    emit Finished(saved);
}
