#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

#include <string_view>
#include <unordered_map>

class TMemo;

// The rows of a TMemo, row 0 at the top. Main thread only.
class TMemoLines {
public:
    TMemoLines(const TMemoLines &) = delete;
    TMemoLines &operator=(const TMemoLines &) = delete;

    // Inserts text as the new row 0; index must be 0. NUL characters are
    // dropped, every other character is kept as it is.
    void Insert(int index, const QString &text);
    // The same for text in UTF-8.
    void Insert(int index, std::string_view utf8Text) { Insert(index, QString::fromUtf8(utf8Text)); }
    // Removes every row.
    void Clear();
    int Count() const { return count_; }
    // About how many bytes the rows hold.
    std::size_t MemoryBytes() const { return static_cast<std::size_t>(count_) * 400; }
    // Row index as it was inserted, less its NULs.
    QString operator[](int index) const;

private:
    friend class TMemo;
    explicit TMemoLines(TMemo &memo);

    void OpenEditBlock();
    void CloseEditBlock();

    TMemo &memo_;
    QTextCursor cursor_;
    // Kept apart because an empty document cannot tell "no rows" from
    // "one empty row".
    int count_ = 0;
    bool editBlockOpen_ = false;
    // The inserted text of every row that is shown with stand-ins for
    // control characters, keyed by the row's insertion number (count_ when
    // it was inserted), which does not change as rows are added above it.
    std::unordered_map<int, QString> originals_;
};

// A read-only list of text rows, newest at the top. The user can scroll,
// place the caret, select and copy, but not change anything.
class TMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);
    ~TMemo() override;

    TMemoLines &Lines() { return lines_; }
    const TMemoLines &Lines() const { return lines_; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void ShowSelectionWithoutFocus(bool shown);

    TMemoLines lines_;
};
