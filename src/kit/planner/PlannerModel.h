#pragma once
// The planner's appointments as an item model: one row per appointment in the order of adding, and
// a range query that finds the appointments of a stretch of days without visiting the others.
#include <QAbstractListModel>
#include <memory>
#include <vector>

#include "PlannerAppointment.h"

class PlannerModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        StartRole = Qt::UserRole + 1, // QDateTime, invalid for a damaged start
        EndRole,
        LocationRole,
        AllDayRole,
        ImagesRole, // QList<int>
        UserDataRole,
    };

    using QAbstractListModel::QAbstractListModel;
    ~PlannerModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Adds the appointment as the last row.
    void Add(std::unique_ptr<PlannerAppointment> appointment);
    // Adds many rows at once (one insertion).
    void Add(std::vector<std::unique_ptr<PlannerAppointment>> appointments);
    void RemoveAll();
    int Count() const { return static_cast<int>(m_rows.size()); }
    PlannerAppointment* At(int row) const;
    // Tells the model that the appointment of `row` changed (times, text, images).
    void Changed(int row);

    // The rows of the valid appointments that overlap [from, to), ordered by start and then by
    // row. A point appointment (start = end) overlaps when its start lies in the range. The work
    // grows with the appointments near the range, not with the whole model.
    std::vector<int> RowsIn(PlannerTime from, PlannerTime to) const;

private:
    void BuildIndex() const;

    std::vector<std::unique_ptr<PlannerAppointment>> m_rows;
    // The index: short appointments by start; long ones (a week or more) apart, scanned whole.
    mutable std::vector<int> m_byStart;
    mutable std::vector<int> m_long;
    mutable bool m_bIndexed = false;
};
