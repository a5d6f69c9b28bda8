// The HTML view with bodies from strangers: nothing it shows reaches a server, runs, navigates or
// reads a local file; the item's own pictures show; the document's charset decides; large bodies
// show whole; no context menu.
#include <QApplication>
#include <QContextMenuEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "HtmlView.h"

namespace {

// A server on 127.0.0.1 that counts the connections made to it.
class CountingServer {
public:
    CountingServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->close();
                socket->deleteLater();
            }
        });
    }
    int Connections() const { return m_connections; }
    QByteArray Base() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()); }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

QString PlainText(QWebEnginePage* page)
{
    QString text;
    bool done = false;
    page->toPlainText([&](const QString& result) {
        text = result;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        return QString();
    return text;
}

// Shows `html` and waits for the load to end; then lets the page settle so that anything it would
// still fetch or navigate has the time to try.
bool ShowAndSettle(kit::HtmlView& view, const QByteArray& html, kit::HtmlResourceLookup lookup = {})
{
    bool finished = false;
    const auto connection = QObject::connect(&view, &kit::HtmlView::loadFinished, [&](bool) { finished = true; });
    view.SetHtml(html, std::move(lookup));
    const bool loaded = QTest::qWaitFor([&] { return finished; }, 120000);
    QObject::disconnect(connection);
    QTest::qWait(1500);
    return loaded;
}

// A 1x1 PNG.
QByteArray Png()
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
}

class HtmlSafetyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(800, 600);
        view.show();
    }
    CountingServer server;
    kit::HtmlView view;
};

TEST_F(HtmlSafetyTest, AHostileBodyReachesNoServerRunsNothingAndStays)
{
    const QByteArray base = server.Base();
    const QByteArray html =
        "<html><head><title>Kept title</title>"
        "<meta http-equiv=\"refresh\" content=\"0; url=" + base + "/refresh\">"
        "<link rel=\"stylesheet\" href=\"" + base + "/style.css\">"
        "<link rel=\"dns-prefetch\" href=\"" + base + "\"><link rel=\"prefetch\" href=\"" + base + "/prefetch\">"
        "<script src=\"" + base + "/script.js\"></script>"
        "<script>document.title = 'changed'; location.href = '" + base + "/script-nav';</script>"
        "<style>body { background: url(" + base + "/background.png); }</style>"
        "</head><body onload=\"document.title='onload'\"><p>Body text</p>"
        "<img src=\"" + base + "/remote.png\"><img src=\"cid:pic001@example.com\">"
        "<img src=\"file:///etc/hostname\"><iframe src=\"" + base + "/frame\"></iframe>"
        "<iframe src=\"file:///etc/passwd\"></iframe>"
        "<object data=\"" + base + "/object\"></object><embed src=\"" + base + "/embed\">"
        "<video src=\"" + base + "/video\" autoplay></video>"
        "<form id=f action=\"" + base + "/form\" method=post><input name=a value=b></form>"
        "<script>document.getElementById('f').submit();</script>"
        "<a href=\"" + base + "/link\">link</a></body></html>";
    int cidAsked = 0;
    ASSERT_TRUE(ShowAndSettle(view, html, [&](const QString& id, const QString&) -> std::optional<kit::HtmlResource> {
        ++cidAsked;
        if (id == QStringLiteral("pic001@example.com"))
            return kit::HtmlResource{Png(), "image/png"};
        return std::nullopt;
    }));

    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(view.WebView()->page()->title(), QStringLiteral("Kept title"));
    EXPECT_EQ(view.WebView()->page()->url().scheme(), QStringLiteral("quorvan-body"));
    EXPECT_TRUE(PlainText(view.WebView()->page()).contains(QStringLiteral("Body text")));
    EXPECT_GE(view.RefusedRequests(), 1);
    EXPECT_GE(view.ServedResources(), 1); // the item's own picture
    EXPECT_GE(cidAsked, 1);

    // Loading anything else into the view, as a link or a typed address would, is refused too.
    view.WebView()->page()->setUrl(QUrl(QString::fromLatin1(base + "/typed")));
    QTest::qWait(1000);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_GE(view.RefusedNavigations(), 1);
}

