#pragma once

#include <vintrel_find/RowMatcher.h>
#include <vintrel_list/RowTints.h>

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class TMemo;

// Texts pinned from the find bar, each in a colour of its own: every row in
// sight that one of them matches is tinted across its width, whether the
// bar is open or not. Only the rows drawn are tested, so six cost no more
// than the rows in sight. The list's context menu lists them, to remove one
// or all. Nothing is kept when the program ends. Main thread only.
class TPinnedHighlights : public QObject, private TRowTints {
    Q_OBJECT

public:
    static constexpr std::size_t kMost = 6;

    explicit TPinnedHighlights(TMemo &memo, QObject *parent = nullptr);
    ~TPinnedHighlights() override;
    TPinnedHighlights(const TPinnedHighlights &) = delete;
    TPinnedHighlights &operator=(const TPinnedHighlights &) = delete;

    // Pins what in the first colour not in use. Nothing happens for an
    // empty text, a pattern that does not compile, one pinned already, or
    // when six are pinned.
    bool Pin(const TFindText &what);
    bool CanPin(const TFindText &what) const;
    void Remove(std::size_t index);
    void RemoveAll();
    std::size_t Count() const { return pinned_.size(); }
    const TFindText &At(std::size_t index) const { return pinned_[index].What; }
    // "Highlights", the list's context menu's submenu: one item to remove
    // each and "Remove All Highlights"; hidden while none is pinned.
    QAction *MenuAction() const { return menuAction_; }
    // The tint of colour number colour (0 to 5) in this palette: the
    // palette's base mixed with a hue, so that its text keeps its contrast
    // in a light and a dark theme alike.
    static QColor Colour(std::size_t colour, const QPalette &palette);

signals:
    void Changed();

private:
    struct TPinned {
        TFindText What;
        TRowMatcher Matcher;
        std::size_t Colour = 0;
    };

    bool Tint(std::size_t stored, const QPalette &palette, QColor &colour) const override;
    void Update();
    void RebuildMatchers();

    QPointer<TMemo> memo_;
    std::vector<TPinned> pinned_;
    std::unique_ptr<QMenu> menu_;
    QAction *menuAction_ = nullptr;
};
