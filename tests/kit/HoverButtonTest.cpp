// The hover button: hot while the pointer rests on it, back to normal when it leaves; one tooltip
// tool whose text the last call sets; the picture strip by DPI scale.
#include <gtest/gtest.h>

#include <QTest>

#include "HoverButton.h"
#include "PumpUntil.h"

namespace {

class Host : public CWidgetWnd {
public:
    Host()
    {
        AttachWidget(new QWidget, nullptr, 0);
        Widget()->resize(200, 100);
        Widget()->show();
    }
};

TEST(HoverButton, TurnsHotWhileThePointerRestsOnItAndBackWhenItLeaves)
{
    Host host;
    CHoverButton button;
    button.Create(QRect(40, 30, 50, 50), &host, 1100);
    button.LoadBitmaps(290);
    EXPECT_EQ(button.GetPictureSize(), QSize(16, 16));
    EXPECT_EQ(button.Widget()->geometry(), QRect(40, 30, 16, 16)); // sized to one picture, in place
    EXPECT_TRUE(QTest::qWaitForWindowExposed(host.Widget()));
    for (int round = 0; round < 2; ++round) {
        QTest::mouseMove(button.Widget(), QPoint(8, 8));
        EXPECT_TRUE(WaitFor([&] { return button.IsHot(); }, std::chrono::seconds(2))) << round;
        QTest::mouseMove(host.Widget(), QPoint(150, 80));
        EXPECT_TRUE(WaitFor([&] { return !button.IsHot(); }, std::chrono::seconds(2))) << round;
    }
}

TEST(HoverButton, SecondTooltipTextReplacesTheFirstOnTheSameTool)
{
    Host host;
    CHoverButton button;
    button.Create(QRect(0, 0, 20, 20), &host, 1101);
    button.SetToolTipText(u"Click here to see details.");
    button.SetToolTipText(u"Second text");
    EXPECT_EQ(button.GetToolTip().GetToolCount(), 1);
    EXPECT_TRUE(button.GetToolTip().IsActive());
    EXPECT_EQ(button.GetToolTip().GetText(&button, 1), CString(u"Second text"));
    EXPECT_EQ(button.Widget()->toolTip(), QStringLiteral("Second text"));
}

TEST(HoverButton, StripsGiveThePictureSizeOfTheirScale)
{
    Host host;
    const std::pair<UINT, int> cases[] = {{290, 16}, {376, 20}, {401, 24}, {324, 32}};
    for (const auto& [strip, side] : cases) {
        CHoverButton button;
        button.Create(QRect(0, 0, 60, 60), &host, 1102);
        button.LoadBitmaps(strip);
        EXPECT_EQ(button.GetPictureSize(), QSize(side, side)) << strip;
    }
}

} // namespace
