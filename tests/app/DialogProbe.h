#pragma once
#include "app/CUpdateDlg.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

// Points of a control as a pointer reaches them on the top-level window.
namespace DialogProbe {

// The ids of the controls that take input or show something, that is every
// control except the frames and the picture, which lie under the others.
inline QList<int> ControlIds()
{
    return {CUpdateDlg::IDC_SERIAL, CUpdateDlg::IDC_LAN, CUpdateDlg::IDC_BAUDRATE,
            CUpdateDlg::IDC_COM1, CUpdateDlg::IDC_COM2, CUpdateDlg::IDC_COM3, CUpdateDlg::IDC_COM4,
            CUpdateDlg::IDC_IPADDRESS, CUpdateDlg::IDC_PORT, CUpdateDlg::IDOK, CUpdateDlg::IDCANCEL,
            CUpdateDlg::IDC_STATIC_INFO, CUpdateDlg::IDC_MODEL, CUpdateDlg::IDC_IP_LABEL,
            CUpdateDlg::IDC_PORT_LABEL, CUpdateDlg::IDC_BAUD_LABEL, CUpdateDlg::IDC_PROGRESS_FILE,
            CUpdateDlg::IDC_PROGRESS_TOTAL, CUpdateDlg::IDC_FILE_LABEL, CUpdateDlg::IDC_TOTAL_LABEL,
            CUpdateDlg::IDC_TIME, CUpdateDlg::IDC_FIRMWARE, CUpdateDlg::IDC_RELEASE};
}

// The frames (by object name) and the picture: under the controls.
inline QList<int> BackgroundIds()
{
    return {CUpdateDlg::IDC_SERIAL_FRAME, CUpdateDlg::IDC_LAN_FRAME, -1, -2, CUpdateDlg::IDC_PICTURE};
}

// The centre and four points just inside the corners, in the widget's own coordinates.
inline QList<QPoint> CentreAndCorners(const QWidget *widget)
{
    const QRect r = widget->rect();
    const int dx = std::min(2, r.width() / 4);
    const int dy = std::min(2, r.height() / 4);
    return {r.center(), r.topLeft() + QPoint(dx, dy), r.topRight() + QPoint(-dx, dy),
            r.bottomLeft() + QPoint(dx, -dy), r.bottomRight() + QPoint(-dx, -dy)};
}

// The centre of a control in the coordinates of its top-level window.
inline QPoint Centre(const QWidget *widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

// Empty when the window's hit test finds the widget (or a child of it) at p;
// otherwise what it found there.
inline QString HitProblem(QWidget *widget, QPoint p)
{
    QWidget *window = widget->window();
    QWidget *hit = window->childAt(widget->mapTo(window, p));
    if (hit == widget || widget->isAncestorOf(hit))
        return {};
    return QStringLiteral("%1 at (%2,%3) is covered by %4")
        .arg(widget->objectName())
        .arg(p.x())
        .arg(p.y())
        .arg(hit ? hit->objectName() + QLatin1Char(' ') + QLatin1String(hit->metaObject()->className())
                 : QStringLiteral("nothing"));
}

} // namespace DialogProbe
