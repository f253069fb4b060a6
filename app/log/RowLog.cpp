#include <vintrel_log/RowLog.h>

#include <vintrel_save/SavedLine.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimerEvent>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long the main thread spends at a time on the rows held at the start.
constexpr qint64 kCatchUpSliceNs = 4'000'000;
// A time is looked at every so many rows.
constexpr std::size_t kRowsBetweenLooks = 256;
// How often the file is looked at, to end the log soon after the file it
// writes is removed.
constexpr int kFileLookMs = 400;

// An entry: the row's arrival time and connection, then its text as UTF-8.
constexpr std::size_t kHeaderSize = sizeof(std::int64_t) + sizeof(std::uint32_t);

// The writer's: makes an entry the file's line.
TRowEcho::TRowFormat LineFormat()
{
    return [format = TSavedLineFormat(true)](std::string &out, std::string_view entry) mutable {
        TRowStore::TRowDetails details;
        if (entry.size() < kHeaderSize) {
            return;
        }
        std::memcpy(&details.ArrivedUs, entry.data(), sizeof details.ArrivedUs);
        std::memcpy(&details.Connection, entry.data() + sizeof details.ArrivedUs, sizeof details.Connection);
        format.Append(out, details, entry.substr(kHeaderSize));
    };
}

}  // namespace

TRowLog::TRowLog(const TRowStore &store, const QString &path, QObject *parent)
    : QObject(parent), kept_(store.Keep()), keptCount_(store.Count()), next_(store.First()), path_(path)
{
}

TRowLog::~TRowLog()
{
    Finish();
}

bool TRowLog::Start()
{
    const QByteArray name = QFile::encodeName(path_);
    // Never waits: a named pipe that nothing reads would keep the window in
    // open() until something does; without waiting it is refused (ENXIO).
    fd_ = open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        error_ =
            errno == ENXIO ? tr("it is a named pipe that nothing reads") : QString::fromLocal8Bit(std::strerror(errno));
        finished_ = true;
        kept_.reset();
        return false;
    }
    struct stat status {};
    if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
        fileTimer_.start(kFileLookMs, this);
    }
    echo_ = std::make_unique<TRowEcho>(fd_, kCapacity, LineFormat());
    // On the writer; the log, which owns the writer, outlives the call, and
    // a call queued after the log has gone is dropped.
    echo_->SetOnFailed([this](int error) {
        QMetaObject::invokeMethod(
            this, [this, error] { WriteFailed(error); }, Qt::QueuedConnection);
    });
    catchUpTimer_.start(0, this);
    return true;
}

std::size_t TRowLog::RowArrived(const TRowStore::TRowDetails &details, std::string_view utf8Row)
{
    if (!echo_) {
        return 0;
    }
    if (kept_) {
        // After the rows held at the start.
        const auto size = static_cast<std::uint32_t>(kHeaderSize + utf8Row.size());
        waiting_.append(reinterpret_cast<const char *>(&size), sizeof size);
        waiting_.append(reinterpret_cast<const char *>(&details.ArrivedUs), sizeof details.ArrivedUs);
        waiting_.append(reinterpret_cast<const char *>(&details.Connection), sizeof details.Connection);
        waiting_.append(utf8Row);
        ++waitingRows_;
        return echo_->Buffered() + waiting_.size();
    }
    const std::size_t buffered = AppendEntry(details, utf8Row);
    // Woken once the rows of this turn of the event loop are in.
    if (!wakeTimer_.isActive()) {
        wakeTimer_.start(0, this);
    }
    return buffered;
}

std::size_t TRowLog::AppendEntry(const TRowStore::TRowDetails &details, std::string_view utf8Row)
{
    entry_.resize(kHeaderSize);
    std::memcpy(entry_.data(), &details.ArrivedUs, sizeof details.ArrivedUs);
    std::memcpy(entry_.data() + sizeof details.ArrivedUs, &details.Connection, sizeof details.Connection);
    entry_.append(utf8Row);
    return echo_->Append(entry_, TRowEcho::TWake::Later);
}

void TRowLog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == wakeTimer_.timerId()) {
        wakeTimer_.stop();
        if (echo_) {
            echo_->WakeWriter();
        }
    } else if (event->timerId() == catchUpTimer_.timerId()) {
        CatchUp(TSlice::Short);
    } else if (event->timerId() == fileTimer_.timerId()) {
        if (FileRemoved()) {
            EndWithoutFile();
        }
    } else {
        QObject::timerEvent(event);
    }
}

