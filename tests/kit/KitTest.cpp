// The kit: DPI buckets, themes, the ribbon's commands following their handlers, status bar panes,
// the artwork behind every picture id, and fonts for Chinese, Japanese and Korean text.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>

#include "Artwork.h"
#include "KitDpi.h"
#include "PumpUntil.h"
#include "RibbonBar.h"
#include "RibbonStatusBar.h"
#include "VisualManager.h"

namespace {

TEST(KitDpi, LogicalDpiFallsIntoFourBuckets)
{
    const std::pair<int, int> cases[] = {{72, 100}, {96, 100}, {119, 100}, {120, 125}, {143, 125},
                                         {144, 150}, {191, 150}, {192, 200}, {288, 200}};
    for (const auto& [dpi, scale] : cases)
        EXPECT_EQ(DpiScaleForLogicalDpi(dpi), scale) << dpi;
}

TEST(KitDpi, PicturesAreChosenByScaleAndAnyOtherScaleTakesThe100One)
{
    const std::pair<int, UINT> cases[] = {{100, 297}, {125, 369}, {150, 396}, {200, 316}, {175, 297}, {0, 297}};
    for (const auto& [scale, id] : cases)
        EXPECT_EQ(ChooseByDpiScale(scale, 297, 369, 396, 316), id) << scale;
}

TEST(Themes, AppThemeKeepsItsCommandAndUnknownValuesTakeColorful)
{
    const std::tuple<int, UINT, KitLook> cases[] = {
        {0, 32809, KitLook::Office2016Colorful}, {2, 32811, KitLook::Office2016White},
        {7, 32816, KitLook::Office2016White},    {8, 32875, KitLook::Office2016Colorful},
        {9, 32876, KitLook::Office2016White},    {42, 32875, KitLook::Office2016Colorful},
        {-1, 32875, KitLook::Office2016Colorful},
    };
    for (const auto& [appTheme, command, drawn] : cases) {
        const KitTheme& theme = ThemeForAppTheme(appTheme);
        EXPECT_EQ(theme.command, command) << appTheme;
        EXPECT_EQ(DrawnLook(theme.look), drawn) << appTheme;
        ASSERT_NE(ThemeForCommand(command), nullptr);
        EXPECT_EQ(ThemeForCommand(command)->appTheme, theme.appTheme);
    }
    EXPECT_EQ(ThemeForCommand(32830), nullptr);
    EXPECT_NE(CBCGPVisualManager::PaletteFor(KitLook::Office2016Colorful).tabRow,
              CBCGPVisualManager::PaletteFor(KitLook::Office2016White).tabRow);
}

// The ribbon's owner: answers the state of each command from its flags, records the commands.
class Owner : public CWidgetWnd {
public:
    Owner()
    {
        AttachWidget(new QWidget, nullptr, 0);
        Widget()->resize(900, 200);
        Widget()->show();
    }
    std::atomic<int> canSave{0};
    UINT theme = 32875;
    std::vector<UINT> commands;
    int updates = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND) {
            commands.push_back(LOWORD(wParam));
            return 0;
        }
        if (message == WM_IDLEUPDATECMDUI) {
            auto* ui = reinterpret_cast<CCmdUI*>(lParam);
            ++updates;
            if (ui->m_nID == 32793)
                ui->Enable(canSave.load());
            else if (ui->m_nID == 32875 || ui->m_nID == 32876)
                ui->SetRadio(ui->m_nID == theme);
            return 0;
        }
        return CWidgetWnd::WindowProc(message, wParam, lParam);
    }
};

