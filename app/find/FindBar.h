#pragma once

#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TMemo;
class TRowFinder;

// The bar under the list that finds text among its rows: a field, "Match
// case", "Only matching rows", the count and a close button. Hidden until
// the user asks for it; while open, the rows in sight stay put as rows
// arrive. Closing it shows every row again and gives the list the focus,
// with the match still selected and in sight.
class TFindBar : public QWidget {
    Q_OBJECT

public:
    TFindBar(TMemo &memo, TRowFinder &finder, QWidget *parent = nullptr);

    // "Find", Ctrl+F anywhere in the window: opens the bar, or goes back to
    // its field, with the text there selected.
    QAction *FindAction() const { return find_; }
    void Open();
    void Close();

    QLineEdit *Field() const { return field_; }
    QCheckBox *MatchCase() const { return matchCase_; }
    QCheckBox *OnlyMatching() const { return onlyMatching_; }
    // "3 of 120", "No matches"; empty with nothing to find.
    QString CountText() const;
    const TRowFinder &Finder() const { return finder_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FindAgain();
    void ShowCount();

    TMemo &memo_;
    TRowFinder &finder_;
    QAction *find_ = nullptr;
    QLineEdit *field_ = nullptr;
    QCheckBox *matchCase_ = nullptr;
    QCheckBox *onlyMatching_ = nullptr;
    QLabel *count_ = nullptr;
    QToolButton *close_ = nullptr;
};
