#pragma once
// What the loading box asks of the window that runs it, besides the session whose jobs it starts: the
// mail view, which tells the box of every row it adds, and the start of the worker that fills that
// view with the rows of the selected mail folder. The main frame answers it.
class IMailView;

class MailListLoading {
public:
    virtual ~MailListLoading() = default;

    // The mail view, or null while the window has none.
    virtual IMailView* LoadingMailView() const = 0;
    // Starts the worker that fills the mail view with the rows of the selected mail folder.
    virtual void StartMailListJob() = 0;
};