TEST_F(HtmlSafetyTest, AClickOnALinkGoesNowhere)
{
    const QByteArray html = "<html><head><title>Link page</title></head><body style=\"margin:0\">"
                            "<a href=\"" + server.Base() + "/clicked\" style=\"display:block;width:100%;height:600px\">x</a>"
                            "</body></html>";
    ASSERT_TRUE(ShowAndSettle(view, html));
    QWidget* target = view.WebView()->focusProxy() ? view.WebView()->focusProxy() : view.WebView();
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::qWait(1000);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(view.WebView()->page()->title(), QStringLiteral("Link page"));
}

TEST_F(HtmlSafetyTest, TheDocumentsOwnCharsetDecides)
{
    // "Привет" in windows-1251, named only by the document.
    const QByteArray html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                            "</head><body>\xCF\xF0\xE8\xE2\xE5\xF2</body></html>";
    ASSERT_TRUE(ShowAndSettle(view, html));
    EXPECT_EQ(PlainText(view.WebView()->page()).trimmed(), QString::fromUtf8("Привет"));
}

TEST_F(HtmlSafetyTest, AFiveMegabyteBodyShowsWhole)
{
    // Past the 2 MB that a document set directly may hold: the text after the bulk shows only when
    // every byte arrived. The bulk is a comment, cheap to lay out.
    QByteArray html = "<html><body><p>THE START</p><!--";
    const QByteArray line(99, 'a');
    while (html.size() < 5 * 1024 * 1024)
        html += line + '\n';
    html += "--><p>THE END</p></body></html>";
    ASSERT_TRUE(ShowAndSettle(view, html));
    const QString text = PlainText(view.WebView()->page());
    EXPECT_TRUE(text.contains(QStringLiteral("THE START")));
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("THE END")));
    EXPECT_EQ(view.Html().size(), html.size());
}

TEST_F(HtmlSafetyTest, ARightClickShowsNoMenu)
{
    ASSERT_TRUE(ShowAndSettle(view, "<html><body><p>Text to click</p></body></html>"));
    EXPECT_EQ(view.WebView()->contextMenuPolicy(), Qt::NoContextMenu);
    QWidget* target = view.WebView()->focusProxy() ? view.WebView()->focusProxy() : view.WebView();
    QTest::mouseClick(target, Qt::RightButton, {}, QPoint(20, 20));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(20, 20), target->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(target, &menu);
    QTest::qWait(300);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

} // namespace

namespace {

// The engine is made by the first body, not by the view nor by an empty document (a pane cleared
// before any mail): until then the view paints the blank page itself and ends each empty load as
// the engine would.
TEST(HtmlViewEngineTest, AnEmptyDocumentMakesNoEngineAndTheFirstBodyDoes)
{
    kit::HtmlView view;
    view.resize(200, 100);
    view.show();
    int finished = 0;
    bool allOk = true;
    QObject::connect(&view, &kit::HtmlView::loadFinished, [&](bool ok) {
        ++finished;
        allOk = allOk && ok;
    });
    view.SetHtml(QByteArray());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 5000));
    EXPECT_TRUE(allOk);
    EXPECT_EQ(view.WebView(), nullptr);
    const QImage blank = view.grab().toImage();
    EXPECT_EQ(blank.pixelColor(blank.width() / 2, blank.height() / 2), QColor(Qt::white));

    view.SetHtml("<html><body><p>First body</p></body></html>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }, 120000));
    EXPECT_TRUE(allOk);
    ASSERT_NE(view.WebView(), nullptr);
    EXPECT_TRUE(kit::HtmlEngineLoaded());
    EXPECT_EQ(PlainText(view.WebView()->page()).trimmed(), QStringLiteral("First body"));
}

} // namespace
