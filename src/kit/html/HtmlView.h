#pragma once
// The view of an HTML body. A body comes from a stranger, so the view runs nothing and loads nothing
// from outside: no script, plugin, PDF viewer, DNS prefetch or drop navigation; an off-the-record
// profile of its own; every request refused but the body itself and the item's own attachments
// ("cid:" links and content locations); every navigation refused, so a link, a form, a refresh or a
// frame goes nowhere; no context menu. The body is served through a scheme handler as "text/html"
// without a charset, so the document's own charset decides, and any size shows whole.
#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QWebEngineProfile;
class QWebEngineView;

namespace kit {

// Registers the view's URL schemes and chooses the sandbox: on, unless the program runs as root
// (the engine's sandbox cannot run there). Call once before the application object is made.
void PrepareHtmlEngine();
// The next view made starts the engine as soon as it is made (see HtmlView::StartEngine), for all
// the views after it too; the program asks for it, tests that never show a document do not.
void StartHtmlEnginesEarly();
// Does nothing; referring to it links EngineDelete.cpp, the sized deletes of a process that runs the
// engine (see there).
void KeepEngineDelete();

// An attachment that the body refers to.
struct HtmlResource {
    QByteArray data;
    QByteArray mimeType; // empty: guessed from the data
};
// Finds an attachment by its content id (from a "cid:" link, without the angle brackets) or, when
// `contentId` is empty, by the content location or file name the body names.
using HtmlResourceLookup = std::function<std::optional<HtmlResource>(const QString& contentId, const QString& location)>;

class HtmlPage;
class HtmlSchemeHandler;

class HtmlView : public QWidget {
    Q_OBJECT
public:
    explicit HtmlView(QWidget* parent = nullptr);
    ~HtmlView() override;

    // Shows the document `html` (its bytes as stored); `resources` answers its attachment requests.
    void SetHtml(QByteArray html, HtmlResourceLookup resources = {});
    const QByteArray& Html() const { return m_html; }
    // Starts the engine behind the view with a blank page of its own, so that the first document
    // shows without the engine's start-up wait. The view's own page and signals are untouched.
    void StartEngine();

    QWebEngineView* WebView() const { return m_view; }
    // What the view refused and served since it was made.
    int RefusedRequests() const { return m_refusedRequests; }
    int RefusedNavigations() const { return m_refusedNavigations; }
    int ServedResources() const { return m_servedResources; }

signals:
    void loadFinished(bool ok);

private:
    friend class HtmlPage;
    friend class HtmlSchemeHandler;
    friend class HtmlRequestFilter;

    QWebEngineView* m_view = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    HtmlPage* m_page = nullptr;
    QByteArray m_html;
    HtmlResourceLookup m_resources;
    QString m_documentPath; // the path of the body's URL; it changes with every document
    int m_nDocument = 0;
    bool m_bEngineStarted = false;
    int m_refusedRequests = 0;
    int m_refusedNavigations = 0;
    int m_servedResources = 0;
};

} // namespace kit