void FillRibbon(CBCGPRibbonBar& ribbon)
{
    ribbon.SetApplicationButton(LoadBitmapResource(208), u"File", u"Quorvan Taldrin Brevanto");
    CBCGPRibbonMainPanel* menu = ribbon.AddMainCategory(u"Main Menu", 192, 188);
    menu->Add(new CBCGPRibbonButton(32793, u"Save Deleted Items", 1, 1));
    CBCGPRibbonCategory* home = ribbon.AddCategory(u"Home", 192, 188);
    CBCGPRibbonPanel* panel = home->AddPanel(u"Home");
    panel->Add(new CBCGPRibbonButton(32784, u"Select Outlook Mailbox", 0, 0));
    panel->Add(new CBCGPRibbonButton(32793, u"Save Deleted Items", 1, 1));
    ribbon.AddCategory(u"View", 192, 188)->AddPanel(u"View")->Add(new CBCGPRibbonButton(32786, u"Log Report", 5, 5));
    auto* style = new CBCGPRibbonButton(32830, u"Style");
    style->SetMenu({{32875, u"Office 2016 Colorful Theme"}, {32876, u"Office 2016 White Theme"}}, true);
    ribbon.AddToTabs(style);
    ribbon.RecalcLayout();
}

TEST(Ribbon, CommandFollowsItsHandlerWithinOneUpdatePass)
{
    Owner owner;
    CBCGPRibbonBar ribbon;
    ribbon.Create(&owner);
    FillRibbon(ribbon);
    QAction* save = ribbon.GetCommandAction(32793);
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    for (int flag : {1, 0, 1}) {
        owner.canSave = flag;
        ribbon.UpdateCommands();
        EXPECT_EQ(save->isEnabled(), flag == 1);
    }
    // The same command in the application menu and on the Home panel is one action.
    EXPECT_EQ(ribbon.GetCommandIds(), (std::vector<UINT>{32784, 32786, 32793, 32830, 32875, 32876}));
    owner.theme = 32876;
    ribbon.UpdateCommands();
    EXPECT_TRUE(ribbon.GetCommandAction(32876)->isChecked());
    EXPECT_FALSE(ribbon.GetCommandAction(32875)->isChecked());
}

TEST(Ribbon, UpdatesRunByThemselvesAndClicksReachTheOwner)
{
    Owner owner;
    CBCGPRibbonBar ribbon;
    ribbon.Create(&owner);
    FillRibbon(ribbon);
    owner.canSave = 1;
    EXPECT_TRUE(WaitFor([&] { return ribbon.GetCommandAction(32793)->isEnabled(); }, std::chrono::seconds(2)));
    ribbon.GetCommandAction(32784)->trigger();
    ribbon.GetCommandAction(32876)->trigger();
    EXPECT_EQ(owner.commands, (std::vector<UINT>{32784, 32876}));
    // A disabled button's click sends nothing.
    owner.canSave = 0;
    ribbon.UpdateCommands();
    for (auto* button : ribbon.Widget()->findChildren<QToolButton*>())
        if (button->text().startsWith(QStringLiteral("Save")))
            QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(owner.commands.size(), 2u);
}

TEST(Ribbon, ActiveCategoryFollowsTheProgram)
{
    Owner owner;
    CBCGPRibbonBar ribbon;
    ribbon.Create(&owner);
    FillRibbon(ribbon);
    EXPECT_EQ(ribbon.GetActiveCategory(), ribbon.GetCategory(0));
    EXPECT_TRUE(ribbon.SetActiveCategory(ribbon.GetCategory(1)));
    EXPECT_EQ(ribbon.GetActiveCategory()->GetName(), CString(u"View"));
    EXPECT_FALSE(ribbon.SetActiveCategory(nullptr));
    EXPECT_EQ(ribbon.GetCategory(5), nullptr);
}

