#pragma once

#include <QMimeData>
#include <QString>

#include <functional>

// Plain text that is only put together when someone asks for it: the X11
// primary selection changes with every selection, and a selection of a
// million rows should not be copied out each time.
class TLazyTextMimeData : public QMimeData {
    Q_OBJECT

public:
    explicit TLazyTextMimeData(std::function<QString()> text) : text_(std::move(text)) {}

    bool hasFormat(const QString &mimeType) const override;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    std::function<QString()> text_;
};
