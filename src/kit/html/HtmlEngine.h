#pragma once
// Between the HTML view and the web engine behind it. The engine is built as a module of its own
// (HtmlEngine.cpp), which the view loads with the engine's libraries when it first needs it; only
// the types of this header and of HtmlView.h cross between the two, and the module calls nothing of
// the program but through them (the state's functions and this class's virtual functions).
#include "HtmlView.h"

class QWebEngineView;

namespace kit {

// One view's engine: its profile, its page and the engine's widget, which the view lays out.
class HtmlEngine {
public:
    virtual ~HtmlEngine() = default;
    virtual QWidget* Widget() const = 0;
    virtual QWebEngineView* WebView() const = 0;
    // Loads the state's document (its documentPath).
    virtual void Show() = 0;
};

// The module's one entry point: the engine of a view whose state is `state`, its widget a child of
// `parent`. The first call registers the view's URL schemes.
using MakeHtmlEngine = HtmlEngine* (*)(HtmlViewState& state, QWidget* parent);
inline constexpr const char* kMakeHtmlEngineSymbol = "quorvan_make_html_engine";

} // namespace kit
