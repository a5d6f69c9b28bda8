// screenshots: writes a PNG of every view and dialog of the program into a folder, after the program
// has started on a sample mailbox and recovered it, and a summary (shots.json) of what it wrote.
//
//   screenshots --out DIR [--mailbox DESCRIPTION.json] [--list]
//
// Runs without a display (QT_QPA_PLATFORM=offscreen); QT_FONT_DPI sets the density it draws at.
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QFile>
#include <QTextLayout>
#include <cstdio>

#include "HtmlView.h"
#include "KitDpi.h"
#include "RecoverySession.h"
#include "Shots.h"
#include "VisualManager.h"
#include "WidgetWnd.h"

namespace {

struct Options {
    QString out;
    QString mailbox = QStringLiteral(QUORVAN_SCREENSHOTS_MAILBOX);
    bool list = false;
};

int Usage(const char* error)
{
    std::fprintf(stderr, "screenshots: %s\nusage: screenshots --out DIR [--mailbox DESCRIPTION.json] [--list]\n", error);
    return 2;
}

ShotTable AllShots()
{
    ShotTable table;
    AddRibbonShots(table);
    AddStatusBarShots(table);
    AddDialogShots(table);
    AddMainWindowShots(table);
    AddReadingShots(table);
    AddNavigationShots(table);
    AddGridShots(table);
    AddCardAndNoteShots(table);
    AddCalendarShots(table);
    AddFindShots(table);
    AddSaveShots(table);
    return table;
}

// The scripts whose text must show: Chinese (Han), Japanese (kana) and Korean (Hangul).
enum Script { Han, Kana, Hangul, ScriptCount };

int ScriptOf(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF))
        return Kana;
    if ((u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F) || (u >= 0xAC00 && u <= 0xD7AF))
        return Hangul;
    if ((u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF))
        return Han;
    return -1;
}

// Whether `text` is drawn in `font` with a real glyph for every character: the font's fallbacks
// included, as a widget draws it; glyph 0 is the empty box of a missing character.
bool RendersWithoutBoxes(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                return false;
    return true;
}

// Checks that the recovered texts in Chinese, Japanese and Korean render in the widgets' font; the
// summary names the texts checked and any that would show empty boxes.
QJsonObject CheckCjkTexts(const QStringList& texts, bool& ok)
{
    std::array<int, ScriptCount> seen{};
    QJsonArray checked, boxes;
    const QFont font = QApplication::font();
    for (const QString& text : texts) {
        bool cjk = false;
        for (QChar c : text)
            if (const int script = ScriptOf(c); script >= 0) {
                ++seen[script];
                cjk = true;
            }
        if (!cjk)
            continue;
        checked.append(text);
        if (!RendersWithoutBoxes(text, font))
            boxes.append(text);
    }
    ok = boxes.isEmpty() && std::all_of(seen.begin(), seen.end(), [](int n) { return n > 0; });
    return QJsonObject{{"ok", ok},
                       {"font", font.family()},
                       {"texts", checked},
                       {"empty_boxes", boxes},
                       {"chinese", seen[Han] > 0},
                       {"japanese", seen[Kana] > 0},
                       {"korean", seen[Hangul] > 0}};
}

// Draws offscreen unless another platform is asked for, on a screen large enough that menus open
// where they would on a desktop (the offscreen platform's own screen is 800 x 600 pixels). The
// screen's description lives in `folder`.
void UseLargeOffscreenScreen(const QTemporaryDir& folder)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen")
        return;
    const QJsonObject screen{{"name", "screenshots"}, {"x", 0}, {"y", 0}, {"width", 7680}, {"height", 4320}};
    const QString path = folder.filePath(QStringLiteral("offscreen.json"));
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson()) < 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

// The program starts as on a fresh installation: its settings, its working folder and its lock live
// in folders of this run's own, not in the user's.
void UseOwnSettingsFolders(const QTemporaryDir& folder)
{
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = folder.filePath(QString::fromLatin1(variable));
        if (!folder.isValid() || !QDir().mkpath(path))
            continue;
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(variable, QFile::encodeName(path));
    }
}

bool WritePng(const QImage& image, const QString& path)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

bool WriteSummary(const QJsonObject& summary, const QString& path)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(summary).toJson()) >= 0 && file.commit();
}

} // namespace

int main(int argc, char** argv)
{
    const QTemporaryDir screenFolder;
    UseLargeOffscreenScreen(screenFolder);
    UseOwnSettingsFolders(screenFolder);
    kit::PrepareHtmlEngine();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvan-screenshots"));
    Options o;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == "--out" || a == "--mailbox") && i + 1 < args.size())
            (a == "--out" ? o.out : o.mailbox) = args[++i];
        else if (a == "--list")
            o.list = true;
        else
            return Usage(qPrintable("unknown option " + a));
    }
    const ShotTable shots = AllShots();
    if (o.list) {
        for (const Shot& shot : shots)
            std::printf("%s\n", qPrintable(shot.name));
        return 0;
    }
    if (o.out.isEmpty())
        return Usage("--out is missing");
    if (!QDir().mkpath(o.out)) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", qPrintable(o.out));
        return 1;
    }

    RecoverySession session;
    std::string error;
    if (!session.Run(o.mailbox, error)) {
        std::fprintf(stderr, "screenshots: %s\n", error.c_str());
        return 1;
    }

    bool ok = true;
    QJsonArray written;
    const QDir out(o.out);
    for (const Shot& shot : shots) {
        const QImage image = shot.take(session);
        const QString file = shot.name + QStringLiteral(".png");
        if (image.isNull() || !WritePng(image, out.filePath(file))) {
            std::fprintf(stderr, "screenshots: %s was not written\n", qPrintable(file));
            ok = false;
            continue;
        }
        written.append(QJsonObject{{"name", shot.name}, {"file", file}, {"width", image.width()}, {"height", image.height()}});
    }
    bool cjkOk = false;
    const QJsonObject cjk = CheckCjkTexts(session.RecoveredTexts(), cjkOk);
    if (!cjkOk)
        std::fprintf(stderr, "screenshots: texts in Chinese, Japanese or Korean would not show: %s\n",
                     QJsonDocument(cjk).toJson(QJsonDocument::Compact).constData());
    // QT_FONT_DPI 192 draws every logical pixel as two: 96 logical dots per inch at a ratio of 2.
    const QJsonObject summary{{"logical_dpi", GetLogicalDpi()},
                              {"device_pixel_ratio", qApp->devicePixelRatio()},
                              {"dpi_scale", GetDpiScale()},
                              {"recovered_items", session.PostedItems()},
                              {"shots", written},
                              {"cjk", cjk}};
    if (!WriteSummary(summary, out.filePath(QStringLiteral("shots.json")))) {
        std::fprintf(stderr, "screenshots: cannot write shots.json\n");
        return 1;
    }
    std::printf("%lld shot(s) in %s\n", static_cast<long long>(written.size()), qPrintable(QDir(o.out).absolutePath()));
    return ok && cjkOk ? 0 : 1;
}
