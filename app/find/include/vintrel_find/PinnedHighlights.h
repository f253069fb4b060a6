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
class TPinnedPatternRows;

// Texts pinned from the find bar, each in a colour of its own: every row in
// sight that one of them matches is tinted across its width, whether the
// bar is open or not. Only the rows drawn are tested, so six cost no more
// than the rows in sight. A plain text is tested as the row is drawn, in
// time in proportion to the row; a pattern never on the window's thread:
// each pinned pattern asks a thread of its own (TPinnedPatternRows) about
// the rows drawn, and they are drawn again once its answers have come,
// those of rows cleared meanwhile dropped. Until every pin before the one
// that matches has answered, a row is drawn untinted, so that it never
// shows a colour it does not keep. The list's context menu lists them, to
// remove one or all. Nothing is kept when the program ends. Main thread
// only.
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
    // On a pattern's thread: answers wait.
    void AnswersWaiting(QPrivateSignal);

private:
    struct TPinned {
        TFindText What;
        // A plain text's; a pattern's is on its thread.
        TRowMatcher Matcher;
        std::size_t Colour = 0;
        // A pattern's answers, or nullptr for a plain text.
        std::unique_ptr<TPinnedPatternRows> Answers;
    };

    bool Tint(std::size_t stored, const QPalette &palette, QColor &colour) const override;
    void Update();
    void RebuildMatchers();
    void TakeAnswers();
    void Unpin(std::vector<TPinned>::iterator from, std::vector<TPinned>::iterator to);

    QPointer<TMemo> memo_;
    std::vector<TPinned> pinned_;
    // The threads of patterns no longer pinned, kept for the next ones, so
    // that removing a pin never waits for a try under way.
    std::vector<std::unique_ptr<TPinnedPatternRows>> spare_;
    std::unique_ptr<QMenu> menu_;
    QAction *menuAction_ = nullptr;
};
