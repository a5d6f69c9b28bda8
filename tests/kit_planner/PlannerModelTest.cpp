// The planner's model: its item-model contract, the range query over damaged and long spans, and
// the archive form of an appointment.
#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include "PlannerModel.h"
#include "PlannerTimes.h"

using plannertest::At;

namespace {

// Checks the planner's data without a window. Appointments built by this helper go into a
// PlannerModel, and the tests name them by the row that the order of adding gives them. The
// archive tests write an appointment with Serialize into an empty PlannerArchive, then build a
// second archive from those bytes and read them with the same Serialize, so one call serves both
// directions and the archive decides which.
std::unique_ptr<PlannerAppointment> Appointment(const QDateTime& start, const QDateTime& end, const QString& text = {})
{
    return std::make_unique<PlannerAppointment>(start, end, text);
}

} // namespace

TEST(PlannerModel, KeepsTheItemModelContract)
{
    PlannerModel model;
    // Attached before the first row is added, so it watches every change below; in Fatal mode a
    // broken rule ends the program at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.Add(Appointment(At(2024, 10, 1, 9), At(2024, 10, 1, 10), u"One"_qs));
    std::vector<std::unique_ptr<PlannerAppointment>> batch;
    batch.push_back(Appointment(At(2024, 10, 2, 9), At(2024, 10, 2, 10), u"Two"_qs));
    // A null entry must be dropped, not stored: one single add and two real entries make the 3
    // rows expected below.
    batch.push_back(nullptr);
    batch.push_back(Appointment(QDateTime(), QDateTime(), u"Damaged"_qs));
    model.Add(std::move(batch));
    ASSERT_EQ(model.rowCount(), 3);
    // A plain write to the field is invisible to the model, so Changed(1) has to follow it.
    model.At(1)->m_strLocation = u"Room 4"_qs;
    model.Changed(1);
    EXPECT_EQ(model.data(model.index(1), PlannerModel::LocationRole).toString(), u"Room 4"_qs);
    EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), u"Two\nRoom 4"_qs);
    EXPECT_FALSE(model.data(model.index(2), PlannerModel::StartRole).toDateTime().isValid());
    model.RemoveAll();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(PlannerModel, RangeQueryFindsWhatOverlapsAndNothingElse)
{
    PlannerModel model;
    model.Add(Appointment(At(2024, 10, 1, 9), At(2024, 10, 1, 10)));      // 0 inside
    model.Add(Appointment(At(2024, 9, 30, 23), At(2024, 10, 1, 1)));      // 1 crosses the range's start
    model.Add(Appointment(At(1990, 1, 1), At(2090, 1, 1)));               // 2 a century long
    model.Add(Appointment(At(2024, 10, 3, 9), At(2024, 10, 3, 8)));       // 3 ends before it starts: a point
    model.Add(Appointment(QDateTime(), At(2024, 10, 1, 12)));             // 4 no start: nowhere
    model.Add(Appointment(At(2024, 9, 30, 8), At(2024, 10, 1)));          // 5 ends where the range starts
    model.Add(Appointment(At(2024, 10, 8), At(2024, 10, 9)));             // 6 starts where it ends
    model.Add(Appointment(At(2024, 9, 20), At(2024, 10, 2)));             // 7 twelve days, into the range
    const PlannerTime from = PlannerTimeOf(QDate(2024, 10, 1)), to = PlannerTimeOf(QDate(2024, 10, 8));
    // The rows come ordered by start, not by row number: 1990, 20 September, 30 September 23:00, 1
    // October, 3 October. Touching an edge is no overlap, so rows 5 and 6 stay out.
    EXPECT_EQ(model.RowsIn(from, to), (std::vector<int>{2, 7, 1, 0, 3}));
    EXPECT_EQ(model.At(3)->End(), model.At(3)->Start());
    EXPECT_TRUE(model.RowsIn(PlannerTimeOf(QDate(2200, 1, 1)), PlannerTimeOf(QDate(2200, 2, 1))).empty());
}

TEST(PlannerArchive, AppointmentRoundTripsThroughItsArchiveForm)
{
    PlannerAppointment a(At(2009, 3, 3, 14, 5), At(2009, 3, 4, 9, 30), QString(300, u'x') + u"\u00e9"_qs);
    a.m_clrBackground = QColor(1, 2, 3);
    a.m_clrDuration = QColor(128, 0, 128);
    a.m_bAllDay = true;
    a.AddImage(3);
    a.AddImage(6, true);
    PlannerArchive out;
    a.Serialize(out);
    // A text of 301 code units takes the word-length prefix after the wide marker.
    EXPECT_EQ(out.Bytes().mid(24, 6), QByteArray::fromHex("fffeffff2d01"));

    PlannerAppointment b;
    PlannerArchive in(out.Bytes());
    b.Serialize(in);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(b.GetStart(), a.GetStart());
    EXPECT_EQ(b.GetEnd(), a.GetEnd());
    EXPECT_EQ(b.m_strText, a.m_strText);
    EXPECT_EQ(b.m_clrBackground, a.m_clrBackground);
    // Never set in a, so it must come back as no colour instead of black.
    EXPECT_FALSE(b.m_clrForeground.isValid());
    EXPECT_EQ(b.m_clrDuration, a.m_clrDuration);
    EXPECT_TRUE(b.m_bAllDay);
    EXPECT_EQ(b.Images(), (std::vector<int>{6, 3}));
}

TEST(PlannerArchive, DamagedArchivesFailWithoutReadingPastTheEnd)
{
    PlannerAppointment a(At(2010, 5, 5, 8), At(2010, 5, 5, 9), u"Review"_qs);
    PlannerArchive out;
    a.Serialize(out);
    // 25 ends one byte past offset 24, where the round trip above finds the text's prefix; the
    // last cut loses only two bytes.
    for (qsizetype cut : {qsizetype{0}, qsizetype{7}, qsizetype{25}, out.Bytes().size() - 2}) {
        PlannerAppointment b;
        PlannerArchive in(out.Bytes().left(cut));
        b.Serialize(in);
        EXPECT_TRUE(in.Failed()) << cut;
    }
    // A text length far beyond the bytes left.
    PlannerArchive in(QByteArray::fromHex("fffeffffffff") + QByteArray::fromHex("ffffff7f"));
    // The last four bytes, low byte first, make 0x7FFFFFFF, with no text behind them.
    EXPECT_TRUE(in.ReadString().isEmpty());
    EXPECT_TRUE(in.Failed());
}
