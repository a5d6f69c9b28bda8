// screenshots: the recovery session the shots show. It writes the sample mailbox with mkpst into a
// private temporary folder and starts the program on it as its command line would: the program's
// start (its settings read and applied, its window and theme made), the mailbox selection dialog's
// Recover, the normal scan and the load on the program's own worker threads, while the main window's
// status bar shows the load, and the notice that ends the load closed with its button.
#pragma once

#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "FrameViews.h"
#include "MainFrm.h"
#include "QuorvanApp.h"

class CMainFrameWnd;

// The main window's status bar as the frame sees it during the load: every call goes on to the
// window, and a picture of the bar is noted each time the load shows a folder's status.
class StatusWatch : public IStatusBar {
public:
    explicit StatusWatch(CMainFrameWnd& window) : m_window(window) {}

    void SetStatusText(const CString& text) override;
    void SetProgressPos(int32_t pos) override;
    void ShowProgress(bool show) override;
    bool HasSavePane() const override;
    void ShowSavePane(bool show) override;
    void RecalcLayout() override;

    // Pictures of the bar while the load ran (progress bar and Stop pane shown, a status text), in
    // the order they were taken, with the text each showed.
    struct Picture {
        QString text;
        QImage image;
    };
    const std::vector<Picture>& GetLoadPictures() const { return m_pictures; }

private:
    void NotePicture();

    CMainFrameWnd& m_window;
    QString m_text;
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

    CMainFrame& Frame() { return *m_app.m_pMainFrame; }
    StatusWatch& LoadStatus() { return *m_pStatusWatch; }
    // Names of the folders and texts of the items that the load recovered.
    QStringList RecoveredTexts() const;
    int PostedItems() const;

private:
    bool WriteMailbox(const QString& descriptionPath, const QString& mailbox, std::string& error);
    bool StartProgram(const QString& mailbox, std::string& error);

    QTemporaryDir m_folder;
    CQuorvanTaldrinFennrawApp m_app;
    std::unique_ptr<StatusWatch> m_pStatusWatch;
    QString m_strNotice; // the text of the notice that ended the load
};
