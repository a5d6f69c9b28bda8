#include "HtmlView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <unistd.h>
#include <utility>

#include "HtmlEngine.h"

namespace kit {

namespace {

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

// The engine's module: beside the program (where it is installed), else where this build made it.
constexpr const char* kEngineModuleName = "quorvan-html.so";

bool g_bEngineLoaded = false;

struct EngineModule {
    MakeHtmlEngine make = nullptr;
    QString error; // why it could not be loaded
};

const EngineModule& LoadEngineModule()
{
    static const EngineModule module = [] {
        EngineModule loaded;
        QStringList candidates;
        if (QCoreApplication::instance())
            candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kEngineModuleName));
#ifdef QUORVAN_HTML_ENGINE_BUILT
        candidates << QStringLiteral(QUORVAN_HTML_ENGINE_BUILT);
#endif
        for (const QString& path : candidates) {
            if (!QFileInfo::exists(path))
                continue;
            // Never unloaded: the engine's threads and its objects live to the process's end.
            QLibrary library(path);
            library.setLoadHints(QLibrary::PreventUnloadHint);
            if (!library.load()) {
                loaded.error = library.errorString();
                return loaded;
            }
            g_bEngineLoaded = true;
            loaded.make = reinterpret_cast<MakeHtmlEngine>(library.resolve(kMakeHtmlEngineSymbol));
            if (!loaded.make)
                loaded.error = library.errorString();
            return loaded;
        }
        loaded.error = QStringLiteral("%1 is neither beside the program nor where it was built (%2)")
                           .arg(QString::fromLatin1(kEngineModuleName), candidates.join(QStringLiteral(", ")));
        return loaded;
    }();
    return module;
}

} // namespace

void PrepareHtmlEngine()
{
    KeepEngineDelete();
    QuietEngineSetUp();
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!QCoreApplication::instance())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

bool HtmlEngineLoaded()
{
    return g_bEngineLoaded;
}

HtmlView::HtmlView(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    PrepareHtmlEngine();
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_state.loadFinished = [this](bool ok) { emit loadFinished(ok); };
}

HtmlView::~HtmlView()
{
    // The engine goes before the state it serves from and the layout its widget is in.
    m_engine.reset();
}

HtmlEngine* HtmlView::Engine()
{
    if (m_engine)
        return m_engine.get();
    const EngineModule& module = LoadEngineModule();
    if (!module.make)
        return nullptr;
    m_engine.reset(module.make(m_state, this));
    m_layout->addWidget(m_engine->Widget());
    return m_engine.get();
}

void HtmlView::paintEvent(QPaintEvent*)
{
    // Until the engine shows a document, the view is a blank page, as the engine's own.
    if (!m_engine)
        QPainter(this).fillRect(rect(), Qt::white);
}

QWebEngineView* HtmlView::WebView() const
{
    return m_engine ? m_engine->WebView() : nullptr;
}

void HtmlView::SetHtml(QByteArray html, HtmlResourceLookup resources)
{
    m_state.html = std::move(html);
    m_state.resources = std::move(resources);
    m_state.documentPath = QStringLiteral("/document/%1/body.htm").arg(++m_state.nDocument);
    if (!m_engine && m_state.html.isEmpty()) {
        // An empty document before the first body (a pane cleared at its start) is the blank page
        // the view paints itself; the engine loads with the first body.
        update();
        QTimer::singleShot(0, this, [this, document = m_state.nDocument] {
            if (document == m_state.nDocument && !m_engine)
                emit loadFinished(true);
        });
        return;
    }
    HtmlEngine* engine = Engine();
    if (!engine) {
        qWarning("The HTML view cannot show the body: %s", qPrintable(LoadEngineModule().error));
        // Whoever waits for the document learns that it did not load.
        QTimer::singleShot(0, this, [this] { emit loadFinished(false); });
        return;
    }
    engine->Show();
}

} // namespace kit
