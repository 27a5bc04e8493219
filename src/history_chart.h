// The run history's last thirty days as a picture: the rows relisted and
// deleted each day as stacked bars, a day with a failed pass marked red and
// one with a pass cut short marked grey, and a day's numbers where the
// pointer rests. Drawn by hand: one small widget, no chart library to carry
// into the Windows build. Part of the history window.
#pragma once

#include "history.h"

#include <QString>
#include <QWidget>

#include <vector>

class DayChart : public QWidget {
public:
    explicit DayChart(QWidget* parent = nullptr);
    // Oldest first, as history::recent_days gives them.
    void set_days(std::vector<history::DayTotal> days);
    const std::vector<history::DayTotal>& days() const { return days_; }
    // Where day `index` is drawn, bar and marks, in the widget's coordinates.
    QRect day_rect(int index) const;
    // What the pointer over a day shows.
    static QString day_text(const history::DayTotal& day);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect plot() const;
    long long top_value() const;
    std::vector<history::DayTotal> days_;
};
