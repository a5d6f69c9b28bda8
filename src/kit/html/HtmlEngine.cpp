// The web engine behind the HTML view, built as a module that the view loads on first use (see
// HtmlEngine.h): the view's profile, its request filter, its scheme handler and its page.
#include "HtmlEngine.h"

#include <QBuffer>
#include <QMimeDatabase>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <utility>

namespace kit {

namespace {

// Shows one HTML document in a web engine view, fed wholly from the caller's HtmlViewState. The
// entry point registers the two schemes and builds the engine; Show then sets the document's URL,
// which the page has to accept and the request filter has to pass before the scheme handler
// answers it with the state's html. Pictures and other parts the document names come back through
// the same filter and handler, which asks the state's resources function for them. Filter, handler
// and page share that state and keep its counters, so it must outlive the engine.
const QByteArray kBodyScheme = QByteArrayLiteral("quorvan-body");
const QByteArray kCidScheme = QByteArrayLiteral("cid");

// The engine takes schemes until its first profile is made, which the first view's engine makes
// right after this.
void RegisterScheme(const QByteArray& name)
{
    // An unknown name yields a scheme with an empty name, so this matches only when an earlier
    // view's engine has registered it already.
    if (QWebEngineUrlScheme::schemeByName(name).name() == name)
        return;
    QWebEngineUrlScheme scheme(name);
    // Path syntax means a URL of scheme and path with no host, which is why BodyUrl sets none.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// The page and the handler compare url.path() with documentPath, so the path set here must come
// back from the URL unchanged.
QUrl BodyUrl(const QString& path)
{
    QUrl url;
    url.setScheme(QString::fromLatin1(kBodyScheme));
    url.setPath(path);
    return url;
}

// Lets through the body and its attachments only.
class HtmlRequestFilter : public QWebEngineUrlRequestInterceptor {
public:
    HtmlRequestFilter(HtmlViewState& state, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_state(state) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QByteArray scheme = info.requestUrl().scheme().toLatin1().toLower();
        if (scheme == kBodyScheme || scheme == kCidScheme)
            return;
        // Covers http, https and file alike: the test is on the scheme alone, and the handler
        // decides later whether the path or id exists.
        info.block(true);
        ++m_state.refusedRequests;
    }

private:
    HtmlViewState& m_state;
};

// Serves the body and the attachments it names; nothing once its engine has started to go.
class HtmlSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    HtmlSchemeHandler(HtmlViewState& state, QObject* parent) : QWebEngineUrlSchemeHandler(parent), m_state(&state) {}
    // The handler belongs to the parent widget and outlives the engine, so it holds a pointer that
    // can be cleared, not a reference.
    void Detach() { m_state = nullptr; }
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (!m_state) {
            job->fail(QWebEngineUrlRequestJob::RequestAborted);
            return;
        }
        const QUrl url = job->requestUrl();
        const QByteArray scheme = url.scheme().toLatin1().toLower();
        if (job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        if (scheme == kBodyScheme && url.path() == m_state->documentPath) {
            Reply(job, m_state->html, QByteArrayLiteral("text/html"));
            return;
        }
        std::optional<HtmlResource> resource;
        if (m_state->resources) {
            if (scheme == kCidScheme) {
                // Decoded once from the encoded form, then stripped of its brackets: cid:%3Ca@b%3E
                // gives <a@b>, five characters, and mid(1, 3) leaves a@b.
                QString id = QUrl::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
                if (id.startsWith(u'<') && id.endsWith(u'>'))
                    id = id.mid(1, id.size() - 2);
                resource = m_state->resources(id, QString());
            } else {
                // Any other path of the body scheme is looked up by its last part only:
                // /img/logo.png asks for logo.png.
                resource = m_state->resources(QString(), url.fileName());
            }
        }
        // Also reached when the state has no resources function.
        if (!resource) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QByteArray type = resource->mimeType;
        if (type.isEmpty())
            type = QMimeDatabase().mimeTypeForData(resource->data).name().toLatin1();
        // Counts attachments only; the document itself returned earlier.
        ++m_state->servedResources;
        Reply(job, resource->data, type);
    }

private:
    static void Reply(QWebEngineUrlRequestJob* job, const QByteArray& data, const QByteArray& type)
    {
        // The engine reads the buffer after this function has returned, so it lives on the heap
        // and goes with the job.
        auto* buffer = new QBuffer(job);
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

    HtmlViewState* m_state;
};

// Refuses every navigation but the load of the view's own document, and every new window.
class HtmlPage : public QWebEnginePage {
public:
    HtmlPage(QWebEngineProfile* profile, HtmlViewState& state, QObject* parent)
        : QWebEnginePage(profile, parent), m_state(state)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // The setUrl call in Show arrives as a typed navigation. A clicked link, a form or a
        // subframe fails one of these tests and is counted as refused.
        if (isMainFrame && type == NavigationTypeTyped && url.scheme().toLatin1() == kBodyScheme &&
            url.path() == m_state.documentPath)
            return true;
        ++m_state.refusedNavigations;
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override
    {
        ++m_state.refusedNavigations;
        return nullptr;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    HtmlViewState& m_state;
};

// The widget, page and profile are children of the parent widget but deleted here through raw
// pointers, so the engine must go before that parent does.
class WebHtmlEngine final : public HtmlEngine {
public:
    WebHtmlEngine(HtmlViewState& state, QWidget* parent) : m_state(state)
    {
        m_profile = new QWebEngineProfile(parent); // no storage name: off the record
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_profile->setSpellCheckEnabled(false);
        m_profile->setUrlRequestInterceptor(new HtmlRequestFilter(state, parent));
        m_handler = new HtmlSchemeHandler(state, parent);
        // One handler serves both schemes and tells them apart by the request's URL.
        m_profile->installUrlSchemeHandler(kBodyScheme, m_handler);
        m_profile->installUrlSchemeHandler(kCidScheme, m_handler);

        QWebEngineSettings* settings = m_profile->settings();
        using S = QWebEngineSettings;
        // Everything listed is switched off except PlaybackRequiresUserGesture, where true is the
        // restrictive value.
        for (const S::WebAttribute off :
             {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::LocalStorageEnabled,
              S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls, S::HyperlinkAuditingEnabled,
              S::ErrorPageEnabled, S::PluginsEnabled, S::FullScreenSupportEnabled, S::ScreenCaptureEnabled,
              S::WebGLEnabled, S::Accelerated2dCanvasEnabled, S::AutoLoadIconsForPage, S::TouchIconsEnabled,
              S::FocusOnNavigationEnabled, S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins,
              S::AllowWindowActivationFromJavaScript, S::PlaybackRequiresUserGesture, S::JavascriptCanPaste,
              S::DnsPrefetchEnabled, S::PdfViewerEnabled, S::NavigateOnDropEnabled})
            settings->setAttribute(off, off == S::PlaybackRequiresUserGesture);
        // Images stay on so that attached pictures show; their requests still pass the filter.
        settings->setAttribute(S::AutoLoadImages, true);
        settings->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);

        m_page = new HtmlPage(m_profile, state, parent);
        m_view = new QWebEngineView(parent);
        m_view->setPage(m_page);
        // With this policy the right click is left to the parent widget.
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
        m_view->setAcceptDrops(false);
        // The view is the connection's context, so deleting it ends the calls into the state. The
        // function is tested at each load and may be set late or left empty.
        QObject::connect(m_page, &QWebEnginePage::loadFinished, m_view, [&state](bool ok) {
            if (state.loadFinished)
                state.loadFinished(ok);
        });
    }

    ~WebHtmlEngine() override
    {
        // Nothing reaches the view's state once the engine starts to go; the page goes before its
        // profile.
        m_handler->Detach();
        m_profile->removeAllUrlSchemeHandlers();
        m_profile->setUrlRequestInterceptor(nullptr);
        // The view goes first, which drops the loadFinished connection before the page is torn
        // down.
        delete m_view;
        delete m_page;
        delete m_profile;
    }

    QWidget* Widget() const override { return m_view; }
    QWebEngineView* WebView() const override { return m_view; }

    void Show() override { m_page->setUrl(BodyUrl(m_state.documentPath)); }

private:
    HtmlViewState& m_state;
    QWebEngineProfile* m_profile = nullptr;
    HtmlSchemeHandler* m_handler = nullptr;
    HtmlPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
};

} // namespace

} // namespace kit

// C linkage keeps the exported name equal to kMakeHtmlEngineSymbol. Both schemes must be
// registered before the constructor makes a profile. The caller owns the returned engine.
extern "C" Q_DECL_EXPORT kit::HtmlEngine* quorvan_make_html_engine(kit::HtmlViewState& state, QWidget* parent)
{
    kit::RegisterScheme(kit::kBodyScheme);
    kit::RegisterScheme(kit::kCidScheme);
    return new kit::WebHtmlEngine(state, parent);
}
