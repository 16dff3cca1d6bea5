#pragma once
#include <QGroupBox>

// A group box drawn the way dialog templates place it: the border runs through
// the middle of the title line, with the title on it. Controls laid out in
// dialog units below the title then sit inside the border at any font and
// scale, and a control laid over the title (a radio button as the frame's
// title) sits on the border. Flat frames get one line, the others an etched
// double line. It takes no input: clicks go to what lies over it or to the
// dialog.
class CGroupFrame : public QGroupBox
{
    Q_OBJECT
public:
    explicit CGroupFrame(const QString &title, QWidget *parent = nullptr);

    // The border line's distance from the top: half the title line.
    int BorderTop() const;
    // Inside the border and below the title line, in the frame's coordinates.
    QRect InsideRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
