// Entry point of the tests that show HTML bodies: the web engine's sandbox and context sharing are
// set up before the QApplication exists, as the program does.
#include <QApplication>

#include "HtmlView.h"

#define QUORVAN_TEST_APPLICATION QApplication
#define QUORVAN_TEST_BEFORE_APPLICATION kit::PrepareHtmlEngine
#include "TestMain.cpp"
