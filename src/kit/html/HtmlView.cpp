#include "HtmlView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace kit {

namespace {

const QByteArray kBodyScheme = QByteArrayLiteral("quorvan-body");
const QByteArray kCidScheme = QByteArrayLiteral("cid");
bool g_bStartEnginesEarly = false;

void RegisterScheme(const QByteArray& name)
{
    if (QWebEngineUrlScheme::schemeByName(name).name() == name)
        return;
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// The engine's account of its set-up: the category of its report, and the line it prints when
// its sandbox is off.
constexpr const char* kEngineSetUpCategory = "qt.webenginecontext";
constexpr const char* kSandboxOffLine = "Sandboxing disabled by user.";
QtMessageHandler g_previousMessageHandler = nullptr;

void KeepEngineSetUpQuiet(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The sandbox line comes with the report, and is shown where the report is asked for.
    static const QLoggingCategory setUp(kEngineSetUpCategory);
    if (type == QtInfoMsg && !setUp.isInfoEnabled() && message == QLatin1String(kSandboxOffLine))
        return;
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
    else
        std::fputs(qPrintable(qFormatLogMessage(type, context, message) + u'\n'), stderr);
}

// Every start would print the engine's set-up, two dozen lines; it is shown when the logging rules
// ask for it (QT_LOGGING_RULES="qt.webenginecontext.info=true"), which take precedence over these.
void QuietEngineSetUp()
{
    static bool quiet = false;
    if (std::exchange(quiet, true))
        return;
    QLoggingCategory::setFilterRules(QStringLiteral("%1.info=false").arg(QLatin1String(kEngineSetUpCategory)));
    g_previousMessageHandler = qInstallMessageHandler(KeepEngineSetUpQuiet);
}

} // namespace

void PrepareHtmlEngine()
{
    KeepEngineDelete();
    QuietEngineSetUp();
    RegisterScheme(kBodyScheme);
    RegisterScheme(kCidScheme);
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!QCoreApplication::instance())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void StartHtmlEnginesEarly()
{
    g_bStartEnginesEarly = true;
}

// Lets through the body and its attachments only.
class HtmlRequestFilter : public QWebEngineUrlRequestInterceptor {
public:
    explicit HtmlRequestFilter(HtmlView* view) : QWebEngineUrlRequestInterceptor(view), m_view(view) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QByteArray scheme = info.requestUrl().scheme().toLatin1().toLower();
        if (scheme == kBodyScheme || scheme == kCidScheme)
            return;
        info.block(true);
        ++m_view->m_refusedRequests;
    }

private:
    HtmlView* m_view;
};

// Serves the body and the attachments it names.
class HtmlSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    explicit HtmlSchemeHandler(HtmlView* view) : QWebEngineUrlSchemeHandler(view), m_view(view) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (!m_view || !m_view->m_profile) {
            job->fail(QWebEngineUrlRequestJob::RequestAborted);
            return;
        }
        const QUrl url = job->requestUrl();
        const QByteArray scheme = url.scheme().toLatin1().toLower();
        if (job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        if (scheme == kBodyScheme && url.path() == m_view->m_documentPath) {
            Reply(job, m_view->m_html, QByteArrayLiteral("text/html"));
            return;
        }
        if (scheme == kBodyScheme && url.path() == QLatin1String("/start")) {
            Reply(job, QByteArray(), QByteArrayLiteral("text/html"));
            return;
        }
        std::optional<HtmlResource> resource;
        if (m_view->m_resources) {
            if (scheme == kCidScheme) {
                QString id = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
                if (id.startsWith(u'<') && id.endsWith(u'>'))
                    id = id.mid(1, id.size() - 2);
                resource = m_view->m_resources(id, QString());
            } else {
                resource = m_view->m_resources(QString(), url.fileName());
            }
        }
        if (!resource) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QByteArray type = resource->mimeType;
        if (type.isEmpty())
            type = QMimeDatabase().mimeTypeForData(resource->data).name().toLatin1();
        ++m_view->m_servedResources;
        Reply(job, resource->data, type);
    }

