#pragma once

#include <vintrel_find/RowMatcher.h>

#include <QWidget>

#include <vector>

class QAction;
class QBoxLayout;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TMemo;
class TPinnedHighlights;
class TRowFinder;

// The bar under the list that finds text among its rows: a field, "Match
// case", "Regular expression", "Only matching rows", "Hide matching rows",
// "Highlight", the count and a close button. Hidden until the user asks for
// it; while open, the rows in sight stay put as rows arrive. Closing it
// shows every row again and gives the list the focus, with the match still
// selected and in sight. Too narrow for one line, it puts its options on
// lines of their own, so that the field stays wide enough to type in.
class TFindBar : public QWidget {
    Q_OBJECT

public:
    TFindBar(TMemo &memo, TRowFinder &finder, QWidget *parent = nullptr);

    // "Find…", Ctrl+F anywhere in the window, also in the list's context
    // menu: opens the bar, or goes back to its field, with the text there
    // selected.
    QAction *FindAction() const { return find_; }
    void Open();
    void Close();

    QLineEdit *Field() const { return field_; }
    QCheckBox *MatchCase() const { return matchCase_; }
    QCheckBox *Pattern() const { return pattern_; }
    QCheckBox *OnlyMatching() const { return onlyMatching_; }
    QCheckBox *HideMatching() const { return hideMatching_; }
    QPushButton *HighlightButton() const { return highlight_; }
    // "3 of 120", "No matches", "Invalid pattern: … at offset N"; empty with
    // nothing to find.
    QString CountText() const;
    const TRowFinder &Finder() const { return finder_; }
    // The field's text with its settings.
    TFindText What() const;
    TPinnedHighlights &Highlights() const { return *highlights_; }
    // As narrow as two lines allow.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FindAgain();
    void ShowCount();
    void FilterChanged();
    void PinHighlight();
    void UpdateHighlightButton();
    // Options beside the field, or on lines of their own.
    void ArrangeLines();
    std::vector<QWidget *> Options() const;
    void PlaceOptions(int columns);

    TMemo &memo_;
    TRowFinder &finder_;
    TPinnedHighlights *highlights_ = nullptr;
    QAction *find_ = nullptr;
    QLineEdit *field_ = nullptr;
    QCheckBox *matchCase_ = nullptr;
    QCheckBox *pattern_ = nullptr;
    QCheckBox *onlyMatching_ = nullptr;
    QCheckBox *hideMatching_ = nullptr;
    QPushButton *highlight_ = nullptr;
    QLabel *count_ = nullptr;
    QToolButton *close_ = nullptr;
    QWidget *options_ = nullptr;
    QBoxLayout *firstLine_ = nullptr;
    QBoxLayout *lines_ = nullptr;
    QGridLayout *optionsGrid_ = nullptr;
    int optionsColumns_ = 0;
    bool optionsBelow_ = false;
};
