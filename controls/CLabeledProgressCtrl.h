#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

// A flat two-colour progress bar with a centred text (the percentage, or a
// custom text). It keeps its own range and position and repaints only when the
// bar's right edge moves by a whole pixel, so callers may move it after every
// transferred block. The text is drawn in the track's colour over the bar and
// in the bar's colour over the track, so it stays readable on both parts.
//
// "Without a window" (SetPos returns -1 and stores nothing) means the widget's
// native window has not been created yet, i.e. before it or its top-level
// window is first shown. SetRange and SetWindowText work at any time.
class CLabeledProgressCtrl : public QWidget
{
    Q_OBJECT
public:
    explicit CLabeledProgressCtrl(QWidget *parent = nullptr);

    // Stores both ends; no repaint (the next width-changing SetPos repaints).
    void SetRange(int lower, int upper);
    // Returns the previous position, or -1 (nothing stored) without a window.
    int SetPos(int pos);
    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }

    // A non-empty text replaces the percentage; an empty one brings it back.
    void SetWindowText(const QString &text);
    QString GetWindowText() const { return m_strCustomText; }

    // The text the bar shows for its current state ("50%" or the custom text).
    QString DisplayText() const;

    QColor BarColor() const { return m_crBar; }
    QColor TrackColor() const { return m_crTrack; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool RangeIsEmpty() const { return m_nLower >= m_nUpper; }
    double Fraction() const;
    int BarWidthFor(int clientWidth) const;
    void UpdateAccessibleText();

    int m_nPos = 0;
    int m_nUpper = 100;
    int m_nLower = 0;
    QString m_strCustomText;
    int m_nBarWidth = -1; // width at the last repaint request; -1 forces the next one
    QColor m_crBar;
    QColor m_crTrack;
    QColor m_crTextOnTrack;
    QColor m_crTextOnBar;
};