private:
    static void Reply(QWebEngineUrlRequestJob* job, const QByteArray& data, const QByteArray& type)
    {
        auto* buffer = new QBuffer(job);
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

    QPointer<HtmlView> m_view;
};

// Refuses every navigation but the load of the view's own document, and every new window.
class HtmlPage : public QWebEnginePage {
public:
    HtmlPage(QWebEngineProfile* profile, HtmlView* view) : QWebEnginePage(profile, view), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && type == NavigationTypeTyped && url.scheme().toLatin1() == kBodyScheme &&
            url.path() == m_view->m_documentPath)
            return true;
        ++m_view->m_refusedNavigations;
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override
    {
        ++m_view->m_refusedNavigations;
        return nullptr;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    HtmlView* m_view;
};

HtmlView::HtmlView(QWidget* parent) : QWidget(parent)
{
    PrepareHtmlEngine();
    m_profile = new QWebEngineProfile(this); // no storage name: off the record
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_profile->setUrlRequestInterceptor(new HtmlRequestFilter(this));
    auto* handler = new HtmlSchemeHandler(this);
    m_profile->installUrlSchemeHandler(kBodyScheme, handler);
    m_profile->installUrlSchemeHandler(kCidScheme, handler);

    QWebEngineSettings* settings = m_profile->settings();
    using S = QWebEngineSettings;
    for (const S::WebAttribute off :
         {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::LocalStorageEnabled,
          S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls, S::HyperlinkAuditingEnabled,
          S::ErrorPageEnabled, S::PluginsEnabled, S::FullScreenSupportEnabled, S::ScreenCaptureEnabled, S::WebGLEnabled,
          S::Accelerated2dCanvasEnabled, S::AutoLoadIconsForPage, S::TouchIconsEnabled, S::FocusOnNavigationEnabled,
          S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins, S::AllowWindowActivationFromJavaScript,
          S::PlaybackRequiresUserGesture, S::JavascriptCanPaste, S::DnsPrefetchEnabled, S::PdfViewerEnabled,
          S::NavigateOnDropEnabled})
        settings->setAttribute(off, off == S::PlaybackRequiresUserGesture);
    settings->setAttribute(S::AutoLoadImages, true);
    settings->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);

    m_page = new HtmlPage(m_profile, this);
    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setAcceptDrops(false);
    connect(m_page, &QWebEnginePage::loadFinished, this, &HtmlView::loadFinished);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The engine's helper processes serve every view of the program: the first view starts them.
    if (std::exchange(g_bStartEnginesEarly, false))
        QTimer::singleShot(0, this, &HtmlView::StartEngine);
}

void HtmlView::StartEngine()
{
    // The engine starts its helper processes on the first load, which takes seconds; a blank load
    // on a page of its own, while the user is still choosing a mailbox, makes the first mail show
    // at once. The page goes when it has loaded.
    if (m_bEngineStarted)
        return;
    m_bEngineStarted = true;
    auto* page = new QWebEnginePage(m_profile, this);
    connect(page, &QWebEnginePage::loadFinished, page, &QObject::deleteLater);
    QUrl url;
    url.setScheme(QString::fromLatin1(kBodyScheme));
    url.setPath(QStringLiteral("/start"));
    page->setUrl(url);
}

HtmlView::~HtmlView()
{
    // Nothing reaches this view's handlers once it starts to go; the page goes before its profile,
    // and both before the members their handlers read.
    m_profile->removeAllUrlSchemeHandlers();
    m_profile->setUrlRequestInterceptor(nullptr);
    m_resources = nullptr;
    delete m_view;
    delete m_page;
    delete m_profile;
    m_view = nullptr;
    m_page = nullptr;
    m_profile = nullptr;
}

void HtmlView::SetHtml(QByteArray html, HtmlResourceLookup resources)
{
    m_html = std::move(html);
    m_resources = std::move(resources);
    m_documentPath = QStringLiteral("/document/%1/body.htm").arg(++m_nDocument);
    QUrl url;
    url.setScheme(QString::fromLatin1(kBodyScheme));
    url.setPath(m_documentPath);
    m_page->setUrl(url);
}

} // namespace kit