void TRowLog::CatchUp(TSlice slice)
{
    if (!kept_ || !echo_) {
        catchUpTimer_.stop();
        return;
    }
    const TRowStore &store = kept_->Get();
    QElapsedTimer spent;
    spent.start();
    while (next_ < keptCount_) {
        // While the disk is behind, what waits stays in the list.
        if (slice == TSlice::Short && (next_ % kRowsBetweenLooks == 0) &&
            (spent.nsecsElapsed() >= kCatchUpSliceNs || echo_->Full())) {
            echo_->WakeWriter();
            return;
        }
        const TRowStore::TRowBytes row = store.Bytes(next_);
        if (row.Wide) {
            wide_.clear();
            store.AppendRowTo(next_, wide_);
            const QByteArray utf8 = wide_.toUtf8();
            AppendEntry(store.Details(next_),
                        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        } else {
            // A narrow row's bytes read as UTF-8 show the same: 7-bit
            // characters, and a byte that starts no character for U+FFFD.
            AppendEntry(store.Details(next_), std::string_view(row.Data, row.Size));
        }
        ++next_;
    }
    // Then the rows that came meanwhile, in the order they came.
    for (std::size_t at = 0; at + sizeof(std::uint32_t) <= waiting_.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, waiting_.data() + at, sizeof size);
        at += sizeof size;
        echo_->Append(std::string_view(waiting_).substr(at, size), TRowEcho::TWake::Later);
        at += size;
    }
    std::string().swap(waiting_);
    waitingRows_ = 0;
    echo_->WakeWriter();
    catchUpTimer_.stop();
    const bool rowsLetGo = kept_->HandedOver();
    kept_.reset();
    emit CaughtUpWith(rowsLetGo);
}

void TRowLog::WriteFailed(int error)
{
    if (finished_) {
        return;
    }
    const std::size_t notLogged = Finish();
    emit Failed(QString::fromLocal8Bit(std::strerror(error)), notLogged);
}

bool TRowLog::FileRemoved() const
{
    // The descriptor's file has no name left, or the path names another
    // file (or none): what is written would reach no one.
    struct stat own {};
    if (fstat(fd_, &own) != 0 || own.st_nlink == 0) {
        return true;
    }
    struct stat named {};
    const QByteArray name = QFile::encodeName(path_);
    if (stat(name.constData(), &named) != 0) {
        return errno == ENOENT || errno == ENOTDIR;
    }
    return named.st_dev != device_ || named.st_ino != inode_;
}

void TRowLog::EndWithoutFile()
{
    if (finished_) {
        return;
    }
    // Nothing more is written: the rows still to go count as not logged.
    GiveUp();
    const std::size_t notLogged = Finish();
    emit Failed(tr("the file was removed"), notLogged);
}

void TRowLog::GiveUp()
{
    if (echo_) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(echo_->GiveUpDescriptor(), &one, sizeof one);
    }
}

std::size_t TRowLog::Finish(const std::function<void(int fd)> &giveUpThrough)
{
    if (finished_) {
        return notLogged_;
    }
    finished_ = true;
    if (echo_) {
        emit WriterEnding();
    }
    catchUpTimer_.stop();
    wakeTimer_.stop();
    fileTimer_.stop();
    std::size_t notLogged = 0;
    if (echo_) {
        // The rows still to go in are written too; once the writer is gone,
        // the echo counts them as not written.
        CatchUp(TSlice::Whole);
        if (giveUpThrough) {
            giveUpThrough(echo_->GiveUpDescriptor());
        }
        notLogged += echo_->Close();
        if (giveUpThrough) {
            giveUpThrough(-1);
        }
        echo_->SetOnFailed(nullptr);
        pollfd giveUp{echo_->GiveUpDescriptor(), POLLIN, 0};
        gaveUp_ = poll(&giveUp, 1, 0) > 0;
    }
    notLogged += (keptCount_ - next_) + waitingRows_;
    kept_.reset();
    waiting_.clear();
    waitingRows_ = 0;
    if (fd_ >= 0) {
        fdatasync(fd_);
        close(fd_);
        fd_ = -1;
    }
    echo_.reset();
    notLogged_ = notLogged;
    return notLogged_;
}
