// The history window's tables: a read-only model of rows, one function a
// column, and the columns of the passes, of the days and of the auctions
// touched, with the view they are shown in. Part of the history window.
#pragma once

#include "history.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QTableView>

#include <functional>
#include <vector>

namespace history_view {

inline QString q(const std::string& text) { return QString::fromStdString(text); }

// A read-only table of rows of T, one function per column.
template <class T>
class Table : public QAbstractTableModel {
public:
    struct Column {
        const char* title;
        std::function<QVariant(const T&)> value;
        bool number = false;
    };
    explicit Table(std::vector<Column> columns, QObject* parent) : QAbstractTableModel(parent), columns_(std::move(columns)) {}

    void set_rows(std::vector<T> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const std::vector<T>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const auto& column = columns_[static_cast<std::size_t>(index.column())];
        const auto& row = rows_[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return column.value(row);
        if (role == Qt::TextAlignmentRole && column.number)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        if (role == Qt::ForegroundRole) return foreground(row);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return QString::fromUtf8(columns_[static_cast<std::size_t>(section)].title);
    }

private:
    static QVariant foreground(const history::Entry& e) {
        if (e.result == history::Result::Failed) return QColor(Qt::red);
        return {};
    }
    static QVariant foreground(const history::DayTotal& d) {
        if (d.failed > 0) return QColor(Qt::red);
        return {};
    }
    // A delete cannot be undone: it stands out.
    static QVariant foreground(const history::Touched& t) {
        if (t.action == history::Action::Deleted && t.answer != history::Answer::Stayed) return QColor(Qt::darkRed);
        return {};
    }
    std::vector<Column> columns_;
    std::vector<T> rows_;
};

using Entries = Table<history::Entry>;
using Days = Table<history::DayTotal>;
using Auctions = Table<history::Touched>;

// The passes' table; `pages` gives how many pages a pass kept where it went
// wrong, shown in a column of its own.
Entries* new_entries(QObject* parent, std::function<int(const history::Entry&)> pages);
// The column of the passes' table that shows their pages.
inline constexpr int pages_column = 10;
Days* new_days(QObject* parent);
Auctions* new_auctions(QObject* parent);
QTableView* new_view(QAbstractItemModel* model);

}  // namespace history_view