TEST(StatusBar, PanesShowTextAndClickablePanesSendTheirCommand)
{
    Owner owner;
    CBCGPRibbonStatusBar bar;
    bar.Create(&owner);
    auto* text = new CBCGPRibbonStatusBarPane(2525, CString(), true, QIcon(), u"Repairing Mails of Folder: Top of Information Folder");
    auto* progress = new CBCGPRibbonProgressBar(2526, 450, 30);
    auto* stop = new CBCGPRibbonStatusBarPane(32773, u"Stop", false, ArtworkIcon(QStringLiteral("stop")));
    bar.AddElement(text, CString());
    bar.AddElement(progress, CString());
    bar.AddElement(stop, CString());
    text->SetText(u"Recovering Deleted Items");
    progress->SetRange(0, 100);
    progress->SetPos(140);
    EXPECT_EQ(progress->GetPos(), 100);
    EXPECT_EQ(bar.FindByID(32773), stop);
    bar.Widget()->resize(1200, 30);
    EXPECT_TRUE(WaitFor([&] { return stop->GetElementWidget()->width() > 0; }));
    QTest::mouseClick(stop->GetElementWidget(), Qt::LeftButton);
    QTest::mouseClick(text->GetElementWidget(), Qt::LeftButton);
    EXPECT_EQ(owner.commands, (std::vector<UINT>{32773}));
    stop->SetVisible(false);
    EXPECT_TRUE(stop->GetElementWidget()->isHidden());
}

// The first column from the left in which the picture differs from its right edge (the background).
int FirstDrawnColumn(const QImage& image)
{
    const QRgb background = image.pixel(image.width() - 1, image.height() / 2);
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != background)
                return x;
    return image.width();
}

TEST(StatusBar, StatusTextStandsAtTheLeftOfItsPane)
{
    Owner owner;
    CBCGPRibbonStatusBar bar;
    bar.Create(&owner);
    auto* text = new CBCGPRibbonStatusBarPane(2525, CString(), true, QIcon(), u"Repairing Mails of Folder: Top of Information Folder");
    bar.AddElement(text, CString());
    text->SetText(u"Recovering Deleted Items");
    bar.Widget()->resize(1200, 30);
    bar.Widget()->show();
    EXPECT_TRUE(WaitFor([&] { return text->GetElementWidget()->width() > 0; }));
    const QImage pane = text->GetElementWidget()->grab().toImage();
    EXPECT_LT(FirstDrawnColumn(pane), pane.width() / 8) << "the short text is not at the left of the wide pane";
}

TEST(Artwork, EveryPictureIdHasADrawing)
{
    for (UINT strip : {192u, 188u})
        for (int index : {0, 1, 3, 4, 5, 6, 7, 10, 12, 13, 14, 15, 19, 20})
            EXPECT_FALSE(ImageStripIcon(strip, index).isNull()) << strip << " " << index;
    for (int index = 4; index <= 10; ++index)
        EXPECT_FALSE(ImageStripName(index >= 6 ? 204 : 198, index).isEmpty()) << index;
    for (UINT id : {262u, 267u, 255u, 270u, 297u, 369u, 396u, 316u, 208u, 356u, 305u})
        EXPECT_FALSE(LoadBitmapResource(id).isNull()) << id;
    const std::pair<UINT, QSize> strips[] = {{290, {32, 16}}, {376, {40, 20}}, {401, {48, 24}}, {324, {64, 32}}};
    for (const auto& [id, size] : strips)
        EXPECT_EQ(LoadBitmapResource(id).size(), size) << id;
    EXPECT_TRUE(LoadBitmapResource(1).isNull());
}

TEST(Fonts, ChineseJapaneseAndKoreanTextFindsAFont)
{
    const std::pair<QFontDatabase::WritingSystem, QString> cases[] = {
        {QFontDatabase::SimplifiedChinese, QStringLiteral("收件箱")},
        {QFontDatabase::Japanese, QStringLiteral("受信トレイ")},
        {QFontDatabase::Korean, QStringLiteral("받은 편지함")},
    };
    for (const auto& [system, text] : cases) {
        EXPECT_FALSE(QFontDatabase::families(system).isEmpty()) << text.toStdString();
        // Whatever font the widgets use, the text is laid out with glyphs, not empty boxes.
        QTextLayout layout(text, QFont());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            for (quint32 glyph : run.glyphIndexes())
                EXPECT_NE(glyph, 0u) << text.toStdString() << " in " << run.rawFont().familyName().toStdString();
    }
}

} // namespace
