// The About box: the support link from the product key, the link turning purple once opened, the
// picture by DPI scale, and the licence beside the program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include "NewAboutDlg.h"
#include "Shell.h"

namespace {

// What the box showed, copied while it was open: a closed box would report its link as not
// visible.
struct Seen {
    bool linkVisible = false;
    QString linkText;
    UINT picture = 0;
    bool visitedBefore = false, visitedAfter = false;
    QColor colourAfter;
    QString osName;
};

// DoModal blocks until the box closes, so all reading and clicking happens in the modal hook, and
// the key, the scale and the opener are set before the call. The hook ends by clicking the close
// button, which makes DoModal return IDOK.
Seen RunAbout(ProductKeyValues key, int scale, bool clickLink, bool openSucceeds)
{
    std::vector<QString> opened;
    // Stands in for the desktop, so no browser starts, and its return value tells the box whether
    // the opening worked. It refers to the local list `opened`, so it is taken out again before
    // this function returns.
    AfxSetShellOpenHook([&](const QString& target) {
        opened.push_back(target);
        return openSucceeds;
    });
    CNewAboutDlg about;
    about.m_nDpiScale = scale;
    about.m_pfnReadProductKey = [key] { return key; };
    Seen seen;
    CDialog::SetModalHook([&](CDialog&) {
        QWidget* link = about.m_stSupportLink.Widget();
        seen.linkVisible = link->isVisible();
        seen.linkText = static_cast<QLabel*>(link)->text();
        seen.picture = about.GetPictureId();
        seen.osName = about.m_stOsName.GetWindowText().q();
        // Read on both sides of the click, so that a link already marked as visited is not taken
        // for one that the click marked.
        seen.visitedBefore = about.m_bLinkVisited;
        if (clickLink)
            QTest::mouseClick(link, Qt::LeftButton);
        seen.visitedAfter = about.m_bLinkVisited;
        seen.colourAfter = about.GetLinkColor();
        QTest::mouseClick(about.m_btnClose.Widget(), Qt::LeftButton);
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    AfxSetShellOpenHook(nullptr);
    return seen;
}

// A product key with the values given; `opened` false for a key that is missing altogether.
ProductKeyValues Key(bool opened, std::vector<std::pair<QString, QString>> values = {})
{
    ProductKeyValues key;
    key.opened = opened;
    for (auto& [name, value] : values)
        key.values[name] = value;
    return key;
}

const ProductKeyValues kBoth = Key(true, {{"SupText", "Visit our support pages"}, {"SupLink", "https://support.example.org/"}});

TEST(NewAboutDlg, SupportLinkShowsOnlyWithTextAndTarget)
{
    struct Case {
        const char* name;
        ProductKeyValues key;
        bool visible;
        QString text;
    };
    // A key that opened but lacks one of the values hides the link and leaves its text empty, even
    // when SupText is there. A key that is missing altogether leaves the link visible, with no
    // text.
    const std::vector<Case> cases = {
        {"both values", kBoth, true, "Visit our support pages"},
        {"SupText alone", Key(true, {{"SupText", "Visit"}}), false, ""},
        {"SupLink alone", Key(true, {{"SupLink", "https://x.example/"}}), false, ""},
        {"no product key", Key(false), true, ""},
    };
    for (const auto& c : cases) {
        const Seen seen = RunAbout(c.key, 100, false, true);
        EXPECT_EQ(seen.linkVisible, c.visible) << c.name;
        EXPECT_EQ(seen.linkText, c.text) << c.name;
        EXPECT_FALSE(seen.osName.isEmpty()) << c.name;
    }
}

TEST(NewAboutDlg, OpenedLinkTurnsPurpleAndANewBoxStartsBlue)
{
    struct Case {
        const char* name;
        ProductKeyValues key;
        bool openSucceeds, visited;
    };
    // The link turns purple only when the opener reports success. In the last case the opener
    // would succeed, but there is no target to open, so the link stays blue.
    const std::vector<Case> cases = {
        {"opened", kBoth, true, true},
        {"desktop refused", kBoth, false, false},
        {"no target: nothing happens", Key(false), true, false},
    };
    for (const auto& c : cases) {
        // Each run makes a new box. The second case follows one whose link was visited, so its
        // visitedBefore shows that the mark is not carried from box to box.
        const Seen seen = RunAbout(c.key, 100, true, c.openSucceeds);
        EXPECT_FALSE(seen.visitedBefore) << c.name;
        EXPECT_EQ(seen.visitedAfter, c.visited) << c.name;
        EXPECT_EQ(seen.colourAfter, c.visited ? QColor(128, 0, 128) : QColor(0, 0, 255)) << c.name;
    }
}

TEST(NewAboutDlg, PictureFollowsTheDpiScale)
{
    // A scale without a picture of its own gets the one for 100: 175 gives 297, not the picture of
    // 150 or 200.
    const std::pair<int, UINT> cases[] = {{100, 297}, {125, 369}, {150, 396}, {200, 316}, {175, 297}};
    for (const auto& [scale, picture] : cases)
        EXPECT_EQ(RunAbout({}, scale, false, true).picture, picture) << scale;
}

TEST(NewAboutDlg, ViewLicenseOpensTheLicenceBesideTheProgram)
{
    std::vector<QString> opened;
    AfxSetShellOpenHook([&](const QString& target) {
        opened.push_back(target);
        return true;
    });
    CNewAboutDlg about;
    about.m_pfnReadProductKey = [] { return ProductKeyValues{}; };
    CDialog::SetModalHook([&](CDialog&) {
        QTest::mouseClick(about.m_btnViewLicense.Widget(), Qt::LeftButton);
        about.SendMessage(WM_CLOSE);
    });
    about.DoModal();
    // Cleared before the checks, because a failed ASSERT_EQ leaves the test at once and the hook
    // refers to the local `opened`.
    AfxSetShellOpenHook(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QDir(QCoreApplication::applicationDirPath()).filePath("License.htm"));
    // The path alone is not enough: the licence file must really lie in the folder of the running
    // test program.
    EXPECT_TRUE(QFile::exists(opened[0]));
}

} // namespace
