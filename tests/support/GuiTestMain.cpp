// Entry point of the window tests: the common test entry point with one QApplication per test
// executable (and the same private folders).
#include <QApplication>

#define QUORVAN_TEST_APPLICATION QApplication
#include "TestMain.cpp"
