#pragma once
#include <QColor>
#include <QLabel>
#include <QString>
#include <QUrl>

#include <functional>

// A static text that works as a hyperlink: link colours, underline, hand
// pointer, a tooltip with the target, and a click that opens the target with
// the desktop's default handler.
class CLinkLabel : public QLabel
{
    Q_OBJECT
public:
    // Outcome of opening the target; everything but OpenOk is a failure.
    enum OpenResult { OpenOk, OpenNoTarget, OpenInvalidAddress, OpenFileNotFound, OpenNoHandler };

    // Opens an address with the desktop's default handler; true on success.
    using Opener = std::function<bool(const QUrl &)>;
    // Shows the failure text to the user.
    using ErrorReporter = std::function<void(const QString &text)>;

    static constexpr QColor kNormalColor{0, 0, 238};
    static constexpr QColor kVisitedColor{85, 26, 139};

    explicit CLinkLabel(QWidget *parent = nullptr);

    void SetTarget(const QString &target);
    QString Target() const { return m_strTarget; }
    void SetUnderlined(bool underlined);
    bool IsUnderlined() const { return m_bUnderlined; }
    void MarkVisited(bool visited);
    bool IsVisited() const { return m_bVisited; }
    bool IsHovered() const { return m_bHover; }
    void SetFitToText(bool fit) { m_bFitToText = fit; }

    // Shrinks (or grows) the window to its text, keeping the side or centre
    // that its alignment anchors.
    void FitToText();

    // The colour the text is drawn in now (hover, visited or normal).
    QColor CurrentColor() const;

    OpenResult OpenTarget(const QString &target);
    void ReportOpenError(OpenResult result);
    static QString OpenErrorText(OpenResult result);

    // Test seams: the desktop launcher and the message box.
    void SetOpener(Opener opener) { m_opener = std::move(opener); }
    void SetErrorReporter(ErrorReporter reporter) { m_reporter = std::move(reporter); }

signals:
    // Emitted after every click, with the result of opening the target.
    void Opened(CLinkLabel::OpenResult result);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void OnClicked();
    void SetHover(bool hover);
    void ApplyColor();
    void ShowErrorBox(const QString &text);

    bool m_bHover = false;
    bool m_bVisited = false;
    bool m_bUnderlined = true;
    bool m_bFitToText = true;
    bool m_bPressed = false;
    QString m_strTarget;
    Opener m_opener;
    ErrorReporter m_reporter;
};
