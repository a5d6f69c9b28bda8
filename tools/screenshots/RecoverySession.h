// screenshots: the recovery session the shots show. It writes the sample mailbox with mkpst into a
// private temporary folder, scans it with the normal scan and loads the deleted items into a main
// frame on the program's own worker threads, while a status bar built from the kit as the frame's
// table says shows the load.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "FrameViews.h"
#include "MainFrm.h"
#include "ShotHost.h"

class CBCGPRibbonStatusBar;
class CBCGPRibbonStatusBarPane;
class CBCGPRibbonProgressBar;

// The frame's status bar: the text pane, the progress bar, the Stop pane and the Save pane, ids and
// sizes as the frame makes them. It notes a picture each time the load shows a folder's status.
class StatusBarPanes : public IStatusBar {
public:
    explicit StatusBarPanes(ShotHost& host);
    ~StatusBarPanes() override;

    void SetStatusText(const CString& text) override;
    void SetProgressPos(int32_t pos) override;
    void ShowProgress(bool show) override;
    bool HasSavePane() const override { return m_pSavePane != nullptr; }
    void ShowSavePane(bool show) override;
    void RecalcLayout() override;

    // Pictures of the bar while the load ran (progress bar and Stop pane shown, a status text), in
    // the order they were taken, with the text each showed.
    struct Picture {
        QString text;
        QImage image;
    };
    const std::vector<Picture>& GetLoadPictures() const { return m_pictures; }
    QWidget* Widget() const;

private:
    void NotePicture();

    ShotHost& m_host;
    std::unique_ptr<CBCGPRibbonStatusBar> m_pBar;
    CBCGPRibbonStatusBarPane* m_pStatusPane = nullptr;
    CBCGPRibbonProgressBar* m_pProgressBar = nullptr;
    CBCGPRibbonStatusBarPane* m_pStopPane = nullptr;
    CBCGPRibbonStatusBarPane* m_pSavePane = nullptr;
    bool m_bProgressShown = false;
    std::vector<Picture> m_pictures;
};

class RecoverySession {
public:
    RecoverySession();
    ~RecoverySession();

    // Writes the mailbox described by `descriptionPath`, scans it and loads what the scan found;
    // false with `error` set when any step fails.
    bool Run(const QString& descriptionPath, std::string& error);

    CMainFrame& Frame() { return m_frame; }
    StatusBarPanes& StatusBar() { return *m_pStatusBar; }
    // Names of the folders and texts of the items that the load recovered.
    QStringList RecoveredTexts() const;
    int PostedItems() const;

private:
    bool WriteMailbox(const QString& descriptionPath, const QString& mailbox, std::string& error);
    bool ScanAndLoad(const QString& mailbox, std::string& error);

    QTemporaryDir m_folder;
    CMainFrame m_frame;
    ShotHost m_statusHost;
    std::unique_ptr<StatusBarPanes> m_pStatusBar;
};
