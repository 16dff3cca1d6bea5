#pragma once
#include <QColor>
#include <QLabel>

// A text label laid over the dialog's picture: it paints only the glyphs of
// its text, never a box of its own, so whatever lies below it (the parent's
// background or a picture widget) shows around and between the letters.
// Because it is never opaque, every repaint first redraws what lies below it,
// so a new text never leaves traces of the old one.
class CTransparentStatic : public QLabel
{
    Q_OBJECT
public:
    explicit CTransparentStatic(QWidget *parent = nullptr);
    explicit CTransparentStatic(const QString &text, QWidget *parent = nullptr);

    void SetTextColor(const QColor &color);
    QColor TextColor() const;

    // Replaces the text and repaints at once, so the change is on screen
    // before the caller goes on.
    void SetText(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
};
