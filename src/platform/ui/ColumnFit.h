#pragma once
// Column widths of a list that has room: no text is cut while the list could show it whole.
#include <vector>

class QAbstractItemView;
class QHeaderView;

// Columns whose heading or shown rows are cut widen, left to right in the order shown, while the
// view has room beside `flexible` (a logical column; -1: the last shown), which keeps at least what
// it needs itself, up to `flexibleFloor` (0: all it needs). The flexible column then takes what is
// left, unless it is the header's stretched last section, which the header sizes itself. Columns in
// `keep` and hidden ones keep their width. The view measures only the rows it shows.
void WidenCutColumns(const QAbstractItemView& view, QHeaderView& header, const std::vector<int>& keep = {},
                     int flexible = -1, int flexibleFloor = 0);

// A header's stretched last section fills the view's room itself, but does not always give room
// back when the view narrows (its vertical scroll bar coming): then it is narrowed here, so that no
// horizontal scroll bar comes with the vertical one. Call once the view's layout has settled.
void GiveBackStretchedRoom(const QAbstractItemView& view, QHeaderView& header);

// The same each time the view's rows change, it scrolls or it is resized. Without a flexible column, the
// header's last section stretches.
void KeepColumnsUncut(QAbstractItemView& view, QHeaderView& header, std::vector<int> keep = {}, int flexible = -1,
                      int flexibleFloor = 0);
