#pragma once
// The view of an HTML body. A body comes from a stranger, so the view runs nothing and loads nothing
// from outside: no script, plugin, PDF viewer, DNS prefetch or drop navigation; an off-the-record
// profile of its own; every request refused but the body itself and the item's own attachments
// ("cid:" links and content locations); every navigation refused, so a link, a form, a refresh or a
// frame goes nowhere; no context menu. The body is served through a scheme handler as "text/html"
// without a charset, so the document's own charset decides, and any size shows whole.
//
// The web engine behind the view lives in a module of its own (HtmlEngine.h), loaded when a view
// first shows a body: until then the process maps none of the engine's
// libraries and runs none of its threads, and a window that never shows an HTML body never pays
// for them.
#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;
class QWebEngineView;

namespace kit {

// Chooses the sandbox (on, unless the program runs as root: the engine's sandbox cannot run there),
// the OpenGL context sharing the engine asks for and the quiet of its set-up report. Call once
// before the application object is made; the view's schemes are registered when the engine loads.
void PrepareHtmlEngine();
// Does nothing; referring to it links EngineDelete.cpp, the sized deletes of a process that runs the
// engine (see there).
void KeepEngineDelete();
// Whether the web engine's module has been loaded into this process.
bool HtmlEngineLoaded();

// An attachment that the body refers to.
struct HtmlResource {
    QByteArray data;
    QByteArray mimeType; // empty: guessed from the data
};
// Finds an attachment by its content id (from a "cid:" link, without the angle brackets) or, when
// `contentId` is empty, by the content location or file name the body names.
using HtmlResourceLookup = std::function<std::optional<HtmlResource>(const QString& contentId, const QString& location)>;

// What a view shows and what it refused and served; the view owns it, its engine serves from it and
// counts into it.
struct HtmlViewState {
    QByteArray html;
    HtmlResourceLookup resources;
    QString documentPath; // the path of the body's URL; it changes with every document
    int nDocument = 0;
    int refusedRequests = 0;
    int refusedNavigations = 0;
    int servedResources = 0;
    std::function<void(bool)> loadFinished; // the view's signal
};

class HtmlEngine;

class HtmlView : public QWidget {
    Q_OBJECT
public:
    explicit HtmlView(QWidget* parent = nullptr);
    ~HtmlView() override;

    // Shows the document `html` (its bytes as stored); `resources` answers its attachment requests.
    // The view's first document that is not empty makes its engine, which loads the engine's module
    // on the first view of the process; if that cannot be loaded the view stays blank, says why on
    // the log and ends the load with loadFinished(false).
    void SetHtml(QByteArray html, HtmlResourceLookup resources = {});
    const QByteArray& Html() const { return m_state.html; }

    // The engine's view, once a body has been shown; null before.
    QWebEngineView* WebView() const;
    // What the view refused and served since it was made.
    int RefusedRequests() const { return m_state.refusedRequests; }
    int RefusedNavigations() const { return m_state.refusedNavigations; }
    int ServedResources() const { return m_state.servedResources; }

signals:
    void loadFinished(bool ok);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The view's engine, made on first use; null when the module cannot be loaded.
    HtmlEngine* Engine();

    HtmlViewState m_state;
    std::unique_ptr<HtmlEngine> m_engine;
    QVBoxLayout* m_layout = nullptr;
};

} // namespace kit
