#pragma once

#include <vintrel_echo/RowEcho.h>
#include <vintrel_list/RowStore.h>

#include <QBasicTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

// Every row of a list, to a file, as it arrives: first the rows the list
// held when the log began, oldest first, then each row the list receives.
// Each is one line, "YYYY-MM-DD HH:MM:SS.mmm<TAB>#N<TAB>text", as a save
// with details writes it. The file is appended to, never truncated.
//
// The main thread only copies a row into the buffer of a row echo
// (TRowEcho) of the log's own, whose writer thread makes it a line and
// writes it; while the disk is behind the echo reports itself full, for the
// flow control to hold the clients. The rows the list held at the start go
// in a few milliseconds at a time, and stay readable through a clear of the
// list. A write that fails (a full disk, no permission) ends the log:
// Failed tells why and how many rows were not logged; so does the file's
// removal, seen within a second: its rows would reach no one. The file ends
// after its last whole row whichever way the log ends. A named pipe is
// opened without waiting for a reader, and refused without one. Main thread
// only.
class TRowLog : public QObject {
    Q_OBJECT

public:
    // Bytes of rows that may wait for the disk before the clients are held.
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;

    // The rows store holds now are logged first.
    TRowLog(const TRowStore &store, const QString &path, QObject *parent = nullptr);
    // Finishes, if Finish has not.
    ~TRowLog() override;
    TRowLog(const TRowLog &) = delete;
    TRowLog &operator=(const TRowLog &) = delete;

    // Opens the file for appending and starts; false, with ErrorText(), if
    // it cannot be opened.
    bool Start();
    // A row the list received after the start; returns the bytes the log
    // holds then, for the flow control.
    std::size_t RowArrived(const TRowStore::TRowDetails &details, std::string_view utf8Row);
    // Writes every row still to be written, as long as the disk takes
    // something at least every TRowEcho::kCloseStall, flushes the file to
    // the disk and closes it. Returns how many rows were not logged; later
    // calls return the same. giveUpThrough, if given, is handed the
    // descriptor that gives the writing up (TRowEcho::GiveUpDescriptor)
    // while the rest is written, and -1 before it is closed.
    std::size_t Finish(const std::function<void(int fd)> &giveUpThrough = nullptr);
    // Any time before Finish, or during it (from a signal handler, through
    // Echo()->GiveUpDescriptor()): Finish writes nothing more, and counts
    // the rows still to go as not logged.
    void GiveUp();
    // Once finished: whether it was given up.
    bool GaveUp() const { return gaveUp_; }

    const QString &Path() const { return path_; }
    // Why the log could not start.
    const QString &ErrorText() const { return error_; }
    // The writer, for the flow control to watch; there from a start until
    // Finish or a failure.
    TRowEcho *Echo() const { return echo_.get(); }
    // Whether the rows held at the start are all in the writer's hands.
    bool CaughtUp() const { return !kept_; }

signals:
    // The writer is about to go (the log ends, or a write failed): nothing
    // is to watch it any more.
    void WriterEnding();
    // Every row held at the start is in the writer's hands; with rowsLetGo,
    // the rows the log kept through a clear of the list are freed now.
    void CaughtUpWith(bool rowsLetGo);
    // A write failed, or the file was removed, and the log has ended (the
    // writer is gone): why is the reason, the system's for a failed write,
    // notLogged the rows the file did not get.
    void Failed(const QString &why, std::size_t notLogged);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // Appends rows held at the start for a few milliseconds, or all of them.
    enum class TSlice { Short, Whole };
    void CatchUp(TSlice slice);
    // Returns the bytes the writer holds.
    std::size_t AppendEntry(const TRowStore::TRowDetails &details, std::string_view utf8Row);
    void WriteFailed(int error);
    // The descriptor's file is no longer the one at the path.
    bool FileRemoved() const;
    void EndWithoutFile();

    std::shared_ptr<const TRowStore::TKept> kept_;
    std::size_t keptCount_ = 0;
    std::size_t next_ = 0;
    // Rows that arrived before the log caught up, each as an entry with
    // its size in front.
    std::string waiting_;
    std::size_t waitingRows_ = 0;
    // The entry being made: the row's details, then its text.
    std::string entry_;
    QString wide_;
    QString path_;
    QString error_;
    int fd_ = -1;
    std::unique_ptr<TRowEcho> echo_;
    QBasicTimer catchUpTimer_;
    QBasicTimer wakeTimer_;
    QBasicTimer fileTimer_;
    // The file the log writes, as it was opened.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool finished_ = false;
    bool gaveUp_ = false;
    std::size_t notLogged_ = 0;
};
