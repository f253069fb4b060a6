#pragma once

#include <vintrel_save/JsonLine.h>
#include <vintrel_save/SavedLine.h>
#include <vintrel_save/SavedRows.h>

#include <QBasicTimer>
#include <QObject>
#include <QSaveFile>
#include <QString>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

// Writes rows to a file, all or nothing: the rows are written to a file
// beside it in slices of a few milliseconds between the window's other work,
// through a buffer of 64 KiB, and that file takes the name only
// once every row is on the disk. A failure, or a cancel, leaves no file, and
// a file that had the name before stays as it was; a failure says the
// system's own reason ("No space left on device", "File too large"). The flush to the disk
// runs on a thread of its own, so that a slow disk does not hold the
// window. Main thread only.
class TRowSave : public QObject {
    Q_OBJECT

public:
    TRowSave(TSavedRows rows, bool details, const QString &path, QObject *parent = nullptr);
    // The same in JSON Lines, one object a row.
    TRowSave(TSavedRows rows, TJsonLineFormat json, const QString &path, QObject *parent = nullptr);
    // Leaves no file unless the save has finished.
    ~TRowSave() override;
    TRowSave(const TRowSave &) = delete;
    TRowSave &operator=(const TRowSave &) = delete;

    // Makes the file and starts; false, with ErrorText(), if it cannot be
    // made. Finished follows a start, once.
    bool Start();
    // Stops, and leaves no file.
    void Cancel();

    const QString &Path() const { return path_; }
    const TSavedRows &Rows() const { return rows_; }
    std::size_t Written() const { return next_; }
    // Why the save failed.
    const QString &ErrorText() const { return error_; }
    // The bytes it holds, whatever the rows: its buffer.
    std::size_t MemoryBytes() const { return buffer_.capacity(); }

signals:
    // More rows are written.
    void Progressed();
    // Saved, or else failed (ErrorText() says why) or cancelled; the file
    // is in place or is not there.
    void Finished(bool saved);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void WriteSlice();
    bool WriteBuffer();
    void StartSync();
    void SyncDone();
    void Fail(const QString &why);
    void End(bool saved);

    TSavedRows rows_;
    TSavedLineFormat format_;
    std::optional<TJsonLineFormat> json_;
    QString path_;
    QSaveFile file_;
    std::string buffer_;
    std::size_t next_ = 0;
    QBasicTimer sliceTimer_;
    std::thread syncer_;
    std::atomic<int> syncError_{0};
    bool syncing_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
    QString error_;
};
